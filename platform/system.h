// Time, processes, memory, the registry-style store, the console and the wave-out device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

std::uint32_t TickCount(); // milliseconds, wrapping
void Sleep(std::uint32_t milliseconds);

// The processors this process may run on (its affinity), at least 1.
unsigned UsableProcessors();

// Instruction-set extensions that inner loops are built for besides the baseline: true when
// this processor has the extension and the system keeps its registers. On posix this reads what
// the C library found at its start rather than asking the processor again: each such question
// traps to the hypervisor of a virtual machine, and LhA starts once for every file of a set.
enum class CpuFeature { Avx2, Fma };
bool ProcessorHas(CpuFeature feature);

// Memory of its own for a working set of megabytes (an encoder's tables), not cleared; null when
// there is none. With dense, for one that is written all over soon after it is made: on posix in
// huge pages where the system gives them, one page fault for 2 MiB where small pages take 512
// (but a huge page is cleared whole, so a set of which only a few pages are used is better
// without). FreeWorkingSet(memory, bytes) with the size it was made with.
void* AllocateWorkingSet(std::size_t bytes, bool dense);
void FreeWorkingSet(void* memory, std::size_t bytes);

// The wall-clock time in the system's time zone, for texts that a person reads.
struct LocalTime {
    int year, month, day; // month and day from 1
    int hour, minute, second;
};
LocalTime LocalNow();

// Processes take a Windows-style command line: the program name first, arguments separated by
// blanks, double quotes around arguments that hold blanks. The posix backend splits it the
// same way.
// The program is looked up with FindExecutable (posix) or as CreateProcess does (Windows).
bool StartProcess(const char* commandLine); // no wait
// The exit status; -1 when it could not be started. On posix a program ended by a signal
// gives 128 + the signal number.
int RunProcessWait(const char* commandLine);
// Splits a command line as the Windows C runtime does: the program name runs to the next blank
// (or, quoted, to the closing quote) with no backslash rules; in the arguments 2n backslashes
// before a quote give n backslashes and the quote opens or closes quoting, 2n+1 give n and a
// literal quote, other backslashes are literal, and inside quotes a doubled quote is a literal
// quote. The same on every backend.
std::vector<std::string> SplitCommandLine(const char* commandLine);
// Finds an executable: on posix the name as given and, for a name ending in ".exe", the name
// without it, in the program's own folder, the current folder, then PATH. Writes the full path.
bool FindExecutable(const char* name, char* path, int size);
// The folder of the running program, without a trailing separator.
bool ProgramFolder(char* path, int size);
// The full path of the current folder as the system reports it ("/tmp/game" on posix,
// "C:\\Games\\Varnholt" on Windows), without a trailing separator.
bool CurrentFolder(char* path, int size);

// The registry-style store. The posix backend keeps one small text file per key below
// ${XDG_CONFIG_HOME:-$HOME/.config}/varnholt/registry/ (format: README.md, "Registry store").
enum class RegRoot { LocalMachine, CurrentUser };
bool RegSetString(RegRoot root, const char* keyPath, const char* valueName, const char* text);
// Copies the value (at most size-1 bytes and a zero); false when key or value is missing.
bool RegGetString(RegRoot root, const char* keyPath, const char* valueName, char* text, int size);

// Console. Colours are the 16 console colour numbers (0 black .. 7 grey, 8 dark grey .. 15 white).
// On posix the colours and the cursor move are terminal sequences, written to standard output
// only when it is a terminal or the environment has VARNHOLT_FORCE_COLOR=1.
bool ConsoleIsTerminal(); // standard output is a terminal or a console
void ConsoleSetColor(int color);
void ConsoleRestoreColor();
void ConsoleReturnToLineStart(); // back to column 1 of the line just written
// Waits for one key and consumes it, without echo. When standard input is not a terminal, takes
// one byte if there is one and never waits at the end of input. Returns the key, -1 for none.
int ConsoleWaitKey();

// The standard output and error streams. The programs' text for them goes through here: on
// posix, while the terminal panel of a dialog is shown, text that reaches the terminal is put
// above the panel, which is drawn again below it; otherwise the bytes are written as given (on
// Windows too: no line-end translation).
enum class StdStream { Out, Err };
void StdWrite(StdStream stream, const char* text);
// printf-style; at most 1023 bytes of formatted text.
void StdPrintf(StdStream stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The wave-out device; nothing is ever played through it.
struct WaveFormat {
    int channels;
    int samplesPerSecond;
    int bitsPerSample;
};
struct WaveOutTag;
using WaveOut = WaveOutTag*;
// Null on failure. The posix backend only checks the format (PCM, 1 or 2 channels, 8 or 16 bits,
// 1000 to 192000 samples per second) and fails when the environment has VARNHOLT_NO_WAVEOUT=1.
WaveOut WaveOutOpen(const WaveFormat& format);
void WaveOutClose(WaveOut device);

} // namespace plat
