// Times the choice of files to fetch for a server list against a kept list of the same size, at
// the list's full size (50000 entries) and at ten times that, and prints the ratio. Half the
// entries are current, a quarter changed in time, a quarter new; the checksums take the 256
// values of an archive sum, as real lists do, and the kept names differ in letter case.
//
// Then the repair check: with every kept entry current, each one's file is looked for in the game
// folder (each folder listed once, on posix). A game folder of that many files in 977 folders is
// made in a temp folder; beside it, the standard library tests the same paths and `find` walks the
// same tree, and the ratios are printed. All run warm (best of rounds), as on a second run.
//
//     bench_selection [entries]
#include "updater/run/install.h"
#include "updater/run/update_list.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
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

// Best of rounds runs: the shortest is the one least disturbed by the rest of the machine.
template <typename Work> double Best(int rounds, Work work) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

// Index the kept list, then select.
double TimeSelection(std::uint32_t count, int rounds, std::size_t& selected) {
    std::vector<FileInfo> server, kept;
    MakeLists(count, server, kept);
    return Best(rounds, [&] {
        KeptListIndex index;
        index.Build(kept.data(), count);
        selected = SelectUpdateEntries(server.data(), count, index).size();
    });
}

std::vector<FileInfo> MakeGameFolder(std::uint32_t count) {
    std::vector<FileInfo> entries(count, FileInfo{});
    for (std::uint32_t i = 0; i < count; ++i) {
        FileInfo& e = entries[i];
        std::snprintf(e.szFile, sizeof e.szFile, "data\\maps\\region%04u\\tile%07u.bin", i % 977,
                      i);
        e.FileLen = 4096;
        e.Checksum = i & 0xFF;
        e.LastWriteTime = {i, 0x01DA0000u};
        std::string path = e.szFile;
        std::replace(path.begin(), path.end(), '\\', '/');
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << 'x';
    }
    return entries;
}

// The repair check of count current entries against the standard library and `find`. False
// when a file is not found.
bool TimeRepair(std::uint32_t count) {
    constexpr int kRounds = 10;
    const fs::path game = fs::temp_directory_path() / "varnholt-bench-repair";
    fs::remove_all(game);
    fs::create_directories(game);
    fs::current_path(game);
    const std::vector<FileInfo> entries = MakeGameFolder(count);
    KeptListIndex kept;
    kept.Build(entries.data(), count);
    std::size_t selected = 0;
    const double plain =
        Best(kRounds, [&] { selected = SelectUpdateEntries(entries.data(), count, kept).size(); });
    std::size_t repaired = 0;
    const double checked = Best(kRounds, [&] {
        plat::PresenceTest presence; // a fresh one each round, as each run makes its own
        repaired = SelectUpdateEntries(entries.data(), count, kept, [&](const FileInfo& entry) {
                       return IsInstalled(entry, presence);
                   }).size();
    });
    std::vector<fs::path> paths;
    for (const FileInfo& e : entries) {
        std::string path = e.szFile;
        std::replace(path.begin(), path.end(), '\\', '/');
        paths.emplace_back(path);
    }
    std::size_t present = 0;
    const double library = Best(kRounds, [&] {
        present = 0;
        for (const fs::path& path : paths) present += fs::exists(fs::symlink_status(path));
    });
    bool found = true;
    const double find =
        Best(kRounds, [&] { found = found && std::system("find data -type f > /dev/null") == 0; });
    fs::current_path(game.parent_path());
    fs::remove_all(game);

    std::printf("repair check of %u current entries, %u files on disk:\n", count, count);
    std::printf("  selection alone:         %.4f s, %zu selected\n", plain, selected);
    std::printf("  with the repair check:   %.4f s, %zu selected (goal well under 0.1 s)\n",
                checked, repaired);
    std::printf("  std::filesystem tests:   %.4f s, %zu present\n", library, present);
    std::printf("  find over the same tree: %.4f s\n", find);
    std::printf("  repair check / std::filesystem: %.2f, / find: %.2f\n",
                (checked - plain) / library, (checked - plain) / find);
    return found && selected == 0 && repaired == 0 && present == count;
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
    return TimeRepair(count) ? 0 : 1;
}
