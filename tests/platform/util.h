// Helpers of the platform tests. The tests are written against the platform interface only, so
// that the same sources can be cross-built and run under Wine over the win32 backend; the few
// helpers here that need the system (temp folders, a loopback peer) have both forms.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test {

#ifdef _WIN32
inline constexpr bool kPosix = false;
inline constexpr char kSep = '\\';
#else
inline constexpr bool kPosix = true;
inline constexpr char kSep = '/';
#endif

// A fresh folder below the system's temp folder, made the current folder for the test's time
// (the platform's paths are relative); removed afterwards.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
};

// Writes a file (system path) with the given content.
void WriteFile(const char* path, const std::string& content);
std::string ReadFile(const char* path);
void SetEnv(const char* name, const char* value); // value null: unset
// Sets a file's last-write time to seconds (and milliseconds) since 1970-01-01 UTC.
void SetWriteTime(const char* path, std::int64_t seconds, int milliseconds);
// True when the program runs under Wine, whose file and device checks are the host's.
bool UnderWine();

// Takes and dispatches at most max waiting messages, as the updater's PumpMessages does (20).
int Pump(int max);
// Waits (WaitMessage, then Pump(20)) until done() or timeoutMs; false on the timeout.
bool PumpUntil(const std::function<bool()>& done, std::uint32_t timeoutMs);

// A loopback TCP peer: listens on 127.0.0.1 on a free port; accept() takes one connection.
class Peer {
  public:
    Peer();
    ~Peer();
    std::uint16_t port() const { return port_; }
    bool accept();
    bool send(const std::string& data);
    void closeConnection();                                  // an orderly close (FIN)
    std::string receive(std::size_t atLeast, int timeoutMs); // bytes the platform sent

  private:
    std::uintptr_t listener_;
    std::uintptr_t connection_;
    std::uint16_t port_;
};

#ifndef _WIN32
// A pseudo-terminal of 100 x 24 in place of the given standard descriptors (0 for input, 2 for
// error) for the test's time; the test types and reads the terminal's side.
class Terminal {
  public:
    explicit Terminal(std::vector<int> descriptors);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int fd() const { return terminal_; } // the program's side
    void Type(const std::string& keys);
    std::string Drain(); // what the terminal has been sent since the last call

  private:
    int master_, terminal_;
    std::vector<std::pair<int, int>> saved_; // descriptor, its copy
};
#endif

} // namespace test
