#include "maker/build.h"

#include "fileset/fileset.h"
#include "maker/console.h"
#include "maker/options.h"
#include "platform/files.h"
#include "platform/part_file.h"
#include "platform/system.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace maker {

namespace {

constexpr const char* kOutputFolder = "..\\updates";
constexpr const char* kArchiveFolder = "..\\updates\\files";
constexpr const char* kListPath = "..\\updates\\setfile.lst";
constexpr const char* kFolderListPath = "..\\updates\\setdir.lst";
// Both lists are written under their name with this suffix and renamed into place at the end,
// so a published folder never shows a half-written list.
constexpr char kPartSuffix[] = ".part";
constexpr const char* kArchiver = "LhA.exe";
constexpr int kErrorFileNotFound = 2; // the system's code for a failed executable search

std::string Decimal(std::int64_t value) {
    return std::to_string(value);
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", unsigned(value));
    return text;
}

// Names that cannot travel to a Windows player: the updater could not create them, and a "\"
// or a quote would change the paths and the archiver's argument text.
bool IsPortableName(const char* name) {
    for (const char* c = name; *c != 0; ++c) {
        if (static_cast<unsigned char>(*c) < 0x20 || std::strchr("\\/:*?\"<>|", *c) != nullptr)
            return false;
    }
    return true;
}

// One output file written front to back under its part name; the first failed write is reported,
// the run goes on.
class OutputFile {
  public:
    explicit OutputFile(const char* target) : target_(target), part_(target, kPartSuffix) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the part by its path, not by PartFile::Create, which refuses a read-only target
    // before anything is written; the rename at the end reports such a target.
    void Open(plat::OpenMode mode) {
        if (mode == plat::OpenMode::Create) plat::DeleteFile(part_.Path());
        file_.reset(); // closed before it is opened again
        file_.reset(plat::FileOpen(part_.Path(), mode));
        if (file_) return;
        if (mode == plat::OpenMode::Create) {
            ReportError(std::string("Error creating ") + part_.Path() + "!");
        } else {
            ReportError(std::string("Cannot open ") + part_.Path());
        }
    }
    bool IsOpen() const { return file_ != nullptr; }
    bool IsWhole() const { return file_ != nullptr && !failed_; }

    // Closes the part and, when publish holds, renames it over the target; otherwise, or when
    // the rename fails, the target keeps what it held (and the part goes with this object).
    // True when the target was replaced.
    bool Publish(bool publish) {
        file_.reset();
        if (publish && part_.Commit()) return true;
        ReportError(std::string(target_) + " is left as it was!");
        return false;
    }

    void Write(const void* data, std::size_t size) {
        if (file_ == nullptr) return;
        if (plat::FileWrite(file_.get(), data, std::int64_t(size)) != std::int64_t(size)) Fail();
    }
    void WriteU32(std::uint32_t value) {
        const std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8),
                                       std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
        Write(bytes, sizeof bytes);
    }
    void WriteU32At(std::int64_t offset, std::uint32_t value) {
        if (file_ == nullptr) return;
        if (!plat::FileSeek(file_.get(), offset)) {
            Fail();
            return;
        }
        WriteU32(value);
    }

  private:
    void Fail() {
        if (failed_) return;
        failed_ = true;
        ReportError(std::string("Error writing ") + part_.Path() + "!");
    }

    const char* target_;
    plat::PartFile part_;
    plat::FileHandle file_;
    bool failed_ = false;
};

class BuildRun {
  public:
    BuildRun(std::uint32_t flags, std::string rootFolder)
        : flags_(flags), root_(std::move(rootFolder)) {}
    void Run();

  private:
    void WalkFolder(const std::string& P);
    bool ListFile(const std::string& P, const std::string& S, const std::string& N);
    bool CompressFile(const char* switches, const std::string& S);
    std::int64_t ArchiveChecksum(const std::string& path);
    fileset::FileTimeField ReadLastWriteTime(const std::string& path);
    std::uint32_t ReadFileLength(const std::string& path);
    void CreateArchiveFolder(const std::string& P);
    void AddFolderSlot(const std::string& R);

    // Paths are used relative to the root, which stays the current folder; messages show them
    // below the root's full path.
    std::string Shown(const std::string& path) const { return root_ + "\\" + path; }
    const char* Switches() const {
        if (IsVeryVerbose(flags_)) return "-o5 -q0 -0 ";
        if (IsVerbose(flags_)) return "-o5 -q1 -0 ";
        return "-o5 -q2 -0 ";
    }

    std::uint32_t flags_;
    std::string root_; // W
    OutputFile list_{kListPath};
    OutputFile folderList_{kFolderListPath};
    std::int32_t slotCount_ = 0;
    std::int32_t fileCount_ = 0;
    std::int32_t overflowCount_ = 0;
};

void BuildRun::Run() {
    plat::CreateFolder(kOutputFolder);
    if (!IsBrief(flags_)) plat::CreateFolder(kArchiveFolder);

    list_.Open(plat::OpenMode::Create);
    list_.WriteU32(fileset::kSetVersion);
    if (!IsQuiet(flags_)) {
        Print("Creating setfile.lst version " + Decimal(fileset::kSetVersion));
        Print(kLineEnd);
    }
    list_.WriteU32(0); // FileCount and ListDone stay 0 until the walk is complete
    list_.WriteU32(0);

    // Every run writes the whole folder list afresh, so a rebuild gives a fresh build's list.
    folderList_.Open(plat::OpenMode::Create);

    WalkFolder("");

    // An empty list is one empty slot: updaters that read a whole first slot take it too.
    if (slotCount_ == 0) {
        const char empty[fileset::kFolderSlotSize] = {};
        folderList_.Write(empty, sizeof empty);
    }
    if (slotCount_ > fileset::kMaxFolderSlots) {
        ReportError("setdir.lst holds " + Decimal(slotCount_) + " folders, more than the " +
                    Decimal(fileset::kMaxFolderSlots) + " the updater can create!");
    }

    const std::uint8_t trailer[fileset::kListTrailerSize] = {};
    list_.Write(trailer, sizeof trailer);
    if (list_.IsOpen()) list_.Open(plat::OpenMode::ReadWrite);
    list_.WriteU32At(fileset::kFileCountOffset, std::uint32_t(fileCount_));
    if (!IsSilent(flags_)) {
        PrintIn(kColorYellow, " " + Decimal(fileCount_));
        RestoreColor();
        Print(" files added.");
        Print(kLineEnd);
    }
    list_.WriteU32At(fileset::kListDoneOffset, 1);
    // Both lists or neither. The folder list first: the updater reads the file list first, and
    // a folder too many does no harm.
    const bool whole = list_.IsWhole() && folderList_.IsWhole();
    list_.Publish(folderList_.Publish(whole));

    if (overflowCount_ >= 1) {
        PrintError(Decimal(overflowCount_));
        ReportError(" files exceed the maximum and could not be added.");
    }
    if (!IsSilent(flags_)) {
        PrintIn(kColorBrightGreen, "Operation complete.");
        Print(kLineEnd);
        RestoreColor();
    }
}

// An archive folder left by an earlier run is what this run needs: only a folder that is
// neither there nor creatable is an error.
void BuildRun::CreateArchiveFolder(const std::string& P) {
    const std::string folder = kArchiveFolder + P;
    const bool created = plat::CreateFolder(folder.c_str());
    if (!created && !plat::IsFolder(folder.c_str())) {
        PrintError("Error creating ");
        if (IsVerbose(flags_)) PrintError(root_ + "\\");
        ReportError(folder + "!");
        return;
    }
    if (!created) return;
    if (IsVeryVerbose(flags_)) Print(root_ + "\\");
    if (IsVerbose(flags_)) {
        Print(folder);
        PrintIn(kColorYellow, " created.");
        Print(kLineEnd);
        RestoreColor();
    }
}

// Every walked folder has its slot, in walk order: a folder before the folders inside it.
void BuildRun::AddFolderSlot(const std::string& R) {
    char slot[fileset::kFolderSlotSize];
    // A cut path would name another folder: leave the slot out rather than mislead the updater.
    if (!fileset::StorePath(slot, R.c_str())) {
        ReportError("Folder path longer than " + Decimal(fileset::kMaxPathLength) +
                    " characters, left out of setdir.lst: " + R);
        return;
    }
    folderList_.Write(slot, sizeof slot);
    ++slotCount_;
}

void BuildRun::WalkFolder(const std::string& P) {
    const std::string R = P.empty() ? P : P.substr(1);
    if (!P.empty()) {
        if (!IsBrief(flags_)) CreateArchiveFolder(P);
        AddFolderSlot(R);
    }

    const std::string pattern = R.empty() ? std::string("*") : R + "\\*";
    std::vector<std::string> files;
    std::vector<std::string> folders;
    plat::FindData data{};
    if (plat::Find find = plat::FindFirst(pattern.c_str(), data)) {
        do {
            const std::string name = data.name;
            if (name == "." || name == "..") continue;
            const std::string path = R.empty() ? name : R + "\\" + name;
            const std::uint32_t attributes = data.attributes;
            const bool isFolder = (attributes & plat::kAttrDirectory) != 0;
            // Hidden and system entries stay out; of folders only plain ones are walked, so a
            // folder link is never followed and cannot lead the walk back into the tree.
            if (isFolder ? attributes != plat::kAttrDirectory
                         : (attributes & (plat::kAttrHidden | plat::kAttrSystem)) != 0)
                continue;
            if (!IsPortableName(data.name)) {
                ReportError("Unsupported name, left out: " + Shown(path));
                continue;
            }
            (isFolder ? folders : files).push_back(name);
        } while (plat::FindNext(find, data));
        plat::FindClose(find);
    }

    for (const std::string& N : files) {
        if (!ListFile(P, R.empty() ? N : R + "\\" + N, N)) return;
    }

    if (!IsQuiet(flags_)) {
        Print(IsVerbose(flags_) ? root_ + "\\" : std::string(".\\"));
        Print(R);
        PrintIn(kColorGreen, " processed.");
        Print(kLineEnd);
        RestoreColor();
    }

    // The last-enumerated subfolder first.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) WalkFolder(P + "\\" + *it);
}

// Archives and lists one file; false when the limit ends the walk of its folder.
bool BuildRun::ListFile(const std::string& P, const std::string& S, const std::string& N) {
    const std::string archiveBase = kArchiveFolder + P + "\\" + N;
    if (!IsBrief(flags_)) {
        // An archiver that fails then leaves no archive, which the checksum step reports,
        // rather than the old one listed as current.
        plat::DeleteFile((archiveBase + ".upw").c_str());
        CompressFile(Switches(), S);
        const std::string backup = archiveBase + ".bak";
        if (plat::PathExists(backup.c_str())) plat::DeleteFile(backup.c_str());
    }
    fileset::FileInfo record{}; // ArchiveFileLen and FileKind stay 0
    const bool pathFits = fileset::StorePath(record.szFile, S.c_str());
    record.FileLen = ReadFileLength(S);
    record.LastWriteTime = ReadLastWriteTime(S);
    const std::int64_t checksum = ArchiveChecksum(archiveBase + ".upw");
    if (checksum < 0) {
        ReportError("Invalid Checksum returned for " + N);
        record.Checksum = fileset::kChecksumInvalid;
    } else {
        record.Checksum = std::uint32_t(checksum);
        if (IsVerbose(flags_)) {
            Print(N + " Chk:");
            PrintIn(kColorBrightCyan, Hex(record.Checksum)); // stays set until the next change
            Print(kLineEnd);
        }
    }
    if (!IsSilent(flags_)) {
        Print("Count ");
        PrintIn(kColorYellow, " " + Decimal(fileCount_));
        Print(kLineEnd);
        RestoreColor();
        ReturnToLineStart();
    }
    if (fileCount_ >= fileset::kMaxListedFiles) {
        ++overflowCount_;
        ReportError("Maximum update files exceeded!");
        return false;
    }
    list_.Write(&record, sizeof record);
    ++fileCount_;
    // The updater would ask for the archive of the cut name, which does not exist.
    if (!pathFits) {
        ReportError("File path longer than " + Decimal(fileset::kMaxPathLength) +
                    " characters, cut in setfile.lst: " + S);
    }
    return true;
}

bool BuildRun::CompressFile(const char* switches, const std::string& S) {
    const std::string arguments =
        std::string("a ") + switches + "\"" + kArchiveFolder + "\\" + S + ".upw\" \"" + S + "\"";
    if (RunArchiver(kArchiver, arguments) < 0) {
        ReportError("Error compressing " + S + "!");
        return false;
    }
    return true;
}

std::uint32_t BuildRun::ReadFileLength(const std::string& path) {
    const plat::FileHandle file(plat::FileOpen(path.c_str(), plat::OpenMode::Read));
    if (!file) return 0;
    const std::int64_t length = plat::FileLength(file.get());
    return length < 0 ? 0 : std::uint32_t(std::uint64_t(length)); // the low 32 bits
}

fileset::FileTimeField BuildRun::ReadLastWriteTime(const std::string& path) {
    const plat::FileHandle file(plat::FileOpen(path.c_str(), plat::OpenMode::ReadShared));
    if (!file) {
        ReportError("Error reading file " + Shown(path));
        return {};
    }
    plat::FileTime time;
    if (!plat::GetLastWriteTime(path.c_str(), time)) {
        ReportError("Error accessing last write access for " + Shown(path));
        return {};
    }
    return {time.low, time.high};
}

std::int64_t BuildRun::ArchiveChecksum(const std::string& path) {
    if (!plat::PathExists(path.c_str())) {
        ReportError(Shown(path) + " not found!");
        return -1;
    }
    const plat::FileHandle file(plat::FileOpen(path.c_str(), plat::OpenMode::Read));
    if (!file) {
        ReportError("Cannot open " + Shown(path));
        return -1;
    }
    std::uint8_t bytes[fileset::kChecksumSpan];
    const std::int64_t got = plat::FileRead(file.get(), bytes, sizeof bytes);
    if (got < 0) {
        ReportError("Cannot open " + Shown(path));
        return -1;
    }
    return fileset::ArchiveHeaderSum(bytes, std::size_t(got));
}

} // namespace

int RunArchiver(const char* name, const std::string& arguments) {
    char path[1024];
    if (!plat::FindExecutable(name, path, sizeof path)) return kErrorFileNotFound;
    std::string commandLine = path;
    if (commandLine.find(' ') != std::string::npos) commandLine = "\"" + commandLine + "\"";
    commandLine += " " + arguments;
    return plat::RunProcessWait(commandLine.c_str());
}

void RunBuild(std::uint32_t OptionFlags) {
    char root[1024];
    if (!plat::CurrentFolder(root, sizeof root)) std::strcpy(root, ".");
    BuildRun(OptionFlags, root).Run();
}

} // namespace maker
