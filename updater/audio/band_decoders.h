// Layer I and Layer II decoding: one band decoder per coded subband and frame, called by the
// frame decoder in subband order for each step so that the frame's bits are read in order.
#pragma once

#include "updater/audio/frame_reader.h"
#include "updater/audio/pcm_sink.h"
#include "updater/audio/polyphase_synth.h"

class BandDecoder {
  public:
    explicit BandDecoder(int subband) : subband_(subband) {}
    virtual ~BandDecoder() = default;

    // Each allocation read is fed to the frame's CRC register (when it has one).
    virtual void ReadAllocation(FrameReader& reader, const FrameHeader& header,
                                CrcRegister* crc) = 0;
    virtual void ReadScaleFactors(FrameReader& reader, const FrameHeader& header) = 0;
    // Reads one group; true after the frame's last group.
    virtual bool ReadSampleData(FrameReader& reader) = 0;
    // Hands the group's sample (Layer II: its three samples at once) to the filters.
    virtual void PutNextSample(int channelSelection, PolyphaseSynth& filter0,
                               PolyphaseSynth* filter1) = 0;
    // Layer II only.
    virtual void ReadScaleFactorSelection(FrameReader& reader, CrcRegister* crc) {
        (void)reader;
        (void)crc;
    }

  protected:
    int subband_;
    int group_ = 0;
};

// Per-channel state of a Layer I subband.
struct Layer1Channel {
    int allocation = 0; // 0: no data, else bits per sample - 1
    double scale = 0.0;
    double sample = 0.0;
};

class Layer1Band : public BandDecoder {
  public:
    using BandDecoder::BandDecoder;
    void ReadAllocation(FrameReader& reader, const FrameHeader& header, CrcRegister* crc) override;
    void ReadScaleFactors(FrameReader& reader, const FrameHeader& header) override;
    bool ReadSampleData(FrameReader& reader) override;
    void PutNextSample(int channelSelection, PolyphaseSynth& filter0,
                       PolyphaseSynth* filter1) override;

  private:
    Layer1Channel channel_;
};

class Layer1BandStereo : public BandDecoder {
  public:
    using BandDecoder::BandDecoder;
    void ReadAllocation(FrameReader& reader, const FrameHeader& header, CrcRegister* crc) override;
    void ReadScaleFactors(FrameReader& reader, const FrameHeader& header) override;
    bool ReadSampleData(FrameReader& reader) override;
    void PutNextSample(int channelSelection, PolyphaseSynth& filter0,
                       PolyphaseSynth* filter1) override;

  private:
    Layer1Channel channels_[2];
};

// Joint stereo above the bound: one allocation and one sample code for both channels, a scale
// factor each.
class Layer1BandJoint : public BandDecoder {
  public:
    using BandDecoder::BandDecoder;
    void ReadAllocation(FrameReader& reader, const FrameHeader& header, CrcRegister* crc) override;
    void ReadScaleFactors(FrameReader& reader, const FrameHeader& header) override;
    bool ReadSampleData(FrameReader& reader) override;
    void PutNextSample(int channelSelection, PolyphaseSynth& filter0,
                       PolyphaseSynth* filter1) override;

  private:
    Layer1Channel channels_[2];
};

// A Layer II quantisation class (the standard's Table 3-B.4).
struct Layer2Class {
    int steps;
    int bits;     // of one code, or of the group's code for grouped classes
    bool grouped; // three samples in one code
};

// Per-channel state of a Layer II subband.
struct Layer2Channel {
    const Layer2Class* quant = nullptr; // null: no data
    int selection = 0;
    double scale[3] = {};
    double samples[3] = {}; // the current group's, scaled
};

class Layer2Band : public BandDecoder {
  public:
    using BandDecoder::BandDecoder;
    void ReadAllocation(FrameReader& reader, const FrameHeader& header, CrcRegister* crc) override;
    void ReadScaleFactorSelection(FrameReader& reader, CrcRegister* crc) override;
    void ReadScaleFactors(FrameReader& reader, const FrameHeader& header) override;
    bool ReadSampleData(FrameReader& reader) override;
    void PutNextSample(int channelSelection, PolyphaseSynth& filter0,
                       PolyphaseSynth* filter1) override;

  private:
    Layer2Channel channel_;
};

class Layer2BandStereo : public BandDecoder {
  public:
    using BandDecoder::BandDecoder;
    void ReadAllocation(FrameReader& reader, const FrameHeader& header, CrcRegister* crc) override;
    void ReadScaleFactorSelection(FrameReader& reader, CrcRegister* crc) override;
    void ReadScaleFactors(FrameReader& reader, const FrameHeader& header) override;
    bool ReadSampleData(FrameReader& reader) override;
    void PutNextSample(int channelSelection, PolyphaseSynth& filter0,
                       PolyphaseSynth* filter1) override;

  private:
    Layer2Channel channels_[2];
};

// Joint stereo above the bound: shared allocation and sample codes, selection and scale factors
// per channel.
class Layer2BandJoint : public BandDecoder {
  public:
    using BandDecoder::BandDecoder;
    void ReadAllocation(FrameReader& reader, const FrameHeader& header, CrcRegister* crc) override;
    void ReadScaleFactorSelection(FrameReader& reader, CrcRegister* crc) override;
    void ReadScaleFactors(FrameReader& reader, const FrameHeader& header) override;
    bool ReadSampleData(FrameReader& reader) override;
    void PutNextSample(int channelSelection, PolyphaseSynth& filter0,
                       PolyphaseSynth* filter1) override;

  private:
    Layer2Channel channels_[2];
};

// Decodes the Layer I or II frame that the reader holds into the filters and the sink. Returns
// false when the frame is dropped for a CRC mismatch (nothing reaches the filters or the sink).
bool DecodeLayer12Frame(FrameReader& reader, const FrameHeader& header, CrcRegister* crc,
                        PolyphaseSynth& filter0, PolyphaseSynth* filter1, PcmSink& sink);
