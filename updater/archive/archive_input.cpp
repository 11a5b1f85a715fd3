/*
 * Serves an archive file through one 64 KiB buffer in which the bytes from pos_ up to end_ are
 * unread. Reads drain the buffer and refill it when it is empty. Skips and seeks only move pos_
 * when the target is already buffered; otherwise they seek the file and empty the buffer.
 */
#include "updater/archive/archive_input.h"

#include <cstring>

bool ArchiveInput::Open(const char* path) {
    Close();
    file_.reset(plat::FileOpen(path, plat::OpenMode::Read));
    if (!file_) return false;
    fileLength_ = plat::FileLength(file_.get());
    if (fileLength_ < 0) {
        Close();
        return false;
    }
    return true;
}

void ArchiveInput::Close() {
    file_.reset();
    fileLength_ = 0;
    bufferOffset_ = 0;
    pos_ = end_ = 0;
}

bool ArchiveInput::Refill() {
    if (!file_) return false;
    // The unread tail moves to the front, so pointers taken from Next() are stale afterwards. With
    // pos_ = 65000 and end_ = 65536, 536 bytes are kept and 65000 more are requested.
    const std::size_t kept = end_ - pos_;
    std::memmove(buffer_, buffer_ + pos_, kept);
    bufferOffset_ += static_cast<std::int64_t>(pos_);
    pos_ = 0;
    end_ = kept;
    const std::int64_t got =
        plat::FileRead(file_.get(), buffer_ + kept, static_cast<std::int64_t>(kBufferSize - kept));
    if (got <= 0) return false;
    end_ += static_cast<std::size_t>(got);
    return true;
}

std::size_t ArchiveInput::Read(void* out, std::size_t size) {
    auto* to = static_cast<std::uint8_t*>(out);
    std::size_t done = 0;
    while (done < size) {
        if (pos_ == end_ && !Refill()) break;
        std::size_t take = end_ - pos_;
        if (take > size - done) take = size - done;
        std::memcpy(to + done, buffer_ + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

bool ArchiveInput::Skip(std::uint64_t size) {
    if (size <= Buffered()) {
        pos_ += static_cast<std::size_t>(size);
        return true;
    }
    // Compared while still unsigned, so that a huge size is refused here and not cast to a
    // negative offset.
    if (size > static_cast<std::uint64_t>(fileLength_ - Tell())) return false;
    return SeekTo(Tell() + static_cast<std::int64_t>(size));
}

bool ArchiveInput::SeekTo(std::int64_t offset) {
    if (!file_ || offset < 0 || offset > fileLength_) return false;
    // The end of the buffered range counts as inside: pos_ then equals end_ and the next read
    // refills.
    if (offset >= bufferOffset_ && offset <= bufferOffset_ + static_cast<std::int64_t>(end_)) {
        pos_ = static_cast<std::size_t>(offset - bufferOffset_);
        return true;
    }
    if (!plat::FileSeek(file_.get(), offset)) return false;
    bufferOffset_ = offset;
    pos_ = end_ = 0;
    return true;
}
