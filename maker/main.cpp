// Quillet: builds the update file set of the game folder it is started in.
#include "maker/build.h"
#include "maker/console.h"
#include "maker/options.h"
#include "platform/entry.h"

#include <cstdint>
#include <cstdio>
#include <string>

int AppMain(int argc, char** argv) {
    std::string text;
    // Starts at 1 to skip the program name. After joining, an argument that contains spaces reads
    // like several separate ones.
    for (int i = 1; i < argc; ++i) {
        if (i > 1) text += ' ';
        text += argv[i];
    }
    std::uint32_t OptionFlags = 0;
    if (maker::ParseCommandLine(OptionFlags, text) == maker::ParseResult::Refused) {
        std::fflush(stdout);
        return -1;
    }
    // Tested before help, so "-Q -h" prints the usage without the banner, while "-Q -v -h" prints
    // both.
    if (!maker::IsSilent(OptionFlags)) maker::PrintBanner();
    if (maker::IsHelp(OptionFlags)) {
        maker::PrintUsage();
    } else {
        maker::RunBuild(OptionFlags);
    }
    std::fflush(stdout);
    return 0;
}
