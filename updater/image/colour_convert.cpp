#include "updater/image/colour_convert.h"

#include <algorithm>

#include "updater/image/vector_path.h"

#if VARNHOLT_VECTOR_PATH
#include <immintrin.h>
#endif

namespace {

constexpr float kCrToR = 1.402f;
constexpr float kCbToG = 0.34414f;
constexpr float kCrToG = 0.71414f;
constexpr float kCbToB = 1.772f;

// Clamps to 0 to 255 and truncates toward zero; truncating first gives the same byte.
int ClampToByte(double value) {
    int v = static_cast<int>(value);
    v = v > 0 ? v : 0;
    return v < 255 ? v : 255;
}

// Converts count pixels (at most kChunk). The steps go through arrays of their own so that the
// compiler can work on several pixels at once.
constexpr int kChunk = 64;
void ConvertChunk(const std::uint8_t* lum, const std::uint8_t* cb, const std::uint8_t* cr,
                  int count, std::uint8_t* bgr) {
    int iy[kChunk], icb[kChunk], icr[kChunk], b[kChunk], g[kChunk], r[kChunk];
    for (int x = 0; x < count; ++x) {
        iy[x] = lum[x];
        icb[x] = cb[x] - 128;
        icr[x] = cr[x] - 128;
    }
    for (int x = 0; x < count; ++x) {
        double y = iy[x];
        double dcb = icb[x];
        double dcr = icr[x];
        double crR = double(kCrToR) * dcr;
        double cbG = double(kCbToG) * dcb;
        double crG = double(kCrToG) * dcr;
        double cbB = double(kCbToB) * dcb;
        float red = static_cast<float>(y + crR);
        float green = static_cast<float>(y - cbG - crG);
        double blue = y + cbB;
        b[x] = ClampToByte(blue);
        g[x] = ClampToByte(green);
        r[x] = ClampToByte(red);
    }
    for (int x = 0; x < count; ++x) {
        bgr[3 * x] = std::uint8_t(b[x]);
        bgr[3 * x + 1] = std::uint8_t(g[x]);
        bgr[3 * x + 2] = std::uint8_t(r[x]);
    }
}

} // namespace

void YccToBgr(const std::uint8_t* lum, const std::uint8_t* cb, const std::uint8_t* cr, int count,
              std::uint8_t* bgr) {
    for (int x = 0; x < count; x += kChunk)
        ConvertChunk(lum + x, cb + x, cr + x, std::min(kChunk, count - x), bgr + 3 * x);
}

#if VARNHOLT_VECTOR_PATH
namespace {

// Four pixels' bytes (the low four of each argument) to blue, green, red as 32-bit values.
VARNHOLT_VECTOR_TARGET inline void ConvertFour(__m128i y8, __m128i cb8, __m128i cr8, __m128i& b,
                                               __m128i& g, __m128i& r) {
    const __m128i centre = _mm_set1_epi32(128);
    __m256d y = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(y8));
    __m256d dcb = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_cvtepu8_epi32(cb8), centre));
    __m256d dcr = _mm256_cvtepi32_pd(_mm_sub_epi32(_mm_cvtepu8_epi32(cr8), centre));
    __m256d red = _mm256_add_pd(y, _mm256_mul_pd(_mm256_set1_pd(kCrToR), dcr));
    __m256d green = _mm256_sub_pd(_mm256_sub_pd(y, _mm256_mul_pd(_mm256_set1_pd(kCbToG), dcb)),
                                  _mm256_mul_pd(_mm256_set1_pd(kCrToG), dcr));
    __m256d blue = _mm256_add_pd(y, _mm256_mul_pd(_mm256_set1_pd(kCbToB), dcb));
    r = _mm_cvttps_epi32(_mm256_cvtpd_ps(red));
    g = _mm_cvttps_epi32(_mm256_cvtpd_ps(green));
    b = _mm256_cvttpd_epi32(blue);
}

} // namespace

// Every product of a constant and a sample difference and every sum here is exact in double
// precision (a constant has 24 bits, a difference 8, a sum of them no more than 35), so the
// vector arithmetic rounds exactly where the scalar one does: in the conversions.
VARNHOLT_VECTOR_TARGET void YccToBgrVector(const std::uint8_t* lum, const std::uint8_t* cb,
                                           const std::uint8_t* cr, int count, std::uint8_t* bgr) {
    // From blue and green bytes (0 to 7, 8 to 15) and red bytes (0 to 7): b g r b g r ...
    const __m128i fromBgFirst =
        _mm_setr_epi8(0, 8, -1, 1, 9, -1, 2, 10, -1, 3, 11, -1, 4, 12, -1, 5);
    const __m128i fromRFirst =
        _mm_setr_epi8(-1, -1, 0, -1, -1, 1, -1, -1, 2, -1, -1, 3, -1, -1, 4, -1);
    const __m128i fromBgLast =
        _mm_setr_epi8(13, -1, 6, 14, -1, 7, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i fromRLast =
        _mm_setr_epi8(-1, 5, -1, -1, 6, -1, -1, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    int x = 0;
    for (; x + 8 <= count; x += 8) {
        __m128i y8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(lum + x));
        __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + x));
        __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + x));
        __m128i b0, g0, r0, b1, g1, r1;
        ConvertFour(y8, cb8, cr8, b0, g0, r0);
        ConvertFour(_mm_srli_si128(y8, 4), _mm_srli_si128(cb8, 4), _mm_srli_si128(cr8, 4), b1, g1,
                    r1);
        // Saturating packs are the clamp to 0 to 255.
        __m128i bg = _mm_packus_epi16(_mm_packs_epi32(b0, b1), _mm_packs_epi32(g0, g1));
        __m128i rr = _mm_packs_epi32(r0, r1);
        rr = _mm_packus_epi16(rr, rr);
        __m128i first =
            _mm_or_si128(_mm_shuffle_epi8(bg, fromBgFirst), _mm_shuffle_epi8(rr, fromRFirst));
        __m128i last =
            _mm_or_si128(_mm_shuffle_epi8(bg, fromBgLast), _mm_shuffle_epi8(rr, fromRLast));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 3 * x), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bgr + 3 * x + 16), last);
    }
    YccToBgr(lum + x, cb + x, cr + x, count - x, bgr + 3 * x);
}
#else
void YccToBgrVector(const std::uint8_t* lum, const std::uint8_t* cb, const std::uint8_t* cr,
                    int count, std::uint8_t* bgr) {
    YccToBgr(lum, cb, cr, count, bgr);
}
#endif
