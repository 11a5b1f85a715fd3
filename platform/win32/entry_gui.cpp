#include "platform/entry.h"

#include <windows.h>

#include <cstdlib>

// The GUI subsystem enters here; the programs themselves never read their command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    return AppMain(__argc, __argv);
}
