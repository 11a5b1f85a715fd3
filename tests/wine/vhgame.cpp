// Test tool standing in for the game client: appends its current folder and its command line to
// "game-started.txt" in its current folder, and ends.
#include <windows.h>

#include <cstdio>

int main() {
    char folder[MAX_PATH] = {0};
    GetCurrentDirectoryA(sizeof folder, folder);
    FILE* out = std::fopen("game-started.txt", "a");
    if (out == nullptr) return 1;
    std::fprintf(out, "%s\t%s\n", folder, GetCommandLineA());
    std::fclose(out);
    return 0;
}
