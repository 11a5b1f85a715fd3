// State shared by the files of the posix backend; not part of the platform interface.
#pragma once

#include <poll.h>
#include <termios.h>

#include <vector>

namespace plat::posix {

// Sockets (net.cpp). NetPollFds adds the sockets that can produce a notification now, for a
// blocking wait; NetGenerate posts the notifications that are due.
void NetPollFds(std::vector<pollfd>& fds);
void NetGenerate();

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
