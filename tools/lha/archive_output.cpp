/*
 * Keeps the archive's bytes in order through one buffer: gathered bytes go out before any direct
 * write, so between successful calls written_ is the archive offset of gathered_[0].
 */
#include "tools/lha/archive_output.h"

#include <algorithm>

bool ArchiveOutput::Append(const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    if (gathered_.size() + size <= kGatherSize) {
        gathered_.insert(gathered_.end(), data, data + size);
        return true;
    }
    // A piece that doesn't fit skips the buffer even when small: 1,000 bytes after 16,000 gathered
    // make two writes.
    if (!Flush() || !Write(data, size)) return false;
    written_ += size;
    return true;
}

bool ArchiveOutput::Rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
    if (failed_) return false;
    if (offset >= written_ && offset + size <= Size()) {
        std::copy_n(data, size, gathered_.begin() + static_cast<std::ptrdiff_t>(offset - written_));
        return true;
    }
    // The range may straddle written_, hence the flush; the last seek puts later writes back at
    // the end.
    const auto end = static_cast<std::int64_t>(Size());
    if (!Flush() || !plat::FileSeek(file_, static_cast<std::int64_t>(offset)) ||
        !Write(data, size) || !plat::FileSeek(file_, end)) {
        // Write doesn't see a failed seek, so it is recorded here.
        failed_ = true;
        return false;
    }
    return true;
}

bool ArchiveOutput::Flush() {
    if (failed_) return false;
    if (gathered_.empty()) return true;
    if (!Write(gathered_.data(), gathered_.size())) return false;
    written_ += gathered_.size();
    gathered_.clear();
    return true;
}

bool ArchiveOutput::Write(const std::uint8_t* data, std::size_t size) {
    const auto n = static_cast<std::int64_t>(size);
    if (plat::FileWrite(file_, data, n) != n) failed_ = true;
    return !failed_;
}
