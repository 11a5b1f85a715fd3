#include "updater/audio/polyphase_synth.h"

#include "updater/audio/cpu_dispatch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The lowpass prototype of the synthesis window (ISO/IEC 11172-3, Table 3-B.3) in units of
// 2^-16, for indexes 0 to 256; the window is symmetric about 256. The standard's D[i] is this
// value with the sign (-1)^floor(i / 64).
constexpr int kWindowPrototype[257] = {
    0,     -1,    -1,    -1,    -1,    -1,    -1,    -2,    -2,    -2,    -2,    -3,    -3,
    -4,    -4,    -5,    -5,    -6,    -7,    -7,    -8,    -9,    -10,   -11,   -13,   -14,
    -16,   -17,   -19,   -21,   -24,   -26,   -29,   -31,   -35,   -38,   -41,   -45,   -49,
    -53,   -58,   -63,   -68,   -73,   -79,   -85,   -91,   -97,   -104,  -111,  -117,  -125,
    -132,  -139,  -147,  -154,  -161,  -169,  -176,  -183,  -190,  -196,  -202,  -208,  -213,
    -218,  -222,  -225,  -227,  -228,  -228,  -227,  -224,  -221,  -215,  -208,  -200,  -189,
    -177,  -163,  -146,  -127,  -106,  -83,   -57,   -29,   2,     36,    72,    111,   153,
    197,   244,   294,   347,   401,   459,   519,   581,   645,   711,   779,   848,   919,
    991,   1064,  1137,  1210,  1283,  1356,  1428,  1498,  1567,  1634,  1698,  1759,  1817,
    1870,  1919,  1962,  2001,  2032,  2057,  2075,  2085,  2087,  2080,  2063,  2037,  2000,
    1952,  1893,  1822,  1739,  1644,  1535,  1414,  1280,  1131,  970,   794,   605,   402,
    185,   -45,   -288,  -545,  -814,  -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351,
    -3705, -4063, -4425, -4788, -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910,
    -8209, -8491, -8755, -8998, -9219, -9416, -9585, -9727, -9838, -9916, -9959, -9966, -9935,
    -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134, -6574, -5959, -5288,
    -4561, -3776, -2935, -2037, -1082, -70,   998,   2122,  3300,  4533,  5818,  7154,  8540,
    9975,  11455, 12980, 14548, 16155, 17799, 19478, 21189, 22929, 24694, 26482, 28289, 30112,
    31947, 33791, 35640, 37489, 39336, 41176, 43006, 44821, 46617, 48390, 50137, 51853, 53534,
    55178, 56778, 58333, 59838, 61289, 62684, 64019, 65290, 66494, 67629, 68692, 69679, 70590,
    71420, 72169, 72835, 73415, 73908, 74313, 74630, 74856, 74992, 75038};

struct Tables {
    // window[t][j] = D[32t + j]: the weight of the t groups old vector for output sample j
    // (exact in single precision: the prototype's values are multiples of 2^-16 below 2^24).
    alignas(32) float window[16][32];
    // Butterfly factors of the 32-point cosine transform, by stage: 1 / (2 cos((2n+1)pi/2N)).
    float factors32[16], factors16[8], factors8[4], factors4[2], factors2[1];

    Tables() {
        for (int i = 0; i < 512; ++i) {
            const int k = i <= 256 ? i : 512 - i;
            const float sign = (i / 64) % 2 ? -1.0f : 1.0f;
            window[i / 32][i % 32] = sign * static_cast<float>(kWindowPrototype[k]) / 65536.0f;
        }
        Fill(factors32, 32);
        Fill(factors16, 16);
        Fill(factors8, 8);
        Fill(factors4, 4);
        Fill(factors2, 2);
    }
    static void Fill(float* f, int n) {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < n / 2; ++i)
            f[i] = static_cast<float>(0.5 / std::cos((2 * i + 1) * pi / (2 * n)));
    }
};

const Tables& T() {
    static const Tables tables;
    return tables;
}

#ifdef __GNUC__
// One float per group of a batch; the arithmetic on it is one vector operation.
typedef float Lanes __attribute__((vector_size(4 * kSynthesisLanes)));
inline float Lane(const Lanes& v, int j) {
    return v[j];
}
#else
using Lanes = float;
inline float Lane(const Lanes& v, int) {
    return v;
}
#endif
static_assert(sizeof(Lanes) == sizeof(float) * kSynthesisLanes);

// X[k] = sum over n of x[n] cos((2n+1) k pi / 2N): the unnormalised DCT-II, by the even/odd
// split into two half-size transforms.
template <int N>
#ifdef __GNUC__
__attribute__((always_inline))
#endif
inline void
Dct(const Lanes* x, Lanes* out, const float* const* factors) {
    if constexpr (N == 1) {
        out[0] = x[0];
    } else {
        Lanes a[N / 2], b[N / 2], A[N / 2], B[N / 2];
        const float* f = factors[0];
        for (int n = 0; n < N / 2; ++n) {
            a[n] = x[n] + x[N - 1 - n];
            b[n] = (x[n] - x[N - 1 - n]) * f[n];
        }
        Dct<N / 2>(a, A, factors + 1);
        Dct<N / 2>(b, B, factors + 1);
        for (int k = 0; k < N / 2 - 1; ++k) {
            out[2 * k] = A[k];
            out[2 * k + 1] = B[k] + B[k + 1];
        }
        out[N - 2] = A[N / 2 - 1];
        out[N - 1] = B[N / 2 - 1];
    }
}

VARNHOLT_CLONED_BODY void SynthesisBody(const float* in, int stride, int count,
                                        SynthesisHistory& history, int position, float scale,
                                        int* pcm) {
    const Tables& t = T();
    const float* factors[] = {t.factors32, t.factors16, t.factors8, t.factors4, t.factors2};
    Lanes s[32], x[32];
    for (int k = 0; k < 32; ++k) std::memcpy(&s[k], in + k * stride, sizeof s[k]);
    Dct<32>(s, x, factors);

    for (int j = 0; j < count; ++j) {
        const int at = (position - j) & 31;
        // V[i] = sum N[i][k] S[k] with N[i][k] = cos((16 + i)(2k + 1) pi / 64): from the
        // transform, V[i] = X[16 + i] for i < 16, V[16] = 0, V[i] = -X[48 - i] for 17 to 47,
        // -X[i - 48] above.
        float* even = history[at][0]; // V[0..31]
        float* odd = history[at][1];  // V[32..63]
        for (int i = 0; i < 16; ++i) even[i] = Lane(x[16 + i], j);
        even[16] = 0.0f;
        for (int i = 17; i < 32; ++i) even[i] = -Lane(x[48 - i], j);
        for (int i = 32; i < 48; ++i) odd[i - 32] = -Lane(x[48 - i], j);
        for (int i = 48; i < 64; ++i) odd[i - 32] = -Lane(x[i - 48], j);
    }
    // The window step only after all the vectors of the batch are stored: reading a vector
    // just written as single values would wait for the stores.
    for (int j = 0; j < count; ++j) {
        const int at = (position - j) & 31;
        const float* even = history[at][0];
        float sum[32];
        for (int i = 0; i < 32; ++i) sum[i] = t.window[0][i] * even[i];
#ifdef __GNUC__
#pragma GCC unroll 15
#endif
        for (int age = 1; age < 16; ++age) {
            const float* h = history[(at + age) & 31][age & 1];
            const float* w = t.window[age];
            for (int i = 0; i < 32; ++i) sum[i] += w[i] * h[i];
        }
        // Clamped before the truncation toward zero: above 32767 gives 32767, below -32768
        // gives -32768 (both exact in single precision).
        int* out = pcm + 32 * j;
        for (int i = 0; i < 32; ++i)
            out[i] = static_cast<int>(std::min(std::max(sum[i] * scale, -32768.0f), 32767.0f));
    }
}

void SynthesisBaseline(const float* in, int stride, int count, SynthesisHistory& history,
                       int position, float scale, int* pcm) {
    SynthesisBody(in, stride, count, history, position, scale, pcm);
}

#ifdef VARNHOLT_AVX2_CLONES
VARNHOLT_TARGET_AVX2 void SynthesisAvx2(const float* in, int stride, int count,
                                        SynthesisHistory& history, int position, float scale,
                                        int* pcm) {
    SynthesisBody(in, stride, count, history, position, scale, pcm);
}
#endif

} // namespace

const SynthesisBatch kSynthesisBaseline = SynthesisBaseline;
#ifdef VARNHOLT_AVX2_CLONES
const SynthesisBatch kSynthesisAvx2 = SynthesisAvx2;
#else
const SynthesisBatch kSynthesisAvx2 = nullptr;
#endif

PolyphaseSynth::PolyphaseSynth(int channel, double scale)
    : channel_(channel), scale_(static_cast<float>(scale)), batch_(kSynthesisBaseline) {
    T();
#ifdef VARNHOLT_AVX2_CLONES
    if (CpuHasAvx2()) batch_ = kSynthesisAvx2;
#endif
}

void PolyphaseSynth::Run(const float* in, int stride, int count, PcmSink& sink) {
    int pcm[32 * kSynthesisLanes];
    batch_(in, stride, count, history_, position_, scale_, pcm);
    for (int j = 0; j < count; ++j) sink.PutSamples(channel_, pcm + 32 * j, 32);
    position_ = (position_ - count) & 31;
}

void PolyphaseSynth::Flush(PcmSink& sink) {
    if (pending_ == 0) return;
    for (int first = 0; first < pending_; first += kSynthesisLanes)
        Run(&inputs_[0][first], kInputGroups, std::min(kSynthesisLanes, pending_ - first), sink);
    pending_ = 0;
    std::memset(inputs_, 0, sizeof inputs_);
}

void PolyphaseSynth::CalculateSlots(const float* in, int slots, PcmSink& sink) {
    Flush(sink);
    for (int first = 0; first < slots; first += kSynthesisLanes)
        Run(in + first, slots, std::min(kSynthesisLanes, slots - first), sink);
}
