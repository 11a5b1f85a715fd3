// The synthesis subband filter: 32 subband samples of one channel in, 32 PCM samples out.
#pragma once

#include "updater/audio/pcm_sink.h"

#include <cstring>

class PolyphaseSynth {
  public:
    PolyphaseSynth(int channel, double scale);

    void InputSample(double value, int subband) { inputs_[subband & 31] = value; }
    // All 32 subbands at once, in subband order.
    void InputSamples(const double* values) { std::memcpy(inputs_, values, sizeof inputs_); }
    // Computes 32 PCM samples from the inputs into the sink, then clears the inputs.
    void Calculate(PcmSink& sink);

  private:
    // Matrixed vectors of the last 16 groups; slot (position_ + t) & 15 is t groups old. Only
    // the half that the window step reads is kept: V[0..31] for even ages, V[32..63] for odd.
    double history_[16][2][32] = {};
    int position_ = 15;
    double inputs_[32] = {};
    int channel_;
    double scale_;
};
