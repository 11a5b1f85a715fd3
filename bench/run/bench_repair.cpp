// Times the repair check of the update-list selection: with every kept entry current, each one
// costs one existence test of its file in the game folder. A game folder of 50000 files in 977
// folders is made in a temp folder; beside it, the standard library tests the same paths and
// `find` walks the same tree once, and the ratios are printed. All run warm (best of rounds), as
// on a second run.
//
//     bench_repair [entries]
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

constexpr int kRounds = 10;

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

template <typename Work> double Best(Work work) {
    double best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    const std::uint32_t count = argc > 1 ? std::uint32_t(std::strtoul(argv[1], nullptr, 10))
                                         : std::uint32_t(fileset::kMaxSetFiles);
    const fs::path game = fs::temp_directory_path() / "varnholt-bench-repair";
    fs::remove_all(game);
    fs::create_directories(game);
    fs::current_path(game);
    const std::vector<FileInfo> entries = MakeGameFolder(count);
    KeptListIndex kept;
    kept.Build(entries.data(), count);

    std::size_t selected = 0;
    const double plain =
        Best([&] { selected = SelectUpdateEntries(entries.data(), count, kept).size(); });
    std::size_t repaired = 0;
    const double checked = Best(
        [&] { repaired = SelectUpdateEntries(entries.data(), count, kept, IsInstalled).size(); });
    std::vector<fs::path> paths;
    for (const FileInfo& e : entries) {
        std::string path = e.szFile;
        std::replace(path.begin(), path.end(), '\\', '/');
        paths.emplace_back(path);
    }
    std::size_t present = 0;
    const double library = Best([&] {
        present = 0;
        for (const fs::path& path : paths) present += fs::exists(fs::symlink_status(path));
    });
    const double find = Best([] {
        if (std::system("find data -type f > /dev/null") != 0) std::exit(1);
    });
    fs::current_path(game.parent_path());
    fs::remove_all(game);

    std::printf("%u current entries, %u files on disk\n", count, count);
    std::printf("selection alone:         %.4f s, %zu selected\n", plain, selected);
    std::printf("with the repair check:   %.4f s, %zu selected (goal well under 0.1 s)\n", checked,
                repaired);
    std::printf("std::filesystem tests:   %.4f s, %zu present\n", library, present);
    std::printf("find over the same tree: %.4f s\n", find);
    std::printf("repair check / std::filesystem: %.2f, / find: %.2f\n", (checked - plain) / library,
                (checked - plain) / find);
    return selected == 0 && repaired == 0 && present == count ? 0 : 1;
}
