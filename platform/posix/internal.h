// State shared by the files of the posix backend; not part of the platform interface.
#pragma once

#include <poll.h>

#include <vector>

namespace plat::posix {

// Sockets (net.cpp). NetPollFds adds the sockets that can produce a notification now, for a
// blocking wait; NetGenerate posts the notifications that are due.
void NetPollFds(std::vector<pollfd>& fds);
void NetGenerate();

} // namespace plat::posix
