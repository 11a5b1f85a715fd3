// Layer III intensity stereo, which no encoder here writes: two streams built bit by bit from the
// standard's frame syntax. The joint-stereo one carries the left channel and, for the right, a few
// low lines and an intensity position per band above them; the plain-stereo one spells out in
// both channels what those positions mean (position 0: all in the right channel, 3: half in
// each, 6: all in the left, 7: no intensity, the lines stay in the left). Both must decode alike.
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

class BitWriter {
  public:
    void Put(std::uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
            ++count_;
        }
    }
    int Count() const { return count_; }
    std::vector<std::uint8_t> Bytes(std::size_t size) const {
        std::vector<std::uint8_t> b = bytes_;
        b.resize(size, 0);
        return b;
    }

  private:
    std::vector<std::uint8_t> bytes_;
    int count_ = 0;
};

// 44100 Hz long-block scale-factor bands (Table 3-B.8).
constexpr int kBands[23] = {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
                            74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576};
constexpr int kLines = 420;     // through band 20, in whole quadruples
constexpr int kRightLines = 16; // bands 0-3 carry the right channel's own lines

// What one granule of one channel carries: the quantised lines (-1, 0, 1) and a scale factor per
// band 0-20 (for the right channel of the joint stream above band 3: the intensity position).
struct Channel {
    std::array<int, kLines> lines{};
    std::array<int, 21> scalefactors{};
    int coded = kLines; // lines written to the count1 region
};

// The part2 and part3 bits of one channel: scale factors with slen1 4 and slen2 3
// (scalefac_compress 15), then quadruples of count1 table B (the four bits inverted, then a sign
// bit for each nonzero value).
void PutMainData(BitWriter& w, const Channel& c) {
    for (int band = 0; band < 21; ++band) w.Put(c.scalefactors[band], band < 11 ? 4 : 3);
    for (int line = 0; line < c.coded; line += 4) {
        int code = 0;
        for (int k = 0; k < 4; ++k) code = code << 1 | (c.lines[line + k] != 0);
        w.Put(~code & 15, 4);
        for (int k = 0; k < 4; ++k)
            if (c.lines[line + k]) w.Put(c.lines[line + k] < 0, 1);
    }
}

int MainDataBits(const Channel& c) {
    BitWriter w;
    PutMainData(w, c);
    return w.Count();
}

// One 417-byte frame (128 kbit/s, no padding, no CRC) whose two granules both hold left and
// right; mode 1 with mode extension 1 is joint stereo with intensity and without middle/side.
std::vector<std::uint8_t> Frame(bool joint, const Channel& left, const Channel& right) {
    BitWriter w;
    w.Put(0xFFF, 12);
    w.Put(1, 1); // MPEG-1
    w.Put(1, 2); // Layer III
    w.Put(1, 1); // no CRC
    w.Put(9, 4); // 128 kbit/s
    w.Put(0, 2); // 44100 Hz
    w.Put(0, 2); // padding, private
    w.Put(joint ? 1 : 0, 2);
    w.Put(joint ? 1 : 0, 2);
    w.Put(0, 4); // copyright, original, emphasis

    w.Put(0, 9); // main_data_begin
    w.Put(0, 3); // private bits
    w.Put(0, 8); // scfsi
    for (int gr = 0; gr < 2; ++gr) {
        for (const Channel* c : {&left, &right}) {
            w.Put(MainDataBits(*c), 12); // part2_3_length
            w.Put(0, 9);                 // big_values
            w.Put(186, 8);               // global_gain: 2^-6 per unit line
            w.Put(15, 4);                // scalefac_compress
            w.Put(0, 1);                 // no window switching
            w.Put(0, 15);                // table_select
            w.Put(0, 7);                 // region counts
            w.Put(0, 2);                 // preflag, scalefac_scale
            w.Put(1, 1);                 // count1 table B
        }
    }
    for (int gr = 0; gr < 2; ++gr) {
        PutMainData(w, left);
        PutMainData(w, right);
    }
    EXPECT_LE(w.Count(), 417 * 8);
    return w.Bytes(417);
}

std::vector<std::uint8_t> Stream(bool joint, const Channel& left, const Channel& right) {
    std::vector<std::uint8_t> s;
    for (int i = 0; i < 6; ++i) {
        const std::vector<std::uint8_t> f = Frame(joint, left, right);
        s.insert(s.end(), f.begin(), f.end());
    }
    return s;
}

int BandOf(int line) {
    int band = 0;
    while (band < 20 && kBands[band + 1] <= line) ++band;
    return band;
}

TEST(IntensityStereo, PositionsSplitTheLeftLinesAsTheStandardDefines) {
    constexpr int kPositions[4] = {0, 3, 6, 7};
    Channel left, right, plainLeft, plainRight;
    right.coded = kRightLines;
    for (int line = 0; line < kLines; ++line) {
        // Band 21 (from line 418) has no scale factor of its own: it stays silent here.
        const int v = line % 3 == 0 || line >= kBands[21] ? 0 : ((line / 3) % 2 ? -1 : 1);
        left.lines[line] = v;
        if (line < kRightLines) {
            right.lines[line] = line % 2 ? 1 : -1;
            plainLeft.lines[line] = v;
            plainRight.lines[line] = right.lines[line];
            continue;
        }
        const int band = BandOf(line);
        const int position = kPositions[band % 4];
        right.scalefactors[band] = position;
        // 0: right = v; 3: both v / 2 (scale factor 2 is 2^-1); 6 and 7: left = v.
        if (position == 0 || position == 3) plainRight.lines[line] = v;
        if (position != 0) plainLeft.lines[line] = v;
        if (position == 3) plainLeft.scalefactors[band] = plainRight.scalefactors[band] = 2;
    }

    const std::string jointPath = ScratchDir() + "intensity-joint.mp3";
    const std::string plainPath = ScratchDir() + "intensity-plain.mp3";
    WriteFileBytes(jointPath, Stream(true, left, right));
    WriteFileBytes(plainPath, Stream(false, plainLeft, plainRight));
    const Decoded joint = DecodeToCapture(jointPath);
    const Decoded plain = DecodeToCapture(plainPath);

    ASSERT_EQ(joint.channels, 2);
    ASSERT_EQ(joint.samples.size(), 6u * 1152 * 2);
    ASSERT_EQ(plain.samples.size(), joint.samples.size());
    // The expected output is not trivial: both channels carry sound, and they differ.
    int loudest[2] = {}, apart = 0;
    for (std::size_t i = 0; i < plain.samples.size(); ++i)
        loudest[i % 2] = std::max(loudest[i % 2], std::abs(int(plain.samples[i])));
    for (std::size_t i = 0; i + 1 < plain.samples.size(); i += 2)
        apart = std::max(apart, std::abs(plain.samples[i] - plain.samples[i + 1]));
    EXPECT_GT(loudest[0], 500);
    EXPECT_GT(loudest[1], 500);
    EXPECT_GT(apart, 500);
    const Comparison c = Compare(joint.samples, plain.samples);
    EXPECT_LE(c.maxDifference, 1) << "first difference above 1 at sample " << c.firstBad;
}

} // namespace
