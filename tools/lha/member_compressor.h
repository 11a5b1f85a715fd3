// Compression of an archive's members ahead of the thread that writes the archive, on worker
// threads, so that an archive of many files is made on every processor.
#pragma once

#include "tools/lha/member_encoder.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The packed data of one file, or why it could not be made.
struct CompressedMember {
    bool ok = false;
    std::string error; // the message when not ok
    EncodeResult result;
    std::vector<std::uint8_t> data;
};

// Compresses the file into a member's packed data on up to threads threads, written through
// write; the file stays open only for this call. On failure, returns false with the message in
// error.
bool CompressFile(const char* name, Lh5Encoder::Parsing parsing, unsigned threads,
                  const Lh5Encoder::Writer& write, EncodeResult& result, std::string& error);

class MemberCompressor {
  public:
    // Files larger than this are left to the writer, which compresses them straight into the
    // archive; so are files whose size can't be read (the writer then reports them).
    static constexpr std::int64_t kInMemoryLimit = 16 * 1024 * 1024;

    MemberCompressor(const std::vector<const char*>& files, Lh5Encoder::Parsing parsing,
                     unsigned threads);
    MemberCompressor(const MemberCompressor&) = delete;
    MemberCompressor& operator=(const MemberCompressor&) = delete;
    // Stops the workers after the files they are at.
    ~MemberCompressor();

    // Waits for the member of files[index] (taken in order, each once); null when the caller
    // compresses that file itself.
    std::unique_ptr<CompressedMember> Take(std::size_t index);

  private:
    void Work();

    const std::vector<const char*>& files_;
    const Lh5Encoder::Parsing parsing_;
    // Input bytes of the members made, or being made, and not taken yet: more are not started
    // beyond this, unless it is the one the writer waits for.
    static constexpr std::int64_t kAheadBytes = 96 * 1024 * 1024;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t next_ = 0;  // the next file a worker takes
    std::size_t taken_ = 0; // members handed to the writer
    std::int64_t aheadBytes_ = 0;
    std::vector<std::int64_t> sizes_; // -1 for a file left to the writer
    bool stopping_ = false;
    std::vector<bool> ready_;
    std::vector<std::unique_ptr<CompressedMember>> members_;
    std::vector<std::thread> workers_;
};
