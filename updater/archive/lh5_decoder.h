// Decoder of the LZH -lh5- method (also used for -lh4-): LZ77 matches over an 8192-byte window,
// coded with static Huffman codes sent at the start of every block.
#pragma once

#include "updater/archive/archive_input.h"

#include <cstddef>
#include <cstdint>

class Lh5Decoder {
  public:
    static constexpr std::size_t kWindowSize = 8192;
    // The most bytes one DecodeBlock call produces: a multiple of the window size, so that
    // every call but a member's last ends on a window boundary.
    static constexpr std::size_t kMaxBlock = 8 * kWindowSize;

    // Begins a member whose packed data are the next packedSize bytes of input.
    void DecodeStart(ArchiveInput& input, std::uint32_t packedSize);
    // Produces the next n bytes (1 to kMaxBlock) of the member and returns where they stand;
    // null when the code lengths of a block are damaged. Once the packed data are used up the
    // decoder reads zero bits, so damage there shows only in the CRC.
    const std::uint8_t* DecodeBlock(std::size_t n);

  private:
    static constexpr int kLiteralSymbols = 510; // 256 literals and 254 match lengths
    static constexpr int kCodeLengthSymbols = 19;
    static constexpr int kPositionSymbols = 14;
    static constexpr int kLiteralLookupBits = 12;
    static constexpr int kSmallLookupBits = 8;
    static constexpr int kMaxCodeLength = 16;
    static constexpr int kMinMatch = 3;
    // Room behind a block for a match that runs over its end, and for 8-byte copy steps.
    static constexpr std::size_t kSlack = 256 + 16;

    // One prefix code. Lookup entries and tree children hold a symbol (below the symbol count)
    // or a tree node (from the symbol count up); a lookup entry of a symbol also carries its
    // code length in bits 10 and up.
    template <int MaxSymbols, int LookupBits> struct Code {
        int symbols = 0;
        std::uint8_t lengths[MaxSymbols];
        std::uint16_t table[1 << LookupBits];
        std::uint16_t left[2 * MaxSymbols - 1];
        std::uint16_t right[2 * MaxSymbols - 1];
    };
    using LiteralCode = Code<kLiteralSymbols, kLiteralLookupBits>;
    using SmallCode = Code<kCodeLengthSymbols, kSmallLookupBits>;

    // The bit input: buf holds count valid bits from its top, most significant first; next and
    // limit bound the bytes of this member that stand in the input buffer.
    struct BitInput {
        std::uint64_t buf = 0;
        int count = 0;
        const std::uint8_t* next = nullptr;
        const std::uint8_t* limit = nullptr;
    };

    template <int MaxSymbols, int LookupBits>
    static bool MakeDecodeTable(Code<MaxSymbols, LookupBits>& code, int symbols);
    // A code sent with a count of 0: every lookup yields value, taking no bits.
    template <int MaxSymbols, int LookupBits>
    static bool SetSingleValue(Code<MaxSymbols, LookupBits>& code, int symbols, unsigned value);
    // Decoders expect at least 44 bits in the buffer: a code, a position code and its extra bits.
    template <int MaxSymbols, int LookupBits>
    static int DecodeSymbol(const Code<MaxSymbols, LookupBits>& code, BitInput& in);
    int DecodeCode(BitInput& in) const;
    unsigned DecodePosition(BitInput& in) const;

    // Drops the top n bits of the buffer; refilling is Refill's, once per decoding step.
    static void DropBits(BitInput& in, int n);
    void Refill(BitInput& in);
    void RefillSlow();
    void SyncInput(); // hands the bytes the bit input took back to the input's count
    unsigned GetBits(int n);

    bool ReadBlockHeader();
    bool ReadPtLengths(int count, int fieldBits, int specialIndex);
    bool ReadCodeLengths();

    ArchiveInput* input_ = nullptr;
    std::uint32_t packedLeft_ = 0; // bytes not yet taken from the input buffer
    BitInput bits_;
    std::uint32_t blockCount_ = 0; // literal/length codes left in the current block
    LiteralCode literal_;
    SmallCode small_; // the code-length code while the lengths are read, then the position code
    std::size_t lastBlock_ = 0; // size of the previous DecodeBlock result
    std::size_t carry_ = 0;     // bytes of a match that ran past the previous block's end
    // The window of the last kWindowSize bytes, then the block being produced.
    std::uint8_t buffer_[kWindowSize + kMaxBlock + kSlack];
};
