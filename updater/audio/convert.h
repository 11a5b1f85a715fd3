// MPEG-1 audio (Layers I, II and III) to the game's WAV form: the whole file is decoded into
// memory, brought to 22050 Hz stereo and written as 16-bit PCM.
#pragma once

#include "platform/system.h"
#include "platform/window.h"
#include "updater/audio/frame_reader.h"
#include "updater/audio/pcm_sink.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What one decode run hands its frame loop, and what it leaves behind.
struct DecodeContext {
    plat::Window owner = nullptr; // owns the decoder's message boxes
    FrameReader* reader = nullptr;
    FrameHeader* header = nullptr;
    CrcRegister* crc = nullptr;     // the current frame's register, null without a CRC word
    plat::WaveOut device = nullptr; // filled by the sink while it is open
    PcmCapture capture;             // the decoded PCM, before any rate conversion
    bool halve = false;             // capture 44100 Hz streams in the game's form (HalveSampleRate)
    int channels = 0;               // of the first frame: 1 or 2
    int sampleRate = 0;             // of the first frame: 44100, 48000 or 32000
    bool done = false;              // the frame loop ran to the end of the input
    bool switchError = false;       // the stream changed channel count or frequency
    const char* errorText = nullptr; // the "Decoding Error" box's text, when one was shown
};

// Decodes the whole input into context.capture. Returns 1. A missing input has shown its
// "Invalid handle" box; a channel-count or frequency switch has shown the "Decoding Error" box
// and leaves switchError set.
int DecodeMp3File(const char* input, DecodeContext& context);

// Decodes frames from the one in context.header to the end of the input. Returns 0.
int RunFrameLoop(DecodeContext& context);

// Interleaved 44100 Hz stereo to 22050 Hz: each output frame is the truncated average of two
// input frames, an unpaired last frame averaged with silence. Returns the bytes written
// (4 * ceil(samples / 4)). The conversion does the same in its sink, as the samples arrive.
std::size_t HalveSampleRate(const std::uint8_t* source, std::uint8_t* destination,
                            std::size_t bytes);

// Captured PCM of 48000 or 32000 Hz as 22050 Hz, 2-channel, 16-bit PCM: a single channel is fed
// to both, then ResampleTo22050.
std::vector<std::uint8_t> ToGamePcm(std::vector<std::uint8_t> pcm, int channels, int sampleRate);

// A RIFF/WAVE file with a 44-byte header and the data, written beside path and moved over it.
// Returns 1 when it was written, 0 when it can't be created, written or moved (an existing file
// of that name then stays as it was).
int WriteWavFile(const char* path, std::uint32_t sampleRate, std::uint16_t bitsPerSample,
                 std::uint16_t channels, const std::uint8_t* data, std::size_t length);

// Converts input to the WAV file output (22050 Hz, 2 channels, 16 bits).
// Returns 1 when the WAV file was written, 0 when it was not, in which case an existing file of
// that name is left untouched:
// - the input can't be opened (after an "Invalid handle" box),
// - it holds no decodable MPEG-1 frame,
// - it switches between one and two channels or changes its sampling frequency (after a
//   "Decoding Error" box),
// - its decoded PCM would pass captureLimit bytes (PcmCapture::kDefaultLimit unless a test
//   asks for less),
// - or the output can't be created, written or moved over the old file.
// The input is neither deleted nor renamed. owner owns the message boxes.
int ConvertMp3ToWav(const char* input, const char* output, plat::Window owner = nullptr,
                    std::size_t captureLimit = PcmCapture::kDefaultLimit);

// How ConvertMp3ToWav ended, for an installer that reports why.
enum class ConvertEnd {
    Written,
    NoSamples,  // no decodable MPEG-1 frame (or the input can't be opened)
    Switched,   // a channel-count or frequency switch: errorText holds the box's text
    TooLong,    // the decoded PCM would pass the capture limit
    NotWritten, // the output can't be created or written
};
struct Conversion {
    ConvertEnd end;
    const char* errorText; // null unless Switched
};
Conversion ConvertMp3(const char* input, const char* output, plat::Window owner,
                      std::size_t captureLimit = PcmCapture::kDefaultLimit);
