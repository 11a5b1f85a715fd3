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
