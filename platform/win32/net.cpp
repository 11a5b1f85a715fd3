// TCP on Windows: Windows Sockets 1.1 calls (WSAAsyncSelect posts the notifications itself).
#include "platform/net.h"

#include "platform/win32/win.h"

#include <cstring>

namespace plat {

bool NetStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void NetShutdown() { WSACleanup(); }

bool ParseDottedAddress(const char* text, std::uint32_t& address) {
    if (text == nullptr || *text == 0) return false;
    for (const char* p = text; *p != 0; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.') return false;
    }
    unsigned long value = inet_addr(text);
    if (value == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) return false;
    address = ntohl(value);
    return true;
}

bool ResolveHost(const char* host, std::uint32_t& address) {
    if (host == nullptr || *host == 0) return false;
    hostent* entry = gethostbyname(host);
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        return false;
    }
    in_addr in;
    std::memcpy(&in, entry->h_addr_list[0], sizeof in);
    address = ntohl(in.s_addr);
    return true;
}

Socket TcpConnect(std::uint32_t address, std::uint16_t port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return kNoSocket;
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        closesocket(s);
        return kNoSocket;
    }
    return Socket(s);
}

bool AsyncSelect(Socket socket, Window window, std::uint32_t message, unsigned events) {
    return WSAAsyncSelect(SOCKET(socket), reinterpret_cast<HWND>(window), message, long(events)) == 0;
}

int TcpSend(Socket socket, const void* data, int length) {
    int n = send(SOCKET(socket), static_cast<const char*>(data), length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int TcpRecv(Socket socket, void* buffer, int capacity) {
    int n = recv(SOCKET(socket), static_cast<char*>(buffer), capacity, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void TcpClose(Socket socket) { closesocket(SOCKET(socket)); }

} // namespace plat
