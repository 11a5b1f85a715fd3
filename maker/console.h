// Quillet's console output: plain and coloured text, the error report that holds the run until a
// key is pressed, the banner and the usage text.
#pragma once

#include <string_view>

namespace maker {

// The console colours the program uses.
inline constexpr int kColorGreen = 2;
inline constexpr int kColorBrightGreen = 10;
inline constexpr int kColorBrightCyan = 11;
inline constexpr int kColorBrightRed = 12;
inline constexpr int kColorYellow = 14;

inline constexpr std::string_view kLineEnd = "\n";

void Print(std::string_view text);              // in the current colour
void PrintIn(int color, std::string_view text); // switches colour first, leaves it set
void RestoreColor();                            // back to the colour the console had at start
void ReturnToLineStart();                       // so that the next output overwrites the line

// Text in bright red without a line end, then restore.
void PrintError(std::string_view text);
// Text, CR LF, in bright red; then waits for one key and consumes it.
void ReportError(std::string_view text);

void PrintBanner();
void PrintUsage();

} // namespace maker
