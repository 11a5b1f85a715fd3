/*
 * Decodes MPEG audio into memory and writes the result as a WAV file. ConvertMp3 drives it: it
 * fills a DecodeContext, DecodeMp3File adds the reader and the first header, and RunFrameLoop
 * decodes frame after frame through the filters and the sink into context.capture. The reason for
 * an early stop is left in the context's flags, which ConvertMp3 checks before it looks at the
 * samples. 44100 Hz streams arrive already in the output form, while other rates still pass
 * through ToGamePcm before WriteWavFile.
 */
#include "updater/audio/convert.h"

#include "platform/part_file.h"
#include "updater/audio/band_decoders.h"
#include "updater/audio/layer3_decoder.h"
#include "updater/audio/polyphase_synth.h"
#include "updater/audio/resample.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace {

constexpr double kOutputScale = 32768.0;

// Little-endian whatever the host. The step through int16_t restores the sign: bytes FF FF give
// -1, not 65535.
int ReadSample(const std::uint8_t* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

void WriteSample(std::uint8_t* p, int value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void DecodingError(DecodeContext& context, const char* text) {
    plat::MessageBox(context.owner, text, "Decoding Error", plat::kMbIconExclamation | plat::kMbOk);
    context.switchError = true;
    // Only the pointer is kept, so the text has to outlive the context; both callers pass string
    // literals.
    context.errorText = text;
}

} // namespace

// Clears the results of an earlier run but leaves owner, halve and capture.limit alone, so the
// caller sets those first.
int DecodeMp3File(const char* input, DecodeContext& context) {
    context.capture.bytes.clear();
    context.capture.decoded = 0;
    context.capture.overflowed = false;
    context.done = false;
    context.switchError = false;
    context.errorText = nullptr;
    context.device = nullptr;

    FrameReader reader(input, context.owner);
    FrameHeader header;
    context.reader = &reader;
    context.header = &header;
    // The loop decodes the current header before it reads another, so the first one has to be read
    // here.
    if (header.Read(reader, context.crc)) RunFrameLoop(context);
    // The reader and header are locals, and the CRC register is a member of the header, so none of
    // these pointers may outlast the call.
    context.reader = nullptr;
    context.header = nullptr;
    context.crc = nullptr;
    return 1;
}

int RunFrameLoop(DecodeContext& context) {
    FrameReader& reader = *context.reader;
    FrameHeader& header = *context.header;
    const bool single = header.SingleChannel();
    const int frequency = header.frequencyIndex;
    context.channels = header.Channels();
    context.sampleRate = header.SampleRate();

    // The filters live for the whole run because polyphase synthesis carries history from one
    // frame into the next.
    PolyphaseSynth filter0(0, kOutputScale);
    std::optional<PolyphaseSynth> filter1;
    if (!single) filter1.emplace(1, kOutputScale);
    PolyphaseSynth* second = filter1 ? &*filter1 : nullptr;
    // Halved as the samples arrive: the same bytes as HalveSampleRate over the captured stream.
    const bool halve = context.halve && context.sampleRate == 44100;
    // Room for the whole file as its first frame suggests, so the capture rarely moves.
    const std::int64_t frames = reader.FileLength() / header.frameLength + 1;
    // A halved 1152-sample frame takes 1152 * 2 = 2304 bytes for one channel or two: stereo loses
    // half its frames, and mono does too but is doubled to two channels.
    const std::int64_t expected =
        frames * (header.layer == 1 ? 384 : 1152) * 2 * (halve ? 1 : context.channels);
    context.capture.bytes.reserve(
        static_cast<std::size_t>(std::min<std::int64_t>(expected, context.capture.limit)));
    CaptureSink sink(context.channels, header, &context.device, context.capture, halve);
    std::unique_ptr<Layer3FrameDecoder> layer3;
    int layer = 0; // none yet: the first frame sets up the decoder of its layer

    for (;;) {
        // The layer may change in mid-stream. Layer III needs a decoder object that persists
        // between frames; leaving the layer drops it, and a later return starts with a fresh one.
        if (header.layer != layer) {
            if (header.layer == 3)
                layer3 =
                    std::make_unique<Layer3FrameDecoder>(reader, header, filter0, second, sink);
            else
                layer3.reset();
            layer = header.layer;
        }
        // The filters and the sink were set up for the first frame's channel count and rate, so
        // each frame is checked before it is decoded. What was captured up to the switch stays in
        // the context, with done still false.
        if (header.SingleChannel() != single) {
            DecodingError(context, "Illegal switch from single channel to stereo or vice versa.");
            return 0;
        }
        if (header.frequencyIndex != frequency) {
            DecodingError(context,
                          "Sorry, can't switch the sample frequency in the middle of the stream.");
            return 0;
        }
        if (layer == 3)
            layer3->DecodeFrame();
        else
            DecodeLayer12Frame(reader, header, context.crc, filter0, second, sink);
        // Past the capture's limit the file is refused: decoding further is wasted.
        if (context.capture.overflowed) return 0;
        // Refills the same header object that the Layer III decoder and the sink were given, and
        // repoints context.crc for the new frame.
        if (!header.Read(reader, context.crc)) break;
    }
    context.done = true;
    return 0;
}

std::size_t HalveSampleRate(const std::uint8_t* source, std::uint8_t* destination,
                            std::size_t bytes) {
    // Writes never pass reads, so the destination may be the source itself.
    const std::size_t samples = bytes / 2;
    // Four samples are two stereo frames: 8 bytes in, 4 bytes out.
    const std::size_t whole = samples / 4;
    for (std::size_t k = 0; k < whole; ++k) {
        const std::uint8_t* p = source + 8 * k;
        const int left = ReadSample(p) + ReadSample(p + 4);
        const int right = ReadSample(p + 2) + ReadSample(p + 6);
        WriteSample(destination + 4 * k, left / 2);
        WriteSample(destination + 4 * k + 2, right / 2);
    }
    if (samples % 4 == 0) return 4 * whole;
    // The last group is completed with the silence that follows the data.
    int a[4] = {};
    // With 10 samples, two whole groups give 8 bytes; the two left over fill a[0] and a[1], the
    // output frame is half of each, and 12 is returned.
    for (std::size_t i = 0; i < samples % 4; ++i) a[i] = ReadSample(source + 8 * whole + 2 * i);
    WriteSample(destination + 4 * whole, (a[0] + a[2]) / 2);
    WriteSample(destination + 4 * whole + 2, (a[1] + a[3]) / 2);
    return 4 * (whole + 1);
}

std::vector<std::uint8_t> ToGamePcm(std::vector<std::uint8_t> pcm, int channels, int sampleRate) {
    if (channels == 1) {
        const std::size_t samples = pcm.size() / 2;
        pcm.resize(samples * 4);
        // Widens in place from the end: sample i moves from byte 2i to 4i, so going forwards would
        // overwrite sample 1 while placing sample 0.
        for (std::size_t i = samples; i-- > 0;) {
            const std::uint8_t low = pcm[2 * i], high = pcm[2 * i + 1];
            pcm[4 * i] = pcm[4 * i + 2] = low;
            pcm[4 * i + 1] = pcm[4 * i + 3] = high;
        }
    }
    return ResampleTo22050(pcm.data(), pcm.size(), sampleRate);
}

int WriteWavFile(const char* path, std::uint32_t sampleRate, std::uint16_t bitsPerSample,
                 std::uint16_t channels, const std::uint8_t* data, std::size_t length) {
    std::uint8_t header[44];
    std::memcpy(header, "RIFF", 4);
    // The RIFF size leaves out its own 8-byte chunk header: 44 - 8 = 36 bytes plus the data.
    Put32(header + 4, static_cast<std::uint32_t>(length + 36));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    Put32(header + 16, 16);
    Put16(header + 20, 1);
    Put16(header + 22, channels);
    Put32(header + 24, sampleRate);
    // Bytes per second, then bytes per frame: 16 bits, 2 channels and 22050 Hz give 88200 and 4.
    Put32(header + 28, std::uint32_t(bitsPerSample) * channels * sampleRate / 8);
    Put16(header + 32, static_cast<std::uint16_t>(bitsPerSample * channels / 8));
    Put16(header + 34, bitsPerSample);
    std::memcpy(header + 36, "data", 4);
    Put32(header + 40, static_cast<std::uint32_t>(length));

    // Written whole beside the target: a cut-off file would claim samples it does not hold, and
    // the old file stays until the new one is complete.
    plat::PartFile part(path);
    if (!part.Replaceable()) return 0;
    std::FILE* file = plat::OpenStream(part.Path(), "wb");
    if (!file) return 0;
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    if (ok && length) ok = std::fwrite(data, 1, length, file) == length;
    // fclose stands first so that the file is closed even after a failed write; it also flushes,
    // so its failure counts as a write error and prevents the commit.
    ok = std::fclose(file) == 0 && ok;
    return ok && part.Commit() ? 1 : 0;
}

Conversion ConvertMp3(const char* input, const char* output, plat::Window owner,
                      std::size_t captureLimit) {
    DecodeContext context;
    context.owner = owner;
    context.capture.limit = captureLimit;
    // Must be set before decoding: the 44100 Hz branch below writes the capture unchanged under a
    // 22050 Hz header.
    context.halve = true;
    DecodeMp3File(input, context);
    // A switch or an overflow can leave samples behind, so both are ruled out before the capture
    // is judged by its size.
    if (context.switchError) return {ConvertEnd::Switched, context.errorText};
    if (context.capture.overflowed) return {ConvertEnd::TooLong, nullptr};
    if (context.capture.bytes.empty()) return {ConvertEnd::NoSamples, nullptr};
    const std::vector<std::uint8_t> pcm =
        context.sampleRate == 44100
            ? std::move(context.capture.bytes)
            : ToGamePcm(std::move(context.capture.bytes), context.channels, context.sampleRate);
    if (WriteWavFile(output, 22050, 16, 2, pcm.data(), pcm.size()) != 1)
        return {ConvertEnd::NotWritten, nullptr};
    return {ConvertEnd::Written, nullptr};
}

int ConvertMp3ToWav(const char* input, const char* output, plat::Window owner,
                    std::size_t captureLimit) {
    return ConvertMp3(input, output, owner, captureLimit).end == ConvertEnd::Written ? 1 : 0;
}
