/*
 * Builds a bitmap file in memory and writes it out on request. The copying SetImage duplicates the
 * caller's pixels and hands them to the owning one, which fills both headers and keeps the array.
 * SaveToFile then writes file header, info header and pixels in that order, and returns 0 until an
 * image has been set. A rejected image leaves the earlier one in place.
 */
#include "updater/image/bitmap_writer.h"

#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/part_file.h"
#include "updater/image/scramble_header.h"

namespace {

// Stores the low byte first, whatever the byte order of the machine.
void Put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

constexpr std::uint64_t kHeaders = BitmapWriter::kFileHeaderSize + BitmapWriter::kInfoHeaderSize;

// The size of the pixel array; 0 when a side is not positive or the file would not fit a
// 32-bit size.
std::uint64_t PixelBytes(int bytesPerPixel, int width, int height) {
    if (width <= 0 || height <= 0) return 0;
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 3 bytes take 15, rounded up to 16.
    std::uint64_t rowLength = (std::uint64_t(bytesPerPixel) * std::uint64_t(width) + 3) / 4 * 4;
    std::uint64_t size = rowLength * std::uint64_t(height);
    return size + kHeaders > 0xFFFFFFFFu ? 0 : size;
}

} // namespace

int BitmapWriter::SetImage(const std::uint8_t* pixels, int width, int height) {
    // The source must hold this many bytes, row padding included, since all of them are copied.
    std::uint64_t size = PixelBytes(bytesPerPixel_, width, height);
    if (pixels == nullptr || size == 0) return 0;
    std::unique_ptr<std::uint8_t[]> copy(new (std::nothrow) std::uint8_t[size]);
    if (!copy) return 0;
    std::memcpy(copy.get(), pixels, size);
    return SetImage(std::move(copy), width, height);
}

int BitmapWriter::SetImage(std::unique_ptr<std::uint8_t[]> pixels, int width, int height) {
    std::uint64_t size = PixelBytes(bytesPerPixel_, width, height);
    if (!pixels || size == 0) return 0;

    // Fields not set below stay zero, among them the compression field, which marks plain pixels.
    std::memset(fileHeader_, 0, sizeof fileHeader_);
    std::memset(infoHeader_, 0, sizeof infoHeader_);
    Put32(infoHeader_ + 0, kInfoHeaderSize);
    Put32(infoHeader_ + 4, std::uint32_t(width));
    Put32(infoHeader_ + 8, std::uint32_t(height)); // positive: bottom row first
    Put16(infoHeader_ + 12, 1);                    // planes
    Put16(infoHeader_ + 14, std::uint32_t(8 * bytesPerPixel_));
    Put32(infoHeader_ + 20, std::uint32_t(size));

    fileHeader_[0] = 'B';
    fileHeader_[1] = 'M';
    Put32(fileHeader_ + 2, std::uint32_t(kHeaders + size));
    Put32(fileHeader_ + 10, std::uint32_t(kHeaders));
    // Comes after the last field is set; as each call rebuilds the header from zeros, it is
    // applied once per image.
    ScrambleHeader(fileHeader_, kFileHeaderSize, "A8");

    pixels_ = std::move(pixels);
    pixelBytes_ = size;
    return 1;
}

int BitmapWriter::SaveToFile(const char* path) const {
    if (!pixels_) return 0;
    plat::PartFile part(path);
    plat::File file = part.Create();
    if (file == nullptr) return 0;
    std::int64_t pixelBytes = std::int64_t(pixelBytes_);
    bool written = plat::FileWrite(file, fileHeader_, kFileHeaderSize) == kFileHeaderSize &&
                   plat::FileWrite(file, infoHeader_, kInfoHeaderSize) == kInfoHeaderSize &&
                   plat::FileWrite(file, pixels_.get(), pixelBytes) == pixelBytes;
    // Commit is reached only when all three writes returned their full length.
    return written && part.Commit() ? 1 : 0;
}
