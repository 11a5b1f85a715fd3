/*
 * Checks the text helpers of the HTTP client against tables of inputs and expected results:
 * splitting a URL into host and path, escaping a file name and joining it into an archive URL, and
 * finding keys and numbers in reply text. The tests share no state, and each passes its own
 * fixed-size buffers. Two ways of failing are kept apart: the URL builders empty their outputs
 * when something does not fit, while a key that is not found leaves the caller's buffer as it was.
 */
#include "updater/http/url.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct SplitCase {
    const char* url;
    const char* server;
    const char* path;
};

TEST(SplitHttpUrl, SplitsHostAndPath) {
    const SplitCase cases[] = {
        {"http://host/dir/name", "host", "/dir/name"},
        {"host/dir", "host", "/dir"},
        {"http://host", "host", ""},
        {"", "", ""},
        {"http://", "", ""},
        {"http://127.0.0.1:8080/a/b.asp", "127.0.0.1:8080", "/a/b.asp"},
        {"ftp://h/x?y=1", "h", "/x?y=1"},      // the scheme is not looked at
        {"http://host//x/y", "host/", "/x/y"}, // a doubled '/' does not open the path
        {"http://host/", "host", "/"},
        {"a/b//c", "a", "/b//c"}, // "//" behind the path is part of it
        {"//host/p", "host", "/p"},
    };
    for (const auto& c : cases) {
        // Both buffers start with junk so that an expected empty host or path proves that a
        // terminating zero was written.
        char server[kUrlSize] = "junk";
        char path[kUrlSize] = "junk";
        // Even an empty URL counts as success; 0 is kept for URLs that are too long.
        EXPECT_EQ(SplitHttpUrl(c.url, server, path), 1) << c.url;
        EXPECT_STREQ(server, c.server) << c.url;
        EXPECT_STREQ(path, c.path) << c.url;
    }
}

TEST(SplitHttpUrl, OutputsMayBeNull) {
    char server[kUrlSize];
    char path[kUrlSize];
    EXPECT_EQ(SplitHttpUrl("http://a/b", server, nullptr), 1);
    EXPECT_STREQ(server, "a");
    EXPECT_EQ(SplitHttpUrl("http://a/b", nullptr, path), 1);
    EXPECT_STREQ(path, "/b");
}

TEST(SplitHttpUrl, RefusesUrlsThatDoNotFitTheRequest) {
    const std::string fits = "http://h/" + std::string(kUrlSize - 10, 'x');
    ASSERT_EQ(fits.size(), static_cast<std::size_t>(kUrlSize - 1));
    char server[kUrlSize];
    char path[kUrlSize];
    EXPECT_EQ(SplitHttpUrl(fits.c_str(), server, path), 1);
    EXPECT_EQ(std::strlen(path), fits.size() - 8);
    const std::string tooLong = fits + "x";
    EXPECT_EQ(SplitHttpUrl(tooLong.c_str(), server, path), 0);
    EXPECT_STREQ(server, "");
    EXPECT_STREQ(path, "");
}

// The entry starts zeroed and at most size - 1 bytes are copied, so szFile is always terminated
// here; a longer name is cut.
fileset::FileInfo Entry(const char* name) {
    fileset::FileInfo entry{};
    std::strncpy(entry.szFile, name, sizeof entry.szFile - 1);
    return entry;
}

// A backslash becomes '/', but a '/' already in the name is escaped as %2F. An apostrophe is
// doubled as well as escaped, so one byte can grow to six.
TEST(EncodeUrlFileName, EscapesByteClasses) {
    const std::pair<const char*, const char*> cases[] = {
        {"data\\sub\\x.bmp", "data/sub/x%2Ebmp"},
        {"it's.bmp", "it%27%27s%2Ebmp"},
        {"Data09\\Sub\\Abc123", "Data09/Sub/Abc123"},
        {"a b\"!#$%&()*+,-./", "a%20b%22%21%23%24%25%26%28%29%2A%2B%2C%2D%2E%2F"},
        {":;<=>?@", "%3A%3B%3C%3D%3E%3F%40"},
        {"[]^_`{|}~\x7f", "[]^_`{|}~\x7f"},
        {"\x01\x1f", "%01%1F"},
        {"\x80\xe4\xff", "\x80\xe4\xff"}, // multi-byte code pages pass through
        {"", ""},
    };
    for (const auto& [name, escaped] : cases) {
        char out[kEscapedNameSize];
        EXPECT_EQ(EncodeUrlFileName(Entry(name), out), out) << name;
        EXPECT_STREQ(out, escaped) << name;
    }
}

TEST(EncodeUrlFileName, RefusesWhatDoesNotFit) {
    char out[kEscapedNameSize];
    // 63 dots: 189 bytes and the zero fit in 192.
    EXPECT_NE(EncodeUrlFileName(Entry(std::string(63, '.').c_str()), out), nullptr);
    EXPECT_EQ(std::strlen(out), 189u);
    // 32 apostrophes: 192 bytes, one too many.
    EXPECT_EQ(EncodeUrlFileName(Entry(std::string(32, '\'').c_str()), out), nullptr);
    EXPECT_STREQ(out, "");
    // A field without a terminating zero is read to its end only.
    fileset::FileInfo full{};
    // Fills the field to its last byte, leaving no zero inside it. FileLen holds four 'A' bytes,
    // so reading on into it would show up behind the 64 'a's.
    std::memset(full.szFile, 'a', sizeof full.szFile);
    full.FileLen = 0x41414141;
    EXPECT_NE(EncodeUrlFileName(full, out), nullptr);
    EXPECT_EQ(std::string(out), std::string(64, 'a'));
}

TEST(MakeArchiveUrl, JoinsPathNameAndSuffix) {
    char url[kUrlSize];
    EXPECT_EQ(MakeArchiveUrl("http://h/upd", Entry("data\\x.bmp"), url), 1);
    EXPECT_STREQ(url, "http://h/upd/data/x%2Ebmp%2Eupw");
    const std::string longPath = "http://h/" + std::string(200, 'p');
    // 209 characters of path, a '/', 39 of name and 6 for "%2Eupw" make 255, which still fits with
    // the zero. One more 'n' in the next check is too many.
    EXPECT_EQ(MakeArchiveUrl(longPath.c_str(), Entry(std::string(39, 'n').c_str()), url), 1);
    EXPECT_EQ(MakeArchiveUrl(longPath.c_str(), Entry(std::string(40, 'n').c_str()), url), 0);
    EXPECT_STREQ(url, "");
    // The joined URL would be 8 + 1 + 240 + 6 = 255 characters and fit; it is the escaped name, 40
    // times 6 bytes, that exceeds its own limit of 192.
    EXPECT_EQ(MakeArchiveUrl("http://h", Entry(std::string(40, '\'').c_str()), url), 0);
    EXPECT_STREQ(url, "");
}

// A match returns the length of the key, 12 here, which is the offset of the value. 0 means no
// match, and an empty key gives 0 too.
TEST(MatchKey, MatchesWholeKeyExactly) {
    EXPECT_EQ(MatchKey("UPDATE_INFO=", "UPDATE_INFO=x"), 12);
    EXPECT_EQ(MatchKey("UPDATE_INFO=", "UPDATE_DIRINFO=x"), 0);
    EXPECT_EQ(MatchKey("UPDATE_INFO=", "update_info=x"), 0);
    EXPECT_EQ(MatchKey("UPDATE_INFO=", "UPDATE_INF"), 0); // the text ends first
    EXPECT_EQ(MatchKey("", "anything"), 0);
}

struct FindCase {
    const char* text;
    const char* key;
    // Passed as the size of the value buffer; the small sizes in the table force a cut although
    // the real buffer has 256 bytes.
    int size;
    const char* value; // null: not found
};

TEST(FindKeyValue, FindsFirstOccurrenceAndItsLine) {
    const FindCase cases[] = {
        {"Content-Length: 1234\r\n", "Content-Length:", 256, " 1234"},
        {"A=x  \r\nB=y", "A=", 256, "x"},
        {"A=  x\t \r\n", "A=", 256, "  x\t"}, // only spaces are trimmed
        {"A=   \n", "A=", 256, ""},
        {"zzA=1\nA=2", "A=", 256, "1"},                    // mid-line, first wins
        {"A=abcdef", "A=", 4, "abc"},                      // cut after size - 1
        {"A=ab   cdef", "A=", 6, "ab"},                    // cut, then trimmed
        {"xxUPDATE_VER", "UPDATE_VERSION=", 256, nullptr}, // key cut off at the end
        {"", "A=", 256, nullptr},
        {"UPDATE_DIRINFO=d\nUPDATE_INFO=i", "UPDATE_INFO=", 256, "i"},
    };
    for (const auto& c : cases) {
        char value[256] = "unchanged";
        const char* at = FindKeyValue(c.text, c.key, value, c.size);
        if (c.value == nullptr) {
            EXPECT_EQ(at, nullptr) << c.text;
            EXPECT_STREQ(value, "unchanged") << c.text;
        } else {
            ASSERT_NE(at, nullptr) << c.text;
            // The result points just behind the key, at the start of the value in the text, so
            // stepping back by the key's length must land on the key.
            EXPECT_EQ(std::strncmp(at - std::strlen(c.key), c.key, std::strlen(c.key)), 0);
            EXPECT_STREQ(value, c.value) << c.text;
        }
    }
    // With a null buffer and size 0 the call only tells whether and where the key occurs.
    EXPECT_NE(FindKeyValue("A=1", "A=", nullptr, 0), nullptr);
}

TEST(TrimRight, DropsTrailingSpacesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"abc   ", "abc"}, {"   ", ""}, {" a b ", " a b"}, {"a\t", "a\t"}, {"", ""}};
    for (const auto& [in, out] : cases) {
        char s[16];
        std::strcpy(s, in);
        // The return value is the length after trimming, so a string of nothing but spaces gives
        // 0.
        EXPECT_EQ(TrimRight(s), static_cast<int>(std::strlen(out)));
        EXPECT_STREQ(s, out);
    }
}

// Leading white space and one sign are accepted, reading stops at the first character that is not
// a digit, and no digits give 0. Values beyond 32 bits stick at the nearest limit instead of
// wrapping.
TEST(ParseDecimal, ReadsLikeTheCLibrary) {
    const std::pair<const char*, int> cases[] = {
        {" 1234", 1234},
        {"\t-200\r", -200},
        {"+7x", 7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"99999999999", INT32_MAX},
        {"-99999999999", INT32_MIN},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(ParseDecimal(text), value) << text;
}

} // namespace
