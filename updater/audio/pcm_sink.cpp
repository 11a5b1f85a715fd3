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

void CaptureSink::FrameDone() {
    if (++frameCount_ < 32) return;
    Flush();
}
