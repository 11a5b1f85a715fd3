// Windows-style command-line splitting, shared by every backend (the posix backend starts
// processes with it; the tests check it on every backend).
#include "platform/system.h"

#include <string>
#include <vector>

namespace plat {

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
} // namespace

std::vector<std::string> SplitCommandLine(const char* commandLine) {
    std::vector<std::string> args;
    if (commandLine == nullptr) return args;
    const char* p = commandLine;
    while (IsBlank(*p)) ++p;
    if (*p == 0) return args;

    // The program name: up to the next blank, or inside quotes up to the closing quote; no
    // backslash rules (as CommandLineToArgvW and the C runtime do).
    std::string name;
    bool quoted = false;
    while (*p != 0) {
        if (*p == '"') {
            quoted = !quoted;
            ++p;
            continue;
        }
        if (!quoted && IsBlank(*p)) break;
        name += *p++;
    }
    args.push_back(name);

    // The arguments: 2n backslashes before a quote give n backslashes and the quote opens or
    // closes quoting; 2n+1 give n backslashes and a literal quote; other backslashes are
    // literal; inside quotes a doubled quote is a literal quote.
    for (;;) {
        while (IsBlank(*p)) ++p;
        if (*p == 0) break;
        std::string arg;
        quoted = false;
        while (*p != 0) {
            if (!quoted && IsBlank(*p)) break;
            if (*p == '\\') {
                int count = 0;
                while (*p == '\\') {
                    ++count;
                    ++p;
                }
                if (*p == '"') {
                    arg.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg += '"';
                        ++p;
                    }
                } else {
                    arg.append(count, '\\');
                }
                continue;
            }
            if (*p == '"') {
                if (quoted && p[1] == '"') {
                    arg += '"';
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg += *p++;
        }
        args.push_back(arg);
    }
    return args;
}

} // namespace plat
