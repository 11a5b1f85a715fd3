// platform-probe: a small command-line front of the platform layer for the end-to-end harness
// tests (and for looking at the terminal panel by hand).
//   platform-probe regset ROOT KEY NAME TEXT     RegSetString; ROOT is HKEY_LOCAL_MACHINE or
//                                               HKEY_CURRENT_USER
//   platform-probe regget ROOT KEY NAME          prints the value; status 1 when missing
#include "platform/platform.h"

#include <cstdio>
#include <cstring>

namespace {

bool ParseRoot(const char* text, plat::RegRoot& root) {
    if (std::strcmp(text, "HKEY_LOCAL_MACHINE") == 0) {
        root = plat::RegRoot::LocalMachine;
        return true;
    }
    if (std::strcmp(text, "HKEY_CURRENT_USER") == 0) {
        root = plat::RegRoot::CurrentUser;
        return true;
    }
    return false;
}

int Usage() {
    std::fprintf(stderr, "usage: platform-probe regset ROOT KEY NAME TEXT | regget ROOT KEY NAME\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const char* command = argv[1];
    plat::RegRoot root;
    if (std::strcmp(command, "regset") == 0 && argc == 6 && ParseRoot(argv[2], root)) {
        return plat::RegSetString(root, argv[3], argv[4], argv[5]) ? 0 : 1;
    }
    if (std::strcmp(command, "regget") == 0 && argc == 5 && ParseRoot(argv[2], root)) {
        char text[4096];
        if (!plat::RegGetString(root, argv[3], argv[4], text, sizeof text)) return 1;
        std::printf("%s\n", text);
        return 0;
    }
    return Usage();
}
