// The header transform of installed bitmap and targa files: each header byte gets an amount that
// depends on its position added (modulo 256), then the first two bytes become the file's own
// signature ("A8" for bitmaps, "G8" for targa images), so the game reads them and nothing else
// takes them for ordinary image files. One table serves every caller and every run: the game
// undoes exactly these amounts.
#pragma once

#include <cstddef>
#include <cstdint>

// The longest header scrambled (a targa header).
inline constexpr std::size_t kScrambleHeaderSize = 18;

// Amount added to the header byte at each position. Positions 0 and 1 are overwritten by the
// signature afterwards.
inline constexpr std::uint8_t kScrambleAmounts[kScrambleHeaderSize] = {
    0x00, 0x00, 0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x6B, 0xF4,
    0x38, 0xAD, 0x07, 0x62, 0xD9, 0x1F, 0x84, 0x4C, 0xB3,
};

// Scrambles the first count bytes of header (count above kScrambleHeaderSize counts as
// kScrambleHeaderSize) and puts signature[0] and signature[1] into bytes 0 and 1. Only bytes
// below count are touched, so a file shorter than its header cannot be written past.
inline void ScrambleHeader(std::uint8_t* header, std::size_t count, const char signature[2]) {
    if (count > kScrambleHeaderSize) count = kScrambleHeaderSize;
    for (std::size_t i = 0; i < count; ++i)
        header[i] = static_cast<std::uint8_t>(header[i] + kScrambleAmounts[i]);
    for (std::size_t i = 0; i < 2 && i < count; ++i)
        header[i] = static_cast<std::uint8_t>(signature[i]);
}
