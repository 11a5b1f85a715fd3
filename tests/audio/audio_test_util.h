// Shared helpers of the audio tests: decoding to the captured PCM and comparing sample streams.
#pragma once

#include "updater/audio/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// A folder of this test process's own below the temporary folder: the suites may run at the same
// time (several ctest entries, several builds), so fixed file names must not meet.
inline const std::string& ScratchDir() {
    struct Scratch {
        std::string dir =
            testing::TempDir() + "audio-" + std::to_string(std::random_device{}()) + "/";
        Scratch() { std::filesystem::create_directories(dir); }
        ~Scratch() {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    };
    static const Scratch scratch;
    return scratch.dir;
}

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

// A test signal: tones and a little noise, different in each channel.
inline std::vector<std::int16_t> MakeSignal(int rate, int channels, double seconds) {
    const std::size_t frames = static_cast<std::size_t>(rate * seconds);
    std::vector<std::int16_t> s(frames * channels);
    std::uint32_t noise = 12345;
    const double pi = std::acos(-1.0);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = double(n) / rate;
        for (int c = 0; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double v = 0.3 * std::sin(2 * pi * (440 + 220 * c) * t) +
                             0.15 * std::sin(2 * pi * 3000 * t * (1 + c)) +
                             0.05 * (double(noise >> 8) / double(1 << 24) - 0.5);
            s[n * channels + c] = static_cast<std::int16_t>(v * 32767);
        }
    }
    return s;
}

inline void WriteWav(const std::string& path, int rate, int channels,
                     const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> pcm(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        pcm[2 * i] = static_cast<std::uint8_t>(samples[i]);
        pcm[2 * i + 1] = static_cast<std::uint8_t>(samples[i] >> 8);
    }
    ASSERT_EQ(WriteWavFile(path.c_str(), rate, 16, channels, pcm.data(), pcm.size()), 1);
}

inline bool HaveTool(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline int Shell(const std::string& command) {
    return std::system(command.c_str());
}

// Lengths of the frames of a file whose frames follow each other without gaps.
inline std::vector<int> FrameLengths(const std::string& path) {
    std::vector<int> lengths;
    FrameReader reader(path.c_str(), nullptr);
    FrameHeader header;
    CrcRegister* crc = nullptr;
    while (header.Read(reader, crc)) lengths.push_back(header.frameLength);
    return lengths;
}
