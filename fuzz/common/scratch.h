// A private folder tree for the fuzz targets that write files, made the current folder. The
// game folder lies four levels below the tree's root, each level holding only the next one, so
// that a file written through a name that climbs out of the game folder shows up in a level
// above it and is caught by CheckContained.
#pragma once

#include <filesystem>

namespace fuzzing {

class Scratch {
  public:
    // Makes <temp>/<prefix>_<random>/l1/l2/l3/game and enters the game folder.
    explicit Scratch(const char* prefix);
    // Removes the tree (the fuzzer's exit runs it).
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::filesystem::path& Game() const { return game_; }
    // Aborts when anything but the next level lies in a level above the game folder.
    void CheckContained() const;
    // Empties the game folder (files made read-only included) after CheckContained.
    void Reset() const;

  private:
    std::filesystem::path root_;
    std::filesystem::path game_;
};

// Aborts when a file whose name ends in suffix lies anywhere below folder.
void CheckNoFileEndingIn(const std::filesystem::path& folder, const char* suffix);

} // namespace fuzzing
