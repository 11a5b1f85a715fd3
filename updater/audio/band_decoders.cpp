#include "updater/audio/band_decoders.h"

#include <array>
#include <cmath>
#include <iterator>
#include <variant>

namespace {

// Quantisation classes of Layer II, by number of steps.
constexpr Layer2Class kClasses[] = {
    {3, 5, true},       {5, 7, true},      {7, 3, false},     {9, 10, true},     {15, 4, false},
    {31, 5, false},     {63, 6, false},    {127, 7, false},   {255, 8, false},   {511, 9, false},
    {1023, 10, false},  {2047, 11, false}, {4095, 12, false}, {8191, 13, false}, {16383, 14, false},
    {32767, 15, false}, {65535, 16, false}};

// 1 / steps of each class: the fraction of a code is a product, not a division per sample.
constexpr auto kClassInverse = [] {
    std::array<double, std::size(kClasses)> inverse{};
    for (std::size_t i = 0; i < inverse.size(); ++i) inverse[i] = 1.0 / kClasses[i].steps;
    return inverse;
}();

// Class numbers (into kClasses) for allocation values 1 up, per row of the allocation tables
// (Table 3-B.2); the allocation is 4, 3 or 2 bits wide as the row's length says.
constexpr int kRowHigh[15] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// Allocation value a picks entry a - 1, because 0 means no samples. In this row value 15 picks
// entry 14, class 16, which has 65535 steps.
constexpr int kRowMid[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
constexpr int kRowLow[7] = {0, 1, 2, 3, 4, 5, 16};
constexpr int kRowTop[3] = {0, 1, 16};
constexpr int kRowLowRateHigh[15] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int kRowLowRateLow[7] = {0, 1, 3, 4, 5, 6, 7};

// The width must match the array: 4 bits go with 15 entries, 3 with 7 and 2 with 3. Every nonzero
// value of the field then has an entry, and the lookup needs no range check.
struct AllocationRow {
    const int* classes;
    int bits;
};

// Tables 3-B.2a and b (27 and 30 subbands) share their rows; so do c and d (8 and 12).
AllocationRow RowFor(const FrameHeader& header, int subband) {
    if (header.subbandCount > 12) {
        if (subband < 3) return {kRowHigh, 4};
        if (subband < 11) return {kRowMid, 4};
        if (subband < 23) return {kRowLow, 3};
        return {kRowTop, 2};
    }
    if (subband < 2) return {kRowLowRateHigh, 4};
    return {kRowLowRateLow, 3};
}

// The grouped tables have a row for every value of their 5, 7 and 10 bit codes, so a code read
// from the stream can be used as an index unchecked.
struct Tables {
    double scale[64];
    // Requantised samples of the grouped classes by code; codes beyond steps^3 give silence.
    double grouped3[32][3] = {}, grouped5[128][3] = {}, grouped9[1024][3] = {};

    Tables() {
        // Three steps halve the factor: index 0 gives 2.0, index 3 gives 1.0 and index 6 gives
        // 0.5. A 6-bit index reaches exactly these 64 entries.
        for (int i = 0; i < 64; ++i) scale[i] = 2.0 * std::pow(2.0, -i / 3.0);
        Group(grouped3, 3, 32);
        Group(grouped5, 5, 128);
        Group(grouped9, 9, 1024);
    }
    static void Group(double (*table)[3], int steps, int codes) {
        for (int code = 0; code < codes && code < steps * steps * steps; ++code) {
            // The code is a number in base steps whose lowest digit is the first sample. With 3
            // steps, code 5 = 2 + 1 * 3 has the digits 2, 1, 0 and gives 2/3, 0, -2/3.
            int c = code;
            for (int k = 0; k < 3; ++k) {
                table[code][k] = Level(c % steps, steps);
                c /= steps;
            }
        }
    }
    // The standard's requantisation C * (s''' + D), which for a code c of a quantiser with
    // steps levels is (2c - (steps - 1)) / steps.
    static double Level(int code, int steps) { return double(2 * code - (steps - 1)) / steps; }
};

// Built on the first call; the language guarantees one initialisation even when several threads
// get here together.
const Tables& T() {
    static const Tables tables;
    return tables;
}

int ReadLayer1Allocation(FrameReader& reader, CrcRegister* crc) {
    const int a = static_cast<int>(reader.GetBits(4));
    // The CRC covers the bits as sent, so the value is fed before 15 is turned into 0.
    if (crc) crc->Feed(a, 4);
    // 15 is forbidden: the subband is taken as silent and reads nothing more.
    return a == 15 ? 0 : a;
}

void ReadLayer1Scale(FrameReader& reader, Layer1Channel& c) {
    if (c.allocation) c.scale = T().scale[reader.GetBits(6)];
}

// Expects an allocation of 1 to 14; callers skip silent subbands. Allocation 1 means 2 bits and 3
// levels, so codes 0, 1 and 2 give -2/3, 0 and 2/3.
double ReadLayer1Sample(FrameReader& reader, int allocation) {
    const int nb = allocation + 1;
    const int code = static_cast<int>(reader.GetBits(nb));
    return Tables::Level(code, (1 << nb) - 1);
}

// Null stands for allocation 0, and the later Layer II stages test for it to pass over a silent
// channel.
const Layer2Class* ReadLayer2Allocation(FrameReader& reader, const FrameHeader& header, int subband,
                                        CrcRegister* crc) {
    const AllocationRow row = RowFor(header, subband);
    const int a = static_cast<int>(reader.GetBits(row.bits));
    if (crc) crc->Feed(a, row.bits);
    return a ? &kClasses[row.classes[a - 1]] : nullptr;
}

// The selection tells ReadLayer2Scales how the three parts of the frame share scale factors. It is
// fed to the CRC, while the scale factors themselves are not.
void ReadLayer2Selection(FrameReader& reader, Layer2Channel& c, CrcRegister* crc) {
    if (!c.quant) return;
    c.selection = static_cast<int>(reader.GetBits(2));
    if (crc) crc->Feed(c.selection, 2);
}

// Sets all three factors, whatever number was sent: selection 0 takes 18 bits, 1 and 3 take 12,
// and 2 takes 6. A wrong count here would misplace everything that follows in the frame.
void ReadLayer2Scales(FrameReader& reader, Layer2Channel& c) {
    if (!c.quant) return;
    const double* s = T().scale;
    switch (c.selection) {
    case 0:
        c.scale[0] = s[reader.GetBits(6)];
        c.scale[1] = s[reader.GetBits(6)];
        c.scale[2] = s[reader.GetBits(6)];
        break;
    case 1:
        c.scale[0] = c.scale[1] = s[reader.GetBits(6)];
        c.scale[2] = s[reader.GetBits(6)];
        break;
    case 2:
        c.scale[0] = c.scale[1] = c.scale[2] = s[reader.GetBits(6)];
        break;
    // Selection 3, the only value left in a 2-bit field: the first part has its own factor and the
    // other two share one.
    default:
        c.scale[0] = s[reader.GetBits(6)];
        c.scale[1] = c.scale[2] = s[reader.GetBits(6)];
        break;
    }
}

// The group's three requantised samples (before the scale factor).
void ReadLayer2Samples(FrameReader& reader, const Layer2Class& q, double* out) {
    if (q.grouped) {
        // One code carries all three samples: the 27 combinations of 3 steps fit in 5 bits, where
        // separate 2-bit codes would take 6. The last branch below means 9 steps, the only other
        // grouped class.
        const int code = static_cast<int>(reader.GetBits(q.bits));
        const double* g = q.steps == 3   ? T().grouped3[code]
                          : q.steps == 5 ? T().grouped5[code]
                                         : T().grouped9[code];
        out[0] = g[0];
        out[1] = g[1];
        out[2] = g[2];
        return;
    }
    // The class number is the distance from the start of kClasses, so q must refer to an element
    // of that array and not to a copy.
    const double inverse = kClassInverse[&q - kClasses];
    // The three codes (16 bits at most each) from one window.
    const std::uint64_t window = reader.PeekWindow();
    reader.SkipBits(3 * q.bits);
    for (int k = 0; k < 3; ++k) {
        // The left shift drops the codes before this one and the right shift brings it down to bit
        // 0. For 3-bit codes and k = 1, bits 3 to 5 from the top remain.
        const int code = static_cast<int>((window << (k * q.bits)) >> (64 - q.bits));
        // With 7 steps, codes 0, 3 and 6 give -6/7, 0 and 6/7.
        out[k] = (2 * code - (q.steps - 1)) * inverse;
    }
}

// Groups 0-3 take the first scale factor, 4-7 the second, 8-11 the third.
void ApplyLayer2Scale(Layer2Channel& c, int group) {
    // Scales in place, so it must run just once on each group read.
    for (double& v : c.samples) v *= c.scale[group / 4];
}

// The group's three samples at once, into the filter's current group and the two after it.
void PutLayer2Group(const Layer2Channel& c, PolyphaseSynth& filter, int subband) {
    if (!c.quant) return;
    for (int k = 0; k < 3; ++k) filter.InputSample(c.samples[k], subband, k);
}

} // namespace

// Layer I

void Layer1Band::ReadAllocation(FrameReader& reader, const FrameHeader&, CrcRegister* crc) {
    channel_.allocation = ReadLayer1Allocation(reader, crc);
}
void Layer1Band::ReadScaleFactors(FrameReader& reader, const FrameHeader&) {
    ReadLayer1Scale(reader, channel_);
}
bool Layer1Band::ReadSampleData(FrameReader& reader) {
    if (channel_.allocation) channel_.sample = ReadLayer1Sample(reader, channel_.allocation);
    // True once group_ reaches 12, which ends the frame's loop. Silent subbands count too, so that
    // all decoders of a frame finish in the same round.
    return ++group_ >= 12;
}
void Layer1Band::PutNextSample(int, PolyphaseSynth& filter0, PolyphaseSynth*) {
    if (channel_.allocation) filter0.InputSample(channel_.sample * channel_.scale, subband_);
}

void Layer1BandStereo::ReadAllocation(FrameReader& reader, const FrameHeader&, CrcRegister* crc) {
    // The stream interleaves the channels: both fields of a subband come before those of the next
    // subband.
    for (Layer1Channel& c : channels_) c.allocation = ReadLayer1Allocation(reader, crc);
}
void Layer1BandStereo::ReadScaleFactors(FrameReader& reader, const FrameHeader&) {
    for (Layer1Channel& c : channels_) ReadLayer1Scale(reader, c);
}
bool Layer1BandStereo::ReadSampleData(FrameReader& reader) {
    for (Layer1Channel& c : channels_)
        if (c.allocation) c.sample = ReadLayer1Sample(reader, c.allocation);
    return ++group_ >= 12;
}
void Layer1BandStereo::PutNextSample(int, PolyphaseSynth& filter0, PolyphaseSynth* filter1) {
    if (channels_[0].allocation)
        filter0.InputSample(channels_[0].sample * channels_[0].scale, subband_);
    // Without a second filter channel 1 has still been read, to keep the reader in place; only its
    // output is dropped.
    if (filter1 && channels_[1].allocation)
        filter1->InputSample(channels_[1].sample * channels_[1].scale, subband_);
}

void Layer1BandJoint::ReadAllocation(FrameReader& reader, const FrameHeader&, CrcRegister* crc) {
    // The field is sent once and so enters the CRC once. Both channels hold the same allocation
    // afterwards, which is why the sample methods test only channel 0.
    channels_[0].allocation = channels_[1].allocation = ReadLayer1Allocation(reader, crc);
}
void Layer1BandJoint::ReadScaleFactors(FrameReader& reader, const FrameHeader&) {
    // The channels share their samples but not their scale factors, so each can have its own
    // loudness.
    for (Layer1Channel& c : channels_) ReadLayer1Scale(reader, c);
}
bool Layer1BandJoint::ReadSampleData(FrameReader& reader) {
    if (channels_[0].allocation)
        channels_[0].sample = channels_[1].sample =
            ReadLayer1Sample(reader, channels_[0].allocation);
    return ++group_ >= 12;
}
void Layer1BandJoint::PutNextSample(int, PolyphaseSynth& filter0, PolyphaseSynth* filter1) {
    if (!channels_[0].allocation) return;
    filter0.InputSample(channels_[0].sample * channels_[0].scale, subband_);
    if (filter1) filter1->InputSample(channels_[1].sample * channels_[1].scale, subband_);
}

// Layer II

void Layer2Band::ReadAllocation(FrameReader& reader, const FrameHeader& header, CrcRegister* crc) {
    // The width of the field and the meaning of its value depend on the subband, unlike the fixed
    // 4 bits of Layer I.
    channel_.quant = ReadLayer2Allocation(reader, header, subband_, crc);
}
void Layer2Band::ReadScaleFactorSelection(FrameReader& reader, CrcRegister* crc) {
    ReadLayer2Selection(reader, channel_, crc);
}
void Layer2Band::ReadScaleFactors(FrameReader& reader, const FrameHeader&) {
    ReadLayer2Scales(reader, channel_);
}
bool Layer2Band::ReadSampleData(FrameReader& reader) {
    if (channel_.quant) {
        ReadLayer2Samples(reader, *channel_.quant, channel_.samples);
        // group_ is raised only in the return below, so the factor is chosen by the number of the
        // group just read.
        ApplyLayer2Scale(channel_, group_);
    }
    return ++group_ >= 12;
}
void Layer2Band::PutNextSample(int, PolyphaseSynth& filter0, PolyphaseSynth*) {
    PutLayer2Group(channel_, filter0, subband_);
}

void Layer2BandStereo::ReadAllocation(FrameReader& reader, const FrameHeader& header,
                                      CrcRegister* crc) {
    for (Layer2Channel& c : channels_)
        c.quant = ReadLayer2Allocation(reader, header, subband_, crc);
}
void Layer2BandStereo::ReadScaleFactorSelection(FrameReader& reader, CrcRegister* crc) {
    for (Layer2Channel& c : channels_) ReadLayer2Selection(reader, c, crc);
}
void Layer2BandStereo::ReadScaleFactors(FrameReader& reader, const FrameHeader&) {
    for (Layer2Channel& c : channels_) ReadLayer2Scales(reader, c);
}
bool Layer2BandStereo::ReadSampleData(FrameReader& reader) {
    for (Layer2Channel& c : channels_) {
        // Goes on to the next channel instead of returning: channel 1 may have samples when
        // channel 0 is silent.
        if (!c.quant) continue;
        ReadLayer2Samples(reader, *c.quant, c.samples);
        ApplyLayer2Scale(c, group_);
    }
    return ++group_ >= 12;
}
void Layer2BandStereo::PutNextSample(int, PolyphaseSynth& filter0, PolyphaseSynth* filter1) {
    PutLayer2Group(channels_[0], filter0, subband_);
    if (filter1) PutLayer2Group(channels_[1], *filter1, subband_);
}

void Layer2BandJoint::ReadAllocation(FrameReader& reader, const FrameHeader& header,
                                     CrcRegister* crc) {
    channels_[0].quant = channels_[1].quant = ReadLayer2Allocation(reader, header, subband_, crc);
}
void Layer2BandJoint::ReadScaleFactorSelection(FrameReader& reader, CrcRegister* crc) {
    // Only the allocation is shared; selections are sent for each channel, as are the scale
    // factors after them.
    for (Layer2Channel& c : channels_) ReadLayer2Selection(reader, c, crc);
}
void Layer2BandJoint::ReadScaleFactors(FrameReader& reader, const FrameHeader&) {
    for (Layer2Channel& c : channels_) ReadLayer2Scales(reader, c);
}
bool Layer2BandJoint::ReadSampleData(FrameReader& reader) {
    if (channels_[0].quant) {
        ReadLayer2Samples(reader, *channels_[0].quant, channels_[0].samples);
        // Copied before scaling; otherwise channel 1 would carry channel 0's factor as well as its
        // own.
        for (int k = 0; k < 3; ++k) channels_[1].samples[k] = channels_[0].samples[k];
        for (Layer2Channel& c : channels_) ApplyLayer2Scale(c, group_);
    }
    return ++group_ >= 12;
}
void Layer2BandJoint::PutNextSample(int, PolyphaseSynth& filter0, PolyphaseSynth* filter1) {
    PutLayer2Group(channels_[0], filter0, subband_);
    if (filter1) PutLayer2Group(channels_[1], *filter1, subband_);
}

// Returns false only on a CRC mismatch. A null crc turns the check off, and a null filter1 drops
// the second channel's output. header.subbandCount must lie between 1 and 32, the number of places
// in storage and bands.
bool DecodeLayer12Frame(FrameReader& reader, const FrameHeader& header, CrcRegister* crc,
                        PolyphaseSynth& filter0, PolyphaseSynth* filter1, PcmSink& sink) {
    const bool layer1 = header.layer == 1;
    const int count = layer1 ? 32 : header.subbandCount;
    const bool single = header.SingleChannel();
    const bool joint = header.mode == FrameHeader::kJointStereo;
    // The frame's decoders live in this frame's storage, not on the heap.
    std::variant<std::monostate, Layer1Band, Layer1BandStereo, Layer1BandJoint, Layer2Band,
                 Layer2BandStereo, Layer2BandJoint>
        storage[32];
    // These point into storage, which must not be changed once they are set. The loops below can
    // then run the stages without asking which type each subband holds.
    BandDecoder* bands[32];
    for (int sb = 0; sb < count; ++sb) {
        // In a joint stereo frame with 27 subbands and a bound of 8, subbands 0 to 7 keep separate
        // channels and 8 to 26 share their samples.
        const bool shared = joint && sb >= header.intensityBound;
        if (layer1) {
            if (single)
                bands[sb] = &storage[sb].emplace<Layer1Band>(sb);
            else if (shared)
                bands[sb] = &storage[sb].emplace<Layer1BandJoint>(sb);
            else
                bands[sb] = &storage[sb].emplace<Layer1BandStereo>(sb);
        } else {
            if (single)
                bands[sb] = &storage[sb].emplace<Layer2Band>(sb);
            else if (shared)
                bands[sb] = &storage[sb].emplace<Layer2BandJoint>(sb);
            else
                bands[sb] = &storage[sb].emplace<Layer2BandStereo>(sb);
        }
    }

    for (int sb = 0; sb < count; ++sb) bands[sb]->ReadAllocation(reader, header, crc);
    if (!layer1)
        for (int sb = 0; sb < count; ++sb) bands[sb]->ReadScaleFactorSelection(reader, crc);
    // The register now holds all the allocations and selections, the last data fed to it here. No
    // sample has reached a filter or the sink yet, so a rejected frame adds nothing to the output.
    if (crc && crc->Value() != header.crcWord) {
        crc->Preset();
        return false;
    }
    for (int sb = 0; sb < count; ++sb) bands[sb]->ReadScaleFactors(reader, header);

    PolyphaseSynth* second = single ? nullptr : filter1;
    // Layer II decoders hand over their group's three samples at once.
    const int groups = layer1 ? 1 : 3;
    bool last = false;
    while (!last) {
        // The decoders count in step, so the answer of the last subband holds for all of them.
        for (int sb = 0; sb < count; ++sb) last = bands[sb]->ReadSampleData(reader);
        for (int sb = 0; sb < count; ++sb) bands[sb]->PutNextSample(0, filter0, second);
        // Synthesis mixes all subbands into each output sample, so it runs only after every
        // subband has put in its share.
        filter0.Calculate(sink, groups);
        if (second) second->Calculate(sink, groups);
    }
    // Both channels are flushed before the sink is told, once per frame, that the frame is
    // complete.
    filter0.Flush(sink);
    if (second) second->Flush(sink);
    sink.FrameDone();
    return true;
}
