// The decoder's 8x8 inverse DCT: a matrix of cosines taken to four decimals in single precision,
// two passes summed in double precision, the first rounded to single precision, the second
// scaled by 1/4 and truncated toward zero.
#pragma once

#include <cstdint>

// coefficients[u * 8 + v]: vertical frequency u, horizontal frequency v (row order).
// samples[y * 8 + x]: the block's values before the level shift. A caller that knows that all
// coefficients outside the first rows x columns are zero says so, which saves their terms.
void InverseDct(const std::int16_t coefficients[64], std::int16_t samples[64], int rows = 8,
                int columns = 8);

// The decoder's form: InverseDct, then the level shift by 128 and the clamp to 0 to 255.
void InverseDctToSamples(const std::int16_t coefficients[64], std::uint8_t samples[64], int rows,
                         int columns);
// The same bytes by a vector path; only where VectorPathUsable().
void InverseDctToSamplesVector(const std::int16_t coefficients[64], std::uint8_t samples[64],
                               int rows, int columns);

// The cosine matrix M[u][x] = c(u) cos((2x + 1) u pi / 16), c(0) = 0.7071, c(u) = 1 otherwise.
float DctMatrix(int u, int x);
