// Files made by lame (Layer III) and twolame (Layer II): the captured PCM agrees with mpg123's
// decoding of the same file within 1 for every sample of the length both have.
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>

namespace {

// Runs an encoder on a generated two-second signal, decodes the result once with mpg123 and once
// with DecodeToCapture, and compares the two sample lists. The steps pass their data through files
// that share one base path built from the case name, so each step needs the one before it, and two
// cases with the same name would overwrite each other's files.
struct PeerCase {
    const char* name;
    const char* encoder; // lame or twolame
    int rate;
    int channels;
    const char* options;
};

class PeerFiles : public testing::TestWithParam<PeerCase> {};

TEST_P(PeerFiles, MatchMpg123) {
    const PeerCase c = GetParam();
    if (!HaveTool(c.encoder) || !HaveTool("mpg123")) GTEST_SKIP() << "encoder or mpg123 missing";
    const std::string base = ScratchDir() + "peer-" + c.name;
    WriteWav(base + ".wav", c.rate, c.channels, MakeSignal(c.rate, c.channels, 2.0));
    // lame -t: no Info frame, so both decoders see the same frames.
    const std::string encode = std::string(c.encoder) +
                               (std::string(c.encoder) == "lame" ? " -t" : "") + " --quiet " +
                               c.options + " " + base + ".wav " + base + ".mpa >/dev/null 2>&1";
    ASSERT_EQ(Shell(encode), 0) << encode;
    // Without --no-gapless, mpg123 may trim encoder delay and padding, which would shift its
    // samples against the capture.
    ASSERT_EQ(Shell("mpg123 -q --no-gapless -s " + base + ".mpa > " + base + ".raw 2>/dev/null"),
              0);

    const Decoded d = DecodeToCapture(base + ".mpa");
    const std::vector<std::int16_t> reference = ToSamples(ReadFileBytes(base + ".raw"));
    EXPECT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.sampleRate, c.rate);
    ASSERT_FALSE(reference.empty());
    // The comparison covers only the common length, so a decoder that stopped early could still
    // pass it. This sets a floor: for 176400 reference values, at least 158760 must be captured.
    EXPECT_GE(d.samples.size(), reference.size() * 9 / 10);
    const Comparison cmp = Compare(d.samples, reference);
    EXPECT_LE(cmp.maxDifference, 1) << "at sample " << cmp.firstBad << " of " << cmp.common;
}

// At 32 kbit/s lame would choose a lower output rate by itself; --resample 44.1 keeps the stream
// at the 44100 Hz the test expects. The names also become test name suffixes, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Encoders, PeerFiles,
    testing::Values(PeerCase{"l3_cbr32", "lame", 44100, 2, "-b 32 --resample 44.1"},
                    PeerCase{"l3_cbr128_joint", "lame", 44100, 2, "-b 128 -m j"},
                    PeerCase{"l3_cbr192_stereo", "lame", 44100, 2, "-b 192 -m s"},
                    PeerCase{"l3_cbr320", "lame", 44100, 2, "-b 320"},
                    PeerCase{"l3_vbr", "lame", 44100, 2, "-V 2"},
                    PeerCase{"l3_mono", "lame", 44100, 1, "-b 64 -m m"},
                    PeerCase{"l3_32khz", "lame", 32000, 2, "-b 96"},
                    PeerCase{"l3_48khz", "lame", 48000, 2, "-b 160 -m s"},
                    PeerCase{"l2_192", "twolame", 44100, 2, "-b 192"},
                    PeerCase{"l2_192_crc", "twolame", 44100, 2, "-b 192 -p"},
                    PeerCase{"l2_joint_crc", "twolame", 44100, 2, "-b 128 -m j -p"},
                    PeerCase{"l2_mono_48khz", "twolame", 48000, 1, "-b 96 -m m"},
                    PeerCase{"l2_32khz", "twolame", 32000, 2, "-b 64"}),
    [](const testing::TestParamInfo<PeerCase>& info) { return std::string(info.param.name); });

} // namespace
