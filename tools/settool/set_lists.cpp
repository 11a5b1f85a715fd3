// Reading, showing and checking the two lists of an update set.
#include "fileset/ascii.h"
#include "platform/files.h"
#include "tools/settool/settool.h"
#include "updater/archive/archive.h"
#include "updater/http/url.h"

#include <cstring>
#include <ctime>
#include <map>
#include <set>

namespace settool {

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters. The
// casts precede the shifts because p[3] << 24 as an int could reach the sign bit. Bytes 10 27 00
// 00 (hex) give 0x2710, 10000.
std::uint32_t Little32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// A FILETIME as UTC date and time.
std::string FileTimeText(const fileset::FileTimeField& time) {
    // FILETIME counts 100-nanosecond steps from 1601, hence the division by 10000000 below. A zero
    // field would print as a date in 1601, so it is shown as "-".
    const std::uint64_t ticks = (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    if (ticks == 0) return "-";
    constexpr std::int64_t kUnixEpochSeconds = 11644473600; // 1970-01-01 after 1601-01-01
    const std::int64_t seconds = std::int64_t(ticks / 10000000) - kUnixEpochSeconds;
    // Days since 1970 to a civil date (the proleptic Gregorian calendar).
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    // The division above rounds down, so rest stays within 0..86399 before 1970 too: seconds = -1
    // gives days = -1 and rest = 86399, printed as 23:59:59.
    const std::int64_t rest = seconds - days * 86400;
    // Counts days from 0000-03-01 instead. In a year that starts in March the leap day comes last
    // and does not disturb the month arithmetic.
    days += 719468;
    // An era is 400 years, 146097 days. For 1970-01-01, day 719468 gives era 4 and dayOfEra
    // 135080.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    // Leap days are taken out before dividing by 365: (135080 - 92 + 3 - 0) / 365 = 369, which
    // leaves dayOfYear 306.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp counts months from March = 0; five months in a row from March take 153 days. Day 306
    // gives mp 10 and day 1, so month becomes 1.
    const std::int64_t mp = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year but belong to the next calendar year: 369 +
    // 1600 + 1 = 1970.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[128];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", (long long)year,
                  (long long)month, (long long)day, (long long)(rest / 3600),
                  (long long)(rest / 60 % 60), (long long)(rest % 60));
    return text;
}

// What makes a listed path unusable for the updater, or empty. folder: a folder list's path.
std::string PathProblem(const std::string& path, bool folder) {
    if (path.empty()) return "empty name";
    // IsSafeMemberName accepts "/" as a separator between components, so it is searched for
    // separately.
    if (!IsSafeMemberName(path.c_str()) || path.find('/') != std::string::npos)
        return "reaches outside the game folder (\"..\", a drive, \"/\" or a leading \"\\\")";
    for (const char c : path) {
        // Where char is signed, a byte from 0x80 up would be negative and wrongly fall under the
        // control characters below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\'')
            return "holds an apostrophe: the updater asks for it as %27%27, which no server has";
        if (byte == 0x7F) return "holds the byte 0x7F, which web servers answer with 400";
        if (byte < 0x20) return "holds a control character";
        // strchr also finds the terminating zero of its string, but a zero byte in path has
        // already returned as a control character. A colon was refused by IsSafeMemberName.
        if (std::strchr("*?\"<>|", c) != nullptr)
            return std::string("holds ") + c + ", which Windows does not allow in names";
    }
    // A folder name is not escaped here. For a file, NameProblem has already refused a name that
    // fills the whole szFile field.
    if (!folder) {
        fileset::FileInfo record{};
        fileset::StorePath(record.szFile, path.c_str());
        char escaped[kEscapedNameSize];
        if (EncodeUrlFileName(record, escaped) == nullptr)
            return "its escaped form is longer than the updater's " +
                   std::to_string(kEscapedNameSize - 1) + " characters";
    }
    return {};
}

// Adds every header fault it finds instead of stopping at the first. The fields must have been
// filled by ParseLists.
void CheckHeader(const UpdateSet& set, Defects& defects) {
    auto add = [&](std::string text) { defects.push_back({kFileListName, std::move(text)}); };
    if (!fileset::IsAcceptedSetVersion(set.SetVersion)) {
        add("SetVersion " + std::to_string(set.SetVersion) + " is outside " +
            std::to_string(fileset::kSetVersionFirst) + ".." +
            std::to_string(fileset::kSetVersionLast) +
            ": the updater stops with \"Update data is changed.\"");
    }
    if (set.ListDone != 1)
        add("ListDone is " + std::to_string(set.ListDone) + ": the list was never finished");
    if (set.FileCount > std::uint32_t(fileset::kMaxSetFiles)) {
        add("FileCount " + std::to_string(set.FileCount) + " is more than the " +
            std::to_string(fileset::kMaxSetFiles) + " files the updater holds");
    }
    // The cast makes the product 64 bits wide, so a damaged FileCount near 2^32 cannot wrap to a
    // small size that happens to match the file.
    const std::uint64_t expected = fileset::kSetHeaderSize +
                                   std::uint64_t(set.FileCount) * fileset::kFileInfoSize +
                                   fileset::kListTrailerSize;
    if (set.fileList.size() != expected) {
        add(std::to_string(set.fileList.size()) + " bytes, but FileCount " +
            std::to_string(set.FileCount) + " needs " + std::to_string(expected) +
            (set.fileList.size() < expected ? ": the list is cut short" : ""));
    }
}

void CheckFolderList(const UpdateSet& set, Defects& defects) {
    auto add = [&](std::string text) { defects.push_back({kFolderListName, std::move(text)}); };
    if (!set.hasFolderList) {
        add("missing: the updater cannot fetch the folder list");
        return;
    }
    const std::vector<std::uint8_t>& bytes = set.folderList;
    // Told apart from a missing list, and ends the check here: without bytes there are no slots to
    // judge.
    if (bytes.empty()) {
        add("empty (0 bytes): updaters that read a whole first slot refuse it; an empty list is "
            "one slot of 64 zero bytes");
        return;
    }
    if (bytes.size() % fileset::kFolderSlotSize != 0)
        add(std::to_string(bytes.size()) + " bytes, not a whole number of 64-byte slots");
    if (set.folders.size() > std::size_t(fileset::kMaxFolderSlots)) {
        add(std::to_string(set.folders.size()) + " folders, more than the " +
            std::to_string(fileset::kMaxFolderSlots) + " the updater reads");
    }
    // Skips the listed folders and the empty slot that ended them: 3 folders skip 4 slots, 256
    // bytes. If the last slot is in use, used lies past the end and the loop does not run.
    const std::size_t used = (set.folders.size() + 1) * fileset::kFolderSlotSize;
    for (std::size_t i = used; i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
            add("folders after the first empty slot, which the updater never reads");
            break;
        }
    }
    if (!set.folders.empty()) {
        char first[fileset::kFolderSlotSize] = {};
        // Rebuilds the slot in a zero-filled buffer. The length is capped because a slot without a
        // zero byte gave a string of the full slot size.
        std::memcpy(first, set.folders[0].data(),
                    std::min<std::size_t>(set.folders[0].size(), fileset::kMaxPathLength));
        if (fileset::IsRefusedFirstSlot(first)) {
            add("the first folder, " + set.folders[0] +
                ", is nested or holds one of :*?\"<>|/\\: the updater refuses the whole list");
        }
    }
    // Holds the usable folders met so far, in lower case, so that a parent counts only when it
    // stands earlier: "data\maps" before "data" is reported. A folder skipped by continue is not
    // entered, so its subfolders are reported as well.
    std::set<std::string> listed;
    for (std::size_t i = 0; i < set.folders.size(); ++i) {
        const std::string& folder = set.folders[i];
        if (folder.size() > std::size_t(fileset::kMaxPathLength)) {
            add("slot " + std::to_string(i + 1) + " has no zero byte");
            continue;
        }
        if (const std::string problem = PathProblem(folder, true); !problem.empty()) {
            add("folder " + folder + ": " + problem);
            continue;
        }
        // Looking up the direct parent is enough, since that parent had its own parent checked
        // when its turn came.
        const std::size_t cut = folder.rfind('\\');
        if (cut != std::string::npos && !listed.count(fileset::AsciiLower(folder.substr(0, cut))))
            add("folder " + folder + " comes before its parent folder, or without it");
        listed.insert(fileset::AsciiLower(folder));
    }
}

// Folders that records need, first needed first, that the folder list does not create.
void CheckNeededFolders(const UpdateSet& set, Defects& defects) {
    // CheckFolderList has already reported the missing list; going on would add a defect for every
    // folder in use.
    if (!set.hasFolderList) return;
    std::set<std::string> listed;
    for (const std::string& folder : set.folders) listed.insert(fileset::AsciiLower(folder));
    std::set<std::string> reported;
    for (const fileset::FileInfo& record : set.records) {
        // CheckLists reports such a name itself, and its folders would mean nothing.
        if (!NameProblem(record).empty()) continue;
        const std::string name = RecordName(record);
        // Visits each leading folder, outermost first: "data\maps\a.bin" yields "data", then
        // "data\maps".
        for (std::size_t cut = name.find('\\'); cut != std::string::npos;
             cut = name.find('\\', cut + 1)) {
            const std::string folder = fileset::AsciiLower(name.substr(0, cut));
            // insert fails for a folder already reported, so each one gives a single defect that
            // names the first record needing it.
            if (listed.count(folder) || !reported.insert(folder).second) continue;
            defects.push_back({kFolderListName, "lacks the folder " + name.substr(0, cut) +
                                                    " that " + name + " needs"});
        }
    }
}

} // namespace

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(value));
    return text;
}

// The search is bounded by the field because a full szFile has no zero byte. The result then has
// the field's whole size, by which NameProblem recognizes it.
std::string RecordName(const fileset::FileInfo& record) {
    const void* end = std::memchr(record.szFile, 0, sizeof record.szFile);
    const std::size_t length =
        end ? std::size_t(static_cast<const char*>(end) - record.szFile) : sizeof record.szFile;
    return std::string(record.szFile, length);
}

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    const plat::FileHandle file(plat::FileOpen(path.c_str(), plat::OpenMode::Read));
    if (!file) return false;
    const std::int64_t length = plat::FileLength(file.get());
    // A negative length leaves bytes empty and fails below without reading. After a short read
    // bytes keeps its full size, so the content counts only when the result is true.
    bytes.resize(length > 0 ? std::size_t(length) : 0);
    return length >= 0 && plat::FileRead(file.get(), bytes.data(), length) == length;
}

std::string NameProblem(const fileset::FileInfo& record) {
    const std::string name = RecordName(record);
    if (name.size() == sizeof record.szFile) return "the name has no zero byte in its 64";
    return PathProblem(name, false);
}

std::string SetPath(const UpdateSet& set, const std::string& name) {
    return set.folder + "\\" + name;
}

std::string ArchivePath(const UpdateSet& set, const fileset::FileInfo& record) {
    return SetPath(set, "files\\" + RecordName(record) + ".upw");
}

// Resets set first, so nothing of an earlier load stays. A missing folder list does not fail the
// load; CheckFolderList reports it from the flag.
bool LoadSet(const std::string& folder, UpdateSet& set) {
    set = UpdateSet{};
    set.folder = folder;
    set.hasFileList = ReadWholeFile(SetPath(set, kFileListName), set.fileList);
    set.hasFolderList = ReadWholeFile(SetPath(set, kFolderListName), set.folderList);
    return set.hasFileList && ParseLists(set);
}

// Works from the two byte vectors alone. On false, records and folders are empty but the header
// fields keep their former values.
bool ParseLists(UpdateSet& set) {
    set.records.clear();
    set.folders.clear();
    if (set.fileList.size() < fileset::kSetHeaderSize) return false;
    const std::uint8_t* bytes = set.fileList.data();
    set.SetVersion = Little32(bytes);
    set.FileCount = Little32(bytes + fileset::kFileCountOffset);
    set.ListDone = Little32(bytes + fileset::kListDoneOffset);
    // Whole records that fit behind the header; the division drops a partial one. With FileCount
    // 500 and room for 3, count becomes 3, which keeps the copy below inside the buffer.
    const std::size_t stored =
        (set.fileList.size() - fileset::kSetHeaderSize) / fileset::kFileInfoSize;
    const std::size_t count =
        std::min<std::size_t>({set.FileCount, stored, std::size_t(fileset::kMaxSetFiles)});
    set.records.resize(count);
    // Copies the raw bytes, so FileInfo must keep exactly the layout and size of a stored record.
    if (count > 0)
        std::memcpy(set.records.data(), bytes + fileset::kSetHeaderSize,
                    count * fileset::kFileInfoSize);
    // As the updater reads it: at most 1000 slots, up to the first one that begins with zero.
    const std::size_t slots = std::min<std::size_t>(
        set.folderList.size() / fileset::kFolderSlotSize, fileset::kFolderListSlots);
    for (std::size_t i = 0; i < slots; ++i) {
        const char* slot =
            reinterpret_cast<const char*>(set.folderList.data()) + i * fileset::kFolderSlotSize;
        if (slot[0] == 0) break;
        // Without a zero byte the string takes the whole slot and does not run into the next one;
        // CheckFolderList reports it by its length.
        const void* end = std::memchr(slot, 0, fileset::kFolderSlotSize);
        set.folders.emplace_back(slot, end ? static_cast<const char*>(end) - slot
                                           : fileset::kFolderSlotSize);
    }
    return true;
}

// Prints what ParseLists found without judging it. There can be fewer rows than FileCount says;
// rows count from 1, as record and slot numbers in the defects do.
void ShowSet(const UpdateSet& set, std::FILE* out) {
    std::fprintf(out, "%s: SetVersion %u, FileCount %u, ListDone %u, %zu bytes\n", kFileListName,
                 unsigned(set.SetVersion), unsigned(set.FileCount), unsigned(set.ListDone),
                 set.fileList.size());
    // These widths match the row format in the loop below; change both together.
    std::fprintf(out, "%6s %10s %10s %10s %4s  %-19s  %s\n", "#", "FileLen", "ArchiveLen",
                 "Checksum", "Kind", "LastWriteTime (UTC)", "szFile");
    for (std::size_t i = 0; i < set.records.size(); ++i) {
        const fileset::FileInfo& r = set.records[i];
        std::fprintf(out, "%6zu %10u %10u %10s %4u  %-19s  %s\n", i + 1, unsigned(r.FileLen),
                     unsigned(r.ArchiveFileLen), Hex(r.Checksum).c_str(), unsigned(r.FileKind),
                     FileTimeText(r.LastWriteTime).c_str(), RecordName(r).c_str());
    }
    if (!set.hasFolderList) {
        std::fprintf(out, "%s: missing\n", kFolderListName);
        return;
    }
    std::fprintf(out, "%s: %zu folders, %zu bytes\n", kFolderListName, set.folders.size(),
                 set.folderList.size());
    for (std::size_t i = 0; i < set.folders.size(); ++i)
        std::fprintf(out, "%6zu %s\n", i + 1, set.folders[i].c_str());
}

// Defects come in a fixed order: header, folder list, records in list order, then the folders that
// records need.
Defects CheckLists(const UpdateSet& set) {
    Defects defects;
    CheckHeader(set, defects);
    CheckFolderList(set, defects);
    std::map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < set.records.size(); ++i) {
        const fileset::FileInfo& record = set.records[i];
        const std::string name = RecordName(record);
        if (const std::string problem = NameProblem(record); !problem.empty()) {
            // An empty name cannot identify its record, so its number does. Records with bad names
            // are not entered in seen and are not reported as duplicates.
            defects.push_back({name.empty() ? "record " + std::to_string(i + 1) : name, problem});
            continue;
        }
        // emplace keeps the first entry, so later copies are reported against it: records 2, 5 and
        // 9 give "2 and 5" and "2 and 9". Names differing in ASCII case count as the same.
        if (const auto [it, added] = seen.emplace(fileset::AsciiLower(name), i); !added) {
            defects.push_back({name, "listed twice (records " + std::to_string(it->second + 1) +
                                         " and " + std::to_string(i + 1) + ")"});
        }
    }
    CheckNeededFolders(set, defects);
    return defects;
}

} // namespace settool
