/*
 * Tests how the updater picks the server's files to fetch by comparing the server's list with the
 * kept one. Select builds a KeptListIndex over the kept entries and has SelectUpdateEntries return
 * the positions of the server entries that need an update. The results are held against tables
 * written by hand and against SelectByScan, the plain search. The last test covers
 * SelectUpdateFiles, which also copies the chosen entries into an update list.
 */
#include "tests/run/selection_by_scan.h"
#include "updater/run/update_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using fileset::FileInfo;

FileInfo Entry(const char* name, std::uint32_t checksum, std::uint32_t length = 100,
               std::uint64_t time = 1000) {
    FileInfo e{};
    std::strncpy(e.szFile, name, sizeof e.szFile);
    e.Checksum = checksum;
    e.FileLen = length;
    // The low word comes first: 0x01D9000012345678 is stored as 0x12345678, then 0x01D90000.
    e.LastWriteTime = {static_cast<std::uint32_t>(time), static_cast<std::uint32_t>(time >> 32)};
    return e;
}

std::vector<std::uint32_t> Select(const std::vector<FileInfo>& server,
                                  const std::vector<FileInfo>& kept) {
    KeptListIndex index;
    index.Build(kept.data(), static_cast<std::uint32_t>(kept.size()));
    return SelectUpdateEntries(server.data(), static_cast<std::uint32_t>(server.size()), index);
}

TEST(UpdateListSelection, Rules) {
    const std::uint64_t t = 0x01D9'0000'1234'5678ULL; // a time with both words in use
    struct Case {
        const char* name;
        std::vector<FileInfo> server;
        std::vector<FileInfo> kept;
        std::vector<std::uint32_t> selected;
    };
    // A kept entry matches when the checksum is equal and the name differs at most in letter case.
    // The server entry is selected if it has no match, if the lengths differ or if its time is
    // later. In "high word decides" the server's low word becomes 0 and its high word grows by
    // one, so comparing low words alone would take it for older.
    const Case cases[] = {
        {"no kept list: all, in server order",
         {Entry("b.txt", 1), Entry("a.txt", 2), Entry("c.txt", 3)},
         {},
         {0, 1, 2}},
        {"identical entry", {Entry("data\\a.bin", 7, 10, t)}, {Entry("data\\a.bin", 7, 10, t)}, {}},
        {"letter case differs",
         {Entry("DATA\\A.BIN", 7, 10, t)},
         {Entry("data\\a.bin", 7, 10, t)},
         {}},
        {"Windows-1252 capitals", {Entry("\xC9t\xE9\x8A", 7)}, {Entry("\xE9t\xC9\x9A", 7)}, {}},
        {"multiplication and division signs differ", {Entry("\xD7", 7)}, {Entry("\xF7", 7)}, {0}},
        {"server one tick later", {Entry("a", 7, 10, t + 1)}, {Entry("a", 7, 10, t)}, {0}},
        {"server one tick earlier", {Entry("a", 7, 10, t - 1)}, {Entry("a", 7, 10, t)}, {}},
        {"high word decides",
         {Entry("a", 7, 10, t + (1ULL << 32) - 0x12345678)},
         {Entry("a", 7, 10, t)},
         {0}},
        {"length differs", {Entry("a", 7, 11, t - 5)}, {Entry("a", 7, 10, t)}, {0}},
        {"checksum differs", {Entry("a", 8, 10, t)}, {Entry("a", 7, 10, t)}, {0}},
        {"name differs", {Entry("a2", 7, 10, t)}, {Entry("a", 7, 10, t)}, {0}},
        {"only the first kept match counts",
         {Entry("a", 7, 10, t)},
         {Entry("b", 7), Entry("A", 7, 10, t + 9), Entry("a", 7, 10, t - 9)},
         {}},
        {"first kept match older: selected though a later one is current",
         {Entry("a", 7, 10, t)},
         {Entry("a", 7, 10, t - 9), Entry("a", 7, 10, t)},
         {0}},
        {"server duplicates are compared on their own",
         {Entry("a", 7, 10, t), Entry("a", 7, 12, t), Entry("A", 7, 10, t + 1)},
         {Entry("a", 7, 10, t)},
         {1, 2}},
        {"empty names match", {Entry("", 7)}, {Entry("", 7)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Select(c.server, c.kept), c.selected);
        EXPECT_EQ(SelectByScan(c.server, c.kept), c.selected);
    }
}

TEST(UpdateListSelection, UnterminatedNames) {
    FileInfo full = Entry("", 7);
    std::memset(full.szFile, 'q', sizeof full.szFile);
    FileInfo upper = full;
    // Names that fill all 64 bytes must still match without regard to case, with the comparison
    // ending at the field's end. The zero in byte 63 below makes a name of 63 characters, which is
    // a different one.
    std::memset(upper.szFile, 'Q', sizeof upper.szFile);
    FileInfo shorter = full;
    shorter.szFile[63] = 0;
    EXPECT_EQ(Select({full}, {upper}), std::vector<std::uint32_t>{});
    EXPECT_EQ(Select({full}, {shorter}), std::vector<std::uint32_t>{0});
}

// Many entries of few checksums, names that collide in case, duplicates and times on both
// sides: the index agrees with the scan entry for entry.
TEST(UpdateListSelection, AgreesWithScanOnMixedLists) {
    std::uint32_t seed = 12345;
    // The fixed seed lets a failing run be repeated. The lowest bits of such a generator have
    // short periods (bit 0 merely alternates), so the low byte is shifted away.
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xFFFF; };
    std::vector<FileInfo> server, kept;
    for (int i = 0; i < 3000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, (next() & 1) ? "Dir\\File%u" : "dir\\file%u",
                      next() % 500);
        // 500 names and 4 checksums give 2000 different keys for 3000 entries, so each list is
        // sure to hold duplicates.
        server.push_back(Entry(name, next() % 4, 100 + next() % 2, 1000 + next() % 3));
        std::snprintf(name, sizeof name, (next() & 1) ? "DIR\\FILE%u" : "dir\\file%u",
                      next() % 500);
        kept.push_back(Entry(name, next() % 4, 100 + next() % 2, 1000 + next() % 3));
    }
    const std::vector<std::uint32_t> selected = Select(server, kept);
    EXPECT_EQ(selected, SelectByScan(server, kept));
    // An empty or a complete selection would let the two searches agree without testing much.
    EXPECT_GT(selected.size(), 100u);
    EXPECT_LT(selected.size(), server.size());
}

TEST(UpdateListSelection, FillsTheUpdateList) {
    auto server = std::make_unique<fileset::sFILE_SETINFO>();
    auto update = std::make_unique<fileset::sFILE_SETINFO>();
    server->FileCount = 3;
    server->Files[0] = Entry("a", 1);
    server->Files[1] = Entry("b", 2);
    server->Files[2] = Entry("c", 3);
    const std::vector<FileInfo> kept = {Entry("b", 2)};
    KeptListIndex index;
    index.Build(kept.data(), 1);
    // A stale count must be replaced, not added to.
    update->FileCount = 99;
    // The result gives positions in the server list, 0 and 2, while the copies are packed into
    // places 0 and 1.
    EXPECT_EQ(SelectUpdateFiles(*server, index, *update), (std::vector<std::uint32_t>{0, 2}));
    ASSERT_EQ(update->FileCount, 2u);
    EXPECT_EQ(std::memcmp(&update->Files[0], &server->Files[0], sizeof(FileInfo)), 0);
    EXPECT_EQ(std::memcmp(&update->Files[1], &server->Files[2], sizeof(FileInfo)), 0);
    // The index hands out pointers into the caller's array, so that array must stay in place as
    // long as they are used.
    EXPECT_EQ(index.FindFirstMatch(server->Files[1]), &kept[0]);
    EXPECT_EQ(index.FindFirstMatch(server->Files[0]), nullptr);
}

} // namespace
