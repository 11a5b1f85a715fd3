// LhA a: writes a new archive of the given files, each a -lh5- member under its name as given.
#include "tools/lha/commands.h"

#include "platform/files.h"
#include "tools/lha/lh5_encoder.h"
#include "tools/lha/member_header.h"
#include "updater/archive/archive.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Verbosity { Everything, Members, ErrorsOnly }; // -q0, -q1, -q2

struct AddOptions {
    Verbosity verbosity = Verbosity::Members;
    const char* archive = nullptr;
    std::vector<const char*> files;
};

// The archive is written under this suffix beside its target and moved over it when complete.
constexpr char kTempSuffix[] = ".lhatmp";

constexpr int kUsageError = 2;
constexpr int kFailed = 1;

// The switches, then the archive, then at least one file; "--" ends the switches.
bool ParseAddArguments(int argc, char** argv, AddOptions& options) {
    int i = 0;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const char* s = argv[i];
        if (std::strcmp(s, "--") == 0) {
            ++i;
            break;
        }
        if (std::strcmp(s, "-q0") == 0) {
            options.verbosity = Verbosity::Everything;
        } else if (std::strcmp(s, "-q1") == 0) {
            options.verbosity = Verbosity::Members;
        } else if (std::strcmp(s, "-q2") == 0) {
            options.verbosity = Verbosity::ErrorsOnly;
        } else if (std::strcmp(s, "-o5") != 0 && std::strcmp(s, "-0") != 0) {
            // -o5 and -0 ask for what is always written: -lh5-, level-1 headers.
            std::fprintf(stderr, "LhA: unknown switch %s (LhA without arguments shows the usage)\n",
                         s);
            return false;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "LhA: a: no archive named\n");
        return false;
    }
    options.archive = argv[i++];
    if (i >= argc) {
        std::fprintf(stderr, "LhA: a: no files named for %s\n", options.archive);
        return false;
    }
    for (; i < argc; ++i) options.files.push_back(argv[i]);
    return true;
}

// A name the reader would refuse is refused here, before anything is written.
bool CheckMemberName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > static_cast<std::size_t>(kMaxMemberName)) {
        std::fprintf(stderr, "LhA: %s: a member name holds 1 to %d characters\n", name,
                     kMaxMemberName);
        return false;
    }
    if (!IsSafeMemberName(name)) {
        std::fprintf(stderr,
                     "LhA: %s: a member name must stay inside the current folder "
                     "(no drive, no leading \\ or /, no ..)\n",
                     name);
        return false;
    }
    return true;
}

bool WriteAll(plat::File file, const void* data, std::size_t size) {
    return plat::FileWrite(file, data, static_cast<std::int64_t>(size)) ==
           static_cast<std::int64_t>(size);
}

class InputFile {
  public:
    explicit InputFile(const char* path) : file_(plat::FileOpen(path, plat::OpenMode::Read)) {}
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile() {
        if (file_) plat::FileClose(file_);
    }
    plat::File get() const { return file_; }

  private:
    plat::File file_;
};

// Appends the member for the file name to the archive; the header goes out first with zero
// sizes and is written again once the data are known. False after a message.
bool AddMember(plat::File archive, const char* archivePath, const char* name, Lh5Encoder& encoder,
               MemberInfo& member) {
    InputFile input(name);
    if (!input.get()) {
        std::fprintf(stderr, "LhA: can't open %s\n", name);
        return false;
    }
    plat::FileTime time;
    std::uint32_t attributes = 0;
    if (!plat::GetLastWriteTime(name, time) || !plat::GetAttributes(name, attributes)) {
        std::fprintf(stderr, "LhA: can't read the time and attributes of %s\n", name);
        return false;
    }
    member = MemberInfo{};
    member.name = name;
    member.dosTime = DosTimeFromFileTime(time);
    member.attribute = MemberAttribute(attributes);

    const std::int64_t start = plat::FileTell(archive);
    const std::vector<std::uint8_t> placeholder = MakeMemberHeader(member);
    if (start < 0 || !WriteAll(archive, placeholder.data(), placeholder.size())) {
        std::fprintf(stderr, "LhA: can't write %s\n", archivePath);
        return false;
    }

    const Lh5Encoder::Reader read = [&](std::uint8_t* buffer, std::size_t size) {
        return plat::FileRead(input.get(), buffer, static_cast<std::int64_t>(size));
    };
    const Lh5Encoder::Writer write = [&](const std::uint8_t* data, std::size_t size) {
        return WriteAll(archive, data, size);
    };
    const Lh5Encoder::Result result = encoder.Encode(read, write);
    switch (result.status) {
    case Lh5Encoder::Status::Done:
        break;
    case Lh5Encoder::Status::ReadFailed:
        std::fprintf(stderr, "LhA: can't read %s\n", name);
        return false;
    case Lh5Encoder::Status::WriteFailed:
        std::fprintf(stderr, "LhA: can't write %s\n", archivePath);
        return false;
    case Lh5Encoder::Status::TooLarge:
        std::fprintf(stderr, "LhA: %s is too large for an archive member (4 GiB at most)\n", name);
        return false;
    }

    member.packedSize = static_cast<std::uint32_t>(result.packedSize);
    member.unpackedSize = static_cast<std::uint32_t>(result.unpackedSize);
    member.crc = result.crc;
    const std::vector<std::uint8_t> header = MakeMemberHeader(member);
    const std::int64_t end = plat::FileTell(archive);
    if (end < 0 || !plat::FileSeek(archive, start) ||
        !WriteAll(archive, header.data(), header.size()) || !plat::FileSeek(archive, end)) {
        std::fprintf(stderr, "LhA: can't write %s\n", archivePath);
        return false;
    }
    return true;
}

double Percent(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

void ReportMember(const MemberInfo& member) {
    std::printf("%s  %lu -> %lu bytes (%.1f%%)\n", member.name.c_str(),
                static_cast<unsigned long>(member.unpackedSize),
                static_cast<unsigned long>(member.packedSize),
                Percent(member.packedSize, member.unpackedSize));
}

// Writes every member and the end-of-archive mark to the open temporary file.
bool WriteMembers(plat::File archive, const AddOptions& options) {
    auto encoder = std::make_unique<Lh5Encoder>();
    std::uint64_t totalUnpacked = 0;
    std::uint64_t totalPacked = 0;
    for (const char* name : options.files) {
        MemberInfo member;
        if (!AddMember(archive, options.archive, name, *encoder, member)) return false;
        if (options.verbosity != Verbosity::ErrorsOnly) ReportMember(member);
        totalUnpacked += member.unpackedSize;
        totalPacked += member.packedSize;
    }
    const std::uint8_t endMark = 0;
    if (!WriteAll(archive, &endMark, 1)) {
        std::fprintf(stderr, "LhA: can't write %s\n", options.archive);
        return false;
    }
    if (options.verbosity == Verbosity::Everything) {
        std::printf("%s: %zu files, %llu -> %llu bytes (%.1f%%)\n", options.archive,
                    options.files.size(), static_cast<unsigned long long>(totalUnpacked),
                    static_cast<unsigned long long>(totalPacked),
                    Percent(totalPacked, totalUnpacked));
    }
    return true;
}

} // namespace

int CommandAdd(int argc, char** argv) {
    AddOptions options;
    if (!ParseAddArguments(argc, argv, options)) return kUsageError;
    for (const char* name : options.files)
        if (!CheckMemberName(name)) return kFailed;

    const std::string temp = std::string(options.archive) + kTempSuffix;
    plat::File archive = plat::FileOpen(temp.c_str(), plat::OpenMode::Create);
    if (!archive) {
        std::fprintf(stderr, "LhA: can't create %s\n", options.archive);
        return kFailed;
    }
    const bool written = WriteMembers(archive, options);
    plat::FileClose(archive);
    if (!written) {
        plat::DeleteFile(temp.c_str());
        return kFailed;
    }
    if (!plat::MoveFile(temp.c_str(), options.archive)) {
        std::fprintf(stderr, "LhA: can't replace %s\n", options.archive);
        plat::DeleteFile(temp.c_str());
        return kFailed;
    }
    return 0;
}
