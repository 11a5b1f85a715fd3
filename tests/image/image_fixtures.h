// Fixtures for the image tests: a temporary folder, pictures drawn by ImageMagick, JPEGs made
// by cjpeg and the pixels djpeg decodes from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Runs a shell command; true when it exited with 0.
bool RunShell(const std::string& command);

class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

// A picture of width x height drawn by ImageMagick (/usr/bin/convert) as a PPM file: picture is
// an ImageMagick input such as "plasma:fractal" or "rose:".
bool DrawPicture(const std::filesystem::path& ppm, int width, int height,
                 const std::string& picture = "plasma:fractal");
bool Cjpeg(const std::filesystem::path& ppm, const std::string& options,
           const std::filesystem::path& jpeg);

// A bitmap read back: rows of blue, green, red bytes (3 * width each), top row first.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::vector<std::uint8_t>> rows;
};
// Decodes with djpeg -dct float -nosmooth -bmp; an empty picture when djpeg fails.
Picture Djpeg(const std::filesystem::path& jpeg, const TempFolder& folder);
// The rows of a bitmap pixel array (((3 * width + 3) / 4) * 4 bytes a row, bottom row first).
Picture FromBitmapPixels(const std::uint8_t* pixels, int width, int height);
