// Encoder of the LZH -lh5- method: LZ77 over an 8192-byte window, with matches found over hash
// chains, and blocks coded with Huffman codes from their own statistics (Lh5BlockWriter).
#pragma once

#include "tools/lha/lh5_blocks.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class Lh5Encoder {
  public:
    // Reads up to size bytes into buffer: the count, 0 at the end of the input, -1 on failure.
    using Reader = std::function<std::int64_t(std::uint8_t* buffer, std::size_t size)>;
    using Writer = Lh5BlockWriter::Writer;

    // Lazy: greedy matching with one step of lookahead (fast). Priced: the cheapest sequence of
    // literals and matches under bit prices taken from the block codes.
    enum class Parsing { Lazy, Priced };

    enum class Status { Done, ReadFailed, WriteFailed, TooLarge };
    struct Result {
        Status status = Status::Done;
        std::uint64_t unpackedSize = 0;
        std::uint64_t packedSize = 0;
        std::uint16_t crc = 0; // CRC-16 of the input
    };

    // Compresses the whole input into one member's packed data. Members larger than 32 bits can
    // count are refused (TooLarge) before their data would be misdescribed by the header.
    Result Encode(const Reader& read, const Writer& write, Parsing parsing);

  private:
    static constexpr int kWindowSize = 8192;
    static constexpr int kMinMatch = 3;
    static constexpr int kMaxMatch = 256;
    static constexpr int kHashBits = 15;
    static constexpr int kHash3Bits = 14;
    static constexpr int kBufferSize = 256 * 1024;
    static constexpr int kBufferSlack = 16; // word-wide compares may read past the data
    static constexpr std::int32_t kNoPosition = -(1 << 30);
    static constexpr int kStretch = 4096;    // positions priced together
    static constexpr int kPricedChain = 100; // chain links followed when pricing
    static constexpr int kMaxMatchesAt =
        kPricedChain +
        1; // the nearest 3-byte match and the chain// matches kept for one position at most
    static constexpr std::uint32_t kUnreached = 0xFFFFFFFF;

    struct Match {
        std::uint16_t length;
        std::uint16_t distance;
    };
    struct Search {
        int chain; // chain links to follow at most
        int nice;  // a match this long ends the search
    };
    struct LazyState {
        int matchLength = kMinMatch - 1; // the match held back from the previous position
        int matchDistance = 0;
        bool literalPending = false; // the previous position's byte is still to be sent
    };
    // The nearest earlier position with the same 3-byte hash, and the head of the chain of
    // positions with the same 4-byte hash.
    struct Candidates {
        std::int32_t nearest3;
        std::int32_t chain;
    };

    // Reads more input, first sliding the buffer (and pos along) when it is full. False when
    // reading fails or the input is too large.
    bool FillInput(std::int32_t& pos);
    Candidates InsertHash(std::int32_t pos);
    // The matches at pos longer than minLength, each longer than the one before and as near as
    // possible for its length; returns their count.
    int FindMatches(std::int32_t pos, const Candidates& candidates, int minLength, int maxLength,
                    const Search& search, Match* matches) const;

    // Parsing: each returns the position after what it has added to the blocks.
    std::int32_t LazyStep(std::int32_t pos, LazyState& state);
    std::int32_t ParseStretch(std::int32_t start, std::int32_t end);
    void PriceStretch(std::int32_t start, int n, const std::uint32_t* literalPrice,
                      const std::uint32_t* positionPrice);
    void EmitPath(std::int32_t start, int k); // the cheapest steps to stretch offset k

    const Reader* read_ = nullptr;
    Result result_;
    Lh5BlockWriter blocks_;

    std::uint8_t input_[kBufferSize + kBufferSlack] = {};
    std::int32_t filled_ = 0;
    bool inputEnded_ = false;
    std::int32_t head_[1 << kHashBits];
    std::int32_t nearest3_[1 << kHash3Bits];
    std::int32_t prev_[kWindowSize]; // chain links by position modulo the window

    // Priced parsing of one stretch: the matches found at each offset k (matchStore_ from
    // matchStart_[k] up to matchStart_[k + 1]), then the cheapest cost of reaching each offset
    // and the step that gets there.
    std::uint32_t matchStart_[kStretch + 1];
    Match matchStore_[kStretch * kMaxMatchesAt];
    std::uint32_t cost_[kStretch + 1];
    std::uint16_t stepLength_[kStretch + 1];
    std::uint16_t stepDistance_[kStretch + 1];
    std::uint16_t path_[kStretch];
};
