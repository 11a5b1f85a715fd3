#include "tools/lha/member_encoder.h"

#include "platform/system.h"
#include "updater/archive/crc16.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

constexpr std::uint64_t kMaxMemberSize = 0xFFFFFFFF;
constexpr int kWindow = Lh5Encoder::kWindowSize;
// Chunks read ahead of the one being written, for each thread.
constexpr unsigned kChunksPerThread = 2;

struct Chunk {
    // The window before the chunk (primed bytes), the chunk, kSlack zeros. Not cleared when
    // made: a small member touches only the bytes it has.
    std::unique_ptr<std::uint8_t[]> input;
    int primed = 0;
    int size = 0;
    std::vector<std::uint8_t> packed;
    int padding = 0; // zero bits at the end of packed
    bool started = false;
    bool done = false;
};

// An encoder in memory of its own. A chunk of kDenseChunk bytes or more writes its tables all
// over, so they are made in huge pages where the system has them: a member of 16 to 256 KiB
// took 4-6 % less time so, and one of 7 or 14 KiB 40 or 70 us less, its tables' page faults
// (about 3 us each) costing it more than clearing a huge page (120 us). A smaller chunk touches
// too few pages for that to pay (3 KiB: 45 us more).
constexpr int kDenseChunk = 5 * 1024;

struct EncoderMemory {
    void operator()(Lh5Encoder* encoder) const {
        encoder->~Lh5Encoder();
        plat::FreeWorkingSet(encoder, sizeof(Lh5Encoder));
    }
};
using EncoderPtr = std::unique_ptr<Lh5Encoder, EncoderMemory>;

// Null when there is no memory for it.
EncoderPtr MakeEncoder(int chunkSize) {
    void* memory = plat::AllocateWorkingSet(sizeof(Lh5Encoder), chunkSize >= kDenseChunk);
    return EncoderPtr(memory != nullptr ? new (memory) Lh5Encoder : nullptr);
}

void EncodeChunk(Lh5Encoder& encoder, Chunk& chunk, Lh5Encoder::Parsing parsing) {
    // Room for what an incompressible chunk packs to, so that the bytes are not copied as they
    // grow (memory not written is never touched).
    chunk.packed.reserve(static_cast<std::size_t>(chunk.size) + chunk.size / 64 + 4096);
    const Lh5Encoder::Writer write = [&chunk](const std::uint8_t* data, std::size_t size) {
        chunk.packed.insert(chunk.packed.end(), data, data + size);
        return true;
    };
    chunk.padding = encoder.EncodeChunk(chunk.input.get() + chunk.primed, chunk.primed, chunk.size,
                                        parsing, write);
}

// Reads the member chunk by chunk, keeping the window that the next chunk starts with.
class ChunkReader {
  public:
    ChunkReader(const MemberReader& read, EncodeResult& result) : read_(read), result_(result) {}

    // The next chunk, or null at the end of the input or on failure (result_.status says).
    std::unique_ptr<Chunk> Next() {
        if (ended_) return nullptr;
        auto chunk = std::make_unique<Chunk>();
        chunk->primed = static_cast<int>(window_.size());
        // Most members are small: the first chunk is read into room for a small one, and moved to
        // room for a whole chunk only if it fills that (room that large is mapped and unmapped by
        // the system for each member, which costs a small one more than its reading).
        int room = chunk->primed == 0 ? kFirstRoom : Lh5Encoder::kChunkSize;
        chunk->input = MakeInput(room);
        std::copy(window_.begin(), window_.end(), chunk->input.get());
        while (chunk->size < Lh5Encoder::kChunkSize) {
            if (chunk->size == room) {
                room = Lh5Encoder::kChunkSize;
                auto larger = MakeInput(room);
                std::copy_n(chunk->input.get(), chunk->primed + chunk->size, larger.get());
                chunk->input = std::move(larger);
            }
            std::uint8_t* data = chunk->input.get() + chunk->primed;
            const std::int64_t n =
                read_(data + chunk->size, static_cast<std::size_t>(room - chunk->size));
            if (n < 0) return Fail(EncodeStatus::ReadFailed);
            if (n == 0) {
                ended_ = true;
                break;
            }
            chunk->size += static_cast<int>(n);
        }
        std::uint8_t* data = chunk->input.get() + chunk->primed;
        if (chunk->size == 0) return nullptr;
        const auto size = static_cast<std::size_t>(chunk->size);
        result_.crc = UpdateCrc16(result_.crc, data, size);
        result_.unpackedSize += size;
        if (result_.unpackedSize > kMaxMemberSize) return Fail(EncodeStatus::TooLarge);
        std::memset(data + size, 0, Lh5Encoder::kSlack);
        // The window for the next chunk (none after the last: a small member's bytes are not
        // copied again).
        const std::uint8_t* end = data + size;
        if (!ended_) window_.assign(end - std::min(chunk->primed + chunk->size, kWindow), end);
        return chunk;
    }

  private:
    static constexpr int kFirstRoom = 64 * 1024;

    // Room for the window, size bytes and the encoder's slack.
    static std::unique_ptr<std::uint8_t[]> MakeInput(int size) {
        return std::make_unique_for_overwrite<std::uint8_t[]>(
            static_cast<std::size_t>(kWindow + size + Lh5Encoder::kSlack));
    }

    std::unique_ptr<Chunk> Fail(EncodeStatus status) {
        result_.status = status;
        ended_ = true;
        return nullptr;
    }

    const MemberReader& read_;
    EncodeResult& result_;
    std::vector<std::uint8_t> window_;
    bool ended_ = false;
};

// Joins the chunks' bits into one stream: each chunk's padding is replaced by the next one's
// first bits.
class BitJoiner {
  public:
    explicit BitJoiner(const Lh5Encoder::Writer& write) : write_(write) {}

    bool Append(const Chunk& chunk) {
        const std::vector<std::uint8_t>& packed = chunk.packed;
        if (packed.empty()) return true;
        const std::size_t whole = packed.size() - 1;
        if (heldBits_ == 0) {
            if (!Write(packed.data(), whole)) return false;
        } else {
            // Each byte out is the held bits and the high bits of the next byte in.
            bytes_.resize(whole);
            if (whole > 0) {
                const unsigned keep = 8 - heldBits_;
                bytes_[0] = static_cast<std::uint8_t>((held_ << keep) | (packed[0] >> heldBits_));
                for (std::size_t i = 1; i < whole; ++i)
                    bytes_[i] = static_cast<std::uint8_t>((packed[i - 1] << keep) |
                                                          (packed[i] >> heldBits_));
                held_ = packed[whole - 1] & ((1u << heldBits_) - 1);
            }
            if (!Write(bytes_.data(), whole)) return false;
        }
        const int lastBits = 8 - chunk.padding;
        held_ = (held_ << lastBits) | (packed[whole] >> chunk.padding);
        heldBits_ += lastBits;
        if (heldBits_ < 8) return true;
        heldBits_ -= 8;
        const auto byte = static_cast<std::uint8_t>(held_ >> heldBits_);
        held_ &= (1u << heldBits_) - 1;
        return Write(&byte, 1);
    }

    // The last bits, padded with zeros to a byte.
    bool Finish() {
        if (heldBits_ == 0) return true;
        const auto byte = static_cast<std::uint8_t>(held_ << (8 - heldBits_));
        heldBits_ = 0;
        return Write(&byte, 1);
    }

    std::uint64_t Size() const { return size_; }

  private:
    bool Write(const std::uint8_t* data, std::size_t size) {
        size_ += size;
        return size == 0 || write_(data, size);
    }

    const Lh5Encoder::Writer& write_;
    unsigned held_ = 0; // heldBits_ bits (0 to 7) not written yet
    int heldBits_ = 0;
    std::vector<std::uint8_t> bytes_;
    std::uint64_t size_ = 0;
};

// Chunks on worker threads; the calling thread reads them and joins their bits in order.
class ChunkPipeline {
  public:
    // A thread for each encoder.
    ChunkPipeline(Lh5Encoder::Parsing parsing, std::vector<EncoderPtr> encoders)
        : parsing_(parsing), encoders_(std::move(encoders)) {
        for (const EncoderPtr& encoder : encoders_)
            workers_.emplace_back([this, &encoder] { Work(*encoder); });
    }
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;
    ~ChunkPipeline() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    // Encodes first, second and the reader's further chunks; false when the joiner could not
    // write.
    bool Run(std::unique_ptr<Chunk> first, std::unique_ptr<Chunk> second, ChunkReader& reader,
             BitJoiner& joiner) {
        const std::size_t ahead = kChunksPerThread * workers_.size();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.push_back(std::move(first));
        }
        std::unique_ptr<Chunk> next = std::move(second);
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (next && chunks_.size() < ahead) {
                chunks_.push_back(std::move(next));
                lock.unlock();
                changed_.notify_all();
                next = reader.Next();
                continue;
            }
            if (chunks_.empty()) return true;
            changed_.wait(lock, [this] { return chunks_.front()->done; });
            std::unique_ptr<Chunk> written = std::move(chunks_.front());
            chunks_.pop_front();
            lock.unlock();
            if (!joiner.Append(*written)) return false;
        }
    }

  private:
    void Work(Lh5Encoder& encoder) {
        for (;;) {
            Chunk* chunk = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] {
                    if (stopping_) return true;
                    for (const auto& waiting : chunks_) {
                        if (!waiting->started) {
                            chunk = waiting.get();
                            return true;
                        }
                    }
                    return false;
                });
                if (stopping_) return;
                chunk->started = true;
            }
            EncodeChunk(encoder, *chunk, parsing_);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                chunk->done = true;
            }
            changed_.notify_all();
        }
    }

    const Lh5Encoder::Parsing parsing_;
    const std::vector<EncoderPtr> encoders_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Chunk>> chunks_; // read and not written yet, in input order
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

EncodeResult NoMemory(EncodeResult& result) {
    result.status = EncodeStatus::NoMemory;
    return result;
}

} // namespace

EncodeResult EncodeMember(const MemberReader& read, const Lh5Encoder::Writer& write,
                          Lh5Encoder::Parsing parsing, unsigned threads) {
    EncodeResult result;
    ChunkReader reader(read, result);
    BitJoiner joiner(write);
    bool written = true;
    std::unique_ptr<Chunk> chunk = reader.Next();
    std::unique_ptr<Chunk> second = chunk ? reader.Next() : nullptr;
    if (second && threads > 1) {
        std::vector<EncoderPtr> encoders;
        for (unsigned i = 0; i < threads; ++i) {
            encoders.push_back(MakeEncoder(Lh5Encoder::kChunkSize));
            if (!encoders.back()) return NoMemory(result);
        }
        ChunkPipeline pipeline(parsing, std::move(encoders));
        written = pipeline.Run(std::move(chunk), std::move(second), reader, joiner);
    } else if (chunk) {
        const EncoderPtr encoder = MakeEncoder(chunk->size);
        if (!encoder) return NoMemory(result);
        while (chunk && written) {
            EncodeChunk(*encoder, *chunk, parsing);
            written = joiner.Append(*chunk);
            chunk = std::move(second);
            second = chunk ? reader.Next() : nullptr;
        }
    }
    if (result.status != EncodeStatus::Done) return result;
    if (!written || !joiner.Finish()) {
        result.status = EncodeStatus::WriteFailed;
        return result;
    }
    result.packedSize = joiner.Size();
    if (result.packedSize > kMaxMemberSize) result.status = EncodeStatus::TooLarge;
    return result;
}
