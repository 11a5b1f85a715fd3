/*
 * Cuts an MPEG audio file into frames. FrameHeader::Read drives the search: FindSync offers a
 * candidate header, Parse and, when sync is not established, Confirmed accept or reject it, and
 * ReadFrame then copies the frame's body out of the sliding file buffer for bit reading. Between
 * those calls the read position stands just behind the candidate's four bytes, which PeekWord's
 * offset and ResumeAfterHeader both count on.
 */
#include "updater/audio/frame_reader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Bitrates in kbit/s by layer and bitrate index 1 to 14.
constexpr int kBitrates[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
};
constexpr int kSampleRates[3] = {44100, 48000, 32000};

} // namespace

// Takes the low n bits of value, most significant first. From 0xFFFF, a 1 bit matches the top bit
// and gives 0xFFFE; a 0 bit differs and gives 0xFFFE ^ 0x8005 = 0x7FFB.
void CrcRegister::Feed(std::uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
        const unsigned bit = (value >> i) & 1;
        const unsigned top = (value_ >> 15) & 1;
        value_ = static_cast<std::uint16_t>(value_ << 1);
        if (top != bit) value_ ^= 0x8005;
    }
}

FrameReader::FrameReader(const char* path, plat::Window owner)
    : file_(plat::FileOpen(path, plat::OpenMode::Read)) {
    if (!file_) {
        const std::string text = std::string("Error opening file: ") + path;
        plat::MessageBox(owner, text.c_str(), "Invalid handle", plat::kMbOk);
        // Keeps Fill from reading through a handle that was never opened.
        eof_ = true;
    }
}

// Makes need bytes available from pos_, or returns false at the end of the file. It may move the
// buffer's contents, so pointers into the buffer must be taken after the call.
bool FrameReader::Fill(std::size_t need) {
    if (end_ - pos_ >= need) return true;
    if (eof_) return false;
    // The header just found stays in the buffer, so that the search can resume inside it.
    const std::size_t keep = std::min<std::size_t>(pos_, 4);
    // With pos_ 1000 and end_ 1010, the 14 bytes from 996 move to the front, leaving pos_ 4 and
    // end_ 14.
    std::memmove(buffer_, buffer_ + pos_ - keep, end_ - pos_ + keep);
    end_ -= pos_ - keep;
    pos_ = keep;
    while (end_ - pos_ < need && !eof_) {
        const std::int64_t got = plat::FileRead(file_.get(), buffer_ + end_, kBufferSize - end_);
        if (got <= 0) {
            eof_ = true;
            break;
        }
        end_ += static_cast<std::size_t>(got);
    }
    return end_ - pos_ >= need;
}

bool FrameReader::FindSync(std::uint32_t& header, bool& skipped) {
    skipped = false;
    for (;;) {
        if (!Fill(4)) {
            pos_ = end_;
            return false;
        }
        const std::uint8_t* p = buffer_ + pos_;
        // Stops where four bytes can still be read. Without a match the last three bytes stay
        // unread, since a header may begin in them and continue in the next block.
        const std::uint8_t* last = buffer_ + end_ - 3;
        while (p < last && !(p[0] == 0xFF && (p[1] & 0xF8) == 0xF8)) ++p;
        if (p != buffer_ + pos_) skipped = true;
        pos_ = static_cast<std::size_t>(p - buffer_);
        if (p < last) {
            header = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                     (std::uint32_t(p[2]) << 8) | p[3];
            pos_ += 4;
            return true;
        }
    }
}

void FrameReader::ResumeAfterHeader() {
    // One byte past the rejected header's start, because the real one may overlap it: in FF FF FB
    // the first two bytes already look like a sync.
    pos_ -= 3;
}

bool FrameReader::PeekWord(int offset, std::uint32_t& word) {
    if (offset < 0 || !Fill(static_cast<std::size_t>(offset) + 4)) return false;
    const std::uint8_t* p = buffer_ + pos_ + offset;
    word = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           p[3];
    return true;
}

bool FrameReader::ReadFrame(int n) {
    if (n < 0 || n > kMaxFrameBytes || !Fill(static_cast<std::size_t>(n))) {
        pos_ = end_;
        frameBytes_ = 0;
        return false;
    }
    std::memcpy(frame_, buffer_ + pos_, static_cast<std::size_t>(n));
    // Clears what a longer previous frame left behind this one.
    std::memset(frame_ + n, 0, sizeof frame_ - static_cast<std::size_t>(n));
    frameBytes_ = n;
    pos_ += static_cast<std::size_t>(n);
    bitPos_ = 0;
    return true;
}

const std::uint8_t* FrameReader::TakeBytes(int& count) {
    // Rounds up to a whole byte and cuts count to what the frame holds: at bit 13 of a 100-byte
    // frame, a request for 200 gives 98 bytes from byte 2.
    const int at = std::min((bitPos_ + 7) / 8, frameBytes_);
    count = std::clamp(count, 0, frameBytes_ - at);
    bitPos_ = (at + count) * 8;
    return frame_ + at;
}

int FrameHeader::SampleRate() const {
    return kSampleRates[frequencyIndex];
}

bool FrameHeader::Parse(std::uint32_t header) {
    const int layerBits = (header >> 17) & 3;
    const int bitrate = (header >> 12) & 15;
    const int frequency = (header >> 10) & 3;
    // Rejected before any field is written; bitrate index 0 is free format, which gives no frame
    // length.
    if (layerBits == 0 || bitrate == 0 || bitrate == 15 || frequency == 3) return false;

    layer = 4 - layerBits;
    protection = (header >> 16) & 1;
    bitrateIndex = bitrate;
    frequencyIndex = frequency;
    padding = (header >> 9) & 1;
    mode = (header >> 6) & 3;
    modeExtension = (header >> 4) & 3;

    intensityBound = mode == kJointStereo ? 4 * modeExtension + 4 : 0;
    if (layer == 1) {
        subbandCount = 32;
    } else {
        // The subband limit depends on the bitrate per channel. Stereo index 8 (128 kbit/s in
        // Layer II) becomes 4 (64 kbit/s), giving 27 subbands at 44100 Hz; index 4 would become 0,
        // hence its special case.
        int perChannel = bitrateIndex;
        if (mode != kSingleChannel) perChannel = bitrateIndex == 4 ? 1 : bitrateIndex - 4;
        if (perChannel == 1 || perChannel == 2)
            subbandCount = frequencyIndex == 2 ? 12 : 8;
        else
            subbandCount = (frequencyIndex == 1 || (perChannel >= 3 && perChannel <= 5)) ? 27 : 30;
    }
    if (intensityBound > subbandCount) intensityBound = subbandCount;

    // Layer III at 128 kbit/s and 44100 Hz gives 417 bytes, 418 with padding. Unpadded stereo
    // without a CRC then leaves 417 - 32 - 4 = 381 bytes of main data.
    const int rate = kBitrates[layer - 1][bitrateIndex] * 1000;
    const int frequencyHz = kSampleRates[frequencyIndex];
    if (layer == 1)
        frameLength = (12 * rate / frequencyHz + (frequencyIndex == 0 ? padding : 0)) * 4;
    else
        frameLength = 144 * rate / frequencyHz + padding;
    mainDataLength = 0;
    if (layer == 3)
        mainDataLength =
            frameLength - (mode == kSingleChannel ? 17 : 32) - (protection == 0 ? 2 : 0) - 4;
    return true;
}

bool FrameHeader::Confirmed(FrameReader& reader, std::uint32_t header) const {
    std::uint32_t next = 0;
    if (!reader.PeekWord(frameLength - 4, next)) return true; // the file ends within or after it
    // Compares the sync bits, layer and sampling frequency; bitrate, padding and mode may differ
    // between frames.
    const std::uint32_t same = 0xFFF80000u | (3u << 17) | (3u << 10);
    return (next & same) == (header & same);
}

bool FrameHeader::Read(FrameReader& reader, CrcRegister*& crc) {
    crc = nullptr;
    std::uint32_t header = 0;
    for (;;) {
        bool skipped = false;
        if (!reader.FindSync(header, skipped)) return false;
        if (skipped) inSync_ = false;
        if (Parse(header) && (inSync_ || Confirmed(reader, header))) break;
        // Needed besides the skipped test: the resumed search may match at its very first byte and
        // report nothing skipped.
        inSync_ = false;
        reader.ResumeAfterHeader();
    }
    inSync_ = true;
    if (!reader.ReadFrame(frameLength - 4)) return false;
    if (protection == 0) {
        crcWord = reader.GetBits(16);
        crc_.Preset();
        // The check covers the header's last 16 bits but not the CRC word itself; the decoder
        // feeds the rest through crc, which stays valid only as long as this header.
        crc_.Feed(header & 0xFFFF, 16);
        crc = &crc_;
    }
    return true;
}
