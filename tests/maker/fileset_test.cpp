#include "fileset/fileset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint32_t Sum(std::vector<std::uint8_t> bytes) {
    return fileset::ArchiveHeaderSum(bytes.data(), bytes.size());
}

// The count byte, the sum byte, headerSize zero header bytes and `extra` bytes of data.
std::vector<std::uint8_t> Archive(std::uint8_t headerSize, std::size_t extra) {
    std::vector<std::uint8_t> bytes(2 + headerSize + extra, 0);
    bytes[0] = headerSize;
    return bytes;
}

TEST(ArchiveHeaderSum, FollowsTheCountByte) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::uint32_t sum;
    };
    std::vector<std::uint8_t> header = {3, 0, 10, 20, 30, 99};
    // Count 3 covers 4 bytes after the count byte: 0 + 10 + 20 + 30; the 99 is past them.
    std::vector<std::uint8_t> negative = {0x80, 5, 5, 5};
    std::vector<std::uint8_t> signedBytes = {1, 0xFF, 0xFF}; // -1 + -1
    const Case cases[] = {
        {"count 3", header, 60},
        {"0x00 0x05", {0x00, 0x05}, 5},
        {"0x00 0xFB", {0x00, 0xFB}, 0xFB},
        {"first byte 0x80", negative, 0},
        {"first byte 0xFF", {0xFF, 1, 2}, 0},
        {"signed bytes", signedBytes, 0xFE},
        {"empty file", {}, 0},
        {"count byte only", {0x05}, 0},
        {"archive ends early", {4, 1, 2}, 3},
    };
    for (const Case& c : cases) EXPECT_EQ(Sum(c.bytes), c.sum) << c.what;
}

TEST(ArchiveHeaderSum, LzhHeaderGivesTwiceItsSumByte) {
    // The count is the header size H and the next byte the sum of the H header bytes: both are
    // covered, the member data after the header is not.
    std::vector<std::uint8_t> bytes = Archive(40, 4);
    std::uint32_t headerSum = 0;
    for (int i = 0; i < 40; ++i) headerSum += bytes[2 + i] = std::uint8_t(i * 37 + 11);
    bytes[1] = std::uint8_t(headerSum);
    EXPECT_EQ(Sum(bytes), (2 * headerSum) & 0xFF);
    bytes[42] = 9;
    EXPECT_EQ(Sum(bytes), (2 * headerSum) & 0xFF);
}

TEST(ArchiveHeaderSum, CountOf127Ends) {
    // The 8-bit counter cannot pass 127: exactly the 128 bytes after the count byte are covered.
    std::vector<std::uint8_t> bytes(300, 1);
    bytes[0] = 0x7F;
    EXPECT_EQ(Sum(bytes), 128u);
    bytes.resize(50);
    EXPECT_EQ(Sum(bytes), 49u);
}

TEST(SetVersion, AcceptedRange) {
    EXPECT_FALSE(fileset::IsAcceptedSetVersion(14336));
    EXPECT_TRUE(fileset::IsAcceptedSetVersion(fileset::kSetVersion));
    EXPECT_TRUE(fileset::IsAcceptedSetVersion(14590));
    EXPECT_FALSE(fileset::IsAcceptedSetVersion(14591));
}

TEST(StorePath, PadsWithZerosAndCutsAt63) {
    char field[fileset::kPathFieldSize];
    std::memset(field, 'x', sizeof field);
    EXPECT_TRUE(fileset::StorePath(field, "data\\b.txt"));
    EXPECT_STREQ(field, "data\\b.txt");
    for (std::size_t i = 10; i < sizeof field; ++i) EXPECT_EQ(field[i], 0) << i;

    const std::string exact(63, 'a');
    EXPECT_TRUE(fileset::StorePath(field, exact.c_str()));
    EXPECT_EQ(std::string(field), exact);

    const std::string longer(64, 'b');
    EXPECT_FALSE(fileset::StorePath(field, longer.c_str()));
    EXPECT_EQ(std::string(field), std::string(63, 'b'));
    EXPECT_EQ(field[63], 0);
}

TEST(IsRefusedFirstSlot, RefusesNestedAndSpecialNames) {
    struct Case {
        const char* path;
        bool refused;
    };
    const Case cases[] = {
        {"data", false}, {"data\\sub", true}, {"a/b", true},      {"c:", true},
        {"x*", true},    {"what?", true},     {"\"q\"", true},    {"<a>", true},
        {"a|b", true},   {"", false},         {"sound.1", false},
    };
    for (const Case& c : cases) {
        char slot[fileset::kFolderSlotSize];
        fileset::StorePath(slot, c.path);
        EXPECT_EQ(fileset::IsRefusedFirstSlot(slot), c.refused) << c.path;
    }
}

} // namespace
