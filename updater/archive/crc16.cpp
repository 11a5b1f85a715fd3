#include "updater/archive/crc16.h"

#include <array>

namespace {

// kTables[k][b] is the CRC of byte b followed by k zero bytes: eight bytes are folded in at
// once instead of one after the other.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr Crc16Tables MakeCrc16Tables() {
    Crc16Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001u : value >> 1;
        tables[0][i] = static_cast<std::uint16_t>(value);
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (unsigned i = 0; i < 256; ++i) {
            const unsigned previous = tables[k - 1][i];
            tables[k][i] = static_cast<std::uint16_t>(tables[0][previous & 0xFF] ^ (previous >> 8));
        }
    return tables;
}

constexpr Crc16Tables kTables = MakeCrc16Tables();

} // namespace

std::uint16_t UpdateCrc16(std::uint16_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    unsigned value = crc;
    for (; size >= 8; size -= 8, p += 8) {
        value ^= p[0] | (unsigned(p[1]) << 8);
        value = kTables[7][value & 0xFF] ^ kTables[6][value >> 8] ^ kTables[5][p[2]] ^
                kTables[4][p[3]] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
                kTables[0][p[7]];
    }
    for (; size > 0; --size, ++p) value = kTables[0][(value ^ *p) & 0xFF] ^ (value >> 8);
    return static_cast<std::uint16_t>(value);
}
