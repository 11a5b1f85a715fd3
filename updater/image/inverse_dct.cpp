#include "updater/image/inverse_dct.h"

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

} // namespace

float DctMatrix(int u, int x) {
    float c = Cosine((2 * x + 1) * u);
    return u == 0 ? kC0 * c : c;
}

// Terms whose coefficient is zero are left out of the sums: adding 0.0 never changes a double
// sum, so the result is the same as that of the full sums in the same order. Each product is a
// statement of its own so that no compiler fuses it with the addition.
void InverseDct(const std::int16_t coefficients[64], std::int16_t samples[64]) {
    const auto& m = kMatrix.m;
    unsigned columns = 0; // bit v: column v has a coefficient
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            if (coefficients[u * 8 + v] != 0) columns |= 1u << v;

    // First pass, one column at a time: t[v][y] = sum over u of M[u][y] F[u][v].
    double t[8][8];
    for (int v = 0; v < 8; ++v) {
        if ((columns & (1u << v)) == 0) continue;
        double sum[8] = {};
        for (int u = 0; u < 8; ++u) {
            int f = coefficients[u * 8 + v];
            if (f == 0) continue;
            double fd = f;
            for (int y = 0; y < 8; ++y) {
                double product = m[u][y] * fd;
                sum[y] += product;
            }
        }
        for (int y = 0; y < 8; ++y) t[v][y] = static_cast<float>(sum[y]);
    }

    // Second pass, one row at a time: f[y][x] = sum over v of T[y][v] M[v][x].
    for (int y = 0; y < 8; ++y) {
        double sum[8] = {};
        for (int v = 0; v < 8; ++v) {
            if ((columns & (1u << v)) == 0) continue;
            double tv = t[v][y];
            for (int x = 0; x < 8; ++x) {
                double product = tv * m[v][x];
                sum[x] += product;
            }
        }
        for (int x = 0; x < 8; ++x) {
            double value = sum[x] * 0.25;
            samples[y * 8 + x] = static_cast<std::int16_t>(static_cast<int>(value));
        }
    }
}
