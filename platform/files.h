// Files and folders, on the system's own "\"-separated paths relative to the current folder.
// The posix backend turns "\" into "/" on disk and follows Windows where posix differs: a file
// without the owner's write bit (kAttrReadOnly) cannot be opened for writing, deleted or
// replaced, even by root; folder enumeration is sorted (README.md, "Files on posix").
//
// Every call can be made to fail by a test through the seam (seam.h), as a full disk or a refused
// open would.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

namespace plat {

// 100-nanosecond intervals since 1601-01-01 UTC, as a Windows FILETIME.
struct FileTime {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::uint64_t value() const { return (std::uint64_t(high) << 32) | low; }
};

// Windows file attribute bits. How the posix backend maps them is in README.md.
inline constexpr std::uint32_t kAttrReadOnly = 0x01;
inline constexpr std::uint32_t kAttrHidden = 0x02;
inline constexpr std::uint32_t kAttrSystem = 0x04;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrArchive = 0x20;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400; // a link (symbolic link, junction)

struct FileTag;
using File = FileTag*;

enum class OpenMode {
    Read,       // existing file, reading; others may read
    ReadShared, // existing file, reading; others may read and write
    Create,     // create or truncate, writing; others may read and write
    ReadWrite,  // existing file, reading and writing
};
File FileOpen(const char* path, OpenMode mode); // null on failure
void FileClose(File file);
// Owns an open file and closes it when it goes: FileHandle file(FileOpen(...)), file.get().
struct FileCloser {
    void operator()(File file) const { FileClose(file); }
};
using FileHandle = std::unique_ptr<FileTag, FileCloser>;
// Bytes read or written, -1 on failure. Short counts only at the end of the file.
std::int64_t FileRead(File file, void* buffer, std::int64_t size);
std::int64_t FileWrite(File file, const void* data, std::int64_t size);
bool FileSeek(File file, std::int64_t offset); // from the start
std::int64_t FileTell(File file);
std::int64_t FileLength(File file);

// A standard-library stream on a mapped path (fopen modes), for code written on stdio.
std::FILE* OpenStream(const char* path, const char* mode);

bool PathExists(const char* path);
// PathExists for many paths in a few folders, as when every file of a game is looked for: on
// posix each folder is listed once, as it is first asked about (a listing costs far less than a
// test of each of its names); on Windows each path is tested as PathExists does. A folder that
// changes after its first query is not listed again: one PresenceTest serves one pass.
class PresenceTest {
  public:
    PresenceTest();
    ~PresenceTest();
    PresenceTest(const PresenceTest&) = delete;
    PresenceTest& operator=(const PresenceTest&) = delete;
    bool Exists(const char* path);

  private:
    struct Listings; // the backend's own
    std::unique_ptr<Listings> listings_;
};
bool IsFolder(const char* path);
bool CreateFolder(const char* path); // false when it exists or its parent is missing
bool DeleteFile(const char* path);
bool CopyFile(const char* from, const char* to, bool failIfExists);
bool MoveFile(const char* from, const char* to); // replaces an existing target
std::int64_t FileSize(const char* path);         // -1 when there is no such file
bool GetLastWriteTime(const char* path, FileTime& time);
bool GetAttributes(const char* path, std::uint32_t& attributes);
bool SetAttributes(const char* path, std::uint32_t attributes);

// Folder enumeration: FindFirst("data\\*") lists the folder "data" ("." and ".." included, as
// on Windows). Only the pattern "*" (and "*.*") after the last "\" is supported.
struct FindData {
    char name[260];
    std::uint32_t attributes;
    std::int64_t size;
    FileTime lastWrite;
};
struct FindTag;
using Find = FindTag*;
Find FindFirst(const char* pattern, FindData& data); // null when nothing is found
bool FindNext(Find find, FindData& data);
void FindClose(Find find);

// Maps a system path to the path on disk ("a\\b" to "a/b" on posix; unchanged on Windows).
// Returns false when it does not fit.
bool MapPath(const char* path, char* out, int size);

} // namespace plat
