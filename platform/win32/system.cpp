// Time, processes, memory, the registry, the console and the wave-out device on Windows: thin calls
// of the real API.
#include "platform/system.h"

#include "platform/common/internal.h"
#include "platform/win32/win.h"

#include <conio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace plat {

// The count wraps to 0 after about 49.7 days, so compare two readings by unsigned subtraction:
// later minus earlier stays right across one wrap.
std::uint32_t TickCount() {
    return GetTickCount();
}

bool ProcessorHas(CpuFeature feature) {
    return internal::ProbedProcessorHas(feature);
}

// The flag is ignored here. The fault hook comes first, so a test can force the null result
// without exhausting memory. Fresh pages from VirtualAlloc read as zero.
void* AllocateWorkingSet(std::size_t bytes, bool) {
    if (internal::FaultInjected(Op::AllocateWorkingSet, nullptr)) return nullptr;
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

// MEM_RELEASE demands a size of 0 and the exact base address from AllocateWorkingSet, which is why
// the caller's size goes unused. Null is accepted and does nothing.
void FreeWorkingSet(void* memory, std::size_t) {
    if (memory != nullptr) VirtualFree(memory, 0, MEM_RELEASE);
}

unsigned UsableProcessors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
    unsigned count = 0;
    // Each step clears the lowest set bit, so the loop runs once per allowed processor: 1011
    // becomes 1010, 1000, then 0, giving 3. A mask of zero still reports 1.
    for (; process != 0; process &= process - 1) ++count;
    return count != 0 ? count : 1;
}

LocalTime LocalNow() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

void Sleep(std::uint32_t milliseconds) {
    ::Sleep(milliseconds);
}

namespace {

// On success the caller owns both handles in info and must close them. The first token of the
// command line names the program, because no application name is passed.
bool StartRaw(const char* commandLine, PROCESS_INFORMATION& info) {
    if (commandLine == nullptr) return false;
    // CreateProcessA takes a writable command line, so the constant text is copied together with
    // its terminating zero.
    std::vector<char> line(commandLine, commandLine + std::strlen(commandLine) + 1);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    // The child inherits the standard handles. Text still buffered here would otherwise appear
    // after the child's own output.
    std::fflush(stdout);
    std::fflush(stderr);
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &info) != 0;
}

} // namespace

bool StartProcess(const char* commandLine) {
    PROCESS_INFORMATION info;
    if (!StartRaw(commandLine, info)) return false;
    // Closing the handles does not end the child; it runs on by itself.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}

// Blocks without a time limit, and the calling thread handles no messages meanwhile. Returns -1
// when the process could not be started, otherwise its exit code.
int RunProcessWait(const char* commandLine) {
    PROCESS_INFORMATION info;
    if (!StartRaw(commandLine, info)) return -1;
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    return int(code);
}

// The search follows the system's own order of folders. No default extension is given, so name
// must carry its own, such as "tool.exe".
bool FindExecutable(const char* name, char* path, int size) {
    if (name == nullptr || path == nullptr || size <= 0) return false;
    char* filePart = nullptr;
    DWORD n = SearchPathA(nullptr, name, nullptr, DWORD(size), path, &filePart);
    // When the buffer is too small the call returns the size it needs, which is not below size;
    // that counts as not found.
    return n > 0 && n < DWORD(size);
}

bool ProgramFolder(char* path, int size) {
    if (path == nullptr || size <= 0) return false;
    DWORD n = GetModuleFileNameA(nullptr, path, DWORD(size));
    // A result equal to size means the path was cut off, and its last backslash could then belong
    // to the wrong folder.
    if (n == 0 || n >= DWORD(size)) return false;
    // Cuts at the last backslash: "C:\Games\app.exe" becomes "C:\Games", without a trailing
    // separator.
    char* slash = std::strrchr(path, '\\');
    if (slash == nullptr) return false;
    *slash = 0;
    return true;
}

bool CurrentFolder(char* path, int size) {
    if (path == nullptr || size <= 0) return false;
    DWORD n = GetCurrentDirectoryA(DWORD(size), path);
    return n > 0 && n < DWORD(size);
}

namespace {
HKEY RootKey(RegRoot root) {
    return root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}
} // namespace

bool RegSetString(RegRoot root, const char* keyPath, const char* valueName, const char* text) {
    if (keyPath == nullptr || text == nullptr) return false;
    HKEY key;
    DWORD disposition = 0;
    if (RegCreateKeyExA(RootKey(root), keyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, &disposition) != ERROR_SUCCESS) {
        return false;
    }
    // The stored length has to include the terminating zero: "abc" is written as 4 bytes.
    LONG result = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                 DWORD(std::strlen(text) + 1));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

// Copies at most size-1 bytes and a zero. A longer value is shortened and still returns true: with
// size 4, "abcdef" gives "abc". REG_EXPAND_SZ text is returned with its %variables% unexpanded.
bool RegGetString(RegRoot root, const char* keyPath, const char* valueName, char* text, int size) {
    if (keyPath == nullptr || text == nullptr || size <= 0) return false;
    HKEY key;
    if (RegOpenKeyExA(RootKey(root), keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD length = 0;
    // The first query has no buffer and fetches just the type and the byte count, so that other
    // value types are refused before anything is read.
    LONG result = RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &length);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
        RegCloseKey(key);
        return false;
    }
    // Registry strings may be stored without a terminator. The extra zero byte lies beyond the
    // length passed to the second query, so strlen below stops inside the buffer.
    std::vector<char> buffer(length + 1, 0);
    result = RegQueryValueExA(key, valueName, nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &length);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return false;
    std::size_t n = std::strlen(buffer.data());
    if (n > std::size_t(size - 1)) n = std::size_t(size - 1);
    std::memcpy(text, buffer.data(), n);
    text[n] = 0;
    return true;
}

namespace {

bool g_savedColor = false;
// Keeps this default when the output has no console buffer to ask.
WORD g_originalAttributes = 7;

HANDLE Out() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

// Must run before the first colour change, so both colour functions call it. The flag is set even
// if the query fails, so a later call cannot mistake a colour set here for the original.
void SaveColor() {
    if (g_savedColor) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(Out(), &info)) g_originalAttributes = info.wAttributes;
    g_savedColor = true;
}

} // namespace

// GetConsoleMode fails on a file or pipe, which is how redirected output is recognised.
bool ConsoleIsTerminal() {
    DWORD mode = 0;
    return GetConsoleMode(Out(), &mode) != 0;
}

void ConsoleSetColor(int color) {
    SaveColor();
    // Attributes apply to text as it reaches the console, so buffered text must go out first or it
    // would take the new colour.
    std::fflush(stdout);
    // Keeps the original background and replaces the foreground: original 0x17 with colour 12
    // gives 0x1C.
    WORD attributes = WORD((g_originalAttributes & 0xF0) | (color & 0x0F));
    SetConsoleTextAttribute(Out(), attributes);
}

void ConsoleRestoreColor() {
    SaveColor();
    std::fflush(stdout);
    SetConsoleTextAttribute(Out(), g_originalAttributes);
}

// Moves to column 0 of the row above the cursor, or of the same row at the top of the buffer: from
// row 12 to row 11. Does nothing when output is redirected.
void ConsoleReturnToLineStart() {
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(Out(), &info)) return;
    COORD to = info.dwCursorPosition;
    to.X = 0;
    if (to.Y > 0) to.Y = SHORT(to.Y - 1);
    SetConsoleCursorPosition(Out(), to);
}

// At a console, returns one key without waiting for Enter. With redirected input it reads one byte
// instead, and -1 means end of input or a read error.
int ConsoleWaitKey() {
    std::fflush(stdout);
    std::fflush(stderr);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode)) {
        int key = _getch();
        if (key == 0 || key == 0xE0) _getch(); // the second half of a function or arrow key
        return key;
    }
    unsigned char c = 0;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr) || got != 1) return -1;
    return c;
}

// The console programs' streams are in binary mode (see entry_console.cpp): these bytes are the
// bytes that reach the console, the file or the pipe.
void StdWrite(StdStream stream, const char* text) {
    std::FILE* file = stream == StdStream::Out ? stdout : stderr;
    // Null text writes nothing, but the stream is still flushed.
    std::fputs(text != nullptr ? text : "", file);
    std::fflush(file);
}

void StdPrintf(StdStream stream, const char* format, ...) {
    std::FILE* file = stream == StdStream::Out ? stdout : stderr;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(file, format, args);
    va_end(args);
    std::fflush(file);
}

// What a WaveOut points to. WaveOutOpen allocates it and WaveOutClose frees it, so a device must
// not be used after closing.
struct WaveOutTag {
    HWAVEOUT handle;
};

WaveOut WaveOutOpen(const WaveFormat& format) {
    WAVEFORMATEX wfx;
    std::memset(&wfx, 0, sizeof wfx);
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = WORD(format.channels);
    wfx.nSamplesPerSec = DWORD(format.samplesPerSecond);
    wfx.wBitsPerSample = WORD(format.bitsPerSample);
    // Bytes per sample frame: 2 channels of 16 bits give 4, and at 44100 samples per second the
    // next line gives 176400 bytes per second.
    wfx.nBlockAlign = WORD(format.channels * format.bitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    HWAVEOUT handle = nullptr;
    // CALLBACK_NULL means that no message or event announces a finished buffer.
    if (waveOutOpen(&handle, WAVE_MAPPER, &wfx, 0, 0, CALLBACK_NULL | WAVE_ALLOWSYNC) !=
        MMSYSERR_NOERROR) {
        return nullptr;
    }
    return new WaveOutTag{handle};
}

void WaveOutClose(WaveOut device) {
    if (device == nullptr) return;
    waveOutClose(device->handle);
    delete device;
}

} // namespace plat
