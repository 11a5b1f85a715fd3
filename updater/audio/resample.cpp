#include "updater/audio/resample.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr int kTargetRate = 22050;
constexpr int kHalfTaps = 48;         // taps on each side, in input samples
constexpr double kCutoffHz = 10000.0; // pass band to about 9 kHz, stop band from 11 kHz
constexpr double kKaiserBeta = 7.0;   // about 70 dB of stop-band attenuation

double BesselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

int ReadSample(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

// One row of 2 * kHalfTaps weights per phase; tap j weighs input base - kHalfTaps + 1 + j. The
// table of the last rate is kept: conversions run one at a time and mostly at one rate.
const std::vector<double>& Weights(int rate, std::int64_t up) {
    static std::vector<double> weights;
    static int weightsRate = 0;
    if (weightsRate == rate) return weights;
    const double pi = std::acos(-1.0);
    const double fc = kCutoffHz / rate;
    const double i0Beta = BesselI0(kKaiserBeta);
    weights.assign(static_cast<std::size_t>(up) * 2 * kHalfTaps, 0.0);
    for (std::int64_t phase = 0; phase < up; ++phase) {
        double* row = &weights[static_cast<std::size_t>(phase) * 2 * kHalfTaps];
        double sum = 0.0;
        for (int j = 0; j < 2 * kHalfTaps; ++j) {
            const double t = double(phase) / double(up) + kHalfTaps - 1 - j;
            const double x = 2.0 * fc * t;
            const double sinc = t == 0.0 ? 1.0 : std::sin(pi * x) / (pi * x);
            const double r = t / kHalfTaps;
            const double window =
                std::abs(r) >= 1.0 ? 0.0 : BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / i0Beta;
            row[j] = 2.0 * fc * sinc * window;
            sum += row[j];
        }
        for (int j = 0; j < 2 * kHalfTaps; ++j) row[j] /= sum; // unity gain at 0 Hz
    }
    weightsRate = rate;
    return weights;
}

} // namespace

std::vector<std::uint8_t> ResampleTo22050(const std::uint8_t* source, std::size_t bytes, int rate) {
    const std::int64_t frames = static_cast<std::int64_t>(bytes / 4);
    const int g = std::gcd(rate, kTargetRate);
    const std::int64_t up = kTargetRate / g; // output frame n sits at input position
    const std::int64_t down = rate / g;      // n * down / up
    const std::int64_t outFrames = (frames * up + down - 1) / down;

    const std::vector<double>& weights = Weights(rate, up);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(outFrames) * 4);
    for (std::int64_t n = 0; n < outFrames; ++n) {
        const std::int64_t position = n * down;
        const std::int64_t base = position / up;
        const double* row = &weights[static_cast<std::size_t>(position % up) * 2 * kHalfTaps];
        const std::int64_t first = base - kHalfTaps + 1;
        const int jBegin = static_cast<int>(std::max<std::int64_t>(0, -first));
        const int jEnd = static_cast<int>(std::min<std::int64_t>(2 * kHalfTaps, frames - first));
        double left = 0.0, right = 0.0;
        for (int j = jBegin; j < jEnd; ++j) {
            const std::uint8_t* p = source + (first + j) * 4;
            left += row[j] * ReadSample(p);
            right += row[j] * ReadSample(p + 2);
        }
        std::uint8_t* o = &out[static_cast<std::size_t>(n) * 4];
        const double values[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            const int v = static_cast<int>(std::lround(std::clamp(values[c], -32768.0, 32767.0)));
            o[2 * c] = static_cast<std::uint8_t>(v);
            o[2 * c + 1] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    return out;
}
