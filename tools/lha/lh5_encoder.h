// Encoder of the LZH -lh5- method: LZ77 over an 8192-byte window, found by greedy and lazy
// matching over hash chains, coded in blocks with Huffman codes built from each block's own
// statistics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class Lh5Encoder {
  public:
    // Reads up to size bytes into buffer: the count, 0 at the end of the input, -1 on failure.
    using Reader = std::function<std::int64_t(std::uint8_t* buffer, std::size_t size)>;
    // Writes size bytes; false on failure.
    using Writer = std::function<bool(const std::uint8_t* data, std::size_t size)>;

    enum class Status { Done, ReadFailed, WriteFailed, TooLarge };
    struct Result {
        Status status = Status::Done;
        std::uint64_t unpackedSize = 0;
        std::uint64_t packedSize = 0;
        std::uint16_t crc = 0; // CRC-16 of the input
    };

    // Compresses the whole input into one member's packed data. Members larger than 32 bits can
    // count are refused (TooLarge) before their data would be misdescribed by the header.
    Result Encode(const Reader& read, const Writer& write);

  private:
    static constexpr int kWindowSize = 8192;
    static constexpr int kMinMatch = 3;
    static constexpr int kMaxMatch = 256;
    static constexpr int kLiteralSymbols = 510;
    static constexpr int kPositionSymbols = 14;
    static constexpr int kCodeLengthSymbols = 19;
    static constexpr int kMaxCodeLength = 16;
    static constexpr int kBlockSymbols = 16 * 1024;

    static constexpr int kHashBits = 15;
    static constexpr int kBufferSize = 256 * 1024;
    static constexpr int kBufferSlack = 16; // word-wide compares may read past the data
    static constexpr int kOutputSize = 64 * 1024;
    static constexpr std::int32_t kNoPosition = -(1 << 30);

    // Input window and match finder.
    // Reads more input, first sliding the buffer (and pos along) when it is full. False when
    // reading fails or the input is too large.
    bool FillInput(std::int32_t& pos);
    std::int32_t InsertHash(std::int32_t pos);
    int LongestMatch(std::int32_t pos, std::int32_t candidate, int prevLength, int& distance) const;

    // Symbols of the current block and their coding.
    void AddLiteral(std::uint8_t byte);
    void AddMatch(int length, int distance);
    void FlushBlock();
    void WriteLengths(const std::uint8_t* lengths, int count, int fieldBits, int specialIndex);

    // Bit output, most significant bit first.
    void PutBits(int n, std::uint32_t value);
    void FlushBits();
    void FlushOutput();

    const Reader* read_ = nullptr;
    const Writer* write_ = nullptr;
    Result result_;

    std::uint8_t input_[kBufferSize + kBufferSlack] = {};
    std::int32_t filled_ = 0;
    bool inputEnded_ = false;
    std::int32_t head_[1 << kHashBits];
    std::int32_t prev_[kWindowSize]; // chain links by position modulo the window

    std::uint16_t blockCodes_[kBlockSymbols];     // literal or length symbols
    std::uint16_t blockPositions_[kBlockSymbols]; // distance minus 1 of each match
    int blockSize_ = 0;
    int blockMatches_ = 0;
    std::uint32_t literalFreq_[kLiteralSymbols];
    std::uint32_t positionFreq_[kPositionSymbols];

    std::uint64_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::uint8_t output_[kOutputSize];
    int outputSize_ = 0;
};
