// Files and folders on posix. Paths are the system's "\"-separated ones; "\" becomes "/".
#include "platform/files.h"
#include "platform/common/internal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace plat {

using internal::FaultInjected;

// Behind each File: the descriptor and the path as the caller spelled it, unmapped, so that the
// fault checks of later calls get the same name FileOpen got. FileOpen allocates it and FileClose
// frees it.
struct FileTag {
    int fd;
    std::string path;
};

namespace {

// Null is treated as an empty path. Every backslash is replaced, so a posix name that itself
// contains one cannot be reached through this layer.
std::string Mapped(const char* path) {
    std::string out = path != nullptr ? path : "";
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// The Windows FILETIME of a posix time.
FileTime ToFileTime(const struct timespec& ts) {
    // Moves the epoch from 1970 to 1601; the value then counts units of 100 ns. The start of 1970
    // gives 11644473600 * 10000000 = 116444736000000000. Times at or before the start of 1601 come
    // out as 0 instead of wrapping in the unsigned value.
    std::int64_t seconds = std::int64_t(ts.tv_sec) + 11644473600LL;
    std::uint64_t value = 0;
    if (seconds > 0) value = std::uint64_t(seconds) * 10000000ULL + std::uint64_t(ts.tv_nsec) / 100;
    FileTime time;
    time.low = std::uint32_t(value & 0xFFFFFFFFu);
    time.high = std::uint32_t(value >> 32);
    return time;
}

// Only the owner's write bit counts, whoever runs the program: 0444 is read-only, 0644 is not. The
// checks built on this hold for root too, whom the system itself would let write.
bool IsReadOnlyMode(mode_t mode) {
    return (mode & S_IWUSR) == 0;
}

// The last component of a posix path ("" for a path ending in "/").
std::string BaseName(const std::string& path) {
    // Trailing slashes go first, so "a/b/" gives "b". The size test keeps a lone "/", which then
    // gives an empty name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The type and the read-only bit come from what a link leads to, the hidden bit from the name
// given. A link ".x" to a folder of mode 0555 is directory, read-only, hidden and reparse point at
// once.
std::uint32_t AttributesOf(const std::string& name, const struct stat& target, bool isLink) {
    std::uint32_t attributes = 0;
    if (S_ISDIR(target.st_mode)) {
        attributes |= kAttrDirectory;
    } else if (S_ISREG(target.st_mode)) {
        attributes |= kAttrArchive;
    } else {
        attributes |= kAttrSystem;
    }
    if (IsReadOnlyMode(target.st_mode)) attributes |= kAttrReadOnly;
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= kAttrHidden;
    if (isLink) attributes |= kAttrReparsePoint;
    return attributes;
}

// Attributes of a posix path; false when it does not exist. A dangling link is only a link.
bool AttributesOfPath(const std::string& path, const std::string& name, std::uint32_t& attributes,
                      struct stat* targetOut) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0) return false;
    bool isLink = S_ISLNK(link.st_mode);
    struct stat target = link;
    // A failed stat leaves its buffer unusable, so the caller gets the link's own data. The link
    // still counts as existing, but without the hidden bit even if its name starts with a dot.
    if (isLink && stat(path.c_str(), &target) != 0) {
        attributes = kAttrReparsePoint;
        if (targetOut != nullptr) *targetOut = link;
        return true;
    }
    attributes = AttributesOf(name, target, isLink);
    if (targetOut != nullptr) *targetOut = target;
    return true;
}

// An existing regular file that Windows would refuse to overwrite or delete.
bool IsReadOnlyFile(const std::string& path) {
    struct stat st;
    // Follows links. A missing path gives false, so callers go on to create it; a folder gives
    // false as well, leaving the refusal to the call that follows.
    return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && IsReadOnlyMode(st.st_mode);
}

// One write may take only part of the data, so the rest is offered again until nothing is left.
// After false, some of the bytes may already be in the file.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Copies content, permissions and modification time of a regular file.
bool CopyRegularFile(const std::string& from, const std::string& to, bool failIfExists) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    // Asks the open descriptor, not the path, so the mode and times applied at the end belong to
    // the very file being read, even if its name is reused meanwhile.
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    if (IsReadOnlyFile(to)) {
        close(in);
        return false;
    }
    // With O_EXCL the existence test and the creation are one step, so no file made in between can
    // be overwritten. Without it an existing target is emptied here, before the first byte is
    // copied.
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0);
    int out = open(to.c_str(), flags, 0666);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        // An interrupted read is simply repeated; 0 is the normal end, and any other negative
        // result ends the loop as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!WriteAll(out, buffer, std::size_t(n))) {
            ok = false;
            break;
        }
    }
    // Set after the last write, because each write would move the modification time again. The
    // mode is set explicitly since the umask has cut down the 0666 given to open. A refusal of
    // either is ignored: the content is what decides success.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (ok) futimens(out, times);
    if (ok) fchmod(out, st.st_mode & 07777);
    // Some file systems report a failed write only on close, so its result counts as well.
    if (close(out) != 0) ok = false;
    close(in);
    // No partial copy stays under the target's name. An existing target's old content is not
    // brought back.
    if (!ok) unlink(to.c_str());
    return ok;
}

} // namespace

bool MapPath(const char* path, char* out, int size) {
    if (path == nullptr || out == nullptr || size <= 0) return false;
    const std::string mapped = Mapped(path);
    // The size includes the terminator: "a\b" needs 4. A path that does not fit is refused whole,
    // never cut, and out stays untouched.
    if (mapped.size() + 1 > std::size_t(size)) return false;
    std::memcpy(out, mapped.c_str(), mapped.size() + 1);
    return true;
}

File FileOpen(const char* path, OpenMode mode) {
    // Asked before the disk is touched, so an injected failure neither creates nor truncates
    // anything.
    if (FaultInjected(Op::FileOpen, path)) return nullptr;
    const std::string p = Mapped(path);
    int fd = -1;
    switch (mode) {
    case OpenMode::Read:
    case OpenMode::ReadShared: {
        // A folder opens for reading too; its entries are not a file's bytes.
        fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        // Both read modes open the same way here. The check uses the descriptor already open,
        // which must be closed before giving up.
        if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
            close(fd);
            return nullptr;
        }
        break;
    }
    case OpenMode::Create:
        // Most files made are new (every part file is): made at once. An existing one is
        // replaced only where Windows would replace it. (Opening a folder to write fails.)
        fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // errno must be tested before IsReadOnlyFile, whose stat may change it. O_CREAT stays in
        // the second open in case the file disappears between the two.
        if (fd < 0 && errno == EEXIST && !IsReadOnlyFile(p))
            fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        break;
    case OpenMode::ReadWrite:
        // Without O_CREAT, a missing file is a failure and existing content is kept.
        if (!IsReadOnlyFile(p)) fd = open(p.c_str(), O_RDWR | O_CLOEXEC);
        break;
    }
    if (fd < 0) return nullptr;
    return new FileTag{fd, path};
}

// Frees the handle whatever close returns; a close error is not reported to the caller.
void FileClose(File file) {
    if (file == nullptr) return;
    close(file->fd);
    delete file;
}

// Reads on until the buffer is full or the file ends, so a count below size means the end was
// reached: with 10 bytes left and a size of 16, the reads give 10, then 0, and the result is 10.
// An error gives -1 even if some bytes had arrived, and the position has then moved.
std::int64_t FileRead(File file, void* buffer, std::int64_t size) {
    if (file == nullptr || size < 0) return -1;
    if (FaultInjected(Op::FileRead, file->path.c_str())) return -1;
    char* out = static_cast<char*>(buffer);
    std::int64_t done = 0;
    while (done < size) {
        ssize_t n = read(file->fd, out + done, std::size_t(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

// All or nothing in its result: size or -1, never a smaller count. After -1 the file may still
// hold part of the data.
std::int64_t FileWrite(File file, const void* data, std::int64_t size) {
    if (file == nullptr || size < 0) return -1;
    if (FaultInjected(Op::FileWrite, file->path.c_str())) return -1;
    if (!WriteAll(file->fd, static_cast<const char*>(data), std::size_t(size))) return -1;
    return size;
}

bool FileSeek(File file, std::int64_t offset) {
    if (file == nullptr || offset < 0) return false;
    if (FaultInjected(Op::FileSeek, file->path.c_str())) return false;
    // Seeking past the end succeeds and does not lengthen the file; only a later write there does.
    return lseek(file->fd, off_t(offset), SEEK_SET) == off_t(offset);
}

std::int64_t FileTell(File file) {
    if (file == nullptr) return -1;
    if (FaultInjected(Op::FileTell, file->path.c_str())) return -1;
    return std::int64_t(lseek(file->fd, 0, SEEK_CUR));
}

std::int64_t FileLength(File file) {
    if (file == nullptr) return -1;
    if (FaultInjected(Op::FileLength, file->path.c_str())) return -1;
    struct stat st;
    if (fstat(file->fd, &st) != 0) return -1;
    return std::int64_t(st.st_size);
}

std::FILE* OpenStream(const char* path, const char* mode) {
    if (FaultInjected(Op::OpenStream, path)) return nullptr;
    std::string p = Mapped(path);
    // Only modes that can write are checked, so "rb" still opens a read-only file. The check is
    // needed because fopen would let root write to it.
    if (mode != nullptr &&
        (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+'))) {
        if (IsReadOnlyFile(p)) return nullptr;
    }
    return std::fopen(p.c_str(), mode);
}

bool PathExists(const char* path) {
    if (FaultInjected(Op::PathExists, path)) return false;
    struct stat st;
    // lstat looks at the name itself, so a dangling link exists, in agreement with GetAttributes.
    return lstat(Mapped(path).c_str(), &st) == 0;
}

namespace {

// The names in folder: none when it is missing (or not a folder). False when it is there but
// could not be read whole.
bool ListNames(const std::string& folder, std::unordered_set<std::string>& names) {
    DIR* dir = opendir(folder.c_str());
    // A missing folder is a valid answer with no names; any other error makes the caller test the
    // path by itself.
    if (dir == nullptr) return errno == ENOENT || errno == ENOTDIR;
    bool whole = true;
    for (;;) {
        errno = 0; // readdir tells its end from a failure only by errno
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            whole = errno == 0;
            break;
        }
        names.insert(entry->d_name);
    }
    closedir(dir);
    return whole;
}

} // namespace

// The names of each folder listed so far; a folder that could not be read (other than missing)
// is left out and its names are tested one by one.
struct PresenceTest::Listings {
    // Keyed by the folder as spelled after mapping, so "a" and "./a" are listed separately. A
    // listing is not refreshed: files made or deleted afterwards go unnoticed for as long as this
    // object is used.
    std::unordered_map<std::string, std::unordered_set<std::string>> names;
};

PresenceTest::PresenceTest() : listings_(std::make_unique<Listings>()) {}
// Defaulted here, where Listings is a complete type and can be destroyed.
PresenceTest::~PresenceTest() = default;

// The first question about a folder reads all its names; later ones are set lookups without a
// system call. "a/b/c" looks for "c" in the listing of "a/b".
bool PresenceTest::Exists(const char* path) {
    if (FaultInjected(Op::PathExists, path)) return false;
    const std::string mapped = Mapped(path);
    const auto tested = [&mapped] {
        struct stat st;
        return lstat(mapped.c_str(), &st) == 0;
    };
    const std::size_t slash = mapped.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : mapped.substr(0, slash);
    const std::string name = slash == std::string::npos ? mapped : mapped.substr(slash + 1);
    // These are asked of the system directly: a trailing slash leaves no name to look up, and a
    // path such as "/x" leaves the folder empty.
    if (name.empty() || name == "." || name == ".." || folder.empty()) return tested();
    auto listed = listings_->names.find(folder);
    if (listed == listings_->names.end()) {
        std::unordered_set<std::string> names;
        // A failed listing is not stored, as a partial one would report present files as absent.
        // The next question about this folder tries to list it again.
        if (!ListNames(folder, names)) return tested();
        listed = listings_->names.emplace(folder, std::move(names)).first;
    }
    return listed->second.count(name) != 0;
}

bool IsFolder(const char* path) {
    if (FaultInjected(Op::IsFolder, path)) return false;
    struct stat st;
    // Follows links: a link to a folder is a folder, a dangling one is not.
    return stat(Mapped(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolder(const char* path) {
    if (FaultInjected(Op::CreateFolder, path)) return false;
    // Makes the last level only. The parent must exist, and a folder that is already there gives
    // false.
    return mkdir(Mapped(path).c_str(), 0777) == 0;
}

bool DeleteFile(const char* path) {
    if (FaultInjected(Op::DeleteFile, path)) return false;
    std::string p = Mapped(path);
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    // unlink asks for write permission on the folder, not on the file, so a read-only file has to
    // be refused here. A link is exempt: only the link goes, whatever its target's mode.
    if (!S_ISLNK(st.st_mode) && IsReadOnlyMode(st.st_mode)) return false;
    return unlink(p.c_str()) == 0;
}

bool CopyFile(const char* from, const char* to, bool failIfExists) {
    if (FaultInjected(Op::CopyFile, from)) return false;
    return CopyRegularFile(Mapped(from), Mapped(to), failIfExists);
}

bool MoveFile(const char* from, const char* to) {
    if (FaultInjected(Op::MoveFile, from)) return false;
    std::string source = Mapped(from);
    std::string target = Mapped(to);
    // A read-only target stays (for a link, its target decides), and so does a device, pipe or
    // socket: Windows refuses such names too, and an archive written "to /dev/null" by root would
    // otherwise take the device away. One lstat for the common cases.
    struct stat existing;
    if (lstat(target.c_str(), &existing) == 0) {
        const mode_t mode = existing.st_mode;
        // A folder as target is not kept here; rename decides about it. A regular file of mode
        // 0444 is kept, as is a link leading to one.
        const bool kept = S_ISLNK(mode)   ? IsReadOnlyFile(target)
                          : S_ISREG(mode) ? IsReadOnlyMode(mode)
                                          : !S_ISDIR(mode);
        if (kept) return false;
    }
    if (rename(source.c_str(), target.c_str()) == 0) return true;
    // Across file systems, a regular file is copied and the original removed.
    struct stat st;
    // errno is tested first, because lstat would overwrite the reason rename left there. Folders
    // are not moved across file systems.
    if (errno != EXDEV || lstat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The source is removed only after a complete copy, so a failure never loses it. If the
    // removal itself fails, the result is false with both files present.
    if (!CopyRegularFile(source, target, false)) return false;
    return unlink(source.c_str()) == 0;
}

std::int64_t FileSize(const char* path) {
    if (FaultInjected(Op::FileSize, path)) return -1;
    struct stat st;
    if (stat(Mapped(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return std::int64_t(st.st_size);
}

bool GetLastWriteTime(const char* path, FileTime& time) {
    if (FaultInjected(Op::GetLastWriteTime, path)) return false;
    struct stat st;
    // Follows links, so a dangling link fails here although GetAttributes accepts it.
    if (stat(Mapped(path).c_str(), &st) != 0) return false;
    time = ToFileTime(st.st_mtim);
    return true;
}

bool GetAttributes(const char* path, std::uint32_t& attributes) {
    if (FaultInjected(Op::GetAttributes, path)) return false;
    std::string p = Mapped(path);
    return AttributesOfPath(p, BaseName(p), attributes, nullptr);
}

// Only the read-only bit has an effect; other bits are accepted and ignored.
bool SetAttributes(const char* path, std::uint32_t attributes) {
    if (FaultInjected(Op::SetAttributes, path)) return false;
    std::string p = Mapped(path);
    struct stat st;
    if (stat(p.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    // Only the owner's write bit changes: 0664 becomes 0464 when made read-only, and clearing the
    // attribute turns it back into 0664.
    mode_t wanted =
        (attributes & kAttrReadOnly) != 0 ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
    // Skipping chmod lets a caller who does not own the file succeed when nothing has to change.
    if (wanted == mode) return true;
    return chmod(p.c_str(), wanted) == 0;
}

// Folder enumeration.

struct FindTag {
    // A snapshot filled completely by FindFirst, so later changes to the folder do not disturb the
    // enumeration.
    std::vector<FindData> entries;
    std::size_t next = 0;
    std::string path;
};

namespace {

// Windows-like order: "." and ".." first, then by name compared without regard to ASCII case.
bool NameLess(const FindData& a, const FindData& b) {
    auto rank = [](const char* n) {
        if (std::strcmp(n, ".") == 0) return 0;
        if (std::strcmp(n, "..") == 0) return 1;
        return 2;
    };
    int ra = rank(a.name), rb = rank(b.name);
    if (ra != rb) return ra < rb;
    int c = strcasecmp(a.name, b.name);
    if (c != 0) return c < 0;
    // Posix allows "a" and "A" side by side; the exact comparison gives such pairs a fixed order.
    return std::strcmp(a.name, b.name) < 0;
}

bool MakeEntry(const std::string& folder, const std::string& name, FindData& data) {
    // The name and its terminator must fit the fixed array; a longer name is left out, not cut to
    // one that does not exist.
    if (name.size() >= sizeof data.name) return false;
    std::string full = folder.empty() ? name : folder == "/" ? "/" + name : folder + "/" + name;
    struct stat target;
    std::uint32_t attributes = 0;
    // An entry deleted since the folder was read is skipped, with data untouched.
    if (!AttributesOfPath(full, name, attributes, &target)) return false;
    data = FindData{};
    std::memcpy(data.name, name.c_str(), name.size() + 1);
    data.attributes = attributes;
    // Only regular files have a size. For a dangling link, target holds the link itself, so the
    // size is 0 and the time is the link's own.
    data.size = S_ISREG(target.st_mode) ? std::int64_t(target.st_size) : 0;
    data.lastWrite = ToFileTime(target.st_mtim);
    return true;
}

} // namespace

// Collects all matches, hands out the first and leaves the rest to FindNext. No match gives null,
// never an empty enumeration; a non-null result must go to FindClose.
Find FindFirst(const char* pattern, FindData& data) {
    if (FaultInjected(Op::FindFirst, pattern)) return nullptr;
    std::string p = Mapped(pattern);
    std::size_t slash = p.rfind('/');
    std::string folder = slash == std::string::npos ? "" : p.substr(0, slash);
    std::string last = slash == std::string::npos ? p : p.substr(slash + 1);
    // For "/x" the text before the slash is empty, which would otherwise mean the current folder.
    if (slash == 0) folder = "/";

    auto find = new FindTag;
    find->path = pattern != nullptr ? pattern : "";
    // As on Windows, "*.*" also takes names without a dot. The other branch needs a plain name, so
    // a pattern like "*.txt" finds nothing.
    if (last == "*" || last == "*.*") {
        DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
        if (dir == nullptr) {
            delete find;
            return nullptr;
        }
        while (struct dirent* entry = readdir(dir)) {
            FindData item;
            if (MakeEntry(folder, entry->d_name, item)) find->entries.push_back(item);
        }
        closedir(dir);
        std::sort(find->entries.begin(), find->entries.end(), NameLess);
    } else if (last.find_first_of("*?") == std::string::npos && !last.empty()) {
        FindData item;
        if (MakeEntry(folder, last, item)) find->entries.push_back(item);
    }
    if (find->entries.empty()) {
        delete find;
        return nullptr;
    }
    data = find->entries[0];
    // Entry 0 has just been delivered, so FindNext starts at 1.
    find->next = 1;
    return find;
}

bool FindNext(Find find, FindData& data) {
    if (find == nullptr) return false;
    if (FaultInjected(Op::FindNext, find->path.c_str())) return false;
    // Past the last entry every further call gives false and leaves data as it was.
    if (find->next >= find->entries.size()) return false;
    data = find->entries[find->next++];
    return true;
}

void FindClose(Find find) {
    // FindFirst has already closed the folder, so only memory is released; null is allowed.
    delete find;
}

} // namespace plat
