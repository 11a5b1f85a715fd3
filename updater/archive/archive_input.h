// Buffered reading of an archive file. The header reader takes bytes one at a time; the decoder
// takes them straight out of the buffer.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>

class ArchiveInput {
  public:
    static constexpr std::size_t kBufferSize = 64 * 1024;

    ArchiveInput() = default;
    ArchiveInput(const ArchiveInput&) = delete;
    ArchiveInput& operator=(const ArchiveInput&) = delete;
    ~ArchiveInput() { Close(); }

    bool Open(const char* path);
    void Close();

    // The next byte, or -1 at the end of the file (a read error counts as the end).
    int ReadByte() { return pos_ < end_ || Refill() ? buffer_[pos_++] : -1; }
    // Copies up to size bytes and returns how many there were.
    std::size_t Read(void* out, std::size_t size);
    // Moves forward by size bytes; false when the file ends before.
    bool Skip(std::uint64_t size);
    bool SeekTo(std::int64_t offset);
    std::int64_t Tell() const { return bufferOffset_ + static_cast<std::int64_t>(pos_); }

    // The unread bytes of the buffer, for the decoder.
    const std::uint8_t* Next() const { return buffer_ + pos_; }
    std::size_t Buffered() const { return end_ - pos_; }
    void Consume(std::size_t size) { pos_ += size; }
    // Keeps the unread bytes and reads more behind them; false when nothing more came.
    bool Refill();

  private:
    plat::FileHandle file_;
    std::int64_t fileLength_ = 0;
    std::int64_t bufferOffset_ = 0; // file offset of buffer_[0]
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    std::uint8_t buffer_[kBufferSize];
};
