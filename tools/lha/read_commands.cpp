// LhA x, l and t: every member of an archive, on the updater's own header reader and decoder.
#include "tools/lha/commands.h"

#include "updater/archive/archive.h"

#include <cstdio>
#include <memory>

namespace {

// Runs action on every member of the archive that is the command's one argument. The exit
// status is 0 when the archive was read to its end and every action succeeded, 1 when not, and
// 2 for arguments that are not understood.
template <typename Action>
int ForEachMember(const char* command, int argc, char** argv, Action action) {
    if (argc != 1 || argv[0][0] == '-') {
        std::fprintf(stderr, "LhA: usage: LhA %s archive\n", command);
        return 2;
    }
    const char* archive = argv[0];
    // The reader's buffers are large: not on the stack.
    auto reader = std::make_unique<ArchiveReader>();
    if (!reader->Open(archive)) {
        std::fprintf(stderr, "LhA: can't open %s\n", archive);
        return 1;
    }
    bool ok = true;
    for (;;) {
        const int header = reader->ReadMemberHeader();
        if (header < 0) ok = false;
        if (header <= 0) break;
        if (!action(*reader)) ok = false;
        if (!reader->NextMember()) {
            ok = false;
            break;
        }
    }
    reader->Close();
    return ok ? 0 : 1;
}

} // namespace

int CommandExtract(int argc, char** argv) {
    return ForEachMember("x", argc, argv, [](ArchiveReader& reader) {
        return reader.ExtractMember() == MemberResult::Extracted;
    });
}

int CommandList(int argc, char** argv) {
    std::uint64_t packed = 0;
    std::uint64_t unpacked = 0;
    int members = 0;
    const char* rule = "------ ---------- ---------- ------ ----  ----\n";
    const int status = ForEachMember("l", argc, argv, [&](ArchiveReader& reader) {
        if (members == 0) std::printf("Method     Packed   Unpacked  Ratio  CRC   Name\n%s", rule);
        const double ratio =
            reader.UnpackedSize() ? 100.0 * reader.PackedSize() / reader.UnpackedSize() : 100.0;
        std::printf("%.5s %10u %10u %5.1f%% %04x  %s\n",
                    reinterpret_cast<const char*>(reader.MethodId()), reader.PackedSize(),
                    reader.UnpackedSize(), ratio, reader.StoredCrc(), reader.Name());
        packed += reader.PackedSize();
        unpacked += reader.UnpackedSize();
        ++members;
        return true;
    });
    if (members == 0) return status;
    std::printf("%s       %10llu %10llu               %d member%s\n", rule,
                static_cast<unsigned long long>(packed), static_cast<unsigned long long>(unpacked),
                members, members == 1 ? "" : "s");
    return status;
}

int CommandTest(int argc, char** argv) {
    return ForEachMember("t", argc, argv, [](ArchiveReader& reader) {
        std::printf("Testing %s ", reader.Name());
        std::fflush(stdout);
        const bool ok = reader.TestMember() == MemberResult::Extracted;
        std::printf("%s\n", ok ? "OK" : "failed");
        return ok;
    });
}
