#include "tools/lha/commands.h"

#include <cstdio>

int CommandExtract(int, char**) {
    std::fprintf(stderr, "LhA: x not available\n");
    return 1;
}

int CommandList(int, char**) {
    std::fprintf(stderr, "LhA: l not available\n");
    return 1;
}

int CommandTest(int, char**) {
    std::fprintf(stderr, "LhA: t not available\n");
    return 1;
}
