// Time, processes, the registry-style store, the console and the wave-out device.
#pragma once

#include <cstdint>

namespace plat {

std::uint32_t TickCount(); // milliseconds, wrapping
void Sleep(std::uint32_t milliseconds);

// Processes take a Windows-style command line: the program name first, arguments separated by
// blanks, double quotes around arguments that hold blanks. The posix backend splits it the
// same way.
bool StartProcess(const char* commandLine);   // no wait
int RunProcessWait(const char* commandLine);  // exit status; -1 when it could not be started
// Finds an executable: on posix the name as given and, for a name ending in ".exe", the name
// without it, in the program's own folder, the current folder, then PATH. Writes the full path.
bool FindExecutable(const char* name, char* path, int size);
// The folder of the running program, without a trailing separator.
bool ProgramFolder(char* path, int size);

// The registry-style store. The posix backend keeps one small text file per key below
// ${XDG_CONFIG_HOME:-$HOME/.config}/varnholt/registry/.
enum class RegRoot { LocalMachine, CurrentUser };
bool RegSetString(RegRoot root, const char* keyPath, const char* valueName, const char* text);
// Copies the value (at most size-1 bytes and a zero); false when key or value is missing.
bool RegGetString(RegRoot root, const char* keyPath, const char* valueName, char* text, int size);

// Console. Colours are the 16 console colour numbers (0 black .. 7 grey, 8 dark grey .. 15 white).
bool ConsoleIsTerminal(); // standard output is a terminal or a console
void ConsoleSetColor(int color);
void ConsoleRestoreColor();
void ConsoleReturnToLineStart(); // back to column 1 of the line just written
// Waits for one key and consumes it, without echo. When standard input is not a terminal, takes
// one byte if there is one and never waits at the end of input. Returns the key, -1 for none.
int ConsoleWaitKey();

// The wave-out device; nothing is ever played through it.
struct WaveFormat {
    int channels;
    int samplesPerSecond;
    int bitsPerSample;
};
struct WaveOutTag;
using WaveOut = WaveOutTag*;
WaveOut WaveOutOpen(const WaveFormat& format); // null on failure
void WaveOutClose(WaveOut device);

} // namespace plat
