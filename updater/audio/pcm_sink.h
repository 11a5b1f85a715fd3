// Where the synthesis filters put their PCM samples: blocks of interleaved 16-bit frames that
// are appended to the conversion's capture.
#pragma once

#include "platform/system.h"
#include "updater/audio/frame_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The decoded PCM of one conversion: 16-bit little-endian samples, interleaved by channel, at the
// stream's own rate and channel count. It grows as blocks arrive, up to limit bytes; a block that
// would pass the limit is refused and marks the capture as overflowed.
struct PcmCapture {
    // 0x10000000 bytes: about 25 minutes of 44100 Hz stereo, far beyond any music or speech
    // file of the game, and small enough to hold twice over in memory.
    static constexpr std::size_t kDefaultLimit = 0x10000000;

    std::vector<std::uint8_t> bytes;
    std::size_t limit = kDefaultLimit;
    bool overflowed = false;

    void Append(const std::uint8_t* data, std::size_t size);
};

class PcmSink {
  public:
    virtual ~PcmSink() = default;
    // value is already clamped to -32768..32767.
    virtual void PutSample(int channel, int value) = 0;
    // count samples of one channel in time order, as count PutSample calls.
    virtual void PutSamples(int channel, const int* values, int count) {
        for (int i = 0; i < count; ++i) PutSample(channel, values[i]);
    }
    // Called once after every decoded frame, never for a dropped one.
    virtual void FrameDone() = 0;
};

class CaptureSink : public PcmSink {
  public:
    // 32 frames of 1152 samples per channel.
    static constexpr std::size_t kBlockBytesPerChannel = 0x12000;

    // Opens the wave-out device with the stream's format into *device (left null when there is no
    // device: nothing is ever played, so the conversion goes on without one).
    CaptureSink(int channels, const FrameHeader& header, plat::WaveOut* device,
                PcmCapture& capture);
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;
    // Appends what the current block holds and closes the device.
    ~CaptureSink() override;

    void PutSample(int channel, int value) override {
        // Every frame carries at most 1152 samples per channel, so 32 frames fit a block; a full
        // block is closed early rather than written past.
        if (position_[channel & 1] >= block_.size()) Flush();
        std::uint8_t* p = block_.data() + position_[channel & 1];
        p[0] = static_cast<std::uint8_t>(value);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        position_[channel & 1] += stride_;
    }
    void PutSamples(int channel, const int* values, int count) override;
    void FrameDone() override;

  private:
    void Flush();

    int channels_;
    std::size_t stride_;
    std::size_t position_[2] = {0, 2};
    int frameCount_ = 0;
    std::vector<std::uint8_t> block_;
    plat::WaveOut* device_;
    PcmCapture& capture_;
};
