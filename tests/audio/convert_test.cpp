// The converter's ends: the rate halving, the WAV writer, whole conversions of twolame files
// with their edge cases (frame counts, damaged and foreign bytes, mid-stream switches, limits),
// single-channel and other-rate streams.
#include "tests/audio/audio_test_util.h"
#include "updater/audio/resample.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

std::vector<std::uint8_t> Bytes(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> b(samples.size() * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        b[2 * i] = static_cast<std::uint8_t>(samples[i]);
        b[2 * i + 1] = static_cast<std::uint8_t>(samples[i] >> 8);
    }
    return b;
}

std::vector<std::int16_t> Halve(const std::vector<std::int16_t>& samples) {
    const std::vector<std::uint8_t> in = Bytes(samples);
    std::vector<std::uint8_t> out(in.size() + 8);
    out.resize(HalveSampleRate(in.data(), out.data(), in.size()));
    return ToSamples(out);
}

TEST(HalveSampleRate, AveragesPairsOfFramesTowardZero) {
    EXPECT_EQ(Halve({-3, 3, 0, 0}), (std::vector<std::int16_t>{-1, 1}));
    EXPECT_EQ(Halve({32767, -32768, 32767, -32768}), (std::vector<std::int16_t>{32767, -32768}));
    EXPECT_EQ(Halve({-32768, 32767, -1, 1}), (std::vector<std::int16_t>{-16384, 16384}));
    // An unpaired last frame is averaged with the silence after the data.
    EXPECT_EQ(Halve({10, 20, 30, 40, 51, -61}), (std::vector<std::int16_t>{20, 30, 25, -30}));
    EXPECT_EQ(Halve({7}), (std::vector<std::int16_t>{3, 0}));
    EXPECT_TRUE(Halve({}).empty());
}

std::uint32_t U32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t U16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The game's form: 44-byte header, 22050 Hz, 2 channels, 16 bits; returns the data.
std::vector<std::uint8_t> CheckGameWav(const std::string& path) {
    const std::vector<std::uint8_t> b = ReadFileBytes(path);
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44) return {};
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(U32(b, 4), b.size() - 8);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(U32(b, 16), 16u);
    EXPECT_EQ(U16(b, 20), 1);
    EXPECT_EQ(U16(b, 22), 2);
    EXPECT_EQ(U32(b, 24), 22050u);
    EXPECT_EQ(U32(b, 28), 88200u);
    EXPECT_EQ(U16(b, 32), 4);
    EXPECT_EQ(U16(b, 34), 16);
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    EXPECT_EQ(U32(b, 40), b.size() - 44);
    return std::vector<std::uint8_t>(b.begin() + 44, b.end());
}

TEST(WriteWavFile, HeaderFromTheArgumentsThenTheData) {
    const std::string path = ScratchDir() + "writer.wav";
    const std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(WriteWavFile(path.c_str(), 22050, 16, 2, data.data(), data.size()), 1);
    EXPECT_EQ(CheckGameWav(path), data);

    ASSERT_EQ(WriteWavFile(path.c_str(), 48000, 16, 1, data.data(), 0), 1);
    const std::vector<std::uint8_t> b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(U32(b, 4), 36u);
    EXPECT_EQ(U32(b, 28), 96000u);
    EXPECT_EQ(U16(b, 32), 2);

    const std::string missing = ScratchDir() + "no-such-folder/out.wav";
    EXPECT_EQ(WriteWavFile(missing.c_str(), 22050, 16, 2, data.data(), data.size()), 0);
}

// Whole conversions. ctest runs these once more with the wave-out device missing
// (audio_convert_no_device): the conversion does not need it.
class Converter : public testing::Test {
  protected:
    void SetUp() override {
        if (!HaveTool("twolame")) GTEST_SKIP() << "twolame missing";
        // The suite also runs as a second ctest entry (without a wave-out device), possibly at
        // the same time: each run gets folders of its own.
        dir_ = testing::TempDir() + "convert-" + std::to_string(std::random_device{}()) + "-" +
               testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    // A Layer II file of the test signal; returns its path.
    std::string Encode(const std::string& name, int rate, int channels, double seconds,
                       const std::string& options) {
        const std::string wav = dir_ + name + ".wav", mp2 = dir_ + name + ".mp2";
        WriteWav(wav, rate, channels, MakeSignal(rate, channels, seconds));
        EXPECT_EQ(Shell("twolame --quiet " + options + " " + wav + " " + mp2 + " >/dev/null 2>&1"),
                  0);
        return mp2;
    }

    std::string dir_;
};

TEST_F(Converter, FramesOf44100StereoBecome2304BytesEach) {
    const std::string mp2 = Encode("s", 44100, 2, 1.0, "-b 192");
    const std::size_t frames = FrameLengths(mp2).size();
    ASSERT_GT(frames, 32u); // more than one sink block
    const std::string wav = dir_ + "s.wav.out";
    ASSERT_EQ(ConvertMp3ToWav(mp2.c_str(), wav.c_str()), 1);
    const std::vector<std::uint8_t> data = CheckGameWav(wav);
    EXPECT_EQ(data.size(), 2304 * frames);
    // The content is the captured PCM halved.
    const Decoded d = DecodeToCapture(mp2);
    EXPECT_EQ(ToSamples(data), Halve(d.samples));
}

TEST_F(Converter, OneFrame) {
    const std::string mp2 = Encode("s", 44100, 2, 0.5, "-b 192");
    std::vector<std::uint8_t> bytes = ReadFileBytes(mp2);
    bytes.resize(FrameLengths(mp2).at(0));
    const std::string one = dir_ + "one.mp2", wav = dir_ + "one.wav";
    WriteFileBytes(one, bytes);
    EXPECT_EQ(DecodeToCapture(one).samples.size(), 2304u);
    ASSERT_EQ(ConvertMp3ToWav(one.c_str(), wav.c_str()), 1);
    EXPECT_EQ(CheckGameWav(wav).size(), 2304u);
}

TEST_F(Converter, CutLastFrameIsNotDecoded) {
    const std::string mp2 = Encode("s", 44100, 2, 0.5, "-b 192");
    std::vector<std::uint8_t> bytes = ReadFileBytes(mp2);
    const std::size_t frames = FrameLengths(mp2).size();
    bytes.resize(bytes.size() - 100);
    const std::string cut = dir_ + "cut.mp2";
    WriteFileBytes(cut, bytes);
    EXPECT_EQ(DecodeToCapture(cut).samples.size(), (frames - 1) * 2304);
}

TEST_F(Converter, BytesBeforeTheFirstHeaderAreSkipped) {
    const std::string mp2 = Encode("s", 44100, 2, 0.5, "-b 192");
    std::vector<std::uint8_t> bytes = ReadFileBytes(mp2);
    // A tag-like prefix with sync patterns that are no frame: a valid-looking header whose frame
    // is not followed by another, and one the tables do not cover (free format).
    std::vector<std::uint8_t> prefix = {'I', 'D', '3',  4,    0,    0,    0xFF, 0xFD, 0xB0, 0x00,
                                        7,   7,   0xFF, 0xFD, 0x00, 0x00, 1,    2,    3};
    prefix.resize(prefix.size() + 700, 0x55);
    bytes.insert(bytes.begin(), prefix.begin(), prefix.end());
    const std::string tagged = dir_ + "tagged.mp2";
    WriteFileBytes(tagged, bytes);
    EXPECT_EQ(DecodeToCapture(tagged).samples, DecodeToCapture(mp2).samples);
}

// A sync pattern near the end of the reader's 64 KiB buffer whose frame would reach past it, and
// whose last byte is the first of the real stream: checking it refills the buffer, and the
// search still resumes one byte after it and finds the stream.
TEST_F(Converter, FalseHeaderAcrossTheReadBuffer) {
    const std::string mp2 = Encode("s", 44100, 2, 0.5, "-b 192");
    std::vector<std::uint8_t> bytes(65536 - 300, 0);
    const std::uint8_t header[] = {0xFF, 0xFB, 0x90}; // Layer III, 128 kbit/s, 417 bytes
    bytes.insert(bytes.end(), header, header + 3);
    const std::vector<std::uint8_t> stream = ReadFileBytes(mp2);
    ASSERT_EQ(stream.at(0), 0xFF);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    const std::string padded = dir_ + "padded.mp2";
    WriteFileBytes(padded, bytes);
    EXPECT_EQ(DecodeToCapture(padded).samples, DecodeToCapture(mp2).samples);
}

TEST_F(Converter, FrameWithDamagedCrcIsDroppedAndTheNextDecoded) {
    const std::string mp2 = Encode("crc", 44100, 2, 0.5, "-b 192 -p");
    const std::vector<int> lengths = FrameLengths(mp2);
    ASSERT_GT(lengths.size(), 5u);
    std::vector<std::uint8_t> bytes = ReadFileBytes(mp2);
    // Frame 2's first allocation bits follow its header and CRC word.
    const std::size_t frame2 = std::size_t(lengths[0]) + lengths[1];
    bytes[frame2 + 6] ^= 0x80;
    const std::string damaged = dir_ + "damaged.mp2";
    WriteFileBytes(damaged, bytes);

    const Decoded good = DecodeToCapture(mp2);
    const Decoded d = DecodeToCapture(damaged);
    ASSERT_EQ(d.samples.size(), good.samples.size() - 2304);
    // Before the damage the output is the same; once the filter history has moved past the
    // missing frame the rest is too.
    const std::size_t before = 2 * 2304;
    EXPECT_TRUE(std::equal(d.samples.begin(), d.samples.begin() + before, good.samples.begin()));
    const std::size_t settled = 3 * 2304 + 2 * 512;
    EXPECT_TRUE(std::equal(d.samples.begin() + settled, d.samples.end(),
                           good.samples.begin() + settled + 2304));
}

// Window switching with block type 0 is forbidden: that Layer III frame is dropped, its main data
// still serves the frames after it.
TEST_F(Converter, Layer3FrameWithForbiddenBlockTypeIsDropped) {
    if (!HaveTool("lame")) GTEST_SKIP() << "lame missing";
    const std::string wav = dir_ + "l3.wav", mp3 = dir_ + "l3.mp3";
    WriteWav(wav, 44100, 2, MakeSignal(44100, 2, 0.5));
    ASSERT_EQ(Shell("lame -t --quiet -b 128 " + wav + " " + mp3 + " >/dev/null 2>&1"), 0);
    const std::vector<int> lengths = FrameLengths(mp3);
    ASSERT_GT(lengths.size(), 8u);
    std::vector<std::uint8_t> bytes = ReadFileBytes(mp3);
    // A frame whose successor takes main data from it (main_data_begin, the first 9 bits of
    // the side information, above 0); in it granule 0, channel 0: window_switching_flag is
    // side-information bit 53 and block_type the two bits after it.
    std::vector<std::size_t> starts = {0};
    for (int length : lengths) starts.push_back(starts.back() + std::size_t(length));
    auto mainDataBegin = [&](std::size_t at) {
        return (bytes[at + 4] << 1) | (bytes[at + 5] >> 7);
    };
    std::size_t k = 2;
    while (k + 3 < lengths.size() && mainDataBegin(starts[k + 1]) == 0) ++k;
    ASSERT_GT(mainDataBegin(starts[k + 1]), 0);
    const std::size_t frame = starts[k];
    auto setBit = [&](int bit, bool on) {
        std::uint8_t& b = bytes[frame + 4 + bit / 8];
        const std::uint8_t mask = std::uint8_t(0x80 >> (bit % 8));
        b = on ? std::uint8_t(b | mask) : std::uint8_t(b & ~mask);
    };
    setBit(53, true);
    setBit(54, false);
    setBit(55, false);
    const std::string damaged = dir_ + "forbidden.mp3";
    WriteFileBytes(damaged, bytes);

    const Decoded good = DecodeToCapture(mp3);
    const Decoded d = DecodeToCapture(damaged);
    ASSERT_EQ(d.samples.size(), good.samples.size() - 2304);
    // The next frame decodes from the dropped frame's main data: the end of its second granule,
    // past the reach of the missing frame's overlap and filter history, is as without damage.
    const std::size_t tail = 2304 * (k + 1) - 128;
    EXPECT_TRUE(std::equal(d.samples.begin() + tail, d.samples.begin() + tail + 128,
                           good.samples.begin() + tail + 2304));
    const std::size_t settled = (k + 3) * 2304;
    EXPECT_TRUE(std::equal(d.samples.begin() + settled, d.samples.end(),
                           good.samples.begin() + settled + 2304));
}

TEST_F(Converter, ChangesAmongTwoChannelModesAreAccepted) {
    const std::string a = Encode("a", 44100, 2, 0.3, "-b 192 -m s");
    const std::string b = Encode("b", 44100, 2, 0.3, "-b 192 -m j");
    std::vector<std::uint8_t> bytes = ReadFileBytes(a), more = ReadFileBytes(b);
    bytes.insert(bytes.end(), more.begin(), more.end());
    const std::string both = dir_ + "both.mp2", wav = dir_ + "both.wav";
    WriteFileBytes(both, bytes);
    EXPECT_EQ(ConvertMp3ToWav(both.c_str(), wav.c_str()), 1);
}

TEST_F(Converter, ChannelOrFrequencySwitchShowsTheBoxAndWritesNothing) {
    struct Case {
        int rate;
        int channels;
        const char* options;
        const char* text;
    };
    const Case cases[] = {
        {44100, 1, "-b 96 -m m", "Illegal switch from single channel to stereo or vice versa."},
        {48000, 2, "-b 192",
         "Sorry, can't switch the sample frequency in the middle of the stream."},
    };
    const std::string first = Encode("first", 44100, 2, 0.3, "-b 192");
    for (const Case& c : cases) {
        const std::string second = Encode("second", c.rate, c.channels, 0.3, c.options);
        std::vector<std::uint8_t> bytes = ReadFileBytes(first), more = ReadFileBytes(second);
        bytes.insert(bytes.end(), more.begin(), more.end());
        const std::string both = dir_ + "switch.mp2", wav = dir_ + "switch.wav";
        WriteFileBytes(both, bytes);
        WriteFileBytes(wav, {'o', 'l', 'd'});
        testing::internal::CaptureStderr();
        EXPECT_EQ(ConvertMp3ToWav(both.c_str(), wav.c_str()), 0);
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_NE(shown.find(std::string("[Decoding Error] ") + c.text), std::string::npos)
            << shown;
        EXPECT_EQ(ReadFileBytes(wav), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    }
}

TEST_F(Converter, MissingInputShowsTheBoxAndWritesNothing) {
    const std::string input = dir_ + "missing.mp2", wav = dir_ + "missing.wav";
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConvertMp3ToWav(input.c_str(), wav.c_str()), 0);
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(shown.find("[Invalid handle] Error opening file: " + input), std::string::npos)
        << shown;
    EXPECT_FALSE(std::filesystem::exists(wav));
}

TEST_F(Converter, StreamOverTheCaptureLimitIsRefused) {
    const std::string mp2 = Encode("s", 44100, 2, 1.0, "-b 192");
    const std::string wav = dir_ + "long.wav";
    const std::size_t needed = DecodeToCapture(mp2).samples.size() * 2;
    EXPECT_EQ(ConvertMp3ToWav(mp2.c_str(), wav.c_str(), nullptr, needed - 1), 0);
    EXPECT_FALSE(std::filesystem::exists(wav));
    EXPECT_EQ(ConvertMp3ToWav(mp2.c_str(), wav.c_str(), nullptr, needed), 1);
}

TEST_F(Converter, UnwritableOutputGivesFailure) {
    const std::string mp2 = Encode("s", 44100, 2, 0.3, "-b 192");
    const std::string wav = dir_ + "no-such-folder/out.wav";
    EXPECT_EQ(ConvertMp3ToWav(mp2.c_str(), wav.c_str()), 0);
}

TEST_F(Converter, SingleChannelFeedsBothChannels) {
    const std::string mp2 = Encode("mono", 44100, 1, 0.5, "-b 96 -m m");
    const std::string wav = dir_ + "mono.wav";
    ASSERT_EQ(ConvertMp3ToWav(mp2.c_str(), wav.c_str()), 1);
    const std::vector<std::int16_t> out = ToSamples(CheckGameWav(wav));
    const std::vector<std::int16_t> mono = DecodeToCapture(mp2).samples;
    ASSERT_EQ(out.size(), (mono.size() + 1) / 2 * 2);
    for (std::size_t i = 0; 2 * i + 1 < mono.size(); ++i) {
        ASSERT_EQ(out[2 * i], out[2 * i + 1]);
        ASSERT_EQ(out[2 * i], (mono[2 * i] + mono[2 * i + 1]) / 2) << i;
    }
}

TEST_F(Converter, OtherRatesAreResampledTo22050) {
    for (const int rate : {48000, 32000}) {
        const std::string mp2 = Encode("r", rate, 2, 1.0, "-b 192");
        const std::string wav = dir_ + "r.wav";
        ASSERT_EQ(ConvertMp3ToWav(mp2.c_str(), wav.c_str()), 1);
        const std::size_t captured = DecodeToCapture(mp2).samples.size() / 2;
        const std::size_t frames = CheckGameWav(wav).size() / 4;
        EXPECT_EQ(frames, (captured * 22050 + rate - 1) / rate) << rate;
    }
}

double Rms(const std::vector<std::int16_t>& s, int channel, std::size_t from) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 2 * from + channel; i < s.size(); i += 2, ++n) sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

TEST(ResampleTo22050, KeepsThePassBandAndRemovesWhatWouldAlias) {
    const double pi = std::acos(-1.0);
    for (const int rate : {48000, 32000}) {
        // Left: 1 kHz, kept; right: 13 kHz, above the new Nyquist frequency.
        std::vector<std::int16_t> in(2 * rate);
        for (int n = 0; n < rate; ++n) {
            in[2 * n] = static_cast<std::int16_t>(10000 * std::sin(2 * pi * 1000.0 * n / rate));
            in[2 * n + 1] =
                static_cast<std::int16_t>(10000 * std::sin(2 * pi * 13000.0 * n / rate));
        }
        const std::vector<std::uint8_t> bytes = Bytes(in);
        const std::vector<std::int16_t> out =
            ToSamples(ResampleTo22050(bytes.data(), bytes.size(), rate));
        ASSERT_EQ(out.size(), 2u * 22050);
        EXPECT_NEAR(Rms(out, 0, 100), 10000 / std::sqrt(2.0), 100) << rate;
        EXPECT_LT(Rms(out, 1, 100), 30) << rate;
        // The kept tone is still 1 kHz: its phase matches the input's at the same instants.
        for (int n = 200; n < 22000; n += 997)
            EXPECT_NEAR(out[2 * n], 10000 * std::sin(2 * pi * 1000.0 * n / 22050), 150) << n;
    }
}

} // namespace
