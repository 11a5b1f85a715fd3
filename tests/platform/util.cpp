/*
 * Gives the platform tests scratch folders, file and environment access, a message pump, a
 * loopback TCP peer and, outside Windows, a pseudo-terminal. The classes take their resources in
 * the constructor and return them in the destructor, so a test holds them as local objects.
 * TempFolder changes the current folder and Terminal the standard descriptors, which the whole
 * process shares, so nested objects must end in reverse order. A Peer needs a successful accept()
 * before it can send or receive. Failed set-up throws or aborts instead of letting a test run on.
 */
#include "tests/platform/util.h"

#ifdef _WIN32
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <direct.h>
// clang-format on
// The platform interface reuses these names.
#undef DispatchMessage
#undef PeekMessage
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace test {

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device random;
    fs::path base = fs::temp_directory_path();
    for (int i = 0; i < 100; ++i) {
        fs::path candidate = base / ("varnholt-platform-" + std::to_string(random()));
        std::error_code error;
        // The result is false when the folder already exists, so a name in use leads to another
        // try and the folder is always a new one.
        if (fs::create_directory(candidate, error)) {
            path_ = candidate.string();
            break;
        }
    }
    if (path_.empty()) throw std::runtime_error("no temp folder");
    // Read before the change below, as the destructor has to return there.
    previous_ = fs::current_path().string();
    fs::current_path(path_);
}

TempFolder::~TempFolder() {
    std::error_code error;
    // The folder must be left first, since Windows does not remove a current folder. Errors go to
    // a variable throughout, so that the destructor does not throw.
    fs::current_path(previous_, error);
    // Read-only entries would stop the removal on Windows.
    for (auto it = fs::recursive_directory_iterator(path_, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    }
    fs::remove_all(path_, error);
}

void WriteFile(const char* path, const std::string& content) {
    // Binary mode, so that Windows does not turn each "\n" into "\r\n" and the bytes match the
    // content exactly.
    std::FILE* out = plat::OpenStream(path, "wb");
    if (out == nullptr) throw std::runtime_error(std::string("cannot write ") + path);
    std::fwrite(content.data(), 1, content.size(), out);
    std::fclose(out);
}

std::string ReadFile(const char* path) {
    std::FILE* in = plat::OpenStream(path, "rb");
    // A text instead of an exception: a comparison with the expected content then fails and shows
    // the reason.
    if (in == nullptr) return "<missing>";
    std::string content;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) content.append(buffer, n);
    std::fclose(in);
    return content;
}

void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    // Windows removes a variable that is given an empty value, so null and "" do the same here,
    // while on POSIX "" leaves it set but empty.
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        setenv(name, value, 1);
    } else {
        unsetenv(name);
    }
#endif
}

void SetWriteTime(const char* path, std::int64_t seconds, int milliseconds) {
#ifdef _WIN32
    // The C runtime's utime keeps whole seconds only.
    HANDLE file = CreateFileA(path, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error(std::string("cannot open ") + path);
    // File times count units of 100 ns from 1601; the last term moves the start to 1970. For 1
    // second and 500 ms the first two terms give 10000000 + 5000000.
    const std::uint64_t value = std::uint64_t(seconds) * 10000000 +
                                std::uint64_t(milliseconds) * 10000 + 116444736000000000ULL;
    FILETIME time{DWORD(value & 0xFFFFFFFF), DWORD(value >> 32)};
    const bool ok = SetFileTime(file, nullptr, nullptr, &time) != 0;
    // The result is stored first so that the handle is closed before a failure throws.
    CloseHandle(file);
    if (!ok) throw std::runtime_error(std::string("cannot set the time of ") + path);
#else
    std::chrono::system_clock::time_point when{std::chrono::seconds(seconds) +
                                               std::chrono::milliseconds(milliseconds)};
    // The file clock may count from another start than the system clock, hence the conversion.
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
#endif
}

bool UnderWine() {
#ifdef _WIN32
    // Wine's ntdll exports this function and that of Windows does not. The module handle adds no
    // reference, so there is nothing to release.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

int Pump(int max) {
    plat::Message message;
    int count = 0;
    // The count is tested first: once max is reached, no further message is taken from the queue
    // and lost.
    while (count < max && plat::PeekMessage(message)) {
        plat::DispatchMessage(message);
        ++count;
    }
    return count;
}

bool PumpUntil(const std::function<bool()>& done, std::uint32_t timeoutMs) {
    std::uint32_t start = plat::TickCount();
    // A timer keeps the wait from blocking past the timeout.
    static plat::Window ticker = nullptr;
    // The window is made on the first call and kept for all later ones, so its class is registered
    // once.
    if (ticker == nullptr) {
        plat::RegisterWindowClass(plat::WindowClass{"VHTESTTICK", plat::DefaultWindowProc, 0, 0});
        ticker = plat::CreateTopWindow("VHTESTTICK", "tick", 100, 100);
    }
    plat::SetTimer(ticker, 99, 20);
    bool ok = false;
    // done() is asked before the clock, so a condition that already holds succeeds even with a
    // timeout of 0. The timer's message ends each wait after about 20 ms, which lets the clock be
    // looked at again.
    while (!(ok = done()) && plat::TickCount() - start < timeoutMs) {
        plat::WaitMessage();
        Pump(20);
    }
    plat::KillTimer(ticker, 99);
    return ok;
}

#ifdef _WIN32
using SocketHandle = SOCKET;
static void CloseSocket(std::uintptr_t s) {
    closesocket(SOCKET(s));
}
#else
using SocketHandle = int;
static void CloseSocket(std::uintptr_t s) {
    close(int(s));
}
#endif
// Marks an empty slot. Zero would not do, as it is a valid descriptor.
static constexpr std::uintptr_t kNone = ~std::uintptr_t(0);

Peer::Peer() : listener_(kNone), connection_(kNone), port_(0) {
    // Comes first because Windows refuses to create sockets before its network library is started.
    plat::NetStartup();
    SocketHandle s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(0x7F000001);
    // Port 0 lets the system pick a free one; getsockname below finds out which. Once listen
    // succeeds, a client can connect before accept() is called.
    address.sin_port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0) {
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listener_ = std::uintptr_t(s);
}

Peer::~Peer() {
    if (connection_ != kNone) CloseSocket(connection_);
    if (listener_ != kNone) CloseSocket(listener_);
}

// Blocks until a client connects, so a test on a single thread must start its connection first.
bool Peer::accept() {
    SocketHandle c = ::accept(SocketHandle(listener_), nullptr, nullptr);
#ifdef _WIN32
    if (c == INVALID_SOCKET) return false;
#else
    if (c < 0) return false;
#endif
    connection_ = std::uintptr_t(c);
    return true;
}

bool Peer::send(const std::string& data) {
    std::size_t sent = 0;
    // One call may take only part of the data, so the rest is offered again from where it stopped.
    while (sent < data.size()) {
        int n =
            int(::send(SocketHandle(connection_), data.data() + sent, int(data.size() - sent), 0));
        if (n <= 0) return false;
        sent += std::size_t(n);
    }
    return true;
}

void Peer::closeConnection() {
    if (connection_ != kNone) {
        CloseSocket(connection_);
        // Keeps the destructor from closing the number again, when it might already belong to
        // another socket.
        connection_ = kNone;
    }
}

// Returns what has arrived once atLeast bytes are there, the time is up or the other side closes.
// It can therefore be shorter than asked, or longer, as one read takes up to 4096 bytes.
std::string Peer::receive(std::size_t atLeast, int timeoutMs) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (data.size() < atLeast && std::chrono::steady_clock::now() < deadline) {
        // select changes the set, and on some systems the wait time too, so both are built anew
        // each round.
        fd_set set;
        FD_ZERO(&set);
        FD_SET(SocketHandle(connection_), &set);
        timeval wait{0, 20000};
        if (select(int(connection_ + 1), &set, nullptr, nullptr, &wait) <= 0) continue;
        char buffer[4096];
        int n = int(recv(SocketHandle(connection_), buffer, sizeof buffer, 0));
        if (n <= 0) break;
        data.append(buffer, std::size_t(n));
    }
    return data;
}

#ifndef _WIN32
Terminal::Terminal(std::vector<int> descriptors) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The other side can be opened only after access is granted and the lock is removed.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    terminal_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    const winsize size = {24, 100, 0, 0};
    if (terminal_ < 0 || ioctl(terminal_, TIOCSWINSZ, &size) != 0) std::abort();
    std::fflush(stderr);
    for (int fd : descriptors) {
        // The copy is made before the descriptor is replaced; it is the only way back to the
        // original.
        saved_.emplace_back(fd, dup(fd));
        dup2(terminal_, fd);
    }
}

Terminal::~Terminal() {
    // Buffered error text is sent while the descriptor still leads to the terminal, not to the
    // restored one.
    std::fflush(stderr);
    for (const auto& [fd, copy] : saved_) {
        dup2(copy, fd);
        close(copy);
    }
    close(terminal_);
    close(master_);
}

void Terminal::Type(const std::string& keys) {
    if (write(master_, keys.data(), keys.size()) != ssize_t(keys.size())) std::abort();
}

std::string Terminal::Drain() {
    std::string got;
    char buffer[4096];
    pollfd pfd = {master_, POLLIN, 0};
    // Reading ends after 200 ms of silence, so output that comes in bursts with shorter gaps is
    // gathered in one call.
    while (poll(&pfd, 1, 200) > 0) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}
#endif

} // namespace test
