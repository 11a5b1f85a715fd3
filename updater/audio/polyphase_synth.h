// The synthesis subband filter: 32 subband samples of one channel in, 32 PCM samples out.
#pragma once

#include "updater/audio/pcm_sink.h"

#include <cstring>

// Matrixed vectors of the last 16 groups; slot (position + t) & 15 is t groups old. Only the half
// that the window step reads is kept: V[0..31] for even ages, V[32..63] for odd.
using SynthesisHistory = float[16][2][32];

// One group through the filter: matrixes the 32 inputs into history[position], windows and sums,
// and writes the 32 sums times scale, clamped to -32768..32767 and truncated toward zero, to pcm.
// The baseline build and the AVX2 build (null where the processor or compiler has none) do the
// same operations in the same order and give the same results.
using SynthesisStep = void (*)(const float* inputs, SynthesisHistory& history, int position,
                               float scale, int* pcm);
extern const SynthesisStep kSynthesisBaseline;
extern const SynthesisStep kSynthesisAvx2;

class PolyphaseSynth {
  public:
    PolyphaseSynth(int channel, double scale);

    void InputSample(double value, int subband) {
        inputs_[subband & 31] = static_cast<float>(value);
    }
    // All 32 subbands at once, in subband order.
    void InputSamples(const float* values) { std::memcpy(inputs_, values, sizeof inputs_); }
    // Computes 32 PCM samples from the inputs into the sink, then clears the inputs.
    void Calculate(PcmSink& sink);

  private:
    alignas(32) SynthesisHistory history_ = {};
    int position_ = 15;
    alignas(32) float inputs_[32] = {};
    int channel_;
    float scale_;
    SynthesisStep step_;
};
