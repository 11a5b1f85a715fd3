// Files and folders on Windows: thin calls of the real API.
#include "platform/files.h"
#include "platform/common/internal.h"

#include "platform/win32/win.h"

#include <cstring>

namespace plat {

using internal::FaultInjected;

// What a File points to. The path is kept beside the handle because the fault hook is told the
// opening path for later calls on an open file. FileOpen allocates it and FileClose frees it.
struct FileTag {
    HANDLE handle;
    char path[MAX_PATH];
};

namespace {

FileTime ToFileTime(const FILETIME& ft) {
    FileTime time;
    time.low = ft.dwLowDateTime;
    time.high = ft.dwHighDateTime;
    return time;
}

// Turns one system find record into FindData for FindFirst and FindNext. The data is cleared
// first, so nothing of an earlier entry remains, and a name too long for the field is cut.
void Fill(const WIN32_FIND_DATAA& found, FindData& data) {
    data = FindData{};
    std::size_t n = strnlen(found.cFileName, sizeof found.cFileName);
    if (n > sizeof data.name - 1) n = sizeof data.name - 1;
    std::memcpy(data.name, found.cFileName, n);
    data.name[n] = 0;
    data.attributes = found.dwFileAttributes;
    // The cast comes before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and
    // low 5 give 4294967301.
    data.size = (std::int64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    data.lastWrite = ToFileTime(found.ftLastWriteTime);
}

// Cuts a path that does not fit and always ends it with a zero. Size must be at least 1, or size -
// 1 wraps. A cut path changes only what the fault hook sees, since the open handle does the work.
void CopyPath(char* out, std::size_t size, const char* path) {
    std::size_t n = std::strlen(path);
    if (n > size - 1) n = size - 1;
    std::memcpy(out, path, n);
    out[n] = 0;
}

} // namespace

// Paths need no translation here, so this is a bounded copy. Unlike CopyPath it never cuts: a path
// of 5 bytes needs a size of 6, and with less it returns false and leaves out untouched.
bool MapPath(const char* path, char* out, int size) {
    if (path == nullptr || out == nullptr || size <= 0) return false;
    std::size_t length = std::strlen(path);
    if (length + 1 > std::size_t(size)) return false;
    std::memcpy(out, path, length + 1);
    return true;
}

File FileOpen(const char* path, OpenMode mode) {
    // Asked before the system call, so that an injected failure in Create mode leaves an existing
    // file's contents alone.
    if (FaultInjected(Op::FileOpen, path)) return nullptr;
    // These defaults serve Read: the open fails while another handle has the file open for
    // writing.
    DWORD access = GENERIC_READ, share = FILE_SHARE_READ, disposition = OPEN_EXISTING;
    switch (mode) {
    case OpenMode::Read:
        break;
    case OpenMode::ReadShared:
        // Also admits a file that another handle is writing.
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    case OpenMode::Create:
        access = GENERIC_WRITE;
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        // An existing file is emptied, a missing one is made.
        disposition = CREATE_ALWAYS;
        break;
    case OpenMode::ReadWrite:
        // Keeps OPEN_EXISTING, so a missing file is an error, and other writers stay shut out.
        access = GENERIC_READ | GENERIC_WRITE;
        break;
    }
    HANDLE handle =
        CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    auto file = new FileTag;
    file->handle = handle;
    CopyPath(file->path, sizeof file->path, path);
    return file;
}

void FileClose(File file) {
    if (file == nullptr) return;
    CloseHandle(file->handle);
    delete file;
}

// Reads until size bytes have come or the file ends, so a count below size means the end was
// reached. An error after some chunks gives -1, although the file position has already moved.
std::int64_t FileRead(File file, void* buffer, std::int64_t size) {
    if (file == nullptr || size < 0) return -1;
    if (FaultInjected(Op::FileRead, file->path)) return -1;
    char* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < size) {
        // ReadFile takes a 32-bit count, so large reads go in pieces of at most 1 GiB: 2.5 GiB is
        // read as 1, 1 and 0.5.
        DWORD chunk = DWORD(size - done > 0x40000000 ? 0x40000000 : size - done);
        DWORD got = 0;
        if (!ReadFile(file->handle, out + done, chunk, &got, nullptr)) return -1;
        if (got == 0) break;
        done += got;
    }
    return done;
}

// Returns size or -1, never a short count; after -1 part of the data may already be in the file.
std::int64_t FileWrite(File file, const void* data, std::int64_t size) {
    if (file == nullptr || size < 0) return -1;
    if (FaultInjected(Op::FileWrite, file->path)) return -1;
    const char* in = static_cast<const char*>(data);
    std::int64_t done = 0;
    while (done < size) {
        DWORD chunk = DWORD(size - done > 0x40000000 ? 0x40000000 : size - done);
        DWORD put = 0;
        // A write that succeeds with no bytes counts as a failure, since otherwise the loop would
        // never advance.
        if (!WriteFile(file->handle, in + done, chunk, &put, nullptr) || put == 0) return -1;
        done += put;
    }
    return done;
}

bool FileSeek(File file, std::int64_t offset) {
    if (file == nullptr || offset < 0) return false;
    if (FaultInjected(Op::FileSeek, file->path)) return false;
    LARGE_INTEGER to;
    to.QuadPart = offset;
    return SetFilePointerEx(file->handle, to, nullptr, FILE_BEGIN) != 0;
}

std::int64_t FileTell(File file) {
    if (file == nullptr) return -1;
    if (FaultInjected(Op::FileTell, file->path)) return -1;
    LARGE_INTEGER zero, at;
    zero.QuadPart = 0;
    // Moving by zero from the current position changes nothing and reports where it is.
    if (!SetFilePointerEx(file->handle, zero, &at, FILE_CURRENT)) return -1;
    return at.QuadPart;
}

std::int64_t FileLength(File file) {
    if (file == nullptr) return -1;
    if (FaultInjected(Op::FileLength, file->path)) return -1;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file->handle, &size)) return -1;
    return size.QuadPart;
}

std::FILE* OpenStream(const char* path, const char* mode) {
    if (FaultInjected(Op::OpenStream, path)) return nullptr;
    return std::fopen(path, mode);
}

// True for folders as well as files. A failed query reads as absent.
bool PathExists(const char* path) {
    if (FaultInjected(Op::PathExists, path)) return false;
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Windows tests a name as cheaply as it lists a folder, and by its own rule of letter case.
struct PresenceTest::Listings {};

PresenceTest::PresenceTest() = default;
PresenceTest::~PresenceTest() = default;

// Keeps no listing, so each answer is current, and the fault hook sees it as PathExists.
bool PresenceTest::Exists(const char* path) {
    return PathExists(path);
}

bool IsFolder(const char* path) {
    if (FaultInjected(Op::IsFolder, path)) return false;
    DWORD attributes = GetFileAttributesA(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit included, so without the first test
    // a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateFolder(const char* path) {
    if (FaultInjected(Op::CreateFolder, path)) return false;
    return CreateDirectoryA(path, nullptr) != 0;
}

bool DeleteFile(const char* path) {
    if (FaultInjected(Op::DeleteFile, path)) return false;
    return DeleteFileA(path) != 0;
}

bool CopyFile(const char* from, const char* to, bool failIfExists) {
    if (FaultInjected(Op::CopyFile, from)) return false;
    return CopyFileA(from, to, failIfExists ? TRUE : FALSE) != 0;
}

bool MoveFile(const char* from, const char* to) {
    if (FaultInjected(Op::MoveFile, from)) return false;
    // Replaces an existing target file, and lets a file move to another volume by copying and then
    // deleting it.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED) != 0;
}

std::int64_t FileSize(const char* path) {
    if (FaultInjected(Op::FileSize, path)) return -1;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return -1;
    // A folder has no size of its own here and gives -1, like a missing path.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -1;
    return (std::int64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool GetLastWriteTime(const char* path, FileTime& time) {
    if (FaultInjected(Op::GetLastWriteTime, path)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return false;
    time = ToFileTime(data.ftLastWriteTime);
    return true;
}

bool GetAttributes(const char* path, std::uint32_t& attributes) {
    if (FaultInjected(Op::GetAttributes, path)) return false;
    DWORD value = GetFileAttributesA(path);
    if (value == INVALID_FILE_ATTRIBUTES) return false;
    attributes = value;
    return true;
}

bool SetAttributes(const char* path, std::uint32_t attributes) {
    if (FaultInjected(Op::SetAttributes, path)) return false;
    return SetFileAttributesA(path, attributes) != 0;
}

struct FindTag {
    HANDLE handle;
    char path[MAX_PATH];
};

// The first match is already in data on return, so callers use it before calling FindNext. Null
// means no match or an error alike, with data untouched.
Find FindFirst(const char* pattern, FindData& data) {
    if (FaultInjected(Op::FindFirst, pattern)) return nullptr;
    WIN32_FIND_DATAA found;
    HANDLE handle = FindFirstFileA(pattern, &found);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    Fill(found, data);
    auto find = new FindTag;
    find->handle = handle;
    CopyPath(find->path, sizeof find->path, pattern);
    return find;
}

// False means the end or a failure, without telling which; data then still holds the previous
// entry.
bool FindNext(Find find, FindData& data) {
    if (find == nullptr) return false;
    if (FaultInjected(Op::FindNext, find->path)) return false;
    WIN32_FIND_DATAA found;
    if (!FindNextFileA(find->handle, &found)) return false;
    Fill(found, data);
    return true;
}

void FindClose(Find find) {
    if (find == nullptr) return;
    ::FindClose(find->handle);
    delete find;
}

} // namespace plat
