// SetTool: shows and checks a published update set (the folder holding setfile.lst, setdir.lst
// and files/) as the updater will see it, on disk and as a web server serves it, and writes the
// update-information reply for it.
#pragma once

#include "fileset/fileset.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace settool {

// The lists of an update folder, by the names they are published under.
inline constexpr char kFileListName[] = "setfile.lst";
inline constexpr char kFolderListName[] = "setdir.lst";

// One thing the updater would refuse or get wrong. item names what it is about: "setfile.lst",
// "setdir.lst", "reply" or a listed file's name.
struct Defect {
    std::string item;
    std::string text;
};
using Defects = std::vector<Defect>;

// The lists of an update folder as they lie on disk.
struct UpdateSet {
    std::string folder;
    bool hasFileList = false;
    bool hasFolderList = false;
    std::vector<std::uint8_t> fileList;   // setfile.lst as read
    std::vector<std::uint8_t> folderList; // setdir.lst as read
    std::uint32_t SetVersion = 0;
    std::uint32_t FileCount = 0;
    std::uint32_t ListDone = 0;
    std::vector<fileset::FileInfo> records; // as many of FileCount as the file and the updater hold
    std::vector<std::string> folders;       // the slots the updater reads, up to the first empty
};

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// Reads both lists of folder; false when setfile.lst cannot be read or has no whole header.
bool LoadSet(const std::string& folder, UpdateSet& set);
// Fills the header, records and folders from fileList and folderList as read; false when the
// file list has no whole header.
bool ParseLists(UpdateSet& set);

// A Checksum as the table and the defects show it: "0x" and upper-case hex digits.
std::string Hex(std::uint32_t value);
// The name of a record: up to its zero byte, at most the 64 bytes of the field.
std::string RecordName(const fileset::FileInfo& record);
// Why the updater could not fetch or install a record under its name; empty when it can.
std::string NameProblem(const fileset::FileInfo& record);
// folder + "\" + name, the platform's form of a path below the set.
std::string SetPath(const UpdateSet& set, const std::string& name);
// The archive of a record in the set: files\NAME.upw below the folder.
std::string ArchivePath(const UpdateSet& set, const fileset::FileInfo& record);

// Prints the lists as a table.
void ShowSet(const UpdateSet& set, std::FILE* out);

// The lists' own rules: the header, the folder list, every record's name, and the folders that
// records need but the folder list lacks.
Defects CheckLists(const UpdateSet& set);

// Called now and then with the records done so far, from the calling thread.
using Progress = std::function<void(std::size_t done, std::size_t total)>;

// Every record's archive: there, with the listed Checksum, extracting with a good CRC to the
// listed name (as the updater matches it) and FileLen. Records whose names CheckLists refuses are
// not opened. Runs on jobs threads; the defects come in list order.
Defects CheckArchives(const UpdateSet& set, unsigned jobs, const Progress& progress);

// The update-information reply for a set published at baseUrl: the four keys, CRLF. False, with
// the reason in error, for a version or a URL that the updater would misread.
bool MakeReply(const std::string& version, const std::string& baseUrl, std::string& reply,
               std::string& error);

// Fetches the reply from url with the updater's HTTP client, checks its keys, then fetches the
// lists and every archive it names and compares them byte for byte with the set.
Defects CheckServer(const UpdateSet& set, const std::string& url, const Progress& progress);

// What is wrong with an HTTP response (the whole text as received) carrying expected as its
// body, in the words of the updater's file transfer; empty when the updater would take it.
std::string JudgeResponse(const std::string& response, const std::vector<std::uint8_t>& expected);

} // namespace settool
