// Extraction of LZH archives made by jlha (committed fixtures, and larger ones made here), and
// of damaged or hostile archives derived from them.
#include "updater/archive/archive.h"
#include "updater/archive/crc16.h"

#include "platform/files.h"
#include "platform/seam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The generators of make_fixtures.py.
Bytes Text(std::size_t size) {
    const std::string line =
        "The quick brown fox jumps over the lazy dog; Varnholt update 0123456789.\n";
    Bytes out;
    while (out.size() < size)
        out.push_back(static_cast<std::uint8_t>(line[out.size() % line.size()]));
    return out;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
    Bytes out;
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        x = (x * 1103515245u + 12345u) & 0x7FFFFFFFu;
        out.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    return out;
}

// Bytes with a steep distribution (byte 'a' + k with probability 2^-(k+1)): the literal code
// gets codes longer than its 12-bit lookup.
Bytes Skewed(std::size_t size, std::uint32_t seed) {
    Bytes out;
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < size; ++i) {
        int k = 0;
        for (;;) {
            x = x * 1664525u + 1013904223u;
            if ((x >> 31) == 0 || k == 40) break;
            ++k;
        }
        out.push_back(static_cast<std::uint8_t>('a' + k));
    }
    return out;
}

Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

Bytes Fixture(const char* name) {
    return ReadBytes(fs::path(VARNHOLT_SOURCE_DIR) / "tests/archive/fixtures" / name);
}

// jlha's level-1 members carry one extended header of 5 bytes (the header's CRC).
const std::string kJlhaExtension = "There's an extended header of size 5.\n";

// Level-1 header fields, as byte offsets from the start of the file.
constexpr std::size_t kMethodChar = 5;
constexpr std::size_t kNameLength = 21;

// Fixes the header sum after a test changed header bytes.
void FixHeaderSum(Bytes& archive) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < archive[0]; ++i) sum += archive[2 + i];
    archive[1] = static_cast<std::uint8_t>(sum);
}

// A level-1 member without extended headers, as an archive with its end mark.
Bytes Member(const char* method, const std::string& name, const Bytes& data,
             std::uint32_t unpackedSize, std::uint16_t crc) {
    Bytes header(method, method + 5);
    auto put32 = [&header](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) header.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    put32(static_cast<std::uint32_t>(data.size()));
    put32(unpackedSize);
    put32(0x5D209609); // time stamp
    header.push_back(0x20);
    header.push_back(1);
    header.push_back(static_cast<std::uint8_t>(name.size()));
    header.insert(header.end(), name.begin(), name.end());
    header.push_back(static_cast<std::uint8_t>(crc));
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    header.push_back('M');
    header.push_back(0);
    header.push_back(0);
    header.insert(header.begin(), {static_cast<std::uint8_t>(header.size()), 0});
    Bytes archive = std::move(header);
    archive.insert(archive.end(), data.begin(), data.end());
    archive.push_back(0);
    FixHeaderSum(archive);
    return archive;
}

Bytes Stored(const std::string& name, const Bytes& data) {
    return Member("-lh0-", name, data, static_cast<std::uint32_t>(data.size()),
                  UpdateCrc16(0, data.data(), data.size()));
}

// Most significant bit first, as the -lh5- decoder reads.
class BitWriter {
  public:
    void Put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
            ++count_;
        }
    }
    const Bytes& bytes() const { return bytes_; }

  private:
    Bytes bytes_;
    int count_ = 0;
};

struct Outcome {
    int result;
    std::string out;
    std::string err;
};

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        previous_ = fs::current_path();
        folder_ =
            fs::temp_directory_path() /
            ("archive_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "_" + std::to_string(counter++) + "_" + std::to_string(std::rand()));
        fs::create_directories(folder_ / "work");
        fs::current_path(folder_ / "work");
        // No one answers the replacement-name prompt.
        ASSERT_NE(std::freopen("/dev/null", "r", stdin), nullptr);
    }
    void TearDown() override {
        plat::SetFaultHook(nullptr);
        fs::current_path(previous_);
        fs::remove_all(folder_);
    }

    static Outcome Extract(const char* path) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int result = ExtractArchive(path);
        std::fflush(stdout);
        Outcome run{result, "", ""};
        run.out = ::testing::internal::GetCapturedStdout();
        run.err = ::testing::internal::GetCapturedStderr();
        return run;
    }
    static Outcome ExtractBytes(const Bytes& archive) {
        WriteBytes("update.tmp", archive);
        return Extract("update.tmp");
    }
    // Files in the work folder besides the archive.
    static std::vector<std::string> Files() {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(fs::current_path()))
            if (entry.path().filename() != "update.tmp")
                names.push_back(fs::relative(entry.path()).generic_string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Packs files of the work folder with jlha into out.lzh.
    static void Jlha(const std::string& command, const std::string& files) {
        const std::string line = "jlha " + command + " out.lzh " + files + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(line.c_str()), 0) << line;
    }

    fs::path previous_;
    fs::path folder_;
};

TEST(Crc16Test, MatchesTheLzhCheckValueAndChains) {
    const char* text = "123456789";
    EXPECT_EQ(UpdateCrc16(0, text, 9), 0xBB3D);
    EXPECT_EQ(UpdateCrc16(UpdateCrc16(0, text, 4), text + 4, 5), 0xBB3D);
    EXPECT_EQ(UpdateCrc16(0x1234, text, 0), 0x1234);
}

TEST_F(ArchiveTest, JlhaFixturesExtractByteForByte) {
    struct Case {
        const char* archive;
        const char* member;
        Bytes content;
        std::size_t dots;
    };
    const Case cases[] = {
        {"text_lh5.lzh", "text.txt", Text(3000), 1},   {"text_lh0.lzh", "text.txt", Text(3000), 1},
        {"noise.lzh", "noise.bin", Noise(2000, 7), 1}, {"empty.lzh", "empty.dat", {}, 0},
        {"size8192.lzh", "s8192.txt", Text(8192), 1},  {"size8193.lzh", "s8193.txt", Text(8193), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        WriteBytes("update.tmp", Fixture(c.archive));
        const Outcome run = Extract("update.tmp");
        EXPECT_EQ(run.result, kArchiveDone);
        EXPECT_EQ(run.out, std::string("Extracting ") + c.member + " \n");
        EXPECT_EQ(run.err, kJlhaExtension + std::string(c.dots, '.'));
        ASSERT_TRUE(fs::exists(c.member));
        EXPECT_EQ(ReadBytes(c.member), c.content);
        EXPECT_EQ(Files(), std::vector<std::string>{c.member}); // no temporary file is left
        fs::remove(c.member);
    }
}

// -lh4- data go through the same decoder.
TEST_F(ArchiveTest, Lh4MemberDecodesLikeLh5) {
    Bytes archive = Fixture("text_lh5.lzh");
    archive[kMethodChar] = '4';
    FixHeaderSum(archive);
    const Outcome run = ExtractBytes(archive);
    EXPECT_EQ(run.result, kArchiveDone);
    EXPECT_EQ(ReadBytes("text.txt"), Text(3000));
}

TEST_F(ArchiveTest, OnlyTheFirstMemberIsExtracted) {
    const Outcome run = ExtractBytes(Fixture("two.lzh"));
    EXPECT_EQ(run.result, kArchiveDone);
    EXPECT_EQ(ReadBytes("first.txt"), Text(500));
    EXPECT_EQ(Files(), std::vector<std::string>{"first.txt"});
}

TEST_F(ArchiveTest, ExtendedHeadersAreWalkedAndTheBareNameIsUsed) {
    const Outcome run = ExtractBytes(Fixture("folder.lzh"));
    EXPECT_EQ(run.result, kArchiveDone);
    // jlha writes the header-CRC header (5 bytes) and the folder header (3 + "game\xFFdata\xFF").
    EXPECT_EQ(run.err, "There's an extended header of size 5.\n"
                       "There's an extended header of size 13.\n.");
    EXPECT_EQ(ReadBytes("inner.txt"), Text(1200));
    EXPECT_EQ(Files(), std::vector<std::string>{"inner.txt"});
}

TEST_F(ArchiveTest, EndMarkFirstAndMissingArchive) {
    Outcome run = ExtractBytes(Bytes{0});
    EXPECT_EQ(run.result, kArchiveDone);
    EXPECT_EQ(run.out + run.err, "");
    run = Extract("no such.tmp");
    EXPECT_EQ(run.result, kArchiveCantOpen);
    EXPECT_EQ(run.out + run.err, "");
    EXPECT_TRUE(Files().empty());
}

// A file that can't be created: the member is given up without asking for another name, since
// the updater's standard input is not the player's, and the result says so (the fault matrix
// found an update of a read-only file reported complete with the old file in place).
TEST_F(ArchiveTest, UnopenableTargetsGiveTheMemberUp) {
    fs::create_directory("folder");
    WriteBytes("locked.txt", Bytes{'o', 'l', 'd'});
    ASSERT_TRUE(plat::SetAttributes("locked.txt", plat::kAttrReadOnly));
    for (const char* name : {"nowhere\\file.txt", "folder", "locked.txt"}) {
        SCOPED_TRACE(name);
        const Outcome run = ExtractBytes(Stored(name, Text(10)));
        EXPECT_EQ(run.result, kArchiveNotExtracted);
        EXPECT_EQ(run.err, std::string("Can't open ") + name + "\nNot extracted\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Files(), (std::vector<std::string>{"folder", "locked.txt"}));
    }
    EXPECT_EQ(ReadBytes("locked.txt"), (Bytes{'o', 'l', 'd'}));
    ASSERT_TRUE(plat::SetAttributes("locked.txt", plat::kAttrNormal));
}

TEST_F(ArchiveTest, FolderInTheNameIsUsedWhenItExists) {
    fs::create_directory("data");
    const Outcome run = ExtractBytes(Stored("data\\file.txt", Text(10)));
    EXPECT_EQ(run.result, kArchiveDone);
    EXPECT_EQ(ReadBytes("data/file.txt"), Text(10));
}

// Damage of every kind keeps the existing file of the member's name as it was.
TEST_F(ArchiveTest, DamageLeavesTheExistingFileAndFails) {
    const Bytes lh5 = Fixture("text_lh5.lzh");
    const Bytes lh0 = Fixture("text_lh0.lzh");
    const std::size_t lh5Data = 2 + lh5[0] + 5; // after the base header and the 5-byte extension
    struct Case {
        const char* what;
        Bytes archive;
        std::string err;
        std::string out;
    };
    std::vector<Case> cases;
    {
        Bytes a = lh5;
        a[kMethodChar + 6] ^= 0x01; // a byte of the unpacked size
        cases.push_back({"changed header byte", a, "\nHeader sum error\n", ""});
    }
    {
        Bytes a = lh5;
        a[kMethodChar] = '6';
        FixHeaderSum(a);
        cases.push_back(
            {"method 6", a, "Unknown method: 54\nCRC error\n", "Extracting text.txt \n"});
    }
    {
        Bytes a = lh0;
        a[2 + a[0] + 5 + 100] ^= 0x20; // a data byte, past the 5-byte extension
        cases.push_back(
            {"stored data byte", a, kJlhaExtension + ".CRC error\n", "Extracting text.txt \n"});
    }
    cases.push_back({"ends inside the header", Bytes(lh5.begin(), lh5.begin() + 20),
                     "\nHeader sum error\n", ""});
    cases.push_back({"empty file", Bytes{}, "\nHeader sum error\n", ""});
    cases.push_back({"stored data cut short", Bytes(lh0.begin(), lh0.end() - 100),
                     kJlhaExtension + "\nCan't read\n", "Extracting text.txt "});
    {
        // Packed data cut short: the decoder reads zero bits, the CRC shows it.
        Bytes a(lh5.begin(), lh5.begin() + std::ptrdiff_t(lh5Data + 40));
        cases.push_back({"packed data cut short", a, kJlhaExtension + ".CRC error\n",
                         "Extracting text.txt \n"});
    }
    {
        // An extension size past the member's packed size.
        Bytes a = lh0;
        a[2 + a[0] - 2] = 0xFF;
        a[2 + a[0] - 1] = 0xFF;
        FixHeaderSum(a);
        cases.push_back({"extension too large", a,
                         "There's an extended header of size 65535.\n\nCan't read\n",
                         "Extracting text.txt "});
    }
    {
        // The name running into the CRC and size fields.
        Bytes a = lh0;
        a[kNameLength] = 20;
        FixHeaderSum(a);
        cases.push_back({"name too long for its header", a, "\nHeader sum error\n", ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("text.txt", Bytes{'o', 'l', 'd'});
        const Outcome run = ExtractBytes(c.archive);
        EXPECT_EQ(run.result, kArchiveFailed);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(ReadBytes("text.txt"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(Files(), std::vector<std::string>{"text.txt"});
    }
}

TEST_F(ArchiveTest, CorruptedPackedByteNeverReplacesTheFile) {
    const Bytes lh5 = Fixture("size8193.lzh");
    const std::size_t data = 2 + lh5[0] + 5;
    // Left out: the block's code count (a larger count decodes the same bytes) and the last
    // data byte, whose low bits may be padding.
    for (std::size_t at = data + 2; at < lh5.size() - 2; ++at) {
        for (std::uint8_t flip : {0x01, 0x80}) {
            Bytes a = lh5;
            a[at] ^= flip;
            WriteBytes("s8193.txt", Bytes{'o', 'l', 'd'});
            const Outcome run = ExtractBytes(a);
            // Either a table no longer fills its code space, or the CRC differs.
            EXPECT_EQ(run.result, kArchiveFailed) << at;
            EXPECT_TRUE(run.err.ends_with("\nBad table\n") || run.err.ends_with("CRC error\n"))
                << run.err;
            EXPECT_EQ(ReadBytes("s8193.txt"), (Bytes{'o', 'l', 'd'})) << at;
        }
    }
}

TEST_F(ArchiveTest, HostileNamesAreNeverWritten) {
    const char* names[] = {"..\\evil.txt",
                           "../evil.txt",
                           "\\evil.txt",
                           "/tmp/evil.txt",
                           "C:evil.txt",
                           "C:\\evil.txt",
                           "a\\..\\..\\evil.txt",
                           "a/../../evil.txt",
                           "...\\evil.txt",
                           "evil.txt\\..",
                           ""};
    fs::create_directory("a");
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Outcome run = ExtractBytes(Stored(name, Text(10)));
        EXPECT_EQ(run.result, kArchiveFailed);
        EXPECT_EQ(run.err, std::string("Can't open ") + name + "\nNot extracted\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Files(), std::vector<std::string>{"a"});
        EXPECT_FALSE(fs::exists(folder_ / "evil.txt"));
    }
}

TEST_F(ArchiveTest, WriteFailuresKeepTheOldFile) {
    const std::pair<plat::Op, const char*> operations[] = {{plat::Op::FileWrite, "FileWrite"},
                                                           {plat::Op::MoveFile, "MoveFile"}};
    for (const auto& [operation, name] : operations) {
        SCOPED_TRACE(name);
        static plat::Op failing;
        failing = operation;
        plat::SetFaultHook([](plat::Op op, const char*) { return op == failing; });
        WriteBytes("text.txt", Bytes{'o', 'l', 'd'});
        const Outcome run = ExtractBytes(Fixture("text_lh5.lzh"));
        plat::SetFaultHook(nullptr);
        EXPECT_EQ(run.result, kArchiveFailed);
        EXPECT_TRUE(run.err.ends_with("\nUnable to write\n")) << run.err;
        EXPECT_EQ(ReadBytes("text.txt"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(Files(), std::vector<std::string>{"text.txt"});
    }
}

TEST(SameMemberName, CaseAndSeparatorsDoNotCount) {
    struct Case {
        const char* member;
        const char* listed;
        bool same;
    };
    for (const Case& c :
         {Case{"data\\a.txt", "data\\a.txt", true}, Case{"DATA/A.TXT", "data\\a.txt", true},
          Case{"data\\a.txt", "data\\b.txt", false}, Case{"data\\a.txt", "data\\a.txt2", false},
          Case{"data\\a.txt2", "data\\a.txt", false}, Case{"data_a.txt", "data\\a.txt", false},
          Case{"\xC4.txt", "\xE4.txt", false}}) { // ASCII case only
        SCOPED_TRACE(std::string(c.member) + " / " + c.listed);
        EXPECT_EQ(SameMemberName(c.member, c.listed), c.same);
    }
}

// The archive must be the listed file: another name, another size or no member writes nothing
// and fails; a name in another case or with other separators lands under the listed name, and
// the finishing step works on the part file before it replaces the old one.
TEST_F(ArchiveTest, ListedMemberIsCheckedBeforeAnythingIsWritten) {
    fs::create_directory("data");
    WriteBytes("data/a.txt", Bytes{'o', 'l', 'd'});
    struct Case {
        const char* what;
        Bytes archive;
        std::uint32_t size;
        std::string err;
    };
    const Case refused[] = {
        {"another name", Stored("data\\b.txt", Text(10)), 0,
         "Not the listed file: expected data\\a.txt (0 bytes), the archive holds data\\b.txt "
         "(10 bytes)\n"},
        {"another size", Stored("data\\a.txt", Text(10)), 11,
         "Not the listed file: expected data\\a.txt (11 bytes), the archive holds data\\a.txt "
         "(10 bytes)\n"},
        {"no member", Bytes{0}, 0,
         "Not the listed file: expected data\\a.txt, the archive holds no member\n"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        WriteBytes("update.tmp", c.archive);
        const ListedMember listed{"data\\a.txt", c.size, {}};
        ::testing::internal::CaptureStderr();
        const int result = ExtractArchive("update.tmp", &listed);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(result, kArchiveFailed);
        EXPECT_EQ(ReadBytes("data/a.txt"), (Bytes{'o', 'l', 'd'}));
        EXPECT_EQ(Files(), (std::vector<std::string>{"data", "data/a.txt"}));
    }

    WriteBytes("update.tmp", Stored("DATA/A.TXT", Text(10)));
    static std::int64_t seenByFinish;
    const ListedMember listed{"data\\a.txt", 10, [](const char* part) {
                                  seenByFinish = plat::FileSize(part);
                                  return plat::PathExists("data\\a.txt");
                              }};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ExtractArchive("update.tmp", &listed), kArchiveDone);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(seenByFinish, 10); // the complete part, before the old file was replaced
    EXPECT_EQ(ReadBytes("data/a.txt"), Text(10));
    EXPECT_EQ(Files(), (std::vector<std::string>{"data", "data/a.txt"}));

    // A finishing step that fails keeps the old file.
    WriteBytes("update.tmp", Stored("data\\a.txt", Text(20)));
    const ListedMember failing{"data\\a.txt", 0, [](const char*) { return false; }};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ExtractArchive("update.tmp", &failing), kArchiveFailed);
    ::testing::internal::GetCapturedStdout();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadBytes("data/a.txt"), Text(10));
    EXPECT_EQ(Files(), (std::vector<std::string>{"data", "data/a.txt"}));
}

TEST_F(ArchiveTest, EmptyMemberReplacesAnExistingFile) {
    WriteBytes("empty.dat", Bytes{'o', 'l', 'd'});
    EXPECT_EQ(ExtractBytes(Fixture("empty.lzh")).result, kArchiveDone);
    EXPECT_TRUE(fs::exists("empty.dat"));
    EXPECT_EQ(fs::file_size("empty.dat"), 0u);
}

// Larger archives made by jlha here: several Huffman blocks, long codes, matches across the
// decoder's output blocks, and distances of the whole window.
TEST_F(ArchiveTest, LargeJlhaArchivesDecodeExactly) {
    Bytes mixed = Text(70000);
    const Bytes noise = Noise(30000, 11);
    const Bytes skewed = Skewed(200000, 5);
    mixed.insert(mixed.end(), noise.begin(), noise.end());
    mixed.insert(mixed.end(), skewed.begin(), skewed.end());
    const Bytes window = Noise(8192, 23);
    for (int i = 0; i < 6; ++i) mixed.insert(mixed.end(), window.begin(), window.end());
    mixed.insert(mixed.end(), noise.begin(), noise.begin() + 9000);
    Bytes repeated;
    for (int i = 0; i < 6; ++i) repeated.insert(repeated.end(), window.begin(), window.end());
    for (const auto& [name, data] : {std::pair{"mixed.bin", mixed}, {"repeated.bin", repeated}}) {
        SCOPED_TRACE(name);
        WriteBytes(name, data);
        Jlha("a1o5", name);
        fs::rename("out.lzh", "../big.lzh");
        fs::remove(name);
        const Outcome run = Extract("../big.lzh");
        EXPECT_EQ(run.result, kArchiveDone);
        EXPECT_EQ(run.err, kJlhaExtension + std::string((data.size() + 8191) / 8192, '.'));
        EXPECT_EQ(ReadBytes(name), data);
    }
    // The repeated 8 KB of noise only pack well with matches the whole window back.
    EXPECT_LT(fs::file_size("../big.lzh"), 16000u);
}

// -lh5- streams written bit by bit, for the cases jlha does not produce.
class Lh5StreamTest : public ArchiveTest {
  protected:
    // A block header whose code-length code is given as (3-bit) lengths for its symbols 0..3,
    // a literal/length code with 'X' (88) and symbol 509 (a 256-byte match) of length 1, and a
    // position code of the single value 0.
    static void TwoSymbolBlock(BitWriter& w, unsigned count, const std::vector<int>& ptLengths) {
        w.Put(count, 16);
        w.Put(static_cast<unsigned>(ptLengths.size()), 5);
        for (std::size_t i = 0; i < ptLengths.size(); ++i) {
            w.Put(static_cast<unsigned>(ptLengths[i]), 3);
            if (i == 2) w.Put(0, 2); // no zeros after the third length
        }
        // With lengths {2, 0, 1, 2}: symbol 2 is "0", symbol 0 is "10", symbol 3 is "11".
        w.Put(510, 9);
        w.Put(0, 1), w.Put(88 - 20, 9); // 88 zeros
        w.Put(3, 2);                    // length 1 for 'X'
        w.Put(0, 1), w.Put(420 - 20, 9);
        w.Put(3, 2); // length 1 for 509
        w.Put(0, 4), w.Put(0, 4);
    }
    static Outcome ExtractLh5(const Bytes& packed, const Bytes& expected) {
        return ExtractBytes(Member("-lh5-", "out.bin", packed,
                                   static_cast<std::uint32_t>(expected.size()),
                                   UpdateCrc16(0, expected.data(), expected.size())));
    }
};

TEST_F(Lh5StreamTest, SingleValueCodesTakeNoBits) {
    // Literal code sent with k = 0 and v = 65: every code is 'A'. The counts 0 (65536 codes)
    // and 5000 give two blocks.
    BitWriter w;
    for (unsigned count : {0u, 5000u}) {
        w.Put(count, 16);
        w.Put(0, 5), w.Put(0, 5);
        w.Put(0, 9), w.Put(65, 9);
        w.Put(0, 4), w.Put(0, 4);
    }
    const Bytes expected(65536 + 5000, 'A');
    const Outcome run = ExtractLh5(w.bytes(), expected);
    EXPECT_EQ(run.result, kArchiveDone) << run.err;
    EXPECT_EQ(ReadBytes("out.bin"), expected);
}

TEST_F(Lh5StreamTest, LongestMatchAtDistanceZeroRepeatsTheLastByte) {
    // One 'X' and 256-byte matches at distance 0; with 256 of them the last one runs across the
    // end of the decoder's first output block (65536 bytes).
    for (unsigned matches : {1u, 256u}) {
        SCOPED_TRACE(matches);
        BitWriter w;
        TwoSymbolBlock(w, 1 + matches, {2, 0, 1, 2});
        w.Put(0, 1); // 'X'
        for (unsigned i = 0; i < matches; ++i) w.Put(1, 1);
        const Bytes expected(1 + 256 * matches, 'X');
        const Outcome run = ExtractLh5(w.bytes(), expected);
        EXPECT_EQ(run.result, kArchiveDone) << run.err;
        EXPECT_EQ(ReadBytes("out.bin"), expected);
    }
}

TEST_F(Lh5StreamTest, DamagedTablesAreBadTables) {
    struct Case {
        const char* what;
        std::vector<unsigned> fields; // (value, bits) pairs of the whole block header
    };
    const auto pt = [](std::vector<unsigned> tail) {
        std::vector<unsigned> f = {1, 16};
        f.insert(f.end(), tail.begin(), tail.end());
        return f;
    };
    const Case cases[] = {
        // Code-length code {1, 2}: one short of the code space.
        {"one short", pt({2, 5, 1, 3, 2, 3})},
        // {1, 1, 2}: one over.
        {"one over", pt({3, 5, 1, 3, 1, 3, 2, 3, 0, 2})},
        {"count above the code-length symbols", pt({20, 5})},
        {"single code-length value above the symbols", pt({0, 5, 19, 5})},
        // Lengths 7 + 10 ones: 17 bits.
        {"code-length length above 16", pt({1, 5, 7, 3, 0x3FF, 10, 0, 1})},
        // Code-length code {1, 1} for symbols 1 and 2... zero run of 531 from 0.
        {"zero run past the lengths", pt({3, 5, 0, 3, 1, 3, 1, 3, 0, 2, 300, 9, 1, 1, 511, 9})},
        {"count above the literal symbols", pt({0, 5, 0, 5, 511, 9})},
        {"single literal value above the symbols", pt({0, 5, 0, 5, 0, 9, 510, 9})},
        {"count above the position symbols", pt({0, 5, 0, 5, 0, 9, 65, 9, 15, 4})},
        {"single position value above the symbols", pt({0, 5, 0, 5, 0, 9, 65, 9, 0, 4, 14, 4})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BitWriter w;
        for (std::size_t i = 0; i + 1 < c.fields.size(); i += 2)
            w.Put(c.fields[i], static_cast<int>(c.fields[i + 1]));
        w.Put(0, 32);
        const Outcome run = ExtractLh5(w.bytes(), Bytes(100, 'A'));
        EXPECT_EQ(run.result, kArchiveFailed);
        EXPECT_EQ(run.err, "\nBad table\n");
        EXPECT_TRUE(Files().empty());
    }
}

} // namespace
