// Test tool: runs a console program in a console of its own and records what the console shows.
//
//   vhconsole OUTFILE KEYS COMMANDLINE
//
// Makes a new console, queues one key press for every character of KEYS in its input, runs
// COMMANDLINE there (standard handles on the console) and waits for it. OUTFILE then gets the
// program's exit status ("exit <n>"), the key presses still queued ("keys <n>"), and every row
// of the screen buffer down to the cursor as "<text>\t<colours>", where <colours> has one hex
// digit per character of the text: its foreground colour.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool QueueKeys(HANDLE input, const char* keys) {
    for (const char* k = keys; *k != 0; ++k) {
        INPUT_RECORD records[2] = {};
        for (int i = 0; i < 2; ++i) {
            records[i].EventType = KEY_EVENT;
            records[i].Event.KeyEvent.bKeyDown = i == 0;
            records[i].Event.KeyEvent.wRepeatCount = 1;
            records[i].Event.KeyEvent.wVirtualKeyCode = WORD(VkKeyScanA(*k) & 0xFF);
            records[i].Event.KeyEvent.uChar.AsciiChar = *k;
        }
        DWORD written = 0;
        if (!WriteConsoleInputA(input, records, 2, &written) || written != 2) return false;
    }
    return true;
}

int KeyDownsLeft(HANDLE input) {
    DWORD count = 0;
    if (!GetNumberOfConsoleInputEvents(input, &count) || count == 0) return 0;
    std::vector<INPUT_RECORD> records(count);
    DWORD read = 0;
    PeekConsoleInputA(input, records.data(), count, &read);
    int downs = 0;
    for (DWORD i = 0; i < read; ++i) {
        if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown) ++downs;
    }
    return downs;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vhconsole OUTFILE KEYS COMMANDLINE\n");
        return 2;
    }
    FreeConsole();
    if (!AllocConsole()) return 3;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    HANDLE output =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inherit, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) return 3;
    SetConsoleTextAttribute(output, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
    if (!QueueKeys(input, argv[2])) return 3;

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
    PROCESS_INFORMATION process = {};
    std::string line = argv[3];
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return 4;
    }
    DWORD status = 259;
    if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &status);
    } else {
        TerminateProcess(process.hProcess, 259);
    }

    FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 5;
    std::fprintf(out, "exit %ld\nkeys %d\n", long(status), KeyDownsLeft(input));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(output, &info)) {
        const SHORT width = info.dwSize.X;
        std::vector<char> text(static_cast<std::size_t>(width) + 1);
        std::vector<WORD> colours(static_cast<std::size_t>(width));
        for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
            DWORD got = 0;
            ReadConsoleOutputCharacterA(output, text.data(), DWORD(width), COORD{0, row}, &got);
            ReadConsoleOutputAttribute(output, colours.data(), DWORD(width), COORD{0, row}, &got);
            int length = width;
            while (length > 0 && text[std::size_t(length - 1)] == ' ') --length;
            std::fprintf(out, "%.*s\t", length, text.data());
            for (int i = 0; i < length; ++i) std::fprintf(out, "%X", colours[std::size_t(i)] & 0xF);
            std::fprintf(out, "\n");
        }
    }
    std::fclose(out);
    return 0;
}
