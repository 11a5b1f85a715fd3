/*
 * Turns a table segment's code counts into per-length code ranges, then fills the 9-bit lookups
 * from those ranges. A code longer than 9 bits leaves a zero lookup entry, which sends decoding to
 * a search of the ranges. The bit reader's position is worked out backwards from its register,
 * because loading runs ahead of decoding.
 */
#include "updater/image/jpeg_huffman.h"

std::size_t JpegBitInput::Position() const {
    int real = bits_ - fill_;
    if (real <= 0) return next_;
    // Whole bytes still in the register go back; a stuffed 0xFF took two input bytes.
    int whole = real / 8;
    int partial = real % 8;
    std::size_t position = next_;
    for (int j = whole - 1; j >= 0; --j) {
        // With 19 real bits, 3 belong to a partly used byte that stays counted as loaded; shifts
        // of 11 and 3 extract the two whole ones, last loaded first.
        std::uint64_t byte = (buffer_ << (partial + 8 * j)) >> 56;
        position -= byte == 0xFF ? 2 : 1;
    }
    return position;
}

bool HuffmanTable::Build(const std::uint8_t counts[16], const std::uint8_t* values) {
    present_ = false;
    // Codes counted upward, one more bit for each step in length (T.81 Annex C).
    std::int32_t code = 0;
    std::int32_t index = 0;
    for (int length = 1; length <= 16; ++length) {
        int count = counts[length - 1];
        if (count == 0) {
            maxCode_[length] = -1;
        } else {
            valPtr_[length] = index;
            minCode_[length] = code;
            code += count;
            index += count;
            maxCode_[length] = code - 1;
            if (code > (std::int32_t(1) << length)) return false;
        }
        // Two codes of length 2 are 00 and 01; code is then 2, and doubling makes 100 the first of
        // length 3.
        code <<= 1;
    }
    values_.assign(values, values + index);

    for (std::uint32_t bits = 0; bits < (1u << kLookupBits); ++bits) {
        std::uint16_t entry = 0;
        for (int length = 1; length <= kLookupBits; ++length) {
            std::int32_t prefix = std::int32_t(bits >> (kLookupBits - length));
            // No test against minCode_ is needed: a prefix beyond all shorter codes cannot be
            // below this length's first.
            if (maxCode_[length] >= 0 && prefix <= maxCode_[length]) {
                int symbol = values_[std::size_t(valPtr_[length] + prefix - minCode_[length])];
                entry = std::uint16_t(length << 8 | symbol);
                break;
            }
        }
        lookup_[bits] = entry;

        AcEntry ac = {0, 0, 0};
        int length = entry >> 8, symbol = entry & 0xFF, size = symbol & 15;
        if (length != 0 && length + size <= kLookupBits) {
            std::uint32_t extra = (bits >> (kLookupBits - length - size)) & ((1u << size) - 1);
            ac = {std::int16_t(Extend(extra, size)), std::uint8_t(symbol),
                  std::uint8_t(length + size)};
        }
        acLookup_[bits] = ac;
    }
    present_ = true;
    return true;
}

std::uint16_t HuffmanTable::LongEntry(std::uint32_t next) const {
    for (int length = kLookupBits + 1; length <= 16; ++length) {
        std::int32_t code = std::int32_t(next >> (16 - length));
        if (maxCode_[length] >= 0 && code <= maxCode_[length]) {
            int symbol = values_[std::size_t(valPtr_[length] + code - minCode_[length])];
            return std::uint16_t(length << 8 | symbol);
        }
    }
    // Zero cannot be a real entry, as lengths here start at 10.
    return 0;
}
