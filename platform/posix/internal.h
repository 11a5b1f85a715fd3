// State shared by the files of the posix backend; not part of the platform interface.
#pragma once

#include "platform/window.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat::posix {

// Sockets (net.cpp). NetPollFds adds the sockets that can produce a notification now, for a
// blocking wait; NetGenerate posts the notifications that are due.
void NetPollFds(std::vector<pollfd>& fds);
void NetGenerate();

// Windows and the thread's queue (queue.cpp).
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

std::uint64_t NowMs(); // on a clock that does not wrap
std::string Lower(const char* text);
WindowData* Data(Window window);
Window MakeWindow(WindowData data);
// Calls the window's procedure, with the default dialog handling of kMsgClose.
LResult CallProc(Window window, std::uint32_t message, WParam wParam, LParam lParam);
// Takes the next message, turning due events into messages first; false when none is waiting.
bool TakeMessage(Message& message);
// Blocks until a message can be taken or, with extraFd >= 0, that descriptor is readable.
void Wait(int extraFd);

// Modeless dialogs and their terminal panel (panel.cpp).
Window NewestDialog();
void DialogGone(Window dialog); // after DestroyWindow of a modeless dialog
// Draws the panel if a change is waiting for it (each peek and wait begins with this).
void DrawPendingPanel();
// Writes one line to standard error, starting at the beginning of a line, above the panel.
void WriteLine(const std::string& line);

// Close requests from signals and the terminal (close_requests.cpp). These are the signals whose
// handlers it installs: a program we start takes their default actions back.
inline constexpr int kCaughtSignals[] = {SIGINT, SIGTERM, SIGHUP};
enum class CloseRequest { None, Ask, Confirmed };
void StartCloseRequests();
void StopCloseRequests();
void AddCloseRequestFds(std::vector<pollfd>& fds);
// The close request that has come since the last call; while a message box is open, requests
// are kept for the box (TakeBoxCloseRequest) and None is returned.
CloseRequest TakeCloseRequest();
// True once SIGTERM or SIGHUP has come: the run is to end as a confirmed cancel, without
// questions and without waiting for answers.
bool Terminating();
// A message box: open while it waits for its answer, which it reads from standard input (a key
// at a time from a terminal); the close request that came meanwhile (taken).
void BoxOpened();
void BoxClosed();
CloseRequest TakeBoxCloseRequest();
bool StdinIsTerminal();
bool StderrIsTerminal();

// The terminal settings for reading one key at a time: no line editing, no echo; signals stay
// on, so Ctrl-C is still SIGINT.
inline termios KeyAtATime(const termios& saved) {
    termios raw = saved;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

} // namespace plat::posix
