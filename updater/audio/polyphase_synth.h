// The synthesis subband filter: 32 subband samples of one channel in, 32 PCM samples out.
#pragma once

#include "updater/audio/pcm_sink.h"

// Groups worked on at once: the matrixing of that many groups runs as one vector operation per
// step.
#ifdef __GNUC__
constexpr int kSynthesisLanes = 8;
#else
constexpr int kSynthesisLanes = 1;
#endif

// Matrixed vectors of the last groups; slot (position + t) & 31 is t groups old. Only the half
// that the window step reads is kept: V[0..31] for even ages, V[32..63] for odd. The window
// reads 16 slots; the other 16 take the vectors of a batch before their turn.
using SynthesisHistory = float[32][2][32];

// count (1 to kSynthesisLanes) groups through the filter, in time order: in[stride * k + j] is
// subband k of group j; all kSynthesisLanes values from each in + stride * k are read. Matrixes
// each group j into history[(position - j) & 31], windows and sums, and writes the sums times
// scale, clamped to -32768..32767 and truncated toward zero, to pcm[32 * j] to pcm[32 * j + 31].
// The baseline build and the AVX2 build (null where the compiler makes none; to be called only
// where CpuHasAvx2()) do the same operations in the same order and give the same results.
using SynthesisBatch = void (*)(const float* in, int stride, int count, SynthesisHistory& history,
                                int position, float scale, int* pcm);
extern const SynthesisBatch kSynthesisBaseline;
extern const SynthesisBatch kSynthesisAvx2;

class PolyphaseSynth {
  public:
    PolyphaseSynth(int channel, double scale);

    // Input of the current group, or of the group ahead groups later (up to kMostAhead).
    // Subbands not given stay 0.
    void InputSample(double value, int subband, int ahead = 0) {
        inputs_[subband & 31][pending_ + ahead] = static_cast<float>(value);
    }
    // Ends groups groups (up to kMostAhead + 1). Their PCM samples reach the sink when a batch
    // is full or at Flush, in time order.
    void Calculate(PcmSink& sink, int groups = 1) {
        pending_ += groups;
        if (pending_ + kMostAhead + 1 > kInputGroups) Flush(sink);
    }
    // The PCM samples of the groups ended so far.
    void Flush(PcmSink& sink);
    // slots groups at once (after any pending ones): in[slots * k + j] is subband k of group j,
    // and kSynthesisLanes - 1 readable values follow the last.
    void CalculateSlots(const float* in, int slots, PcmSink& sink);

    // A Layer II group's three samples are given at once.
    static constexpr int kMostAhead = 2;

  private:
    static constexpr int kInputGroups =
        kSynthesisLanes > kMostAhead + 1 ? kSynthesisLanes : kMostAhead + 1;

    void Run(const float* in, int stride, int count, PcmSink& sink);

    alignas(32) SynthesisHistory history_ = {};
    int position_ = 31;
    alignas(32) float inputs_[32][kInputGroups] = {};
    int pending_ = 0;
    int channel_;
    float scale_;
    SynthesisBatch batch_;
};
