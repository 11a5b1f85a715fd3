/*
 * Gives a fuzz target its own folder tree to write in, and aborts when a file turns up in the
 * wrong place. The constructor enters the innermost folder, so relative names land there; Reset
 * checks the levels above before it empties that folder for the next input.
 */
#include "fuzz/common/scratch.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace fuzzing {

namespace {

// libFuzzer takes the abort as a crash and keeps the input that caused it.
[[noreturn]] void Fail(const char* what, const fs::path& path) {
    std::fprintf(stderr, "fuzz: %s: %s\n", what, path.string().c_str());
    std::abort();
}

} // namespace

Scratch::Scratch(const char* prefix) {
    std::random_device random;
    root_ = fs::temp_directory_path() / (std::string(prefix) + "_" + std::to_string(random()));
    game_ = root_ / "l1" / "l2" / "l3" / "game";
    fs::create_directories(game_);
    fs::current_path(game_);
}

Scratch::~Scratch() {
    std::error_code error;
    // Leaves the tree first, since some platforms refuse to remove the current folder.
    fs::current_path(root_.parent_path(), error);
    for (const auto& entry : fs::recursive_directory_iterator(root_, error))
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(root_, error);
}

void Scratch::CheckContained() const {
    // Lists l3, l2, l1 and last the root, which may hold only l1.
    for (fs::path level = game_; level != root_;) {
        const fs::path parent = level.parent_path();
        for (const auto& entry : fs::directory_iterator(parent)) {
            if (entry.path() != level) Fail("written outside the game folder", entry.path());
        }
        level = parent;
    }
}

void Scratch::Reset() const {
    CheckContained();
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(game_)) {
        // On an error remove_all returns this largest value, so only entries that failed go on
        // below.
        if (fs::remove_all(entry.path(), error) != static_cast<std::uintmax_t>(-1)) continue;
        // A folder made read-only keeps its files until it may be written again.
        for (const auto& inner : fs::recursive_directory_iterator(entry.path(), error))
            fs::permissions(inner.path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
        // Throws if the entry still cannot be removed, so it is not silently left for the next
        // input.
        fs::remove_all(entry.path());
    }
}

void CheckNoFileEndingIn(const fs::path& folder, const char* suffix) {
    const std::string end(suffix);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        // The length test keeps the subtraction from wrapping on names shorter than the suffix.
        if (name.size() >= end.size() &&
            name.compare(name.size() - end.size(), end.size(), end) == 0)
            Fail("left behind", entry.path());
    }
}

} // namespace fuzzing
