// Baseline sequential JPEG (SOF0, Huffman coding) to the pixel array of a 24-bit bitmap: blue,
// green, red bytes, rows padded to a multiple of 4 bytes, bottom row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "updater/image/colour_convert.h"
#include "updater/image/inverse_dct.h"
#include "updater/image/jpeg_huffman.h"

class JpegDecoder {
  public:
    // Bitmaps larger than this are not made (the game's images are far smaller).
    static constexpr std::size_t kMaxImageBytes = std::size_t(256) << 20;

    JpegDecoder();
    JpegDecoder(const JpegDecoder&) = delete;
    JpegDecoder& operator=(const JpegDecoder&) = delete;

    // Each load starts afresh and returns 1 when it produced an image, else 0.
    int LoadJpegFile(const char* path);
    int LoadJpegMemory(const std::uint8_t* bytes, std::size_t length);

    // The bitmap pixel array, ((3 * width + 3) / 4) * 4 bytes a row; null without an image.
    const std::uint8_t* GetPixels() const { return image_.get(); }
    int GetWidth() const { return image_ ? width_ : 0; }
    int GetHeight() const { return image_ ? height_ : 0; }
    // Hands the pixel array over; the decoder has no image afterwards.
    std::unique_ptr<std::uint8_t[]> TakePixels() { return std::move(image_); }

  private:
    struct FrameComponent {
        int id, h, v, tq;
    };
    struct ScanComponent {
        int selector, td, ta;
    };

    void Decode();
    void ReadHuffmanTables(std::size_t position);
    void ReadQuantisationTables(std::size_t position);
    void ReadFrame(std::size_t position);
    bool ReadScan(std::size_t position);
    bool ScanUsable() const;
    bool DecodeScan();
    bool DecodeMcu(int mcuX);
    bool DecodeDataUnit(int component, std::uint8_t samples[64]);
    void FinishImage(int mcuY);

    // The input of the current load.
    const std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t parse_ = 0;   // next marker segment
    std::size_t entropy_ = 0; // next byte of coded data
    JpegBitInput bits_;

    unsigned restartInterval_ = 0;
    bool frameValid_ = false;
    int frameWidth_ = 0, frameHeight_ = 0, nf_ = 0;
    FrameComponent frame_[3] = {};
    bool scanValid_ = false;
    int ns_ = 0;
    ScanComponent scan_[3] = {};
    int blocksH_[3] = {}, blocksV_[3] = {}; // blocks of each scan component in an MCU
    int maxH_ = 1, maxV_ = 1;

    std::uint8_t quant_[16][64] = {}; // zig-zag order, as in the file
    bool quantPresent_[16] = {};
    HuffmanTable huffman_[20]; // class * 16 + table number
    std::int16_t predictor_[3] = {};

    // Decoding: the samples of one MCU row, a plane of padded width x 8 maxV a scan component.
    int paddedWidth_ = 0, paddedHeight_ = 0;
    std::vector<std::uint8_t> planes_[3];

    // The inverse DCT and colour conversion: the vector paths where the processor has them.
    decltype(&InverseDctToSamples) inverseDct_ = InverseDctToSamples;
    decltype(&YccToBgr) yccToBgr_ = YccToBgr;

    std::unique_ptr<std::uint8_t[]> image_;
    int width_ = 0, height_ = 0;
};
