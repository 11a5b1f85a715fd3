// Shared helpers of the audio tests: decoding to the captured PCM and comparing sample streams.
#pragma once

#include "updater/audio/convert.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<std::int16_t> ToSamples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return s;
}

// The decoder's captured PCM (before any rate conversion) of a file.
struct Decoded {
    std::vector<std::int16_t> samples;
    int channels = 0;
    int sampleRate = 0;
    bool switchError = false;
};

inline Decoded DecodeToCapture(const std::string& path) {
    DecodeContext context;
    DecodeMp3File(path.c_str(), context);
    return Decoded{ToSamples(context.capture.bytes), context.channels, context.sampleRate,
                   context.switchError};
}

struct Comparison {
    std::size_t common = 0;
    int maxDifference = 0;
    std::size_t firstBad = 0; // first sample that differs by more than 1
};

inline Comparison Compare(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b) {
    Comparison c;
    c.common = std::min(a.size(), b.size());
    c.firstBad = c.common;
    for (std::size_t i = 0; i < c.common; ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        if (d > c.maxDifference) c.maxDifference = d;
        if (d > 1 && c.firstBad == c.common) c.firstBad = i;
    }
    return c;
}
