// The build run's reports of failures that a real file system rarely gives, made through the
// platform's fault hook.
#include "maker/build.h"
#include "maker/options.h"
#include "platform/files.h"
#include "platform/seam.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the real build over a two-file game folder while one chosen platform call fails, then
// checks the lines it prints and the lists it leaves behind. The fixture lays out a scratch tree
// and makes its game folder current, so the build's relative paths resolve there. Run stores the
// failing call in two globals, because the hook is a plain function with no context argument,
// captures standard output and returns it split into lines. The tests compare those lines and read
// fields of setfile.lst at fixed byte offsets.
plat::Op g_failOperation = plat::Op::FileOpen;
const char* g_failPath = nullptr;

// The path is compared byte for byte, so a test must spell it as the build passes it: relative to
// the game folder and with backslashes. A null g_failPath makes the operation fail on any path.
bool Fault(plat::Op operation, const char* path) {
    return operation == g_failOperation &&
           (g_failPath == nullptr || std::strcmp(path, g_failPath) == 0);
}

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Copying the bytes works at any alignment. The value is in the machine's byte order, and offset +
// 4 must not pass the end of bytes.
std::uint32_t U32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

class BuildFaults : public testing::Test {
  protected:
    void SetUp() override {
        // A report waits for a key: give it no input, so that it never waits.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
        saved_ = fs::current_path();
        // Unique: the plain and the sanitizer builds may run this at the same time.
        base_ = fs::temp_directory_path() /
                ("quillet-build-test-" + std::to_string(std::random_device{}()));
        fs::remove_all(base_);
        WriteFile(base_ / "game" / "a.txt", "alpha");
        WriteFile(base_ / "game" / "data" / "b.txt", "beta!");
        // Brief runs take the sums of archives already in place: 2 + 3 and 1 + 1.
        WriteFile(base_ / "updates" / "files" / "a.txt.upw", std::string("\x01\x02\x03", 3));
        // As in a.txt.upw, the first byte is a count: 1 covers the two bytes after it, which here
        // give 1 + 1 = 2.
        WriteFile(base_ / "updates" / "files" / "data" / "b.txt.upw",
                  std::string("\x01\x01\x01", 3));
        fs::current_path(base_ / "game");
        root_ = fs::current_path().string();
    }
    void TearDown() override {
        plat::SetFaultHook(nullptr);
        // The current folder lies inside base_, so it is left before the tree is deleted.
        fs::current_path(saved_);
        fs::remove_all(base_);
    }

    // Runs a brief, quiet build with the given call failing; returns the error reports.
    std::vector<std::string> Run(plat::Op operation, const char* path) {
        g_failOperation = operation;
        g_failPath = path;
        plat::SetFaultHook(Fault);
        testing::internal::CaptureStdout();
        maker::RunBuild(maker::kOptionBrief | maker::kOptionSilent);
        std::fflush(stdout);
        const std::string out = testing::internal::GetCapturedStdout();
        plat::SetFaultHook(nullptr);
        std::vector<std::string> errors;
        std::size_t start = 0;
        // Splits at each CR LF pair: "a\r\nb\r\nc" gives "a" and "b". Text after the last pair is
        // dropped, and an empty line gives an empty string.
        for (std::size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2)
            errors.push_back(out.substr(start, end - start));
        return errors;
    }

    std::string List() { return ReadFile(base_ / "updates" / "setfile.lst"); }

    fs::path saved_;
    fs::path base_;
    // The game folder as the system reports it once it is current, with links resolved, which may
    // differ from base_ / "game". The expected reports are built from it.
    std::string root_;
};

TEST_F(BuildFaults, TimeNotRead) {
    EXPECT_EQ(
        Run(plat::Op::GetLastWriteTime, "a.txt"),
        std::vector<std::string>{"Error accessing last write access for " + root_ + "\\a.txt"});
    const std::string list = List();
    // 12 + 2 * 88 + 16 = 220 - 16 = 204 bytes: the first record starts at 12 and the second at 12
    // + 88 = 100. The test stops here on another size, since the reads below rely on these
    // offsets.
    ASSERT_EQ(list.size(), 12u + 2 * 88 + 16);
    EXPECT_EQ(U32(list, 4), 2u);
    EXPECT_EQ(U32(list, 12 + 64), 5u);                        // FileLen
    EXPECT_EQ(U32(list, 12 + 72) | U32(list, 12 + 76), 0u);   // no time
    EXPECT_NE(U32(list, 100 + 72) | U32(list, 100 + 76), 0u); // data\b.txt has its time
    // The sum is taken from the archive and not from the game file, so it is still 2 + 3.
    EXPECT_EQ(U32(list, 12 + 80), 5u);
}

TEST_F(BuildFaults, FileNotOpened) {
    EXPECT_EQ(Run(plat::Op::FileOpen, "a.txt"),
              std::vector<std::string>{"Error reading file " + root_ + "\\a.txt"});
    const std::string list = List();
    EXPECT_EQ(U32(list, 12 + 64), 0u); // no length either
    EXPECT_EQ(U32(list, 12 + 72) | U32(list, 12 + 76), 0u);
    EXPECT_EQ(U32(list, 12 + 80), 5u);
}

TEST_F(BuildFaults, ArchiveNotOpened) {
    EXPECT_EQ(
        Run(plat::Op::FileOpen, "..\\updates\\files\\data\\b.txt.upw"),
        (std::vector<std::string>{"Cannot open " + root_ + "\\..\\updates\\files\\data\\b.txt.upw",
                                  "Invalid Checksum returned for b.txt"}));
    // A sum that could not be taken is stored with all bits set, and the record stays in the list.
    EXPECT_EQ(U32(List(), 100 + 80), 0xFFFFFFFFu);
}

// A list that could not be written whole never replaces the published one, nor does the other
// list replace its own.
TEST_F(BuildFaults, ListNotWrittenLeavesBothPublishedLists) {
    const std::string setfile = "..\\updates\\setfile.lst";
    const std::string setdir = "..\\updates\\setdir.lst";
    const std::vector<std::string> bothLeft = {setdir + " is left as it was!",
                                               setfile + " is left as it was!"};
    // The fault strikes at three stages: while the first list is written, when the second is
    // created, and when the second is moved into place. An empty report means that the build
    // prints nothing of its own for that failure beyond the two closing lines.
    const struct {
        plat::Op operation;
        std::string path;
        std::string report;
    } cases[] = {
        {plat::Op::FileWrite, setfile + ".part", "Error writing " + setfile + ".part!"},
        {plat::Op::FileOpen, setdir + ".part", "Error creating " + setdir + ".part!"},
        {plat::Op::MoveFile, setdir + ".part", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.report);
        // Both lists are put back in each round, so that a round cannot pass or fail on what the
        // one before it left.
        WriteFile(base_ / "updates" / "setfile.lst", "published");
        WriteFile(base_ / "updates" / "setdir.lst", "folders");
        std::vector<std::string> reports = bothLeft;
        // The cause is printed before the two lines that say what was left alone.
        if (!c.report.empty()) reports.insert(reports.begin(), c.report);
        EXPECT_EQ(Run(c.operation, c.path.c_str()), reports);
        EXPECT_EQ(List(), "published");
        EXPECT_EQ(ReadFile(base_ / "updates" / "setdir.lst"), "folders");
        EXPECT_FALSE(fs::exists(base_ / "updates" / "setfile.lst.part"));
        EXPECT_FALSE(fs::exists(base_ / "updates" / "setdir.lst.part"));
    }
}

} // namespace
