// Bit input of JPEG entropy-coded data and Huffman tables built from a table segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reads coded data a bit at a time, most significant bit first; a 0xFF byte is followed by a
// byte that is passed over (the stuffed zero). Bytes are loaded ahead into a 64-bit register;
// Position() still reports where a reader taking one byte at a time would stand, since the
// restart check and the end-of-image test look at the bytes there. Past the end of the input
// the register fills with zero bits, which Overrun() reports once any of them was taken.
class JpegBitInput {
  public:
    void Start(const std::uint8_t* data, std::size_t length, std::size_t position) {
        data_ = data;
        length_ = length;
        next_ = position;
        buffer_ = 0;
        bits_ = 0;
        fill_ = 0;
    }

    // At least 57 bits present afterwards.
    void Fill() {
        if (bits_ > 56) return;
        // As many whole bytes as fit at once when none of the next eight is 0xFF; a 0xFF takes
        // the byte-wise steps, which pass over its stuffed byte.
        if (next_ <= length_ && length_ - next_ >= 8) {
            std::uint64_t word = 0;
            for (int i = 0; i < 8; ++i) word = word << 8 | data_[next_ + std::size_t(i)];
            if (!HasFfByte(word)) {
                int take = (64 - bits_) / 8;
                buffer_ |= word >> (64 - 8 * take) << (64 - 8 * take - bits_);
                bits_ += 8 * take;
                next_ += std::size_t(take);
                return;
            }
        }
        while (bits_ <= 56) {
            std::uint64_t byte = 0;
            if (next_ < length_) {
                byte = data_[next_];
                next_ += byte == 0xFF ? 2 : 1;
            } else {
                fill_ += 8;
            }
            buffer_ |= byte << (56 - bits_);
            bits_ += 8;
        }
    }

    // The next count bits (1 to 16) without taking them; needs count bits present.
    std::uint32_t Peek(int count) const { return std::uint32_t(buffer_ >> (64 - count)); }
    int Available() const { return bits_; }
    void Skip(int count) {
        buffer_ <<= count;
        bits_ -= count;
    }
    // RECEIVE: count bits (0 to 16) as an unsigned number.
    std::uint32_t Receive(int count) {
        if (count == 0) return 0;
        if (bits_ < count) Fill();
        std::uint32_t value = Peek(count);
        Skip(count);
        return value;
    }

    // True once a bit beyond the end of the input was taken.
    bool Overrun() const { return bits_ < fill_; }

    // The offset of the next byte a byte-at-a-time reader would load (its partly used byte
    // counts as loaded). May be one past the end after a final 0xFF.
    std::size_t Position() const;

  private:
    static bool HasFfByte(std::uint64_t word) {
        constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
        std::uint64_t inverse = ~word; // a 0xFF byte becomes a zero byte
        return ((inverse - kOnes) & word & kHighs) != 0;
    }

    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t next_ = 0;
    std::uint64_t buffer_ = 0; // unread bits at the top
    int bits_ = 0;
    int fill_ = 0; // zero bits appended past the end, at the bottom of the register
};

// EXTEND: a value of size bits below 2^(size - 1) stands for value - 2^size + 1.
inline int Extend(std::uint32_t value, int size) {
    if (size == 0) return 0;
    int v = int(value);
    return v < (1 << (size - 1)) ? v - (1 << size) + 1 : v;
}

// A Huffman table in the form of the bit-by-bit DECODE procedure (MAXCODE, MINCODE, VALPTR per
// code length), with a lookup of the first kLookupBits bits in front of it. The lookup is built
// by running that very procedure on every bit pattern, so both give the same symbols.
class HuffmanTable {
  public:
    static constexpr int kLookupBits = 9;

    // Builds from the 16 code counts and their symbol values. False (and the table empty) when
    // the counts ask for more codes than their lengths can hold.
    bool Build(const std::uint8_t counts[16], const std::uint8_t* values);
    bool Present() const { return present_; }
    void Clear() { present_ = false; }

    // The next symbol, or -1 when no code of up to 16 bits matches.
    int Decode(JpegBitInput& in) const {
        if (in.Available() < 16) in.Fill();
        std::uint16_t entry = lookup_[in.Peek(kLookupBits)];
        if (entry == 0) entry = LongEntry(in.Peek(16));
        if (entry == 0) return -1;
        in.Skip(entry >> 8);
        return entry & 0xFF;
    }

    // For AC tables: the next symbol (run << 4 | size) and, when its size is not 0, the value of
    // the size bits after it (RECEIVE and EXTEND). False when no code of up to 16 bits matches.
    bool DecodeAc(JpegBitInput& in, int& symbol, int& value) const {
        if (in.Available() < 16) in.Fill();
        AcEntry entry = acLookup_[in.Peek(kLookupBits)];
        if (entry.length != 0) {
            in.Skip(entry.length);
            symbol = entry.symbol;
            value = entry.value;
            return true;
        }
        symbol = Decode(in);
        if (symbol < 0) return false;
        int size = symbol & 15;
        value = Extend(in.Receive(size), size);
        return true;
    }

  private:
    // The lookup's form of a code longer than kLookupBits at the top of the next 16 bits; 0 when
    // none matches. It leaves the input alone so that a caller's copy of it stays in registers.
    std::uint16_t LongEntry(std::uint32_t next) const;

    bool present_ = false;
    std::vector<std::uint8_t> values_;
    std::int32_t maxCode_[17] = {}; // -1: no code of that length
    std::int32_t minCode_[17] = {};
    std::int32_t valPtr_[17] = {};
    // Length << 8 | symbol for a code of up to kLookupBits bits; 0 when the code is longer.
    std::uint16_t lookup_[1 << kLookupBits] = {};
    // A code and the value bits after it when both fit in kLookupBits bits; length 0 otherwise.
    struct AcEntry {
        std::int16_t value;
        std::uint8_t symbol;
        std::uint8_t length; // code and value bits
    };
    AcEntry acLookup_[1 << kLookupBits] = {};
};
