#include "tools/lha/lh5_encoder.h"

#include "tools/lha/huffman.h"
#include "updater/archive/crc16.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Match search effort: how many chain links are followed (a quarter of that once a good match
// is in hand), when a match is long enough to take without looking at the next position, and
// when a match is long enough to stop searching.
constexpr int kMaxChain = 128;
constexpr int kGoodLength = 8;
constexpr int kMaxLazy = 16;
constexpr int kNiceLength = 128;
// A 3-byte match this far back costs more bits than its three literals.
constexpr int kTooFar = 4096;

constexpr std::uint32_t kMaxMemberSize = 0xFFFFFFFF;

std::uint32_t Hash3(const std::uint8_t* p, int bits) {
    const std::uint32_t v = p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16);
    return (v * 2654435761u) >> (32 - bits);
}

// Length of the common prefix of a and b, at most max bytes; reads up to 7 bytes past it.
int CommonLength(const std::uint8_t* a, const std::uint8_t* b, int max) {
    int length = 0;
    while (length + 8 <= max) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (const std::uint64_t diff = x ^ y; diff != 0) {
            if constexpr (std::endian::native == std::endian::little)
                return length + std::countr_zero(diff) / 8;
            else
                return length + std::countl_zero(diff) / 8;
        }
        length += 8;
    }
    while (length < max && a[length] == b[length]) ++length;
    return length;
}

// Position symbol of a distance minus 1: 0 for 0, else its bit width; the width minus 1 low bits
// follow the symbol.
int PositionSymbol(unsigned position) {
    return static_cast<int>(std::bit_width(position));
}

// Walks the literal/length code lengths as the code-length code sends them: single zeros, runs
// of 3 to 18 zeros (4 extra bits) and of 20 to 531 zeros (9 extra bits), and lengths 1 to 16 as
// the symbols 3 to 18. emit(symbol, extraBits, extraValue).
template <class Emit> void WalkLiteralLengths(const std::uint8_t* lengths, int count, Emit emit) {
    int i = 0;
    while (i < count) {
        if (lengths[i] != 0) {
            emit(lengths[i] + 2, 0, 0u);
            ++i;
            continue;
        }
        int run = 0;
        while (i < count && lengths[i] == 0) {
            ++run;
            ++i;
        }
        if (run <= 2) {
            for (; run > 0; --run) emit(0, 0, 0u);
        } else if (run <= 18) {
            emit(1, 4, static_cast<unsigned>(run - 3));
        } else if (run == 19) {
            emit(0, 0, 0u);
            emit(1, 4, 15u);
        } else {
            emit(2, 9, static_cast<unsigned>(run - 20));
        }
    }
}

// The number of lengths to send: up to the last non-zero one.
int SentCount(const std::uint8_t* lengths, int count) {
    while (count > 0 && lengths[count - 1] == 0) --count;
    return count;
}

// The only used symbol of a code with fewer than two, or 0.
int OnlySymbol(const std::uint32_t* freq, int count) {
    for (int i = 0; i < count; ++i)
        if (freq[i] != 0) return i;
    return 0;
}

} // namespace

Lh5Encoder::Result Lh5Encoder::Encode(const Reader& read, const Writer& write) {
    read_ = &read;
    write_ = &write;
    result_ = Result{};
    filled_ = 0;
    inputEnded_ = false;
    std::fill(std::begin(head_), std::end(head_), kNoPosition);
    std::fill(std::begin(prev_), std::end(prev_), kNoPosition);
    blockSize_ = 0;
    blockMatches_ = 0;
    std::fill(std::begin(literalFreq_), std::end(literalFreq_), 0u);
    std::fill(std::begin(positionFreq_), std::end(positionFreq_), 0u);
    bitBuffer_ = 0;
    bitCount_ = 0;
    outputSize_ = 0;

    // Lazy matching: the match found at one position is held back until the next position has
    // been searched too; a longer match there wins and the held position goes out as a literal.
    std::int32_t pos = 0;
    int matchLength = kMinMatch - 1;
    int matchDistance = 0;
    bool literalPending = false;
    for (;;) {
        while (filled_ - pos <= kMaxMatch && !inputEnded_) {
            if (!FillInput(pos)) return result_;
        }
        if (result_.status != Status::Done) return result_;
        const int lookahead = filled_ - pos;
        if (lookahead == 0) break;

        const int prevLength = matchLength;
        const int prevDistance = matchDistance;
        matchLength = kMinMatch - 1;
        if (lookahead >= kMinMatch) {
            const std::int32_t candidate = InsertHash(pos);
            if (prevLength < kMaxLazy) {
                matchLength = LongestMatch(pos, candidate, prevLength, matchDistance);
                if (matchLength == kMinMatch && matchDistance > kTooFar)
                    matchLength = kMinMatch - 1;
            }
        }
        if (prevLength >= kMinMatch && matchLength <= prevLength) {
            AddMatch(prevLength, prevDistance);
            const std::int32_t end = pos - 1 + prevLength;
            for (std::int32_t p = pos + 1; p < end && filled_ - p >= kMinMatch; ++p) InsertHash(p);
            pos = end;
            literalPending = false;
            matchLength = kMinMatch - 1;
        } else {
            if (literalPending) AddLiteral(input_[pos - 1]);
            literalPending = true;
            ++pos;
        }
    }
    if (literalPending) AddLiteral(input_[pos - 1]);
    FlushBlock();
    FlushBits();
    FlushOutput();
    if (result_.status == Status::Done && result_.packedSize > kMaxMemberSize)
        result_.status = Status::TooLarge;
    return result_;
}

bool Lh5Encoder::FillInput(std::int32_t& pos) {
    if (filled_ == kBufferSize) {
        // Keep one window behind the current position; chain entries move along with the data.
        const std::int32_t shift = pos - kWindowSize;
        std::memmove(input_, input_ + shift, static_cast<std::size_t>(filled_ - shift));
        filled_ -= shift;
        pos -= shift;
        auto rebase = [shift](std::int32_t& p) { p = p >= shift ? p - shift : kNoPosition; };
        std::for_each(std::begin(head_), std::end(head_), rebase);
        std::for_each(std::begin(prev_), std::end(prev_), rebase);
    }
    const std::int64_t n =
        (*read_)(input_ + filled_, static_cast<std::size_t>(kBufferSize - filled_));
    if (n < 0) {
        result_.status = Status::ReadFailed;
        return false;
    }
    if (n == 0) {
        inputEnded_ = true;
        return true;
    }
    result_.crc = UpdateCrc16(result_.crc, input_ + filled_, static_cast<std::size_t>(n));
    result_.unpackedSize += static_cast<std::uint64_t>(n);
    filled_ += static_cast<std::int32_t>(n);
    if (result_.unpackedSize > kMaxMemberSize) {
        result_.status = Status::TooLarge;
        return false;
    }
    return true;
}

std::int32_t Lh5Encoder::InsertHash(std::int32_t pos) {
    std::int32_t& slot = head_[Hash3(input_ + pos, kHashBits)];
    const std::int32_t previous = slot;
    prev_[pos & (kWindowSize - 1)] = previous;
    slot = pos;
    return previous;
}

int Lh5Encoder::LongestMatch(std::int32_t pos, std::int32_t candidate, int prevLength,
                             int& distance) const {
    const int maxLength = std::min(kMaxMatch, filled_ - pos);
    const int nice = std::min(kNiceLength, maxLength);
    int best = prevLength;
    if (best >= maxLength) return best;
    int chain = prevLength >= kGoodLength ? kMaxChain / 4 : kMaxChain;
    // The oldest position still in reach; its chain link has been overwritten by pos itself.
    const std::int32_t limit = pos - kWindowSize;
    const std::uint8_t* scan = input_ + pos;
    while (candidate >= limit) {
        const std::uint8_t* match = input_ + candidate;
        if (match[best] == scan[best] && match[0] == scan[0] && match[1] == scan[1]) {
            const int length = CommonLength(scan, match, maxLength);
            if (length > best) {
                best = length;
                distance = pos - candidate;
                if (length >= nice) break;
            }
        }
        if (--chain == 0 || candidate == limit) break;
        candidate = prev_[candidate & (kWindowSize - 1)];
    }
    return best;
}

void Lh5Encoder::AddLiteral(std::uint8_t byte) {
    blockCodes_[blockSize_++] = byte;
    ++literalFreq_[byte];
    if (blockSize_ == kBlockSymbols) FlushBlock();
}

void Lh5Encoder::AddMatch(int length, int distance) {
    const auto code = static_cast<std::uint16_t>(256 + length - kMinMatch);
    const auto position = static_cast<std::uint16_t>(distance - 1);
    blockCodes_[blockSize_++] = code;
    blockPositions_[blockMatches_++] = position;
    ++literalFreq_[code];
    ++positionFreq_[PositionSymbol(position)];
    if (blockSize_ == kBlockSymbols) FlushBlock();
}

void Lh5Encoder::FlushBlock() {
    if (blockSize_ == 0) return;
    std::uint8_t literalLengths[kLiteralSymbols];
    std::uint8_t positionLengths[kPositionSymbols];
    std::uint16_t literalCodes[kLiteralSymbols];
    std::uint16_t positionCodes[kPositionSymbols];
    const int literalsUsed =
        MakeHuffmanLengths(literalFreq_, kLiteralSymbols, kMaxCodeLength, literalLengths);
    const int positionsUsed =
        MakeHuffmanLengths(positionFreq_, kPositionSymbols, kMaxCodeLength, positionLengths);

    PutBits(16, static_cast<std::uint32_t>(blockSize_));
    if (literalsUsed < 2) {
        // One symbol all through the block: no code-length code, and no bits per symbol.
        PutBits(5, 0);
        PutBits(5, 0);
        PutBits(9, 0);
        PutBits(9, static_cast<std::uint32_t>(OnlySymbol(literalFreq_, kLiteralSymbols)));
    } else {
        const int sent = SentCount(literalLengths, kLiteralSymbols);
        std::uint32_t ptFreq[kCodeLengthSymbols] = {};
        WalkLiteralLengths(literalLengths, sent,
                           [&](int symbol, int, unsigned) { ++ptFreq[symbol]; });
        std::uint8_t ptLengths[kCodeLengthSymbols];
        std::uint16_t ptCodes[kCodeLengthSymbols];
        if (MakeHuffmanLengths(ptFreq, kCodeLengthSymbols, kMaxCodeLength, ptLengths) < 2) {
            PutBits(5, 0);
            PutBits(5, static_cast<std::uint32_t>(OnlySymbol(ptFreq, kCodeLengthSymbols)));
        } else {
            WriteLengths(ptLengths, kCodeLengthSymbols, 5, 3);
        }
        MakeCanonicalCodes(ptLengths, kCodeLengthSymbols, ptCodes);
        PutBits(9, static_cast<std::uint32_t>(sent));
        WalkLiteralLengths(literalLengths, sent, [&](int symbol, int extraBits, unsigned extra) {
            PutBits(ptLengths[symbol], ptCodes[symbol]);
            PutBits(extraBits, extra);
        });
    }
    if (positionsUsed < 2) {
        PutBits(4, 0);
        PutBits(4, static_cast<std::uint32_t>(OnlySymbol(positionFreq_, kPositionSymbols)));
    } else {
        WriteLengths(positionLengths, kPositionSymbols, 4, -1);
    }

    MakeCanonicalCodes(literalLengths, kLiteralSymbols, literalCodes);
    MakeCanonicalCodes(positionLengths, kPositionSymbols, positionCodes);
    int match = 0;
    for (int i = 0; i < blockSize_; ++i) {
        const int code = blockCodes_[i];
        PutBits(literalLengths[code], literalCodes[code]);
        if (code < 256) continue;
        const unsigned position = blockPositions_[match++];
        const int symbol = PositionSymbol(position);
        PutBits(positionLengths[symbol], positionCodes[symbol]);
        if (symbol > 1) PutBits(symbol - 1, position - (1u << (symbol - 1)));
    }

    blockSize_ = 0;
    blockMatches_ = 0;
    std::fill(std::begin(literalFreq_), std::end(literalFreq_), 0u);
    std::fill(std::begin(positionFreq_), std::end(positionFreq_), 0u);
}

void Lh5Encoder::WriteLengths(const std::uint8_t* lengths, int count, int fieldBits,
                              int specialIndex) {
    const int sent = SentCount(lengths, count);
    PutBits(fieldBits, static_cast<std::uint32_t>(sent));
    int i = 0;
    while (i < sent) {
        const int length = lengths[i++];
        // 0 to 6 in three bits; 7 and up as 111, one 1 bit for each step above 7, and a 0.
        if (length < 7)
            PutBits(3, static_cast<std::uint32_t>(length));
        else
            PutBits(length - 3, (1u << (length - 3)) - 2);
        if (i == specialIndex) {
            int zeros = 0;
            while (zeros < 3 && i + zeros < sent && lengths[i + zeros] == 0) ++zeros;
            PutBits(2, static_cast<std::uint32_t>(zeros));
            i += zeros;
        }
    }
}

void Lh5Encoder::PutBits(int n, std::uint32_t value) {
    bitBuffer_ = (bitBuffer_ << n) | value;
    bitCount_ += n;
    if (bitCount_ < 32) return;
    bitCount_ -= 32;
    const auto word = static_cast<std::uint32_t>(bitBuffer_ >> bitCount_);
    output_[outputSize_++] = static_cast<std::uint8_t>(word >> 24);
    output_[outputSize_++] = static_cast<std::uint8_t>(word >> 16);
    output_[outputSize_++] = static_cast<std::uint8_t>(word >> 8);
    output_[outputSize_++] = static_cast<std::uint8_t>(word);
    if (outputSize_ > kOutputSize - 4) FlushOutput();
}

void Lh5Encoder::FlushBits() {
    // The last byte is padded with zero bits.
    while (bitCount_ > 0) {
        const int take = std::min(bitCount_, 8);
        bitCount_ -= take;
        output_[outputSize_++] = static_cast<std::uint8_t>((bitBuffer_ >> bitCount_) << (8 - take));
        if (outputSize_ == kOutputSize) FlushOutput();
    }
}

void Lh5Encoder::FlushOutput() {
    if (outputSize_ == 0) return;
    if (result_.status == Status::Done &&
        !(*write_)(output_, static_cast<std::size_t>(outputSize_)))
        result_.status = Status::WriteFailed;
    result_.packedSize += static_cast<std::uint64_t>(outputSize_);
    outputSize_ = 0;
}
