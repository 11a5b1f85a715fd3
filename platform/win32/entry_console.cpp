#include "platform/entry.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

// The runtime's text mode would turn every "\n" into "\r\n", so that text which already holds
// "\r\n" reached a file or pipe as "\r\r\n": the programs write their line ends themselves.
int main(int argc, char** argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    return AppMain(argc, argv);
}
