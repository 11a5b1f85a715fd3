// The archive as LhA a writes it. Each write to a new file costs the system more than copying a
// few kilobytes, so the pieces of small members are gathered and go out together (an archive of
// one small member in one write), and a member's header, written again once its sizes are known,
// is mended in memory while it has not gone out yet.
#pragma once

#include "platform/files.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class ArchiveOutput {
  public:
    // file: open for writing, at its start, empty.
    explicit ArchiveOutput(plat::File file) : file_(file) {}

    // Each returns false when the file could not be written; nothing is written after that.
    bool Append(const std::uint8_t* data, std::size_t size);
    // Writes size bytes again at offset, over bytes that Append has written.
    bool Rewrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
    // Writes out what is gathered.
    bool Flush();

    // The archive's size so far, written and gathered.
    std::uint64_t Size() const { return written_ + gathered_.size(); }

  private:
    // Pieces are gathered up to this many bytes; a larger one goes out as it comes.
    static constexpr std::size_t kGatherSize = 16 * 1024;

    bool Write(const std::uint8_t* data, std::size_t size);

    plat::File file_;
    std::vector<std::uint8_t> gathered_;
    std::uint64_t written_ = 0; // bytes out in the file, before the gathered ones
    bool failed_ = false;
};
