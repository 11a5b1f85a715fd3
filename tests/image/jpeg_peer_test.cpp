// The decoder against JPEGs made by cjpeg from pictures drawn by ImageMagick, compared with
// djpeg's float DCT and plain replication of chroma. The decoder truncates where djpeg rounds,
// so a few levels of difference are expected; a real fault shows as far more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tests/image/image_fixtures.h"
#include "updater/image/jpeg_decoder.h"

namespace {

// The first limit holds for the worst single sample of a channel, the second for that channel's
// average over the picture. A faint error spread over the whole picture can pass the first and
// still fail the second.
constexpr int kMaxDifference = 6;
constexpr double kMaxMeanDifference = 2.0;

// Both arrays are indexed by channel in the order blue, green, red, the order in which the samples
// of a pixel stand in a row.
struct Difference {
    int largest[3] = {};
    double mean[3] = {};
};

// Walks the reference with the dimensions of ours, so the caller must have checked that both
// pictures have the same size. A picture without pixels would make the means 0/0.
Difference Compare(const Picture& ours, const Picture& reference) {
    Difference d;
    double sum[3] = {};
    for (int y = 0; y < ours.height; ++y) {
        // i counts samples, not pixels, so i % 3 is the channel: i = 7 is the green sample of
        // pixel 2.
        for (int i = 0; i < 3 * ours.width; ++i) {
            int diff = std::abs(int(ours.rows[y][i]) - int(reference.rows[y][i]));
            d.largest[i % 3] = std::max(d.largest[i % 3], diff);
            sum[i % 3] += diff;
        }
    }
    double pixels = double(ours.width) * ours.height;
    for (int c = 0; c < 3; ++c) d.mean[c] = sum[c] / pixels;
    return d;
}

// Decodes jpeg with both and checks the difference; returns our picture.
Picture ExpectCloseToDjpeg(const std::filesystem::path& jpeg, const TempFolder& folder,
                           const std::string& label) {
    JpegDecoder decoder;
    // gtest's ASSERT macros return without a value, which a function returning a Picture can't do.
    // Hence EXPECT throughout, with explicit returns of an empty picture where going on is
    // impossible.
    EXPECT_EQ(decoder.LoadJpegFile(jpeg.string().c_str()), 1) << label;
    Picture reference = Djpeg(jpeg, folder);
    EXPECT_GT(reference.width, 0) << label;
    if (decoder.GetPixels() == nullptr || reference.width == 0) return {};
    EXPECT_EQ(decoder.GetWidth(), reference.width) << label;
    EXPECT_EQ(decoder.GetHeight(), reference.height) << label;
    // Compare would index past the reference's rows if our picture were the larger one.
    if (decoder.GetWidth() != reference.width || decoder.GetHeight() != reference.height) return {};
    Picture ours = FromBitmapPixels(decoder.GetPixels(), decoder.GetWidth(), decoder.GetHeight());
    Difference d = Compare(ours, reference);
    std::printf("%-28s largest B %d G %d R %d, mean B %.3f G %.3f R %.3f\n", label.c_str(),
                d.largest[0], d.largest[1], d.largest[2], d.mean[0], d.mean[1], d.mean[2]);
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(d.largest[c], kMaxDifference) << label << " channel " << c;
        EXPECT_LE(d.mean[c], kMaxMeanDifference) << label << " channel " << c;
    }
    return ours;
}

// The options go to cjpeg as they stand and the picture is an ImageMagick source; label names the
// case in failures and in the printed line.
struct PeerCase {
    const char* label;
    int width, height;
    const char* cjpegOptions;
    const char* picture;
};

// Most sizes are deliberately no multiple of the MCU. With 2x2 sampling an MCU covers 16x16
// pixels, so 17x9 takes two MCUs across, the second for a single column. For -restart a number
// with B counts MCUs and a bare number counts MCU rows. At 203x101 with 2x2 there are 13 MCUs in a
// row, so an interval of 4 runs across row ends.
const PeerCase kPeerCases[] = {
    {"4:2:0 17x9", 17, 9, "-sample 2x2", "plasma:fractal"},
    {"4:2:2 17x9", 17, 9, "-sample 2x1", "plasma:fractal"},
    {"4:4:4 17x9", 17, 9, "-sample 1x1", "plasma:fractal"},
    {"4:4:0 33x17", 33, 17, "-sample 1x2", "plasma:fractal"},
    {"grayscale 17x9", 17, 9, "-grayscale", "plasma:fractal"},
    {"4:2:0 1x1", 1, 1, "-sample 2x2", "plasma:fractal"},
    {"grayscale 1x1", 1, 1, "-grayscale", "plasma:fractal"},
    {"grayscale factors 2x2 41x23", 41, 23, "-grayscale -sample 2x2", "plasma:fractal"},
    {"4:2:0 4001x3", 4001, 3, "-sample 2x2", "plasma:fractal"},
    {"4:4:4 4001x3", 4001, 3, "-sample 1x1", "plasma:fractal"},
    {"4:2:0 rose quality 100", 70, 46, "-quality 100 -sample 2x2", "rose:"},
    {"4:2:2 rose quality 5", 70, 46, "-quality 5 -baseline -sample 2x1", "rose:"},
    {"restart every MCU", 203, 101, "-restart 1B -sample 2x1", "plasma:fractal"},
    {"restart every 4 MCUs", 203, 101, "-restart 4B -sample 2x2", "plasma:fractal"},
    {"restart every row", 203, 101, "-restart 1 -sample 1x1", "plasma:fractal"},
    {"optimized tables", 203, 101, "-optimize -sample 2x2", "plasma:fractal"},
    {"grayscale optimized restart", 64, 33, "-grayscale -optimize -restart 2B", "rose:"},
    {"luma 3x2 chroma 1x1", 50, 30, "-sample 3x2", "plasma:fractal"},
    {"chroma larger than luma", 40, 24, "-sample 1x1,2x2,2x2", "plasma:fractal"},
};

class PeerTest : public ::testing::Test {
  protected:
    TempFolder folder_;
};

TEST_F(PeerTest, MatchesDjpegWithinTruncation) {
    for (const PeerCase& c : kPeerCases) {
        // Every case overwrites the same two files, so a picture must be drawn, compressed and
        // compared before the next one starts.
        std::filesystem::path ppm = folder_ / "picture.ppm", jpeg = folder_ / "picture.jpg";
        ASSERT_TRUE(DrawPicture(ppm, c.width, c.height, c.picture)) << c.label;
        ASSERT_TRUE(Cjpeg(ppm, c.cjpegOptions, jpeg)) << c.label;
        Picture ours = ExpectCloseToDjpeg(jpeg, folder_, c.label);
        // Gray must come out with three equal samples per pixel, exactly and without the tolerance
        // used against djpeg. After a failed decode ours has no rows and the loop does nothing.
        if (std::string(c.cjpegOptions).find("-grayscale") != std::string::npos) {
            for (const auto& row : ours.rows)
                for (std::size_t i = 0; i < row.size(); i += 3) {
                    ASSERT_EQ(row[i], row[i + 1]) << c.label;
                    ASSERT_EQ(row[i], row[i + 2]) << c.label;
                }
        }
    }
}

// Segments split into the parts of a cjpeg file: SOI, then each marker segment up to the scan,
// then the scan with its coded data and EOI.
struct Segments {
    // Each entry is a whole segment, with its 0xFF, marker and length bytes in front, so it can be
    // written back unchanged.
    std::vector<std::vector<std::uint8_t>> headers;
    std::vector<std::uint8_t> scan;
};

// Starts behind the two bytes of SOI, which Join puts back: joining the headers and then the scan
// gives the file again.
Segments Split(const std::vector<std::uint8_t>& file) {
    Segments s;
    std::size_t at = 2;
    // The walk has to stop at SOS (0xDA), because the coded data behind it carry no length to step
    // over.
    while (at + 4 <= file.size() && file[at + 1] != 0xDA) {
        // The length is stored high byte first and counts its own two bytes but not the marker's.
        // Length bytes 00 1F mean 31, so the segment takes 33 bytes.
        std::size_t length = 2 + (file[at + 2] << 8 | file[at + 3]);
        s.headers.emplace_back(file.begin() + long(at), file.begin() + long(at + length));
        at += length;
    }
    s.scan.assign(file.begin() + long(at), file.end());
    return s;
}

std::vector<std::uint8_t> Join(const std::vector<std::vector<std::uint8_t>>& parts) {
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<std::uint8_t> Comment(const std::string& text) {
    // "c" becomes FF FE 00 03 63. The high length byte is fixed at 0, so text may have at most 253
    // characters. The zero is appended as a char because inside the literal it would end the
    // string.
    std::string segment = std::string("\xFF\xFE") + char(0) + char(text.size() + 2) + text;
    return {segment.begin(), segment.end()};
}

// One segment of the given marker holding the bodies of all segments of that marker.
std::vector<std::uint8_t> Merge(const Segments& s, std::uint8_t marker) {
    // The two zeros hold the place of the length, which is known only once the bodies are in. This
    // works for DQT and DHT because one such segment may carry several tables back to back.
    std::vector<std::uint8_t> merged = {0xFF, marker, 0, 0};
    for (const auto& h : s.headers)
        if (h[1] == marker) merged.insert(merged.end(), h.begin() + 4, h.end());
    merged[2] = std::uint8_t((merged.size() - 2) >> 8);
    merged[3] = std::uint8_t(merged.size() - 2);
    return merged;
}

std::vector<std::uint8_t> Decoded(const std::vector<std::uint8_t>& jpeg) {
    JpegDecoder decoder;
    if (!decoder.LoadJpegMemory(jpeg.data(), jpeg.size())) return {};
    // Bitmap rows are padded to a multiple of 4 bytes: 17 pixels are 51 bytes, stored as 52. The
    // padding is compared along with the pixels.
    std::size_t size = (3 * std::size_t(decoder.GetWidth()) + 3) / 4 * 4 * decoder.GetHeight();
    return {decoder.GetPixels(), decoder.GetPixels() + size};
}

TEST_F(PeerTest, CommentAndApplicationSegmentsArePassedOver) {
    std::filesystem::path ppm = folder_ / "p.ppm", jpeg = folder_ / "p.jpg";
    ASSERT_TRUE(DrawPicture(ppm, 48, 40));
    ASSERT_TRUE(Cjpeg(ppm, "-sample 2x2", jpeg));
    Segments s = Split(ReadBytes(jpeg));
    // The stored lengths include their own two bytes: 8 stands for six bytes of body, 3 for one.
    std::vector<std::vector<std::uint8_t>> parts = {Comment("made by cjpeg"),
                                                    {0xFF, 0xE1, 0, 8, 'E', 'x', 'i', 'f', 0, 0},
                                                    {0xFF, 0xEF, 0, 3, 0x55}};
    parts.insert(parts.end(), s.headers.begin(), s.headers.end());
    // Index 5 is behind the three added segments, APP0 and the first DQT, so this comment
    // separates the two quantisation tables.
    parts.insert(parts.begin() + 5, Comment("between the tables"));
    parts.push_back(s.scan);
    std::filesystem::path spliced = folder_ / "spliced.jpg";
    WriteBytes(spliced, Join(parts));
    ExpectCloseToDjpeg(spliced, folder_, "comment and APPn segments");
    // Beyond being close to djpeg, the pixels must equal those of the file without the extra
    // segments, byte for byte.
    EXPECT_EQ(Decoded(Join(parts)), Decoded(ReadBytes(jpeg)));
}

// cjpeg writes APP0, two DQT, SOF0, four DHT, SOS. Each pass takes one segment kind after
// another, so that layout needs one pass for APP0 and the first DQT, one for the second DQT and
// the frame, then one for each DHT, the last with the scan: comments in front add a pass each.
TEST_F(PeerTest, MarkerPassesEndAfterFiftyOne) {
    std::filesystem::path ppm = folder_ / "p.ppm", jpeg = folder_ / "p.jpg";
    ASSERT_TRUE(DrawPicture(ppm, 24, 16));
    ASSERT_TRUE(Cjpeg(ppm, "-sample 2x2", jpeg));
    std::vector<std::uint8_t> original = ReadBytes(jpeg);
    std::vector<std::uint8_t> expected = Decoded(original);
    // Decoded returns an empty vector on failure, so an empty expectation would match a failed
    // decode below.
    ASSERT_FALSE(expected.empty());
    Segments s = Split(original);
    // The pass counts below hold only for this layout of eight segments before the scan.
    ASSERT_EQ(s.headers.size(), 8u);

    auto withComments = [&](int count) {
        std::vector<std::vector<std::uint8_t>> parts(std::size_t(count), Comment("c"));
        parts.insert(parts.end(), s.headers.begin(), s.headers.end());
        parts.push_back(s.scan);
        return Join(parts);
    };
    EXPECT_EQ(Decoded(withComments(45)), expected); // 46 + 5 = 51 passes
    EXPECT_TRUE(Decoded(withComments(46)).empty());

    // With both quantisation tables in one segment and all Huffman tables in one, a pass
    // reaches the frame and the next the scan: 50 comments still decode, 51 do not.
    auto merged = [&](int count) {
        std::vector<std::vector<std::uint8_t>> parts(std::size_t(count), Comment("c"));
        parts.push_back(Merge(s, 0xDB));
        // Copies the frame header alone between the merged tables; APP0 is dropped. The Huffman
        // tables stay behind the frame, as the pass count needs.
        for (const auto& h : s.headers)
            if (h[1] == 0xC0) parts.push_back(h);
        parts.push_back(Merge(s, 0xC4));
        parts.push_back(s.scan);
        return Join(parts);
    };
    EXPECT_EQ(Decoded(merged(50)), expected);
    EXPECT_TRUE(Decoded(merged(51)).empty());
}

TEST_F(PeerTest, RestartIntervalWithoutMarkersDecodesOn) {
    std::filesystem::path ppm = folder_ / "p.ppm", jpeg = folder_ / "p.jpg";
    ASSERT_TRUE(DrawPicture(ppm, 64, 48));
    ASSERT_TRUE(Cjpeg(ppm, "-sample 2x2", jpeg));
    std::vector<std::uint8_t> original = ReadBytes(jpeg);
    Segments s = Split(original);
    // A DRI segment announcing a restart every 4 MCUs, while the scan was coded without any. The
    // picture has 4 x 3 = 12 MCUs, so restarts fall due after the 4th and the 8th, inside the
    // data.
    std::vector<std::vector<std::uint8_t>> parts = {{0xFF, 0xDD, 0, 4, 0, 4}};
    parts.insert(parts.end(), s.headers.begin(), s.headers.end());
    parts.push_back(s.scan);
    EXPECT_EQ(Decoded(Join(parts)), Decoded(original));
}

TEST_F(PeerTest, ProgressiveAndArithmeticGiveNoImage) {
    std::filesystem::path ppm = folder_ / "p.ppm", jpeg = folder_ / "p.jpg";
    ASSERT_TRUE(DrawPicture(ppm, 32, 32));
    for (const char* options : {"-progressive", "-arithmetic"}) {
        ASSERT_TRUE(Cjpeg(ppm, options, jpeg)) << options;
        // A fresh decoder for each file, so that null pixels are the outcome of this load and not
        // of an earlier one.
        JpegDecoder decoder;
        EXPECT_EQ(decoder.LoadJpegFile(jpeg.string().c_str()), 0) << options;
        EXPECT_EQ(decoder.GetPixels(), nullptr) << options;
    }
}

TEST(JpegFile, MissingFileGivesNoImage) {
    JpegDecoder decoder;
    EXPECT_EQ(decoder.LoadJpegFile("no such folder\\picture.jpg"), 0);
    EXPECT_EQ(decoder.GetPixels(), nullptr);
    EXPECT_EQ(decoder.GetWidth(), 0);
}

} // namespace
