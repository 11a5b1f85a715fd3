// The archive of every record, checked on all cores.
#include "platform/files.h"
#include "platform/system.h"
#include "tools/settool/settool.h"
#include "updater/archive/archive.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

namespace settool {

namespace {

// Pause between two progress reports. The waiting loop looks at the count only this often, so the
// final report can come up to 100 ms after the last record is done.
constexpr std::uint32_t kProgressMs = 100;

// Up to size bytes of the start of a file; fewer when it is shorter, none when it can't be read.
std::vector<std::uint8_t> ReadStart(const std::string& path, std::size_t size) {
    // Sized for the whole request first, because the read fills it in place, then cut to what
    // arrived. A failed open or read gives -1 and so an empty vector, which callers must check
    // before indexing.
    std::vector<std::uint8_t> bytes(size);
    const plat::FileHandle file(plat::FileOpen(path.c_str(), plat::OpenMode::Read));
    const std::int64_t got =
        file ? plat::FileRead(file.get(), bytes.data(), std::int64_t(size)) : -1;
    bytes.resize(got > 0 ? std::size_t(got) : 0);
    return bytes;
}

// Tests the first member in a fixed order: header, name, length, and last the packed data, which
// is unpacked only when the rest agrees. The else-if chain stops at the first failure, so one
// archive adds at most one problem here.
void CheckMember(const std::string& path, const fileset::FileInfo& record, const std::string& name,
                 ArchiveReader& reader, std::vector<std::string>& problems) {
    if (!reader.Open(path.c_str())) {
        problems.push_back("cannot open its archive");
        return;
    }
    // Positive means a member was found, 0 that the archive ends without one, and negative that
    // the header could not be read. Name and size are valid to ask for only in the first case.
    const int header = reader.ReadMemberHeader();
    if (header <= 0) {
        problems.push_back(header == 0
                               ? "its archive holds no file"
                               : std::string("its archive is damaged: ") + reader.Problem());
    } else if (!SameMemberName(reader.Name(), name.c_str())) {
        problems.push_back(std::string("its archive holds ") + reader.Name() +
                           ", not the listed name");
    } else if (reader.UnpackedSize() != record.FileLen) {
        problems.push_back("its archive holds " + std::to_string(reader.UnpackedSize()) +
                           " bytes, the list says FileLen " + std::to_string(record.FileLen));
    } else if (reader.TestMember() != MemberResult::Extracted) {
        problems.push_back(std::string("its archive is damaged: ") + reader.Problem());
    }
    // Reached by every branch after a successful Open, so the worker can use the same reader for
    // its next record.
    reader.Close();
}

// Runs on a worker thread and reports only through its return value; an empty vector means nothing
// to report. Missing archives and unknown kinds end the check early, while a wrong length or
// checksum is noted and the later tests still run.
std::vector<std::string> CheckRecord(const UpdateSet& set, const fileset::FileInfo& record,
                                     ArchiveReader& reader) {
    std::vector<std::string> problems;
    if (!NameProblem(record).empty()) return problems; // reported with the lists
    const std::string name = RecordName(record);
    const std::string path = ArchivePath(set, record);
    const std::string shown = "files\\" + name + ".upw";
    const std::int64_t size = plat::FileSize(path.c_str());
    if (size < 0) {
        problems.push_back("no archive " + shown +
                           (name.size() == std::size_t(fileset::kMaxPathLength)
                                ? ": a name of 63 characters, probably cut"
                                : ""));
        return problems;
    }
    // A recorded length of 0 skips this test. Otherwise the two must be equal: 5000 in the list
    // against 4096 on disk is a problem.
    if (record.ArchiveFileLen != 0 && std::int64_t(record.ArchiveFileLen) != size) {
        problems.push_back("ArchiveFileLen " + std::to_string(record.ArchiveFileLen) + ", but " +
                           shown + " has " + std::to_string(size) +
                           " bytes: the updater takes every download as failed");
    }
    // Only the archive kind goes on to the checksum and member tests below; the other cases return
    // from here.
    switch (record.FileKind) {
    case fileset::kFileKindArchive:
        break;
    case fileset::kFileKindJpeg: {
        const std::vector<std::uint8_t> start = ReadStart(path, 2);
        // The size is tested first, so a file of one byte or none is reported without reading past
        // the vector. FF D8 is the marker that opens a JPEG stream.
        if (start.size() < 2 || start[0] != 0xFF || start[1] != 0xD8)
            problems.push_back("FileKind 1, but " + shown + " is no JPEG image");
        return problems;
    }
    // Only the presence and length tested above count for this kind; its content is not looked at.
    case fileset::kFileKindMpeg:
        return problems;
    default:
        problems.push_back("FileKind " + std::to_string(record.FileKind) +
                           ": the updater does not install it");
        return problems;
    }
    // A file shorter than the span is summed over the bytes it has, since the real count is passed
    // along.
    const std::vector<std::uint8_t> start = ReadStart(path, fileset::kChecksumSpan);
    const std::uint32_t sum = fileset::ArchiveHeaderSum(start.data(), start.size());
    if (record.Checksum != sum) {
        problems.push_back(
            "Checksum " + Hex(record.Checksum) + ", but the archive's is " + Hex(sum) +
            (record.Checksum == fileset::kChecksumInvalid ? " (Quillet could not read the archive)"
                                                          : ""));
    }
    CheckMember(path, record, name, reader, problems);
    return problems;
}

} // namespace

// Workers take records in whatever order they get free, but the defects come back in list order
// because the results are gathered by index afterwards.
Defects CheckArchives(const UpdateSet& set, unsigned jobs, const Progress& progress) {
    const std::size_t total = set.records.size();
    // Full size before any thread starts, so the vector never reallocates and each worker writes
    // only the element of its own index. That is why no lock is needed.
    std::vector<std::vector<std::string>> results(total);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    auto work = [&] {
        auto reader = std::make_unique<ArchiveReader>(); // large buffers: one per thread
        reader->SetQuiet(true);
        reader->AskForReplacementNames(false);
        // fetch_add hands every index to exactly one worker. With 3 records and 2 workers, 0, 1
        // and 2 are checked, then the workers draw 3 and 4 and stop.
        for (std::size_t i; (i = next.fetch_add(1)) < total;) {
            results[i] = CheckRecord(set, set.records[i], *reader);
            done.fetch_add(1);
        }
    };
    // At least one thread, and no more than there are records: 8 jobs for 3 records give 3, and 0
    // jobs give 1. The inner max keeps the upper bound at 1 for an empty set, as clamp needs a
    // range that is not reversed.
    const std::size_t threads = std::clamp<std::size_t>(jobs, 1, std::max<std::size_t>(total, 1));
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) workers.emplace_back(work);
    // Progress is called from this thread only, so the callback needs no locking. Without a
    // callback the loop is skipped and the joins do the waiting.
    while (progress && done.load() < total) {
        progress(done.load(), total);
        plat::Sleep(kProgressMs);
    }
    // The results may be read only after this: joining ends all writing and makes it visible here.
    for (std::thread& worker : workers) worker.join();
    // The loop can end without having reported the full count, and a callback may rely on it to
    // tidy up.
    if (progress) progress(total, total);

    Defects defects;
    for (std::size_t i = 0; i < total; ++i) {
        for (std::string& problem : results[i])
            defects.push_back({RecordName(set.records[i]), std::move(problem)});
    }
    return defects;
}

} // namespace settool
