// Modeless dialogs on posix, shown as a panel at the bottom of the terminal, and the text that
// the programs write to the standard streams.
//
// The panel is drawn on standard error when that is a terminal. It owns the bottom of the
// terminal: text written to the terminal through StdWrite while it is shown is put where the
// text written before it ended, above the panel, and the panel is drawn again below. The line
// being written (the text after the last line break) is tracked in columns, so that the cursor
// can be put back at its end.
#include "platform/posix/internal.h"
#include "platform/system.h"
#include "platform/window.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace plat {

namespace {

using posix::Data;
using posix::NowMs;
using posix::WindowData;

std::vector<Window> g_dialogs; // live modeless dialogs, oldest first

// Whether standard error is a terminal is asked once, when the first dialog opens, not at every
// change of a bar.
bool g_panelOnTerminal = false;
int g_panelRows = 0;            // rows of the panel drawn last; 0 when none is shown
bool g_panelAfterBreak = false; // a line break was put before it, after a line being written
bool g_panelDirty = false;
std::uint64_t g_panelDrawnAt = 0;
bool g_atexitRegistered = false;
int g_column = 0;                   // columns of the line being written on the terminal
bool g_midLine[2] = {false, false}; // per stream: the last text written did not end a line
StdStream g_lastStream = StdStream::Out;
constexpr int kPanelWidth = 48;
constexpr int kBarCells = kPanelWidth - 4;
constexpr int kCompactBarCells = 10;
constexpr std::uint64_t kRedrawMs = 50;

int TerminalColumns() {
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

std::string Clean(const std::string& text) {
    std::string out;
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    return out;
}

std::string PanelLine(const std::string& left, const std::string& right) {
    std::string l = Clean(left), r = Clean(right);
    int room = kPanelWidth - 2;
    if (int(r.size()) > room) r.resize(std::size_t(room));
    int leftRoom = room - int(r.size()) - (r.empty() ? 0 : 1);
    if (int(l.size()) > leftRoom) l.resize(std::size_t(std::max(0, leftRoom)));
    std::string line = " " + l;
    line.append(std::size_t(kPanelWidth - 1 - int(l.size()) - int(r.size())), ' ');
    return line + r;
}

// The bars, top to bottom, as filled parts of cells cells.
std::vector<std::string> Bars(const WindowData& d, int cells) {
    int full = std::max(1, d.width - 6 - 12); // client width less 12 pixels
    std::vector<posix::Strip> strips = d.strips;
    std::sort(strips.begin(), strips.end(), [](const posix::Strip& a, const posix::Strip& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    std::vector<std::string> bars;
    for (const posix::Strip& s : strips) {
        int filled = int((long long)std::max(0, s.width) * cells / full);
        filled = std::min(filled, cells);
        bars.push_back("[" + std::string(std::size_t(filled), '#') +
                       std::string(std::size_t(cells - filled), '.') + "]");
    }
    return bars;
}

// The panel of one dialog: its caption, its control texts two to a line, its bars.
std::vector<std::string> PanelOf(const WindowData& d) {
    std::vector<std::string> lines;
    std::string caption = "= " + Clean(d.title) + " ";
    if (int(caption.size()) < kPanelWidth)
        caption.append(std::size_t(kPanelWidth) - caption.size(), '=');
    lines.push_back(caption);
    for (std::size_t i = 0; i < d.controls.size(); i += 2) {
        std::string right = i + 1 < d.controls.size() ? d.controls[i + 1].text : "";
        lines.push_back(PanelLine(d.controls[i].text, right));
    }
    for (const std::string& bar : Bars(d, kBarCells)) lines.push_back(" " + bar);
    lines.push_back(std::string(std::size_t(kPanelWidth), '='));
    return lines;
}

// The form for a terminal too narrow for the panel: the bars, then the changing texts (the
// fixed labels left out), cut to the width.
std::string CompactPanelOf(const WindowData& d, int columns) {
    std::string line;
    for (const std::string& bar : Bars(d, kCompactBarCells)) line += bar;
    for (const posix::Control& c : d.controls) {
        if (c.id != 0 && !c.text.empty()) line += " " + Clean(c.text);
    }
    line.resize(std::min(line.size(), std::size_t(std::max(1, columns - 1))));
    return line;
}

const WindowData* ShownDialog() {
    for (auto it = g_dialogs.rbegin(); it != g_dialogs.rend(); ++it) {
        const WindowData* d = Data(*it);
        if (d != nullptr && d->visible) return d;
    }
    return nullptr;
}

// Takes the panel off the terminal and puts the cursor back at the end of the line being
// written.
void ErasePanel() {
    if (g_panelRows == 0) return;
    std::string out = "\x1b[" + std::to_string(g_panelRows) + "A\r\x1b[J";
    if (g_panelAfterBreak) {
        const int column = g_column % TerminalColumns();
        // A line that fills its last row exactly leaves the cursor at the start of the next.
        if (column != 0) out += "\x1b[A\x1b[" + std::to_string(column + 1) + "G";
    }
    std::fputs(out.c_str(), stderr);
    g_panelRows = 0;
}

void DrawPanel() {
    g_panelDirty = false;
    if (!g_panelOnTerminal) return;
    ErasePanel();
    if (const WindowData* d = ShownDialog()) {
        const int columns = TerminalColumns();
        std::vector<std::string> lines;
        if (columns > kPanelWidth) {
            lines = PanelOf(*d);
        } else {
            lines.push_back(CompactPanelOf(*d, columns));
        }
        g_panelAfterBreak = g_column > 0;
        std::string out = g_panelAfterBreak ? "\n" : "";
        for (const std::string& line : lines) out += line + "\n";
        std::fputs(out.c_str(), stderr);
        g_panelRows = int(lines.size());
    }
    std::fflush(stderr);
    g_panelDrawnAt = NowMs();
}

void DrawPanelAtExit() {
    if (g_panelDirty) DrawPanel();
}

// Marks the panel changed; draws at once unless it was drawn very recently (then at the next
// peek or wait).
void PanelChanged() {
    if (!g_panelOnTerminal) return;
    g_panelDirty = true;
    if (NowMs() - g_panelDrawnAt >= kRedrawMs) DrawPanel();
}

bool SameOpenFile(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void Track(StdStream stream, const char* text, std::size_t size) {
    if (size == 0) return;
    g_midLine[int(stream)] = text[size - 1] != '\n';
    g_lastStream = stream;
}

void TrackColumns(const char* text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            g_column = 0;
        } else if ((c & 0xC0) != 0x80) { // a UTF-8 continuation byte takes no column
            ++g_column;
        }
    }
}

// Whether text can be put straight after the line being written, which ends just above the
// panel, without the panel being drawn again: it holds no control character and ends within the
// line's last row; column is where it starts in that row. Progress dots, one for every few
// kilobytes extracted, would otherwise have the whole panel drawn again for each.
bool FitsBesidePanel(const char* text, std::size_t size, int& column) {
    if (!g_panelAfterBreak || g_panelDirty) return false;
    const int columns = TerminalColumns();
    column = g_column % columns;
    if (column == 0) return false; // the line filled its row: the text starts a row of its own
    int width = 0;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if ((c & 0xC0) != 0x80) ++width; // as TrackColumns counts
    }
    return column + width < columns;
}

void Write(StdStream stream, const char* text, std::size_t size) {
    std::FILE* file = stream == StdStream::Out ? stdout : stderr;
    const bool toTerminal = isatty(fileno(file)) == 1;
    const bool panelShown = toTerminal && g_panelRows > 0;
    int column = 0;
    const bool besidePanel = panelShown && FitsBesidePanel(text, size, column);
    const bool aroundPanel = panelShown && !besidePanel;
    // The line being written is the row above the panel and the line break drawn before it.
    const std::string rowsUp = std::to_string(g_panelRows + 1);
    if (besidePanel) {
        std::fputs(("\x1b[" + rowsUp + "A\x1b[" + std::to_string(column + 1) + "G").c_str(),
                   stderr);
        std::fflush(stderr);
    }
    if (aroundPanel) {
        ErasePanel();
        // Back at the end of a line that filled its row: its line break is already made.
        if (g_panelAfterBreak && g_column > 0 && g_column % TerminalColumns() == 0 && size > 0 &&
            text[0] == '\n') {
            ++text;
            --size;
            g_column = 0;
        }
        std::fflush(stderr);
    }
    std::fwrite(text, 1, size, file);
    std::fflush(file);
    Track(stream, text, size);
    if (toTerminal) TrackColumns(text, size);
    if (besidePanel) {
        std::fputs(("\x1b[" + rowsUp + "B\r").c_str(), stderr);
        std::fflush(stderr);
    }
    if (aroundPanel) {
        g_panelDirty = true;
        DrawPanel();
    }
}

} // namespace

namespace posix {

Window NewestDialog() {
    return g_dialogs.empty() ? nullptr : g_dialogs.back();
}

void DialogGone(Window dialog) {
    g_dialogs.erase(std::remove(g_dialogs.begin(), g_dialogs.end(), dialog), g_dialogs.end());
    DrawPanel();
    if (g_dialogs.empty()) StopCloseRequests();
}

void DrawPendingPanel() {
    if (g_panelDirty) DrawPanel();
}

void WriteLine(const std::string& line) {
    // Both streams into one file or terminal: the stream written last tells.
    const bool oneFile = SameOpenFile(STDOUT_FILENO, STDERR_FILENO);
    const bool breakFirst = g_midLine[int(oneFile ? g_lastStream : StdStream::Err)];
    if (breakFirst && oneFile) g_midLine[int(StdStream::Out)] = false;
    const std::string text = (breakFirst ? "\n" : "") + line + "\n";
    Write(StdStream::Err, text.data(), text.size());
}

} // namespace posix

void StdWrite(StdStream stream, const char* text) {
    std::string_view view = text != nullptr ? text : "";
    Write(stream, view.data(), view.size());
}

void StdPrintf(StdStream stream, const char* format, ...) {
    char buffer[1024];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    Write(stream, buffer, std::min(std::size_t(n), sizeof buffer - 1));
}

// --- Dialogs. -------------------------------------------------------------------------------

Window CreateModelessDialog(const DialogTemplate& dialog, WindowProc proc) {
    if (proc == nullptr) return nullptr;
    WindowData data;
    data.proc = proc;
    data.dialog = true;
    data.title = dialog.caption != nullptr ? dialog.caption : "";
    data.width = 316; // until ResizeAndShow: the setup dialog's size
    data.height = 270;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const DialogControl& c = dialog.controls[i];
        data.controls.push_back(posix::Control{c.id, c.text != nullptr ? c.text : ""});
    }
    Window window = posix::MakeWindow(std::move(data));
    if (g_dialogs.empty()) g_panelOnTerminal = posix::StderrIsTerminal();
    if (g_panelOnTerminal && !g_atexitRegistered) {
        std::atexit(DrawPanelAtExit);
        g_atexitRegistered = true;
    }
    g_dialogs.push_back(window);
    posix::StartCloseRequests();
    posix::CallProc(window, kMsgInitDialog, 0, 0);
    return IsWindow(window) ? window : nullptr;
}

bool SetWindowText(Window window, const char* text) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    d->title = text != nullptr ? text : "";
    if (d->dialog && d->visible) PanelChanged();
    return true;
}

bool SetDlgItemText(Window dialog, int controlId, const char* text) {
    WindowData* d = Data(dialog);
    if (d == nullptr) return false;
    for (posix::Control& c : d->controls) {
        if (c.id == controlId) {
            std::string value = text != nullptr ? text : "";
            if (c.text != value) {
                c.text = value;
                if (d->visible) PanelChanged();
            }
            return true;
        }
    }
    return false;
}

bool ResizeAndShow(Window window, int width, int height) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    d->width = width;
    d->height = height;
    d->visible = true;
    if (d->dialog) DrawPanel();
    return true;
}

// The client area: the window less 3-pixel frames and a 19-pixel caption (the setup dialog's
// 316 x 270 gives 310 x 245).
int ClientWidth(Window window) {
    WindowData* d = Data(window);
    return d == nullptr ? 0 : std::max(0, d->width - 6);
}

int ClientHeight(Window window) {
    WindowData* d = Data(window);
    return d == nullptr ? 0 : std::max(0, d->height - 25);
}

// As on the screen, a strip copied over a wider one at the same place leaves the rest of the
// wider one drawn: only FillFaceRect takes it away.
bool DrawBitmapStrip(Window window, int, int x, int y, int width, int height) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    for (posix::Strip& s : d->strips) {
        if (s.x == x && s.y == y) {
            if (width > s.width || height != s.height) {
                s.width = std::max(s.width, width);
                s.height = height;
                if (d->visible) PanelChanged();
            }
            return true;
        }
    }
    d->strips.push_back(posix::Strip{x, y, width, height});
    if (d->visible) PanelChanged();
    return true;
}

bool FillFaceRect(Window window, int left, int top, int right, int bottom) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    bool changed = false;
    for (posix::Strip& s : d->strips) {
        bool inside = s.y >= top && s.y < bottom && s.x >= left && s.x < right;
        if (inside && s.width != 0) {
            s.width = 0;
            changed = true;
        }
    }
    if (changed && d->visible) PanelChanged();
    return true;
}

} // namespace plat
