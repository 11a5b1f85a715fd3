// Packer: makes the local package that the updater installs without going online.
#include "platform/entry.h"
#include "tools/packer/packer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The limits, default package name and kinds are typed out here, while the code takes them from
// the package constants, AppMain and KindRules; a change there needs one here.
constexpr char kUsage[] =
    "Packer - makes the local package that the updater installs instead of going online\n"
    "\n"
    "Usage:\n"
    "  Packer [switches] folder [package]\n"
    "\n"
    "  folder   holds the files as they are to lie in the game folder; every folder and file\n"
    "           below it is packed, paths relative to it (at most 63 characters each, at most\n"
    "           1000 folders)\n"
    "  package  the file to write, \"game.bin\" when not given; an existing one is replaced\n"
    "\n"
    "Each file is installed by its kind, taken from the text after the last '.' of its name,\n"
    "letter case aside: jpg and jpeg are JPEG images (kind 1, installed as the game's bitmaps),\n"
    "mp3 is MPEG audio (kind 2, installed as WAV files), anything else is written as it is\n"
    "(kind 0; bmp and tga files, and wav files whose path begins with \"wav\", get the game's\n"
    "header on the way).\n"
    "\n"
    "Switches:\n"
    "  -k EXT=KIND  files ending in .EXT get KIND (a number; 0 writes them as they are);\n"
    "               may be given more than once, the last one for an extension counts\n"
    "  -q           report errors only\n"
    "  -h, --help   this text\n"
    "  --           end of the switches\n"
    "\n"
    "Ship the package as \"game.bin\" in the player's game folder and start the updater there:\n"
    "it installs the package, then deletes it.\n"
    "\n"
    "Exit status: 0 when the package was written, 1 when it could not be (nothing is left\n"
    "behind then), 2 for a command line that is not understood.\n";

constexpr int kFailed = 1;
constexpr int kUsageError = 2;

int UsageError(const char* message, const char* detail) {
    std::fprintf(stderr, "Packer: %s%s\n\n", message, detail);
    std::fputs(kUsage, stderr);
    return kUsageError;
}

// "EXT=KIND" with a non-empty extension (a leading dot is allowed) and a 32-bit number.
bool ParseKindRule(const char* text, KindRules& rules) {
    // The first '=' splits the text; a second one lands in the number and is refused there.
    const char* equals = std::strchr(text, '=');
    if (equals == nullptr) return false;
    std::string extension(text, equals);
    // KindOf compares extensions without their dot, so ".wav=0" has to become "wav".
    if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
    const char* number = equals + 1;
    // An extension with a dot inside, such as "tar.gz", could never match, since KindOf takes only
    // what follows the last dot. The digit test is needed because strtoull itself accepts leading
    // spaces and signs, and would turn "-1" into a huge number.
    if (extension.empty() || extension.find('.') != std::string::npos || *number < '0' ||
        *number > '9')
        return false;
    char* end = nullptr;
    // strtoull leaves errno alone on success, so an old value would make a good number look out of
    // range.
    errno = 0;
    const unsigned long long kind = std::strtoull(number, &end, 10);
    // "12x" fails on the character left over, 4294967296 on the 32-bit limit, and a number too
    // large for strtoull on errno.
    if (errno != 0 || *end != '\0' || kind > UINT32_MAX) return false;
    rules.Set(extension, static_cast<std::uint32_t>(kind));
    return true;
}

// Strips trailing separators, so that "game\" and "game" walk the same paths ("\" and "/"
// alone stay).
std::string FolderArgument(const char* text) {
    std::string folder = text;
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

} // namespace

// Works in two stages: CollectTree finishes the whole plan before WritePackage creates anything,
// so a name or folder count that is refused leaves an existing package untouched.
int AppMain(int argc, char** argv) {
    KindRules rules;
    bool quiet = false;
    int arg = 1;
    // Switches end at the first argument without a '-', so they must come before the folder.
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        const char* option = argv[arg];
        if (std::strcmp(option, "--") == 0) {
            // Steps past "--" itself, so that a folder whose name begins with '-' can follow.
            ++arg;
            break;
        }
        if (std::strcmp(option, "-h") == 0 || std::strcmp(option, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(option, "-q") == 0) {
            quiet = true;
        } else if (std::strcmp(option, "-k") == 0) {
            if (arg + 1 >= argc) return UsageError("-k needs EXT=KIND", "");
            // Takes the rule as well as the switch; the loop's own step then moves on to the next
            // argument.
            if (!ParseKindRule(argv[++arg], rules))
                return UsageError("-k needs EXT=KIND, not ", argv[arg]);
        } else {
            return UsageError("unknown switch ", option);
        }
    }
    const int positional = argc - arg;
    if (positional < 1) return UsageError("no folder given", "");
    if (positional > 2) return UsageError("too many arguments from ", argv[arg + 2]);
    const std::string folder = FolderArgument(argv[arg]);
    const std::string output = positional == 2 ? argv[arg + 1] : "game.bin";
    // Reached by an argument of "" only: FolderArgument never shortens a name below one character.
    if (folder.empty() || output.empty()) return UsageError("empty name given", "");

    PackPlan plan;
    std::string error;
    // The || skips writing when collecting failed; either step leaves its reason in error.
    if (!CollectTree(folder, rules, plan, error) || !WritePackage(plan, output, error)) {
        std::fprintf(stderr, "Packer: %s; no package written\n", error.c_str());
        return kFailed;
    }
    if (!quiet) {
        for (const std::string& note : plan.notes) std::printf("%s\n", note.c_str());
        // Each size has 32 bits, but their sum may need more. Headers and names are not counted.
        unsigned long long bytes = 0;
        for (const PackedFile& file : plan.files) bytes += file.size;
        std::printf("%s: %zu folders, %zu files, %llu bytes of content\n", output.c_str(),
                    plan.folders.size(), plan.files.size(), bytes);
    }
    return 0;
}
