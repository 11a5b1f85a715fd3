// Damaged streams: every byte flip, cut and splice of real frames stays inside the decoder's
// arrays (the sanitizer build of this test checks that) and gives a result, never a crash. The
// inputs are the fuzz target's seeds; crashes the fuzzer finds are kept as regression cases
// beside them.
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

const std::string kFuzzDir = std::string(VARNHOLT_SOURCE_DIR) + "/fuzz/audio/";

std::vector<std::string> Inputs() {
    std::vector<std::string> paths;
    for (const char* folder : {"corpus", "regressions"}) {
        if (!std::filesystem::exists(kFuzzDir + folder)) continue;
        for (const auto& e : std::filesystem::directory_iterator(kFuzzDir + folder))
            paths.push_back(e.path().string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(DamagedStreams, DecodeWithoutLeavingTheArrays) {
    const std::vector<std::string> inputs = Inputs();
    ASSERT_FALSE(inputs.empty());
    const std::string damaged = ScratchDir() + "damaged.mpa";
    const std::string wav = ScratchDir() + "damaged.wav";
    std::uint32_t random = 2024;
    auto next = [&random] {
        random = random * 1664525u + 1013904223u;
        return random >> 8;
    };
    for (const std::string& path : inputs) {
        const std::vector<std::uint8_t> original = ReadFileBytes(path);
        if (original.empty()) continue;
        for (int round = 0; round < 24; ++round) {
            std::vector<std::uint8_t> bytes = original;
            const int flips = 1 + round % 6;
            for (int i = 0; i < flips; ++i)
                bytes[next() % bytes.size()] ^= std::uint8_t(1 << (next() % 8));
            if (round % 4 == 3) bytes.resize(next() % bytes.size());
            if (round % 5 == 4) { // a splice of the file into itself
                const std::size_t at = next() % bytes.size();
                bytes.insert(bytes.begin() + at, original.begin(),
                             original.begin() + original.size() / 3);
            }
            WriteFileBytes(damaged, bytes);
            testing::internal::CaptureStderr(); // switch messages are expected here
            const int result = ConvertMp3ToWav(damaged.c_str(), wav.c_str());
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(result == 0 || result == 1);
        }
    }
}

} // namespace
