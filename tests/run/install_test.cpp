/*
 * Tests two helpers that work on a list entry's fixed name field: the texts shown while an entry
 * is installed, and the check that a listed name stays inside the game folder. Named builds the
 * entries for both tables.
 */
#include "updater/run/install.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

fileset::FileInfo Named(const std::string& name) {
    fileset::FileInfo entry{};
    // A 64-byte name fills the field and leaves no zero in it, which the last row of each table
    // needs.
    std::memcpy(entry.szFile, name.data(), std::min(name.size(), sizeof entry.szFile));
    return entry;
}

TEST(EntryTexts, NamesCountersAndPercentages) {
    struct Case {
        std::string name;
        unsigned cnt, count;
        const char *step, *counter, *percent;
    };
    // Percentages are cut, not rounded: 3 of 7 is 42.8 and shows as 42 %. A null step marks the
    // row whose expected text is put together in the loop.
    const Case cases[] = {
        {"readme.txt", 0, 10, "Installing : readme.txt", "[0/10]", "0 %"},
        {"data\\maps\\abcdefghijklmno", 3, 7, "Installing : data\\maps\\abcdefghijklmno", "[3/7]",
         "42 %"}, // 25 characters: whole
        {"data\\maps\\abcdefghijklmnop", 9, 10, "Installing : ..\\abcdefghijklmnop", "[9/10]",
         "90 %"}, // 26 characters: the last part
        {"abcdefghijklmnopqrstuvwxyz", 1, 3, "Installing : ..abcdefghijklmnopqrstuvwxyz", "[1/3]",
         "33 %"}, // long without a backslash: whole, behind the dots
        {std::string(64, 'q'), 0, 1, nullptr, "[0/1]", "0 %"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntryTexts texts = MakeEntryTexts(Named(c.name), c.cnt, c.count);
        if (c.step) {
            EXPECT_STREQ(texts.step, c.step);
        } else {
            EXPECT_EQ(texts.step, "Installing : .." + c.name); // unterminated: its 64 bytes
        }
        EXPECT_STREQ(texts.counter, c.counter);
        EXPECT_STREQ(texts.percent, c.percent);
    }
}

TEST(IsSafeListName, RefusesNamesThatLeaveTheGameFolder) {
    struct Case {
        std::string name;
        bool safe;
    };
    // Two dots are refused as a whole path part, behind either kind of slash, but accepted within
    // a longer part such as a..b.
    const Case cases[] = {
        {"data\\maps\\first.map", true},
        {"readme.txt", true},
        {"a..b\\c", true},
        {"", false},
        {"..\\x", false},
        {"data\\..\\..\\x", false},
        {"C:\\x", false},
        {"\\x", false},
        {"/x", false},
        {"data/../x", false},
        {"x:y", false},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false}, // no zero within the field
    };
    for (const Case& c : cases) {
        const fileset::FileInfo entry = Named(c.name);
        EXPECT_EQ(IsSafeListName(entry.szFile), c.safe) << c.name;
    }
}

} // namespace
