#include "updater/run/local_package.h"

#include "fileset/fileset.h"
#include "platform/files.h"
#include "platform/part_file.h"
#include "updater/audio/convert.h"
#include "updater/image/bitmap_writer.h"
#include "updater/image/jpeg_decoder.h"
#include "updater/run/header_transform.h"
#include "updater/run/install.h"
#include "updater/ui/main_window.h"
#include "updater/ui/messages.h"
#include "updater/ui/resource.h"
#include "updater/ui/setup_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr char kTempMp3[] = "temp.mp3";
// A package that failed is kept under this name, so that the next start goes online.
constexpr char kFailedSuffix[] = ".bad";
// Content is read in steps of this size, so the buffer grows only with bytes that really arrive.
constexpr std::size_t kReadStep = std::size_t(1) << 20;

// One 64-byte name as it stands in the package; not trusted to hold a zero.
struct NameSlot {
    char field[package::kNameSize];
};
static_assert(sizeof(NameSlot) == package::kNameSize);

// Done: every entry was read; Incomplete: every entry was read, but one or more could not be
// installed.
enum class InstallEnd { Done, Incomplete, Cancelled, Damaged };

std::uint32_t Get32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

bool ReadExact(plat::File file, void* buffer, std::size_t size) {
    return plat::FileRead(file, buffer, static_cast<std::int64_t>(size)) ==
           static_cast<std::int64_t>(size);
}

// False when the package ends before length bytes or the memory cannot be had.
bool ReadContent(plat::File file, std::uint32_t length, std::vector<std::uint8_t>& content) {
    try {
        while (content.size() < length) {
            const std::size_t done = content.size();
            const std::size_t step = std::min<std::size_t>(length - done, kReadStep);
            content.resize(done + step);
            if (!ReadExact(file, content.data() + done, step)) return false;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool WriteAll(plat::File file, const std::vector<std::uint8_t>& content) {
    const auto size = static_cast<std::int64_t>(content.size());
    return size == 0 || plat::FileWrite(file, content.data(), size) == size;
}

bool WriteWhole(const char* path, const std::vector<std::uint8_t>& content) {
    const plat::FileHandle file(plat::FileOpen(path, plat::OpenMode::Create));
    return file && WriteAll(file.get(), content);
}

// Plain content is written whole under a part name and gets the game's header there, so the
// installed file never stands with a plain header. True when the file was installed.
bool InstallPlain(const char* name, const std::vector<std::uint8_t>& content) {
    plat::PartFile part(name);
    plat::File file = part.Create();
    return file != nullptr && WriteAll(file, content) && part.Close() &&
           TransformHeader(part.Path(), PackageHeaderKind(name)) && part.Commit();
}

// True when the entry's file was written. The bitmap writer and the WAV writer replace their
// target whole themselves.
bool InstallEntry(const char* name, std::uint32_t kind, const std::vector<std::uint8_t>& content) {
    switch (kind) {
    case package::kKindJpeg: {
        JpegDecoder decoder;
        decoder.LoadJpegMemory(content.data(), content.size());
        BitmapWriter writer;
        const int width = decoder.GetWidth(), height = decoder.GetHeight();
        return writer.SetImage(decoder.TakePixels(), width, height) == 1 &&
               writer.SaveToFile(name) == 1;
    }
    case package::kKindMpeg:
        return WriteWhole(kTempMp3, content) && ConvertMp3ToWav(kTempMp3, name, hMainWnd) == 1;
    default:
        return InstallPlain(name, content);
    }
}

void ShowEntryTexts(const char* name, std::uint32_t index, std::uint32_t count) {
    char text[32 + package::kNameSize];
    std::snprintf(text, sizeof text, "Installing : %s", name);
    SetSetupText(IDC_STEP_TEXT, text);
    std::snprintf(text, sizeof text, "[%u/%u]", index, count);
    SetSetupText(IDC_FILE_COUNTER, text);
    // 64-bit, so that a count beyond 42 million entries cannot wrap the product.
    std::snprintf(text, sizeof text, "%u %%", unsigned(std::uint64_t(index) * 100 / count));
    SetSetupText(IDC_DOWN_PERCENT, text);
}

// Reads every folder name before creating any; false when the package ends among them.
bool CreateFolders(plat::File file, std::uint32_t count) {
    std::vector<NameSlot> folders(count);
    if (count != 0 && !ReadExact(file, folders.data(), count * sizeof(NameSlot))) return false;
    for (const NameSlot& folder : folders) {
        if (IsSafeListName(folder.field)) plat::CreateFolder(folder.field); // may exist already
    }
    return true;
}

InstallEnd InstallPackage(plat::File file) {
    std::uint8_t header[package::kHeaderSize];
    if (!ReadExact(file, header, sizeof header)) return InstallEnd::Damaged;
    const std::uint32_t dirCount = Get32(header + package::kDirCountOffset);
    const std::uint32_t entryCount = Get32(header + package::kEntryCountOffset);
    if (dirCount > package::kMaxDirs) return InstallEnd::Damaged;
    if (!CreateFolders(file, dirCount)) return InstallEnd::Damaged;

    InstallEnd end = InstallEnd::Done;
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        std::uint8_t entry[package::kEntrySize];
        if (!ReadExact(file, entry, sizeof entry)) return InstallEnd::Damaged;
        NameSlot slot;
        std::memcpy(slot.field, entry, sizeof slot.field);
        char name[package::kNameSize + 1] = {};
        std::memcpy(name, slot.field, sizeof slot.field); // shown even when unterminated
        ShowEntryTexts(name, i, entryCount);
        PumpMessages();
        if (QuitFlag) {
            ShowInstallCancel();
            return InstallEnd::Cancelled;
        }
        std::vector<std::uint8_t> content;
        if (!ReadContent(file, Get32(entry + package::kDataLenOffset), content))
            return InstallEnd::Damaged;
        if (!IsSafeListName(slot.field) ||
            !InstallEntry(name, Get32(entry + package::kKindOffset), content))
            end = InstallEnd::Incomplete;
    }
    return end;
}

} // namespace

const char* GetFileExt(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

void SetupLocalPackage(const char* packageName) {
    OpenSetupDialog();
    InstallEnd end;
    {
        const plat::FileHandle file(plat::FileOpen(packageName, plat::OpenMode::Read));
        if (!file) return;
        end = InstallPackage(file.get());
    } // closed, so that the package can be deleted or renamed
    // A cancel confirmed during the last entry counts as a cancel: the package stays.
    if (end == InstallEnd::Done && !QuitFlag) {
        ShowInstallComplete();
        plat::DeleteFile(packageName);
    } else if (end == InstallEnd::Damaged || (end == InstallEnd::Incomplete && !QuitFlag)) {
        ShowInstallError(InstallError::Unsuccessful);
        // Another start would fail the same way offline: it goes online instead.
        const std::string failed = std::string(packageName) + kFailedSuffix;
        plat::MoveFile(packageName, failed.c_str());
    }
    plat::DeleteFile(kTempMp3);
    QuitFlag = 1;
}
