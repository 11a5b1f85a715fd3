// CRC-16 of LZH archives: polynomial x^16 + x^15 + x^2 + 1, least significant bit first
// (reflected constant 0xA001), initial value 0, no final inversion.
#pragma once

#include <cstddef>
#include <cstdint>

// Runs size bytes at data through crc and returns the new value. Start a member with 0.
std::uint16_t UpdateCrc16(std::uint16_t crc, const void* data, std::size_t size);
