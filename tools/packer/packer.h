// Packer: writes the local package "game.bin" that the updater installs offline, from a folder
// that holds the files as they should lie in the game folder.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Which kind each file gets, by the text after the last '.' of its name, letter case aside.
class KindRules {
  public:
    // .jpg and .jpeg are JPEG images (kind 1), .mp3 MPEG audio (kind 2), anything else is
    // written as it is (kind 0).
    KindRules();
    // Gives files of this extension (without the dot) this kind; a later rule wins.
    void Set(const std::string& extension, std::uint32_t kind);
    std::uint32_t KindOf(const std::string& fileName) const;

  private:
    std::vector<std::pair<std::string, std::uint32_t>> rules_; // lower-case extensions
};

struct PackedFile {
    std::string path;   // relative "\" path, as the updater writes it
    std::string source; // the file to read
    std::uint32_t size;
    std::uint32_t kind;
};

// What goes into a package: the folders, each after its parent, and the files.
struct PackPlan {
    std::vector<std::string> folders;
    std::vector<PackedFile> files;
    std::vector<std::string> notes; // what was passed over, and why
};

// Walks every folder and file below root. False, with a message in error, when something cannot
// be packed: a path longer than the package holds, more folders than the updater takes, a file
// too large, a folder that cannot be listed.
bool CollectTree(const std::string& root, const KindRules& rules, PackPlan& plan,
                 std::string& error);

// Writes the package to a part file beside output and renames it over output once complete, so
// a failed run leaves no half package. False, with a message in error, on any failure.
bool WritePackage(const PackPlan& plan, const std::string& output, std::string& error);
