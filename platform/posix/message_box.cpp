// Modal message boxes on posix: one line on standard error; an answer from the terminal or
// from a line of standard input, while the thread's messages go on being dispatched.
#include "platform/posix/internal.h"
#include "platform/window.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plat {

namespace {

// Dispatches every waiting message; false when a quit message was taken (it is put back).
bool DispatchWaiting() {
    Message m;
    while (posix::TakeMessage(m)) {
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

std::string BoxLine(const char* text, const char* caption) {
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
    return line;
}

// Shows a box that waits on the terminal, when standard error does not reach it, on the
// terminal itself. False when there is no terminal to show it on.
bool ShowOnTerminal(const std::string& line) {
    const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) return false;
    const std::string text = line + "\n";
    ssize_t ignored = write(tty, text.data(), text.size());
    (void)ignored;
    close(tty);
    return true;
}

struct Answer {
    bool yesNo;
    bool terminalIn;
    int result;
    std::string line; // the line read so far (standard input not a terminal)
};

// Takes what standard input holds for the box; true when the box is answered.
bool ReadAnswer(Answer& a) {
    unsigned char byte;
    int got;
    while ((got = ReadInputByte(byte)) != -1) {
        if (got == 0 || (!a.terminalIn && byte == '\n')) {
            // The end of the line or of the input: y or yes is Yes, anything else No.
            std::string text = posix::Lower(a.line.c_str());
            std::size_t first = text.find_first_not_of(" \t\r");
            std::size_t last = text.find_last_not_of(" \t\r");
            text =
                first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
            if (a.yesNo && (text == "y" || text == "yes")) a.result = kIdYes;
            return true;
        }
        if (!a.terminalIn) {
            a.line += char(byte);
        } else if (!a.yesNo && (byte == '\n' || byte == '\r')) {
            return true;
        } else if (a.yesNo && (byte == 'y' || byte == 'Y')) {
            a.result = kIdYes;
            return true;
        } else if (a.yesNo && (byte == 'n' || byte == 'N')) {
            return true;
        }
    }
    return false;
}

} // namespace

int MessageBox(Window, const char* text, const char* caption, unsigned flags) {
    const bool yesNo = (flags & 0x0F) == kMbYesNo;
    // A run being ended by a signal asks nothing: the question is answered Yes unseen.
    if (yesNo && posix::Terminating()) return kIdYes;
    const std::string line = BoxLine(text, caption);
    bool terminalIn = posix::StdinIsTerminal() && !posix::Terminating();
    // At a terminal the line ends with a hint of the keys that answer it.
    const std::string hinted = line + (yesNo ? "  (y/n)" : "  (Enter)");
    std::fflush(stdout);
    if (terminalIn && !posix::StderrIsTerminal()) {
        posix::WriteLine(hinted);
        terminalIn = ShowOnTerminal(hinted);
    } else {
        posix::WriteLine(terminalIn ? hinted : line);
    }
    if (!yesNo && !terminalIn) return kIdOk;

    // Wait for the answer while dispatching the thread's messages.
    posix::BoxOpened();
    Answer answer{yesNo, terminalIn, yesNo ? kIdNo : kIdOk, {}};
    for (;;) {
        if (!DispatchWaiting()) break; // a quit message ends the box, as on Windows
        // A close request while the question is open (a second Ctrl-C, a signal) answers Yes;
        // a signal that ends the run lets an OK box go at once.
        if (yesNo && posix::TakeBoxCloseRequest() != posix::CloseRequest::None) {
            answer.result = kIdYes;
            break;
        }
        if (!yesNo && posix::Terminating()) break;
        if (ReadAnswer(answer)) break;
        posix::Wait(STDIN_FILENO);
    }
    posix::BoxClosed();
    return answer.result;
}

} // namespace plat
