// Server and kept lists made from the input (short names over a few letters in both cases,
// few checksums, lengths and times, so that matches, duplicates and case differences are
// common): the indexed selection must pick exactly the entries that the first-match search of
// the kept list picks.
#include "tests/run/selection_by_scan.h"
#include "updater/run/update_list.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using fileset::FileInfo;

FileInfo EntryFrom(const std::uint8_t* at) {
    static const char kLetters[] = "aAbB\\\xe9\xc9";
    FileInfo entry{};
    const int length = at[0] % 5;
    for (int i = 0; i < length; ++i) entry.szFile[i] = kLetters[(at[1] >> i) % 7];
    entry.Checksum = at[2] % 3;
    entry.FileLen = at[3] % 2;
    entry.LastWriteTime = {std::uint32_t(at[3] >> 1) % 3, 0};
    return entry;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t split = data[0];
    std::vector<FileInfo> server, kept;
    for (std::size_t i = 1; i + 4 <= size; i += 4) {
        (i / 4 < split ? server : kept).push_back(EntryFrom(data + i));
    }
    KeptListIndex index;
    index.Build(kept.data(), std::uint32_t(kept.size()));
    const std::vector<std::uint32_t> selected =
        SelectUpdateEntries(server.data(), std::uint32_t(server.size()), index);
    if (selected != SelectByScan(server, kept)) std::abort();
    return 0;
}
