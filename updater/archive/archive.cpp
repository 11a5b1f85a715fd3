#include "updater/archive/archive.h"

#include "updater/archive/crc16.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The member is written under this suffix beside its target until it is complete and checked.
constexpr char kTempSuffix[] = ".lhx~";
constexpr int kFixedHeaderBytes = 25; // a level-1 header without its name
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

// The member replaces its target by a move at the end: a target that could not be opened for
// writing (read-only, or a folder) counts as a file that can't be opened, as it would if the
// member were written to it directly.
plat::File CreateBeside(const char* target, const char* temp) {
    std::uint32_t attributes = 0;
    if (plat::GetAttributes(target, attributes) &&
        (attributes & (plat::kAttrReadOnly | plat::kAttrDirectory)))
        return nullptr;
    return plat::FileOpen(temp, plat::OpenMode::Create);
}

} // namespace

bool IsSafeMemberName(const char* name) {
    if (name[0] == '\0' || IsSeparator(name[0]) || std::strchr(name, ':')) return false;
    const char* component = name;
    for (;;) {
        const char* end = component;
        while (*end && !IsSeparator(*end)) ++end;
        // "..", and on Windows also "...", ".. " and the like, which it trims to "..".
        const auto length = static_cast<std::size_t>(end - component);
        const bool dotsAndBlanks =
            length > 0 && std::all_of(component, end, [](char c) { return c == '.' || c == ' '; });
        if (dotsAndBlanks && std::count(component, end, '.') >= 2) return false;
        if (*end == '\0') return true;
        component = end + 1;
    }
}

// Damage stops the member: the text stands on a line of its own.
void ArchiveReader::ReportDamage(const char* text) {
    problem_ = text;
    if (!quiet_) std::fprintf(stderr, "\n%s\n", text);
}

bool ArchiveReader::Open(const char* path) {
    problem_ = nullptr;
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
    if (size == 0) return 0;
    const int sum = input_.ReadByte();
    if (size < 0 || sum < 0 ||
        input_.Read(header_.buffer, static_cast<std::size_t>(size)) != std::size_t(size)) {
        ReportDamage("Header sum error");
        return -1;
    }
    header_.size = static_cast<std::uint8_t>(size);
    header_.sum = static_cast<std::uint8_t>(sum);
    unsigned total = 0;
    for (int i = 0; i < size; ++i) total += header_.buffer[i];
    const int nameLength = header_.buffer[kNameLengthIndex];
    // The CRC, OS byte and extension size follow the name: a name running into them is damage.
    if ((total & 0xFF) != header_.sum || size < kFixedHeaderBytes + nameLength) {
        ReportDamage("Header sum error");
        return -1;
    }
    header_.packedSize = Little32(header_.buffer + 5);
    header_.unpackedSize = Little32(header_.buffer + 9);
    header_.storedCrc = static_cast<std::uint16_t>(Little16(header_.buffer + size - 5));
    std::memcpy(header_.name, header_.buffer + kNameIndex, static_cast<std::size_t>(nameLength));
    header_.name[nameLength] = '\0';
    nextMemberOffset_ = start + 2 + size + header_.packedSize;
    ++membersRead_;
    return 1;
}

bool ArchiveReader::NextMember() {
    if (input_.SeekTo(nextMemberOffset_)) return true;
    ReportDamage("Can't read");
    return false;
}

int ArchiveReader::ReadReplacementName() {
    int kept = 0;
    for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar())
        if (kept < kMaxName) header_.name[kept++] = static_cast<char>(c);
    header_.name[kept] = '\0';
    return kept;
}

bool ArchiveReader::CheckCrc() {
    if (header_.runningCrc == header_.storedCrc) return true;
    problem_ = "CRC error";
    if (!quiet_) std::fputs("CRC error\n", stderr);
    return false;
}

ArchiveReader::Unpack ArchiveReader::UnpackMember(plat::File out, bool verbose) {
    header_.runningCrc = 0;
    const std::uint8_t* id = header_.buffer;
    const char method = static_cast<char>(id[3]);
    if (std::memcmp(id, "-lh", 3) != 0 || id[4] != '-' ||
        (method != '0' && method != '4' && method != '5')) {
        problem_ = "Unknown method";
        if (!quiet_) std::fprintf(stderr, "Unknown method: %u\n", unsigned(id[3]));
        return Unpack::UnknownMethod;
    }

    std::uint32_t packedLeft = header_.packedSize;
    unsigned extension = Little16(header_.buffer + header_.size - 2);
    while (extension != 0) {
        if (verbose) std::fprintf(stderr, "There's an extended header of size %u.\n", extension);
        std::uint8_t next[2];
        if (extension < 2 || extension > packedLeft || !input_.Skip(extension - 2) ||
            input_.Read(next, 2) != 2) {
            ReportDamage("Can't read");
            return Unpack::Damaged;
        }
        packedLeft -= extension;
        extension = Little16(next);
    }

    if (method != '0') decoder_.DecodeStart(input_, packedLeft);
    for (std::uint32_t left = header_.unpackedSize; left > 0;) {
        const std::size_t n = std::min<std::size_t>(left, Lh5Decoder::kMaxBlock);
        const std::uint8_t* block = block_;
        if (method == '0') {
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
            ReportDamage("Unable to write");
            return Unpack::Damaged;
        }
        header_.runningCrc = UpdateCrc16(header_.runningCrc, block, n);
        if (verbose)
            for (std::size_t done = 0; done < n; done += kProgressStep) std::fputc('.', stderr);
        left -= static_cast<std::uint32_t>(n);
    }
    return Unpack::Done;
}

MemberResult ArchiveReader::ExtractMember() {
    // Names come from outside: one that could reach outside the current folder is never opened.
    if (!IsSafeMemberName(header_.name)) {
        std::fprintf(stderr, "Can't open %s\nNot extracted\n", header_.name);
        return MemberResult::Failed;
    }
    char temp[kMaxName + sizeof kTempSuffix];
    plat::File out = nullptr;
    for (;;) {
        std::snprintf(temp, sizeof temp, "%s%s", header_.name, kTempSuffix);
        out = CreateBeside(header_.name, temp);
        if (out) break;
        std::fprintf(stderr, "Can't open %s\n%s", header_.name,
                     askForNames_ ? "New filename: " : "");
        if (!askForNames_ || ReadReplacementName() == 0) {
            std::fputs("Not extracted\n", stderr);
            return MemberResult::NotExtracted;
        }
        if (!IsSafeMemberName(header_.name)) {
            std::fprintf(stderr, "Can't open %s\nNot extracted\n", header_.name);
            return MemberResult::Failed;
        }
    }
    std::printf("Extracting %s ", header_.name);
    std::fflush(stdout);

    const Unpack unpack = UnpackMember(out, true);
    plat::FileClose(out);
    if (unpack == Unpack::Damaged) {
        plat::DeleteFile(temp);
        return MemberResult::Failed;
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
    const bool crcMatches = CheckCrc();
    if (unpack == Unpack::UnknownMethod || !crcMatches) {
        plat::DeleteFile(temp);
        return MemberResult::Failed;
    }
    if (!plat::MoveFile(temp, header_.name)) {
        plat::DeleteFile(temp);
        ReportDamage("Unable to write");
        return MemberResult::Failed;
    }
    return MemberResult::Extracted;
}

MemberResult ArchiveReader::TestMember() {
    const Unpack unpack = UnpackMember(nullptr, false);
    if (unpack == Unpack::Damaged) return MemberResult::Failed;
    const bool crcMatches = CheckCrc();
    return unpack == Unpack::Done && crcMatches ? MemberResult::Extracted : MemberResult::Failed;
}

int ExtractArchive(const char* path) {
    // One reader for the process: its buffers are not allocated per archive.
    static ArchiveReader reader;
    reader.AskForReplacementNames(false);
    if (!reader.Open(path)) return kArchiveCantOpen;
    int result = kArchiveDone;
    const int header = reader.ReadMemberHeader();
    if (header < 0) {
        result = kArchiveFailed;
    } else if (header == 1) {
        const MemberResult member = reader.ExtractMember();
        if (member == MemberResult::Failed) result = kArchiveFailed;
        if (member == MemberResult::NotExtracted) result = kArchiveNotExtracted;
    }
    reader.Close();
    return result;
}
