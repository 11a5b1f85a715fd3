/*
 * Walks an archive member by member. After Open, ReadMemberHeader fills header_ and leaves the
 * input at the member's data; ExtractMember or TestMember then runs that data through
 * UnpackMember, which decodes it block by block and keeps a CRC, and NextMember seeks to the
 * following header. ExtractArchive does this for the first member on one reader shared by the
 * process. What went wrong stays in problem_ until the next Open, where ArchiveMessage finds it
 * after the archive is closed.
 */
#include "updater/archive/archive.h"

#include "fileset/ascii.h"
#include "platform/part_file.h"
#include "platform/system.h"
#include "updater/archive/crc16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int kFixedHeaderBytes = 25; // a level-1 header without its name
// Indexes into header_.buffer, which starts after the size and sum bytes: index 19 is byte 21 of
// the member.
constexpr int kNameLengthIndex = 19;
constexpr int kNameIndex = 20;
constexpr std::size_t kProgressStep = Lh5Decoder::kWindowSize; // one "." per step

std::uint32_t Little32(const std::uint8_t* p) {
    return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

unsigned Little16(const std::uint8_t* p) {
    return p[0] | (unsigned(p[1]) << 8);
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

char FoldedNameChar(char c) {
    return c == '/' ? '\\' : fileset::AsciiLower(c);
}

} // namespace

// The loop ends at the first zero byte of either name, and the last comparison holds only if both
// end there. "Data/a.txt" matches "data\A.TXT"; "a.txt" and "a.txt2" differ.
bool SameMemberName(const char* member, const char* listed) {
    for (; *member != '\0' && *listed != '\0'; ++member, ++listed) {
        if (FoldedNameChar(*member) != FoldedNameChar(*listed)) return false;
    }
    return *member == *listed;
}

bool IsSafeMemberName(const char* name) {
    // The colon test covers names such as "C:x", which have a drive but no leading separator.
    if (name[0] == '\0' || IsSeparator(name[0]) || std::strchr(name, ':')) return false;
    const char* component = name;
    for (;;) {
        const char* end = component;
        while (*end && !IsSeparator(*end)) ++end;
        // "..", and on Windows also "...", ".. " and the like, which it trims to "..".
        const auto length = static_cast<std::size_t>(end - component);
        // Only a component made up entirely of dots and blanks can be refused, so "a..b" passes.
        // The length test lets an empty component, as between two separators, pass too.
        const bool dotsAndBlanks =
            length > 0 && std::all_of(component, end, [](char c) { return c == '.' || c == ' '; });
        // A single dot stays in the same folder and passes; "..", "..." and ". ." hold two or more
        // and fail.
        if (dotsAndBlanks && std::count(component, end, '.') >= 2) return false;
        if (*end == '\0') return true;
        component = end + 1;
    }
}

// Damage stops the member: the text stands on a line of its own.
void ArchiveReader::ReportDamage(const char* text) {
    SetProblem(text);
    if (!quiet_) plat::StdPrintf(plat::StdStream::Err, "\n%s\n", text);
}

// Needs no leading line break, unlike ReportDamage: it is called before "Extracting" and its dots
// have begun a line.
void ArchiveReader::ReportNotListed(const char* text) {
    SetProblem(text);
    if (!quiet_) plat::StdPrintf(plat::StdStream::Err, "%s\n", text);
}

// Kept even by a quiet reader, for Problem(). A text too long for the buffer is cut and still ends
// in a zero byte.
void ArchiveReader::SetProblem(const char* text) {
    std::snprintf(problem_, sizeof problem_, "%s", text);
}

bool ArchiveReader::Open(const char* path) {
    // Cleared before the file is opened, so a failed Open does not show the previous archive's
    // problem.
    problem_[0] = '\0';
    membersRead_ = 0;
    nextMemberOffset_ = 0;
    return input_.Open(path);
}

void ArchiveReader::Close() {
    input_.Close();
}

int ArchiveReader::ReadMemberHeader() {
    const std::int64_t start = input_.Tell();
    const int size = input_.ReadByte();
    // A file that ends where a member could start is complete, unless it holds no member at all.
    if (size < 0 && membersRead_ > 0) return 0;
    // A zero size byte is the end-of-archive mark. A file with no bytes at all gets past both
    // tests and is reported as damage below.
    if (size == 0) return 0;
    const int sum = input_.ReadByte();
    // size is tested first, so a negative one never reaches the cast to an unsigned length.
    if (size < 0 || sum < 0 ||
        input_.Read(header_.buffer, static_cast<std::size_t>(size)) != std::size_t(size)) {
        ReportDamage("Header sum error");
        return -1;
    }
    header_.size = static_cast<std::uint8_t>(size);
    header_.sum = static_cast<std::uint8_t>(sum);
    // The stored sum is the low byte of the sum of all header bytes: a total of 0x1234 must match
    // 0x34.
    unsigned total = 0;
    for (int i = 0; i < size; ++i) total += header_.buffer[i];
    // In a header of under 20 bytes this index lies past what was read, but the size test below
    // then fails whatever the value.
    const int nameLength = header_.buffer[kNameLengthIndex];
    // The CRC, OS byte and extension size follow the name: a name running into them is damage.
    if ((total & 0xFF) != header_.sum || size < kFixedHeaderBytes + nameLength) {
        ReportDamage("Header sum error");
        return -1;
    }
    header_.packedSize = Little32(header_.buffer + 5);
    header_.unpackedSize = Little32(header_.buffer + 9);
    // Counted from the end, where the CRC (2 bytes), the OS byte and the extension size (2 bytes)
    // stand. An 8-byte name in a 33-byte header puts the CRC at index 28.
    header_.storedCrc = static_cast<std::uint16_t>(Little16(header_.buffer + size - 5));
    // size is at most 255 and the check above leaves 25 bytes for the fixed part, so nameLength is
    // at most 230 and the zero byte still fits.
    std::memcpy(header_.name, header_.buffer + kNameIndex, static_cast<std::size_t>(nameLength));
    header_.name[nameLength] = '\0';
    // The 2 stands for the size and sum bytes. A member at 0 with size 33 and packedSize 1000 is
    // followed by one at 1035.
    nextMemberOffset_ = start + 2 + size + header_.packedSize;
    ++membersRead_;
    return 1;
}

// Seeks to an absolute offset, so it does not matter how much of the current member was read.
// ReadMemberHeader must have set that offset.
bool ArchiveReader::NextMember() {
    if (input_.SeekTo(nextMemberOffset_)) return true;
    ReportDamage("Can't read");
    return false;
}

int ArchiveReader::ReadReplacementName() {
    int kept = 0;
    // Reads the whole line even when the name is full, so the surplus is not taken as the answer
    // to the next question. An empty line or end of input returns 0, which ExtractMember treats as
    // no name.
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        if (kept < kMaxName) header_.name[kept++] = static_cast<char>(c);
    header_.name[kept] = '\0';
    return kept;
}

bool ArchiveReader::CheckCrc() {
    if (header_.runningCrc == header_.storedCrc) return true;
    SetProblem("CRC error");
    if (!quiet_) plat::StdWrite(plat::StdStream::Err, "CRC error\n");
    return false;
}

// Expects the input directly behind the header, where ReadMemberHeader leaves it. A null out
// decodes and checks without writing.
ArchiveReader::Unpack ArchiveReader::UnpackMember(plat::File out, bool verbose) {
    header_.runningCrc = 0;
    const std::uint8_t* id = header_.buffer;
    const char method = static_cast<char>(id[3]);
    if (std::memcmp(id, "-lh", 3) != 0 || id[4] != '-' ||
        (method != '0' && method != '4' && method != '5')) {
        SetProblem("Unknown method");
        if (!quiet_) plat::StdPrintf(plat::StdStream::Err, "Unknown method: %u\n", unsigned(id[3]));
        return Unpack::UnknownMethod;
    }

    std::uint32_t packedLeft = header_.packedSize;
    // The header's last two bytes give the size of the first extended header; each of those ends
    // with the size of the next, and 0 ends the chain.
    unsigned extension = Little16(header_.buffer + header_.size - 2);
    while (extension != 0) {
        if (verbose)
            plat::StdPrintf(plat::StdStream::Err, "There's an extended header of size %u.\n",
                            extension);
        std::uint8_t next[2];
        // An extension's size includes its own two closing bytes, so less than 2 is damage. Size 5
        // skips 3 bytes and reads 2. The comparison with packedLeft keeps the subtraction below
        // from wrapping.
        if (extension < 2 || extension > packedLeft || !input_.Skip(extension - 2) ||
            input_.Read(next, 2) != 2) {
            ReportDamage("Can't read");
            return Unpack::Damaged;
        }
        packedLeft -= extension;
        extension = Little16(next);
    }

    // Started after the extensions, so that packedLeft covers the compressed data alone. Method
    // "0" is stored data and needs no decoder.
    if (method != '0') decoder_.DecodeStart(input_, packedLeft);
    for (std::uint32_t left = header_.unpackedSize; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, Lh5Decoder::kMaxBlock);
        const std::uint8_t* block = block_;
        if (method == '0') {
            // Stored data must supply every unpacked byte: a header that promises more than
            // packedLeft fails here.
            if (n > packedLeft || input_.Read(block_, n) != n) {
                ReportDamage("Can't read");
                return Unpack::Damaged;
            }
            packedLeft -= static_cast<std::uint32_t>(n);
        } else if (!(block = decoder_.DecodeBlock(n))) {
            ReportDamage("Bad table");
            return Unpack::Damaged;
        }
        if (out && plat::FileWrite(out, block, static_cast<std::int64_t>(n)) !=
                       static_cast<std::int64_t>(n)) {
            ReportDamage(kArchiveUnableToWrite);
            return Unpack::Damaged;
        }
        // The CRC covers the unpacked bytes, so it is computed the same way for each method and
        // also when nothing is written.
        header_.runningCrc = UpdateCrc16(header_.runningCrc, block, n);
        if (verbose)
            for (std::size_t done = 0; done < n; done += kProgressStep)
                plat::StdWrite(plat::StdStream::Err, ".");
        left -= static_cast<std::uint32_t>(n);
    }
    return Unpack::Done;
}

MemberResult ArchiveReader::ExtractMember(const ListedMember* listed) {
    // Names come from outside: one that could reach outside the current folder is never opened.
    if (!IsSafeMemberName(header_.name)) {
        plat::StdPrintf(plat::StdStream::Err, "Can't open %s\nNot extracted\n", header_.name);
        SetProblem("Not extracted: the member's name leaves the game folder");
        return MemberResult::Failed;
    }
    if (listed != nullptr) {
        // Checked before anything is written: another file, or one larger than listed, would
        // otherwise land in the game folder while the listed file stays old.
        if (!SameMemberName(header_.name, listed->name) ||
            (listed->size != 0 && listed->size != header_.unpackedSize)) {
            char text[kProblemSize];
            std::snprintf(text, sizeof text,
                          "%s: expected %s (%u bytes), the archive holds %s (%u bytes)",
                          kArchiveNotListed, listed->name, unsigned(listed->size), header_.name,
                          unsigned(header_.unpackedSize));
            ReportNotListed(text);
            return MemberResult::Failed;
        }
        // The match ignores case and kind of separator; from here the file takes the list's
        // spelling. Matching names have equal length, so it fits.
        std::snprintf(header_.name, sizeof header_.name, "%s", listed->name);
    }
    std::unique_ptr<plat::PartFile> part;
    plat::File out = nullptr;
    // Repeats until a part file is created or no further name is given. Without askForNames_ the
    // first failure ends it.
    for (;;) {
        part = std::make_unique<plat::PartFile>(header_.name);
        out = part->Create();
        if (out) break;
        plat::StdPrintf(plat::StdStream::Err, "Can't open %s\n%s", header_.name,
                        askForNames_ ? "New filename: " : "");
        if (!askForNames_ || ReadReplacementName() == 0) {
            plat::StdWrite(plat::StdStream::Err, "Not extracted\n");
            return MemberResult::NotExtracted;
        }
        // A typed name replaces the one checked at the top and has to pass the same test.
        if (!IsSafeMemberName(header_.name)) {
            plat::StdPrintf(plat::StdStream::Err, "Can't open %s\nNot extracted\n", header_.name);
            SetProblem("Not extracted: the member's name leaves the game folder");
            return MemberResult::Failed;
        }
    }
    plat::StdPrintf(plat::StdStream::Out, "Extracting %s ", header_.name);

    const Unpack unpack = UnpackMember(out, true);
    // Closed before finish and Commit, which work on the completed file. The returns before Commit
    // leave the target unreplaced.
    part->Close();
    if (unpack == Unpack::Damaged) return MemberResult::Failed;
    plat::StdWrite(plat::StdStream::Out, "\n");
    const bool crcMatches = CheckCrc();
    if (unpack == Unpack::UnknownMethod || !crcMatches) return MemberResult::Failed;
    // Comes after the CRC check, which covers the data as unpacked, so finish may change the
    // file's content.
    if (listed != nullptr && listed->finish && !listed->finish(part->Path())) {
        ReportDamage(kArchiveUnableToWrite);
        return MemberResult::Failed;
    }
    if (!part->Commit()) {
        ReportDamage(kArchiveUnableToWrite);
        return MemberResult::Failed;
    }
    return MemberResult::Extracted;
}

// Shares UnpackMember and CheckCrc with extraction but creates no file and does not look at the
// member's name.
MemberResult ArchiveReader::TestMember() {
    const Unpack unpack = UnpackMember(nullptr, false);
    if (unpack == Unpack::Damaged) return MemberResult::Failed;
    const bool crcMatches = CheckCrc();
    return unpack == Unpack::Done && crcMatches ? MemberResult::Extracted : MemberResult::Failed;
}

namespace {

// One reader for the process: its buffers are not allocated per archive.
ArchiveReader& ProcessReader() {
    // Built on first use and kept to the end of the process. Its state is shared by ExtractArchive
    // and ArchiveMessage, so two extractions must not overlap.
    static ArchiveReader reader;
    return reader;
}

} // namespace

int ExtractArchive(const char* path, const ListedMember* listed) {
    ArchiveReader& reader = ProcessReader();
    // A reader asks by default, which would make the updater wait on standard input.
    reader.AskForReplacementNames(false);
    if (!reader.Open(path)) return kArchiveCantOpen;
    // Stays the result when the archive starts with its end mark and no listed file was demanded.
    int result = kArchiveDone;
    const int header = reader.ReadMemberHeader();
    if (header < 0) {
        result = kArchiveFailed;
    } else if (header == 0 && listed != nullptr) {
        char text[ArchiveReader::kProblemSize];
        std::snprintf(text, sizeof text, "%s: expected %s, the archive holds no member",
                      kArchiveNotListed, listed->name);
        reader.ReportNotListed(text);
        result = kArchiveFailed;
    } else if (header == 1) {
        const MemberResult member = reader.ExtractMember(listed);
        if (member == MemberResult::Failed) result = kArchiveFailed;
        if (member == MemberResult::NotExtracted) result = kArchiveNotExtracted;
    }
    reader.Close();
    return result;
}

// Points into the shared reader, so the next ExtractArchive overwrites the text; copy it if it is
// needed longer. It stays empty after kArchiveCantOpen and kArchiveNotExtracted.
const char* ArchiveMessage() {
    return ProcessReader().Problem();
}
