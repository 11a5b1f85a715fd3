#include "updater/image/jpeg_decoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/files.h"
#include "updater/image/colour_convert.h"
#include "updater/image/inverse_dct.h"
#include "updater/image/vector_path.h"

namespace {

constexpr int kMaxPasses = 51;
// Larger input files are not read: they could not hold an image the decoder would make.
constexpr std::int64_t kMaxFileBytes = std::int64_t(JpegDecoder::kMaxImageBytes);

// Position in the block, row order, of the k-th coefficient in zig-zag order.
constexpr std::uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Bit r for the row, bit 8 + c for the column of the k-th coefficient in zig-zag order.
constexpr auto kExtent = [] {
    std::array<std::uint16_t, 64> extent{};
    for (int k = 0; k < 64; ++k)
        extent[std::size_t(k)] = std::uint16_t(1u << (kZigZag[k] / 8) | 1u << (8 + kZigZag[k] % 8));
    return extent;
}();

// Decodes and dequantises one block's coefficients into coefficients (zeroed by the caller)
// and adds the rows and columns they take to extent (bit r, bit 8 + c). Its one caller passes
// a bit input of its own, which the compiler keeps in registers once this is inlined.
bool DecodeCoefficients(JpegBitInput& in, const HuffmanTable& dcTable, const HuffmanTable& acTable,
                        const std::uint8_t quant[64], std::int16_t& predictor,
                        std::int16_t coefficients[64], unsigned& extent) {
    int size = dcTable.Decode(in);
    // A DC difference has at most 15 bits in the sequential process.
    if (size < 0 || size > 15) return false;
    int difference = Extend(in.Receive(size), size);
    std::int16_t dc = static_cast<std::int16_t>(difference + predictor);
    predictor = dc;
    coefficients[0] = static_cast<std::int16_t>(dc * quant[0]);

    for (int k = 1;;) {
        int rs, value;
        if (!acTable.DecodeAc(in, rs, value)) return false;
        int run = rs >> 4;
        if ((rs & 15) != 0) {
            k += run;
            if (k > 63) return false; // a coefficient past the end of the block
            int position = kZigZag[k];
            coefficients[position] = static_cast<std::int16_t>(value * quant[k]);
            extent |= kExtent[k];
            if (k == 63) break;
            ++k;
        } else if (run == 15) {
            k += 16;
            if (k > 64) return false; // sixteen zeros that run past the end of the block
        } else {
            break;
        }
    }
    return true;
}

} // namespace

JpegDecoder::JpegDecoder() {
    if (VectorPathUsable()) {
        inverseDct_ = InverseDctToSamplesVector;
        yccToBgr_ = YccToBgrVector;
    }
}

int JpegDecoder::LoadJpegFile(const char* path) {
    image_.reset();
    std::int64_t length = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    {
        const plat::FileHandle file(plat::FileOpen(path, plat::OpenMode::Read));
        if (!file) return 0;
        length = plat::FileLength(file.get());
        if (length > 0 && length <= kMaxFileBytes)
            bytes.reset(new (std::nothrow) std::uint8_t[std::size_t(length)]);
        if (!bytes || plat::FileRead(file.get(), bytes.get(), length) != length) return 0;
    }
    return LoadJpegMemory(bytes.get(), std::size_t(length));
}

int JpegDecoder::LoadJpegMemory(const std::uint8_t* bytes, std::size_t length) {
    // Nothing of an earlier load carries over: every file is decoded on its own tables.
    image_.reset();
    restartInterval_ = 0;
    frameValid_ = false;
    scanValid_ = false;
    std::fill(std::begin(quantPresent_), std::end(quantPresent_), false);
    for (HuffmanTable& table : huffman_) table.Clear();
    if (bytes == nullptr) return 0;
    data_ = bytes;
    length_ = length;
    Decode();
    data_ = nullptr;
    length_ = 0;
    return image_ ? 1 : 0;
}

void JpegDecoder::Decode() {
    const std::uint8_t* d = data_;
    auto has = [this](std::size_t at, std::size_t count) {
        return at <= length_ && length_ - at >= count;
    };
    auto marker = [&](std::size_t at, int low, int high) {
        return has(at, 2) && d[at] == 0xFF && d[at + 1] >= low && d[at + 1] <= high;
    };
    auto word = [d](std::size_t at) { return std::size_t(d[at] << 8 | d[at + 1]); };

    std::size_t start = 0;
    while (!marker(start, 0xD8, 0xD8)) {
        if (!has(start, 2)) return;
        ++start;
    }
    parse_ = entropy_ = start + 2;

    for (int pass = 0; pass < kMaxPasses; ++pass) {
        // A segment whose length field is cut off stays where it is.
        if (marker(parse_, 0xE0, 0xFF) && has(parse_, 4)) parse_ += 2 + word(parse_ + 2);
        if (marker(parse_, 0xDD, 0xDD) && has(parse_, 6)) {
            restartInterval_ = unsigned(word(parse_ + 4));
            parse_ += 6;
        }
        if (marker(parse_, 0xC4, 0xC4) && has(parse_, 4)) {
            ReadHuffmanTables(parse_ + 4);
            parse_ += 2 + word(parse_ + 2);
        }
        if (marker(parse_, 0xDB, 0xDB) && has(parse_, 4)) {
            ReadQuantisationTables(parse_ + 4);
            parse_ += 2 + word(parse_ + 2);
        }
        if (marker(parse_, 0xC0, 0xC0) && has(parse_, 4)) {
            ReadFrame(parse_);
            parse_ += 2 + word(parse_ + 2);
        }
        if (marker(parse_, 0xDA, 0xDA) && has(parse_, 4)) {
            bool read = ReadScan(parse_);
            parse_ += 2 + word(parse_ + 2);
            // A scan the data cannot decode leaves no image, as a failed decode does.
            if (!read || !DecodeScan()) image_.reset();
        }
        if (marker(entropy_, 0xD9, 0xD9)) break;
    }
}

void JpegDecoder::ReadHuffmanTables(std::size_t position) {
    for (;;) {
        if (position > length_ || length_ - position < 17) return;
        int classAndNumber = data_[position];
        const std::uint8_t* counts = data_ + position + 1;
        std::size_t total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (length_ - position - 17 < total) return;
        std::size_t slot = std::size_t(classAndNumber >> 4) * 16 + (classAndNumber & 15);
        // A table numbered outside the slots is passed over; a slot defined again is replaced,
        // and a definition that cannot be a prefix code leaves the slot empty.
        if (slot < std::size(huffman_)) huffman_[slot].Build(counts, data_ + position + 17);
        position += 17 + total;
        if (position >= length_ || data_[position] == 0xFF) return;
    }
}

void JpegDecoder::ReadQuantisationTables(std::size_t position) {
    for (;;) {
        if (position > length_ || length_ - position < 65) return;
        int number = data_[position] & 15;
        std::memcpy(quant_[number], data_ + position + 1, 64);
        quantPresent_[number] = true;
        position += 65;
        if (position >= length_ || data_[position] == 0xFF) return;
    }
}

void JpegDecoder::ReadFrame(std::size_t position) {
    frameValid_ = false;
    if (position > length_ || length_ - position < 10) return;
    const std::uint8_t* d = data_ + position;
    int nf = d[9];
    if (nf < 1 || nf > 3 || length_ - position < 10 + 3 * std::size_t(nf)) return;
    frameHeight_ = d[5] << 8 | d[6];
    frameWidth_ = d[7] << 8 | d[8];
    nf_ = nf;
    for (int i = 0; i < nf; ++i) {
        const std::uint8_t* c = d + 10 + 3 * i;
        frame_[i] = {c[0], c[1] >> 4, c[1] & 15, c[2]};
        if (frame_[i].h == 0 || frame_[i].v == 0) return;
    }
    frameValid_ = frameWidth_ > 0 && frameHeight_ > 0;
}

bool JpegDecoder::ReadScan(std::size_t position) {
    scanValid_ = false;
    if (position > length_ || length_ - position < 5) return false;
    const std::uint8_t* d = data_ + position;
    int ns = d[4];
    // The spectral selection and approximation bytes after the components must be there but
    // mean nothing to the baseline process.
    if (ns < 1 || ns > 3 || length_ - position < 9 + 2 * std::size_t(ns)) return false;
    ns_ = ns;
    for (int i = 0; i < ns; ++i) scan_[i] = {d[5 + 2 * i], d[6 + 2 * i] >> 4, d[6 + 2 * i] & 15};
    scanValid_ = true;
    return true;
}

// Everything the scan refers to is there. Scan component i takes the factors and quantisation
// table of frame component i.
bool JpegDecoder::ScanUsable() const {
    if (!frameValid_ || !scanValid_) return false;
    // Only the first scan is decoded, so it must carry every component of the frame; two
    // components would need a conversion the bitmap has none for.
    if (ns_ != nf_ || ns_ == 2) return false;
    for (int i = 0; i < ns_; ++i) {
        int tq = frame_[i].tq;
        int ac = 16 + scan_[i].ta;
        if (tq >= 16 || !quantPresent_[tq]) return false;
        if (!huffman_[scan_[i].td].Present()) return false;
        if (ac >= int(std::size(huffman_)) || !huffman_[ac].Present()) return false;
    }
    return true;
}

bool JpegDecoder::DecodeScan() {
    image_.reset();
    if (!ScanUsable()) return false;

    // The blocks of a scan of one component follow each other row by row whatever its factors
    // (encoders write factors 2 x 2 for grayscale): its MCU is one block.
    maxH_ = maxV_ = 1;
    for (int i = 0; i < ns_; ++i) {
        blocksH_[i] = ns_ == 1 ? 1 : frame_[i].h;
        blocksV_[i] = ns_ == 1 ? 1 : frame_[i].v;
        maxH_ = std::max(maxH_, blocksH_[i]);
        maxV_ = std::max(maxV_, blocksV_[i]);
    }
    int mcuWidth = 8 * maxH_, mcuHeight = 8 * maxV_;
    paddedWidth_ = (frameWidth_ + mcuWidth - 1) / mcuWidth * mcuWidth;
    paddedHeight_ = (frameHeight_ + mcuHeight - 1) / mcuHeight * mcuHeight;
    std::size_t rowLength = (3 * std::size_t(frameWidth_) + 3) / 4 * 4;
    std::size_t imageSize = rowLength * std::size_t(frameHeight_);
    std::size_t stripSize = std::size_t(paddedWidth_) * std::size_t(mcuHeight);
    if (imageSize > kMaxImageBytes || stripSize > kMaxImageBytes / 3) return false;

    // The image is made in its bitmap layout one MCU row at a time: the planes hold the samples
    // of one MCU row, each scan component in its own. Samples of a component whose factors do
    // not divide the largest ones do not cover the whole MCU; the rest stays 0.
    image_.reset(new (std::nothrow) std::uint8_t[imageSize]);
    if (!image_) return false;
    try {
        for (int i = 0; i < 3; ++i) planes_[i].assign(i < ns_ ? stripSize : 0, 0);
    } catch (const std::bad_alloc&) {
        for (auto& plane : planes_) plane = {};
        image_.reset();
        return false;
    }

    bits_.Start(data_, length_, parse_);
    std::fill(std::begin(predictor_), std::end(predictor_), 0);
    int mcusAcross = paddedWidth_ / mcuWidth, mcusDown = paddedHeight_ / mcuHeight;
    unsigned sinceRestart = 0;
    bool decoded = true;
    for (int mcuY = 0; mcuY < mcusDown && decoded; ++mcuY) {
        for (int mcuX = 0; mcuX < mcusAcross; ++mcuX) {
            // Coded data that end early leave no image rather than one with made-up blocks.
            if (!DecodeMcu(mcuX) || bits_.Overrun()) {
                decoded = false;
                break;
            }
            if (restartInterval_ != 0 && ++sinceRestart == restartInterval_) {
                sinceRestart = 0;
                std::size_t at = bits_.Position();
                if (at < length_ && length_ - at >= 2 && data_[at] == 0xFF &&
                    (data_[at + 1] & 0xF0) == 0xD0) {
                    bits_.Start(data_, length_, at + 2);
                    std::fill(std::begin(predictor_), std::end(predictor_), 0);
                }
            }
        }
        if (decoded) FinishImage(mcuY);
    }
    entropy_ = bits_.Position();
    for (auto& plane : planes_) plane = {};
    if (!decoded) {
        image_.reset();
        return false;
    }
    width_ = frameWidth_;
    height_ = frameHeight_;
    return true;
}

bool JpegDecoder::DecodeMcu(int mcuX) {
    std::uint8_t samples[64];
    for (int i = 0; i < ns_; ++i) {
        int h = blocksH_[i], v = blocksV_[i];
        // Each sample fills a stepX x stepY rectangle: smaller factors are enlarged by repeating.
        int stepX = maxH_ / h, stepY = maxV_ / v;
        std::uint8_t* plane = planes_[i].data();
        std::size_t stride = std::size_t(paddedWidth_);
        for (int by = 0; by < v; ++by) {
            for (int bx = 0; bx < h; ++bx) {
                if (!DecodeDataUnit(i, samples)) return false;
                std::size_t x0 = std::size_t(mcuX) * 8 * maxH_ + std::size_t(bx) * 8 * stepX;
                std::size_t y0 = std::size_t(by) * 8 * stepY;
                std::uint8_t* out = plane + y0 * stride + x0;
                if (stepX == 1 && stepY == 1) {
                    for (int r = 0; r < 8; ++r) std::memcpy(out + r * stride, samples + r * 8, 8);
                } else if (stepX == 2 && stepY == 2) {
                    for (int r = 0; r < 8; ++r) {
                        std::uint8_t* row = out + 2 * r * stride;
#if defined(__SSE2__)
                        // Every processor of the x86-64 builds has this interleave.
                        __m128i eight =
                            _mm_loadl_epi64(reinterpret_cast<__m128i*>(samples + r * 8));
                        __m128i doubled = _mm_unpacklo_epi8(eight, eight);
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(row), doubled);
#else
                        for (int c = 0; c < 8; ++c)
                            row[2 * c] = row[2 * c + 1] = samples[r * 8 + c];
#endif
                        std::memcpy(row + stride, row, 16);
                    }
                } else {
                    for (int r = 0; r < 8; ++r) {
                        std::uint8_t* row = out + std::size_t(r) * stepY * stride;
                        for (int c = 0; c < 8; ++c)
                            std::memset(row + c * stepX, samples[r * 8 + c], std::size_t(stepX));
                        for (int dy = 1; dy < stepY; ++dy)
                            std::memcpy(row + dy * stride, row, std::size_t(8 * stepX));
                    }
                }
            }
        }
    }
    return true;
}

bool JpegDecoder::DecodeDataUnit(int component, std::uint8_t samples[64]) {
    std::int16_t coefficients[64] = {};
    unsigned extent = kExtent[0]; // of the coefficients, for the inverse DCT
    JpegBitInput in = bits_;
    bool decoded = DecodeCoefficients(
        in, huffman_[scan_[component].td], huffman_[16 + scan_[component].ta],
        quant_[frame_[component].tq], predictor_[component], coefficients, extent);
    bits_ = in;
    if (!decoded) return false;
    inverseDct_(coefficients, samples, std::bit_width(extent & 0xFFu), std::bit_width(extent >> 8));
    return true;
}

// Converts the rows of one decoded MCU row into bitmap rows, bottom row first; rows of the
// padded height are left out.
void JpegDecoder::FinishImage(int mcuY) {
    std::size_t rowLength = (3 * std::size_t(frameWidth_) + 3) / 4 * 4;
    std::size_t tail = rowLength - 3 * std::size_t(frameWidth_); // padding bytes of a row
    std::size_t stride = std::size_t(paddedWidth_);
    int top = mcuY * 8 * maxV_;
    int rows = std::min(8 * maxV_, frameHeight_ - top);
    for (int r = 0; r < rows; ++r) {
        std::uint8_t* out = image_.get() + std::size_t(frameHeight_ - 1 - (top + r)) * rowLength;
        std::size_t offset = std::size_t(r) * stride;
        const std::uint8_t* lum = planes_[0].data() + offset;
        if (ns_ == 3) {
            const std::uint8_t* cb = planes_[1].data() + offset;
            const std::uint8_t* cr = planes_[2].data() + offset;
            yccToBgr_(lum, cb, cr, frameWidth_, out);
        } else {
            for (int x = 0; x < frameWidth_; ++x)
                out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = lum[x];
        }
        // The padding bytes repeat the first bytes of the padded pixel after the row; the
        // padded width always has that pixel when a row needs padding.
        if (tail != 0) {
            std::uint8_t next[3];
            int x = frameWidth_;
            if (ns_ == 3)
                YccToBgr(lum + x, planes_[1].data() + offset + x, planes_[2].data() + offset + x, 1,
                         next);
            else
                next[0] = next[1] = next[2] = lum[x];
            std::memcpy(out + 3 * std::size_t(x), next, tail);
        }
    }
}
