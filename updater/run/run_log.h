// The run log "update.log": what one online run did, one line per event with its time, and for
// each failure its reason in words a support desk can act on. Each run replaces the previous
// run's log; the file is written beside its name and renamed over it, so a log is whole or the
// previous one stays.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char kRunLogFile[] = "update.log";

class RunLog {
  public:
    // The log stays a few KB however many files a run fetches: ordinary events past
    // kEventBytes and failures past kFailureBytes are counted, not written.
    static constexpr std::size_t kLineSize = 240; // a longer line is cut
    static constexpr std::size_t kEventBytes = 3072;
    static constexpr std::size_t kFailureBytes = 6144;

    RunLog();

    // What was asked, answered and fetched.
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // What failed, and why.
    void Failure(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // The log with a last line saying how the run ended (and how many lines were left out).
    std::string Text(const char* end) const;
    // Writes Text(end) to path. False when it could not be written; the previous log stays.
    bool Write(const char* path, const char* end) const;

  private:
    void Add(std::size_t limit, const char* format, std::va_list arguments);

    std::string text_;
    std::uint32_t left_out_ = 0;
};
