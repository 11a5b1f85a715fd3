// Starts LhA as Quillet does (maker::RunArchiver: the executable search for the program's name,
// then the platform's process start and wait), once for each file, one after another, so that
// bench.py times LhA a process a file without Python's own cost of starting a process (55-80 us
// more a process here than Quillet's, 4-8 % of LhA's time on the corpus).
//
//     bench_lha_runs PROGRAM FOLDER SWITCHES NAME...  runs PROGRAM a SWITCHES "FOLDER/NAME.upw"
//                                                     "NAME" for each NAME
//     bench_lha_runs PROGRAM --help COUNT             runs PROGRAM --help COUNT times
//
// PROGRAM is looked up as Quillet looks up "LhA.exe": beside this program, in the current
// folder, then on the PATH, with and without ".exe".
//
// Exits with 1 at the first run that fails.
#include "maker/build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[2], "--help") == 0) {
        const int count = std::atoi(argv[3]);
        for (int i = 0; i < count; ++i) {
            if (maker::RunArchiver(argv[1], "--help") != 0) {
                std::fprintf(stderr, "bench_lha_runs: %s --help failed\n", argv[1]);
                return 1;
            }
        }
        return 0;
    }
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_lha_runs PROGRAM FOLDER SWITCHES NAME...\n"
                             "       bench_lha_runs PROGRAM --help COUNT\n");
        return 2;
    }
    const std::string folder = argv[2];
    const std::string switches = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string arguments =
            "a " + switches + " \"" + folder + "/" + argv[i] + ".upw\" \"" + argv[i] + "\"";
        const int status = maker::RunArchiver(argv[1], arguments);
        if (status != 0) {
            std::fprintf(stderr, "bench_lha_runs: LhA %s: status %d\n", arguments.c_str(), status);
            return 1;
        }
    }
    return 0;
}
