// Feeds arbitrary bytes to the JPEG decoder; an image it produces must be readable to its end.
#include <cstddef>
#include <cstdint>

#include "updater/image/jpeg_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    JpegDecoder decoder;
    if (decoder.LoadJpegMemory(data, size) == 0) return 0;
    const std::uint8_t* pixels = decoder.GetPixels();
    std::size_t length = (3 * std::size_t(decoder.GetWidth()) + 3) / 4 * 4 * decoder.GetHeight();
    volatile unsigned sum = 0;
    for (std::size_t i = 0; i < length; ++i) sum = sum + pixels[i];
    return 0;
}
