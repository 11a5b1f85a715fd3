// MPEG-1 audio frames out of a file: the byte-wise sync search, the 32-bit frame header with the
// values derived from it, the frame's bytes handed out bit by bit, and the frame checksum.
#pragma once

#include "platform/files.h"
#include "platform/window.h"
#include "updater/audio/big_endian.h"

#include <cstddef>
#include <cstdint>

// The standard's CRC-16 (generator 0x8005, preset 0xFFFF, no final inversion).
class CrcRegister {
  public:
    void Preset() { value_ = 0xFFFF; }
    // Feeds the low n bits of value, most significant first.
    void Feed(std::uint32_t value, int n);
    std::uint16_t Value() const { return value_; }

  private:
    std::uint16_t value_ = 0xFFFF;
};

class FrameReader {
  public:
    // The longest MPEG-1 frame less its header: Layer II, 384 kbit/s, 32000 Hz, padded.
    static constexpr int kMaxFrameBytes = 1725;

    // Shows "Error opening file: <path>" when the file can't be opened; the reader then behaves
    // as an empty file.
    FrameReader(const char* path, plat::Window owner);
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    std::int64_t FileLength() const { return file_ ? plat::FileLength(file_.get()) : 0; }

    // Next n bits (0 to 32) of the frame, most significant first. Past the frame's bytes the
    // frame reads as zeros, so a damaged frame can't take the cursor out of the buffer.
    std::uint32_t GetBits(int n) {
        if (n == 0) return 0;
        const std::uint64_t window = PeekWindow();
        bitPos_ += n;
        return static_cast<std::uint32_t>(window >> (64 - n));
    }
    // The next 57 bits (at least) of the frame from the top of the word, for reading several
    // fields at once; SkipBits then moves past what was used.
    std::uint64_t PeekWindow() const {
        if (bitPos_ >= kMaxFrameBytes * 8) return 0;
        return LoadBigEndian<std::uint64_t>(frame_ + (bitPos_ >> 3)) << (bitPos_ & 7);
    }
    void SkipBits(int n) { bitPos_ += n; }
    // The next count bytes of the frame from the cursor, which stands on a byte boundary; count
    // is lowered to what the frame holds.
    const std::uint8_t* TakeBytes(int& count);

    // Finds the next 0xFFF8-masked sync word at or after the current position; false at the end
    // of the file. On success the header's four bytes are consumed and skipped tells whether
    // bytes before it were passed over.
    bool FindSync(std::uint32_t& header, bool& skipped);
    // The four bytes at offset bytes after the current position as a big-endian word; false
    // when the file ends before them.
    bool PeekWord(int offset, std::uint32_t& word);
    // Moves back to one byte after the header just found (a header the tables do not cover).
    void ResumeAfterHeader();
    // Reads the n bytes after the header into the frame buffer; false when the file ends first.
    bool ReadFrame(int n);

  private:
    bool Fill(std::size_t need);

    static constexpr std::size_t kBufferSize = 64 * 1024;

    plat::FileHandle file_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    int bitPos_ = 0;
    int frameBytes_ = 0;
    // The frame's bytes followed by zeros: the 8 bytes a read looks at from any position below
    // kMaxFrameBytes * 8 stay inside.
    std::uint8_t frame_[kMaxFrameBytes + 8] = {};
    std::uint8_t buffer_[kBufferSize];
};

class FrameHeader {
  public:
    enum Mode { kStereo = 0, kJointStereo = 1, kDualChannel = 2, kSingleChannel = 3 };

    // Finds, parses and reads the next frame. Headers that the frame tables do not cover
    // (reserved layer, free format, bitrate index 15, frequency index 3) are passed over and the
    // search resumes one byte after them. A header found by searching (the first one, or one
    // after bytes that are no frame) counts only when the file ends after its frame or another
    // header of the same layer and frequency follows it: a sync pattern inside a tag or other
    // data is not decoded as a frame. Returns false at the end of the input (or when the last
    // frame is cut short); crc is this frame's preset and header-fed register, or null when the
    // frame carries no checksum.
    bool Read(FrameReader& reader, CrcRegister*& crc);

    int layer = 0;          // 1, 2 or 3
    int protection = 1;     // 0: a CRC word follows the header
    int bitrateIndex = 0;   // 1 to 14
    int frequencyIndex = 0; // 0: 44100 Hz, 1: 48000 Hz, 2: 32000 Hz
    int padding = 0;
    int mode = kStereo;
    int modeExtension = 0;
    int subbandCount = 0;   // Layers I and II: coded subbands
    int intensityBound = 0; // Layers I and II, joint stereo: first jointly coded subband
    int mainDataLength = 0; // Layer III: bytes of main data
    int frameLength = 0;    // bytes including the header
    std::uint32_t crcWord = 0;

    bool SingleChannel() const { return mode == kSingleChannel; }
    int Channels() const { return SingleChannel() ? 1 : 2; }
    int SampleRate() const;

  private:
    bool Parse(std::uint32_t header);
    bool Confirmed(FrameReader& reader, std::uint32_t header) const;
    CrcRegister crc_;
    bool inSync_ = false;
};
