// Windows, the message queue, timers, the terminal dialog panel and message boxes on posix.
//
// The queue: posted messages in order; then a pending quit; then due timers (as on Windows,
// timer messages are made when they are taken, so at most one per timer waits). Socket
// notifications (net.cpp) and close requests from the terminal or from signals are turned into
// posted messages whenever the thread peeks or waits.
#include "platform/window.h"
#include "platform/posix/internal.h"

#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace plat {

namespace {

// Time in milliseconds on a clock that does not wrap.
std::uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

std::string Lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

struct Strip {
    int x, y, width, height;
};

struct Control {
    int id;
    std::string text;
};

struct WindowData {
    WindowProc proc = nullptr;
    bool dialog = false;
    bool visible = false;
    std::string title;
    int width = 0, height = 0;
    std::vector<Control> controls;
    std::vector<Strip> strips;
};

struct Timer {
    Window window;
    std::uintptr_t id;
    std::uint32_t period;
    std::uint64_t due;
};

// Window handles are numbers that are never reused, so that IsWindow of a destroyed window
// stays false.
std::map<std::uintptr_t, WindowData> g_windows;
std::uintptr_t g_nextWindow = 0x10000;
std::map<std::string, WindowClass> g_classes;
std::vector<Window> g_dialogs; // live modeless dialogs, oldest first
std::deque<Message> g_queue;
bool g_quitPending = false;
int g_quitCode = 0;
std::vector<Timer> g_timers;
const StringResource* g_strings = nullptr;
int g_stringCount = 0;

WindowData* Data(Window window) {
    auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == g_windows.end() ? nullptr : &it->second;
}

Window MakeWindow(WindowData data) {
    std::uintptr_t id = g_nextWindow++;
    g_windows.emplace(id, std::move(data));
    return reinterpret_cast<Window>(id);
}

// --- The terminal: close requests, raw mode and the panel. ---------------------------------

int g_signalPipe[2] = {-1, -1};
bool g_handlersInstalled = false;
struct sigaction g_oldInt, g_oldTerm;
bool g_rawMode = false;
struct termios g_savedTermios;
bool g_atexitRegistered = false;
bool g_boxReadsInput = false;

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}
bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

void OnSignal(int signal) {
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    if (g_signalPipe[1] >= 0) {
        ssize_t ignored = write(g_signalPipe[1], &byte, 1);
        (void)ignored;
    }
    errno = saved;
}

void RestoreTerminal() {
    if (g_rawMode) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTermios);
        g_rawMode = false;
    }
}

void AtExit() {
    RestoreTerminal();
}

// While a dialog lives: SIGINT and SIGTERM, and Esc or Ctrl-C at the terminal, are its close
// request. The terminal is in non-canonical mode without echo (signals stay on: Ctrl-C is
// SIGINT), and is restored when the last dialog goes and at exit.
void StartCloseRequests() {
    if (g_signalPipe[0] < 0) {
        if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    if (!g_handlersInstalled && g_signalPipe[0] >= 0) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGINT, &action, &g_oldInt);
        sigaction(SIGTERM, &action, &g_oldTerm);
        g_handlersInstalled = true;
    }
    if (!g_rawMode && StdinIsTerminal() && tcgetattr(STDIN_FILENO, &g_savedTermios) == 0) {
        const struct termios raw = posix::KeyAtATime(g_savedTermios);
        if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_rawMode = true;
        if (!g_atexitRegistered) {
            std::atexit(AtExit);
            g_atexitRegistered = true;
        }
    }
}

void StopCloseRequests() {
    if (g_handlersInstalled) {
        sigaction(SIGINT, &g_oldInt, nullptr);
        sigaction(SIGTERM, &g_oldTerm, nullptr);
        g_handlersInstalled = false;
    }
    RestoreTerminal();
}

Window NewestDialog() {
    return g_dialogs.empty() ? nullptr : g_dialogs.back();
}

// The panel: drawn on standard error when that is a terminal, below the text written so far;
// a redraw moves back over the lines of the last drawing. Whether standard error is a terminal
// is asked once, when the first dialog opens, not at every change of a bar.
bool g_panelOnTerminal = false;
int g_panelLines = 0;
bool g_panelDirty = false;
std::uint64_t g_panelDrawnAt = 0;
constexpr int kPanelWidth = 48;
constexpr int kBarCells = kPanelWidth - 4;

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
    int full = std::max(1, d.width - 6 - 12); // client width less 12 pixels
    std::vector<Strip> bars = d.strips;
    std::sort(bars.begin(), bars.end(),
              [](const Strip& a, const Strip& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    for (const Strip& s : bars) {
        int cells = int((long long)std::max(0, s.width) * kBarCells / full);
        cells = std::min(cells, kBarCells);
        std::string bar = " [" + std::string(std::size_t(cells), '#') +
                          std::string(std::size_t(kBarCells - cells), '.') + "]";
        lines.push_back(bar);
    }
    lines.push_back(std::string(std::size_t(kPanelWidth), '='));
    return lines;
}

void ErasePanel() {
    if (g_panelLines > 0) {
        std::fprintf(stderr, "\x1b[%dA\r\x1b[J", g_panelLines);
        g_panelLines = 0;
    }
}

void DrawPanel() {
    g_panelDirty = false;
    if (!g_panelOnTerminal) return;
    ErasePanel();
    Window newest = nullptr;
    for (auto it = g_dialogs.rbegin(); it != g_dialogs.rend(); ++it) {
        WindowData* d = Data(*it);
        if (d != nullptr && d->visible) {
            newest = *it;
            break;
        }
    }
    if (newest != nullptr) {
        std::string out;
        std::vector<std::string> lines = PanelOf(*Data(newest));
        for (const std::string& line : lines) out += line + "\n";
        std::fputs(out.c_str(), stderr);
        g_panelLines = int(lines.size());
    }
    std::fflush(stderr);
    g_panelDrawnAt = NowMs();
}

constexpr std::uint64_t kRedrawMs = 50;

// Marks the panel changed; draws at once unless it was drawn very recently (then at the next
// peek or wait).
void PanelChanged() {
    if (!g_panelOnTerminal) return;
    g_panelDirty = true;
    if (NowMs() - g_panelDrawnAt >= kRedrawMs) DrawPanel();
}

// Reads what the terminal has typed while a dialog lives: Esc (alone, not the start of a key
// sequence) or Ctrl-C is a close request.
bool ReadTerminalCloseKeys() {
    if (!g_rawMode || g_boxReadsInput) return false;
    bool close = false;
    unsigned char buffer[64];
    for (;;) {
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0) break;
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == 3) close = true;
            if (buffer[i] == 0x1B &&
                (i + 1 >= n || (buffer[i + 1] != '[' && buffer[i + 1] != 'O'))) {
                close = true;
            }
        }
    }
    return close;
}

// Turns everything that happened into queued messages: socket notifications, close requests.
void Generate() {
    posix::NetGenerate();
    bool close = false;
    if (g_signalPipe[0] >= 0) {
        unsigned char buffer[32];
        while (read(g_signalPipe[0], buffer, sizeof buffer) > 0) close = true;
    }
    if (ReadTerminalCloseKeys()) close = true;
    if (close) {
        Window dialog = NewestDialog();
        if (dialog != nullptr) PostMessage(dialog, kMsgClose, 0, 0);
    }
    if (g_panelDirty) DrawPanel();
}

// The earliest timer that is due, or null.
Timer* DueTimer(std::uint64_t now) {
    Timer* best = nullptr;
    for (Timer& t : g_timers) {
        if (t.due <= now && (best == nullptr || t.due < best->due)) best = &t;
    }
    return best;
}

// Blocks until a message can be taken, or, with extraFd >= 0, that descriptor is readable.
void Wait(int extraFd) {
    for (;;) {
        Generate();
        if (!g_queue.empty() || g_quitPending) return;
        std::uint64_t now = NowMs();
        if (DueTimer(now) != nullptr) return;
        long long timeout = -1;
        for (const Timer& t : g_timers) {
            long long left = (long long)(t.due - now);
            if (timeout < 0 || left < timeout) timeout = left;
        }
        if (g_panelDirty) {
            long long left = (long long)(g_panelDrawnAt + kRedrawMs) - (long long)now;
            left = std::max(0LL, left);
            if (timeout < 0 || left < timeout) timeout = left;
        }
        std::vector<pollfd> fds;
        posix::NetPollFds(fds);
        if (g_signalPipe[0] >= 0) fds.push_back(pollfd{g_signalPipe[0], POLLIN, 0});
        if (g_rawMode && !g_boxReadsInput) fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
        std::size_t extraIndex = fds.size();
        if (extraFd >= 0) fds.push_back(pollfd{extraFd, POLLIN, 0});
        int rc = poll(fds.data(), fds.size(), timeout < 0 ? -1 : int(std::min(timeout, 1000000LL)));
        if (rc < 0 && errno != EINTR) return;
        if (extraFd >= 0 && rc > 0 && fds[extraIndex].revents != 0) {
            Generate();
            return;
        }
    }
}

bool TakeMessage(Message& message) {
    Generate();
    if (!g_queue.empty()) {
        message = g_queue.front();
        g_queue.pop_front();
        return true;
    }
    if (g_quitPending) {
        g_quitPending = false;
        message = Message{nullptr, kMsgQuit, WParam(g_quitCode), 0};
        return true;
    }
    std::uint64_t now = NowMs();
    if (Timer* t = DueTimer(now)) {
        message = Message{t->window, kMsgTimer, WParam(t->id), 0};
        t->due += t->period;
        if (t->due <= now) t->due = now + t->period;
        return true;
    }
    return false;
}

// Calls the window's procedure; for a dialog, a FALSE result gets the default dialog handling
// (kMsgClose posts the IDCANCEL command, as DefDlgProc does).
LResult CallProc(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    WindowData* d = Data(window);
    if (d == nullptr || d->proc == nullptr) return 0;
    WindowProc proc = d->proc;
    bool dialog = d->dialog;
    LResult result = proc(window, message, wParam, lParam);
    if (dialog && result == 0 && message == kMsgClose && IsWindow(window)) {
        PostMessage(window, kMsgCommand, WParam(kIdCancel), 0);
    }
    return result;
}

} // namespace

// --- Module, resources. ---------------------------------------------------------------------

Instance ModuleInstance() {
    static int module;
    return reinterpret_cast<Instance>(&module);
}

void SetStringTable(const StringResource* table, int count) {
    g_strings = table;
    g_stringCount = count;
}

int LoadResourceString(int id, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    for (int i = 0; i < g_stringCount; ++i) {
        if (g_strings[i].id == id && g_strings[i].text != nullptr) {
            int n = int(std::strlen(g_strings[i].text));
            if (n > size - 1) n = size - 1;
            std::memcpy(buffer, g_strings[i].text, std::size_t(n));
            buffer[n] = 0;
            return n;
        }
    }
    buffer[0] = 0;
    return 0;
}

// --- Windows. -------------------------------------------------------------------------------

bool RegisterWindowClass(const WindowClass& windowClass) {
    if (windowClass.name == nullptr || windowClass.proc == nullptr) return false;
    std::string key = Lower(windowClass.name);
    if (g_classes.count(key) != 0) return false;
    g_classes[key] = windowClass;
    return true;
}

Window CreateTopWindow(const char* className, const char* title, int width, int height) {
    auto it = g_classes.find(Lower(className));
    if (it == g_classes.end()) return nullptr;
    WindowData data;
    data.proc = it->second.proc;
    data.title = title != nullptr ? title : "";
    data.width = width;
    data.height = height;
    return MakeWindow(std::move(data));
}

bool DestroyWindow(Window window) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    bool dialog = d->dialog;
    CallProc(window, kMsgDestroy, 0, 0);
    g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                  [window](const Timer& t) { return t.window == window; }),
                   g_timers.end());
    g_windows.erase(reinterpret_cast<std::uintptr_t>(window));
    if (dialog) {
        g_dialogs.erase(std::remove(g_dialogs.begin(), g_dialogs.end(), window), g_dialogs.end());
        DrawPanel();
        if (g_dialogs.empty()) StopCloseRequests();
    }
    return true;
}

bool IsWindow(Window window) {
    return Data(window) != nullptr;
}

LResult DefaultWindowProc(Window window, std::uint32_t message, WParam, LParam) {
    if (message == kMsgClose) DestroyWindow(window);
    return 0;
}

// --- The queue. -----------------------------------------------------------------------------

bool PostMessage(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    if (window != nullptr && !IsWindow(window)) return false;
    g_queue.push_back(Message{window, message, wParam, lParam});
    return true;
}

void PostQuitMessage(int exitCode) {
    g_quitPending = true;
    g_quitCode = exitCode;
}

LResult SendMessage(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    return CallProc(window, message, wParam, lParam);
}

void WaitMessage() {
    Wait(-1);
}

bool PeekMessage(Message& message) {
    return TakeMessage(message);
}

LResult DispatchMessage(const Message& message) {
    if (message.window == nullptr) return 0;
    return CallProc(message.window, message.message, message.wParam, message.lParam);
}

bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) {
    if (!IsWindow(window)) return false;
    if (periodMs < 10) periodMs = 10; // USER_TIMER_MINIMUM
    std::uint64_t due = NowMs() + periodMs;
    for (Timer& t : g_timers) {
        if (t.window == window && t.id == id) {
            t.period = periodMs;
            t.due = due;
            return true;
        }
    }
    g_timers.push_back(Timer{window, id, periodMs, due});
    return true;
}

bool KillTimer(Window window, std::uintptr_t id) {
    auto it = std::find_if(g_timers.begin(), g_timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == g_timers.end()) return false;
    g_timers.erase(it);
    return true;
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
        data.controls.push_back(Control{c.id, c.text != nullptr ? c.text : ""});
    }
    Window window = MakeWindow(std::move(data));
    if (g_dialogs.empty()) g_panelOnTerminal = StderrIsTerminal();
    g_dialogs.push_back(window);
    StartCloseRequests();
    CallProc(window, kMsgInitDialog, 0, 0);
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
    for (Control& c : d->controls) {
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

bool DrawBitmapStrip(Window window, int, int x, int y, int width, int height) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    for (Strip& s : d->strips) {
        if (s.x == x && s.y == y) {
            if (s.width != width || s.height != height) {
                s.width = width;
                s.height = height;
                if (d->visible) PanelChanged();
            }
            return true;
        }
    }
    d->strips.push_back(Strip{x, y, width, height});
    if (d->visible) PanelChanged();
    return true;
}

bool FillFaceRect(Window window, int left, int top, int right, int bottom) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    bool changed = false;
    for (Strip& s : d->strips) {
        bool inside = s.y >= top && s.y < bottom && s.x >= left && s.x < right;
        if (inside && s.width != 0) {
            s.width = 0;
            changed = true;
        }
    }
    if (changed && d->visible) PanelChanged();
    return true;
}

// --- Message boxes. -------------------------------------------------------------------------

namespace {

// Dispatches every waiting message; false when a quit message was taken (it is put back).
bool DispatchWaiting() {
    Message m;
    while (TakeMessage(m)) {
        if (m.message == kMsgQuit) {
            PostQuitMessage(int(m.wParam));
            return false;
        }
        DispatchMessage(m);
    }
    return true;
}

// Reads one byte of standard input if one is waiting: 1 with the byte, 0 at the end of input,
// -1 when nothing is waiting.
int ReadInputByte(unsigned char& byte) {
    struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    if (poll(&pfd, 1, 0) <= 0) return -1;
    if ((pfd.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return -1;
    ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return 1;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return -1;
    return 0;
}

} // namespace

int MessageBox(Window, const char* text, const char* caption, unsigned flags) {
    bool yesNo = (flags & 0x0F) == kMbYesNo;
    std::string line = "[";
    line += caption != nullptr ? caption : "Error";
    line += "] ";
    for (const char* p = text != nullptr ? text : ""; *p != 0; ++p) {
        if (*p == '\n') {
            line += "\\n";
        } else if (*p != '\r') {
            line += *p;
        }
    }
    bool terminalIn = StdinIsTerminal();
    bool panel = StderrIsTerminal() && g_panelLines > 0;
    if (panel) ErasePanel();
    std::fflush(stdout);
    // At a terminal the line ends with a hint of the keys that answer it.
    std::fprintf(stderr, "%s%s\n", line.c_str(),
                 terminalIn ? (yesNo ? "  (y/n)" : "  (Enter)") : "");
    std::fflush(stderr);
    if (panel) DrawPanel();

    if (!yesNo && !terminalIn) return kIdOk;

    // Wait for the answer while dispatching the thread's messages.
    bool savedReads = g_boxReadsInput;
    g_boxReadsInput = true;
    bool madeRaw = false;
    struct termios saved;
    if (terminalIn && !g_rawMode && tcgetattr(STDIN_FILENO, &saved) == 0) {
        const struct termios raw = posix::KeyAtATime(saved);
        madeRaw = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    int result = yesNo ? kIdNo : kIdOk;
    std::string answer; // the line read so far (standard input not a terminal)
    bool done = false;
    while (!done) {
        if (!DispatchWaiting()) break; // a quit message ends the box, as on Windows
        unsigned char byte;
        int got;
        while (!done && (got = ReadInputByte(byte)) != -1) {
            if (got == 0 || (!terminalIn && byte == '\n')) {
                // The end of the line or of the input: y or yes is Yes, anything else No.
                std::string a = Lower(answer.c_str());
                std::size_t first = a.find_first_not_of(" \t\r");
                std::size_t last = a.find_last_not_of(" \t\r");
                a = first == std::string::npos ? std::string() : a.substr(first, last - first + 1);
                if (yesNo && (a == "y" || a == "yes")) result = kIdYes;
                done = true;
            } else if (terminalIn) {
                if (!yesNo && (byte == '\n' || byte == '\r')) done = true;
                if (yesNo && (byte == 'y' || byte == 'Y')) {
                    result = kIdYes;
                    done = true;
                }
                if (yesNo && (byte == 'n' || byte == 'N')) done = true;
            } else {
                answer += char(byte);
            }
        }
        if (!done) Wait(STDIN_FILENO);
    }
    if (madeRaw) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    g_boxReadsInput = savedReads;
    return result;
}

LResult ModalDialog(int, Window, WindowProc) {
    return kIdCancel;
}

bool EndDialog(Window, LResult) {
    return false;
}

void PaintCenteredText(Window, const char*) {}

Window FindTopWindow(const char*, const char*) {
    return nullptr;
}

} // namespace plat
