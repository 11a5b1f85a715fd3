#include "updater/run/install.h"

#include "platform/files.h"
#include "platform/system.h"
#include "updater/archive/archive.h"
#include "updater/audio/convert.h"
#include "updater/http/connection.h"
#include "updater/http/url.h"
#include "updater/image/bitmap_writer.h"
#include "updater/image/jpeg_decoder.h"
#include "updater/image/scramble_header.h"
#include "updater/run/download.h"
#include "updater/run/driver.h"
#include "updater/run/update_info.h"
#include "updater/ui/main_window.h"
#include "updater/ui/progress.h"
#include "updater/ui/resource.h"
#include "updater/ui/setup_dialog.h"

#include <cstdio>
#include <cstring>

namespace {

using fileset::FileInfo;

constexpr int kMaxAttempts = 50;
constexpr std::uint32_t kRetryWaitMs = 100;
constexpr std::size_t kShortNameLength = 26; // longer names are shown by their last part
constexpr std::size_t kBitmapHeaderSize = 14;
constexpr std::size_t kTargaHeaderSize = 18;
constexpr char kWavTag[] = {'J', 'O', 'D', 'O'}; // takes the place of "RIFF"

enum class HeaderKind { None, Bitmap, Audio, Targa };

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(const char* text, const char* lower, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (AsciiLower(text[i]) != lower[i]) return false;
    }
    return true;
}

// By the last three characters of the name, not the text after its last dot.
HeaderKind ClassifyName(const char* name) {
    const std::size_t length = std::strlen(name);
    if (length < 3) return HeaderKind::None;
    const char* last3 = name + length - 3;
    if (EqualsIgnoringCase(last3, "bmp", 3)) return HeaderKind::Bitmap;
    if (EqualsIgnoringCase(last3, "tga", 3)) return HeaderKind::Targa;
    if (EqualsIgnoringCase(last3, "wav", 3) && EqualsIgnoringCase(name, "wav", 3))
        return HeaderKind::Audio;
    return HeaderKind::None;
}

// Only the header bytes change, so only they are read and written back in place.
bool TransformHeader(const char* name, HeaderKind kind) {
    const std::size_t count = kind == HeaderKind::Bitmap  ? kBitmapHeaderSize
                              : kind == HeaderKind::Targa ? kTargaHeaderSize
                                                          : sizeof kWavTag;
    plat::File file = plat::FileOpen(name, plat::OpenMode::ReadWrite);
    if (file == nullptr) return false;
    static_assert(kTargaHeaderSize <= kScrambleHeaderSize);
    std::uint8_t header[kTargaHeaderSize];
    const std::int64_t got = plat::FileRead(file, header, static_cast<std::int64_t>(count));
    bool written = false;
    if (got > 0) {
        const auto length = static_cast<std::size_t>(got); // a file shorter than its header
        if (kind == HeaderKind::Bitmap) {
            ScrambleHeader(header, length, "A8");
        } else if (kind == HeaderKind::Targa) {
            ScrambleHeader(header, length, "G8");
        } else {
            std::memcpy(header, kWavTag, length);
        }
        written = plat::FileSeek(file, 0) && plat::FileWrite(file, header, got) == got;
    }
    plat::FileClose(file);
    return written || got == 0;
}

bool InstallDownload(const FileInfo& entry, BitmapWriter& writer) {
    switch (entry.FileKind) {
    case fileset::kFileKindArchive:
        return ArcEcrypt(szTempFile, entry.szFile) == 1;
    case fileset::kFileKindJpeg: {
        JpegDecoder decoder;
        decoder.LoadJpegFile(szTempFile);
        int width = decoder.GetWidth(), height = decoder.GetHeight();
        return writer.SetImage(decoder.TakePixels(), width, height) == 1 &&
               writer.SaveToFile(entry.szFile) == 1;
    }
    case fileset::kFileKindMpeg:
        return ConvertMp3ToWav(szTempFile, entry.szFile, hMainWnd) == 1;
    default:
        return true; // a kind that this updater does not install
    }
}

enum class EntryEnd { Installed, Failed, Cancelled };

EntryEnd DownloadAndInstall(const FileInfo& entry, BitmapWriter& writer) {
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (QuitFlag) return EntryEnd::Cancelled;
        bool failed = !StartDownload(szTempFile);
        if (!failed) {
            const DownloadEnd end = WaitForDownload();
            if (end == DownloadEnd::Cancelled) return EntryEnd::Cancelled;
            failed = end == DownloadEnd::GivenUp;
        }
        if (HttpDownLen == 0) failed = true;
        if (entry.ArchiveFileLen != 0 && entry.ArchiveFileLen != std::uint32_t(HttpDownLen))
            failed = true;
        // A download that cannot be installed (a damaged archive) is fetched again.
        if (!failed && InstallDownload(entry, writer)) return EntryEnd::Installed;
        plat::Sleep(kRetryWaitMs);
    }
    return EntryEnd::Failed;
}

} // namespace

EntryTexts MakeEntryTexts(const FileInfo& entry, std::uint32_t cnt, std::uint32_t count) {
    EntryTexts texts;
    char name[fileset::kPathFieldSize + 1] = {};
    std::memcpy(name, entry.szFile, fileset::kPathFieldSize); // shown even when unterminated
    if (std::strlen(name) < kShortNameLength) {
        std::snprintf(texts.step, sizeof texts.step, "Installing : %s", name);
    } else {
        const char* last = std::strrchr(name, '\\');
        std::snprintf(texts.step, sizeof texts.step, "Installing : ..%s",
                      last != nullptr ? last : name);
    }
    std::snprintf(texts.counter, sizeof texts.counter, "[%u/%u]", cnt, count);
    std::snprintf(texts.percent, sizeof texts.percent, "%u %%", count ? cnt * 100 / count : 0);
    return texts;
}

bool IsSafeListName(const char (&name)[fileset::kPathFieldSize]) {
    return std::memchr(name, 0, sizeof name) != nullptr && IsSafeMemberName(name);
}

int ArcEcrypt(const char* archive, const char* name) {
    if (!IsSafeMemberName(name)) return 0;
    // The extractor also reports done for an archive that holds no member (it begins with its
    // end mark), and a member may carry another name: the listed file need not be there.
    if (ExtractArchive(archive) != kArchiveDone || !plat::PathExists(name)) return 0;
    const HeaderKind kind = ClassifyName(name);
    if (kind == HeaderKind::None) return 1;
    return TransformHeader(name, kind) ? 1 : 0;
}

bool InstallUpdateFiles(const fileset::sFILE_SETINFO& update, std::vector<bool>& failed) {
    const std::uint32_t count = update.FileCount;
    failed.assign(count, false);
    BitmapWriter writer; // one for the whole run
    SetBarPos(8, 185, kOverallBar);
    ClearBar(hSetupDlg);
    SetBarSteps(static_cast<int>(count), hSetupDlg, kOverallBar);
    for (std::uint32_t cnt = 0; cnt < count; ++cnt) {
        const FileInfo& entry = update.Files[cnt];
        const EntryTexts texts = MakeEntryTexts(entry, cnt, count);
        SetSetupText(IDC_STEP_TEXT, texts.step);
        SetSetupText(IDC_FILE_COUNTER, texts.counter);
        SetSetupText(IDC_TOTAL_PERCENT, texts.percent);
        StepBar(hSetupDlg, kOverallBar);
        char url[kUrlSize];
        if (!IsSafeListName(entry.szFile) || !MakeArchiveUrl(szUpdatePath, entry, url)) {
            failed[cnt] = true;
            continue;
        }
        SplitHttpUrl(url, szHttpServer, szHttpPath);
        const EntryEnd end = DownloadAndInstall(entry, writer);
        if (end == EntryEnd::Cancelled) return false;
        failed[cnt] = end == EntryEnd::Failed;
    }
    return true;
}
