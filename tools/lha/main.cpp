// LhA: the LZH archiver of the update file set. Quillet runs it once for every file; operators
// can use it on its own.
#include "platform/entry.h"
#include "tools/lha/commands.h"

#include <cstdio>
#include <cstring>

namespace {

// Goes to stdout both for a run without arguments and for -h or --help; the exit status alone
// tells the two apart, 2 against 0.
constexpr char kUsage[] =
    "LhA - LZH archiver: level-1 headers, -lh5- method (8192-byte window)\n"
    "\n"
    "Usage:\n"
    "  LhA a [switches] archive file...  write a new archive holding the files (an existing\n"
    "                                    archive of that name is replaced); each file is stored\n"
    "                                    under its name as given, \\ separators included\n"
    "  LhA x archive                     extract every member\n"
    "  LhA l archive                     list the members\n"
    "  LhA t archive                     decode every member and check its CRC\n"
    "\n"
    "Switches of a:\n"
    "  -q0   report every member with its sizes, and the totals\n"
    "  -q1   report every member with its sizes (the default)\n"
    "  -q2   report errors only\n"
    "  -f    faster: lazy matching in place of the cheapest parse (archives about 1.6 %\n"
    "        larger, made in about half the time)\n"
    "  -j<n> compress on n threads (1 to 64; default one a processor): a large file in\n"
    "        chunks of 1 MiB, the same archive for any n\n"
    "  -o5   compress with -lh5- (always so; accepted for compatibility)\n"
    "  -0    level-1 headers without extended headers (always so; accepted for compatibility)\n"
    "  --    end of the switches: a name after it may begin with -\n"
    "\n"
    "Exit status: 0 on success, 1 when the command failed (the archive is then left as it\n"
    "was), 2 for a command line that is not understood.\n";

// AppMain returns this without having called a command function, so no archive has been touched by
// then.
constexpr int kUsageError = 2;

} // namespace

int AppMain(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stdout);
        return kUsageError;
    }
    const char* command = argv[1];
    if (std::strcmp(command, "-h") == 0 || std::strcmp(command, "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Exactly one character is accepted: "a" passes, while "add" and "-a" fall through to the
    // message below. The first test stops an empty argument before command[1], which would lie
    // past its end, is read.
    if (command[0] != '\0' && command[1] == '\0') {
        switch (command[0]) {
        case 'a':
        case 'A':
            // Drops the program name and the command letter: for LhA a -q2 x.lzh f, argc is 5 and
            // the function gets 3 arguments starting at -q2. With the letter alone it gets a count
            // of 0.
            return CommandAdd(argc - 2, argv + 2);
        case 'x':
        case 'X':
            return CommandExtract(argc - 2, argv + 2);
        case 'l':
        case 'L':
            return CommandList(argc - 2, argv + 2);
        case 't':
        case 'T':
            return CommandTest(argc - 2, argv + 2);
        default:
            // Leaves the switch so that an unknown letter ends in the same message and status as a
            // longer word.
            break;
        }
    }
    std::fprintf(stderr, "LhA: unknown command %s (LhA without arguments shows the usage)\n",
                 command);
    return kUsageError;
}
