#include "updater/archive/lh5_decoder.h"

#include <algorithm>
#include <cstring>

// The steps of the decoding loop, kept inside it.
#define LH5_INLINE [[gnu::always_inline]] inline

namespace {

constexpr std::uint16_t kEmpty = 0xFFFF; // lookup entry or tree child not yet given a value
constexpr unsigned kValueMask = 0x3FF;
constexpr int kLengthShift = 10;

// Written out so that compilers make it one load and a byte swap.
LH5_INLINE std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
    return (std::uint64_t(p[0]) << 56) | (std::uint64_t(p[1]) << 48) | (std::uint64_t(p[2]) << 40) |
           (std::uint64_t(p[3]) << 32) | (std::uint64_t(p[4]) << 24) | (std::uint64_t(p[5]) << 16) |
           (std::uint64_t(p[6]) << 8) | std::uint64_t(p[7]);
}

} // namespace

void Lh5Decoder::DecodeStart(ArchiveInput& input, std::uint32_t packedSize) {
    input_ = &input;
    packedLeft_ = packedSize;
    bits_ = BitInput{};
    bits_.next = bits_.limit = input.Next();
    blockCount_ = 0;
    lastBlock_ = 0;
    carry_ = 0;
    // A distance reaching before the member's first byte reads zeros, never an earlier member.
    std::memset(buffer_, 0, kWindowSize);
}

LH5_INLINE void Lh5Decoder::DropBits(BitInput& in, int n) {
    in.buf <<= n;
    in.count -= n;
}

// Tops the bit buffer up to at least 56 bits; past the member's packed data it appends zeros.
LH5_INLINE void Lh5Decoder::Refill(BitInput& in) {
    if (in.limit - in.next >= 8) {
        // Eight bytes at once: bytes that do not fit stay in the input and are loaded again.
        in.buf |= LoadBigEndian64(in.next) >> in.count;
        in.next += (63 - in.count) >> 3;
        in.count |= 56;
        return;
    }
    bits_ = in;
    RefillSlow();
    in = bits_;
}

void Lh5Decoder::RefillSlow() {
    while (bits_.count <= 56) {
        if (bits_.next == bits_.limit) {
            SyncInput();
            if (packedLeft_ > 0 && input_->Buffered() < 8) input_->Refill();
            const std::size_t available = std::min<std::size_t>(input_->Buffered(), packedLeft_);
            bits_.next = input_->Next();
            bits_.limit = bits_.next + available;
            if (available == 0) {
                // The member is used up, or the file ends early: zero bits from here on.
                packedLeft_ = 0;
                bits_.count = 64;
                return;
            }
        }
        bits_.buf |= std::uint64_t(*bits_.next++) << (56 - bits_.count);
        bits_.count += 8;
    }
}

void Lh5Decoder::SyncInput() {
    const auto taken = static_cast<std::size_t>(bits_.next - input_->Next());
    input_->Consume(taken);
    packedLeft_ -= static_cast<std::uint32_t>(taken);
}

unsigned Lh5Decoder::GetBits(int n) {
    Refill(bits_);
    if (n == 0) return 0;
    const auto value = static_cast<unsigned>(bits_.buf >> (64 - n));
    DropBits(bits_, n);
    return value;
}

template <int MaxSymbols, int LookupBits>
bool Lh5Decoder::MakeDecodeTable(Code<MaxSymbols, LookupBits>& code, int symbols) {
    code.symbols = symbols;
    std::uint32_t count[kMaxCodeLength + 1] = {};
    for (int i = 0; i < symbols; ++i) {
        if (code.lengths[i] > kMaxCodeLength) return false;
        ++count[code.lengths[i]];
    }
    // Canonical code: shorter codes first, equal lengths in symbol order. start[i] is the first
    // 16-bit code of length i; the lengths must fill the code space exactly.
    std::uint32_t start[kMaxCodeLength + 2];
    start[1] = 0;
    for (int i = 1; i <= kMaxCodeLength; ++i)
        start[i + 1] = start[i] + (count[i] << (kMaxCodeLength - i));
    if (start[kMaxCodeLength + 1] != (1u << kMaxCodeLength)) return false;

    std::fill_n(code.table, 1 << LookupBits, kEmpty);
    int nextNode = symbols;
    for (int symbol = 0; symbol < symbols; ++symbol) {
        const int length = code.lengths[symbol];
        if (length == 0) continue;
        const std::uint32_t bits = start[length];
        start[length] += 1u << (kMaxCodeLength - length);
        const std::uint32_t first = bits >> (kMaxCodeLength - LookupBits);
        if (length <= LookupBits) {
            const auto entry = static_cast<std::uint16_t>(symbol | (length << kLengthShift));
            std::fill_n(code.table + first, 1u << (LookupBits - length), entry);
            continue;
        }
        // Longer codes: the bits after the lookup lead through the tree, 0 left and 1 right.
        std::uint16_t* slot = &code.table[first];
        for (int bit = kMaxCodeLength - 1 - LookupBits; bit >= kMaxCodeLength - length; --bit) {
            if (*slot == kEmpty) {
                if (nextNode >= 2 * MaxSymbols - 1) return false;
                *slot = static_cast<std::uint16_t>(nextNode);
                code.left[nextNode] = code.right[nextNode] = kEmpty;
                ++nextNode;
            }
            slot = ((bits >> bit) & 1) ? &code.right[*slot] : &code.left[*slot];
        }
        *slot = static_cast<std::uint16_t>(symbol);
    }
    return true;
}

template <int MaxSymbols, int LookupBits>
LH5_INLINE int Lh5Decoder::DecodeSymbol(const Code<MaxSymbols, LookupBits>& code, BitInput& in) {
    const unsigned entry = code.table[in.buf >> (64 - LookupBits)];
    unsigned value = entry & kValueMask;
    if (value < static_cast<unsigned>(code.symbols)) {
        DropBits(in, static_cast<int>(entry >> kLengthShift));
        return static_cast<int>(value);
    }
    std::uint64_t mask = std::uint64_t(1) << (63 - LookupBits);
    do {
        value = (in.buf & mask) ? code.right[value] : code.left[value];
        mask >>= 1;
    } while (value >= static_cast<unsigned>(code.symbols));
    DropBits(in, code.lengths[value]);
    return static_cast<int>(value);
}

template <int MaxSymbols, int LookupBits>
bool Lh5Decoder::SetSingleValue(Code<MaxSymbols, LookupBits>& code, int symbols, unsigned value) {
    if (value >= static_cast<unsigned>(symbols)) return false;
    code.symbols = symbols;
    std::fill_n(code.lengths, symbols, std::uint8_t(0));
    std::fill_n(code.table, 1 << LookupBits, static_cast<std::uint16_t>(value));
    return true;
}

bool Lh5Decoder::ReadPtLengths(int count, int fieldBits, int specialIndex) {
    const int k = static_cast<int>(GetBits(fieldBits));
    if (k == 0) {
        const unsigned value = GetBits(fieldBits);
        return SetSingleValue(small_, count, value);
    }
    if (k > count) return false;
    int i = 0;
    while (i < k) {
        Refill(bits_);
        int length = static_cast<int>(bits_.buf >> 61);
        if (length == 7) {
            // 7 and up: every further 1 bit adds one, up to the first 0 bit.
            std::uint64_t mask = std::uint64_t(1) << 60;
            while (bits_.buf & mask) {
                if (++length > kMaxCodeLength) return false;
                mask >>= 1;
            }
        }
        DropBits(bits_, length < 7 ? 3 : length - 3);
        small_.lengths[i++] = static_cast<std::uint8_t>(length);
        if (i == specialIndex) {
            const int zeros = static_cast<int>(GetBits(2));
            if (i + zeros > count) return false;
            for (int z = 0; z < zeros; ++z) small_.lengths[i++] = 0;
        }
    }
    std::fill(small_.lengths + i, small_.lengths + count, std::uint8_t(0));
    return MakeDecodeTable(small_, count);
}

bool Lh5Decoder::ReadCodeLengths() {
    const int k = static_cast<int>(GetBits(9));
    if (k == 0) {
        const unsigned value = GetBits(9);
        return SetSingleValue(literal_, kLiteralSymbols, value);
    }
    if (k > kLiteralSymbols) return false;
    int i = 0;
    while (i < k) {
        Refill(bits_);
        const int symbol = DecodeSymbol(small_, bits_);
        if (symbol >= 3) {
            literal_.lengths[i++] = static_cast<std::uint8_t>(symbol - 2);
            continue;
        }
        const int zeros = symbol == 0   ? 1
                          : symbol == 1 ? static_cast<int>(GetBits(4)) + 3
                                        : static_cast<int>(GetBits(9)) + 20;
        if (i + zeros > kLiteralSymbols) return false;
        std::fill_n(literal_.lengths + i, zeros, std::uint8_t(0));
        i += zeros;
    }
    std::fill(literal_.lengths + i, literal_.lengths + kLiteralSymbols, std::uint8_t(0));
    return MakeDecodeTable(literal_, kLiteralSymbols);
}

bool Lh5Decoder::ReadBlockHeader() {
    blockCount_ = GetBits(16);
    if (blockCount_ == 0) blockCount_ = 0x10000; // the 16-bit count wraps: 65536 codes
    return ReadPtLengths(kCodeLengthSymbols, 5, 3) && ReadCodeLengths() &&
           ReadPtLengths(kPositionSymbols, 4, -1);
}

LH5_INLINE int Lh5Decoder::DecodeCode(BitInput& in) const {
    return DecodeSymbol(literal_, in);
}

LH5_INLINE unsigned Lh5Decoder::DecodePosition(BitInput& in) const {
    const int symbol = DecodeSymbol(small_, in);
    if (symbol <= 1) return static_cast<unsigned>(symbol);
    const int extra = symbol - 1;
    const auto low = static_cast<unsigned>(in.buf >> (64 - extra));
    DropBits(in, extra);
    return (1u << extra) + low;
}

const std::uint8_t* Lh5Decoder::DecodeBlock(std::size_t n) {
    // Keep the last window of output (and what a match wrote past the previous block's end)
    // in front of the new block, so that matches copy from one contiguous buffer.
    if (lastBlock_ > 0) std::memmove(buffer_, buffer_ + lastBlock_, kWindowSize + carry_);
    std::uint8_t* const block = buffer_ + kWindowSize;
    std::uint8_t* out = block + carry_;
    std::uint8_t* const end = block + n;
    // Locals, so that the stores to the output do not make the compiler reload them.
    BitInput in = bits_;
    std::uint32_t blockCount = blockCount_;
    while (out < end) {
        if (blockCount == 0) {
            bits_ = in;
            if (!ReadBlockHeader()) return nullptr;
            in = bits_;
            blockCount = blockCount_;
        }
        --blockCount;
        Refill(in);
        const int symbol = DecodeCode(in);
        if (symbol < 256) {
            *out++ = static_cast<std::uint8_t>(symbol);
            continue;
        }
        const auto length = static_cast<std::size_t>(symbol - (256 - kMinMatch));
        const std::size_t distance = DecodePosition(in) + 1;
        const std::uint8_t* from = out - distance;
        if (distance >= 8) {
            // Whole 8-byte steps; the last may write up to 7 bytes past the match.
            std::uint8_t* to = out;
            std::uint8_t* const stop = out + length;
            do {
                std::memcpy(to, from, 8);
                to += 8;
                from += 8;
            } while (to < stop);
        } else {
            // The match overlaps the bytes it produces: byte by byte.
            for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
        }
        out += length;
    }
    bits_ = in;
    blockCount_ = blockCount;
    SyncInput();
    carry_ = static_cast<std::size_t>(out - end);
    lastBlock_ = n;
    return block;
}
