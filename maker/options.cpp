/*
 * Turns the joined arguments into option bits by taking one switch at a time off the front of a
 * working copy until nothing is left. Short switches are tried first, then short folder switches,
 * long switches and long folder switches; text that matches none of them becomes a help request.
 * Bits are only ever added, so conflicting switches are settled later by the predicates, whatever
 * their order.
 */
#include "maker/options.h"

#include "fileset/ascii.h"
#include "maker/console.h"

#include <cstddef>

namespace maker {

namespace {

struct Switch {
    const char* text;
    std::uint32_t bit;
};

// Compared case-sensitively on two characters, in this order.
constexpr Switch kShortSwitches[] = {
    {"-h", kOptionHelp},  {"-?", kOptionHelp},   {"-v", kOptionVerbose}, {"-V", kOptionVeryVerbose},
    {"-q", kOptionQuiet}, {"-Q", kOptionSilent}, {"-b", kOptionBrief},
};

// Compared with the lower-cased start of the text; a prefix match is enough.
constexpr Switch kLongSwitches[] = {
    {"--help", kOptionHelp},
    {"--verbose", kOptionVerbose},
    {"--very-verbose", kOptionVeryVerbose},
    {"--quiet", kOptionQuiet},
    {"--silent", kOptionSilent},
    {"--brief", kOptionBrief},
};

// The folder switches are recognised only to be refused; the long ones in any case.
struct FolderSwitch {
    const char* text;
    const char* message;
};
constexpr FolderSwitch kFolderSwitches[] = {
    {"-i:", "Found short input path switch."},
    {"-o:", "Found short output path switch."},
};
constexpr FolderSwitch kLongFolderSwitches[] = {
    {"--input:", "Found input path switch."},
    {"--output:", "Found output path switch."},
};

bool StartsWith(const std::string& text, const char* prefix, bool anyCase) {
    std::size_t i = 0;
    for (; prefix[i] != 0; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        // Only the text is lowered, so a prefix compared this way must itself be in lower case.
        if (anyCase) c = fileset::AsciiLower(c);
        if (c != prefix[i]) return false;
    }
    return true;
}

void Trim(std::string& text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The tail is cut first, which keeps the index in first valid for the second erase.
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

ParseResult Refuse(const char* message) {
    Print(message);
    Print(kLineEnd);
    Print("Not supported YET!");
    Print(kLineEnd);
    return ParseResult::Refused;
}

} // namespace

ParseResult ParseCommandLine(std::uint32_t& OptionFlags, const std::string& text) {
    std::string t = text;
    do {
        Trim(t);
        // A short switch that ends its word leaves its dash behind: "-V -b" becomes "- -b", and
        // dropping the dash gives "-b".
        if (t.starts_with("- ")) {
            t.erase(0, 2);
        } else if (t == "-") {
            t.clear();
        }
        // MS-DOS style: "/x" stands for a short switch only when it stands alone.
        if (t.starts_with("/")) t.replace(0, 1, (t.size() < 3 || t[2] == ' ') ? "-" : "--");

        bool matched = false;
        for (const Switch& s : kShortSwitches) {
            if (StartsWith(t, s.text, false)) {
                OptionFlags |= s.bit;
                // "-Vb" sets the V bit and becomes "-b", then "-", which the next pass clears.
                t = "-" + t.substr(2); // globbed switches are read one by one
                matched = true;
                break;
            }
        }
        if (matched) continue;

        for (const FolderSwitch& s : kFolderSwitches) {
            if (StartsWith(t, s.text, false)) return Refuse(s.message);
        }
        for (const Switch& s : kLongSwitches) {
            if (StartsWith(t, s.text, true)) {
                OptionFlags |= s.bit;
                t.erase(0, std::char_traits<char>::length(s.text));
                matched = true;
                break;
            }
        }
        // In a do-while, continue still tests the condition, so a long switch that used up the
        // text ends the loop here.
        if (matched) continue;
        for (const FolderSwitch& s : kLongFolderSwitches) {
            if (StartsWith(t, s.text, true)) return Refuse(s.message);
        }
        if (!t.empty()) {
            Print("Unknown option ");
            Print(t);
            Print(kLineEnd);
            // The whole rest is dropped, so switches after the unknown one are not read; bits
            // already set stay.
            OptionFlags |= kOptionHelp;
            t.clear();
        }
    } while (!t.empty());
    return ParseResult::Run;
}

} // namespace maker
