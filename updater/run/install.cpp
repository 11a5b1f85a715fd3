#include "updater/run/install.h"

#include "platform/files.h"
#include "platform/system.h"
#include "updater/archive/archive.h"
#include "updater/audio/convert.h"
#include "updater/http/connection.h"
#include "updater/http/url.h"
#include "updater/image/bitmap_writer.h"
#include "updater/image/jpeg_decoder.h"
#include "updater/run/download.h"
#include "updater/run/driver.h"
#include "updater/run/header_transform.h"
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

bool InstallDownload(const FileInfo& entry, BitmapWriter& writer) {
    switch (entry.FileKind) {
    case fileset::kFileKindArchive:
        return ArcEcrypt(szTempFile, entry.szFile, entry.FileLen) == 1;
    case fileset::kFileKindJpeg: {
        JpegDecoder decoder;
        decoder.LoadJpegFile(szTempFile);
        return writer.SetImage(decoder.GetPixels(), decoder.GetWidth(), decoder.GetHeight()) == 1 &&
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

int ArcEcrypt(const char* archive, const char* name, std::uint32_t fileLen) {
    if (!IsSafeMemberName(name)) return 0;
    const HeaderKind kind = ListedHeaderKind(name);
    const ListedMember listed{name, fileLen,
                              [kind](const char* part) { return TransformHeader(part, kind); }};
    return ExtractArchive(archive, &listed) == kArchiveDone ? 1 : 0;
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
