// Close requests on posix: signals and the keys typed at the terminal while a dialog lives.
//
// SIGINT, and Ctrl-C or Esc at the terminal, ask (the dialog's close box: the program may ask
// whether to cancel); SIGTERM and SIGHUP confirm (the run is ended as a cancel the player has
// confirmed, as a service stop or a closed terminal must not wait for an answer). The handlers
// only write the signal's number into a pipe, which the queue reads.
#include "platform/posix/internal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plat::posix {

namespace {

int g_signalPipe[2] = {-1, -1};
bool g_askHandlerInstalled = false;
bool g_confirmHandlersInstalled = false;
struct sigaction g_oldInt;
bool g_rawMode = false;
struct termios g_savedTermios;
bool g_atexitRegistered = false;
bool g_dialogsLive = false;
int g_boxesOpen = 0;
CloseRequest g_pending = CloseRequest::None;
bool g_terminating = false;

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

void Install(int signal, struct sigaction* old) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, old);
}

void Note(CloseRequest request) {
    if (request == CloseRequest::Confirmed) g_terminating = true;
    if (request > g_pending) g_pending = request;
}

// The terminal is read a key at a time while a dialog lives or a box waits, and is put back as
// it was once neither does, and at exit. The settings have this one owner, so that a box which
// outlives the last dialog (or opens before the first) does not put back a snapshot taken while
// the other held them.
void TakeTerminal() {
    if (g_rawMode || !StdinIsTerminal() || tcgetattr(STDIN_FILENO, &g_savedTermios) != 0) return;
    const struct termios raw = KeyAtATime(g_savedTermios);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) g_rawMode = true;
    if (!g_atexitRegistered) {
        std::atexit(AtExit);
        g_atexitRegistered = true;
    }
}

void ReleaseTerminal() {
    if (!g_dialogsLive && g_boxesOpen == 0) RestoreTerminal();
}

bool ReadsTerminalKeys() {
    return g_rawMode && g_boxesOpen == 0; // an open box reads the terminal itself
}

// Reads what the terminal has typed: Esc (alone, not the start of a key sequence) or Ctrl-C
// asks to close.
void ReadTerminalCloseKeys() {
    if (!ReadsTerminalKeys()) return;
    unsigned char buffer[64];
    for (;;) {
        struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || (pfd.revents & POLLIN) == 0) break;
        ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == 3) Note(CloseRequest::Ask);
            if (buffer[i] == 0x1B &&
                (i + 1 >= n || (buffer[i + 1] != '[' && buffer[i + 1] != 'O'))) {
                Note(CloseRequest::Ask);
            }
        }
    }
}

void ReadSignals() {
    if (g_signalPipe[0] < 0) return;
    unsigned char buffer[32];
    ssize_t n;
    while ((n = read(g_signalPipe[0], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            Note(buffer[i] == SIGINT ? CloseRequest::Ask : CloseRequest::Confirmed);
    }
}

CloseRequest Take() {
    ReadSignals();
    ReadTerminalCloseKeys();
    CloseRequest request = g_pending;
    g_pending = CloseRequest::None;
    return request;
}

} // namespace

// SIGTERM and SIGHUP stay caught from the first dialog on, so that they end the rest of the run
// (its last boxes) too.
void StartCloseRequests() {
    if (g_signalPipe[0] < 0) {
        if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    if (g_signalPipe[0] >= 0) {
        if (!g_askHandlerInstalled) Install(SIGINT, &g_oldInt);
        g_askHandlerInstalled = true;
        if (!g_confirmHandlersInstalled) {
            Install(SIGTERM, nullptr);
            Install(SIGHUP, nullptr);
        }
        g_confirmHandlersInstalled = true;
    }
    g_dialogsLive = true;
    TakeTerminal();
}

void StopCloseRequests() {
    if (g_askHandlerInstalled) {
        sigaction(SIGINT, &g_oldInt, nullptr);
        g_askHandlerInstalled = false;
    }
    g_dialogsLive = false;
    ReleaseTerminal();
}

void AddCloseRequestFds(std::vector<pollfd>& fds) {
    if (g_signalPipe[0] >= 0) fds.push_back(pollfd{g_signalPipe[0], POLLIN, 0});
    if (ReadsTerminalKeys()) fds.push_back(pollfd{STDIN_FILENO, POLLIN, 0});
}

CloseRequest TakeCloseRequest() {
    if (g_boxesOpen > 0) {
        ReadSignals(); // kept for the box; the pipe must not stay readable for the wait
        return CloseRequest::None;
    }
    return Take();
}

bool Terminating() {
    ReadSignals();
    return g_terminating;
}

void BoxOpened() {
    ++g_boxesOpen;
    TakeTerminal();
}

void BoxClosed() {
    --g_boxesOpen;
    ReleaseTerminal();
}

CloseRequest TakeBoxCloseRequest() {
    return Take();
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

bool StdinIsTerminal() {
    return isatty(STDIN_FILENO) == 1;
}

} // namespace plat::posix
