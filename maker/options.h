// Quillet's command line: the switch bits, the predicates the rest of the program asks, and the
// parser.
#pragma once

#include <cstdint>
#include <string>

namespace maker {

inline constexpr std::uint32_t kOptionHelp = 1;
inline constexpr std::uint32_t kOptionVerbose = 2;
inline constexpr std::uint32_t kOptionVeryVerbose = 4;
inline constexpr std::uint32_t kOptionQuiet = 8;
inline constexpr std::uint32_t kOptionSilent = 16;
inline constexpr std::uint32_t kOptionBrief = 32;

// More output always wins: -v or -V cancel -Q, but not -q.
inline bool IsHelp(std::uint32_t flags) {
    return (flags & kOptionHelp) != 0;
}
inline bool IsVerbose(std::uint32_t flags) {
    return (flags & (kOptionVerbose | kOptionVeryVerbose)) != 0;
}
inline bool IsVeryVerbose(std::uint32_t flags) {
    return (flags & kOptionVeryVerbose) != 0;
}
inline bool IsSilent(std::uint32_t flags) {
    return (flags & kOptionSilent) != 0 && !IsVerbose(flags);
}
inline bool IsQuiet(std::uint32_t flags) {
    return (flags & kOptionQuiet) != 0 || IsSilent(flags);
}
inline bool IsBrief(std::uint32_t flags) {
    return (flags & kOptionBrief) != 0;
}

enum class ParseResult {
    Run,     // go on with the banner and the run
    Refused, // a folder switch was given: end at once with status -1
};

// Reads the program's arguments, joined with single spaces, into OptionFlags. Unknown options are
// reported and turn the run into a help run.
ParseResult ParseCommandLine(std::uint32_t& OptionFlags, const std::string& text);

} // namespace maker
