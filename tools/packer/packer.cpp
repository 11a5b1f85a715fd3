/*
 * Turns a folder tree into one package file in two passes. The first walks the tree and records
 * folders, files, sizes and kinds in a PackPlan without opening any file; the second writes the
 * header, the folder names and then each file's entry followed by its content. Sizes are fixed in
 * the first pass and written ahead of the content, so the second checks that every file still has
 * its planned length. Functions that can fail return false and put the reason in the error string
 * they share with the caller.
 */
#include "tools/packer/packer.h"

#include "fileset/ascii.h"
#include "fileset/package.h"
#include "platform/files.h"
#include "platform/part_file.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes 0 to 15 of the header, which the updater does not read: they tell a person what the file
// is.
constexpr char kSignature[16] = {'V', 'a', 'r', 'n', 'h', 'o', 'l', 't',
                                 ' ', 'p', 'a', 'c', 'k', 'a', 'g', 'e'};
constexpr char kPartSuffix[] = ".part";
constexpr std::size_t kCopyStep = std::size_t(1) << 16;
constexpr std::size_t kMaxPathLength = package::kNameSize - 1; // and the zero

void Put32(std::uint8_t* p, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The updater's own files in the game folder: one would be written over the package being read,
// the other is its scratch file for MPEG audio, deleted at the end of every install.
bool IsUpdaterFile(const std::string& path) {
    // Lowered first so that "GAME.BIN" is recognised too.
    const std::string lower = fileset::AsciiLower(path);
    return lower == "game.bin" || lower == "temp.mp3";
}

// Fills the plan by recursion, one Walk call for each folder. It holds references only, so the
// rules, plan and error string must outlive it. After a failure the plan keeps what was gathered
// so far and is not complete.
class TreeWalk {
  public:
    TreeWalk(const KindRules& rules, PackPlan& plan, std::string& error)
        : rules_(rules), plan_(plan), error_(error) {}

    // folder: the path to list; relative: its path inside the package ("" for the root).
    bool Walk(const std::string& folder, const std::string& relative) {
        // The whole listing is read before any subfolder is entered, so no search handle stays
        // open during the recursion.
        std::vector<plat::FindData> items;
        if (!List(folder, items)) return false;
        for (const plat::FindData& item : items) {
            const std::string name = item.name;
            // On posix a "\\" is a character of the name, but the platform layer and the
            // updater read it as a separator: "..\\x" would name a file outside the folder.
            if (name.find('\\') != std::string::npos) {
                error_ = "name holding \"\\\": " + (relative.empty() ? "" : relative + "\\") + name;
                return false;
            }
            const std::string source = folder + "\\" + name;
            const std::string path = relative.empty() ? name : relative + "\\" + name;
            // The limit applies to the path inside the package, not to the source path. It also
            // bounds the recursion, since each level adds a separator and at least one character.
            if (path.size() > kMaxPathLength) {
                error_ =
                    "name longer than " + std::to_string(kMaxPathLength) + " characters: " + path;
                return false;
            }
            const bool isFolder = (item.attributes & plat::kAttrDirectory) != 0;
            // A link may lead anywhere; only what lies inside the folder is packed.
            if ((item.attributes & plat::kAttrReparsePoint) != 0) {
                // Tested before the folder case, so a link to a folder is not entered and a loop
                // of links can't keep the walk going.
                plan_.notes.push_back("passed over (a link): " + path);
            } else if (isFolder) {
                // Tested before adding: folder number kMaxDirs is still taken, the next one fails.
                if (plan_.folders.size() == package::kMaxDirs) {
                    error_ = "more than " + std::to_string(package::kMaxDirs) +
                             " folders (the updater takes no more): " + path;
                    return false;
                }
                // Added before its contents are walked, so a parent stands ahead of its subfolders
                // in the package.
                plan_.folders.push_back(path);
                if (!Walk(source, path)) return false;
            } else if ((item.attributes & plat::kAttrSystem) != 0) {
                plan_.notes.push_back("passed over (not a regular file): " + path);
            } else if (relative.empty() && IsUpdaterFile(path)) {
                // Only the root is tested: "sub\game.bin" is packed like any other file.
                plan_.notes.push_back("passed over (the updater's own file): " + path);
            } else if (item.size < 0 || item.size > std::int64_t(UINT32_MAX)) {
                // The entry's length field has 32 bits, so a larger size could not be stored.
                error_ = "file larger than 4294967295 bytes: " + path;
                return false;
            } else {
                // The kind comes from the bare name, so a dot in a folder's name plays no part.
                plan_.files.push_back(
                    {path, source, static_cast<std::uint32_t>(item.size), rules_.KindOf(name)});
            }
        }
        return true;
    }

  private:
    bool List(const std::string& folder, std::vector<plat::FindData>& items) {
        plat::FindData data;
        plat::Find find = plat::FindFirst((folder + "\\*").c_str(), data);
        if (find == nullptr) {
            error_ = "cannot list the folder " + folder;
            return false;
        }
        // FindFirst has already delivered the first item, so it is handled before FindNext is
        // asked for another.
        do {
            if (std::strcmp(data.name, ".") != 0 && std::strcmp(data.name, "..") != 0)
                items.push_back(data);
        } while (plat::FindNext(find, data));
        plat::FindClose(find);
        return true;
    }

    const KindRules& rules_;
    PackPlan& plan_;
    std::string& error_;
};

// A short write counts as a failure.
bool Write(plat::File file, const void* data, std::size_t size) {
    return plat::FileWrite(file, data, static_cast<std::int64_t>(size)) ==
           static_cast<std::int64_t>(size);
}

// A zero-padded 64-byte name field.
bool WriteName(plat::File file, const std::string& name) {
    char field[package::kNameSize] = {};
    // Copies at most one byte less than the field, so the name always ends in a zero. Walk has
    // already refused longer names, so none is cut here.
    std::memcpy(field, name.data(), std::min(name.size(), kMaxPathLength));
    return Write(file, field, sizeof field);
}

bool CopyContent(plat::File out, const PackedFile& entry, std::string& error) {
    const plat::FileHandle in(plat::FileOpen(entry.source.c_str(), plat::OpenMode::Read));
    if (!in) {
        error = "cannot open " + entry.source;
        return false;
    }
    // The planned size is already in the package by now; content of another length would shift
    // every entry after it.
    bool ok = plat::FileLength(in.get()) == std::int64_t(entry.size);
    std::vector<std::uint8_t> buffer(kCopyStep);
    // A file of 150000 bytes goes in steps of 65536, 65536 and 18928; an empty one skips the loop.
    for (std::uint32_t left = entry.size; ok && left > 0;) {
        const std::size_t step = std::min<std::size_t>(left, kCopyStep);
        ok = plat::FileRead(in.get(), buffer.data(), std::int64_t(step)) == std::int64_t(step);
        if (!ok) break;
        // Returns at once with its own message, since the one below would blame the source file.
        if (!Write(out, buffer.data(), step)) {
            error = "cannot write the package";
            return false;
        }
        left -= static_cast<std::uint32_t>(step);
    }
    if (!ok) error = "cannot read " + entry.source + " (did it change while packing?)";
    return ok;
}

// The counts come first, then the folder names, then name, fields and content for each file.
// Nothing separates the parts, so their order and exact sizes are all a reader has to find them
// by.
bool WriteContents(plat::File out, const PackPlan& plan, std::string& error) {
    std::uint8_t header[package::kHeaderSize] = {};
    std::memcpy(header, kSignature, sizeof kSignature);
    Put32(header + package::kDirCountOffset, static_cast<std::uint32_t>(plan.folders.size()));
    Put32(header + package::kEntryCountOffset, static_cast<std::uint32_t>(plan.files.size()));
    bool ok = Write(out, header, sizeof header);
    for (std::size_t i = 0; ok && i < plan.folders.size(); ++i)
        ok = WriteName(out, plan.folders[i]);
    if (!ok) {
        error = "cannot write the package";
        return false;
    }
    for (const PackedFile& file : plan.files) {
        std::uint8_t entry[package::kEntrySize - package::kNameSize] = {};
        // The offsets count from the start of the entry, but this buffer begins after the name,
        // which WriteName writes separately.
        Put32(entry + package::kDataLenOffset - package::kNameSize, file.size);
        Put32(entry + package::kKindOffset - package::kNameSize, file.kind);
        if (!WriteName(out, file.path) || !Write(out, entry, sizeof entry)) {
            error = "cannot write the package";
            return false;
        }
        if (!CopyContent(out, file, error)) return false;
    }
    return true;
}

} // namespace

// The built-in rules come first in the list, so that any rule added by Set takes precedence over
// them.
KindRules::KindRules()
    : rules_{
          {"jpg", package::kKindJpeg}, {"jpeg", package::kKindJpeg}, {"mp3", package::kKindMpeg}} {}

void KindRules::Set(const std::string& extension, std::uint32_t kind) {
    // Appended even when the extension already has a rule; KindOf's search order makes the newer
    // one count.
    rules_.emplace_back(fileset::AsciiLower(extension), kind);
}

std::uint32_t KindRules::KindOf(const std::string& fileName) const {
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) return package::kKindPlain;
    // "photo.old.JPG" gives "jpg"; a name ending in a dot gives an empty extension.
    const std::string extension = fileset::AsciiLower(fileName.substr(dot + 1));
    // Searched from the back: after Set("jpg", 0) that rule is met before the built-in one.
    for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
        if (rule->first == extension) return rule->second;
    }
    return package::kKindPlain;
}

bool CollectTree(const std::string& root, const KindRules& rules, PackPlan& plan,
                 std::string& error) {
    if (!plat::IsFolder(root.c_str())) {
        error = "not a folder: " + root;
        return false;
    }
    return TreeWalk(rules, plan, error).Walk(root, "");
}

bool WritePackage(const PackPlan& plan, const std::string& output, std::string& error) {
    // Opened by its path, not by Create, which would refuse a read-only output before anything
    // is written; such an output is reported as one that can't be replaced.
    plat::PartFile part(output.c_str(), kPartSuffix);
    {
        // The handle lives only in this block, so the file is closed before Commit puts it in the
        // output's place.
        const plat::FileHandle out(plat::FileOpen(part.Path(), plat::OpenMode::Create));
        if (!out) {
            error = std::string("cannot create ") + part.Path();
            return false;
        }
        if (!WriteContents(out.get(), plan, error)) return false;
    }
    // Reached only when every write succeeded, so a failed run doesn't replace an existing output.
    if (!part.Commit()) {
        error = "cannot replace " + output;
        return false;
    }
    return true;
}
