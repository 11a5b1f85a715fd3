// TCP over IPv4 with Windows Sockets 1.1 style notifications.
//
// AsyncSelect asks for messages to a window: kEventRead once data has arrived (no further one
// until the socket has been read again), kEventClose once the peer has closed and everything it
// sent before has been read. The message carries the socket as wParam and the event in the low
// 16 bits of lParam. The socket is non-blocking from then on.
//
// Tests can make the calls fail, or hand them to stand-ins, through the seam (seam.h).
#pragma once

#include "platform/window.h"

#include <cstdint>

namespace plat {

using Socket = std::uintptr_t;
inline constexpr Socket kNoSocket = 0;

inline constexpr unsigned kEventRead = 1;   // FD_READ
inline constexpr unsigned kEventClose = 32; // FD_CLOSE

bool NetStartup();  // WSAStartup(1.1) on Windows
void NetShutdown(); // WSACleanup on Windows

// Address in host byte order: 127.0.0.1 is 0x7F000001.
bool ParseDottedAddress(const char* text, std::uint32_t& address);
// The first IPv4 address of a host name.
bool ResolveHost(const char* host, std::uint32_t& address);

// A blocking connect of a new stream socket; kNoSocket when it cannot be created or connected.
Socket TcpConnect(std::uint32_t address, std::uint16_t port);
bool AsyncSelect(Socket socket, Window window, std::uint32_t message, unsigned events);
// Bytes sent, or -1.
int TcpSend(Socket socket, const void* data, int length);
// Bytes received; 0 when the peer has closed; -1 on an error or when nothing is waiting.
int TcpRecv(Socket socket, void* buffer, int capacity);
void TcpClose(Socket socket);

} // namespace plat
