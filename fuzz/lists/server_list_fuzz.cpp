// libFuzzer target: the server's file list and the kept list as the update driver reads them
// (one block read into a zeroed image each), through the checks the driver makes, the selection
// of the files to fetch, and the archive address of every selected entry.
//
// Input: a 4-byte little-endian length n, then n bytes of the server list ("_update.inf"), then
// the kept list ("setfile.lst"). Each image is filled as the file would fill it.
//
// Checked beyond memory safety: the selection equals the first-match scan of the kept list that
// the index replaces (run when the scan stays cheap), and every address is a bounded text.
#include "fileset/fileset.h"
#include "updater/http/url.h"
#include "updater/run/install.h"
#include "updater/run/update_list.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fileset::FileInfo;
using fileset::sFILE_SETINFO;

// The scan's cost in entry tests above which it is skipped.
constexpr std::uint64_t kMaxScanTests = 250'000;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "server_list_fuzz: %s\n", what);
        std::abort();
    }
}

// A list image that is cleared only as far as the last input filled it.
struct ListImage {
    std::unique_ptr<sFILE_SETINFO> list = std::make_unique<sFILE_SETINFO>();
    std::size_t dirty = 0;

    void Fill(const std::uint8_t* data, std::size_t size) {
        auto* bytes = reinterpret_cast<std::uint8_t*>(list.get());
        std::memset(bytes, 0, dirty);
        dirty = std::min(size, sizeof(sFILE_SETINFO));
        std::memcpy(bytes, data, dirty);
    }
};

std::uint64_t Time(const fileset::FileTimeField& t) {
    return std::uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// The kept list searched from its start for every server entry.
std::vector<std::uint32_t> SelectByScan(const sFILE_SETINFO& server, const sFILE_SETINFO& kept) {
    std::vector<std::uint32_t> selected;
    for (std::uint32_t i = 0; i < server.FileCount; ++i) {
        const FileInfo& s = server.Files[i];
        const FileInfo* match = nullptr;
        for (std::uint32_t k = 0; k < kept.FileCount && match == nullptr; ++k) {
            if (kept.Files[k].Checksum == s.Checksum &&
                SameListName(kept.Files[k].szFile, s.szFile))
                match = &kept.Files[k];
        }
        if (match == nullptr || match->FileLen != s.FileLen ||
            Time(match->LastWriteTime) < Time(s.LastWriteTime))
            selected.push_back(i);
    }
    return selected;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ListImage server, kept;
    static const auto update = std::make_unique<sFILE_SETINFO>();
    if (size < 4) return 0;
    const std::size_t split = std::min<std::size_t>(
        size - 4, std::size_t(data[0]) | std::size_t(data[1]) << 8 | std::size_t(data[2]) << 16 |
                      std::size_t(data[3]) << 24);
    server.Fill(data + 4, split);
    kept.Fill(data + 4 + split, size - 4 - split);

    // What the driver does between reading the two files and the download loop.
    sFILE_SETINFO& keptList = *kept.list;
    if (keptList.FileCount > fileset::kMaxSetFiles) keptList.FileCount = keptList.ListDone = 0;
    const sFILE_SETINFO& serverList = *server.list;
    if (!fileset::IsAcceptedSetVersion(serverList.SetVersion) ||
        serverList.FileCount > fileset::kMaxSetFiles)
        return 0;
    KeptListIndex index;
    index.Build(keptList.Files, keptList.FileCount);
    update->FileCount = 0;
    const std::vector<std::uint32_t> selected = SelectUpdateFiles(serverList, index, *update);

    Check(update->FileCount == selected.size(), "FileCount is not the selection's size");
    for (std::uint32_t i = 0; i < update->FileCount; ++i) {
        Check(selected[i] < serverList.FileCount && (i == 0 || selected[i - 1] < selected[i]),
              "selection out of server order");
        Check(std::memcmp(&update->Files[i], &serverList.Files[selected[i]], sizeof(FileInfo)) == 0,
              "selected entry is not a copy");
    }
    if (std::uint64_t(serverList.FileCount) * keptList.FileCount <= kMaxScanTests)
        Check(selected == SelectByScan(serverList, keptList), "index and scan disagree");

    static const char* const kUpdatePaths[] = {
        "http://127.0.0.1/updates/files",
        "http://a-rather-long-host-name.example.org/with/a/deep/path/to/the/update/files/of/set",
    };
    for (std::uint32_t i = 0; i < update->FileCount; ++i) {
        const FileInfo& entry = update->Files[i];
        if (!IsSafeListName(entry.szFile)) continue;
        for (const char* updatePath : kUpdatePaths) {
            char url[kUrlSize];
            std::memset(url, 0x55, sizeof url);
            if (MakeArchiveUrl(updatePath, entry, url)) {
                Check(std::memchr(url, 0, sizeof url) != nullptr, "address not terminated");
                char host[kUrlSize];
                char path[kUrlSize];
                SplitHttpUrl(url, host, path);
            } else {
                Check(url[0] == 0, "a refused address is not left empty");
            }
        }
    }
    return 0;
}
