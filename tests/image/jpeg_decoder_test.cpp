// The decoder on hand-made JPEGs: exact sample values, restart handling, the padding rule and
// damaged data of every kind that must not give an image.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/image/jpeg_builder.h"
#include "updater/image/jpeg_decoder.h"

namespace {

using Component = JpegBuilder::Component;
using ScanComponent = JpegBuilder::ScanComponent;

// Everything up to the scan for a picture whose components all have factors 1 x 1 and every
// quantisation entry 1, coded with the builder's simple tables.
JpegBuilder Header(int width, int height, int components = 3) {
    JpegBuilder b;
    b.Soi().Dqt(0, 1).DcTable(0).AcTable(0);
    b.Sof0(width, height, std::vector<Component>(std::size_t(components), Component{}));
    b.Sos(std::vector<ScanComponent>(std::size_t(components), ScanComponent{}));
    return b;
}

struct Result {
    int loaded = 0;
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
};

Result Decode(const std::vector<std::uint8_t>& jpeg) {
    JpegDecoder decoder;
    Result r;
    r.loaded = decoder.LoadJpegMemory(jpeg.data(), jpeg.size());
    if (decoder.GetPixels() != nullptr) {
        r.width = decoder.GetWidth();
        r.height = decoder.GetHeight();
        std::size_t size = (3 * std::size_t(r.width) + 3) / 4 * 4 * r.height;
        r.pixels.assign(decoder.GetPixels(), decoder.GetPixels() + size);
    }
    return r;
}

// A DC-only block with difference d has every sample at trunc(d * 0.7071^2 / 4) + 128 (in the
// decoder's float arithmetic): 80 gives 137, 160 gives 147, 1100 gives 255 after the clamp.
TEST(JpegDecoder, ColourConversionClampsSaturatedChroma) {
    JpegBuilder b = Header(8, 8);
    b.Block(1100).Block(0).Block(1100).Eoi(); // Y = 255, Cb = 128, Cr = 255
    Result r = Decode(b.Bytes());
    ASSERT_EQ(r.loaded, 1);
    ASSERT_EQ(r.width, 8);
    // R = 255 + 1.402 * 127 clamps at 255; G = 255 - 0.71414 * 127 = 164.3; B = 255.
    for (std::size_t i = 0; i < r.pixels.size(); i += 3) {
        EXPECT_EQ(r.pixels[i], 255);
        EXPECT_EQ(r.pixels[i + 1], 164);
        EXPECT_EQ(r.pixels[i + 2], 255);
    }
}

// Blocks side by side: the first pixel of each block in the top row of a picture of n blocks.
std::vector<int> BlockValues(const Result& r, int blocks) {
    std::vector<int> values;
    std::size_t rowLength = (3 * std::size_t(r.width) + 3) / 4 * 4;
    std::size_t top = (std::size_t(r.height) - 1) * rowLength; // bottom row first
    for (int i = 0; i < blocks; ++i) values.push_back(r.pixels[top + 3 * 8 * std::size_t(i)]);
    return values;
}

TEST(JpegDecoder, RestartMarkerResetsPredictor) {
    JpegBuilder b;
    b.Soi().Dqt(0, 1).DcTable(0).AcTable(0).Dri(2);
    b.Sof0(32, 8, {Component{}}).Sos({ScanComponent{}});
    b.Block(80).Block(80).Rst(0).Block(80).Block(80).Eoi();
    Result r = Decode(b.Bytes());
    ASSERT_EQ(r.loaded, 1);
    EXPECT_EQ(BlockValues(r, 4), (std::vector<int>{137, 147, 137, 147}));
}

TEST(JpegDecoder, MissingRestartMarkerDecodesOnWithoutReset) {
    JpegBuilder b;
    b.Soi().Dqt(0, 1).DcTable(0).AcTable(0).Dri(2);
    b.Sof0(32, 8, {Component{}}).Sos({ScanComponent{}});
    b.Block(80).Block(80).Block(-80).Block(-80).Eoi();
    Result r = Decode(b.Bytes());
    ASSERT_EQ(r.loaded, 1);
    EXPECT_EQ(BlockValues(r, 4), (std::vector<int>{137, 147, 137, 128}));
}

// Padding bytes repeat the padded pixel that follows the row: a 32 x 16 picture whose frame
// says 17 x 9 gives the first 52 bytes of the top 9 rows of the full one.
TEST(JpegDecoder, CutsPaddedImageAndKeepsPaddedPixelInRowTail) {
    auto picture = [](int width, int height) {
        JpegBuilder b;
        b.Soi().Dqt(0, 1).DcTable(0).AcTable(0);
        b.Sof0(width, height, {Component{2, 2, 0}, Component{}, Component{}});
        b.Sos({ScanComponent{}, ScanComponent{}, ScanComponent{}});
        for (int mcu = 0; mcu < 2; ++mcu) {
            // Four luminance blocks with different levels and a horizontal wave, then chroma.
            for (int i = 0; i < 4; ++i) b.Block(20 * (i + 1) - 40 * mcu, {{0, 90}});
            b.Block(mcu == 0 ? 50 : -100).Block(mcu == 0 ? -70 : 30);
        }
        return b.Eoi().Bytes();
    };
    Result full = Decode(picture(32, 16));
    Result cut = Decode(picture(17, 9));
    ASSERT_EQ(full.loaded, 1);
    ASSERT_EQ(cut.loaded, 1);
    ASSERT_EQ(cut.width, 17);
    ASSERT_EQ(cut.height, 9);
    ASSERT_EQ(cut.pixels.size(), 52u * 9);
    for (int row = 0; row < 9; ++row) {
        // Bottom row first: row r of the cut picture from the top is its row 8 - r in memory.
        const std::uint8_t* cutRow = cut.pixels.data() + 52 * (8 - row);
        const std::uint8_t* fullRow = full.pixels.data() + 96 * (15 - row);
        EXPECT_EQ(std::vector<std::uint8_t>(cutRow, cutRow + 52),
                  std::vector<std::uint8_t>(fullRow, fullRow + 52))
            << "row " << row;
    }
}

TEST(JpegDecoder, DataEndingAtTheLastMcuWithoutEndMarkerStillDecode) {
    JpegBuilder b = Header(8, 8, 1);
    b.Block(80).Flush();
    EXPECT_EQ(Decode(b.Bytes()).loaded, 1);
}

TEST(JpegDecoder, NoStartOfImageGivesNothing) {
    JpegBuilder b = Header(8, 8, 1);
    b.Block(80).Eoi();
    std::vector<std::uint8_t> bytes = b.Bytes();
    bytes[1] = 0xD9;
    EXPECT_EQ(Decode(bytes).loaded, 0);
    // Leading bytes before the start of image are passed over.
    std::vector<std::uint8_t> prefixed = {0x00, 0xFF, 0x12};
    prefixed.insert(prefixed.end(), b.Bytes().begin(), b.Bytes().end());
    EXPECT_EQ(Decode(prefixed).loaded, 1);
}

TEST(JpegDecoder, RedefinedSlotReplacesTable) {
    // An AC table whose single 1-bit code is an end of block, then the simple table.
    auto picture = [](bool first, bool second) {
        JpegBuilder b;
        b.Soi().Dqt(0, 1).DcTable(0);
        if (first) b.Dht(0x10, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0});
        if (second) b.AcTable(0);
        b.Sof0(8, 8, {Component{}}).Sos({ScanComponent{}});
        return b.Block(80, {{0, 5}}).Eoi().Bytes();
    };
    Result replaced = Decode(picture(true, true));
    ASSERT_EQ(replaced.loaded, 1);
    EXPECT_EQ(replaced.pixels, Decode(picture(false, true)).pixels);
    EXPECT_NE(replaced.pixels, Decode(picture(true, false)).pixels);
}

struct DamagedCase {
    const char* label;
    std::function<std::vector<std::uint8_t>()> make;
};

std::vector<std::uint8_t> WithFrame(int width, int height, const std::vector<Component>& frame,
                                    const std::vector<ScanComponent>& scan) {
    JpegBuilder b;
    b.Soi().Dqt(0, 1).DcTable(0).AcTable(0).Sof0(width, height, frame).Sos(scan);
    for (std::size_t i = 0; i < 3 * 4; ++i) b.Block(10);
    return b.Eoi().Bytes();
}

const DamagedCase kDamagedCases[] = {
    {"coded data end early",
     [] {
         JpegBuilder b = Header(32, 8, 1);
         return b.Block(10).Block(10).Flush().Bytes();
     }},
    {"coded data end inside a block",
     [] {
         JpegBuilder b = Header(8, 8, 1);
         return b.Bits(0xB, 4).Flush().Bytes(); // DC size 11, then 4 bits
     }},
    {"code longer than 16 bits",
     [] {
         JpegBuilder b;
         b.Soi().Dqt(0, 1).DcTable(0);
         b.Dht(0x10, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0}); // only 0000..0
         b.Sof0(8, 8, {Component{}}).Sos({ScanComponent{}});
         b.Bits(0, 4).Bits(0xFFFFF, 20).Bits(0xFFFFF, 20);
         return b.Eoi().Bytes();
     }},
    {"coefficient past 63",
     [] {
         JpegBuilder b = Header(8, 8, 1);
         // Three runs of sixteen zeros reach coefficient 49; a run of 15 then lands on 64.
         b.Bits(0, 4).Bits(0xF0, 8).Bits(0xF0, 8).Bits(0xF0, 8).Bits(0xF1, 8).Bits(1, 1);
         return b.Eoi().Bytes();
     }},
    {"zero run past the end of the block",
     [] {
         JpegBuilder b = Header(8, 8, 1);
         b.Bits(0, 4);
         for (int i = 0; i < 5; ++i) b.Bits(0xF0, 8);
         return b.Bits(0, 8).Eoi().Bytes();
     }},
    {"DC difference of 16 bits",
     [] {
         JpegBuilder b;
         std::vector<std::uint8_t> counts(16, 0);
         counts[3] = 1;
         b.Soi().Dqt(0, 1).Dht(0x00, counts, {16}).AcTable(0);
         b.Sof0(8, 8, {Component{}}).Sos({ScanComponent{}});
         return b.Bits(0, 4).Bits(0xFFFF, 16).Bits(0, 8).Eoi().Bytes();
     }},
    {"AC table number outside the slots",
     [] {
         return WithFrame(8, 8, {Component{}}, {ScanComponent{0, 5}});
     }},
    {"Huffman table defined outside the slots",
     [] {
         JpegBuilder b;
         b.Soi().Dqt(0, 1).DcTable(0).AcTable(4).Sof0(8, 8, {Component{}});
         b.Sos({ScanComponent{0, 4}}).Block(10);
         return b.Eoi().Bytes();
     }},
    {"Huffman slot never defined",
     [] {
         return WithFrame(8, 8, {Component{}}, {ScanComponent{3, 0}});
     }},
    {"too many codes for their lengths",
     [] {
         JpegBuilder b;
         b.Soi().Dqt(0, 1).Dht(0x00, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2});
         b.AcTable(0).Sof0(8, 8, {Component{}}).Sos({ScanComponent{}});
         return b.Bits(0, 1).Bits(0, 8).Eoi().Bytes();
     }},
    {"quantisation table never defined",
     [] {
         return WithFrame(8, 8, {Component{1, 1, 3}}, {ScanComponent{}});
     }},
    {"quantisation table number outside the tables",
     [] {
         return WithFrame(8, 8, {Component{1, 1, 16}}, {ScanComponent{}});
     }},
    {"four frame components",
     [] { return WithFrame(8, 8, std::vector<Component>(4), {ScanComponent{}}); }},
    {"four scan components",
     [] { return WithFrame(8, 8, std::vector<Component>(3), std::vector<ScanComponent>(4)); }},
    {"scan names more components than the frame",
     [] { return WithFrame(8, 8, {Component{}}, std::vector<ScanComponent>(3)); }},
    {"scan of one component in a frame of three",
     [] { return WithFrame(8, 8, std::vector<Component>(3), {ScanComponent{}}); }},
    {"two scan components",
     [] { return WithFrame(8, 8, std::vector<Component>(2), std::vector<ScanComponent>(2)); }},
    {"horizontal factor 0",
     [] {
         return WithFrame(8, 8, {Component{0, 1, 0}}, {ScanComponent{}});
     }},
    {"vertical factor 0",
     [] {
         return WithFrame(8, 8, {Component{1, 0, 0}}, {ScanComponent{}});
     }},
    {"width 0", [] { return WithFrame(0, 8, {Component{}}, {ScanComponent{}}); }},
    {"height 0", [] { return WithFrame(8, 0, {Component{}}, {ScanComponent{}}); }},
    {"image too large for memory",
     [] {
         return WithFrame(65535, 65535, std::vector<Component>(3), std::vector<ScanComponent>(3));
     }},
    {"segment running past the end",
     [] {
         JpegBuilder b;
         b.Soi().Dqt(0, 1).DcTable(0);
         std::vector<std::uint8_t> bytes = b.Bytes();
         bytes.insert(bytes.end(), {0xFF, 0xC4, 0x01, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 200});
         return bytes;
     }},
};

TEST(JpegDecoder, DamagedDataGivesNoImage) {
    for (const DamagedCase& c : kDamagedCases) {
        Result r = Decode(c.make());
        EXPECT_EQ(r.loaded, 0) << c.label;
        EXPECT_TRUE(r.pixels.empty()) << c.label;
    }
}

TEST(JpegDecoder, EachLoadStartsAfresh) {
    JpegDecoder decoder;
    JpegBuilder good = Header(8, 8, 1);
    good.Block(80).Eoi();
    ASSERT_EQ(decoder.LoadJpegMemory(good.Bytes().data(), good.Bytes().size()), 1);
    // Tables of the first file do not serve the second, which has none.
    JpegBuilder bare;
    bare.Soi().Sof0(8, 8, {Component{}}).Sos({ScanComponent{}}).Block(80).Eoi();
    EXPECT_EQ(decoder.LoadJpegMemory(bare.Bytes().data(), bare.Bytes().size()), 0);
    EXPECT_EQ(decoder.GetPixels(), nullptr);
    EXPECT_EQ(decoder.LoadJpegMemory(nullptr, 0), 0);
}

} // namespace
