#include "updater/run/run_log.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

namespace {

// The lines of a log without their "hh:mm:ss " times; a line without its time fails the test.
std::vector<std::string> Events(const std::string& text) {
    std::vector<std::string> events;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        const std::string line = text.substr(start, end - start);
        const bool timed = line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ' &&
                           std::isdigit(static_cast<unsigned char>(line[0])) &&
                           std::isdigit(static_cast<unsigned char>(line[7]));
        EXPECT_TRUE(timed) << line;
        events.push_back(line.substr(9));
    }
    EXPECT_EQ(start, text.size()) << "the last line is not ended";
    return events;
}

// A run of many files stays a few KB, and failures logged after the ordinary events have
// filled their share are still there, with the count of what was left out and the last line.
TEST(RunLog, StaysSmallAndKeepsFailuresAndTheEnd) {
    RunLog log;
    for (int i = 0; i < 5000; ++i) log.Note("data\\file%04d.dat: installed (%d bytes)", i, i);
    log.Failure("late.txt: not installed: %s", "the server answered \"HTTP/1.1 404 Not Found\"");
    for (int i = 0; i < 5000; ++i) log.Failure("bad%04d.txt: not installed", i);
    const std::string text = log.Text("Installation unsuccessful");

    EXPECT_LT(text.size(), RunLog::kFailureBytes + 2 * RunLog::kLineSize);
    const std::vector<std::string> events = Events(text);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0].rfind("Varnholt update run of 20", 0), 0u) << events[0];
    int late = 0;
    for (const std::string& event : events)
        late += event == "late.txt: not installed: the server answered \"HTTP/1.1 404 Not Found\"";
    EXPECT_EQ(late, 1);
    const std::string& leftOut = events[events.size() - 2];
    EXPECT_EQ(leftOut.front(), '(');
    EXPECT_NE(leftOut.find(" more lines left out)"), std::string::npos);
    EXPECT_EQ(events.back(), "Installation unsuccessful");
}

TEST(RunLog, CutsLongLines) {
    RunLog log;
    log.Note("%s", std::string(1000, 'x').c_str());
    const std::vector<std::string> events = Events(log.Text("end"));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], std::string(RunLog::kLineSize - 1, 'x'));
}

} // namespace
