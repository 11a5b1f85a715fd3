// SetTool: shows and checks a published update set, and writes its update-information reply.
#include "platform/entry.h"
#include "platform/files.h"
#include "platform/part_file.h"
#include "platform/system.h"
#include "tools/settool/settool.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Printed to stdout when help is asked for, and to stderr below the message of a usage error. Keep
// it in step with the argument checks in AppMain and the exit statuses below.
constexpr char kUsage[] =
    "SetTool - shows and checks a published update set\n"
    "\n"
    "Usage:\n"
    "  SetTool show SET\n"
    "      prints setfile.lst and setdir.lst of the update folder SET as a table\n"
    "  SetTool check SET [--url URL] [--jobs N]\n"
    "      checks SET as the updater will see it: the list header, the folder list, every\n"
    "      record's name, archive, Checksum, CRC, member name and FileLen. With --url (the\n"
    "      update-information address, http://HOST/Brevik/update/new_update.asp) it also\n"
    "      fetches the reply, the lists and every archive from the server with the updater's\n"
    "      HTTP client and compares them byte for byte with SET. --jobs: threads (all cores)\n"
    "  SetTool info VERSION BASE_URL [FILE]\n"
    "      prints the update-information reply for a set published at BASE_URL (the address\n"
    "      of the folder holding setfile.lst), or writes it to FILE under a temporary name\n"
    "      that is then renamed into place\n"
    "\n"
    "SET is the folder holding setfile.lst, setdir.lst and files\\ (Quillet's ..\\updates).\n"
    "\n"
    "Exit status: 0 when the set is clean (or the table or reply was written), 1 with one line\n"
    "per defect, naming the file, 2 for a command line that is not understood or a value the\n"
    "updater would misread.\n";

// Exit status for defects found, and also for a set that cannot be read or a reply file that
// cannot be written.
constexpr int kDefects = 1;
// Exit status for a bad command line, and for a version or address that MakeReply refuses.
constexpr int kUsageError = 2;

// Returns the exit status, so a caller can report and leave in one return statement.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "SetTool: %s\n\n%s", message.c_str(), kUsage);
    return kUsageError;
}

// "checked 1200 of 20000" on a terminal, redrawn in place; erased when done.
void ShowProgress(std::size_t done, std::size_t total) {
    // The carriage return goes back to the start of the line without a new one. The count only
    // grows, so a later text covers the earlier one completely.
    if (done < total) {
        std::printf("\rchecked %zu of %zu", done, total);
    } else {
        // Padding an empty string to 40 columns writes 40 blanks over the old text, such as the 22
        // characters of "checked 19999 of 20000". The second carriage return leaves the cursor at
        // the start for the defect lines.
        std::printf("\r%40s\r", "");
    }
    // These texts end without a newline, so a line-buffered stdout would hold them back.
    std::fflush(stdout);
}

int Show(const std::string& folder) {
    settool::UpdateSet set;
    if (!settool::LoadSet(folder, set)) {
        std::fprintf(stderr, "SetTool: cannot read %s\\%s\n", folder.c_str(),
                     settool::kFileListName);
        return kDefects;
    }
    settool::ShowSet(set, stdout);
    return 0;
}

// Gathers defects from the lists, then the archives, then the server if an address was given, and
// prints them together at the end. Defect lines go to stdout and their count to stderr, so
// redirected output holds one defect per line.
int Check(const std::string& folder, const std::string& url, unsigned jobs) {
    settool::UpdateSet set;
    settool::Defects defects;
    if (!settool::LoadSet(folder, set)) {
        // hasFileList tells the two load failures apart: set means the list was read but is too
        // short to hold its header. Nothing else is checked in either case.
        defects.push_back({settool::kFileListName, set.hasFileList
                                                       ? "shorter than its 12-byte header"
                                                       : "missing or unreadable"});
    } else {
        // Without a terminal the callback stays empty, which the checks accept, so a log gets no
        // carriage returns or blanks.
        const settool::Progress progress =
            plat::ConsoleIsTerminal() ? settool::Progress(ShowProgress) : nullptr;
        // Must stay in the sequence: the archive and server checks silently skip records with a
        // bad name and count on this one to report them.
        defects = settool::CheckLists(set);
        for (settool::Defect& defect : settool::CheckArchives(set, jobs, progress))
            defects.push_back(std::move(defect));
        if (!url.empty()) {
            for (settool::Defect& defect : settool::CheckServer(set, url, progress))
                defects.push_back(std::move(defect));
        }
    }
    for (const settool::Defect& defect : defects)
        std::printf("%s: %s\n", defect.item.c_str(), defect.text.c_str());
    if (defects.empty()) {
        std::printf("%s: clean, %zu files, %zu folders%s\n", folder.c_str(), set.records.size(),
                    set.folders.size(), url.empty() ? "" : ", served as they are");
    } else {
        std::fprintf(stderr, "SetTool: %zu defects in %s\n", defects.size(), folder.c_str());
    }
    std::fflush(stdout);
    return defects.empty() ? 0 : kDefects;
}

// With no file the reply goes to stdout. A refused version or address gives status 2 before
// anything is written, a failed write status 1.
int Info(const std::string& version, const std::string& baseUrl, const char* file) {
    std::string reply, error;
    if (!settool::MakeReply(version, baseUrl, reply, error)) {
        std::fprintf(stderr, "SetTool: %s\n", error.c_str());
        return kUsageError;
    }
    if (file == nullptr) {
        std::fwrite(reply.data(), 1, reply.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    // The reply is what players ask first: it changes in one step, never half-written.
    plat::PartFile part(file, ".part");
    const plat::File out = part.Create();
    // The order of the && chain matters: Commit runs only when the part file was created and took
    // the full length. A short write, say 100 of 180 bytes, stops before it and leaves the old
    // file in place.
    const bool ok = out != nullptr &&
                    plat::FileWrite(out, reply.data(), std::int64_t(reply.size())) ==
                        std::int64_t(reply.size()) &&
                    part.Commit();
    if (!ok) {
        std::fprintf(stderr, "SetTool: cannot write %s; it is left as it was\n", file);
        return kDefects;
    }
    return 0;
}

} // namespace

// Picks the command from the first argument, checks the argument count and returns the exit
// status. Help is recognised only in that first place. "show" and "info" have fixed positions,
// while "check" takes its folder and options in any order.
int AppMain(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) return UsageError("no command given");
    const std::string command = argv[1];
    if (command == "show") {
        if (argc != 3) return UsageError("show takes one update folder");
        return Show(argv[2]);
    }
    if (command == "info") {
        if (argc != 4 && argc != 5) return UsageError("info takes VERSION BASE_URL [FILE]");
        return Info(argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    }
    if (command != "check") return UsageError("unknown command " + command);
    std::string folder, url;
    // Default for a check without --jobs.
    unsigned jobs = plat::UsableProcessors();
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--url" || arg == "--jobs") {
            if (i + 1 >= argc) return UsageError(arg + " needs a value");
            // Stepping i here consumes the value, so it is not taken for the folder on the next
            // round. A repeated option overwrites the earlier value.
            const std::string value = argv[++i];
            if (arg == "--url") {
                url = value;
            } else {
                char* end = nullptr;
                const unsigned long n = std::strtoul(value.c_str(), &end, 10);
                // The end pointer must have reached the terminator, which refuses "8x" and "abc".
                // An empty value would pass that test and is refused by itself. "-1" wraps to a
                // huge unsigned number and fails the upper limit.
                if (value.empty() || *end != 0 || n < 1 || n > 1024)
                    return UsageError("--jobs needs a number from 1 to 1024");
                jobs = unsigned(n);
            }
        } else if (arg.empty() || arg[0] == '-' || !folder.empty()) {
            // Covers an unknown option, an empty argument and a second folder.
            return UsageError("check does not take " + arg);
        } else {
            folder = arg;
        }
    }
    if (folder.empty()) return UsageError("check needs the update folder");
    return Check(folder, url, jobs);
}
