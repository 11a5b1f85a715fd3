// Rate conversion of captured PCM to the 22050 Hz of the installed WAV files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Interleaved stereo, 16-bit little-endian, at rate (48000 or 32000 Hz; any rate that is not
// 22050 works) to the same at 22050 Hz, through a windowed-sinc low-pass polyphase filter with
// its cut-off below the new Nyquist frequency.
std::vector<std::uint8_t> ResampleTo22050(const std::uint8_t* source, std::size_t bytes, int rate);
