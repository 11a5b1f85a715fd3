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
constexpr int kMaxWholeDownloads = 2; // of a download that arrives whole but cannot be used
constexpr std::uint32_t kRetryWaitMs = 100;
constexpr std::size_t kShortNameLength = 26; // longer names are shown by their last part

// How an install ended: a failure either may be mended by a new download (the archive arrived
// damaged, perhaps while it was being replaced on the server) or it may not.
enum class InstallEnd { Installed, Damaged, Failed };

using Reason = char[256];

// Why name could not be written, as far as the game folder shows it.
void DescribeUnwritable(const char* name, Reason& reason) {
    char folder[fileset::kPathFieldSize] = {};
    const char* last = std::strrchr(name, '\\');
    if (last != nullptr) std::memcpy(folder, name, static_cast<std::size_t>(last - name));
    std::uint32_t attributes = 0;
    const char* why = "the disk refused the write (full, or no permission)";
    if (plat::IsFolder(name)) {
        why = "a folder of that name is in the way";
    } else if (folder[0] != 0 && !plat::IsFolder(folder)) {
        why = "its folder is missing";
    } else if (plat::GetAttributes(name, attributes) && (attributes & plat::kAttrReadOnly)) {
        why = "the file is read-only";
    }
    std::snprintf(reason, sizeof reason, "%s could not be written: %s", name, why);
}

// Unpacks the archive, which must hold the file name (of fileLen bytes, when not 0), and gives
// bitmaps (name ending in "bmp") and targa images ("tga") their scrambled header and WAV files
// ("wav") under a folder whose name begins with "wav" the tag "JODO" before the file replaces the
// old one. It ends Failed for an unsafe name, an archive that cannot be opened or a file that
// cannot be written, Damaged for an archive that cannot be extracted or whose member is not the
// listed file, with the reason: the loop fetches again only what a new download may mend.
InstallEnd ArcEcrypt(const char* archive, const char* name, std::uint32_t fileLen, Reason& reason) {
    if (!IsSafeMemberName(name)) {
        std::snprintf(reason, sizeof reason, "the name cannot be used in the game folder");
        return InstallEnd::Failed;
    }
    const HeaderKind kind = ListedHeaderKind(name);
    const ListedMember listed{name, fileLen,
                              [kind](const char* part) { return TransformHeader(part, kind); }};
    switch (ExtractArchive(archive, &listed)) {
    case kArchiveDone:
        return InstallEnd::Installed;
    case kArchiveCantOpen:
        std::snprintf(reason, sizeof reason, "%s could not be opened", archive);
        return InstallEnd::Failed;
    case kArchiveNotExtracted:
        DescribeUnwritable(name, reason);
        return InstallEnd::Failed;
    default:
        break;
    }
    const char* message = ArchiveMessage();
    // A full disk is no damage that a new download mends.
    if (std::strcmp(message, kArchiveUnableToWrite) == 0) {
        DescribeUnwritable(name, reason);
        return InstallEnd::Failed;
    }
    // Another file in the archive, or one of another size: perhaps a set half rebuilt on the
    // server, which a new download may find finished.
    constexpr std::size_t kNotListedLength = sizeof kArchiveNotListed - 1;
    if (std::strncmp(message, kArchiveNotListed, kNotListedLength) == 0) {
        std::snprintf(reason, sizeof reason, "the archive is not the listed file%s",
                      message + kNotListedLength);
    } else {
        std::snprintf(reason, sizeof reason, "the archive is damaged: %s", message);
    }
    return InstallEnd::Damaged;
}

InstallEnd InstallImage(const char* name, BitmapWriter& writer, Reason& reason) {
    JpegDecoder decoder;
    if (decoder.LoadJpegFile(szTempFile) != 1) {
        std::snprintf(reason, sizeof reason, "the image gave no picture: not a baseline JPEG");
        return InstallEnd::Failed;
    }
    const int width = decoder.GetWidth(), height = decoder.GetHeight();
    if (writer.SetImage(decoder.TakePixels(), width, height) != 1) {
        std::snprintf(reason, sizeof reason, "the image is too large for a bitmap");
        return InstallEnd::Failed;
    }
    if (writer.SaveToFile(name) != 1) {
        DescribeUnwritable(name, reason);
        return InstallEnd::Failed;
    }
    return InstallEnd::Installed;
}

InstallEnd InstallAudio(const char* name, Reason& reason) {
    const Conversion conversion = ConvertMp3(szTempFile, name, hMainWnd);
    switch (conversion.end) {
    case ConvertEnd::Written:
        return InstallEnd::Installed;
    case ConvertEnd::NoSamples:
        std::snprintf(reason, sizeof reason, "the audio gave no samples: no MPEG audio frames");
        break;
    case ConvertEnd::Switched:
        std::snprintf(reason, sizeof reason, "decoding error: %s", conversion.errorText);
        break;
    case ConvertEnd::TooLong:
        std::snprintf(reason, sizeof reason, "the audio is too long to convert");
        break;
    case ConvertEnd::NotWritten:
        DescribeUnwritable(name, reason);
        break;
    }
    return InstallEnd::Failed;
}

InstallEnd InstallDownload(const FileInfo& entry, BitmapWriter& writer, Reason& reason) {
    switch (entry.FileKind) {
    case fileset::kFileKindArchive:
        return ArcEcrypt(szTempFile, entry.szFile, entry.FileLen, reason);
    case fileset::kFileKindJpeg:
        return InstallImage(entry.szFile, writer, reason);
    case fileset::kFileKindMpeg:
        return InstallAudio(entry.szFile, reason);
    default:
        return InstallEnd::Installed; // a kind that this updater does not install
    }
}

// Kinds beyond these are fetched and not installed.
bool InstallsAFile(const FileInfo& entry) {
    return entry.FileKind <= fileset::kFileKindMpeg;
}

enum class EntryEnd { Installed, Failed, Cancelled };

struct EntryReport {
    int downloads = 0;
    Reason reason = {};
};

// A failed transfer is tried again, up to the attempts' limit. A download that arrived whole
// but was refused by the server or is damaged is fetched once more, in case the file was being
// replaced while it was sent, and then fails. A failure that a new download cannot mend (an
// image or audio that does not convert, a file that cannot be written, a download that cannot
// be saved) fails at once.
EntryEnd DownloadAndInstall(const FileInfo& entry, const char* url, BitmapWriter& writer,
                            EntryReport& report) {
    int wholeButUnusable = 0;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (QuitFlag) return EntryEnd::Cancelled;
        const FetchResult fetch = FetchFile(url, szTempFile, entry.ArchiveFileLen);
        if (fetch.end == FetchEnd::Cancelled) return EntryEnd::Cancelled;
        report.downloads = attempt + 1;
        InstallEnd end = InstallEnd::Damaged;
        if (fetch.end == FetchEnd::Fetched) {
            end = InstallDownload(entry, writer, report.reason);
        } else {
            std::snprintf(report.reason, sizeof report.reason, "%s", fetch.reason);
        }
        if (end == InstallEnd::Installed) return EntryEnd::Installed;
        if (end == InstallEnd::Failed || fetch.end == FetchEnd::Unsaved) return EntryEnd::Failed;
        if (fetch.end != FetchEnd::Transport && ++wholeButUnusable == kMaxWholeDownloads)
            return EntryEnd::Failed;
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

bool IsInstalled(const FileInfo& entry, plat::PresenceTest& presence) {
    if (!InstallsAFile(entry) || !IsSafeListName(entry.szFile)) return true;
    return presence.Exists(entry.szFile);
}

bool InstallUpdateFiles(const fileset::sFILE_SETINFO& update, std::vector<bool>& failed,
                        RunLog& log) {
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
        const char* refused = nullptr;
        if (!IsSafeListName(entry.szFile)) {
            refused = "the name cannot be used in the game folder";
        } else if (!MakeArchiveUrl(szUpdatePath, entry, url) || !FitsRequest(url)) {
            refused = "its archive's address is too long for a request";
        }
        if (refused != nullptr) {
            log.Failure("%.64s: not installed: %s", entry.szFile, refused);
            failed[cnt] = true;
            continue;
        }
        EntryReport report;
        const EntryEnd end = DownloadAndInstall(entry, url, writer, report);
        if (end == EntryEnd::Cancelled) return false;
        failed[cnt] = end == EntryEnd::Failed;
        if (failed[cnt]) {
            // The reason before the address, so that a long address is what the line cuts.
            log.Failure("%s: not installed: %s (%d download%s of %s)", entry.szFile, report.reason,
                        report.downloads, report.downloads == 1 ? "" : "s", url);
        } else if (!InstallsAFile(entry)) {
            log.Note("%s: fetched, not installed: kind %u is none that this updater installs",
                     entry.szFile, entry.FileKind);
        } else {
            log.Note("%s: installed (%d bytes fetched)", entry.szFile, HttpDownLen);
        }
    }
    return true;
}
