/*
 * Gives the image tests their files, scratch folders and reference pictures. DrawPicture makes a
 * PPM with ImageMagick, Cjpeg compresses it, and Djpeg decodes the JPEG with the external tool
 * into a Picture. FromBitmapPixels turns a raw bottom-up pixel buffer into the same form, top row
 * first and without padding, so that two results can be compared directly.
 */
#include "tests/image/image_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The command is handed to the shell as it stands, so paths containing spaces would be split.
bool RunShell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

TempFolder::TempFolder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("varnholt-image-" + std::to_string(random()));
    fs::create_directories(path_);
}

TempFolder::~TempFolder() {
    // The error_code overload is needed because an exception leaving a destructor would end the
    // test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// The '!' makes ImageMagick ignore the aspect ratio, so the result is exactly width x height; the
// fixed seed makes random pictures repeatable.
bool DrawPicture(const fs::path& ppm, int width, int height, const std::string& picture) {
    std::string size = std::to_string(width) + "x" + std::to_string(height);
    return RunShell("/usr/bin/convert -seed 7 -size " + size + " " + picture + " -resize " + size +
                    "! ppm:" + ppm.string());
}

bool Cjpeg(const fs::path& ppm, const std::string& options, const fs::path& jpeg) {
    return RunShell("cjpeg " + options + " -outfile " + jpeg.string() + " " + ppm.string());
}

namespace {

std::uint32_t Get32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
           std::uint32_t(b[at + 3]) << 24;
}

} // namespace

Picture Djpeg(const fs::path& jpeg, const TempFolder& folder) {
    fs::path bmp = folder / "djpeg.bmp";
    if (!RunShell("djpeg -dct float -nosmooth -bmp -outfile " + bmp.string() + " " + jpeg.string()))
        return {};
    std::vector<std::uint8_t> b = ReadBytes(bmp);
    // 54 bytes are the 14-byte file header and the 40-byte info header, which the fixed offsets
    // below rely on.
    if (b.size() < 54) return {};
    std::size_t offset = Get32(b, 10);
    int width = int(Get32(b, 18)), height = int(Get32(b, 22));
    int bitsPerPixel = b[28] | b[29] << 8;
    Picture picture{width, height, {}};
    // djpeg writes grayscale as 8-bit indices into a palette of blue, green, red, 0 entries.
    std::size_t rowLength = bitsPerPixel == 24 ? (3 * std::size_t(width) + 3) / 4 * 4
                                               : (std::size_t(width) + 3) / 4 * 4;
    // The file stores the bottom row first, so walking from the last stored row yields the top row
    // first.
    for (int r = height - 1; r >= 0; --r) {
        const std::uint8_t* row = b.data() + offset + std::size_t(r) * rowLength;
        std::vector<std::uint8_t> bgr;
        for (int x = 0; x < width; ++x) {
            // A grayscale byte is an index: value 5 takes its colour from offset 54 + 4 * 5 = 74.
            const std::uint8_t* p = bitsPerPixel == 24 ? row + 3 * x : b.data() + 54 + 4 * row[x];
            bgr.insert(bgr.end(), p, p + 3);
        }
        picture.rows.push_back(bgr);
    }
    return picture;
}

Picture FromBitmapPixels(const std::uint8_t* pixels, int width, int height) {
    Picture picture{width, height, {}};
    // Rows are padded to a multiple of 4: a width of 17 has 51 colour bytes in a row of 52. The
    // buffer must hold height such rows.
    std::size_t rowLength = (3 * std::size_t(width) + 3) / 4 * 4;
    for (int r = height - 1; r >= 0; --r) {
        const std::uint8_t* row = pixels + std::size_t(r) * rowLength;
        picture.rows.emplace_back(row, row + 3 * width);
    }
    return picture;
}
