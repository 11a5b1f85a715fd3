// TCP on Windows: Windows Sockets 1.1 calls; WSAAsyncSelect posts the notifications.
#include "platform/net.h"
#include "platform/common/internal.h"

#include "platform/win32/win.h"

#include <cstring>
#include <map>
#include <vector>

namespace plat {

bool NetStartup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(1, 1), &data) == 0;
}

void NetShutdown() {
    WSACleanup();
}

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

namespace {

// Windows reuses a socket handle as soon as it is closed, and WSAAsyncSelect posts the raw
// handle. So that a late notification or a stale handle of a closed socket never reaches a new
// one, the platform's sockets are serial numbers that are never reused, and the notifications
// go first to a hidden relay window of this thread: each live socket has a message number of its
// own there, whose queued messages are dropped when the socket is closed, and the relay hands the
// rest on to the caller's window with the serial number in wParam. The relay is a window
// procedure, so this works inside every message loop (message boxes and modal dialogs included).
constexpr UINT kRelayFirst = WM_APP;
constexpr int kRelaySlots = 0x3F00; // message numbers WM_APP .. 0xBEFF

struct Entry {
    SOCKET raw = INVALID_SOCKET;
    HWND target = nullptr; // where the notifications go; null until AsyncSelect
    UINT message = 0;
    int slot = -1; // relay message kRelayFirst + slot
};

std::map<Socket, Entry> g_sockets;
std::vector<Socket> g_slots(kRelaySlots, kNoSocket); // the socket of each relay slot
Socket g_lastSerial = kNoSocket;
HWND g_relay = nullptr;

Entry* Find(Socket socket) {
    auto it = g_sockets.find(socket);
    return it == g_sockets.end() ? nullptr : &it->second;
}

LRESULT CALLBACK RelayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message >= kRelayFirst && message < kRelayFirst + kRelaySlots) {
        Socket socket = g_slots[message - kRelayFirst];
        Entry* entry = Find(socket);
        if (entry != nullptr && entry->raw == SOCKET(wParam) && entry->target != nullptr) {
            SendMessageA(entry->target, entry->message, WPARAM(socket), lParam);
        }
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

HWND Relay() {
    if (g_relay != nullptr && IsWindow(g_relay)) return g_relay;
    static const char kClass[] = "VarnholtSocketRelay";
    static bool registered = false;
    if (!registered) {
        WNDCLASSA wc;
        std::memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = RelayProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        registered = RegisterClassA(&wc) != 0;
        if (!registered) return nullptr;
    }
    g_relay = CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
    return g_relay;
}

int FreeSlot() {
    for (int slot = 0; slot < kRelaySlots; ++slot) {
        if (g_slots[std::size_t(slot)] == kNoSocket) return slot;
    }
    return -1;
}

} // namespace

Socket internal::SystemTcpConnect(std::uint32_t address, std::uint16_t port) {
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
    Socket socket = ++g_lastSerial;
    g_sockets[socket].raw = s;
    return socket;
}

bool internal::SystemAsyncSelect(Socket socket, Window window, std::uint32_t message,
                                 unsigned events) {
    Entry* entry = Find(socket);
    if (entry == nullptr) return false;
    HWND relay = Relay();
    if (relay == nullptr) return false;
    if (entry->slot < 0) {
        int slot = FreeSlot();
        if (slot < 0) return false;
        entry->slot = slot;
        g_slots[std::size_t(slot)] = socket;
    }
    entry->target = reinterpret_cast<HWND>(window);
    entry->message = message;
    return WSAAsyncSelect(entry->raw, relay, kRelayFirst + UINT(entry->slot), long(events)) == 0;
}

int internal::SystemTcpSend(Socket socket, const void* data, int length) {
    Entry* entry = Find(socket);
    if (entry == nullptr) return -1;
    int n = send(entry->raw, static_cast<const char*>(data), length, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

int internal::SystemTcpRecv(Socket socket, void* buffer, int capacity) {
    Entry* entry = Find(socket);
    if (entry == nullptr) return -1;
    int n = recv(entry->raw, static_cast<char*>(buffer), capacity, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

void internal::SystemTcpClose(Socket socket) {
    Entry* entry = Find(socket);
    if (entry == nullptr) return;
    if (entry->slot >= 0) {
        WSAAsyncSelect(entry->raw, g_relay, 0, 0);
    }
    closesocket(entry->raw);
    if (entry->slot >= 0) {
        // Notifications of this socket that are still queued: dropped.
        const UINT message = kRelayFirst + UINT(entry->slot);
        MSG msg;
        while (PeekMessageA(&msg, g_relay, message, message, PM_REMOVE | PM_NOYIELD)) {
        }
        g_slots[std::size_t(entry->slot)] = kNoSocket;
    }
    g_sockets.erase(socket);
}

} // namespace plat
