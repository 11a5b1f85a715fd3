// Layer III: side information, main data through the bit reservoir, scale factors, Huffman
// decoding, requantisation, stereo processing, reordering, alias reduction, IMDCT with
// overlap-add and frequency inversion, then the synthesis filters.
#pragma once

#include "updater/audio/bit_reservoir.h"
#include "updater/audio/frame_reader.h"
#include "updater/audio/pcm_sink.h"
#include "updater/audio/polyphase_synth.h"

// Outputs of the 36-point IMDCT kept per matrix row, rounded up to whole vectors of 8 floats.
constexpr int kImdctRow = 40;

// The hybrid filter bank's inner loops. imdct36: y[i] = sum over k < 18 of in[k] m[k][i], for
// i < 36. aliasButterflies: the eight butterflies across each of the first boundaries subband
// boundaries of the lines xr, with the coefficients cs and ca. The baseline build and the AVX2
// build (null where the compiler makes none; to be called only where CpuHasAvx2()) do the same
// operations in the same order and give the same results.
struct HybridKernels {
    void (*imdct36)(const float (*m)[kImdctRow], const float* in, float* y);
    void (*aliasButterflies)(const float* cs, const float* ca, float* xr, int boundaries);
};
extern const HybridKernels kHybridBaseline;
extern const HybridKernels kHybridAvx2;

class Layer3FrameDecoder {
  public:
    Layer3FrameDecoder(FrameReader& reader, const FrameHeader& header, PolyphaseSynth& filter0,
                       PolyphaseSynth* filter1, PcmSink& sink);

    // Decodes the frame the reader holds. A frame whose main data reaches back before what the
    // reservoir holds (the stream started in the middle) or whose side information is invalid
    // is dropped: no samples and no FrameDone. A granule whose data is damaged (a bit sequence
    // that is no code, values outside the standard's ranges) is decoded as silence.
    void DecodeFrame();

  private:
    struct Granule {
        int part23Length = 0;
        int bigValues = 0;
        int globalGain = 0;
        int scalefacCompress = 0;
        bool windowSwitching = false;
        int blockType = 0;
        bool mixed = false;
        int tableSelect[3] = {};
        int subblockGain[3] = {};
        int region0Count = 0;
        int region1Count = 0;
        int preflag = 0;
        int scalefacScale = 0;
        int count1Table = 0;
        bool ShortBlocks() const { return windowSwitching && blockType == 2; }
    };

    bool ReadSideInfo();
    void ReadScaleFactors(int gr, int ch);
    bool DecodeHuffman(const Granule& g, int ch, std::int64_t part2Start);
    void Requantize(const Granule& g, int ch);
    // Stereo processing of a granule: middle/side, intensity (with middle/side below it).
    void JointStereo(int gr);
    void MidSide(int from, int to);
    void IntensityStereo(int gr, bool ms);
    // The stages from the stereo-processed lines to the synthesis, in order. count is the
    // number of lines that may be nonzero.
    void Hybrid(const Granule& g, int ch);
    int Reorder(const Granule& g, int ch);
    int AliasReduction(const Granule& g, int ch, int count);
    void ImdctOverlap(const Granule& g, int ch, int count, float (*out)[18]);
    static void FrequencyInversion(float (*out)[18]);

    FrameReader& reader_;
    const FrameHeader& header_;
    PolyphaseSynth* filters_[2];
    PcmSink& sink_;
    int channels_;
    const int* longBands_;  // 23 boundaries
    const int* shortBands_; // 14 boundaries
    BitReservoir reservoir_;

    int mainDataBegin_ = 0;
    int scfsi_[2][4] = {};
    Granule granules_[2][2];

    int scalefacL_[2][23] = {};
    int scalefacS_[2][13][3] = {};
    int values_[2][576] = {}; // Huffman output
    int nonzero_[2] = {};     // lines up to the last nonzero one
    float xr_[2][576] = {};   // requantised, then stereo-processed, reordered, alias-reduced
    float overlap_[2][32][18] = {};
};
