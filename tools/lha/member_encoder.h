// One member's -lh5- data from its input: read in chunks (Lh5Encoder::kChunkSize), the chunks
// encoded on worker threads and their bits joined in order. Each chunk depends only on its own
// bytes and the window before it, so the data are the same for any number of threads.
#pragma once

#include "tools/lha/lh5_encoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Reads up to size bytes into buffer: the count, 0 at the end of the input, -1 on failure.
using MemberReader = std::function<std::int64_t(std::uint8_t* buffer, std::size_t size)>;

enum class EncodeStatus { Done, ReadFailed, WriteFailed, TooLarge, NoMemory };

struct EncodeResult {
    EncodeStatus status = EncodeStatus::Done;
    std::uint64_t unpackedSize = 0;
    std::uint64_t packedSize = 0;
    std::uint16_t crc = 0; // CRC-16 of the input
};

// Compresses the whole input into one member's packed data. With threads above 1 and more than
// one chunk, threads workers encode while the calling thread reads and joins; otherwise the
// calling thread does it all. Members larger than 32 bits can count are refused (TooLarge)
// before their data would be misdescribed by the header.
EncodeResult EncodeMember(const MemberReader& read, const Lh5Encoder::Writer& write,
                          Lh5Encoder::Parsing parsing, unsigned threads);
