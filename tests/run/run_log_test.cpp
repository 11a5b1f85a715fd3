#include "updater/run/run_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

// A run of many files stays a few KB, and failures logged after the ordinary events have
// filled their share are still there, with the count of what was left out and the last line.
TEST(RunLog, StaysSmallAndKeepsFailuresAndTheEnd) {
    RunLog log;
    for (int i = 0; i < 5000; ++i) log.Note("data\\file%04d.dat: installed (%d bytes)", i, i);
    log.Failure("late.txt: not installed: %s", "the server answered \"HTTP/1.1 404 Not Found\"");
    for (int i = 0; i < 5000; ++i) log.Failure("bad%04d.txt: not installed", i);
    const std::string text = log.Text("Installation unsuccessful");

    EXPECT_LT(text.size(), RunLog::kFailureBytes + 2 * RunLog::kLineSize);
    EXPECT_NE(text.find("late.txt: not installed: the server answered \"HTTP/1.1 404 Not "
                        "Found\"\r\n"),
              std::string::npos);
    const std::regex timed("(\\d\\d:\\d\\d:\\d\\d [^\r\n]+\r\n)+");
    EXPECT_TRUE(std::regex_match(text, timed));
    const std::regex tail(".*\\(\\d+ more lines left out\\)\r\n\\d\\d:\\d\\d:\\d\\d "
                          "Installation unsuccessful\r\n$");
    EXPECT_TRUE(std::regex_search(text, tail));
}

TEST(RunLog, CutsLongLines) {
    RunLog log;
    log.Note("%s", std::string(1000, 'x').c_str());
    const std::string text = log.Text("end");
    const std::size_t start = text.find('x');
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(text.find_first_not_of('x', start) - start, RunLog::kLineSize - 1);
}

} // namespace
