// Where the synthesis filters put their PCM samples: blocks of interleaved 16-bit frames that
// are appended to the conversion's capture.
#pragma once

#include "platform/system.h"
#include "updater/audio/frame_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The decoded PCM of one conversion: 16-bit little-endian samples, interleaved by channel, at the
// stream's own rate and channel count, or already in the game's form when the sink halves. It
// grows as blocks arrive, up to limit bytes of decoded PCM; a block that would pass the limit is
// refused and marks the capture as overflowed.
struct PcmCapture {
    // 0x10000000 bytes: about 25 minutes of 44100 Hz stereo, far beyond any music or speech
    // file of the game, and small enough to hold twice over in memory.
    static constexpr std::size_t kDefaultLimit = 0x10000000;

    std::vector<std::uint8_t> bytes;
    std::size_t limit = kDefaultLimit;
    std::size_t decoded = 0; // bytes of decoded PCM that the appended bytes stand for
    bool overflowed = false;

    // size bytes that stand for decodedSize bytes of decoded PCM.
    void Append(const std::uint8_t* data, std::size_t size, std::size_t decodedSize);
};

class PcmSink {
  public:
    virtual ~PcmSink() = default;
    // count samples of one channel in time order; each value is already clamped to
    // -32768..32767.
    virtual void PutSamples(int channel, const int* values, int count) = 0;
    // Called once after every decoded frame, never for a dropped one.
    virtual void FrameDone() = 0;
};

class CaptureSink : public PcmSink {
  public:
    // 32 frames of 1152 samples per channel.
    static constexpr std::size_t kBlockBytesPerChannel = 0x12000;

    // Opens the wave-out device with the stream's format into *device (left null when there is no
    // device: nothing is ever played, so the conversion goes on without one). With halve, the
    // capture receives the game's form instead of the stream's: each pair of sample frames
    // averaged toward zero into one stereo frame, a single channel fed to both (an unpaired last
    // frame is averaged with silence).
    CaptureSink(int channels, const FrameHeader& header, plat::WaveOut* device, PcmCapture& capture,
                bool halve = false);
    CaptureSink(const CaptureSink&) = delete;
    CaptureSink& operator=(const CaptureSink&) = delete;
    // Appends what the current block holds and closes the device.
    ~CaptureSink() override;

    // count is at most a frame's 1152: a run that does not fit the block closes the block first,
    // and an empty block must hold the whole run.
    void PutSamples(int channel, const int* values, int count) override;
    void FrameDone() override;

  private:
    void Flush();
    void PutHalved(std::size_t& position, int value);

    int channels_;
    bool halve_;
    std::size_t stride_; // bytes per frame in the block
    std::size_t position_[2] = {0, 2};
    // Halving: the first sample of a pair whose second has not arrived, per channel.
    int pending_[2] = {};
    bool hasPending_[2] = {};
    int frameCount_ = 0;
    std::vector<std::uint8_t> block_;
    plat::WaveOut* device_;
    PcmCapture& capture_;
};
