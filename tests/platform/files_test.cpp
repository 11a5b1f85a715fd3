// Files and folders: path mapping, reading and writing, attributes, enumeration, FILETIME,
// the Windows refusals on read-only files, and the fault hook.
#include "tests/platform/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace plat;
namespace fs = std::filesystem;

namespace {

// Exercises the platform's file calls on a real disk and holds them to Windows behaviour:
// backslash paths, FILETIME values, attribute bits and the refusal to change read-only files.
// Apart from the path mapping test, each test creates a TempFolder first and then works with
// relative names. List and Attributes turn an enumeration and a query into values that can be
// compared; List gives an empty vector when FindFirst fails. Expectations that differ by system
// branch on test::kPosix or _WIN32. The last test installs a hook that makes chosen operations
// fail, and removes it before its final checks.
std::vector<std::string> List(const char* pattern) {
    std::vector<std::string> names;
    FindData data;
    Find find = FindFirst(pattern, data);
    if (find == nullptr) return names;
    // FindFirst has already filled data with the first entry, so the name is taken before FindNext
    // is asked for another.
    do names.push_back(data.name);
    while (FindNext(find, data));
    FindClose(find);
    return names;
}

// A failed query is recorded without ending the test, as ASSERT needs a function that returns
// void. The result then keeps all bits set, a value that the exact comparisons do not expect.
std::uint32_t Attributes(const char* path) {
    std::uint32_t attributes = 0xFFFFFFFF;
    EXPECT_TRUE(GetAttributes(path, attributes)) << path;
    return attributes;
}

// Sets a file's last-write time to seconds (and milliseconds) since 1970-01-01 UTC.
void SetTime(const char* path, std::int64_t seconds, int milliseconds = 0) {
    test::SetWriteTime(path, seconds, milliseconds);
}

// 50 years with 12 leap days are 18262 days, times 86400 seconds.
constexpr std::int64_t k2020 = 1577836800; // 2020-01-01 00:00:00 UTC

} // namespace

TEST(PathMapping, BackslashesBecomeTheSystemSeparator) {
    char out[64];
    ASSERT_TRUE(MapPath("data\\sub\\x.bmp", out, sizeof out));
    EXPECT_STREQ(out, test::kPosix ? "data/sub/x.bmp" : "data\\sub\\x.bmp");
    // Forward slashes pass through unchanged on both systems, so a mixed path becomes uniform on
    // POSIX and stays mixed on Windows.
    ASSERT_TRUE(MapPath("a/b\\c", out, sizeof out));
    EXPECT_STREQ(out, test::kPosix ? "a/b/c" : "a/b\\c");
    ASSERT_TRUE(MapPath("..\\updates\\files", out, sizeof out));
    EXPECT_STREQ(out, test::kPosix ? "../updates/files" : "..\\updates\\files");
    ASSERT_TRUE(MapPath("", out, sizeof out));
    EXPECT_STREQ(out, "");
    // The size includes the zero byte: three letters and the zero fill the 4 bytes exactly.
    EXPECT_TRUE(MapPath("abc", out, 4));
    EXPECT_FALSE(MapPath("abcd", out, 4)); // no room for the zero byte
}

TEST(Files, NestedPathsWithBackslashesReachTheDisk) {
    test::TempFolder tmp;
    ASSERT_TRUE(CreateFolder("data"));
    ASSERT_TRUE(CreateFolder("data\\sub"));
    EXPECT_FALSE(CreateFolder("data\\sub")) << "an existing folder";
    EXPECT_FALSE(CreateFolder("missing\\child")) << "a missing parent";
    File file = FileOpen("data\\sub\\x.bin", OpenMode::Create);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileWrite(file, "0123456789", 10), 10);
    FileClose(file);
    // Built from separate parts: on POSIX, a single file whose name contains backslashes would not
    // satisfy this check.
    EXPECT_TRUE(fs::is_regular_file(fs::path("data") / "sub" / "x.bin"));
    EXPECT_TRUE(PathExists("data\\sub\\x.bin"));
    EXPECT_TRUE(IsFolder("data\\sub"));
    EXPECT_FALSE(IsFolder("data\\sub\\x.bin"));
    EXPECT_EQ(FileSize("data\\sub\\x.bin"), 10);
    // -1 stands for a missing path and, below, for a folder, which keeps both apart from an empty
    // file's 0.
    EXPECT_EQ(FileSize("data\\sub\\none"), -1);
    EXPECT_EQ(FileSize("data\\sub"), -1);
}

// Many paths at once are answered as PathExists answers each, letter case and links included,
// also for a folder that is asked about again after its first listing.
TEST(Files, PresenceTestAnswersAsPathExists) {
    test::TempFolder tmp;
    ASSERT_TRUE(CreateFolder("data"));
    ASSERT_TRUE(CreateFolder("data\\sub"));
    test::WriteFile("top.txt", "t");
    test::WriteFile("data\\sub\\x.bin", "x");
#ifndef _WIN32
    // A link whose target does not exist: its name is in the folder's listing, yet opening it
    // would fail.
    ASSERT_EQ(symlink("gone", "data/sub/dangling"), 0);
#endif
    // Names in the wrong case, a trailing backslash, a file used as a folder and ".." are the
    // paths where a lookup in a list of names could differ from asking the system.
    const char* const paths[] = {
        "top.txt",
        "TOP.TXT",
        "data\\sub\\x.bin",
        "data\\sub\\X.bin",
        "data/sub/x.bin",
        "data\\sub\\none",
        "missing\\x.bin",
        "data\\sub",
        "data\\sub\\",
        "data\\sub\\x.bin\\y",
        "data\\sub\\dangling",
        "data\\sub\\..",
        "data\\sub\\x.bin", // again, from the listing
    };
    PresenceTest presence;
    // The expected value is PathExists's own answer, so the test holds whether or not the file
    // system regards letter case.
    for (const char* path : paths) EXPECT_EQ(presence.Exists(path), PathExists(path)) << path;
    // Two fixed answers as well, in case both functions are wrong in the same way.
    EXPECT_TRUE(presence.Exists("data\\sub\\x.bin"));
    EXPECT_FALSE(presence.Exists("data\\sub\\none"));
}

TEST(Files, ReadWriteSeekTellLength) {
    test::TempFolder tmp;
    File file = FileOpen("f.bin", OpenMode::Create);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileWrite(file, "abcdefgh", 8), 8);
    EXPECT_EQ(FileTell(file), 8);
    FileClose(file);

    EXPECT_EQ(FileOpen("none.bin", OpenMode::Read), nullptr);
    EXPECT_EQ(FileOpen("none.bin", OpenMode::ReadWrite), nullptr);

    file = FileOpen("f.bin", OpenMode::ReadWrite);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileLength(file), 8);
    ASSERT_TRUE(FileSeek(file, 2));
    // Overwrites in place from offset 2: "abcdefgh" becomes "abXYefgh", with the length still 8.
    EXPECT_EQ(FileWrite(file, "XY", 2), 2);
    ASSERT_TRUE(FileSeek(file, 0));
    // Zero-filled and longer than the file, so the 8 bytes read end in a zero byte and can be
    // compared as a string.
    char buffer[16] = {};
    EXPECT_EQ(FileRead(file, buffer, 16), 8) << "a short count at the end of the file";
    EXPECT_STREQ(buffer, "abXYefgh");
    EXPECT_EQ(FileRead(file, buffer, 16), 0);
    FileClose(file);

    file = FileOpen("f.bin", OpenMode::Create); // truncates
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FileLength(file), 0);
    FileClose(file);

    // The reader stays open while the file is opened again with Create, the mode that also
    // truncates.
    File shared = FileOpen("f.bin", OpenMode::ReadShared);
    ASSERT_NE(shared, nullptr);
    File writer = FileOpen("f.bin", OpenMode::Create);
    EXPECT_NE(writer, nullptr) << "a shared-read open lets others write";
    FileClose(writer);
    FileClose(shared);
}

TEST(Files, CopyMoveDelete) {
    test::TempFolder tmp;
    test::WriteFile("a.txt", "alpha");
    test::WriteFile("b.txt", "beta");
    // With true as the last argument an existing target makes the copy fail, and its contents
    // stay. With false it is overwritten.
    EXPECT_FALSE(CopyFile("a.txt", "b.txt", true));
    EXPECT_EQ(test::ReadFile("b.txt"), "beta");
    EXPECT_TRUE(CopyFile("a.txt", "b.txt", false));
    EXPECT_EQ(test::ReadFile("b.txt"), "alpha");
    EXPECT_TRUE(CopyFile("a.txt", "c.txt", true));
    EXPECT_FALSE(CopyFile("none.txt", "d.txt", false));

    test::WriteFile("b.txt", "new");
    EXPECT_TRUE(MoveFile("b.txt", "a.txt")) << "replaces an existing target";
    EXPECT_EQ(test::ReadFile("a.txt"), "new");
    EXPECT_FALSE(PathExists("b.txt"));

    EXPECT_TRUE(DeleteFile("a.txt"));
    EXPECT_FALSE(DeleteFile("a.txt"));
    EXPECT_FALSE(PathExists("a.txt"));
    EXPECT_FALSE(MoveFile("none.txt", "d.txt"));
    ASSERT_TRUE(CreateFolder("dir"));
    EXPECT_FALSE(DeleteFile("dir")) << "folders are not files";
    // POSIX systems can open a folder for reading, so the two read modes need the check as much as
    // the writing ones.
    for (const OpenMode mode :
         {OpenMode::Read, OpenMode::ReadShared, OpenMode::Create, OpenMode::ReadWrite})
        EXPECT_EQ(FileOpen("dir", mode), nullptr) << "folders do not open as files";
    EXPECT_TRUE(IsFolder("dir"));
}

TEST(Files, CopyKeepsTheLastWriteTime) {
    test::TempFolder tmp;
    test::WriteFile("a.txt", "alpha");
    // A date well in the past, so that a copy stamped with the current time would not match.
    SetTime("a.txt", k2020);
    ASSERT_TRUE(CopyFile("a.txt", "b.txt", false));
    FileTime a, b;
    ASSERT_TRUE(GetLastWriteTime("a.txt", a));
    ASSERT_TRUE(GetLastWriteTime("b.txt", b));
    EXPECT_EQ(a.value(), b.value());
}

TEST(Files, LastWriteTimeIsAWindowsFileTime) {
    test::TempFolder tmp;
    test::WriteFile("t.txt", "x");
    // 2020-01-01 00:00:00 UTC, and 0.5 s later.
    SetTime("t.txt", k2020);
    FileTime time;
    ASSERT_TRUE(GetLastWriteTime("t.txt", time));
    // FILETIME counts units of 100 ns from 1601-01-01 UTC, which is 11644473600 s before 1970:
    // (1577836800 + 11644473600) * 10000000 = 132223104000000000.
    EXPECT_EQ(time.value(), 132223104000000000ULL);
    EXPECT_EQ(time.high, std::uint32_t(132223104000000000ULL >> 32));
    EXPECT_EQ(time.low, std::uint32_t(132223104000000000ULL & 0xFFFFFFFFu));
    SetTime("t.txt", k2020, 500);
    ASSERT_TRUE(GetLastWriteTime("t.txt", time));
    // Half a second adds 5000000 units, so the part below a second must survive the conversion.
    EXPECT_EQ(time.value(), 132223104005000000ULL);

    FindData data;
    Find find = FindFirst("t.txt", data);
    ASSERT_NE(find, nullptr);
    // The enumeration must report the same time as the direct query, down to the last unit.
    EXPECT_EQ(data.lastWrite.value(), time.value());
    EXPECT_EQ(data.size, 1);
    FindClose(find);
    EXPECT_FALSE(GetLastWriteTime("none.txt", time));
}

TEST(Files, FolderEnumerationListsDotsAndEntries) {
    test::TempFolder tmp;
    ASSERT_TRUE(CreateFolder("game"));
    ASSERT_TRUE(CreateFolder("game\\Maps"));
    test::WriteFile("game\\b.txt", "bb");
    test::WriteFile("game\\A.txt", "a");
    test::WriteFile("game\\c.dat", "ccc");
    std::vector<std::string> names = List("game\\*");
    if (test::kPosix) {
        // Sorted: "." and ".." first, then by name without regard to case.
        EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.txt", "b.txt", "c.dat", "Maps"}));
    } else {
        // The order on Windows depends on the file system, so the names are sorted first. This
        // sort goes by byte value, which puts "Maps" before "b.txt".
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{".", "..", "A.txt", "Maps", "b.txt", "c.dat"}));
    }
    // "*.*" also matches names without a dot, such as "Maps": the same six entries as "*".
    EXPECT_EQ(List("game\\*.*").size(), 6u);
    EXPECT_TRUE(List("none\\*").empty());

    FindData data;
    Find find = FindFirst("game\\*", data);
    ASSERT_NE(find, nullptr);
    int seen = 0;
    do {
        std::string name = data.name;
        if (name == "Maps" || name == "." || name == "..") {
            EXPECT_NE(data.attributes & kAttrDirectory, 0u) << name;
        } else {
            EXPECT_EQ(data.attributes & kAttrDirectory, 0u) << name;
            EXPECT_NE(data.attributes & kAttrArchive, 0u) << name;
            EXPECT_EQ(data.size, std::int64_t(name == "A.txt" ? 1 : name == "b.txt" ? 2 : 3));
            ++seen;
        }
    } while (FindNext(find, data));
    FindClose(find);
    // Counts the files checked, so that an enumeration that stops early or leaves one out does not
    // pass.
    EXPECT_EQ(seen, 3);

    ASSERT_TRUE(CreateFolder("empty"));
    EXPECT_EQ(List("empty\\*"), (std::vector<std::string>{".", ".."}));
}

TEST(Attributes, FolderArchiveAndReadOnly) {
    test::TempFolder tmp;
    ASSERT_TRUE(CreateFolder("dir"));
    test::WriteFile("file.txt", "x");
    // The mask leaves out other bits that a system may set on a folder; of these two, the folder
    // has just the directory bit.
    EXPECT_EQ(Attributes("dir") & (kAttrDirectory | kAttrArchive), kAttrDirectory);
    std::uint32_t file = Attributes("file.txt");
    EXPECT_EQ(file & kAttrDirectory, 0u);
    EXPECT_EQ(file & kAttrReadOnly, 0u);
    if (test::kPosix) {
        EXPECT_EQ(file, kAttrArchive);
    }

    ASSERT_TRUE(SetAttributes("file.txt", kAttrReadOnly));
    EXPECT_NE(Attributes("file.txt") & kAttrReadOnly, 0u);
    // Setting kAttrNormal takes the read-only bit away again.
    ASSERT_TRUE(SetAttributes("file.txt", kAttrNormal));
    EXPECT_EQ(Attributes("file.txt") & kAttrReadOnly, 0u);
    std::uint32_t none;
    EXPECT_FALSE(GetAttributes("none.txt", none));
}

TEST(Attributes, ReadOnlyFilesAreRefusedAsOnWindows) {
    test::TempFolder tmp;
    test::WriteFile("ro.txt", "keep");
    test::WriteFile("other.txt", "other");
    ASSERT_TRUE(SetAttributes("ro.txt", kAttrReadOnly));
    if (test::UnderWine()) {
        // Wine keeps the attribute as the owner's write bit, which root is not held to.
        File probe = FileOpen("ro.txt", OpenMode::ReadWrite);
        FileClose(probe);
        if (probe != nullptr) {
            // Cleared before leaving early, as at the end of the test, because a read-only file
            // can refuse deletion.
            SetAttributes("ro.txt", 0);
            GTEST_SKIP() << "Wine run as root does not refuse writes to read-only files";
        }
    }
    EXPECT_EQ(FileOpen("ro.txt", OpenMode::Create), nullptr);
    EXPECT_EQ(FileOpen("ro.txt", OpenMode::ReadWrite), nullptr);
    EXPECT_EQ(OpenStream("ro.txt", "wb"), nullptr);
    // On POSIX, deleting or replacing a file depends on the rights to its folder and not on its
    // own write bit, so these refusals have to come from the platform layer.
    EXPECT_FALSE(DeleteFile("ro.txt"));
    EXPECT_FALSE(CopyFile("other.txt", "ro.txt", false));
    EXPECT_FALSE(MoveFile("other.txt", "ro.txt"));
    // None of the refused calls may have truncated or replaced the file on the way.
    EXPECT_EQ(test::ReadFile("ro.txt"), "keep");
    File reader = FileOpen("ro.txt", OpenMode::Read);
    EXPECT_NE(reader, nullptr) << "reading is allowed";
    FileClose(reader);
    // The same deletion succeeds once the attribute is gone, so it was the attribute that caused
    // the refusal.
    ASSERT_TRUE(SetAttributes("ro.txt", 0));
    EXPECT_TRUE(DeleteFile("ro.txt"));
}

#ifndef _WIN32
TEST(Attributes, PosixMapping) {
    test::TempFolder tmp;
    test::WriteFile(".hidden", "h");
    ASSERT_TRUE(CreateFolder(".hiddendir"));
    // A leading dot gives the hidden bit, to files and folders alike; "." and ".." below are
    // exempt.
    EXPECT_EQ(Attributes(".hidden"), kAttrHidden | kAttrArchive);
    EXPECT_EQ(Attributes(".hiddendir"), kAttrHidden | kAttrDirectory);
    EXPECT_EQ(Attributes("."), kAttrDirectory);
    EXPECT_EQ(Attributes(".."), kAttrDirectory);

    // What is neither a regular file nor a folder, here a pipe, a socket and a device, has the
    // system bit and no archive bit.
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    EXPECT_EQ(Attributes("fifo"), kAttrSystem);

    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "sock");
    // bind creates the socket's file in the current folder, and it stays there after the socket is
    // closed.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(Attributes("sock"), kAttrSystem);
    close(s);
    EXPECT_EQ(Attributes("/dev/null"), kAttrSystem);

    test::WriteFile("target.txt", "t");
    ASSERT_TRUE(CreateFolder("targetdir"));
    ASSERT_EQ(symlink("target.txt", "link"), 0);
    ASSERT_EQ(symlink("targetdir", "dirlink"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling"), 0);
    // A link has the reparse bit plus the bits of what it leads to; a dangling link has the
    // reparse bit alone.
    EXPECT_EQ(Attributes("link"), kAttrReparsePoint | kAttrArchive);
    EXPECT_EQ(Attributes("dirlink"), kAttrReparsePoint | kAttrDirectory);
    EXPECT_EQ(Attributes("dangling"), kAttrReparsePoint);

    // Read-only is the owner's write bit; other bits are left alone.
    ASSERT_EQ(chmod("target.txt", 0664), 0);
    // Mode 0664 loses the owner's write bit 0200 and becomes 0464. Hidden and system have no bit
    // in the mode, so the call succeeds but the query afterwards does not show them.
    ASSERT_TRUE(SetAttributes("target.txt", kAttrReadOnly | kAttrHidden | kAttrSystem));
    struct stat st;
    ASSERT_EQ(stat("target.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0464u);
    EXPECT_EQ(Attributes("target.txt"), kAttrReadOnly | kAttrArchive);
    // Attributes without read-only give the owner's write bit back: 0464 becomes 0664.
    ASSERT_TRUE(SetAttributes("target.txt", kAttrArchive));
    ASSERT_EQ(stat("target.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0664u);

    // The same in the enumeration.
    FindData data;
    Find find = FindFirst("*", data);
    ASSERT_NE(find, nullptr);
    int checked = 0;
    do {
        std::string name = data.name;
        if (name == ".hidden") {
            EXPECT_EQ(data.attributes, kAttrHidden | kAttrArchive);
            ++checked;
        }
        if (name == "fifo") {
            EXPECT_EQ(data.attributes, kAttrSystem);
            ++checked;
        }
        if (name == "link") {
            EXPECT_EQ(data.attributes, kAttrReparsePoint | kAttrArchive);
            // The size is that of the target's single byte, not the 10 characters of the path
            // stored in the link.
            EXPECT_EQ(data.size, 1);
            ++checked;
        }
    } while (FindNext(find, data));
    FindClose(find);
    // Each of the three names must have turned up, otherwise its checks would have been skipped
    // unnoticed.
    EXPECT_EQ(checked, 3);
}

TEST(Files, MoveLeavesADeviceOrPipeInPlace) {
    test::TempFolder tmp;
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    test::WriteFile("part", "p");
    // A plain POSIX rename would put the file in the pipe's place, so MoveFile has to look at the
    // target first. The source must also remain.
    EXPECT_FALSE(MoveFile("part", "fifo")) << "a pipe is not replaced by a file";
    EXPECT_EQ(Attributes("fifo"), kAttrSystem);
    EXPECT_EQ(test::ReadFile("part"), "p");
}
#endif

namespace {
// Empty means that no operation fails: an empty optional equals no Op.
std::optional<Op> g_failOperation;
std::vector<std::pair<Op, std::string>> g_asked;
bool Hook(Op operation, const char* path) {
    // Recorded before the decision, so calls that are let through appear in g_asked too.
    g_asked.emplace_back(operation, path);
    return g_failOperation == operation;
}
} // namespace

TEST(FaultHook, MakesTheNamedOperationFail) {
    test::TempFolder tmp;
    test::WriteFile("a.txt", "abc");
    SetFaultHook(Hook);
    g_failOperation = Op::FileWrite;
    // Opening succeeds while writes are set to fail, since the hook compares the operation and
    // ignores the path.
    File file = FileOpen("b.txt", OpenMode::Create);
    ASSERT_NE(file, nullptr);
    // The fault shows as -1, not as a short count.
    EXPECT_EQ(FileWrite(file, "x", 1), -1);
    FileClose(file);
    g_failOperation = Op::FileOpen;
    EXPECT_EQ(FileOpen("a.txt", OpenMode::Read), nullptr);
    g_failOperation = Op::CopyFile;
    EXPECT_FALSE(CopyFile("a.txt", "c.txt", false));
    g_failOperation = Op::PathExists;
    // A new PresenceTest has no earlier listing to answer from.
    EXPECT_FALSE(PresenceTest().Exists("a.txt"));
    g_failOperation = Op::CreateFolder;
    EXPECT_FALSE(CreateFolder("d"));
    g_failOperation.reset();
    // Creating an existing folder fails, so success here also shows that the faulted call above
    // made nothing on disk.
    EXPECT_TRUE(CreateFolder("d"));
    SetFaultHook(nullptr);
    // For a write the hook is given the path the file was opened with, and for a copy, below, the
    // source path.
    EXPECT_NE(std::find(g_asked.begin(), g_asked.end(),
                        std::pair<Op, std::string>(Op::FileWrite, "b.txt")),
              g_asked.end());
    EXPECT_NE(std::find(g_asked.begin(), g_asked.end(),
                        std::pair<Op, std::string>(Op::CopyFile, "a.txt")),
              g_asked.end());
    // The failing operation is set again with the hook already removed, so the setting alone must
    // have no effect.
    g_failOperation = Op::FileOpen;
    File again = FileOpen("a.txt", OpenMode::Read);
    EXPECT_NE(again, nullptr) << "no hook, no fault";
    FileClose(again);
}
