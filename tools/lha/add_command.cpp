// LhA a: writes a new archive of the given files, each a -lh5- member under its name as given.
#include "tools/lha/commands.h"

#include "platform/files.h"
#include "platform/part_file.h"
#include "platform/system.h"
#include "tools/lha/archive_output.h"
#include "tools/lha/member_compressor.h"
#include "tools/lha/member_header.h"
#include "updater/archive/archive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

enum class Verbosity { Everything, Members, ErrorsOnly }; // -q0, -q1, -q2

struct AddOptions {
    Verbosity verbosity = Verbosity::Members;
    Lh5Encoder::Parsing parsing = Lh5Encoder::Parsing::Priced;
    unsigned threads = 0; // 0: one a processor
    const char* archive = nullptr;
    std::vector<const char*> files;
};

// The archive is written under this suffix beside its target and moved over it when complete.
constexpr char kTempSuffix[] = ".lhatmp";

constexpr int kUsageError = 2;
constexpr int kFailed = 1;
constexpr unsigned kMostThreads = 64;

// -j<n>: n from 1 to kMostThreads.
bool ParseThreads(const char* s, unsigned& threads) {
    if (s[0] != '-' || s[1] != 'j' || s[2] == '\0') return false;
    unsigned n = 0;
    for (const char* c = s + 2; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9' || n > kMostThreads) return false;
        n = n * 10 + static_cast<unsigned>(*c - '0');
    }
    if (n < 1 || n > kMostThreads) return false;
    threads = n;
    return true;
}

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
        } else if (std::strcmp(s, "-f") == 0) {
            options.parsing = Lh5Encoder::Parsing::Lazy;
        } else if (ParseThreads(s, options.threads)) {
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

void ReportWriteError(const char* archivePath) {
    std::fprintf(stderr, "LhA: can't write %s\n", archivePath);
}

// The member's name, time stamp and attribute. False after a message.
bool ReadFileInfo(const char* name, MemberInfo& member) {
    plat::FileTime time;
    std::uint32_t attributes = 0;
    if (!plat::GetLastWriteTime(name, time) || !plat::GetAttributes(name, attributes)) {
        std::fprintf(stderr, "LhA: can't open %s\n", name);
        return false;
    }
    member = MemberInfo{};
    member.name = name;
    member.dosTime = DosTimeFromFileTime(time);
    member.attribute = MemberAttribute(attributes);
    return true;
}

void SetSizes(MemberInfo& member, const EncodeResult& result) {
    member.packedSize = static_cast<std::uint32_t>(result.packedSize);
    member.unpackedSize = static_cast<std::uint32_t>(result.unpackedSize);
    member.crc = result.crc;
}

// Appends a member whose data were compressed ahead.
bool WriteCompressed(ArchiveOutput& archive, const char* archivePath, const char* name,
                     const CompressedMember& compressed, MemberInfo& member) {
    if (!compressed.ok) {
        std::fprintf(stderr, "LhA: %s\n", compressed.error.c_str());
        return false;
    }
    if (!ReadFileInfo(name, member)) return false;
    SetSizes(member, compressed.result);
    const std::vector<std::uint8_t> header = MakeMemberHeader(member);
    if (!archive.Append(header.data(), header.size()) ||
        !archive.Append(compressed.data.data(), compressed.data.size())) {
        ReportWriteError(archivePath);
        return false;
    }
    return true;
}

// Appends a member compressed straight into the archive: the header goes out first with zero
// sizes and is written again once the data are known.
bool WriteStreamed(ArchiveOutput& archive, const AddOptions& options, const char* name,
                   unsigned threads, MemberInfo& member) {
    if (!ReadFileInfo(name, member)) return false;
    const std::uint64_t start = archive.Size();
    const std::vector<std::uint8_t> placeholder = MakeMemberHeader(member);
    if (!archive.Append(placeholder.data(), placeholder.size())) {
        ReportWriteError(options.archive);
        return false;
    }
    const Lh5Encoder::Writer write = [&](const std::uint8_t* data, std::size_t size) {
        return archive.Append(data, size);
    };
    EncodeResult result;
    std::string error;
    if (!CompressFile(name, options.parsing, threads, write, result, error)) {
        if (result.status == EncodeStatus::WriteFailed)
            ReportWriteError(options.archive);
        else
            std::fprintf(stderr, "LhA: %s\n", error.c_str());
        return false;
    }
    SetSizes(member, result);
    const std::vector<std::uint8_t> header = MakeMemberHeader(member);
    if (!archive.Rewrite(start, header.data(), header.size())) {
        ReportWriteError(options.archive);
        return false;
    }
    return true;
}

// The threads to compress with: -j, else one a processor that the process may run on (more
// would only take turns on them, each bringing its own tables back into the caches).
unsigned ThreadCount(const AddOptions& options) {
    if (options.threads != 0) return options.threads;
    return std::clamp(plat::UsableProcessors(), 1u, kMostThreads);
}

// Workers for an archive of several files: one a thread, none for a single file (its chunks
// are spread over the threads instead).
unsigned WorkerCount(std::size_t files, unsigned threads) {
    if (files < 2 || threads < 2) return 0;
    return static_cast<unsigned>(std::min<std::size_t>(threads, files));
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
bool WriteMembers(ArchiveOutput& archive, const AddOptions& options) {
    const unsigned threads = ThreadCount(options);
    std::unique_ptr<MemberCompressor> compressor;
    if (const unsigned workers = WorkerCount(options.files.size(), threads); workers > 0)
        compressor = std::make_unique<MemberCompressor>(options.files, options.parsing, workers);
    std::uint64_t totalUnpacked = 0;
    std::uint64_t totalPacked = 0;
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        const char* name = options.files[i];
        MemberInfo member;
        std::unique_ptr<CompressedMember> compressed = compressor ? compressor->Take(i) : nullptr;
        if (compressed) {
            if (!WriteCompressed(archive, options.archive, name, *compressed, member)) return false;
        } else {
            if (!WriteStreamed(archive, options, name, threads, member)) return false;
        }
        if (options.verbosity != Verbosity::ErrorsOnly) ReportMember(member);
        totalUnpacked += member.unpackedSize;
        totalPacked += member.packedSize;
    }
    const std::uint8_t endMark = 0;
    if (!archive.Append(&endMark, 1) || !archive.Flush()) {
        ReportWriteError(options.archive);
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

    // Opened by its path, not by Create: Create refuses a read-only target as one it can't
    // create, and LhA reports that target as one it can't replace.
    plat::PartFile part(options.archive, kTempSuffix);
    {
        const plat::FileHandle archive(plat::FileOpen(part.Path(), plat::OpenMode::Create));
        if (!archive) {
            std::fprintf(stderr, "LhA: can't create %s\n", options.archive);
            return kFailed;
        }
        ArchiveOutput output(archive.get());
        if (!WriteMembers(output, options)) return kFailed;
    }
    if (!part.Commit()) {
        std::fprintf(stderr, "LhA: can't replace %s\n", options.archive);
        return kFailed;
    }
    return 0;
}
