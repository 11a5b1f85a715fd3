/*
 * Tests the settings file, a small bitmap with text lines of keys and values behind its pixels,
 * and the helpers that read it. LoadBMP fetches the text, creating a file of defaults if there is
 * none, and ParseRegData then turns it into the RegData record. MakeBMP writes a record back to a
 * file, and MakeRegText puts one into RegText. SettingsFile gives each file test a folder of its
 * own.
 */
#include "updater/settings/bmp_reg_file.h"
#include "updater/settings/descramble_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Compared byte for byte with a newly created file, so the order of the lines and the blank before
// each line end matter.
const char kDefaultText[] =
    "*Graphic 1 \r\n*Network 1 \r\n*ColorBPP 16 \r\n*MotionBlur false \r\n"
    "*CameraSight OFF \r\n*ScreenSize 0 \r\n*MicOption OFF \r\n*Sound On \r\n"
    "*CameraInvert false \r\n*Server1 0.0.0.0 \r\n*Server2 0.0.0.0 \r\n"
    "*Server3 0.0.0.0 \r\n*ServerName NoServerName \r\n*Version 10 \r\n"
    "*TestVersion 10 \r\n*FullMode Off \r\n";

std::vector<std::uint8_t> ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class SettingsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("settings_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An aborted run may have left the folder behind; removing it makes the test start without
        // a settings file.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "vhreg.bmp").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file of the game's layout whose text part is text.
    void WriteSettings(const std::string& text) {
        // Apart from the signature and the text the file is zero, so a shorter text is ended by
        // zeros. The copy below checks no length: text may have at most kFileSize - kTextOffset
        // bytes.
        std::vector<char> bytes(BmpRegFile::kFileSize, 0);
        bytes[0] = 'B';
        bytes[1] = 'M';
        std::memcpy(bytes.data() + BmpRegFile::kTextOffset, text.data(), text.size());
        std::ofstream(path_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    fs::path dir_;
    std::string path_;
};

TEST(DescrambleText, InvertsEveryBitAndTerminates) {
    const char source[] = {'\x8c', '\x86', '\x8c', '\x8b', '\x9a', '\x92', '\xa3', '\x89', 0};
    char out[16];
    std::memset(out, 'x', sizeof out);
    DescrambleText(source, out, 8);
    // Each byte is inverted: 0x8c becomes 0x73, the letter s. The length passed in, 8, sets how
    // many bytes are compared here.
    EXPECT_EQ(std::memcmp(out, "system\\v", 8), 0);
    out[8] = 0; // the caller's extra zero byte
    EXPECT_STREQ(out, "system\\v");
    // 0xff inverts to zero, so descrambled output can itself hold a zero byte.
    DescrambleText("\xff", out, 1);
    EXPECT_EQ(out[0], 0);
}

TEST(FindKey, WordStartAndCase) {
    struct Case {
        const char* text;
        const char* key;
        int at; // -1: not found
    };
    // A key is found in either letter case, but not right behind a letter or digit. A refused
    // place does not end the search: in the fifth row the key at 1 is passed over and the one at
    // 12 is found.
    const Case cases[] = {
        {"*Graphic 3", "*Graphic", 0},
        {"x *graphic 3", "*Graphic", 2},
        {"a*Graphic 3", "*Graphic", -1}, // a letter before the key
        {"9*Graphic 3", "*Graphic", -1}, // a digit before it
        {"a*Graphic 1 *Graphic 2", "*Graphic", 12},
        {"*Graphi", "*Graphic", -1}, // the text ends inside the key
        {"", "*Graphic", -1},
    };
    for (const Case& c : cases) {
        const char* found = FindKey(c.text, c.key);
        EXPECT_EQ(found ? int(found - c.text) : -1, c.at) << c.text;
    }
}

TEST(GetKeyValues, NumbersAndWords) {
    // The return value tells whether the key was found, not whether a number followed: "x" still
    // gives 1 and sets n to 0. Numbers too large for 32 bits become INT32_MAX. Without the key n
    // keeps its value, so a caller can set a default beforehand.
    std::int32_t n = 77;
    EXPECT_EQ(GetKeyInt("*Version   42abc", "*Version", n), 1);
    EXPECT_EQ(n, 42);
    EXPECT_EQ(GetKeyInt("*Version -7", "*Version", n), 1);
    EXPECT_EQ(n, -7);
    EXPECT_EQ(GetKeyInt("*Version x", "*Version", n), 1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(GetKeyInt("*Version 99999999999", "*Version", n), 1);
    EXPECT_EQ(n, INT32_MAX);
    n = 77;
    EXPECT_EQ(GetKeyInt("*Versio 1", "*Version", n), 0);
    EXPECT_EQ(n, 77);

    struct Case {
        const char* text;
        int capacity;
        const char* value;
    };
    // The capacity counts the closing zero, so 20 leaves room for 19 characters. A key with
    // nothing behind it is still found and gives an empty value.
    const Case cases[] = {
        {"*Server1 1.2.3.4 \r\n", 20, "1.2.3.4"},
        {"*Server1 two words \r\n", 32, "two"},
        {"*Server1 1234567890123456789012345 \r\n", 20, "1234567890123456789"},
        {"*Server1host,next", 20, "host"}, // no space: cut at the comma
        {"*Server1host\tnext", 20, "host"},
        {"*Server1 \r\n", 20, ""}, // behind a space a space or the line end ends the value
        {"*Server1 10.0.0.1\r\n*Server2 \r\n", 20, "10.0.0.1"},
        {"*Server1", 20, ""},
    };
    for (const Case& c : cases) {
        char out[40];
        // The filling shows whether GetKeyString writes the closing zero itself.
        std::memset(out, 'x', sizeof out);
        ASSERT_EQ(GetKeyString(c.text, "*Server1", out, c.capacity), 1) << c.text;
        EXPECT_STREQ(out, c.value) << c.text;
    }
    char out[8] = "kept";
    EXPECT_EQ(GetKeyString("*Server2 x", "*Server1", out, sizeof out), 0);
    EXPECT_STREQ(out, "kept");
}

TEST_F(SettingsFile, MissingFileIsCreatedWithDefaults) {
    BmpRegFile settings;
    EXPECT_EQ(settings.LoadBMP(path_.c_str()), 1);
    settings.ParseRegData();
    EXPECT_STREQ(settings.szRegPath, path_.c_str());

    const std::vector<std::uint8_t> bytes = ReadAll(path_);
    // 54 header bytes, 8 x 8 pixels of 3 bytes and 1024 bytes of text: 54 + 192 + 1024 = 1270. The
    // size in the header is 246, so the text lies behind the end of the bitmap proper.
    ASSERT_EQ(bytes.size(), 1270u);
    const std::uint8_t header[54] = {'B', 'M', 246, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0,
                                     0,   40,  0,   0, 0, 8, 0, 0, 0,  8, 0,  0, 0,
                                     1,   0,   24,  0, 0, 0, 0, 0, 19, 0, 0,  0};
    // The array's unlisted last bytes are zero and are compared too.
    EXPECT_EQ(std::memcmp(bytes.data(), header, sizeof header), 0);
    // Pixels are stored as blue, green, red, so all 64 are yellow. A row takes 24 bytes, a
    // multiple of four, and needs no padding.
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(bytes[54 + 3 * i], 0x00);
        EXPECT_EQ(bytes[55 + 3 * i], 0xFF);
        EXPECT_EQ(bytes[56 + 3 * i], 0xFF);
    }
    const std::string text(reinterpret_cast<const char*>(bytes.data()) + 246, 1024);
    EXPECT_EQ(text.substr(0, std::strlen(kDefaultText)), kDefaultText);
    EXPECT_EQ(text.find_first_not_of('\0', std::strlen(kDefaultText)), std::string::npos);

    const sREG_DATA& d = settings.RegData;
    EXPECT_EQ(d.Graphic, 1);
    EXPECT_EQ(d.ColorBPP, 16);
    EXPECT_EQ(d.Sound, 1);
    EXPECT_EQ(d.FullMode, 0);
    EXPECT_EQ(d.Version, 10);
    EXPECT_EQ(d.TestVersion, 10);
    EXPECT_STREQ(d.ServerName, "NoServerName");
    EXPECT_STREQ(d.Server3, "0.0.0.0");
}

TEST_F(SettingsFile, ParseTable) {
    struct Case {
        const char* name;
        const char* text;
        void (*check)(const sREG_DATA&);
    };
    // Keys are found in whatever order they stand, and unknown ones are passed over. Each flag
    // looks for its own spelling: Sound needs "On" and CameraSight "ON", while "untrue" sets
    // MotionBlur because it contains "true".
    const Case cases[] = {
        {"other order, lower case, extra lines",
         "*fullmode On \r\n*junk 5 \r\n*VERSION 33 \r\n*graphic 4 \r\n*Server2 9.9.9.9 \r\n",
         [](const sREG_DATA& d) {
             EXPECT_EQ(d.FullMode, 1);
             EXPECT_EQ(d.Version, 33);
             EXPECT_EQ(d.Graphic, 4);
             EXPECT_STREQ(d.Server2, "9.9.9.9");
         }},
        {"two-word server name", "*ServerName Big Hall \r\n",
         [](const sREG_DATA& d) { EXPECT_STREQ(d.ServerName, "Big"); }},
        {"key behind a letter", "x*Version 5 \r\n",
         [](const sREG_DATA& d) { EXPECT_EQ(d.Version, 0); }},
        {"flags are case-sensitive substrings",
         "*Sound ON \r\n*MotionBlur untrue \r\n*CameraSight ON \r\n*MicOption on \r\n",
         [](const sREG_DATA& d) {
             EXPECT_EQ(d.Sound, 0);
             EXPECT_EQ(d.MotionBlur, 1);
             EXPECT_EQ(d.CameraSight, 1);
             EXPECT_EQ(d.MicOption, 0);
         }},
        {"long address keeps 19 characters", "*Server1 1234567890123456789012345 \r\n",
         [](const sREG_DATA& d) { EXPECT_STREQ(d.Server1, "1234567890123456789"); }},
        {"missing keys: zero and empty", "*Graphic 2 \r\n",
         [](const sREG_DATA& d) {
             EXPECT_EQ(d.Graphic, 2);
             EXPECT_EQ(d.Network, 0);
             EXPECT_EQ(d.Sound, 0);
             EXPECT_STREQ(d.ServerName, "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.text);
        // A new object for each row keeps values of the row before from hiding a missing key.
        BmpRegFile settings;
        settings.LoadBMP(path_.c_str());
        settings.ParseRegData();
        c.check(settings.RegData);
    }
}

TEST_F(SettingsFile, TextFillingAllOfItsBytesIsReadWithinThem) {
    std::string text = "*Version 12 \r\n";
    // Most keys are missing here, so the search for them runs through the whole text and must stop
    // at its length, as no zero ends it.
    text.resize(BmpRegFile::kRegTextSize, 'z'); // no zero byte anywhere
    WriteSettings(text);
    BmpRegFile settings;
    settings.LoadBMP(path_.c_str());
    settings.ParseRegData();
    EXPECT_EQ(settings.RegData.Version, 12);
}

TEST_F(SettingsFile, ShortFileLeavesTextAsItWas) {
    std::ofstream(path_, std::ios::binary) << "BM short";
    BmpRegFile settings;
    // Set before loading: the 8-byte file ends before the text part, so LoadBMP has nothing to put
    // in its place. Defaults are written for a missing file, not for a short one.
    std::strcpy(settings.RegText, "*Version 8 ");
    settings.LoadBMP(path_.c_str());
    settings.ParseRegData();
    EXPECT_EQ(settings.RegData.Version, 8);
    EXPECT_EQ(ReadAll(path_).size(), 8u); // not rewritten
}

// Found by fuzzing: lines without their trailing blank (as an editor that strips them leaves
// them) made a text value take in the line end and the next key, and the rewrite then put that
// key before its own line, so the next read lost the second address.
TEST_F(SettingsFile, LinesWithoutTrailingBlanksSurviveRewrites) {
    WriteSettings("*Server1 10.0.0.1\r\n*Server2 10.0.0.2\r\n*Server3\r\n*ServerName Hall\r\n");
    // The second round reads what the first one wrote, so damage done by the rewrite shows there.
    for (int rewrite = 0; rewrite < 2; ++rewrite) {
        BmpRegFile settings;
        settings.LoadBMP(path_.c_str());
        settings.ParseRegData();
        EXPECT_STREQ(settings.RegData.Server1, "10.0.0.1");
        EXPECT_STREQ(settings.RegData.Server2, "10.0.0.2");
        EXPECT_STREQ(settings.RegData.Server3, "");
        EXPECT_STREQ(settings.RegData.ServerName, "Hall");
        settings.MakeBMP(settings.szRegPath, settings.RegData);
    }
}

TEST_F(SettingsFile, RewriteKeepsSettingsAndNormalises) {
    WriteSettings("*Graphic 3 \r\n*Sound On \r\n*MotionBlur true \r\n*ServerName Hall \r\n"
                  "*Server1 10.0.0.1 \r\n*Version 41 \r\n*TestVersion 7 \r\n*Extra 1 \r\n");
    BmpRegFile settings;
    settings.LoadBMP(path_.c_str());
    settings.ParseRegData();
    settings.RegData.Version = 42;
    EXPECT_EQ(settings.MakeBMP(settings.szRegPath, settings.RegData), 1);

    const std::vector<std::uint8_t> after = ReadAll(path_);
    ASSERT_EQ(after.size(), 1270u);
    const std::string text(reinterpret_cast<const char*>(after.data()) + 246);
    // The rewrite uses a fixed order, drops the unknown *Extra and adds the missing keys as zero,
    // off or empty. An empty address leaves two blanks, one behind the key and one behind the
    // value.
    EXPECT_EQ(text, "*Graphic 3 \r\n*Network 0 \r\n*ColorBPP 0 \r\n*MotionBlur true \r\n"
                    "*CameraSight OFF \r\n*ScreenSize 0 \r\n*MicOption OFF \r\n*Sound On \r\n"
                    "*CameraInvert false \r\n*Server1 10.0.0.1 \r\n*Server2  \r\n*Server3  \r\n"
                    "*ServerName Hall \r\n*Version 42 \r\n*TestVersion 7 \r\n*FullMode Off \r\n");

    BmpRegFile again;
    again.LoadBMP(path_.c_str());
    again.ParseRegData();
    // This compares whole records, including the bytes behind the end of each string, so both
    // parses must leave the same bytes there.
    EXPECT_EQ(std::memcmp(&again.RegData, &settings.RegData, sizeof(sREG_DATA)), 0);
    EXPECT_EQ(again.RegData.Version, 42);
}

TEST_F(SettingsFile, UnwritableFileKeepsDefaultsInMemory) {
    // The parent folders do not exist, so the file cannot be created, yet the default text must
    // still be there to parse.
    const std::string missing = (dir_ / "no" / "such" / "vhreg.bmp").string();
    BmpRegFile settings;
    settings.LoadBMP(missing.c_str());
    settings.ParseRegData();
    EXPECT_EQ(settings.RegData.Version, 10);
    EXPECT_STREQ(settings.RegData.ServerName, "NoServerName");
    EXPECT_FALSE(fs::exists(missing));
}

TEST(MakeRegText, LongestRecordFitsAndUnterminatedFieldsStayInside) {
    BmpRegFile settings;
    sREG_DATA record{};
    // The smallest value has the longest decimal form, 11 characters with its sign.
    record.Graphic = INT32_MIN;
    // With no zero in them, these fields must be written by their width: 32 characters for the
    // name and 20 for the address.
    std::memset(record.ServerName, 'n', sizeof record.ServerName); // no zero byte
    std::memset(record.Server1, '1', sizeof record.Server1);
    settings.MakeRegText(record);
    const std::string text(settings.RegText, strnlen(settings.RegText, sizeof settings.RegText));
    EXPECT_NE(text.find("*Graphic -2147483648 \r\n"), std::string::npos);
    EXPECT_NE(text.find("*ServerName " + std::string(32, 'n') + " \r\n"), std::string::npos);
    EXPECT_NE(text.find("*Server1 " + std::string(20, '1') + " \r\n"), std::string::npos);
    // Staying below 1024 leaves room for a closing zero.
    EXPECT_LT(text.size(), 1024u);
}

} // namespace
