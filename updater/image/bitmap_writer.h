// Writes decoded pixels as the game's 24-bit bitmap: an ordinary bitmap file whose 14-byte file
// header is scrambled and carries the signature "A8".
#pragma once

#include <cstdint>
#include <memory>

class BitmapWriter {
  public:
    static constexpr int kFileHeaderSize = 14;
    static constexpr int kInfoHeaderSize = 40;

    // Builds the headers and copies ((3 * width + 3) / 4) * 4 * height bytes of pixels (bottom
    // row first). Returns 1 when a bitmap was built; 0, leaving the writer unchanged, when there
    // are no pixels, a side is not positive or the file would not fit a 32-bit size.
    int SetImage(const std::uint8_t* pixels, int width, int height);
    // The same, taking the pixel array over instead of copying it (a large bitmap's copy costs
    // as much time as its colour conversion).
    int SetImage(std::unique_ptr<std::uint8_t[]> pixels, int width, int height);
    // Writes both headers and the pixels to a part file beside path and moves it over path.
    // Returns 1 when all was written; 0 when nothing was set, the file cannot be created or
    // replaced, or a write falls short (an existing file of that name then stays as it was).
    int SaveToFile(const char* path) const;

  private:
    std::uint8_t fileHeader_[kFileHeaderSize] = {}; // scrambled after SetImage
    std::uint8_t infoHeader_[kInfoHeaderSize] = {};
    std::unique_ptr<std::uint8_t[]> pixels_;
    std::uint64_t pixelBytes_ = 0;
    int bytesPerPixel_ = 3;
};
