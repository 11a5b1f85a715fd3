// Time, the usable processors, command-line splitting, processes and the executable search, the
// registry-style store, the console and the wave-out device.
#include "tests/platform/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace plat;
namespace fs = std::filesystem;

using Args = std::vector<std::string>;

TEST(Time, SleepAndTickCount) {
    std::uint32_t start = TickCount();
    Sleep(100);
    // The unsigned difference stays right when the 32-bit count wraps between the readings: from
    // 0xFFFFFFF0 to 0x54 it is 100. Windows may lose one step at each reading, hence its lower
    // bound of 100 - 32 = 68.
    std::uint32_t elapsed = TickCount() - start;
    // Windows' tick count moves in steps of up to 16 ms.
    EXPECT_GE(elapsed, test::kPosix ? 95u : 100u - 2 * 16u);
    EXPECT_LT(elapsed, 1000u);
}

// The count is compared with the affinity mask, then asked for again after the mask is narrowed to
// one processor, so a count remembered from the first call would fail here.
TEST(Processors, UsableAreThoseTheProcessMayRunOn) {
    const unsigned usable = UsableProcessors();
    EXPECT_GE(usable, 1u);
    // hardware_concurrency() may return 0 when the number is unknown; the max keeps the bound from
    // contradicting the check above.
    EXPECT_LE(usable, std::max(1u, std::thread::hardware_concurrency()));
#ifndef _WIN32
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable, static_cast<unsigned>(CPU_COUNT(&all)));
    // The process need not be allowed on processor 0, and a mask holding no allowed processor is
    // refused. With a mask of {2, 3} this stops at 2.
    int first = 0;
    while (!CPU_ISSET(first, &all)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(UsableProcessors(), 1u);
    // The full mask goes back before the test ends, or the later tests on this thread, and the
    // programs they start, would be held to one processor.
    sched_setaffinity(0, sizeof all, &all);
#endif
}

#if defined(__x86_64__)
TEST(Processors, FeaturesAreThoseTheProcessorReports) {
    __builtin_cpu_init();
    // The builtin returns an int whose nonzero value need not be 1, so it is made a bool before
    // the comparison.
    EXPECT_EQ(ProcessorHas(CpuFeature::Avx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(ProcessorHas(CpuFeature::Fma), __builtin_cpu_supports("fma") != 0);
}
#endif

// All four sets are held at once and each is filled with its own index. The values are checked
// only after the last set is written, so two sets that overlap show up as a wrong index in the
// earlier one.
TEST(Memory, WorkingSetsAreWholeAndApart) {
    // Whole huge pages, and a page and a byte: a set cut short faults at its end.
    constexpr std::size_t kSizes[] = {std::size_t{4} << 20, 4097};
    std::vector<std::uint8_t*> sets;
    for (const bool dense : {true, false}) {
        for (const std::size_t size : kSizes) {
            auto* set = static_cast<std::uint8_t*>(AllocateWorkingSet(size, dense));
            ASSERT_NE(set, nullptr);
            // Huge pages start on their own boundaries.
            if (test::kPosix && dense) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(set) % (std::uintptr_t{2} << 20), 0u);
            }
            sets.push_back(set);
        }
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
        // The inner loop above pushes the sizes in order, so the parity of the index gives the
        // size back: sets 0 and 2 have 4 MiB, sets 1 and 3 have 4097 bytes.
        const std::size_t size = kSizes[i % 2];
        // One write in every 4096 bytes reaches each page, and the next line adds the very last
        // byte. For 4097 bytes the steps are 0 and 4096, the second being that last byte already.
        for (std::size_t at = 0; at < size; at += 4096) sets[i][at] = static_cast<std::uint8_t>(i);
        sets[i][size - 1] = static_cast<std::uint8_t>(i);
    }
    for (std::size_t i = 0; i < sets.size(); ++i) {
        const std::size_t size = kSizes[i % 2];
        for (std::size_t at = 0; at < size; at += 4096) ASSERT_EQ(sets[i][at], i);
        EXPECT_EQ(sets[i][size - 1], i);
        // Freeing takes the size the set was allocated with, so it must be worked out the same way
        // as in the filling loop.
        FreeWorkingSet(sets[i], size);
    }
}

TEST(CommandLine, SplitsAsTheWindowsRuntimeDoes) {
    EXPECT_EQ(SplitCommandLine("prog a b"), (Args{"prog", "a", "b"}));
    EXPECT_EQ(SplitCommandLine("  prog\t a   b  "), (Args{"prog", "a", "b"}));
    // A line that is empty or all blanks gives no arguments at all, not one empty program name.
    EXPECT_EQ(SplitCommandLine(""), Args{});
    EXPECT_EQ(SplitCommandLine("   "), Args{});
    EXPECT_EQ(SplitCommandLine("\"C:\\Program Files\\x.exe\" \"a b\" c"),
              (Args{"C:\\Program Files\\x.exe", "a b", "c"}));
    // The program name has no backslash rules.
    EXPECT_EQ(SplitCommandLine("\"C:\\dir\\\"x y"), (Args{"C:\\dir\\x", "y"}));
    // 2n+1 backslashes before a quote: n and a literal quote.
    EXPECT_EQ(SplitCommandLine("p a\\\\\\\"b"), (Args{"p", "a\\\"b"}));
    // Here n is 0: the single backslash disappears and its quote is kept as text, without starting
    // a quoted part.
    EXPECT_EQ(SplitCommandLine("p \\\"x\\\""), (Args{"p", "\"x\""}));
    // 2n backslashes before a quote: n, and the quote toggles quoting.
    EXPECT_EQ(SplitCommandLine("p \"a\\\\\" b"), (Args{"p", "a\\", "b"}));
    // Other backslashes are literal.
    EXPECT_EQ(SplitCommandLine("p a\\\\b c\\d"), (Args{"p", "a\\\\b", "c\\d"}));
    // A doubled quote inside quotes is a literal quote; an empty pair is an empty argument.
    EXPECT_EQ(SplitCommandLine("p \"a\"\"b\" \"\""), (Args{"p", "a\"b", ""}));
    // Quotes may open and close in the middle of an argument. They protect the blank between b and
    // c but do not split the word around them.
    EXPECT_EQ(SplitCommandLine("p a\"b c\"d"), (Args{"p", "ab cd"}));
    // What Quillet hands the archiver.
    EXPECT_EQ(
        SplitCommandLine("/opt/bin/LhA a -o5 -q2 -0 \"..\\updates\\files\\data\\map.bin.upw\" "
                         "\"data\\map.bin\""),
        (Args{"/opt/bin/LhA", "a", "-o5", "-q2", "-0", "..\\updates\\files\\data\\map.bin.upw",
              "data\\map.bin"}));
}

namespace {

// Finds the helper program by its Windows name on both systems, as the search also tries the name
// without .exe on POSIX. EXPECT is used because a failing ASSERT can only return from a void
// function.
std::string Probe() {
    char path[1024];
    EXPECT_TRUE(FindExecutable("platform-probe.exe", path, sizeof path));
    return path;
}

} // namespace

TEST(Processes, RunAndWaitPassesArgumentsAndTheExitStatus) {
    test::TempFolder tmp;
    // The started program inherits this variable, so on POSIX its regset writes to the same store
    // that RegGetString reads below.
    test::SetEnv("XDG_CONFIG_HOME", tmp.path().c_str());
    std::string probe = Probe();
    // Bad usage: status 2.
    EXPECT_EQ(RunProcessWait(("\"" + probe + "\" nonsense").c_str()), 2);
    // Arguments with blanks, quotes and backslashes arrive as one argument each.
    std::string line = "\"" + probe +
                       "\" regset HKEY_CURRENT_USER \"Software\\Varnholt Test\" \"Value Name\" "
                       "\"a \\\"quoted\\\" text\\\\\"";
    EXPECT_EQ(RunProcessWait(line.c_str()), 0);
    char text[128];
    // The probe stores the argument it received, so reading the value back shows how the command
    // line was split in the other process.
    ASSERT_TRUE(RegGetString(RegRoot::CurrentUser, "Software\\Varnholt Test", "Value Name", text,
                             sizeof text));
    // The escaped quotes come through as plain quotes, and the two backslashes before the closing
    // quote become one.
    EXPECT_STREQ(text, "a \"quoted\" text\\");
    // A program that cannot be started gives -1, which stands apart from exit statuses such as the
    // 2 and 0 above.
    EXPECT_EQ(RunProcessWait("no-such-program-anywhere.exe"), -1);
    test::SetEnv("XDG_CONFIG_HOME", nullptr);
}

TEST(Processes, StartDoesNotWait) {
    test::TempFolder tmp;
    test::SetEnv("XDG_CONFIG_HOME", tmp.path().c_str());
    std::string line = "\"" + Probe() + "\" regset HKEY_CURRENT_USER Software\\VhStart Started yes";
    ASSERT_TRUE(StartProcess(line.c_str()));
    // Zeroed so that the comparison after the loop has a terminated string to look at even if no
    // read succeeds.
    char text[16] = {};
    std::uint32_t start = TickCount();
    // The value can appear at any moment after the start, so it is polled for every 10 ms and
    // given up after 10 seconds.
    while (!RegGetString(RegRoot::CurrentUser, "Software\\VhStart", "Started", text, sizeof text) &&
           TickCount() - start < 10000) {
        Sleep(10);
    }
    EXPECT_STREQ(text, "yes");
    // A missing program is reported by the start itself, although nothing waits for the program to
    // end.
    EXPECT_FALSE(StartProcess("no-such-program-anywhere.exe"));
    test::SetEnv("XDG_CONFIG_HOME", nullptr);
}

TEST(ExecutableSearch, FindsTheProgramsOwnFolderFirst) {
    char own[1024], found[1024];
    ASSERT_TRUE(ProgramFolder(own, sizeof own));
    ASSERT_TRUE(FindExecutable("platform-probe.exe", found, sizeof found));
    // The search returns the name of the file on disk, so on POSIX the expected path has lost the
    // .exe that was asked for.
    std::string expected =
        std::string(own) + test::kSep + (test::kPosix ? "platform-probe" : "platform-probe.exe");
    EXPECT_EQ(std::string(found), expected);
    EXPECT_FALSE(FindExecutable("no-such-program-anywhere.exe", found, sizeof found));
    // A path that does not fit is a failure, whereas RegGetString cuts its value to the buffer and
    // succeeds.
    EXPECT_FALSE(FindExecutable("platform-probe.exe", found, 4)) << "no room";
}

#ifndef _WIN32
namespace {
// Writes a script that just exits with 0, making its parent folders as needed. The mode is set
// afterwards because a newly written file has no execute permission of its own.
void MakeExecutable(const std::string& path, bool executable = true) {
    fs::create_directories(fs::path(path).parent_path());
    test::WriteFile(path.c_str(), "#!/bin/sh\nexit 0\n");
    chmod(path.c_str(), executable ? 0755 : 0644);
}
} // namespace

TEST(ExecutableSearch, PosixOrderAndTheExeSuffix) {
    test::TempFolder tmp;
    std::string t = tmp.path();
    // PATH belongs to the whole process, so it is kept here and put back at the end.
    std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    MakeExecutable(t + "/bin1/tool");
    MakeExecutable(t + "/bin2/tool");
    MakeExecutable(t + "/bin2/only.exe");
    MakeExecutable(t + "/bin2/plain", false);
    MakeExecutable(t + "/bin1/plain");
    // Both folders hold a tool, so the result shows which one is searched first. The only.exe file
    // is in the second folder alone.
    test::SetEnv("PATH", (t + "/bin1:" + t + "/bin2").c_str());
    char found[1024];

    ASSERT_TRUE(FindExecutable("tool", found, sizeof found));
    EXPECT_EQ(std::string(found), t + "/bin1/tool");
    ASSERT_TRUE(FindExecutable("tool.exe", found, sizeof found)) << "the name without .exe";
    EXPECT_EQ(std::string(found), t + "/bin1/tool");
    EXPECT_FALSE(FindExecutable("TOOL.EXE", found, sizeof found))
        << "names on disk keep their case";
    ASSERT_TRUE(FindExecutable("only.exe", found, sizeof found)) << "the name as given";
    EXPECT_EQ(std::string(found), t + "/bin2/only.exe");
    ASSERT_TRUE(FindExecutable("plain", found, sizeof found)) << "a file that cannot run is passed";
    EXPECT_EQ(std::string(found), t + "/bin1/plain");

    // The current folder comes before PATH.
    MakeExecutable(t + "/tool");
    // TempFolder made t the current folder. The copy in bin1 is still there, so finding t/tool
    // shows the order of the two places.
    ASSERT_TRUE(FindExecutable("tool.exe", found, sizeof found));
    EXPECT_EQ(std::string(found), t + "/tool");
    // A name with a separator is only that path (a system path: "\" is a separator).
    MakeExecutable(t + "/sub/x");
    ASSERT_TRUE(FindExecutable("sub\\x.exe", found, sizeof found));
    EXPECT_EQ(std::string(found), t + "/sub/x");
    // A tool exists in the current folder and on PATH, yet neither is tried, because the name
    // gives the folder sub.
    EXPECT_FALSE(FindExecutable("sub\\tool.exe", found, sizeof found));
    // The program's own folder comes before the current folder.
    char own[1024];
    ASSERT_TRUE(ProgramFolder(own, sizeof own));
    // A runnable file of the same name now lies in the current folder too, so the result below
    // depends on the order alone.
    MakeExecutable(t + "/platform-probe");
    ASSERT_TRUE(FindExecutable("platform-probe.exe", found, sizeof found));
    EXPECT_EQ(std::string(found), std::string(own) + "/platform-probe");

    // Later tests start sh by its bare name, which is found through PATH.
    test::SetEnv("PATH", savedPath.c_str());
}

TEST(Processes, ExitStatusOfASignalledProgram) {
    EXPECT_EQ(RunProcessWait("sh -c \"exit 7\""), 7);
    // The shell kills itself, $$ being its own process number. A death by signal is reported as
    // 128 plus the signal number, here 137.
    EXPECT_EQ(RunProcessWait("sh -c \"kill -9 $$\""), 128 + 9);
}

namespace {
// Does nothing, but its presence makes the signal a caught one. Starting a program resets caught
// signals to their default, while ignored ones stay ignored.
void OnTestSignal(int) {}
} // namespace

TEST(Processes, AStartedProgramHasTheDefaultsOfOurCaughtSignalsAndOurMask) {
    // With a handler of ours for SIGINT and SIGHUP ignored, as under nohup: the program dies of
    // SIGINT (it neither runs our handler nor starts with the signals blocked that were blocked
    // while it was started) and lives through SIGHUP.
    struct sigaction caught = {};
    caught.sa_handler = OnTestSignal;
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    struct sigaction oldInt;
    struct sigaction oldHup;
    // The old actions are kept because these settings hold for the whole process, the test runner
    // included.
    sigaction(SIGINT, &caught, &oldInt);
    sigaction(SIGHUP, &ignored, &oldHup);
    // The shell reaches exit 3 only if it survives its own signal, so 128 + 2 = 130 means that
    // SIGINT had its default effect.
    EXPECT_EQ(RunProcessWait("sh -c \"kill -INT $$; exit 3\""), 128 + SIGINT);
    // The ignored SIGHUP is passed on to the shell, which therefore carries on to exit 3.
    EXPECT_EQ(RunProcessWait("sh -c \"kill -HUP $$; exit 3\""), 3);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGHUP, &oldHup, nullptr);
}
#endif

TEST(CurrentFolder, IsTheFullPath) {
    test::TempFolder tmp;
    char path[1024];
    ASSERT_TRUE(CurrentFolder(path, sizeof path));
    // Both sides are resolved first, since the temp folder may be reached through a symbolic link
    // and then has two spellings.
    EXPECT_EQ(fs::canonical(path), fs::canonical(tmp.path()));
    // Two bytes cannot hold the full path, so the call fails.
    EXPECT_FALSE(CurrentFolder(path, 2));
}

// Points the store at a new temp folder for each test, as the framework builds a fresh fixture
// object every time. The folder exists before SetUp runs and is removed after TearDown has unset
// the variable.
class RegistryStore : public ::testing::Test {
  protected:
    void SetUp() override { test::SetEnv("XDG_CONFIG_HOME", tmp_.path().c_str()); }
    void TearDown() override { test::SetEnv("XDG_CONFIG_HOME", nullptr); }
    test::TempFolder tmp_;
};

TEST_F(RegistryStore, RoundTrip) {
    const char* key = "SOFTWARE\\Ostrane\\Varnholt";
    char text[64];
    // Nothing has been written yet, so the read must fail rather than give an empty text.
    EXPECT_FALSE(RegGetString(RegRoot::LocalMachine, key, "Version", text, sizeof text));
    ASSERT_TRUE(RegSetString(RegRoot::LocalMachine, key, "Version", "5"));
    ASSERT_TRUE(RegGetString(RegRoot::LocalMachine, key, "Version", text, sizeof text));
    EXPECT_STREQ(text, "5");
    // The second write replaces the first, and adding Other to the same key leaves Version as it
    // is.
    ASSERT_TRUE(RegSetString(RegRoot::LocalMachine, key, "Version", "12"));
    ASSERT_TRUE(RegSetString(RegRoot::LocalMachine, key, "Other", "x"));
    ASSERT_TRUE(RegGetString(RegRoot::LocalMachine, key, "Version", text, sizeof text));
    EXPECT_STREQ(text, "12");
    // Keys and value names are case-insensitive.
    ASSERT_TRUE(RegGetString(RegRoot::LocalMachine, "software\\OSTRANE\\varnholt", "VERSION", text,
                             sizeof text));
    EXPECT_STREQ(text, "12");
    EXPECT_FALSE(RegGetString(RegRoot::LocalMachine, key, "Missing", text, sizeof text));
    // A value belongs to its exact key and is not found through the parent key.
    EXPECT_FALSE(
        RegGetString(RegRoot::LocalMachine, "SOFTWARE\\Ostrane", "Version", text, sizeof text));
    // A value is cut to the buffer.
    ASSERT_TRUE(RegGetString(RegRoot::LocalMachine, key, "Version", text, 2));
    // Two bytes hold one character and the terminator, so "12" comes back as "1" and the call
    // still succeeds.
    EXPECT_STREQ(text, "1");
}

TEST_F(RegistryStore, TextsAreKeptExactly) {
    const char* key = "Software\\Varnholt Test";
    // The store keeps one quoted name and value per line, so the line breaks, quotes, backslash
    // and equals sign here would break its format if written as they are.
    const char* value = "line one\nline \"two\"\\\r\t=end";
    ASSERT_TRUE(RegSetString(RegRoot::CurrentUser, key, "Tricky \"name\"", value));
    // An empty name is a value of its own, and an empty text is a present value: reading it
    // succeeds, unlike reading a missing one.
    ASSERT_TRUE(RegSetString(RegRoot::CurrentUser, key, "", "default"));
    ASSERT_TRUE(RegSetString(RegRoot::CurrentUser, key, "Empty", ""));
    char text[128];
    ASSERT_TRUE(RegGetString(RegRoot::CurrentUser, key, "Tricky \"name\"", text, sizeof text));
    EXPECT_STREQ(text, value);
    ASSERT_TRUE(RegGetString(RegRoot::CurrentUser, key, "", text, sizeof text));
    EXPECT_STREQ(text, "default");
    ASSERT_TRUE(RegGetString(RegRoot::CurrentUser, key, "Empty", text, sizeof text));
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(RegGetString(RegRoot::LocalMachine, key, "Empty", text, sizeof text))
        << "the roots are separate";
}

#ifndef _WIN32
TEST_F(RegistryStore, PosixFileLayout) {
    ASSERT_TRUE(RegSetString(RegRoot::LocalMachine, "SOFTWARE\\Ostrane\\Varnholt", "Version", "5"));
    fs::path file = fs::path(tmp_.path()) / "varnholt" / "registry" / "hkey_local_machine" /
                    "software" / "ostrane" / "varnholt.reg";
    ASSERT_TRUE(fs::exists(file));
    // The path on disk is in lower case, while the header inside the file keeps the key as the
    // caller spelled it.
    EXPECT_EQ(test::ReadFile(file.string().c_str()),
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostrane\\Varnholt]\n\"Version\"=\"5\"\n");
    // Written atomically: no temporary file is left beside it.
    int files = 0;
    for (auto& entry : fs::directory_iterator(file.parent_path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1);
    // Components that could leave the store are encoded.
    ASSERT_TRUE(RegSetString(RegRoot::CurrentUser, "..\\a/b", "v", "x"));
    // The first dot of ".." becomes %2E, so the folder no longer means the parent. The slash
    // becomes %2F, so "a/b" stays one file name.
    EXPECT_TRUE(fs::exists(fs::path(tmp_.path()) / "varnholt" / "registry" / "hkey_current_user" /
                           "%2E." / "a%2Fb.reg"));
    // Without XDG_CONFIG_HOME: $HOME/.config.
    std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
    test::SetEnv("XDG_CONFIG_HOME", nullptr);
    // This home folder does not exist yet, so the store has to create the whole path below it.
    test::SetEnv("HOME", (tmp_.path() + "/home").c_str());
    ASSERT_TRUE(RegSetString(RegRoot::CurrentUser, "K", "v", "x"));
    // A key of one component has no folder of its own: its file lies directly under the root's
    // folder.
    EXPECT_TRUE(fs::exists(fs::path(tmp_.path()) / "home" / ".config" / "varnholt" / "registry" /
                           "hkey_current_user" / "k.reg"));
    test::SetEnv("HOME", home.c_str());
}

namespace {
// Runs f with standard output going to a file; returns what was written.
template <class F> std::string CaptureStdout(F f) {
    // Text already buffered must leave before descriptor 1 is swapped, or it would end up in the
    // captured file. The flush after f() likewise keeps f's text from going to the real output.
    std::fflush(stdout);
    int saved = dup(1);
    FILE* file = std::tmpfile();
    dup2(fileno(file), 1);
    f();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    // The duplicate shares its file position with the original, which therefore stands at the end
    // of what f wrote.
    std::rewind(file);
    std::string out;
    // An int, so that a byte of 0xFF is not mistaken for EOF.
    int c;
    while ((c = std::fgetc(file)) != EOF) out += char(c);
    std::fclose(file);
    return out;
}

// Runs f with standard input reading the given bytes from a pipe (then end of input).
template <class F> void WithStdin(const std::string& input, F f) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The whole input is written before anything reads it, so it must fit in the pipe's buffer or
    // this call would block.
    ASSERT_EQ(write(fds[1], input.data(), input.size()), ssize_t(input.size()));
    // With the last write end closed, a reader gets end of input after the bytes instead of
    // waiting for more.
    close(fds[1]);
    int saved = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    f();
    dup2(saved, 0);
    close(saved);
}
} // namespace

TEST(Console, ColoursAreTerminalSequencesOnlyForATerminal) {
    test::SetEnv("VARNHOLT_FORCE_COLOR", nullptr);
    // Output goes to a temporary file, not a terminal, so none of the three console calls adds a
    // byte.
    EXPECT_EQ(CaptureStdout([] {
                  ConsoleSetColor(12);
                  std::printf("red");
                  ConsoleRestoreColor();
                  ConsoleReturnToLineStart();
              }),
              "red");
    test::SetEnv("VARNHOLT_FORCE_COLOR", "1");
    // The variable forces the sequences even into a file. Each colour number maps to one code,
    // such as 12 to 91 and 2 to 32; restoring gives 39, and the return to the line start moves up
    // one line, then to its first column.
    EXPECT_EQ(CaptureStdout([] {
                  ConsoleSetColor(12);
                  std::printf("red");
                  ConsoleSetColor(2);
                  ConsoleSetColor(11);
                  ConsoleSetColor(14);
                  ConsoleSetColor(7);
                  ConsoleSetColor(8);
                  ConsoleRestoreColor();
                  std::printf("Count 1\n");
                  ConsoleReturnToLineStart();
              }),
              "\x1b[91mred\x1b[32m\x1b[96m\x1b[93m\x1b[37m\x1b[90m\x1b[39mCount 1\n\x1b[1A\r");
    test::SetEnv("VARNHOLT_FORCE_COLOR", nullptr);
}

TEST(Console, WaitKeyTakesOneByteAndNeverWaitsAtTheEnd) {
    // If the first call took more than one byte from the pipe, the second would miss the b. The
    // end is read twice to show that the answer stays -1.
    WithStdin("ab", [] {
        EXPECT_EQ(ConsoleWaitKey(), 'a');
        EXPECT_EQ(ConsoleWaitKey(), 'b');
        EXPECT_EQ(ConsoleWaitKey(), -1);
        EXPECT_EQ(ConsoleWaitKey(), -1);
    });
}
#endif

TEST(WaveOut, OpensForValidFormatsOnly) {
    WaveOut device = WaveOutOpen(WaveFormat{2, 22050, 16});
    // Under Wine a null device here can mean that the host has no sound, so the test is skipped
    // instead of failed.
    if (device == nullptr && test::UnderWine()) GTEST_SKIP() << "no sound device under this Wine";
    ASSERT_NE(device, nullptr);
    WaveOutClose(device);
    device = WaveOutOpen(WaveFormat{1, 44100, 8});
    ASSERT_NE(device, nullptr);
    WaveOutClose(device);
    // Each of these three formats differs in one number from the one that opened first, so the
    // refusal is due to that number.
    EXPECT_EQ(WaveOutOpen(WaveFormat{3, 22050, 16}), nullptr);
    EXPECT_EQ(WaveOutOpen(WaveFormat{2, 22050, 12}), nullptr);
    EXPECT_EQ(WaveOutOpen(WaveFormat{0, 22050, 16}), nullptr);
    if (test::kPosix) {
        test::SetEnv("VARNHOLT_NO_WAVEOUT", "1");
        // The same format opened at the start of the test, so only the variable can account for
        // the null.
        EXPECT_EQ(WaveOutOpen(WaveFormat{2, 22050, 16}), nullptr);
        test::SetEnv("VARNHOLT_NO_WAVEOUT", nullptr);
    }
}
