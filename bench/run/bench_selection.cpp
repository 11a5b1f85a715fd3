// Times the choice of files to fetch for a server list against a kept list of the same size, at
// the list's full size (50000 entries) and at ten times that, and prints the ratio. Half the
// entries are current, a quarter changed in time, a quarter new; the checksums take the 256
// values of an archive sum, as real lists do, and the kept names differ in letter case.
//
//     bench_selection [entries]
#include "updater/run/update_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using fileset::FileInfo;

void MakeLists(std::uint32_t count, std::vector<FileInfo>& server, std::vector<FileInfo>& kept) {
    server.assign(count, FileInfo{});
    kept.assign(count, FileInfo{});
    std::uint32_t seed = 2024;
    for (std::uint32_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        FileInfo& s = server[i];
        std::snprintf(s.szFile, sizeof s.szFile, "data\\maps\\region%04u\\tile%07u.bin", i % 977,
                      i);
        s.FileLen = 4096 + (seed >> 20);
        s.LastWriteTime = {seed, 0x01DA0000u};
        s.Checksum = (seed >> 8) & 0xFF;
        FileInfo& k = kept[count - 1 - i]; // kept in another order
        k = s;
        std::snprintf(k.szFile, sizeof k.szFile, "DATA\\Maps\\Region%04u\\Tile%07u.BIN", i % 977,
                      i);
        switch (i % 4) {
        case 2:
            k.LastWriteTime.dwLowDateTime -= 1; // the server's copy is newer
            break;
        case 3:
            k.Checksum ^= 0x100; // another archive: a new file
            break;
        default:
            break;
        }
    }
}

// Best of rounds runs (the shortest is the one least disturbed by the rest of the machine):
// index the kept list, then select.
double TimeSelection(std::uint32_t count, int rounds, std::size_t& selected) {
    std::vector<FileInfo> server, kept;
    MakeLists(count, server, kept);
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        KeptListIndex index;
        index.Build(kept.data(), count);
        selected = SelectUpdateEntries(server.data(), count, index).size();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint32_t count = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10))
                                         : std::uint32_t(fileset::kMaxSetFiles);
    std::size_t selected = 0;
    const double base = TimeSelection(count, 40, selected);
    std::printf("%u server entries against %u kept: %.4f s, %zu selected (goal < 0.1 s)\n", count,
                count, base, selected);
    const double large = TimeSelection(count * 10, 8, selected);
    std::printf("%u server entries against %u kept: %.4f s, %zu selected\n", count * 10, count * 10,
                large, selected);
    std::printf("ten times the entries: %.2f times the time (goal <= about 12)\n", large / base);
    return 0;
}
