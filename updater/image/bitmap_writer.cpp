#include "updater/image/bitmap_writer.h"

#include <cstring>

#include "platform/files.h"
#include "updater/image/scramble_header.h"
#include "updater/output/part_file.h"

namespace {

void Put16(std::uint8_t* at, std::uint32_t value) {
    at[0] = std::uint8_t(value);
    at[1] = std::uint8_t(value >> 8);
}

void Put32(std::uint8_t* at, std::uint32_t value) {
    Put16(at, value);
    Put16(at + 2, value >> 16);
}

} // namespace

int BitmapWriter::SetImage(const std::uint8_t* pixels, int width, int height) {
    if (pixels == nullptr || width <= 0 || height <= 0) return 0;
    std::uint64_t rowLength = (std::uint64_t(bytesPerPixel_) * std::uint64_t(width) + 3) / 4 * 4;
    std::uint64_t size = rowLength * std::uint64_t(height);
    constexpr std::uint64_t kHeaders = kFileHeaderSize + kInfoHeaderSize;
    if (size + kHeaders > 0xFFFFFFFFu) return 0;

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
    ScrambleHeader(fileHeader_, kFileHeaderSize, "A8");

    pixels_.assign(pixels, pixels + size);
    return 1;
}

int BitmapWriter::SaveToFile(const char* path) const {
    if (pixels_.empty()) return 0;
    PartFile part(path);
    plat::File file = part.Create();
    if (file == nullptr) return 0;
    std::int64_t pixelBytes = std::int64_t(pixels_.size());
    bool written = plat::FileWrite(file, fileHeader_, kFileHeaderSize) == kFileHeaderSize &&
                   plat::FileWrite(file, infoHeader_, kInfoHeaderSize) == kInfoHeaderSize &&
                   plat::FileWrite(file, pixels_.data(), pixelBytes) == pixelBytes;
    return written && part.Commit() ? 1 : 0;
}
