/*
 * Sends the program's text through stdio and switches the console colour through the platform
 * layer. Text can wait in the stdio buffer while a colour or cursor call takes effect at once, so
 * a function that calls the platform flushes first; otherwise earlier text could appear in a later
 * colour. The colour is state kept by the console: PrintIn leaves it set, and the functions for
 * whole messages end by restoring it.
 */
#include "maker/console.h"

#include "platform/system.h"

#include <cstdio>

namespace maker {

namespace {
// The colour calls may write to the console by another path than stdio: flush first.
void Flush() {
    std::fflush(stdout);
}
} // namespace

void Print(std::string_view text) {
    // Writes by length, so the view needs no terminating zero and an empty one writes nothing. The
    // text may stay buffered until a flush.
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void PrintIn(int color, std::string_view text) {
    Flush();
    plat::ConsoleSetColor(color);
    Print(text);
}

void RestoreColor() {
    Flush();
    plat::ConsoleRestoreColor();
}

void ReturnToLineStart() {
    // Flushed later, the old text would be written after the move, and the next output would
    // follow it instead of overwriting it.
    Flush();
    plat::ConsoleReturnToLineStart();
}

void PrintError(std::string_view text) {
    PrintIn(kColorBrightRed, text);
    RestoreColor();
}

void ReportError(std::string_view text) {
    PrintIn(kColorBrightRed, text);
    Print("\r\n");
    // Comes before the wait: its flush puts the message on the screen, and the colour is already
    // back while the run is held.
    RestoreColor();
    plat::ConsoleWaitKey();
}

void PrintBanner() {
    PrintIn(kColorGreen, "Quillet -- Varnholt Update file set creator ");
    // No restore is needed between the two parts, as the second sets its own colour.
    PrintIn(kColorBrightCyan, "v0.60");
    Print(kLineEnd);
    RestoreColor();
}

void PrintUsage() {
    static constexpr const char* kUsage[] = {
        "Usage:-",
        "Quillet [switches] [i:{inputdir}] [o:{outputdir}]",
        "",
        "Available switches:-",
        "-h or --help         = Displays this information. Overrides all other options.",
        "-q or --quiet        = Less screen spam.",
        "-Q or --silent       = Silent mode. (Implies -q also)",
        "-v or --verbose      = Produce more output. (Counters -q and -Q)",
        "-V or --very-verbose = Log everything that happens. (Implies -v also)",
        "-b or --brief        = Update the indexes, but don't archive.",
        "",
        "Short switches are case sensitive, but may be globbed together. Long switches",
        "are case insensitive. / may be used in place of - or -- in MS-DOS style but",
        "short switches cannot be globbed using / instead of -.",
        "",
        "eg. Valid usage:-",
        "Quillet -Vbo:..\\UpdateFolder",
        "    Shortest possible version",
        "Quillet /V /b /o:..\\UpdateFolder",
        "    Short MS-DOS style",
        "Quillet --very-verbose --bare --output:..\\UpdateFolder",
        "    Long form, most human readable",
        "Quillet /VERY-VERBOSE /BARE /OUTPUT:..\\UpdateFolder",
        "    Long MS-DOS form all upper case",
        "Quillet /V --BaRe --output:..\\UpdateFolder",
        "    Mixed DOS, Unix, Long, Short and Case. It's pretty tollerant.",
        "    !!All these commands will perform the exact same action!!",
        "",
        "eg. Invalid usage:-",
        "Quillet /Vbo:..\\UpdateFolder",
        "   Cannot glob short options with \\",
        "Quillet -VBO:..\\UpdateFolder",
        "   -b and -o: are valid, -B and -O: are not.",
        "",
        "NOTE: Requests for MORE information, override requests for less.",
        "      Order of prescidence:-",
        "                            -V",
        "                            -v",
        "                            -q",
        "                            -Q",
    };
    for (const char* line : kUsage) {
        Print(line);
        Print("\r\n");
    }
}

} // namespace maker
