// The decoder's fast paths against their plain twins on random input: the AVX2 builds of the
// synthesis filter and of the hybrid filter bank's loops against their baseline builds, a batch
// of groups against the same groups one at a time, and the sink's halving as the samples arrive
// against HalveSampleRate over the captured stream.
#include "tests/audio/audio_test_util.h"
#include "updater/audio/cpu_dispatch.h"
#include "updater/audio/layer3_decoder.h"
#include "updater/audio/polyphase_synth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {

struct History {
    SynthesisHistory values;
};

struct Output {
    std::vector<int> pcm;
    std::unique_ptr<History> history;
};

// groups groups of random subband samples (up to full scale, so that some sums clip) through
// batch, count at a time, from a random history.
Output Synthesize(SynthesisBatch batch, int groups, int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    Output run{std::vector<int>(32 * groups), std::make_unique<History>()};
    for (auto& slot : run.history->values)
        for (auto& half : slot)
            for (float& v : half) v = 0.25f * value(random);
    std::vector<float> in(32 * groups + kSynthesisLanes);
    for (float& v : in) v = value(random);
    int position = 31;
    for (int first = 0; first < groups; first += count) {
        const int n = std::min(count, groups - first);
        batch(in.data() + first, groups, n, run.history->values, position, 32768.0f,
              run.pcm.data() + 32 * first);
        position = (position - n) & 31;
    }
    return run;
}

TEST(Synthesis, VectorBuildMatchesTheBaselineOnRandomInput) {
#ifdef VARNHOLT_AVX2_CLONES
    if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    for (unsigned seed = 1; seed <= 20; ++seed) {
        const Output base = Synthesize(kSynthesisBaseline, 40, kSynthesisLanes, seed);
        const Output vector = Synthesize(kSynthesisAvx2, 40, kSynthesisLanes, seed);
        ASSERT_EQ(vector.pcm, base.pcm) << "seed " << seed;
        ASSERT_EQ(std::memcmp(vector.history.get(), base.history.get(), sizeof(SynthesisHistory)),
                  0)
            << "seed " << seed;
    }
#else
    GTEST_SKIP() << "no AVX2 build with this compiler";
#endif
}

// Random matrices, lines and coefficients: both builds must give the same bits.
TEST(HybridFilterBank, VectorBuildMatchesTheBaselineOnRandomInput) {
#ifdef VARNHOLT_AVX2_CLONES
    if (!CpuHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    auto fill = [&](std::vector<float>& values) {
        for (float& v : values) v = value(random);
    };
    std::vector<float> m(18 * kImdctRow), in(18), cs(8), ca(8), xr(576);
    for (int trial = 0; trial < 200; ++trial) {
        fill(m);
        fill(in);
        const auto rows = reinterpret_cast<const float(*)[kImdctRow]>(m.data());
        float base[36], vector[36];
        kHybridBaseline.imdct36(rows, in.data(), base);
        kHybridAvx2.imdct36(rows, in.data(), vector);
        ASSERT_EQ(std::memcmp(vector, base, sizeof base), 0) << "IMDCT, trial " << trial;

        fill(cs);
        fill(ca);
        fill(xr);
        std::vector<float> reduced = xr;
        const int boundaries = trial % 32;
        kHybridBaseline.aliasButterflies(cs.data(), ca.data(), xr.data(), boundaries);
        kHybridAvx2.aliasButterflies(cs.data(), ca.data(), reduced.data(), boundaries);
        ASSERT_EQ(std::memcmp(reduced.data(), xr.data(), sizeof(float) * 576), 0)
            << "alias reduction, trial " << trial;
    }
#else
    GTEST_SKIP() << "no AVX2 build with this compiler";
#endif
}

TEST(Synthesis, BatchesGiveWhatSingleGroupsGive) {
    for (const int count : {2, 3, kSynthesisLanes}) {
        const Output single = Synthesize(kSynthesisBaseline, 37, 1, 5);
        const Output batched = Synthesize(kSynthesisBaseline, 37, count, 5);
        EXPECT_EQ(batched.pcm, single.pcm) << count << " at once";
    }
}

// A sink that halves against one that captures, fed the same runs of samples: odd runs leave a
// sample of a pair waiting, and an unpaired last sample is averaged with silence.
TEST(Synthesis, SinkHalvingMatchesHalvingTheCapture) {
    struct Case {
        int channels;
        std::vector<int> runs; // samples per PutSamples call, for each channel in turn
    };
    const Case cases[] = {
        {2, {32, 32, 32}}, {2, {3, 5, 32, 1}}, {2, {7}}, {1, {32, 32}}, {1, {5, 1, 2, 9}}};
    FrameHeader header;
    std::mt19937 random(3);
    std::uniform_int_distribution<int> value(-32768, 32767);
    for (const Case& c : cases) {
        PcmCapture whole, halved;
        plat::WaveOut devices[2] = {};
        {
            CaptureSink plain(c.channels, header, &devices[0], whole);
            CaptureSink halving(c.channels, header, &devices[1], halved, true);
            for (const int n : c.runs) {
                for (int ch = 0; ch < c.channels; ++ch) {
                    std::vector<int> samples(n);
                    for (int& s : samples) s = value(random);
                    plain.PutSamples(ch, samples.data(), n);
                    halving.PutSamples(ch, samples.data(), n);
                }
            }
        }
        std::vector<std::uint8_t> stereo = whole.bytes;
        if (c.channels == 1) {
            stereo.clear();
            for (std::size_t i = 0; i + 1 < whole.bytes.size(); i += 2)
                stereo.insert(stereo.end(), {whole.bytes[i], whole.bytes[i + 1], whole.bytes[i],
                                             whole.bytes[i + 1]});
        }
        std::vector<std::uint8_t> expected(stereo.size() + 8);
        expected.resize(HalveSampleRate(stereo.data(), expected.data(), stereo.size()));
        EXPECT_EQ(halved.bytes, expected)
            << c.channels << " channels, " << c.runs.size() << " runs";
        // Against the limit, a halved frame counts as the pair it stands for.
        const std::size_t pair = 4 * std::size_t(c.channels);
        EXPECT_EQ(halved.decoded, (whole.bytes.size() + pair - 1) / pair * pair);
    }
}

} // namespace
