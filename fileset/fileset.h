// The update file set shared by Quillet (the writer) and the updater (the reader): the file list
// "setfile.lst", the folder list "setdir.lst" and the per-file archive sum. Both lists are raw
// little-endian images of the records below, so the records are laid out byte for byte.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace fileset {

static_assert(std::endian::native == std::endian::little, "the lists are raw record images");

// SetVersion: Quillet writes the first value; the updater accepts First..Last.
inline constexpr std::uint32_t kSetVersion = 14337; // 0x3801
inline constexpr std::uint32_t kSetVersionFirst = 14337;
inline constexpr std::uint32_t kSetVersionLast = 14590; // 0x38FE
inline constexpr bool IsAcceptedSetVersion(std::uint32_t version) {
    return version >= kSetVersionFirst && version <= kSetVersionLast;
}

// Every path field: at most 63 characters, a zero byte, zero bytes to the end.
inline constexpr int kPathFieldSize = 64;
inline constexpr int kMaxPathLength = kPathFieldSize - 1;

// Quillet lists at most this many files; the updater's image holds kMaxSetFiles records.
inline constexpr int kMaxListedFiles = 20013;
inline constexpr int kMaxSetFiles = 50000;

// Checksum of a record whose archive sum could not be computed.
inline constexpr std::uint32_t kChecksumInvalid = 0xFFFFFFFF;

// FileKind: how the updater installs a download.
inline constexpr std::uint32_t kFileKindArchive = 0; // a ".upw" archive, extracted
inline constexpr std::uint32_t kFileKindJpeg = 1;    // converted to a bitmap
inline constexpr std::uint32_t kFileKindMpeg = 2;    // converted to a WAV file

// A Windows FILETIME: 100-ns units since 1601-01-01 UTC, low word first.
struct FileTimeField {
    std::uint32_t dwLowDateTime;
    std::uint32_t dwHighDateTime;
};

struct FileInfo {
    char szFile[kPathFieldSize]; // relative path, "\" between components
    std::uint32_t FileLen;
    std::uint32_t ArchiveFileLen; // 0: the updater does not check the download's length
    FileTimeField LastWriteTime;
    std::uint32_t Checksum; // archive header sum 0..255, or kChecksumInvalid
    std::uint32_t FileKind;
};

// The list as the updater holds it: the header and a fixed image of kMaxSetFiles records. A
// list file is the header, FileCount records and kListTrailerSize zero bytes.
struct sFILE_SETINFO {
    std::uint32_t SetVersion;
    std::uint32_t FileCount;
    std::uint32_t ListDone; // 1 once FileCount is final
    FileInfo Files[kMaxSetFiles];
};

inline constexpr std::size_t kFileInfoSize = 88;
inline constexpr std::size_t kSetHeaderSize = 12;
inline constexpr std::size_t kFileCountOffset = 4;
inline constexpr std::size_t kListDoneOffset = 8;
inline constexpr std::size_t kListTrailerSize = 16;

static_assert(sizeof(FileTimeField) == 8);
static_assert(sizeof(FileInfo) == kFileInfoSize);
static_assert(offsetof(FileInfo, szFile) == 0);
static_assert(offsetof(FileInfo, FileLen) == 64);
static_assert(offsetof(FileInfo, ArchiveFileLen) == 68);
static_assert(offsetof(FileInfo, LastWriteTime) == 72);
static_assert(offsetof(FileInfo, Checksum) == 80);
static_assert(offsetof(FileInfo, FileKind) == 84);
static_assert(offsetof(sFILE_SETINFO, SetVersion) == 0);
static_assert(offsetof(sFILE_SETINFO, FileCount) == kFileCountOffset);
static_assert(offsetof(sFILE_SETINFO, ListDone) == kListDoneOffset);
static_assert(offsetof(sFILE_SETINFO, Files) == kSetHeaderSize);
static_assert(sizeof(sFILE_SETINFO) == kSetHeaderSize + kFileInfoSize * kMaxSetFiles);

// True when a list file of fileSize bytes with this header is finished: ListDone is 1 and the
// file holds its FileCount records. Quillet sets both only once the whole tree is listed.
inline constexpr bool IsFinishedList(std::uint32_t fileCount, std::uint32_t listDone,
                                     std::int64_t fileSize) {
    return listDone == 1 &&
           fileSize >= std::int64_t(kSetHeaderSize + kFileInfoSize * std::uint64_t(fileCount));
}

// The whole records after the header of a list file of fileSize bytes.
inline constexpr std::uint32_t RecordsHeld(std::int64_t fileSize) {
    return fileSize < std::int64_t(kSetHeaderSize)
               ? 0
               : static_cast<std::uint32_t>((fileSize - std::int64_t(kSetHeaderSize)) /
                                            std::int64_t(kFileInfoSize));
}

// The folder list: 64-byte slots of zero-padded relative folder paths, no header. The updater
// reads at most kFolderListSlots slots and stops at the first slot that begins with a zero byte,
// so a list of at most kMaxFolderSlots slots always ends inside its buffer.
inline constexpr int kFolderSlotSize = kPathFieldSize;
inline constexpr int kFolderListSlots = 1000;
inline constexpr int kFolderListSize = kFolderSlotSize * kFolderListSlots; // 64000 bytes
inline constexpr int kMaxFolderSlots = kFolderListSlots - 1;

// The characters that make the updater refuse a folder list when they appear in its first slot.
inline constexpr char kRefusedFirstSlotChars[] = ":*?\"<>|/\\";

// Copies path into a path field: at most 63 characters, zero bytes up to the end of the field.
// Returns false when the path had to be cut.
bool StorePath(char (&field)[kPathFieldSize], const char* path);

// True when the updater refuses a folder list whose first slot holds this path.
bool IsRefusedFirstSlot(const char (&slot)[kFolderSlotSize]);

// The bytes ArchiveChecksum needs at most: the count byte and the 128 bytes it can cover.
inline constexpr int kChecksumSpan = 129;

// The archive sum over the first bytes of an archive (size of them available; more than
// kChecksumSpan are never looked at). The first byte, as a signed count n, covers the n + 1 bytes
// after it, whose signed values are added; the result is the sum AND 0xFF. A negative count
// covers nothing. A count of 127 covers 128 bytes (the 8-bit counter never passes 127, so the
// count stops there), and an archive that ends early adds only the bytes it has. An empty
// archive sums to 0.
std::uint32_t ArchiveHeaderSum(const std::uint8_t* bytes, std::size_t size);

} // namespace fileset
