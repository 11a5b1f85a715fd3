#include "updater/run/local_package.h"

#include "fileset/ascii.h"
#include "fileset/fileset.h"
#include "platform/files.h"
#include "updater/audio/convert.h"
#include "updater/image/bitmap_writer.h"
#include "updater/image/jpeg_decoder.h"
#include "updater/image/scramble_header.h"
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
// Every file is written under this suffix first and renamed over its target once complete.
constexpr char kPartSuffix[] = ".pk~";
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

bool StartsWithIgnoringCase(const char* text, const char* lowerPrefix) {
    for (; *lowerPrefix != '\0'; ++text, ++lowerPrefix) {
        if (fileset::AsciiLower(*text) != *lowerPrefix) return false;
    }
    return true;
}

bool EqualsIgnoringCase(const char* text, const char* lower) {
    return StartsWithIgnoringCase(text, lower) && text[std::strlen(lower)] == '\0';
}

// Plain content that the game reads only in its own form: bitmaps and targa images get their
// scrambled header, WAV files below a "wav..." folder the tag "JODO". A file shorter than its
// header has only the bytes it holds changed.
void TransformHeader(const char* name, std::vector<std::uint8_t>& content) {
    const char* ext = GetFileExt(name);
    if (ext == nullptr || content.empty()) return; // an empty file has no header to change
    if (EqualsIgnoringCase(ext, "tga")) {
        ScrambleHeader(content.data(), std::min<std::size_t>(content.size(), 18), "G8");
    } else if (EqualsIgnoringCase(ext, "bmp")) {
        ScrambleHeader(content.data(), std::min<std::size_t>(content.size(), 14), "A8");
    } else if (EqualsIgnoringCase(ext, "wav") && StartsWithIgnoringCase(name, "wav")) {
        std::memcpy(content.data(), "JODO", std::min<std::size_t>(content.size(), 4));
    }
}

bool WriteWhole(const char* path, const std::vector<std::uint8_t>& content) {
    plat::File file = plat::FileOpen(path, plat::OpenMode::Create);
    if (file == nullptr) return false;
    const auto size = static_cast<std::int64_t>(content.size());
    const bool written = size == 0 || plat::FileWrite(file, content.data(), size) == size;
    plat::FileClose(file);
    return written;
}

// Puts a finished part file in its target's place; a part that failed is removed. True when
// the target now holds it.
bool Commit(bool partWritten, const char* part, const char* name) {
    if (partWritten && plat::MoveFile(part, name)) return true;
    plat::DeleteFile(part);
    return false;
}

// True when the entry's file was written.
bool InstallEntry(const char* name, std::uint32_t kind, std::vector<std::uint8_t>& content) {
    char part[package::kNameSize + sizeof kPartSuffix];
    std::snprintf(part, sizeof part, "%s%s", name, kPartSuffix);
    switch (kind) {
    case package::kKindJpeg: {
        JpegDecoder decoder;
        decoder.LoadJpegMemory(content.data(), content.size());
        BitmapWriter writer;
        const int width = decoder.GetWidth(), height = decoder.GetHeight();
        return writer.SetImage(decoder.TakePixels(), width, height) == 1 &&
               Commit(writer.SaveToFile(part) == 1, part, name);
    }
    case package::kKindMpeg:
        return WriteWhole(kTempMp3, content) &&
               Commit(ConvertMp3ToWav(kTempMp3, part, hMainWnd) == 1, part, name);
    default:
        TransformHeader(name, content);
        return Commit(WriteWhole(part, content), part, name);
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
    plat::File file = plat::FileOpen(packageName, plat::OpenMode::Read);
    if (file == nullptr) return;
    const InstallEnd end = InstallPackage(file);
    plat::FileClose(file);
    // A cancel confirmed during the last entry counts as a cancel: the package stays.
    if (end == InstallEnd::Done && !QuitFlag) {
        ShowInstallComplete();
        plat::DeleteFile(packageName);
    } else if (end == InstallEnd::Damaged || (end == InstallEnd::Incomplete && !QuitFlag)) {
        ShowInstallError(0);
        // Another start would fail the same way offline: it goes online instead.
        const std::string failed = std::string(packageName) + kFailedSuffix;
        plat::MoveFile(packageName, failed.c_str());
    }
    plat::DeleteFile(kTempMp3);
    QuitFlag = 1;
}
