// Windows, the thread's message queue and timers on posix.
//
// The queue: posted messages in order; then a pending quit; then due timers (as on Windows,
// timer messages are made when they are taken, so at most one per timer waits). Socket
// notifications (net.cpp) and close requests from the terminal or from signals
// (close_requests.cpp) are turned into posted messages whenever the thread peeks or waits.
#include "platform/posix/internal.h"
#include "platform/window.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

namespace plat {

namespace posix {

// Monotonic, so setting the system clock neither fires nor delays timers. Part milliseconds are
// dropped: 2 s and 999,999 ns give 2000.
std::uint64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec) / 1000000u;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through and null gives an
// empty string.
std::string Lower(const char* text) {
    std::string out = text != nullptr ? text : "";
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

} // namespace posix

namespace {

using posix::Data;
using posix::NowMs;
using posix::WindowData;

struct Timer {
    Window window;
    std::uintptr_t id;
    std::uint32_t period;
    // Absolute time on the NowMs clock, not a remaining delay.
    std::uint64_t due;
};

// Window handles are numbers that are never reused, so that IsWindow of a destroyed window
// stays false.
std::map<std::uintptr_t, WindowData> g_windows;
// Starts above zero, so no handle equals nullptr.
std::uintptr_t g_nextWindow = 0x10000;
std::map<std::string, WindowClass> g_classes;
std::deque<Message> g_queue;
// A flag rather than a queued message: messages posted after PostQuitMessage are still taken
// before the quit.
bool g_quitPending = false;
int g_quitCode = 0;
std::vector<Timer> g_timers;
// Borrowed from the caller of SetStringTable, so the table must outlive the lookups.
const StringResource* g_strings = nullptr;
int g_stringCount = 0;

// Turns everything that happened into queued messages: socket notifications, close requests.
void Generate() {
    posix::NetGenerate();
    if (posix::TakeCloseRequest() != posix::CloseRequest::None) {
        Window dialog = posix::NewestDialog();
        if (dialog != nullptr) PostMessage(dialog, kMsgClose, 0, 0);
    }
    // Wait may sleep without limit after this, so a change that PanelChanged held back has to be
    // drawn now.
    posix::DrawPendingPanel();
}

// The earliest timer that is due, or null.
Timer* DueTimer(std::uint64_t now) {
    // The result points into g_timers: use it before a timer is added or removed. Of timers due at
    // the same time, the one added first wins.
    Timer* best = nullptr;
    for (Timer& t : g_timers) {
        if (t.due <= now && (best == nullptr || t.due < best->due)) best = &t;
    }
    return best;
}

} // namespace

namespace posix {

// The pointer survives the creation of other windows, as map nodes do not move, but dangles once
// this window is destroyed.
WindowData* Data(Window window) {
    auto it = g_windows.find(reinterpret_cast<std::uintptr_t>(window));
    return it == g_windows.end() ? nullptr : &it->second;
}

Window MakeWindow(WindowData data) {
    std::uintptr_t id = g_nextWindow++;
    g_windows.emplace(id, std::move(data));
    return reinterpret_cast<Window>(id);
}

// Returns when TakeMessage would have something to give, when extraFd (if not negative) is ready,
// or when poll fails. It takes no message itself.
void Wait(int extraFd) {
    for (;;) {
        Generate();
        if (!g_queue.empty() || g_quitPending) return;
        std::uint64_t now = NowMs();
        if (DueTimer(now) != nullptr) return;
        long long timeout = -1;
        for (const Timer& t : g_timers) {
            // Cannot wrap below zero: DueTimer found nothing at this same now, so each due time is
            // still ahead. A timeout left at -1 means no timer exists, and poll then waits without
            // limit.
            long long left = (long long)(t.due - now);
            if (timeout < 0 || left < timeout) timeout = left;
        }
        std::vector<pollfd> fds;
        NetPollFds(fds);
        AddCloseRequestFds(fds);
        std::size_t extraIndex = fds.size();
        if (extraFd >= 0) fds.push_back(pollfd{extraFd, POLLIN, 0});
        // The cap keeps the value within int, as a period can be up to 2^32 - 1 ms. Waking early
        // is harmless: the loop computes the rest again.
        int rc = poll(fds.data(), fds.size(), timeout < 0 ? -1 : int(std::min(timeout, 1000000LL)));
        // After an interrupting signal the loop goes round, so that Generate can pick up a close
        // request the signal made.
        if (rc < 0 && errno != EINTR) return;
        if (extraFd >= 0 && rc > 0 && fds[extraIndex].revents != 0) {
            // The same poll may have woken for a socket too; its notification is queued before the
            // caller goes on.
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
        // Counting from the old due time keeps the rhythm. With period 100 and due 1000, a take at
        // 1030 sets 1100; a take at 1250 finds 1100 already past and sets 1350, so missed ticks
        // are dropped, not delivered in a burst.
        t->due += t->period;
        if (t->due <= now) t->due = now + t->period;
        return true;
    }
    return false;
}

// For a dialog, a FALSE result gets the default dialog handling (kMsgClose posts the IDCANCEL
// command, as DefDlgProc does).
LResult CallProc(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    WindowData* d = Data(window);
    if (d == nullptr || d->proc == nullptr) return 0;
    // Both values are copied first because the procedure may destroy the window, which leaves d
    // dangling.
    WindowProc proc = d->proc;
    bool dialog = d->dialog;
    LResult result = proc(window, message, wParam, lParam);
    if (dialog && result == 0 && message == kMsgClose && IsWindow(window)) {
        PostMessage(window, kMsgCommand, WParam(kIdCancel), 0);
    }
    return result;
}

} // namespace posix

// --- Module, resources. ---------------------------------------------------------------------

Instance ModuleInstance() {
    // Only the address matters: a unique, non-null handle.
    static int module;
    return reinterpret_cast<Instance>(&module);
}

void SetStringTable(const StringResource* table, int count) {
    g_strings = table;
    g_stringCount = count;
}

// Returns the length copied without the terminator, cutting to fit: "Setup" into a size of 4 gives
// "Set" and 3. An unknown id gives an empty string and 0.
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
    std::string key = posix::Lower(windowClass.name);
    // A second registration, even in other letter case, is refused and the first stays.
    if (g_classes.count(key) != 0) return false;
    g_classes[key] = windowClass;
    return true;
}

Window CreateTopWindow(const char* className, const char* title, int width, int height) {
    auto it = g_classes.find(posix::Lower(className));
    if (it == g_classes.end()) return nullptr;
    WindowData data;
    data.proc = it->second.proc;
    data.title = title != nullptr ? title : "";
    data.width = width;
    data.height = height;
    return posix::MakeWindow(std::move(data));
}

bool DestroyWindow(Window window) {
    WindowData* d = Data(window);
    if (d == nullptr) return false;
    bool dialog = d->dialog;
    // The procedure runs while the handle is still valid, so it can use its window. Messages still
    // queued for it stay there; CallProc later ignores them, as Data no longer finds the handle.
    posix::CallProc(window, kMsgDestroy, 0, 0);
    g_timers.erase(std::remove_if(g_timers.begin(), g_timers.end(),
                                  [window](const Timer& t) { return t.window == window; }),
                   g_timers.end());
    g_windows.erase(reinterpret_cast<std::uintptr_t>(window));
    if (dialog) posix::DialogGone(window);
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
    // A null window is accepted: DispatchMessage does nothing with such a message, so the loop
    // that takes it must handle it.
    if (window != nullptr && !IsWindow(window)) return false;
    g_queue.push_back(Message{window, message, wParam, lParam});
    return true;
}

void PostQuitMessage(int exitCode) {
    g_quitPending = true;
    // A second call before the quit is taken replaces the code.
    g_quitCode = exitCode;
}

// Runs the procedure at once on the caller's stack, ahead of anything queued.
LResult SendMessage(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    return posix::CallProc(window, message, wParam, lParam);
}

void WaitMessage() {
    posix::Wait(-1);
}

bool PeekMessage(Message& message) {
    return posix::TakeMessage(message);
}

LResult DispatchMessage(const Message& message) {
    if (message.window == nullptr) return 0;
    return posix::CallProc(message.window, message.message, message.wParam, message.lParam);
}

bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) {
    if (!IsWindow(window)) return false;
    // Also covers 0, which would leave the timer due at every check.
    if (periodMs < 10) periodMs = 10; // USER_TIMER_MINIMUM
    std::uint64_t due = NowMs() + periodMs;
    for (Timer& t : g_timers) {
        if (t.window == window && t.id == id) {
            t.period = periodMs;
            // Setting an existing timer again restarts its count from now and adds no second
            // entry.
            t.due = due;
            return true;
        }
    }
    g_timers.push_back(Timer{window, id, periodMs, due});
    return true;
}

// No tick can arrive afterwards from the queue, since TakeMessage makes timer messages only as it
// hands them out.
bool KillTimer(Window window, std::uintptr_t id) {
    auto it = std::find_if(g_timers.begin(), g_timers.end(),
                           [&](const Timer& t) { return t.window == window && t.id == id; });
    if (it == g_timers.end()) return false;
    g_timers.erase(it);
    return true;
}

// --- What posix has not got. ----------------------------------------------------------------

LResult ModalDialog(int, Window, WindowProc) {
    return kIdCancel;
}

bool EndDialog(Window, LResult) {
    return false;
}

void PaintCenteredText(Window, const char*) {}

void PaintDefault(Window) {}

// Finds nothing, not even windows made by CreateTopWindow.
Window FindTopWindow(const char*, const char*) {
    return nullptr;
}

} // namespace plat
