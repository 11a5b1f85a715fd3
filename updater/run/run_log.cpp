/*
 * Gathers the log of a run in memory as time-stamped lines and writes it to disk in one go at the
 * end. Note and Failure both go through Add, which compares the present size of the text with the
 * limit its caller passes, so failures still find room once ordinary events are only counted. Text
 * puts the closing lines on a copy, which leaves the log itself unchanged by a Write.
 */
#include "updater/run/run_log.h"

#include "platform/files.h"
#include "platform/part_file.h"
#include "platform/system.h"

#include <cstdarg>
#include <cstdio>

namespace {

// "hh:mm:ss " in front of every line; the first line also carries the date.
void AppendTime(std::string& text) {
    const plat::LocalTime now = plat::LocalNow();
    char stamp[16];
    // The remainders bound the width of each field, so the stamp fits its buffer whatever the
    // clock returns.
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d ", now.hour % 100, now.minute % 100,
                  now.second % 100);
    text += stamp;
}

void AppendLine(std::string& text, const char* line) {
    AppendTime(text);
    text += line;
    text += "\r\n";
}

} // namespace

RunLog::RunLog() {
    const plat::LocalTime now = plat::LocalNow();
    char line[64];
    std::snprintf(line, sizeof line, "Varnholt update run of %04d-%02d-%02d", now.year % 10000,
                  now.month % 100, now.day % 100);
    AppendLine(text_, line);
}

void RunLog::Add(std::size_t limit, const char* format, std::va_list arguments) {
    // The size is tested before the line goes in, so the last accepted line may pass the limit: at
    // 3071 bytes an event is still stored whole, at 3072 it is counted.
    if (text_.size() >= limit) {
        ++left_out_;
        return;
    }
    char line[kLineSize];
    std::vsnprintf(line, sizeof line, format, arguments);
    AppendLine(text_, line);
}

void RunLog::Note(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Add(kEventBytes, format, arguments);
    va_end(arguments);
}

void RunLog::Failure(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Add(kFailureBytes, format, arguments);
    va_end(arguments);
}

std::string RunLog::Text(const char* end) const {
    std::string text = text_;
    if (left_out_ != 0) {
        char line[64];
        std::snprintf(line, sizeof line, "(%u more lines left out)", unsigned(left_out_));
        AppendLine(text, line);
    }
    char line[kLineSize];
    std::snprintf(line, sizeof line, "%s", end);
    AppendLine(text, line);
    return text;
}

bool RunLog::Write(const char* path, const char* end) const {
    const std::string text = Text(end);
    plat::PartFile part(path);
    plat::File file = part.Create();
    const auto size = static_cast<std::int64_t>(text.size());
    // Commit is reached only after every byte was written, so a short write never replaces the
    // previous log.
    return file != nullptr && plat::FileWrite(file, text.data(), size) == size && part.Commit();
}
