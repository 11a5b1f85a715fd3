// ASCII case folding for names and keys that are compared without regard to case: only 'A' to
// 'Z' change, so bytes of the ANSI code page above 127 stay as they are.
#pragma once

#include <string>

namespace fileset {

inline constexpr char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiLower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

} // namespace fileset
