/*
 * Computes a reflected CRC-16 from tables built at compile time, sixteen bytes per step and the
 * last 0 to 15 one by one. The value passed in and returned is the whole state, so data may be fed
 * in pieces of any size.
 */
#include "updater/archive/crc16.h"

#include <array>

namespace {

// kTables[k][b] is the CRC of byte b followed by k zero bytes: sixteen bytes are folded in at
// once instead of one after the other.
using Crc16Tables = std::array<std::array<std::uint16_t, 256>, 16>;

constexpr Crc16Tables MakeCrc16Tables() {
    Crc16Tables tables{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned value = i;
        for (int bit = 0; bit < 8; ++bit) value = (value & 1) ? (value >> 1) ^ 0xA001u : value >> 1;
        tables[0][i] = static_cast<std::uint16_t>(value);
    }
    for (std::size_t k = 1; k < tables.size(); ++k)
        for (unsigned i = 0; i < 256; ++i) {
            // Appending a zero byte is the bytewise step of UpdateCrc16's tail loop with a data
            // byte of 0.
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
    for (; size >= 16; size -= 16, p += 16) {
        // The 16-bit CRC overlaps only the first two bytes. These have 15 and 14 bytes behind
        // them, hence kTables[15] and kTables[14].
        value ^= p[0] | (unsigned(p[1]) << 8);
        value = kTables[15][value & 0xFF] ^ kTables[14][value >> 8] ^ kTables[13][p[2]] ^
                kTables[12][p[3]] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
                kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
                kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
                kTables[0][p[15]];
    }
    for (; size > 0; --size, ++p) value = kTables[0][(value ^ *p) & 0xFF] ^ (value >> 8);
    return static_cast<std::uint16_t>(value);
}
