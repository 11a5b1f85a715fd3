// Reading LZH archives (level-1 headers; methods -lh0-, -lh4- and -lh5-) and extracting their
// members. Texts go to the standard streams; a windowed updater simply does not show them.
#pragma once

#include "updater/archive/archive_input.h"
#include "updater/archive/lh5_decoder.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// Results of ExtractArchive.
inline constexpr int kArchiveCantOpen = 0; // the archive can't be opened; nothing is written
// The first member was extracted, or there was nothing to extract: the archive starts with the
// end-of-archive mark.
inline constexpr int kArchiveDone = 1;
// The archive is damaged (header sum, truncated header or data, bad table, CRC mismatch), the
// method is unknown, the member's name points outside the current folder, the member is not the
// listed file, or the output could not be written. Any existing file of the member's name is
// left as it was.
inline constexpr int kArchiveFailed = 2;
// The member's file can't be created (a read-only file, a folder of that name, a missing folder)
// and no replacement name was given: nothing is written, an existing file stays as it was. Not
// done, so that an installer does not take the old file for the new one.
inline constexpr int kArchiveNotExtracted = 3;

// What an installer demands of the member it extracts: the archive must be the listed file.
struct ListedMember {
    const char* name;   // equal to the member's name by SameMemberName; written under this name
    std::uint32_t size; // the member's unpacked size, when not 0
    // Run on the complete, checked part file before it replaces the target (a header transform);
    // false fails the member. May be empty.
    std::function<bool(const char* part)> finish;
};

// Extracts the first member of the archive at path (a "\" path) to the path its header names,
// relative to the current folder. Anything after the first member is not read. A member whose
// file can't be created is not extracted; no other name is asked for. With listed, an archive
// that holds no member, or whose member is not the listed one, fails with nothing written. Not
// re-entrant.
int ExtractArchive(const char* path, const ListedMember* listed = nullptr);
// The text of the damage that the last ExtractArchive reported ("CRC error", "Bad table", ...);
// empty when it reported none. kArchiveUnableToWrite when the output could not be written.
const char* ArchiveMessage();
inline constexpr char kArchiveUnableToWrite[] = "Unable to write";
// The start of the text when the archive is not the listed file.
inline constexpr char kArchiveNotListed[] = "Not the listed file";

// True when a member's stored name names the listed file: equal without regard to ASCII case,
// with "\" and "/" alike.
bool SameMemberName(const char* member, const char* listed);

enum class MemberResult {
    Extracted,    // written in full with a matching CRC (or, when testing, decoded and checked)
    NotExtracted, // the file could not be created and no replacement name was given
    Failed,       // damage, unknown method or unsafe name; the text has been written
};

// The archive reader: one archive and its current member at a time.
class ArchiveReader {
  public:
    static constexpr int kMaxName = 230; // 255 header bytes minus the 25 fixed ones
    // Room for a problem's text that names two members.
    static constexpr std::size_t kProblemSize = 2 * kMaxName + 160;

    bool Open(const char* path);
    void Close();

    // 1 when the next member's header was read and checked, 0 at the end of the archive, -1 when
    // the header is damaged ("Header sum error" has been written).
    int ReadMemberHeader();
    // Writes the member to a file beside its target and moves it over the target once all of it
    // was produced and its CRC matches. With listed, a member that is not the listed file fails
    // before anything is written; listed->finish runs on the complete file before the move.
    MemberResult ExtractMember(const ListedMember* listed = nullptr);
    // Decodes the member and checks its CRC without writing anything; only damage is reported.
    MemberResult TestMember();
    // Moves to the header of the member after the current one; false when the archive ends
    // inside the current member ("Can't read" has been written).
    bool NextMember();

    // Whether a member whose file can't be created asks for another name on standard input
    // (the default, for the console tool). The updater has no console: on Windows its standard
    // input is at its end, and on posix it carries the answers to its question boxes.
    void AskForReplacementNames(bool ask) { askForNames_ = ask; }
    // A quiet reader writes no texts; Problem() still tells what stopped the last member.
    void SetQuiet(bool quiet) { quiet_ = quiet; }
    // What stopped the last member ("Header sum error", "CRC error", a member that is not the
    // listed file, ...); empty when nothing did.
    const char* Problem() const { return problem_; }
    // The archive is not the listed file: text is kept as the problem and written unless quiet.
    void ReportNotListed(const char* text);

    const char* Name() const { return header_.name; }
    const std::uint8_t* MethodId() const { return header_.buffer; } // 5 bytes, "-lh5-"
    std::uint32_t PackedSize() const { return header_.packedSize; }
    std::uint32_t UnpackedSize() const { return header_.unpackedSize; }
    std::uint16_t StoredCrc() const { return header_.storedCrc; }

  private:
    enum class Unpack { Done, UnknownMethod, Damaged };

    // The header of the current member, as read, and the running CRC of its data.
    struct MemberHeader {
        std::uint8_t buffer[255]; // the header bytes after the size and sum bytes
        std::uint8_t size = 0;
        std::uint8_t sum = 0;
        std::uint32_t packedSize = 0; // includes the extended headers
        std::uint32_t unpackedSize = 0;
        std::uint16_t storedCrc = 0;
        std::uint16_t runningCrc = 0;
        char name[kMaxName + 1] = {};
    };

    // Writes to out when it is not null; verbose adds the extended-header notes and the dots.
    Unpack UnpackMember(plat::File out, bool verbose);
    bool CheckCrc();
    void ReportDamage(const char* text);
    void SetProblem(const char* text);
    int ReadReplacementName();

    ArchiveInput input_;
    Lh5Decoder decoder_;
    MemberHeader header_;
    std::int64_t nextMemberOffset_ = 0;
    int membersRead_ = 0;
    bool askForNames_ = true;
    bool quiet_ = false;
    char problem_[kProblemSize] = {};
    std::uint8_t block_[Lh5Decoder::kMaxBlock]; // -lh0- data on their way to the output
};

// False for a member name that could reach outside the current folder: empty, absolute, with a
// drive or a colon, or with a ".." component.
bool IsSafeMemberName(const char* name);
