// Time, processes, memory, the registry-style store, the console and the wave-out device on posix.
#include "platform/system.h"
#include "platform/common/internal.h"
#include "platform/posix/internal.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
// (The C library's header names _Bool, which clang's C++ does not know.)
#if defined(__x86_64__) && defined(__GLIBC__) && !defined(__clang__)
#if __GLIBC_PREREQ(2, 33)
#include <sys/platform/x86.h>
#define VARNHOLT_LIBC_CPU_FEATURES 1
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace plat {

// Time.

LocalTime LocalNow() {
    const time_t now = time(nullptr);
    struct tm parts = {};
    localtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
}

std::uint32_t TickCount() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    std::uint64_t ms = std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
    return std::uint32_t(ms);
}

unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<unsigned>(std::max(CPU_COUNT(&set), 1));
}

bool ProcessorHas(CpuFeature feature) {
#if defined(VARNHOLT_LIBC_CPU_FEATURES)
    switch (feature) {
    case CpuFeature::Avx2:
        return CPU_FEATURE_ACTIVE(AVX2);
    case CpuFeature::Fma:
        return CPU_FEATURE_ACTIVE(FMA);
    }
    return false;
#else
    return internal::ProbedProcessorHas(feature);
#endif
}

// Memory.

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kSmallPage = 4096;

std::size_t WorkingSetSize(std::size_t bytes) {
    return (bytes + kHugePage - 1) & ~(kHugePage - 1);
}
} // namespace

void* AllocateWorkingSet(std::size_t bytes, bool dense) {
    if (internal::FaultInjected(Op::AllocateWorkingSet, nullptr)) return nullptr;
    const std::size_t size = WorkingSetSize(bytes);
    if (!dense) {
        // Small pages need no boundary: one mapping, no ends to cut off (each cut is a call).
        void* mapped =
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return mapped == MAP_FAILED ? nullptr : mapped;
    }
    // Whole huge pages on huge-page boundaries: mapped with one to spare, the ends cut off.
    void* mapped = mmap(nullptr, size + kHugePage - kSmallPage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = start + size + kHugePage - kSmallPage;
    if (aligned > start) munmap(mapped, aligned - start);
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
    // Only advice: without huge pages the memory is as good in small ones.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreeWorkingSet(void* memory, std::size_t bytes) {
    if (memory != nullptr) munmap(memory, WorkingSetSize(bytes));
}

void Sleep(std::uint32_t milliseconds) {
    struct timespec ts;
    ts.tv_sec = time_t(milliseconds / 1000);
    ts.tv_nsec = long(milliseconds % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Folders and the executable search.

namespace {

bool CopyOut(const std::string& text, char* out, int size) {
    if (out == nullptr || size <= 0 || text.size() + 1 > std::size_t(size)) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

std::string Cwd() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE) return std::string();
        buffer.resize(buffer.size() * 2);
    }
}

std::string ReadExeFolder() {
    std::vector<char> buffer(4096);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0) return std::string();
    std::string path(buffer.data(), std::size_t(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// The program's folder does not change while it runs: it is read once (Quillet looks its
// archiver up there for every file, and /proc is slow to read).
const std::string& ExeFolder() {
    static const std::string folder = ReadExeFolder();
    return folder;
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

bool EndsWithExe(const std::string& name) {
    return name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0;
}

// The full path of an executable, or "".
std::string SearchExecutable(const char* name) {
    if (name == nullptr || *name == 0) return std::string();
    std::string given = name;
    std::replace(given.begin(), given.end(), '\\', '/');
    std::vector<std::string> candidates{given};
    if (EndsWithExe(given)) candidates.push_back(given.substr(0, given.size() - 4));

    std::string cwd = Cwd();
    if (given.find('/') != std::string::npos) {
        for (const std::string& c : candidates) {
            std::string full = c[0] == '/' ? c : Join(cwd, c);
            if (IsExecutableFile(full)) return full;
        }
        return std::string();
    }
    std::vector<std::string> folders;
    const std::string& own = ExeFolder();
    if (!own.empty()) folders.push_back(own);
    folders.push_back(cwd);
    if (const char* path = std::getenv("PATH")) {
        std::string list = path;
        std::size_t start = 0;
        for (;;) {
            std::size_t colon = list.find(':', start);
            std::string entry =
                list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
            if (entry.empty()) entry = cwd;
            if (entry[0] != '/') entry = Join(cwd, entry);
            folders.push_back(entry);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    for (const std::string& folder : folders) {
        for (const std::string& c : candidates) {
            std::string full = Join(folder, c);
            if (IsExecutableFile(full)) return full;
        }
    }
    return std::string();
}

} // namespace

bool FindExecutable(const char* name, char* path, int size) {
    std::string found = SearchExecutable(name);
    return !found.empty() && CopyOut(found, path, size);
}

bool ProgramFolder(char* path, int size) {
    const std::string& folder = ExeFolder();
    return !folder.empty() && CopyOut(folder, path, size);
}

bool CurrentFolder(char* path, int size) {
    std::string folder = Cwd();
    return !folder.empty() && CopyOut(folder, path, size);
}

// Processes.

namespace {

// Starts the program with vfork and execve; the child's pid, or -1. The child runs on our memory
// until it execs, so every signal is blocked in between and no handler of ours can run in it;
// before the exec it gives the signals we catch their default actions (those ignored stay
// ignored, as across any exec) and takes our signal mask back. (posix_spawn, which does the same
// on a stack of its own and for every signal, took 80 us more a start here: as long as a small
// archive's encoding, for each of Quillet's files.)
pid_t StartChild(const char* program, char* const* argv) {
    sigset_t all;
    sigset_t mask;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &mask);
    volatile bool execFailed = false;
    const pid_t pid = vfork();
    if (pid == 0) {
        for (const int signal : posix::kCaughtSignals) {
            struct sigaction action;
            if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler != SIG_DFL &&
                action.sa_handler != SIG_IGN) {
                action.sa_handler = SIG_DFL;
                action.sa_flags &= ~SA_SIGINFO;
                sigaction(signal, &action, nullptr);
            }
        }
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        execve(program, argv, environ);
        execFailed = true;
        _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    if (pid < 0) return -1;
    if (execFailed) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    return pid;
}

// Spawns the command line's program; the child's pid, or -1.
pid_t Spawn(const char* commandLine) {
    std::vector<std::string> args = SplitCommandLine(commandLine);
    if (args.empty()) return -1;
    std::string program = SearchExecutable(args[0].c_str());
    if (program.empty()) return -1;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    return StartChild(program.c_str(), argv.data());
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

bool StartProcess(const char* commandLine) {
    // An intermediate child spawns the program and ends at once, so that the program is never
    // left as a zombie of ours; its exit status tells whether the spawn worked.
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        setsid();
        pid_t pid = Spawn(commandLine);
        _exit(pid < 0 ? 127 : 0);
    }
    return WaitFor(child) == 0;
}

int RunProcessWait(const char* commandLine) {
    pid_t pid = Spawn(commandLine);
    if (pid < 0) return -1;
    return WaitFor(pid);
}

// The registry-style store: one text file per key,
// <config>/varnholt/registry/<root>/<component>/.../<last component>.reg, every component in
// ASCII lower case (keys and value names are case-insensitive, as on Windows) with bytes other
// than letters, digits, " ", "_", "-" and "." (and a leading ".") written as %XX. The file:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Ostrane\Varnholt]
//   "Version"="5"
// with \\, \", \n and \r escaped; "@" names the default (empty-named) value.

namespace {

const char* RootName(RegRoot root) {
    return root == RegRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

std::string RegistryFolder() {
    std::string base;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == 0) return std::string();
        base = Join(home, ".config");
    }
    return Join(base, "varnholt/registry");
}

std::string EncodeComponent(const std::string& component) {
    std::string out;
    for (std::size_t i = 0; i < component.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(component[i]);
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
                     c == '-' || (c == '.' && i > 0);
        if (plain) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// The file of a key, "" when the key path is empty or there is no configuration folder.
std::string KeyFile(RegRoot root, const char* keyPath) {
    std::string base = RegistryFolder();
    if (base.empty() || keyPath == nullptr) return std::string();
    std::vector<std::string> parts;
    std::string current;
    for (const char* p = keyPath;; ++p) {
        if (*p == '\\' || *p == 0) {
            if (!current.empty()) parts.push_back(EncodeComponent(current));
            current.clear();
            if (*p == 0) break;
        } else {
            current += *p;
        }
    }
    if (parts.empty()) return std::string();
    std::string path = Join(base, EncodeComponent(RootName(root)));
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) path = Join(path, parts[i]);
    return Join(path, parts.back()) + ".reg";
}

// Creates the folder of a file and every missing folder above it.
bool MakeParentFolders(const std::string& file) {
    for (std::size_t slash = file.find('/', 1); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
        std::string folder = file.substr(0, slash);
        if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Parses a quoted, escaped text at line[pos]; advances pos behind the closing quote.
bool Unquote(const std::string& line, std::size_t& pos, std::string& out) {
    if (pos >= line.size() || line[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        char c = line[pos++];
        if (c == '"') return true;
        if (c == '\\' && pos < line.size()) {
            char e = line[pos++];
            out += e == 'n' ? '\n' : e == 'r' ? '\r' : e;
        } else {
            out += c;
        }
    }
    return false;
}

struct RegValue {
    std::string name; // "" is the default value
    std::string text;
};

bool ReadKeyFile(const std::string& file, std::string& header, std::vector<RegValue>& values) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) return false;
    std::string content;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, n);
    std::fclose(in);
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line[0] == '[') {
            header = line;
            continue;
        }
        RegValue value;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (!Unquote(line, pos, value.name)) {
            continue;
        }
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        if (!Unquote(line, pos, value.text)) continue;
        values.push_back(value);
    }
    return true;
}

} // namespace

bool RegSetString(RegRoot root, const char* keyPath, const char* valueName, const char* text) {
    std::string file = KeyFile(root, keyPath);
    if (file.empty() || text == nullptr || !MakeParentFolders(file)) return false;
    std::string header;
    std::vector<RegValue> values;
    ReadKeyFile(file, header, values);
    if (header.empty()) header = std::string("[") + RootName(root) + "\\" + keyPath + "]";
    std::string name = valueName != nullptr ? valueName : "";
    bool replaced = false;
    for (RegValue& v : values) {
        if (strcasecmp(v.name.c_str(), name.c_str()) == 0) {
            v.text = text;
            replaced = true;
            break;
        }
    }
    if (!replaced) values.push_back(RegValue{name, text});

    std::string content = header + "\n";
    for (const RegValue& v : values) {
        content += v.name.empty() ? std::string("@") : "\"" + Escape(v.name) + "\"";
        content += "=\"" + Escape(v.text) + "\"\n";
    }
    // Written atomically: a temporary file beside it, then renamed over it.
    std::string temp = file + ".tmp." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temp.c_str(), file.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

bool RegGetString(RegRoot root, const char* keyPath, const char* valueName, char* text, int size) {
    std::string file = KeyFile(root, keyPath);
    if (file.empty() || text == nullptr || size <= 0) return false;
    std::string header;
    std::vector<RegValue> values;
    if (!ReadKeyFile(file, header, values)) return false;
    std::string name = valueName != nullptr ? valueName : "";
    for (const RegValue& v : values) {
        if (strcasecmp(v.name.c_str(), name.c_str()) == 0) {
            std::size_t n = std::min(v.text.size(), std::size_t(size - 1));
            std::memcpy(text, v.text.data(), n);
            text[n] = 0;
            return true;
        }
    }
    return false;
}

// Console.

namespace {

bool UseSequences() {
    const char* force = std::getenv("VARNHOLT_FORCE_COLOR");
    if (force != nullptr && std::strcmp(force, "1") == 0) return true;
    return isatty(STDOUT_FILENO) == 1;
}

} // namespace

bool ConsoleIsTerminal() {
    return isatty(STDOUT_FILENO) == 1;
}

void ConsoleSetColor(int color) {
    if (!UseSequences()) return;
    color &= 15;
    // Console colour bits: 1 blue, 2 green, 4 red, 8 bright. ANSI colour bits: 1 red, 2 green,
    // 4 blue.
    int ansi = ((color & 4) ? 1 : 0) | ((color & 2) ? 2 : 0) | ((color & 1) ? 4 : 0);
    std::fprintf(stdout, "\x1b[%dm", ((color & 8) ? 90 : 30) + ansi);
    std::fflush(stdout);
}

void ConsoleRestoreColor() {
    if (!UseSequences()) return;
    std::fputs("\x1b[39m", stdout);
    std::fflush(stdout);
}

void ConsoleReturnToLineStart() {
    if (!UseSequences()) return;
    // The line just written ended with a line end: up one line, then column 1.
    std::fputs("\x1b[1A\r", stdout);
    std::fflush(stdout);
}

int ConsoleWaitKey() {
    std::fflush(stdout);
    std::fflush(stderr);
    unsigned char c = 0;
    if (isatty(STDIN_FILENO) != 1) {
        for (;;) {
            ssize_t n = read(STDIN_FILENO, &c, 1);
            if (n == 1) return c;
            if (n < 0 && errno == EINTR) continue;
            return -1;
        }
    }
    struct termios saved;
    if (tcgetattr(STDIN_FILENO, &saved) != 0) return -1;
    struct termios raw = posix::KeyAtATime(saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    int key = -1;
    for (;;) {
        ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1) {
            key = c;
            break;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    // The rest of a multi-byte key (an arrow's escape sequence) belongs to the same key press.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char rest[16];
    while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return key;
}

// The wave-out device: nothing is played, so only the format is checked and an open device holds
// nothing.

struct WaveOutTag {};

WaveOut WaveOutOpen(const WaveFormat& format) {
    const char* refuse = std::getenv("VARNHOLT_NO_WAVEOUT");
    if (refuse != nullptr && std::strcmp(refuse, "1") == 0) return nullptr;
    if (format.channels != 1 && format.channels != 2) return nullptr;
    if (format.bitsPerSample != 8 && format.bitsPerSample != 16) return nullptr;
    if (format.samplesPerSecond < 1000 || format.samplesPerSecond > 192000) return nullptr;
    return new WaveOutTag;
}

void WaveOutClose(WaveOut device) {
    delete device;
}

} // namespace plat
