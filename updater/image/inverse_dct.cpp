#include "updater/image/inverse_dct.h"

#include "updater/image/vector_path.h"

#if VARNHOLT_VECTOR_PATH
#include <immintrin.h>
#endif

namespace {

// cos(k pi / 16) to four decimals, k = 0 to 8.
constexpr float kCosine[9] = {1.0f,    0.9808f, 0.9239f, 0.8315f, 0.7071f,
                              0.5556f, 0.3827f, 0.1951f, 0.0f};
constexpr float kC0 = 0.7071f;

float Cosine(int k) {
    k %= 32; // cos has period 2 pi = 32 steps
    if (k > 16) k = 32 - k;
    return k <= 8 ? kCosine[k] : -kCosine[16 - k];
}

struct Matrix {
    double m[8][8]; // the single-precision values, widened once
    Matrix() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x) m[u][x] = DctMatrix(u, x);
    }
};
const Matrix kMatrix;

#if VARNHOLT_VECTOR_PATH
// Each matrix value four times, a whole vector to multiply with.
struct SpreadMatrix {
    alignas(32) double m[8][8][4];
    SpreadMatrix() {
        for (int u = 0; u < 8; ++u)
            for (int x = 0; x < 8; ++x)
                for (double& value : m[u][x]) value = kMatrix.m[u][x];
    }
};
const SpreadMatrix kSpread;
#endif

} // namespace

float DctMatrix(int u, int x) {
    float c = Cosine((2 * x + 1) * u);
    return u == 0 ? kC0 * c : c;
}

// Only the rows and columns up to the last one with a coefficient need to take part. The terms
// left out are products with zero, and adding such a term never changes these sums (they start
// at +0.0 and so never become -0.0), so the result is that of the full sums in the same order.
// The matrix is symmetric, M[u][7 - x] = (-1)^u M[u][x] exactly, so each product serves two
// sums, added to one and subtracted from the other, which is again the very same arithmetic.
// Each product is a statement of its own so that no compiler fuses it with the addition.
void InverseDct(const std::int16_t coefficients[64], std::int16_t samples[64], int rows,
                int columns) {
    const auto& m = kMatrix.m;

    // First pass, one column at a time: t[v][y] = sum over u of M[u][y] F[u][v].
    double t[8][8];
    if (columns % 2 != 0)
        for (double& value : t[columns]) value = 0.0;
    for (int v = 0; v < columns; ++v) {
        double low[4] = {}, high[4] = {}; // y = 0 to 3 and y = 7 down to 4
        // Rows go in pairs, even (added to both halves) then odd (subtracted from the upper
        // half); a row past the last one is all zeros.
        for (int u = 0; u < rows; u += 2) {
            double even = coefficients[u * 8 + v];
            double odd = coefficients[(u + 1) * 8 + v];
            for (int y = 0; y < 4; ++y) {
                double product = m[u][y] * even;
                low[y] += product;
                high[y] += product;
            }
            for (int y = 0; y < 4; ++y) {
                double product = m[u + 1][y] * odd;
                low[y] += product;
                high[y] -= product;
            }
        }
        for (int y = 0; y < 4; ++y) {
            t[v][y] = static_cast<float>(low[y]);
            t[v][7 - y] = static_cast<float>(high[y]);
        }
    }

    // Second pass, one row at a time: f[y][x] = sum over v of T[y][v] M[v][x].
    for (int y = 0; y < 8; ++y) {
        double low[4] = {}, high[4] = {}; // x = 0 to 3 and x = 7 down to 4
        for (int v = 0; v < columns; v += 2) {
            double even = t[v][y];
            double odd = t[v + 1][y];
            for (int x = 0; x < 4; ++x) {
                double product = even * m[v][x];
                low[x] += product;
                high[x] += product;
            }
            for (int x = 0; x < 4; ++x) {
                double product = odd * m[v + 1][x];
                low[x] += product;
                high[x] -= product;
            }
        }
        std::int16_t* row = samples + y * 8;
        for (int x = 0; x < 4; ++x) {
            row[x] = static_cast<std::int16_t>(static_cast<int>(low[x] * 0.25));
            row[7 - x] = static_cast<std::int16_t>(static_cast<int>(high[x] * 0.25));
        }
    }
}

void InverseDctToSamples(const std::int16_t coefficients[64], std::uint8_t samples[64], int rows,
                         int columns) {
    std::int16_t values[64];
    InverseDct(coefficients, values, rows, columns);
    for (int i = 0; i < 64; ++i) {
        int sample = values[i] + 128;
        samples[i] = static_cast<std::uint8_t>(sample < 0 ? 0 : sample > 255 ? 255 : sample);
    }
}

#if VARNHOLT_VECTOR_PATH
namespace {

// A second-pass sum to its sample: scaled, truncated toward zero, kept to 16 bits as InverseDct's
// samples are, then shifted.
VARNHOLT_VECTOR_TARGET inline __m128i SumToSample(__m256d sum) {
    __m128i value = _mm256_cvttpd_epi32(_mm256_mul_pd(sum, _mm256_set1_pd(0.25)));
    return _mm_add_epi32(_mm_srai_epi32(_mm_slli_epi32(value, 16), 16), _mm_set1_epi32(128));
}

// The first pass, a vector over the columns: t[y][v] for v = 0 to 3, or 0 to 7 when wide. The
// rows of t go in groups that keep their sums in the sixteen vector registers.
template <bool kWide>
VARNHOLT_VECTOR_TARGET inline void FirstPass(const std::int16_t coefficients[64], int rows,
                                             double t[8][8]) {
    constexpr int kGroup = kWide ? 4 : 8;
    for (int y0 = 0; y0 < 8; y0 += kGroup) {
        __m256d left[kGroup], right[kGroup]; // v = 0 to 3 and 4 to 7
        for (int j = 0; j < kGroup; ++j) left[j] = right[j] = _mm256_setzero_pd();
        for (int u = 0; u < rows; ++u) {
            __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + u * 8));
            __m256d low = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(row));
            __m256d high = _mm256_cvtepi32_pd(_mm_cvtepi16_epi32(_mm_unpackhi_epi64(row, row)));
            for (int j = 0; j < kGroup; ++j) {
                __m256d m = _mm256_load_pd(kSpread.m[u][y0 + j]);
                left[j] = _mm256_fmadd_pd(m, low, left[j]);
                if constexpr (kWide) right[j] = _mm256_fmadd_pd(m, high, right[j]);
            }
        }
        for (int j = 0; j < kGroup; ++j) {
            _mm256_store_pd(t[y0 + j], _mm256_cvtps_pd(_mm256_cvtpd_ps(left[j])));
            if constexpr (kWide)
                _mm256_store_pd(t[y0 + j] + 4, _mm256_cvtps_pd(_mm256_cvtpd_ps(right[j])));
        }
    }
}

} // namespace

// The first pass is exact: every matrix value is a multiple of 2^-26 below 1 and every
// coefficient an integer of at most 2^15 in size, so each product and each sum of eight is an
// integer times 2^-26 below 2^44, which a double holds exactly. Its sums may therefore be taken in
// any order and fused. The second pass is not exact, so each of its sums is taken in the order of
// InverseDct; its products of two single-precision values are exact, so a fused multiply-add
// rounds the very same sum as a multiplication and an addition.
VARNHOLT_VECTOR_TARGET void InverseDctToSamplesVector(const std::int16_t coefficients[64],
                                                      std::uint8_t samples[64], int rows,
                                                      int columns) {
    alignas(32) double t[8][8];
    if (columns <= 4)
        FirstPass<false>(coefficients, rows, t);
    else
        FirstPass<true>(coefficients, rows, t);

    // Second pass, four rows at a time, a vector over the samples of a row.
    for (int y0 = 0; y0 < 8; y0 += 4) {
        __m256d left[4], right[4]; // x = 0 to 3 and 4 to 7
        for (int j = 0; j < 4; ++j) left[j] = right[j] = _mm256_setzero_pd();
        for (int v = 0; v < columns; ++v) {
            __m256d m0 = _mm256_loadu_pd(kMatrix.m[v]);
            __m256d m1 = _mm256_loadu_pd(kMatrix.m[v] + 4);
            for (int j = 0; j < 4; ++j) {
                __m256d value = _mm256_broadcast_sd(&t[y0 + j][v]);
                left[j] = _mm256_fmadd_pd(value, m0, left[j]);
                right[j] = _mm256_fmadd_pd(value, m1, right[j]);
            }
        }
        // Saturating packs are the clamp to 0 to 255.
        for (int j = 0; j < 4; j += 2) {
            __m128i first = _mm_packs_epi32(SumToSample(left[j]), SumToSample(right[j]));
            __m128i second = _mm_packs_epi32(SumToSample(left[j + 1]), SumToSample(right[j + 1]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(samples + (y0 + j) * 8),
                             _mm_packus_epi16(first, second));
        }
    }
}
#else
void InverseDctToSamplesVector(const std::int16_t coefficients[64], std::uint8_t samples[64],
                               int rows, int columns) {
    InverseDctToSamples(coefficients, samples, rows, columns);
}
#endif
