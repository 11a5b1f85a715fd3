// The decoder's colour conversion of YCbCr samples to the bitmap's blue, green, red bytes: the
// constants in single precision, the arithmetic in double precision, red and green rounded to
// single precision before the truncation and clamp to 0 to 255, blue not.
#pragma once

#include <cstdint>

// Converts count pixels; bgr receives 3 * count bytes.
void YccToBgr(const std::uint8_t* lum, const std::uint8_t* cb, const std::uint8_t* cr, int count,
              std::uint8_t* bgr);
// The same bytes by a vector path; only where VectorPathUsable().
void YccToBgrVector(const std::uint8_t* lum, const std::uint8_t* cb, const std::uint8_t* cr,
                    int count, std::uint8_t* bgr);
