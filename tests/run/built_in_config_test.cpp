/*
 * Checks the update host and settings path that the updater carries in scrambled form. One test
 * descrambles the constants and compares them with values given as macros, the other searches the
 * built program's bytes.
 */
#include "updater/run/built_in_config.h"
#include "updater/settings/descramble_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string Descramble(const char* scrambled, std::size_t size) {
    std::string plain(size, '\0'); // room for the terminating zero
    // The sizes passed in count the closing zero, so size - 1 bytes are descrambled.
    DescrambleText(scrambled, plain.data(), static_cast<int>(size - 1));
    return plain.c_str();
}

TEST(BuiltInConfig, ScrambledValuesAreTheConfiguredOnes) {
    EXPECT_EQ(Descramble(kScrambledUpdateHost, sizeof kScrambledUpdateHost),
              VARNHOLT_TEST_UPDATE_HOST);
    EXPECT_EQ(Descramble(kScrambledSettingsPath, sizeof kScrambledSettingsPath),
              VARNHOLT_TEST_SETTINGS_PATH);
    EXPECT_EQ(sizeof kScrambledSettingsPath, 17u);
}

// The program holds the values only scrambled.
TEST(BuiltInConfig, ProgramHoldsNoPlainValue) {
    std::ifstream in(VARNHOLT_BIN_DIR "/updater", std::ios::binary);
    ASSERT_TRUE(in) << "the updater has not been built";
    const std::string program{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(program.find(VARNHOLT_TEST_SETTINGS_PATH), std::string::npos);
    EXPECT_EQ(program.find(std::string("http://") + VARNHOLT_TEST_UPDATE_HOST), std::string::npos);
    // Finding the scrambled path shows that the search does work on this program, so the misses
    // above mean something.
    EXPECT_NE(program.find(std::string(kScrambledSettingsPath)), std::string::npos);
}

} // namespace
