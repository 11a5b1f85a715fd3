/*
 * Compresses files into archive members, either straight to a caller's writer or ahead of time
 * into memory on worker threads. Workers claim indexes in order under one mutex, compress with it
 * released, then store the result and mark it ready. Take waits for that mark and gives the
 * claimed bytes back to the budget, which lets waiting workers go on.
 */
#include "tools/lha/member_compressor.h"

#include "platform/files.h"

#include <algorithm>

bool CompressFile(const char* name, Lh5Encoder::Parsing parsing, unsigned threads,
                  const Lh5Encoder::Writer& write, EncodeResult& result, std::string& error) {
    const plat::FileHandle input(plat::FileOpen(name, plat::OpenMode::Read));
    if (!input) {
        error = std::string("can't open ") + name;
        return false;
    }
    // A short count is the end of the file: the encoder's read after it is answered without
    // asking the system again.
    bool ended = false;
    const MemberReader read = [&](std::uint8_t* buffer, std::size_t size) -> std::int64_t {
        if (ended) return 0;
        const auto wanted = static_cast<std::int64_t>(size);
        const std::int64_t n = plat::FileRead(input.get(), buffer, wanted);
        // If 1000 of 65536 bytes arrive, the next call returns 0 at once. A negative count is
        // passed on as a failure and does not count as the end.
        ended = n >= 0 && n < wanted;
        return n;
    };
    result = EncodeMember(read, write, parsing, threads);
    switch (result.status) {
    case EncodeStatus::Done:
        return true;
    case EncodeStatus::ReadFailed:
        error = std::string("can't read ") + name;
        return false;
    case EncodeStatus::WriteFailed:
        error = "can't write the archive";
        return false;
    case EncodeStatus::TooLarge:
        error = std::string(name) + " is too large for an archive member (4 GiB at most)";
        return false;
    case EncodeStatus::NoMemory:
        error = std::string("not enough memory to compress ") + name;
        return false;
    }
    return false;
}

MemberCompressor::MemberCompressor(const std::vector<const char*>& files,
                                   Lh5Encoder::Parsing parsing, unsigned threads)
    : files_(files), parsing_(parsing), ready_(files.size(), false), members_(files.size()) {
    for (const char* name : files) {
        const std::int64_t size = plat::FileSize(name);
        sizes_.push_back(size >= 0 && size <= kInMemoryLimit ? size : -1);
    }
    // Started last, because Work reads sizes_ without the mutex once it has claimed an index.
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

MemberCompressor::~MemberCompressor() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so a worker between testing its condition and going to sleep can't
        // miss the wake-up.
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

std::unique_ptr<CompressedMember> MemberCompressor::Take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ready_[index]; });
    taken_ = index + 1;
    aheadBytes_ -= std::max<std::int64_t>(sizes_[index], 0);
    std::unique_ptr<CompressedMember> member = std::move(members_[index]);
    lock.unlock();
    changed_.notify_all();
    return member;
}

void MemberCompressor::Work() {
    for (;;) {
        std::size_t index;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Six files of 16 MiB fill the 96 MiB exactly; a seventh waits for a Take. A size of
            // -1 adds nothing to the budget.
            changed_.wait(lock, [&] {
                return stopping_ || next_ >= files_.size() || next_ == taken_ ||
                       aheadBytes_ + sizes_[next_] <= kAheadBytes;
            });
            if (stopping_ || next_ >= files_.size()) return;
            index = next_++;
            aheadBytes_ += std::max<std::int64_t>(sizes_[index], 0);
        }
        std::unique_ptr<CompressedMember> member;
        // A file left to the writer skips this but is still marked ready, so Take returns null
        // instead of waiting forever.
        if (const std::int64_t size = sizes_[index]; size >= 0) {
            member = std::make_unique<CompressedMember>();
            member->data.reserve(static_cast<std::size_t>(size));
            const Lh5Encoder::Writer write = [&](const std::uint8_t* data, std::size_t n) {
                member->data.insert(member->data.end(), data, data + n);
                return true;
            };
            // One thread each: the workers already fill the processors.
            member->ok =
                CompressFile(files_[index], parsing_, 1, write, member->result, member->error);
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            members_[index] = std::move(member);
            // The flags of a vector<bool> share words, so even different indexes need the mutex.
            ready_[index] = true;
        }
        // Take and the workers wait on the same condition variable, so waking just one thread
        // could miss the one that can proceed.
        changed_.notify_all();
    }
}
