// libFuzzer target: the archive header reader and the -lh5- decoder on arbitrary archive bytes.
// Every member is tested (decoded and checked, nothing written); the first is also extracted, in
// a scratch folder that is emptied after each input. The reader reports on the standard
// streams, hence -close_fd_mask=3; new inputs go to the first folder, the fixtures seed it:
//     archive_fuzz -close_fd_mask=3 corpus/ tests/archive/fixtures/
#include "updater/archive/archive.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

// Larger members decode for long without reaching new code.
constexpr std::uint32_t kMaxUnpacked = 1 << 20;

fs::path g_scratch;

void Prepare() {
    std::random_device random;
    g_scratch = fs::temp_directory_path() / ("archive_fuzz_" + std::to_string(random()));
    fs::create_directories(g_scratch / "out");
    fs::current_path(g_scratch / "out");
    // No replacement name is ever typed in.
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (g_scratch.empty()) Prepare();
    const fs::path archive = g_scratch / "input.lzh";
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const std::string path = archive.string();

    static auto reader = std::make_unique<ArchiveReader>();
    bool firstIsSmall = false;
    if (reader->Open(path.c_str())) {
        for (int member = 0; reader->ReadMemberHeader() == 1; ++member) {
            const bool small = reader->UnpackedSize() <= kMaxUnpacked;
            if (member == 0) firstIsSmall = small;
            if (small) reader->TestMember();
            if (!reader->NextMember()) break;
        }
        reader->Close();
    }
    if (firstIsSmall) {
        ExtractArchive(path.c_str());
        for (const auto& entry : fs::directory_iterator(g_scratch / "out")) fs::remove_all(entry);
    }
    return 0;
}
