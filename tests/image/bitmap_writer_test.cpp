// The bitmap writer: sizes and padding, the headers as written, the scramble and its removal,
// failures, and the install step that leaves a target alone when the JPEG cannot be decoded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "platform/seam.h"
#include "tests/image/image_fixtures.h"
#include "tests/image/jpeg_builder.h"
#include "updater/image/bitmap_writer.h"
#include "updater/image/jpeg_decoder.h"
#include "updater/image/scramble_header.h"

namespace {

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t Get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t(b[at] | b[at + 1] << 8);
}

std::vector<std::uint8_t> Unscrambled(std::vector<std::uint8_t> file) {
    for (std::size_t i = 2; i < 14; ++i) file[i] = std::uint8_t(file[i] - kScrambleAmounts[i]);
    file[0] = 'B';
    file[1] = 'M';
    return file;
}

class BitmapWriterTest : public ::testing::Test {
  protected:
    // Writes a width x height picture whose bytes count up and returns the file.
    std::vector<std::uint8_t> Write(int width, int height) {
        std::size_t size = (3 * std::size_t(width) + 3) / 4 * 4 * height;
        pixels_.resize(size);
        for (std::size_t i = 0; i < size; ++i) pixels_[i] = std::uint8_t(i * 7 + 1);
        BitmapWriter writer;
        EXPECT_EQ(writer.SetImage(pixels_.data(), width, height), 1);
        EXPECT_EQ(writer.SaveToFile(Path().c_str()), 1);
        return ReadBytes(Path());
    }
    std::string Path() const { return (folder_ / "picture.bmp").string(); }

    TempFolder folder_;
    std::vector<std::uint8_t> pixels_;
};

struct SizeCase {
    int width, height;
    std::uint32_t rowLength, imageSize;
};

TEST_F(BitmapWriterTest, SizesAndRowPadding) {
    for (SizeCase c : {SizeCase{17, 9, 52, 468}, SizeCase{4, 1, 12, 12}, SizeCase{5, 1, 16, 16},
                       SizeCase{1, 1, 4, 4}}) {
        std::vector<std::uint8_t> file = Write(c.width, c.height);
        ASSERT_EQ(file.size(), 54 + c.imageSize) << c.width;
        std::vector<std::uint8_t> plain = Unscrambled(file);
        EXPECT_EQ(Get32(plain, 2), 54 + c.imageSize);
        EXPECT_EQ(Get32(plain, 34), c.imageSize);
        // The pixels are the decoder's rows, padding bytes included, as they were given.
        EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 54, file.end()), pixels_);
    }
}

TEST_F(BitmapWriterTest, SignatureScrambledHeaderAndPlainInfoHeader) {
    std::vector<std::uint8_t> file = Write(17, 9);
    EXPECT_EQ(file[0], 0x41);
    EXPECT_EQ(file[1], 0x38);
    // The file header's fields before the scramble: size 522, reserved 0, pixel offset 54.
    const std::uint8_t plainHeader[14] = {'B', 'M', 0x0A, 0x02, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
    for (int i = 2; i < 14; ++i)
        EXPECT_EQ(file[std::size_t(i)], std::uint8_t(plainHeader[i] + kScrambleAmounts[i])) << i;
    EXPECT_EQ(Get32(file, 14), 40u);
    EXPECT_EQ(Get32(file, 18), 17u);
    EXPECT_EQ(Get32(file, 22), 9u);
    EXPECT_EQ(Get16(file, 26), 1);
    EXPECT_EQ(Get16(file, 28), 24);
    EXPECT_EQ(Get32(file, 30), 0u);
    EXPECT_EQ(Get32(file, 34), 468u);
    for (std::size_t at : {38, 42, 46, 50}) EXPECT_EQ(Get32(file, at), 0u) << at;
}

// Removing the scramble gives a bitmap that ImageMagick reads as an ordinary one.
TEST_F(BitmapWriterTest, UnscrambledFileIsAnOrdinaryBitmap) {
    std::vector<std::uint8_t> file = Write(5, 3);
    std::filesystem::path plain = folder_ / "plain.bmp";
    WriteBytes(plain, Unscrambled(file));
    std::filesystem::path text = folder_ / "plain.txt";
    ASSERT_TRUE(RunShell("/usr/bin/convert " + plain.string() + " -depth 8 txt:" + text.string()));
    std::vector<std::uint8_t> listing = ReadBytes(text);
    std::string s(listing.begin(), listing.end());
    // The top-left pixel is the first pixel of the last row in the file (bottom row first).
    const std::uint8_t* topLeft = pixels_.data() + 2 * 16;
    char expected[32];
    std::snprintf(expected, sizeof expected, "0,0: (%d,%d,%d)", topLeft[2], topLeft[1], topLeft[0]);
    EXPECT_NE(s.find(expected), std::string::npos) << s;
}

TEST(ScrambleHeader, AddsAmountsThenSignatureAndStaysInsideCount) {
    std::uint8_t header[20];
    std::memset(header, 0x10, sizeof header);
    ScrambleHeader(header, 18, "G8");
    EXPECT_EQ(header[0], 'G');
    EXPECT_EQ(header[1], '8');
    for (int i = 2; i < 18; ++i) EXPECT_EQ(header[i], std::uint8_t(0x10 + kScrambleAmounts[i]));
    EXPECT_EQ(header[18], 0x10);

    std::uint8_t shortFile[1] = {0x10};
    ScrambleHeader(shortFile, 1, "A8");
    EXPECT_EQ(shortFile[0], 'A');
    std::uint8_t longCount[20];
    std::memset(longCount, 0, sizeof longCount);
    ScrambleHeader(longCount, 20, "A8");
    EXPECT_EQ(longCount[18], 0);
    EXPECT_EQ(longCount[19], 0);
}

TEST_F(BitmapWriterTest, NoPixelsOrNoSizeBuildNothing) {
    BitmapWriter writer;
    std::uint8_t pixels[16] = {};
    EXPECT_EQ(writer.SetImage(nullptr, 4, 1), 0);
    EXPECT_EQ(writer.SaveToFile(Path().c_str()), 0); // nothing set yet
    EXPECT_FALSE(std::filesystem::exists(Path()));
    EXPECT_EQ(writer.SetImage(pixels, 0, 1), 0);
    EXPECT_EQ(writer.SetImage(pixels, 1, 0), 0);
    EXPECT_EQ(writer.SetImage(pixels, -4, 1), 0);
    EXPECT_EQ(writer.SetImage(pixels, 65535, 65535), 0); // beyond a 32-bit file size
    // A refused image leaves the previous one in place.
    ASSERT_EQ(writer.SetImage(pixels, 4, 1), 1);
    EXPECT_EQ(writer.SetImage(nullptr, 4, 1), 0);
    EXPECT_EQ(writer.SaveToFile(Path().c_str()), 1);
    EXPECT_EQ(ReadBytes(Path()).size(), 54u + 12);
}

TEST_F(BitmapWriterTest, FailedCreateOrWriteReturnsZero) {
    BitmapWriter writer;
    std::uint8_t pixels[12] = {};
    ASSERT_EQ(writer.SetImage(pixels, 4, 1), 1);
    EXPECT_EQ(writer.SaveToFile((folder_ / "missing" / "x.bmp").string().c_str()), 0);

    static int writes;
    writes = 0;
    // The second write (the info header) fails, as on a full disk: the old file stays whole and
    // nothing is left beside it.
    WriteBytes(Path(), {'o', 'l', 'd'});
    plat::SetFaultHook([](plat::Op operation, const char*) {
        return operation == plat::Op::FileWrite && ++writes == 2;
    });
    int saved = writer.SaveToFile(Path().c_str());
    plat::SetFaultHook(nullptr);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(ReadBytes(Path()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()),
                            std::filesystem::directory_iterator()),
              1);
}

// The install step of a kind-1 entry: decode, SetImage, SaveToFile only when SetImage built one.
int InstallJpeg(BitmapWriter& writer, const std::string& jpeg, const std::string& target) {
    JpegDecoder decoder;
    decoder.LoadJpegFile(jpeg.c_str());
    int width = decoder.GetWidth(), height = decoder.GetHeight();
    if (!writer.SetImage(decoder.TakePixels(), width, height)) return 0;
    return writer.SaveToFile(target.c_str());
}

TEST_F(BitmapWriterTest, UndecodableJpegLeavesTargetUntouched) {
    std::filesystem::path jpeg = folder_ / "update.tmp";
    WriteBytes(jpeg, {0xFF, 0xD8, 0xFF, 0xC2, 0x00, 0x02, 0xFF, 0xD9});
    WriteBytes(Path(), {'o', 'l', 'd'});
    BitmapWriter writer;
    EXPECT_EQ(InstallJpeg(writer, jpeg.string(), Path()), 0);
    EXPECT_EQ(ReadBytes(Path()), (std::vector<std::uint8_t>{'o', 'l', 'd'}));

    JpegBuilder b;
    b.Soi().Dqt(0, 1).DcTable(0).AcTable(0).Sof0(17, 9, {JpegBuilder::Component{}});
    b.Sos({JpegBuilder::ScanComponent{}});
    for (int i = 0; i < 6; ++i) b.Block(i == 0 ? 80 : 0);
    WriteBytes(jpeg, b.Eoi().Bytes());
    EXPECT_EQ(InstallJpeg(writer, jpeg.string(), Path()), 1);
    std::vector<std::uint8_t> file = ReadBytes(Path());
    ASSERT_EQ(file.size(), 522u);
    EXPECT_EQ(file[54], 137); // every sample of the gray picture
    EXPECT_EQ(file[521], 137);
}

} // namespace
