// The MPEG-1 conformance streams: the captured PCM agrees with the reference decoder's output
// within 1 for every sample of the length both have.
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// VARNHOLT_TESTDATA_DIR: a CMake setting; a missing stream is a failure, not a skip.
const std::string kDir = std::string(VARNHOLT_TESTDATA_DIR) + "/mpeg1/";

testing::AssertionResult Present(const std::string& path) {
    if (std::filesystem::exists(path)) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "no conformance stream " << path << " (set VARNHOLT_TESTDATA_DIR when configuring)";
}

struct Stream {
    const char* name;
    int channels;
    int sampleRate;
};

class Conformance : public testing::TestWithParam<Stream> {};

TEST_P(Conformance, MatchesReference) {
    const Stream s = GetParam();
    ASSERT_TRUE(Present(kDir + s.name + ".bit"));
    const Decoded d = DecodeToCapture(kDir + s.name + ".bit");
    const std::vector<std::int16_t> reference = ToSamples(ReadFileBytes(kDir + s.name + ".pcm"));
    EXPECT_EQ(d.channels, s.channels);
    EXPECT_EQ(d.sampleRate, s.sampleRate);
    ASSERT_GT(d.samples.size(), reference.size() / 2);
    // A Layer I frame fills a third of a sink block: only what it wrote is captured.
    if (std::string(s.name).rfind("l1", 0) == 0) {
        EXPECT_EQ(d.samples.size(), FrameLengths(kDir + s.name + ".bit").size() * 384 * s.channels);
    }
    const Comparison c = Compare(d.samples, reference);
    EXPECT_LE(c.maxDifference, 1) << "first difference above 1 at sample " << c.firstBad << " of "
                                  << c.common;
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance,
                         testing::Values(Stream{"l1-fl1", 2, 32000}, Stream{"l1-fl2", 2, 44100},
                                         Stream{"l1-fl3", 2, 48000}, Stream{"l1-fl4", 1, 32000},
                                         Stream{"l1-fl5", 2, 48000}, Stream{"l1-fl6", 2, 44100},
                                         Stream{"l1-fl7", 2, 44100}, Stream{"l2-fl10", 2, 32000},
                                         Stream{"l2-fl11", 2, 44100}, Stream{"l2-fl12", 2, 48000},
                                         Stream{"l2-fl13", 1, 32000}, Stream{"l2-fl14", 2, 48000},
                                         Stream{"l2-fl15", 2, 48000}, Stream{"l3-compl", 1, 48000},
                                         Stream{"l3-he_32khz", 1, 32000},
                                         Stream{"l3-he_44khz", 1, 44100},
                                         Stream{"l3-he_48khz", 1, 48000},
                                         Stream{"l3-hecommon", 2, 44100}, Stream{"l3-si", 1, 44100},
                                         Stream{"l3-si_block", 1, 44100},
                                         Stream{"l3-sin1k0db", 2, 44100}),
                         [](const testing::TestParamInfo<Stream>& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (c == '-') c = '_';
                             return n;
                         });

// A stream cut out of the middle of a file: frames are dropped until the reservoir holds the
// main data they reach back to, then the output follows the reference for that cut.
TEST(ConformanceCut, StreamFromTheMiddleOfAFile) {
    ASSERT_TRUE(Present(kDir + "l3-sin1k0db.bit"));
    std::vector<std::uint8_t> bytes = ReadFileBytes(kDir + "l3-sin1k0db.bit");
    bytes.erase(bytes.begin(), bytes.begin() + 633);
    const std::string cut = ScratchDir() + "l3-sin1k0db-633.bit";
    WriteFileBytes(cut, bytes);
    const Decoded d = DecodeToCapture(cut);
    const std::vector<std::int16_t> reference =
        ToSamples(ReadFileBytes(kDir + "l3-sin1k0db_ofs633.pcm"));
    ASSERT_GT(d.samples.size(), reference.size() / 2);
    const Comparison c = Compare(d.samples, reference);
    EXPECT_LE(c.maxDifference, 1) << "at sample " << c.firstBad;
}

// MPEG-2 streams (ID bit 0) and free-format frames are outside the decoder: no frame is found,
// nothing is captured, and ConvertMp3ToWav writes no file.
TEST(ConformanceOutside, Mpeg2AndFreeFormatGiveNoFrames) {
    for (const char* name : {"l2-test32", "l3-test45", "l3-test46", "l3-he_free"}) {
        const std::string path = kDir + name + ".bit";
        ASSERT_TRUE(Present(path));
        EXPECT_TRUE(DecodeToCapture(path).samples.empty()) << name;
        const std::string wav = ScratchDir() + name + ".wav";
        std::filesystem::remove(wav);
        EXPECT_EQ(ConvertMp3ToWav(path.c_str(), wav.c_str()), 0) << name;
        EXPECT_FALSE(std::filesystem::exists(wav)) << name;
    }
}

} // namespace
