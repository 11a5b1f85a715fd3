#include "updater/audio/layer3_decoder.h"

#include "updater/audio/cpu_dispatch.h"
#include "updater/audio/huffman_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Scale-factor band boundaries (Table 3-B.8) for 44100, 48000 and 32000 Hz.
constexpr int kLongBands[3][23] = {
    {0,  4,  8,   12,  16,  20,  24,  30,  36,  44,  52, 62,
     74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
    {0,  4,  8,   12,  16,  20,  24,  30,  36,  42,  50, 60,
     72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
    {0,  4,   8,   12,  16,  20,  24,  30,  36,  44,  54, 66,
     82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
};
constexpr int kShortBands[3][14] = {
    {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192},
    {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192},
    {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192},
};
constexpr int kPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr int kSlen[2][16] = {{0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
                              {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3}};
// Alias-reduction coefficients c_i, held in single precision.
constexpr float kAliasC[8] = {-0.6f,   -0.535f, -0.33f,   -0.185f,
                              -0.095f, -0.041f, -0.0142f, -0.0037f};
constexpr int kMaxMagnitude = 8206; // 15 + 2^13 - 1

struct Tables {
    // sign(v) |v|^(4/3) for v = -8206 to 8206, at index v + 8206.
    float signedPow43[2 * kMaxMagnitude + 1];
    double pow2Half[64]; // 2^(-i/2)
    float cs[8], ca[8];
    // The 36-point IMDCT with the window of block type 0, 1 or 3 folded in: imdct36[type][k][i]
    // = w[i] cos(pi / 72 (2i + 1 + 18)(2k + 1)) weighs input k in output i (0 to 35).
    alignas(32) float imdct36[4][18][kImdctRow];
    // The 12-point IMDCT of short blocks with their window folded in: [k][i], i 0 to 11.
    float imdct12[6][12];
    float intensity[7][2];

    Tables() {
        const double pi = std::acos(-1.0);
        for (int i = 0; i <= kMaxMagnitude; ++i) {
            const float p = static_cast<float>(std::pow(double(i), 4.0 / 3.0));
            signedPow43[kMaxMagnitude + i] = p;
            signedPow43[kMaxMagnitude - i] = -p;
        }
        for (int i = 0; i < 64; ++i) pow2Half[i] = std::pow(2.0, -0.5 * i);
        for (int i = 0; i < 8; ++i) {
            const double c = kAliasC[i];
            cs[i] = static_cast<float>(1.0 / std::sqrt(1.0 + c * c));
            ca[i] = static_cast<float>(c / std::sqrt(1.0 + c * c));
        }
        double windows[4][36];
        for (int i = 0; i < 36; ++i) {
            const double longWindow = std::sin(pi / 36 * (i + 0.5));
            windows[0][i] = longWindow;
            windows[1][i] = i < 18   ? longWindow
                            : i < 24 ? 1.0
                            : i < 30 ? std::sin(pi / 12 * (i - 18 + 0.5))
                                     : 0.0;
            windows[3][i] = i < 6    ? 0.0
                            : i < 12 ? std::sin(pi / 12 * (i - 6 + 0.5))
                            : i < 18 ? 1.0
                                     : longWindow;
            windows[2][i] = i < 12 ? std::sin(pi / 12 * (i + 0.5)) : 0.0;
        }
        for (int type = 0; type < 4; ++type)
            for (int k = 0; k < 18; ++k)
                for (int i = 0; i < kImdctRow; ++i)
                    imdct36[type][k][i] =
                        i < 36
                            ? static_cast<float>(windows[type][i] *
                                                 std::cos(pi / 72 * (2 * i + 1 + 18) * (2 * k + 1)))
                            : 0.0f;
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 12; ++i)
                imdct12[k][i] = static_cast<float>(
                    windows[2][i] * std::cos(pi / 24 * (2 * i + 1 + 6) * (2 * k + 1)));
        for (int p = 0; p < 7; ++p) {
            const double a = p * pi / 12;
            const double s = std::sin(a), c = std::cos(a);
            intensity[p][0] = static_cast<float>(s / (s + c));
            intensity[p][1] = static_cast<float>(c / (s + c));
        }
    }
};

const Tables& T() {
    static const Tables tables;
    return tables;
}

// Decodes one symbol; -1 for a bit sequence that is no code of the table.
int DecodeSymbol(BitReservoir& r, const HuffmanLookup& lookup) {
    const HuffmanEntry* level = lookup.entries;
    int width = lookup.rootBits;
    for (;;) {
        const HuffmanEntry& e = level[r.Peek(width)];
        if (e.kind == 1) {
            r.Skip(e.bits);
            return e.value;
        }
        if (e.kind != 2) return -1;
        r.Skip(width);
        width = e.bits;
        level = lookup.entries + e.value;
    }
}

// y[i] = sum over k of in[k] m[k][i]: one long block's windowed IMDCT, in runs of 8 outputs
// whose sums stay in registers.
VARNHOLT_CLONED_BODY void Imdct36Body(const float (*m)[kImdctRow], const float* in, float* y) {
    float s[kImdctRow];
    for (int run = 0; run < kImdctRow; run += 8) {
        float acc[8];
        for (int l = 0; l < 8; ++l) acc[l] = m[0][run + l] * in[0];
#ifdef __GNUC__
#pragma GCC unroll 17
#endif
        for (int k = 1; k < 18; ++k)
            for (int l = 0; l < 8; ++l) acc[l] += m[k][run + l] * in[k];
        for (int l = 0; l < 8; ++l) s[run + l] = acc[l];
    }
    std::memcpy(y, s, sizeof(float) * 36);
}

void Imdct36Baseline(const float (*m)[kImdctRow], const float* in, float* y) {
    Imdct36Body(m, in, y);
}

#ifdef VARNHOLT_AVX2_CLONES
VARNHOLT_TARGET_AVX2 void Imdct36Avx2(const float (*m)[kImdctRow], const float* in, float* y) {
    Imdct36Body(m, in, y);
}
#endif

void Imdct36(int type, const float* in, float* y) {
#ifdef VARNHOLT_AVX2_CLONES
    if (CpuHasAvx2()) return Imdct36Avx2(T().imdct36[type], in, y);
#endif
    Imdct36Baseline(T().imdct36[type], in, y);
}

// The eight butterflies across each of the first boundaries subband boundaries, the lower
// side taken in reverse order so that both sides are whole vectors.
VARNHOLT_CLONED_BODY void AliasBody(const float* cs, const float* ca, float* xr, int boundaries) {
    for (int sb = 1; sb <= boundaries; ++sb) {
        float* low = xr + 18 * sb - 8;
        float* high = xr + 18 * sb;
        float a[8], b[8];
        for (int i = 0; i < 8; ++i) {
            a[i] = low[7 - i];
            b[i] = high[i];
        }
        float lowOut[8], highOut[8];
        for (int i = 0; i < 8; ++i) {
            lowOut[i] = a[i] * cs[i] - b[i] * ca[i];
            highOut[i] = b[i] * cs[i] + a[i] * ca[i];
        }
        for (int i = 0; i < 8; ++i) {
            low[7 - i] = lowOut[i];
            high[i] = highOut[i];
        }
    }
}

void AliasBaseline(const float* cs, const float* ca, float* xr, int boundaries) {
    AliasBody(cs, ca, xr, boundaries);
}

#ifdef VARNHOLT_AVX2_CLONES
VARNHOLT_TARGET_AVX2 void AliasAvx2(const float* cs, const float* ca, float* xr, int boundaries) {
    AliasBody(cs, ca, xr, boundaries);
}
#endif

void AliasButterflies(const float* cs, const float* ca, float* xr, int boundaries) {
#ifdef VARNHOLT_AVX2_CLONES
    if (CpuHasAvx2()) return AliasAvx2(cs, ca, xr, boundaries);
#endif
    AliasBaseline(cs, ca, xr, boundaries);
}

// Three short blocks' windowed 12-point IMDCTs overlapped into the 36 outputs of the subband.
void Imdct12(const float* in, float* y) {
    const Tables& t = T();
    std::fill(y, y + 36, 0.0f);
    for (int w = 0; w < 3; ++w) {
        float s[12] = {};
        for (int k = 0; k < 6; ++k)
            for (int i = 0; i < 12; ++i) s[i] += t.imdct12[k][i] * in[6 * w + k];
        for (int i = 0; i < 12; ++i) y[6 + 6 * w + i] += s[i];
    }
}

} // namespace

const HybridKernels kHybridBaseline = {Imdct36Baseline, AliasBaseline};
#ifdef VARNHOLT_AVX2_CLONES
const HybridKernels kHybridAvx2 = {Imdct36Avx2, AliasAvx2};
#else
const HybridKernels kHybridAvx2 = {nullptr, nullptr};
#endif

Layer3FrameDecoder::Layer3FrameDecoder(FrameReader& reader, const FrameHeader& header,
                                       PolyphaseSynth& filter0, PolyphaseSynth* filter1,
                                       PcmSink& sink)
    : reader_(reader), header_(header), filters_{&filter0, filter1}, sink_(sink),
      channels_(header.SingleChannel() || !filter1 ? 1 : 2),
      longBands_(kLongBands[header.frequencyIndex]),
      shortBands_(kShortBands[header.frequencyIndex]) {
    T();
}

bool Layer3FrameDecoder::ReadSideInfo() {
    FrameReader& r = reader_;
    bool valid = true;
    mainDataBegin_ = static_cast<int>(r.GetBits(9));
    r.GetBits(channels_ == 1 ? 5 : 3);
    for (int ch = 0; ch < channels_; ++ch)
        for (int band = 0; band < 4; ++band) scfsi_[ch][band] = static_cast<int>(r.GetBits(1));
    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels_; ++ch) {
            Granule& g = granules_[gr][ch];
            g = Granule{};
            g.part23Length = static_cast<int>(r.GetBits(12));
            g.bigValues = static_cast<int>(r.GetBits(9));
            g.globalGain = static_cast<int>(r.GetBits(8));
            g.scalefacCompress = static_cast<int>(r.GetBits(4));
            g.windowSwitching = r.GetBits(1) != 0;
            if (g.windowSwitching) {
                g.blockType = static_cast<int>(r.GetBits(2));
                g.mixed = r.GetBits(1) != 0;
                g.tableSelect[0] = static_cast<int>(r.GetBits(5));
                g.tableSelect[1] = static_cast<int>(r.GetBits(5));
                for (int& s : g.subblockGain) s = static_cast<int>(r.GetBits(3));
                // Window switching with the normal block type is forbidden. The rest is still
                // read, so that the main data is taken from its place.
                if (g.blockType == 0) valid = false;
                g.region0Count = g.blockType == 2 && !g.mixed ? 8 : 7;
                g.region1Count = 20 - g.region0Count;
            } else {
                for (int& t : g.tableSelect) t = static_cast<int>(r.GetBits(5));
                g.region0Count = static_cast<int>(r.GetBits(4));
                g.region1Count = static_cast<int>(r.GetBits(3));
            }
            g.preflag = static_cast<int>(r.GetBits(1));
            g.scalefacScale = static_cast<int>(r.GetBits(1));
            g.count1Table = static_cast<int>(r.GetBits(1));
        }
    }
    return valid;
}

void Layer3FrameDecoder::DecodeFrame() {
    const bool sideInfoValid = ReadSideInfo();

    // The frame's main data joins the reservoir whatever happens to the frame, since the
    // following frames may reach back into it.
    const std::int64_t frameStart = reservoir_.PutCount();
    int count = header_.mainDataLength;
    const std::uint8_t* mainData = reader_.TakeBytes(count);
    for (int i = 0; i < count; ++i) reservoir_.Put(mainData[i]);
    if (!sideInfoValid) return;

    const std::int64_t mainDataEnd = (reservoir_.TotalBitsRead() + 7) / 8;
    const std::int64_t mainDataStart = frameStart - mainDataBegin_;
    if (mainDataStart < mainDataEnd) return; // not in the reservoir: the frame is dropped
    if (reservoir_.PutCount() - mainDataStart > BitReservoir::kSize) return;
    reservoir_.SetBitPosition(mainDataStart * 8);

    for (int gr = 0; gr < 2; ++gr) {
        for (int ch = 0; ch < channels_; ++ch) {
            const Granule& g = granules_[gr][ch];
            const std::int64_t part2Start = reservoir_.TotalBitsRead();
            ReadScaleFactors(gr, ch);
            const bool ok = DecodeHuffman(g, ch, part2Start);
            // Stuffing bits are skipped, and a last quadruple that ran past the part is given
            // back: the next part starts where this one's length says.
            reservoir_.SetBitPosition(part2Start + g.part23Length);
            if (!ok) {
                std::memset(values_[ch], 0, sizeof values_[ch]);
                nonzero_[ch] = 0;
            }
            Requantize(g, ch);
        }
        JointStereo(gr);
        for (int ch = 0; ch < channels_; ++ch) Hybrid(granules_[gr][ch], ch);
    }
    sink_.FrameDone();
}

void Layer3FrameDecoder::ReadScaleFactors(int gr, int ch) {
    const Granule& g = granules_[gr][ch];
    const int slen1 = kSlen[0][g.scalefacCompress];
    const int slen2 = kSlen[1][g.scalefacCompress];
    BitReservoir& r = reservoir_;
    int* l = scalefacL_[ch];
    int(*s)[3] = scalefacS_[ch];
    if (g.ShortBlocks()) {
        int band = 0;
        if (g.mixed) {
            for (; band < 8; ++band) l[band] = static_cast<int>(r.Get(slen1));
            band = 3;
        }
        for (; band < 12; ++band)
            for (int w = 0; w < 3; ++w)
                s[band][w] = static_cast<int>(r.Get(band < 6 ? slen1 : slen2));
        for (int w = 0; w < 3; ++w) s[12][w] = 0;
        return;
    }
    static constexpr int kGroups[5] = {0, 6, 11, 16, 21};
    for (int group = 0; group < 4; ++group) {
        if (gr == 1 && scfsi_[ch][group]) continue; // granule 0's values stand
        const int bits = group < 2 ? slen1 : slen2;
        for (int band = kGroups[group]; band < kGroups[group + 1]; ++band)
            l[band] = static_cast<int>(r.Get(bits));
    }
    l[21] = l[22] = 0;
}

bool Layer3FrameDecoder::DecodeHuffman(const Granule& g, int ch, std::int64_t part2Start) {
    int* is = values_[ch];
    std::memset(is, 0, sizeof values_[ch]);
    nonzero_[ch] = 0;
    const std::int64_t end = part2Start + g.part23Length;
    if (g.bigValues > 288 || reservoir_.TotalBitsRead() > end) return false;

    int region1, region2;
    if (g.ShortBlocks()) {
        region1 = 36;
        region2 = 576;
    } else {
        region1 = longBands_[std::min(g.region0Count + 1, 22)];
        region2 = longBands_[std::min(g.region0Count + g.region1Count + 2, 22)];
    }

    BitReservoir& r = reservoir_;
    const int bigEnd = 2 * g.bigValues;
    int line = 0;
    for (int region = 0; region < 3; ++region) {
        const int regionEnd = std::min(bigEnd, region == 0 ? region1 : region == 1 ? region2 : 576);
        if (line >= regionEnd) continue;
        const int tableNumber = g.tableSelect[region];
        const HuffmanCodeTable& table = kPairTables[tableNumber];
        if (!table.codes) {
            if (tableNumber != 0) return false; // tables 4 and 14 do not exist
            line = regionEnd;                   // table 0: all zero
            continue;
        }
        const HuffmanLookup& lookup = PairLookup(tableNumber);
        const int linbits = table.linbits;
        for (; line < regionEnd; line += 2) {
            const int symbol = DecodeSymbol(r, lookup);
            if (symbol < 0) return false;
            int x = symbol >> 4, y = symbol & 15;
            if (linbits && x == 15) x += static_cast<int>(r.Get(linbits));
            if (x && r.Get(1)) x = -x;
            if (linbits && y == 15) y += static_cast<int>(r.Get(linbits));
            if (y && r.Get(1)) y = -y;
            is[line] = x;
            is[line + 1] = y;
        }
    }
    line = std::max(line, bigEnd);
    if (r.TotalBitsRead() > end) return false;

    const HuffmanLookup& quad = QuadLookup(g.count1Table);
    while (line <= 572 && r.TotalBitsRead() < end) {
        const int symbol = DecodeSymbol(r, quad);
        if (symbol < 0) return false;
        int q[4];
        for (int k = 0; k < 4; ++k) {
            q[k] = (symbol >> (3 - k)) & 1;
            if (q[k] && r.Get(1)) q[k] = -1;
        }
        if (r.TotalBitsRead() > end) break; // the quadruple ran past the part: not ours
        for (int k = 0; k < 4; ++k) is[line + k] = q[k];
        line += 4;
    }
    nonzero_[ch] = line;
    return true;
}

void Layer3FrameDecoder::Requantize(const Granule& g, int ch) {
    const Tables& t = T();
    const int* is = values_[ch];
    float* xr = xr_[ch];
    const int count = nonzero_[ch];
    std::fill(xr + count, xr + 576, 0.0f);
    if (count == 0) return;
    const double gain = std::pow(2.0, 0.25 * (g.globalGain - 210));
    const int multiplier = 1 + g.scalefacScale; // in halves of an octave step
    // Huffman values stay within +-kMaxMagnitude (15 plus 13 linbits).
    const float* power = t.signedPow43 + kMaxMagnitude;
    auto lines = [&](int from, int to, double factor) {
        const float f = static_cast<float>(factor);
        for (int i = from; i < to; ++i) xr[i] = power[is[i]] * f;
    };

    int line = 0;
    if (!g.ShortBlocks() || g.mixed) {
        const int longEnd = std::min(count, g.ShortBlocks() ? longBands_[8] : 576);
        for (int band = 0; band < 22 && line < longEnd; ++band) {
            const int exponent = multiplier * (scalefacL_[ch][band] + g.preflag * kPretab[band]);
            const int end = std::min(longBands_[band + 1], longEnd);
            lines(line, end, gain * t.pow2Half[std::min(exponent, 63)]);
            line = end;
        }
        if (!g.ShortBlocks()) return;
        line = longBands_[8];
    }
    for (int band = g.mixed ? 3 : 0; band < 13 && line < count; ++band) {
        const int width = shortBands_[band + 1] - shortBands_[band];
        for (int w = 0; w < 3 && line < count; ++w) {
            const int exponent = 4 * g.subblockGain[w] + multiplier * scalefacS_[ch][band][w];
            const int end = std::min(line + width, count);
            lines(line, end, gain * t.pow2Half[std::min(exponent, 63)]);
            line = end;
        }
    }
}

void Layer3FrameDecoder::JointStereo(int gr) {
    if (channels_ != 2 || header_.mode != FrameHeader::kJointStereo) return;
    const bool ms = (header_.modeExtension & 2) != 0;
    if (header_.modeExtension & 1)
        IntensityStereo(gr, ms);
    else if (ms)
        MidSide(0, std::max(nonzero_[0], nonzero_[1]));
}

void Layer3FrameDecoder::MidSide(int from, int to) {
    float* left = xr_[0];
    float* right = xr_[1];
    const float root = static_cast<float>(1.0 / std::sqrt(2.0));
    for (int i = from; i < to; ++i) {
        const float m = left[i], s = right[i];
        left[i] = (m + s) * root;
        right[i] = (m - s) * root;
    }
}

void Layer3FrameDecoder::IntensityStereo(int gr, bool ms) {
    float* left = xr_[0];
    float* right = xr_[1];
    const Tables& t = T();
    // Lines below the intensity part take the middle/side rule when it is on, else stay.
    auto plain = [&](int from, int to) {
        if (ms) MidSide(from, to);
    };
    // Intensity position p for lines from..to: 7 (or a value beyond the table) means the band is
    // not intensity coded and takes the plain rule.
    auto intensityLines = [&](int from, int to, int p) {
        if (p >= 7) {
            plain(from, to);
            return;
        }
        for (int i = from; i < to; ++i) {
            const float v = left[i];
            left[i] = v * t.intensity[p][0];
            right[i] = v * t.intensity[p][1];
        }
    };

    const Granule& g = granules_[gr][1];
    const int* rightValues = values_[1];
    if (!g.ShortBlocks()) {
        // Intensity from the band above the right channel's last nonzero line.
        int last = nonzero_[1] - 1;
        while (last >= 0 && rightValues[last] == 0) --last;
        int band = 0;
        while (band < 22 && longBands_[band + 1] <= last) ++band;
        if (last >= 0) ++band;
        plain(0, longBands_[band]);
        for (; band < 22; ++band)
            intensityLines(longBands_[band], longBands_[band + 1],
                           scalefacL_[1][band < 21 ? band : 20]);
        return;
    }

    // Short blocks: each window from the band above its own last nonzero band.
    const int firstShort = g.mixed ? 3 : 0;
    bool anyShortNonzero = false;
    for (int w = 0; w < 3; ++w) {
        int top = firstShort - 1;
        for (int band = 12; band >= firstShort && top < firstShort; --band) {
            const int width = shortBands_[band + 1] - shortBands_[band];
            const int start = 3 * shortBands_[band] + w * width;
            for (int i = 0; i < width; ++i)
                if (rightValues[start + i]) {
                    top = band;
                    break;
                }
            if (top >= firstShort) break;
        }
        if (top >= firstShort) anyShortNonzero = true;
        for (int band = firstShort; band < 13; ++band) {
            const int width = shortBands_[band + 1] - shortBands_[band];
            const int start = 3 * shortBands_[band] + w * width;
            if (band <= top)
                plain(start, start + width);
            else
                intensityLines(start, start + width, scalefacS_[1][band < 12 ? band : 11][w]);
        }
    }
    if (!g.mixed) return;
    // The long part of mixed blocks is intensity coded only above the right channel's last
    // nonzero long band, and only when no short window carries the right channel.
    int longFrom = 8;
    if (!anyShortNonzero) {
        int last = longBands_[8] - 1;
        while (last >= 0 && rightValues[last] == 0) --last;
        longFrom = 0;
        while (longFrom < 8 && longBands_[longFrom + 1] <= last) ++longFrom;
        if (last >= 0) ++longFrom;
    }
    plain(0, longBands_[longFrom]);
    for (int band = longFrom; band < 8; ++band)
        intensityLines(longBands_[band], longBands_[band + 1], scalefacL_[1][band]);
}

int Layer3FrameDecoder::Reorder(const Granule& g, int ch) {
    float* xr = xr_[ch];
    // Lines that may be nonzero: intensity stereo fills the right channel above its own lines.
    int count = std::max(nonzero_[0], channels_ == 2 ? nonzero_[1] : 0);
    if (channels_ == 2 && header_.mode == FrameHeader::kJointStereo && (header_.modeExtension & 1))
        count = 576;
    if (!g.ShortBlocks()) return count;
    // The short part from band-window order to subband-window order: xr[18 * subband + 6 *
    // window + k] for frequency 6 * subband + k of a window.
    float reordered[576];
    const int longEnd = g.mixed ? 36 : 0;
    for (int band = g.mixed ? 3 : 0; band < 13; ++band) {
        const int width = shortBands_[band + 1] - shortBands_[band];
        for (int w = 0; w < 3; ++w) {
            const int start = 3 * shortBands_[band] + w * width;
            for (int i = 0; i < width; ++i) {
                const int f = shortBands_[band] + i;
                reordered[18 * (f / 6) + 6 * w + f % 6] = xr[start + i];
            }
        }
    }
    std::memcpy(xr + longEnd, reordered + longEnd, sizeof(float) * (576 - longEnd));
    return 576;
}

int Layer3FrameDecoder::AliasReduction(const Granule& g, int ch, int count) {
    // Between long-block subbands only: for mixed blocks between 0 and 1, for short none.
    if (g.ShortBlocks() && !g.mixed) return count;
    const Tables& t = T();
    float* xr = xr_[ch];
    const int boundaries = g.ShortBlocks() ? 1 : 31;
    int sb = 1;
    while (sb <= boundaries && 18 * sb - 8 < count) ++sb;
    AliasButterflies(t.cs, t.ca, xr, sb - 1);
    return std::max(count, 18 * (sb - 1) + 8); // the butterflies spread into the next subband
}

void Layer3FrameDecoder::ImdctOverlap(const Granule& g, int ch, int count, float (*out)[18]) {
    const float* xr = xr_[ch];
    for (int sb = 0; sb < 32; ++sb) {
        float* keep = overlap_[ch][sb];
        // Nonzero lines: the bits of the magnitudes gathered without an early exit, so that
        // the test is vectorised.
        std::uint32_t bits = 0;
        if (18 * sb < count) {
            for (int k = 0; k < 18; ++k) {
                std::uint32_t b;
                std::memcpy(&b, xr + 18 * sb + k, sizeof b);
                bits |= b << 1;
            }
        }
        if (bits == 0) {
            // Nothing above the coded lines: only the previous granule's second half.
            std::memcpy(out[sb], keep, sizeof(float) * 18);
            std::fill(keep, keep + 18, 0.0f);
            continue;
        }
        // The mixed flag gives the two lowest subbands the normal window in start and stop
        // blocks too, so that they overlap cleanly with the long part of mixed blocks.
        const int type = g.windowSwitching && !(g.mixed && sb < 2) ? g.blockType : 0;
        float y[36];
        if (type == 2)
            Imdct12(xr + 18 * sb, y);
        else
            Imdct36(type, xr + 18 * sb, y);
        for (int i = 0; i < 18; ++i) out[sb][i] = y[i] + keep[i];
        std::memcpy(keep, y + 18, sizeof(float) * 18);
    }
}

void Layer3FrameDecoder::FrequencyInversion(float (*out)[18]) {
    for (int sb = 1; sb < 32; sb += 2)
        for (int i = 1; i < 18; i += 2) out[sb][i] = -out[sb][i];
}

void Layer3FrameDecoder::Hybrid(const Granule& g, int ch) {
    int count = Reorder(g, ch);
    count = AliasReduction(g, ch, count);
    // [subband][time slot], and the values that the synthesis reads past the last slot.
    alignas(32) float out[32 * 18 + kSynthesisLanes];
    std::fill(out + 32 * 18, out + 32 * 18 + kSynthesisLanes, 0.0f);
    float(*slots)[18] = reinterpret_cast<float(*)[18]>(out);
    ImdctOverlap(g, ch, count, slots);
    FrequencyInversion(slots);
    filters_[ch]->CalculateSlots(out, 18, sink_);
}
