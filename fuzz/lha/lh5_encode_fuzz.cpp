// libFuzzer target: the -lh5- encoder on arbitrary bytes, with either parsing, decoded again by
// the updater's decoder and compared with its input. The first byte says how many times the rest
// is repeated (1 to 16), so that small inputs also make long matches and blocks of many symbols,
// and with its bit 4 each repeat follows 16 KiB of random bytes: stretches that go out as
// literals without a search, and the searches after them, which find matches in those.
#include "tools/lha/member_encoder.h"
#include "updater/archive/archive_input.h"
#include "updater/archive/crc16.h"
#include "updater/archive/lh5_decoder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ScratchFile() {
    std::random_device random;
    return (fs::temp_directory_path() / ("lh5_encode_fuzz_" + std::to_string(random()) + ".lh5"))
        .string();
}

void Check(bool holds) {
    if (!holds) std::abort();
}

void RoundTrip(const std::vector<std::uint8_t>& input, Lh5Encoder::Parsing parsing,
               const std::string& path) {
    std::vector<std::uint8_t> packed;
    std::size_t at = 0;
    const EncodeResult result = EncodeMember(
        [&](std::uint8_t* buffer, std::size_t size) {
            const std::size_t n = std::min(size, input.size() - at);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, buffer);
            at += n;
            return static_cast<std::int64_t>(n);
        },
        [&](const std::uint8_t* data, std::size_t size) {
            packed.insert(packed.end(), data, data + size);
            return true;
        },
        parsing, 1);
    Check(result.status == EncodeStatus::Done && result.unpackedSize == input.size() &&
          result.packedSize == packed.size() &&
          result.crc == UpdateCrc16(0, input.data(), input.size()));
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(packed.data()),
                   static_cast<std::streamsize>(packed.size()));
    }
    auto archive = std::make_unique<ArchiveInput>();
    auto decoder = std::make_unique<Lh5Decoder>();
    Check(archive->Open(path.c_str()));
    decoder->DecodeStart(*archive, static_cast<std::uint32_t>(packed.size()));
    for (std::size_t done = 0; done < input.size();) {
        const std::size_t n = std::min(Lh5Decoder::kMaxBlock, input.size() - done);
        const std::uint8_t* block = decoder->DecodeBlock(n);
        Check(block != nullptr &&
              std::equal(block, block + n, input.begin() + static_cast<std::ptrdiff_t>(done)));
        done += n;
    }
    archive->Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = ScratchFile();
    if (size == 0) return 0;
    std::vector<std::uint8_t> input;
    std::mt19937 random(static_cast<std::uint32_t>(size));
    for (int copies = (data[0] & 15) + 1; copies > 0; --copies) {
        if ((data[0] & 16) != 0)
            for (int i = 0; i < 16 * 1024; ++i)
                input.push_back(static_cast<std::uint8_t>(random() >> 24));
        input.insert(input.end(), data + 1, data + size);
    }
    RoundTrip(input, Lh5Encoder::Parsing::Priced, path);
    RoundTrip(input, Lh5Encoder::Parsing::Lazy, path);
    std::remove(path.c_str());
    return 0;
}
