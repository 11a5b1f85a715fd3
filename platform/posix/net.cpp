// TCP over IPv4 on posix, with the notification rules of Windows Sockets 1.1 (WSAAsyncSelect):
// notifications are produced whenever the thread waits or peeks for messages (window.cpp calls
// NetGenerate), by polling the selected sockets:
// - kEventRead is posted when data is waiting and the socket is armed; posting disarms it, and
//   the next TcpRecv arms it again (so data left unread gives a new kEventRead after a read);
// - kEventClose is posted once, when the peer has closed and all its data has been read (a
//   MSG_PEEK of one byte returns 0), or when the connection failed (reset: the error code
//   WSAECONNRESET in the high 16 bits of lParam).
#include "platform/net.h"
#include "platform/common/internal.h"
#include "platform/posix/internal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace plat {

namespace {

// A socket handle is (generation << 16) | descriptor, so that a handle is not reused at once
// when the system reuses the descriptor (late notifications of a closed socket stay unmatched,
// as with Windows Sockets). Handles stay below 2^31.
struct SocketState {
    int fd = -1;
    bool selected = false;
    Window window = nullptr;
    std::uint32_t message = 0;
    unsigned events = 0;
    bool readArmed = true;
    bool closeSent = false;
};

std::map<Socket, SocketState> g_sockets;
std::uint32_t g_generation = 0;

SocketState* Find(Socket socket) {
    auto it = g_sockets.find(socket);
    return it == g_sockets.end() ? nullptr : &it->second;
}

constexpr unsigned kWsaEConnReset = 10054;

} // namespace

bool NetStartup() {
    return true;
}
void NetShutdown() {}

bool ParseDottedAddress(const char* text, std::uint32_t& address) {
    if (text == nullptr || *text == 0) return false;
    for (const char* p = text; *p != 0; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.') return false;
    }
    struct in_addr in;
    if (inet_aton(text, &in) == 0) return false;
    address = ntohl(in.s_addr);
    return true;
}

bool ResolveHost(const char* host, std::uint32_t& address) {
    if (host == nullptr || *host == 0) return false;
    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) return false;
    bool ok = false;
    for (struct addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
            address = ntohl(reinterpret_cast<struct sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
            ok = true;
            break;
        }
    }
    freeaddrinfo(result);
    return ok;
}

Socket internal::SystemTcpConnect(std::uint32_t address, std::uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kNoSocket;
    if (fd >= 0x10000) {
        close(fd);
        return kNoSocket;
    }
    struct sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    int rc;
    do {
        rc = connect(fd, reinterpret_cast<struct sockaddr*>(&to), sizeof to);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        close(fd);
        return kNoSocket;
    }
    g_generation = (g_generation + 1) & 0x7FFF;
    if (g_generation == 0) g_generation = 1;
    Socket handle = (Socket(g_generation) << 16) | Socket(fd);
    SocketState state;
    state.fd = fd;
    g_sockets[handle] = state;
    return handle;
}

bool internal::SystemAsyncSelect(Socket socket, Window window, std::uint32_t message,
                                 unsigned events) {
    SocketState* s = Find(socket);
    if (s == nullptr) return false;
    int flags = fcntl(s->fd, F_GETFL);
    if (flags < 0 || fcntl(s->fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    s->selected = events != 0;
    s->window = window;
    s->message = message;
    s->events = events;
    s->readArmed = true;
    return true;
}

int internal::SystemTcpSend(Socket socket, const void* data, int length) {
    SocketState* s = Find(socket);
    if (s == nullptr || length < 0) return -1;
    const char* p = static_cast<const char*>(data);
    int sent = 0;
    while (sent < length) {
        ssize_t n = send(s->fd, p + sent, std::size_t(length - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += int(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking socket whose buffer is full: wait a little for room.
            struct pollfd pfd = {s->fd, POLLOUT, 0};
            if (poll(&pfd, 1, 10000) > 0) continue;
        }
        return sent > 0 ? sent : -1;
    }
    return sent;
}

int internal::SystemTcpRecv(Socket socket, void* buffer, int capacity) {
    SocketState* s = Find(socket);
    if (s == nullptr || capacity < 0) return -1;
    s->readArmed = true; // every receive call re-enables the data notification
    for (;;) {
        ssize_t n = recv(s->fd, buffer, std::size_t(capacity), MSG_DONTWAIT);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        return -1;
    }
}

void internal::SystemTcpClose(Socket socket) {
    auto it = g_sockets.find(socket);
    if (it == g_sockets.end()) return;
    close(it->second.fd);
    g_sockets.erase(it);
}

namespace posix {

void NetPollFds(std::vector<pollfd>& fds) {
    for (auto& [handle, s] : g_sockets) {
        if (!s.selected || s.closeSent || !s.readArmed) continue;
        fds.push_back(pollfd{s.fd, POLLIN, 0});
    }
}

void NetGenerate() {
    // Posting only queues a message and never touches the table, so the walk posts as it goes.
    for (auto& [handle, s] : g_sockets) {
        if (!s.selected || s.closeSent) continue;
        char byte;
        ssize_t n = recv(s.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            if (s.readArmed && (s.events & kEventRead) != 0) {
                s.readArmed = false;
                PostMessage(s.window, s.message, WParam(handle), LParam(kEventRead));
            }
        } else if (n == 0) {
            s.closeSent = true;
            if ((s.events & kEventClose) != 0) {
                PostMessage(s.window, s.message, WParam(handle), LParam(kEventClose));
            }
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            s.closeSent = true;
            if ((s.events & kEventClose) != 0) {
                PostMessage(s.window, s.message, WParam(handle),
                            LParam(kEventClose | (kWsaEConnReset << 16)));
            }
        }
    }
}

} // namespace posix

} // namespace plat
