#include "updater/run/install.h"

#include "fileset/ascii.h"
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
constexpr int kMaxWholeDownloads = 2; // of a download that arrives whole but cannot be used
constexpr std::uint32_t kRetryWaitMs = 100;
constexpr std::size_t kShortNameLength = 26; // longer names are shown by their last part
constexpr std::size_t kBitmapHeaderSize = 14;
constexpr std::size_t kTargaHeaderSize = 18;
constexpr char kWavTag[] = {'J', 'O', 'D', 'O'}; // takes the place of "RIFF"

enum class HeaderKind { None, Bitmap, Audio, Targa };

bool EqualsIgnoringCase(const char* text, const char* lower, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (fileset::AsciiLower(text[i]) != lower[i]) return false;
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

// How an install ended: a failure either may be mended by a new download (the archive arrived
// damaged, perhaps while it was being replaced on the server) or it may not.
enum class InstallEnd { Installed, Damaged, Failed };

using Reason = char[160];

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

InstallEnd InstallArchive(const char* archive, const char* name, Reason& reason) {
    if (!IsSafeMemberName(name)) {
        std::snprintf(reason, sizeof reason, "the name cannot be used in the game folder");
        return InstallEnd::Failed;
    }
    switch (ExtractArchive(archive)) {
    case kArchiveDone:
        break;
    case kArchiveCantOpen:
        std::snprintf(reason, sizeof reason, "%s could not be opened", archive);
        return InstallEnd::Failed;
    case kArchiveNotExtracted:
        DescribeUnwritable(name, reason);
        return InstallEnd::Failed;
    default:
        // A full disk is no damage that a new download mends.
        if (std::strcmp(ArchiveMessage(), kArchiveUnableToWrite) == 0) {
            DescribeUnwritable(name, reason);
            return InstallEnd::Failed;
        }
        std::snprintf(reason, sizeof reason, "the archive is damaged: %s", ArchiveMessage());
        return InstallEnd::Damaged;
    }
    // The extractor also reports done for an archive that holds no member (it begins with its
    // end mark), and a member may carry another name: the listed file need not be there.
    if (!plat::PathExists(name)) {
        std::snprintf(reason, sizeof reason, "the archive does not hold %s", name);
        return InstallEnd::Damaged;
    }
    const HeaderKind kind = ClassifyName(name);
    if (kind != HeaderKind::None && !TransformHeader(name, kind)) {
        DescribeUnwritable(name, reason);
        return InstallEnd::Failed;
    }
    return InstallEnd::Installed;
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
        return InstallArchive(szTempFile, entry.szFile, reason);
    case fileset::kFileKindJpeg:
        return InstallImage(entry.szFile, writer, reason);
    case fileset::kFileKindMpeg:
        return InstallAudio(entry.szFile, reason);
    default:
        return InstallEnd::Installed; // a kind that this updater does not install
    }
}

enum class EntryEnd { Installed, Failed, Cancelled };

struct EntryReport {
    int downloads = 0;
    Reason reason = {};
};

// A failed transfer is tried again, up to the attempts' limit. A download that arrived whole
// but was refused by the server or is damaged is fetched once more, in case the file was being
// replaced while it was sent, and then fails. A failure that a new download cannot mend (an
// image or audio that does not convert, a file that cannot be written) fails at once.
EntryEnd DownloadAndInstall(const FileInfo& entry, BitmapWriter& writer, EntryReport& report) {
    int wholeButUnusable = 0;
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        if (QuitFlag) return EntryEnd::Cancelled;
        const FetchResult fetch = FetchFile(szTempFile, entry.ArchiveFileLen);
        if (fetch.end == FetchEnd::Cancelled) return EntryEnd::Cancelled;
        report.downloads = attempt + 1;
        InstallEnd end = InstallEnd::Damaged;
        if (fetch.end == FetchEnd::Fetched) {
            end = InstallDownload(entry, writer, report.reason);
        } else {
            std::snprintf(report.reason, sizeof report.reason, "%s", fetch.reason);
        }
        if (end == InstallEnd::Installed) return EntryEnd::Installed;
        if (end == InstallEnd::Failed) return EntryEnd::Failed;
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

bool IsInstalled(const FileInfo& entry) {
    if (entry.FileKind > fileset::kFileKindMpeg || !IsSafeListName(entry.szFile)) return true;
    return plat::PathExists(entry.szFile);
}

int ArcEcrypt(const char* archive, const char* name) {
    Reason reason;
    return InstallArchive(archive, name, reason) == InstallEnd::Installed ? 1 : 0;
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
        if (!IsSafeListName(entry.szFile) || !MakeArchiveUrl(szUpdatePath, entry, url)) {
            log.Failure("%.64s: not installed: the name cannot be used in the game folder",
                        entry.szFile);
            failed[cnt] = true;
            continue;
        }
        SplitHttpUrl(url, szHttpServer, szHttpPath);
        EntryReport report;
        const EntryEnd end = DownloadAndInstall(entry, writer, report);
        if (end == EntryEnd::Cancelled) return false;
        failed[cnt] = end == EntryEnd::Failed;
        if (failed[cnt]) {
            // The reason before the address, so that a long address is what the line cuts.
            log.Failure("%s: not installed: %s (%d download%s of %s)", entry.szFile, report.reason,
                        report.downloads, report.downloads == 1 ? "" : "s", url);
        } else {
            log.Note("%s: installed (%d bytes fetched)", entry.szFile, HttpDownLen);
        }
    }
    return true;
}
