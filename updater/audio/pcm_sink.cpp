#include "updater/audio/pcm_sink.h"

#include <algorithm>

void PcmCapture::Append(const std::uint8_t* data, std::size_t size) {
    if (overflowed || size == 0) return;
    if (size > limit - std::min(limit, bytes.size())) {
        overflowed = true;
        return;
    }
    bytes.insert(bytes.end(), data, data + size);
}

CaptureSink::CaptureSink(int channels, const FrameHeader& header, plat::WaveOut* device,
                         PcmCapture& capture)
    : channels_(channels == 1 ? 1 : 2), stride_(std::size_t(channels_) * 2),
      block_(std::size_t(channels_) * kBlockBytesPerChannel, 0), device_(device),
      capture_(capture) {
    const plat::WaveFormat format{channels_, header.SampleRate(), 16};
    *device_ = plat::WaveOutOpen(format);
}

CaptureSink::~CaptureSink() {
    // Layer I frames fill a third of a block and frames can be dropped: the whole sample frames
    // written so far are what counts, whatever the frame counter says.
    const std::size_t frames = std::min(position_[0], position_[channels_ - 1]) / stride_;
    capture_.Append(block_.data(), frames * stride_);
    if (*device_) plat::WaveOutClose(*device_);
    *device_ = nullptr;
}

void CaptureSink::Flush() {
    const std::size_t frames = std::min(position_[0], position_[channels_ - 1]) / stride_;
    capture_.Append(block_.data(), frames * stride_);
    frameCount_ = 0;
    position_[0] = 0;
    position_[1] = 2;
}

void CaptureSink::PutSamples(int channel, const int* values, int count) {
    std::size_t& position = position_[channel & 1];
    if (position + std::size_t(count) * stride_ > block_.size()) {
        for (int i = 0; i < count; ++i) PutSample(channel, values[i]);
        return;
    }
    std::uint8_t* p = block_.data() + position;
    for (int i = 0; i < count; ++i, p += stride_) {
        p[0] = static_cast<std::uint8_t>(values[i]);
        p[1] = static_cast<std::uint8_t>(values[i] >> 8);
    }
    position += std::size_t(count) * stride_;
}

void CaptureSink::FrameDone() {
    if (++frameCount_ < 32) return;
    Flush();
}
