#include "updater/audio/pcm_sink.h"

#include "updater/audio/cpu_dispatch.h"

#include <algorithm>
#include <bit>
#include <cstring>

void PcmCapture::Append(const std::uint8_t* data, std::size_t size, std::size_t decodedSize) {
    if (overflowed || size == 0) return;
    if (decodedSize > limit - std::min(limit, decoded)) {
        overflowed = true;
        return;
    }
    decoded += decodedSize;
    bytes.insert(bytes.end(), data, data + size);
}

namespace {

// One 16-bit little-endian sample.
void Store(std::uint8_t* p, int value) {
    const auto v = static_cast<std::uint16_t>(value);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, sizeof v);
    } else {
        p[0] = static_cast<std::uint8_t>(v);
        p[1] = static_cast<std::uint8_t>(v >> 8);
    }
}

constexpr int kRun = 16; // pairs averaged at once

// The averages of kRun pairs of samples, truncated toward zero.
VARNHOLT_CLONED_BODY void HalveRunBody(const int* values, std::int16_t* halved) {
    for (int k = 0; k < kRun; ++k)
        halved[k] = static_cast<std::int16_t>((values[2 * k] + values[2 * k + 1]) / 2);
}

void HalveRunBaseline(const int* values, std::int16_t* halved) {
    HalveRunBody(values, halved);
}

#ifdef VARNHOLT_AVX2_CLONES
VARNHOLT_TARGET_AVX2 void HalveRunAvx2(const int* values, std::int16_t* halved) {
    HalveRunBody(values, halved);
}
#endif

void HalveRun(const int* values, std::int16_t* halved) {
#ifdef VARNHOLT_AVX2_CLONES
    if (CpuHasAvx2()) return HalveRunAvx2(values, halved);
#endif
    HalveRunBaseline(values, halved);
}

} // namespace

CaptureSink::CaptureSink(int channels, const FrameHeader& header, plat::WaveOut* device,
                         PcmCapture& capture, bool halve)
    : channels_(channels == 1 ? 1 : 2), halve_(halve),
      stride_(halve ? 4 : std::size_t(channels_) * 2),
      block_(halve ? kBlockBytesPerChannel : std::size_t(channels_) * kBlockBytesPerChannel, 0),
      device_(device), capture_(capture) {
    const plat::WaveFormat format{channels_, header.SampleRate(), 16};
    *device_ = plat::WaveOutOpen(format);
}

CaptureSink::~CaptureSink() {
    // An unpaired last sample frame is averaged with the silence after it.
    if (halve_) {
        for (int ch = 0; ch < channels_; ++ch) {
            if (!hasPending_[ch]) continue;
            if (position_[ch] - 2 * std::size_t(ch) + stride_ > block_.size()) Flush();
            hasPending_[ch] = false;
            PutHalved(position_[ch], pending_[ch] / 2);
        }
    }
    // Layer I frames fill a third of a block and frames can be dropped: the whole sample frames
    // written so far are what counts, whatever the frame counter says.
    Flush();
    if (*device_) plat::WaveOutClose(*device_);
    *device_ = nullptr;
}

void CaptureSink::Flush() {
    const std::size_t frames = std::min(position_[0], position_[channels_ - 1]) / stride_;
    // A halved frame stands for two decoded frames of the stream's channels (an unpaired last
    // one counts as a pair).
    const std::size_t decoded = halve_ ? frames * 4 * std::size_t(channels_) : frames * stride_;
    capture_.Append(block_.data(), frames * stride_, decoded);
    frameCount_ = 0;
    position_[0] = 0;
    position_[1] = 2;
}

void CaptureSink::PutHalved(std::size_t& position, int value) {
    std::uint8_t* p = block_.data() + position;
    Store(p, value);
    if (channels_ == 1) Store(p + 2, value);
    position += stride_;
}

void CaptureSink::PutSamples(int channel, const int* values, int count) {
    channel &= 1;
    std::size_t& position = position_[channel];
    const std::size_t frames = halve_ ? (std::size_t(count) + hasPending_[channel]) / 2 : count;
    // Every frame carries at most 1152 samples per channel, so 32 frames fit a block; a full
    // block is closed early rather than written past.
    if (position - 2 * std::size_t(channel) + frames * stride_ > block_.size()) Flush();
    const std::size_t stride = stride_; // a local: the stores below could alias the member
    if (!halve_) {
        std::uint8_t* p = block_.data() + position;
        for (int i = 0; i < count; ++i, p += stride) Store(p, values[i]);
        position += std::size_t(count) * stride;
        return;
    }
    int i = 0;
    if (hasPending_[channel] && count > 0) {
        hasPending_[channel] = false;
        PutHalved(position, (pending_[channel] + values[0]) / 2);
        i = 1;
    }
    // The averages first, in runs that are vectorised, then the strided stores.
    std::uint8_t* p = block_.data() + position;
    for (; count - i >= 2 * kRun; i += 2 * kRun, p += 4 * kRun) {
        std::int16_t halved[kRun];
        HalveRun(values + i, halved);
        if (channels_ == 2) {
            for (int k = 0; k < kRun; ++k) Store(p + 4 * k, halved[k]);
        } else {
            for (int k = 0; k < kRun; ++k) {
                Store(p + 4 * k, halved[k]);
                Store(p + 4 * k + 2, halved[k]);
            }
        }
    }
    for (; count - i >= 2; i += 2, p += 4) {
        Store(p, (values[i] + values[i + 1]) / 2);
        if (channels_ == 1) Store(p + 2, (values[i] + values[i + 1]) / 2);
    }
    position = std::size_t(p - block_.data());
    if (i < count) {
        pending_[channel] = values[i];
        hasPending_[channel] = true;
    }
}

void CaptureSink::FrameDone() {
    if (++frameCount_ < 32) return;
    Flush();
}
