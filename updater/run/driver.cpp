#include "updater/run/driver.h"

#include "fileset/fileset.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/part_file.h"
#include "updater/http/connection.h"
#include "updater/http/url.h"
#include "updater/run/built_in_config.h"
#include "updater/run/download.h"
#include "updater/run/install.h"
#include "updater/run/local_package.h"
#include "updater/run/run_log.h"
#include "updater/run/update_info.h"
#include "updater/run/update_list.h"
#include "updater/settings/bmp_reg_file.h"
#include "updater/settings/descramble_text.h"
#include "updater/ui/main_window.h"
#include "updater/ui/messages.h"
#include "updater/ui/progress.h"
#include "updater/ui/resource.h"
#include "updater/ui/setup_dialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

const char szTempFile[] = "update.tmp";
const char szTempListFile[] = "_update.inf";
const char szSetFileList[] = "setfile.lst";
const char InfoRegPath[] = "SOFTWARE\\Ostrane\\Varnholt";

namespace {

using fileset::FileInfo;
using fileset::sFILE_SETINFO;

constexpr char kUpdateInfoPath[] = "/Brevik/update/new_update.asp";
constexpr char kLocalPackage[] = "game.bin";
constexpr char kLauncherClass[] = "VHLUNCHER";
constexpr char kLauncherTitle[] = "Varnix";
constexpr std::uintptr_t kTransferTimerId = 1000;
constexpr std::uint32_t kTransferTimerMs = 1000;

char sztmpUrl1[kUrlSize];
char sztmpUrl2[kUrlSize];
char sztmpUrl3[kUrlSize];

// The kept list: static, since it is as large as the server list's image.
sFILE_SETINFO sSetupFiles;
char szFindDir[fileset::kFolderListSlots][fileset::kFolderSlotSize];

// How a run ended, as the log's last line says it.
constexpr char kEndComplete[] = "Installation complete";
constexpr char kEndUnsuccessful[] = "Installation unsuccessful";

// The ends of a run. Each writes the run's log first, so that it is there while the last box
// waits for the player.
int End() {
    plat::NetShutdown();
    QuitFlag = 1;
    return 1;
}

int Fail(const RunLog& log) {
    log.Write(kRunLogFile, kEndUnsuccessful);
    ShowInstallError(InstallError::Unsuccessful);
    return End();
}

int Fail(RunLog& log, const char* what, const char* why) {
    log.Failure("%s: %s", what, why);
    return Fail(log);
}

int Cancel(const RunLog& log) {
    log.Write(kRunLogFile, "Installation cancelled by the player");
    ShowInstallCancel();
    ShowInstallError(InstallError::Unsuccessful);
    return End();
}

// Fetches one of the set's lists into fileName. The folder list may arrive empty.
FetchEnd FetchList(RunLog& log, const char* what, const char* url, const char* fileName) {
    const FetchResult fetch = FetchFile(url, fileName, 0);
    if (fetch.end == FetchEnd::Fetched) {
        log.Note("%s %s: %d bytes fetched", what, url, HttpDownLen);
    } else if (fetch.end == FetchEnd::Empty) {
        log.Note("%s %s: empty", what, url);
    } else if (fetch.end != FetchEnd::Cancelled) {
        log.Failure("%s %s: %s", what, url, fetch.reason);
    }
    return fetch.end;
}

std::unique_ptr<sFILE_SETINFO> NewFileList() {
    return std::make_unique<sFILE_SETINFO>(); // every byte zero
}

// Reads a list file into list (which stays as it was beyond a short file); returns the bytes
// read, -1 when the file cannot be opened.
std::int64_t ReadFileList(const char* path, sFILE_SETINFO& list) {
    const plat::FileHandle file(plat::FileOpen(path, plat::OpenMode::Read));
    if (!file) return -1;
    return plat::FileRead(file.get(), &list, sizeof list);
}

// Writes list in the file-set format and renames it over the kept list, so that a run broken off
// while writing leaves the old list whole. False when the old list stays.
bool WriteKeptList(const sFILE_SETINFO& list) {
    plat::PartFile part(szSetFileList);
    plat::File file = part.Create();
    if (file == nullptr) return false;
    const std::int64_t records = std::int64_t(fileset::kFileInfoSize) * list.FileCount;
    const std::uint8_t trailer[fileset::kListTrailerSize] = {};
    const bool written =
        plat::FileWrite(file, &list, fileset::kSetHeaderSize) ==
            std::int64_t(fileset::kSetHeaderSize) &&
        plat::FileWrite(file, list.Files, records) == records &&
        plat::FileWrite(file, trailer, sizeof trailer) == std::int64_t(sizeof trailer);
    return written && part.Commit();
}

// The server list becomes the kept list, except that an entry that could not be installed keeps
// the kept entry it matched (or is left out), so that the next run fetches it again. The player
// is not told when the list cannot be written; the log is.
void KeepServerList(sFILE_SETINFO& server, const std::vector<std::uint32_t>& failedEntries,
                    const KeptListIndex& kept, RunLog& log) {
    std::vector<bool> failed(server.FileCount, false);
    for (std::uint32_t i : failedEntries) failed[i] = true;
    std::uint32_t count = 0;
    for (std::uint32_t i = 0; i < server.FileCount; ++i) {
        if (!failed[i]) {
            server.Files[count++] = server.Files[i];
        } else if (const FileInfo* previous = kept.FindFirstMatch(server.Files[i])) {
            server.Files[count++] = *previous;
        }
    }
    server.FileCount = count;
    if (!WriteKeptList(server))
        log.Failure("%s could not be written: the next run fetches again what this one installed",
                    szSetFileList);
}

// The player is not told when the registry value cannot be set; the log is.
void RecordVersion(RunLog& log) {
    char szVersion[16];
    std::snprintf(szVersion, sizeof szVersion, "%d", UpdateVersion);
    if (!SetRegString(plat::RegRoot::LocalMachine, InfoRegPath, "Version", szVersion))
        log.Failure("The registry value Version under HKEY_LOCAL_MACHINE\\%s could not be set",
                    InfoRegPath);
    g_BmpRegFile.RegData.Version = UpdateVersion;
    g_BmpRegFile.MakeBMP(g_BmpRegFile.szRegPath, g_BmpRegFile.RegData);
}

void LoadSettings() {
    char path[sizeof kScrambledSettingsPath];
    DescrambleText(kScrambledSettingsPath, path, static_cast<int>(sizeof path - 1));
    path[sizeof path - 1] = 0;
    g_BmpRegFile.LoadBMP(path);
    g_BmpRegFile.ParseRegData();
}

void SetUpdateInfoUrls() {
    char host[sizeof kScrambledUpdateHost];
    DescrambleText(kScrambledUpdateHost, host, static_cast<int>(sizeof host - 1));
    host[sizeof host - 1] = 0;
    std::snprintf(sztmpUrl1, sizeof sztmpUrl1, "http://%s%s", host, kUpdateInfoPath);
    std::memcpy(sztmpUrl2, sztmpUrl1, sizeof sztmpUrl1);
    std::memcpy(sztmpUrl3, sztmpUrl1, sizeof sztmpUrl1);
}

// The folder list's names come from outside: one that is unterminated or could reach outside
// the game folder is passed over.
void CreateListedFolders() {
    for (const auto& slot : szFindDir) {
        if (slot[0] == 0) break;
        if (IsSafeListName(slot)) plat::CreateFolder(slot);
    }
}

// The version reply is awaited without a time limit: only the player's cancel ends the wait.
bool AwaitUpdateVersion() {
    while (UpdateVersion == kUpdateVersionNone) {
        WaitAndPump();
        if (QuitFlag) return false;
    }
    return true;
}

void ShowUpdateInfoError(RunLog& log) {
    if (UpdateVersion == kUpdateVersionIncomplete) {
        log.Failure("The update information is incomplete: UPDATE_VERSION=, UPDATE_PATH=, "
                    "UPDATE_INFO= or UPDATE_DIRINFO= is missing");
    } else {
        log.Failure("The update information carried the error code %d", UpdateVersion);
    }
    log.Write(kRunLogFile, kEndUnsuccessful);
    switch (UpdateVersion) {
    case kUpdateVersionError0:
        ShowInstallError(InstallError::UpdateInfo0);
        break;
    case kUpdateVersionError1:
        ShowInstallError(InstallError::UpdateInfo1);
        break;
    case kUpdateVersionError2:
        ShowInstallError(InstallError::UpdateInfo2);
        break;
    default:
        ShowUpdateInfoFail();
        break;
    }
}

} // namespace

int SetupOnlineUpdate() {
    OpenSetupDialog();
    if (plat::Window launcher = plat::FindTopWindow(kLauncherClass, kLauncherTitle))
        plat::SendMessage(launcher, plat::kMsgDestroy, 0, 0);
    plat::SetWindowText(hSetupDlg, "Varnholt English installation");
    InitHttp();
    plat::SetTimer(hMainWnd, kTransferTimerId, kTransferTimerMs);
    LoadSettings();
    SetUpdateInfoUrls();
    RunLog log;

    log.Note("Update information asked of %s", sztmpUrl1);
    if (QueryUpdateInfo(hMainWnd, sztmpUrl1, sztmpUrl2, sztmpUrl3) == nullptr) {
        char host[kUrlSize];
        SplitHttpUrl(sztmpUrl3, host, nullptr); // the last one tried
        log.Failure("The update information: the connection to %s failed (name not found, or "
                    "connection refused)",
                    host);
        log.Write(kRunLogFile, kEndUnsuccessful);
        ShowInstallError(InstallError::NoUpdateInfo);
        return End();
    }
    if (!AwaitUpdateVersion()) return Cancel(log);
    if (UpdateVersion < 0) {
        ShowUpdateInfoError(log);
        plat::NetShutdown();
        return 0;
    }
    log.Note("Version %d answered; archives below %s", UpdateVersion, szUpdatePath);
    SetSetupText(IDC_STEP_TEXT, "Readying update");

    // The server's file list. A list cut short by the server would otherwise keep the run
    // waiting until the player gives up, so it is given up by the stall rule of the archives.
    // A reply other than the list (an error page) is not read as one.
    const FetchEnd listEnd = FetchList(log, "File list", szUpdateInfo, szTempListFile);
    if (listEnd == FetchEnd::Cancelled) return Cancel(log);
    if (listEnd != FetchEnd::Fetched) return Fail(log);

    std::unique_ptr<sFILE_SETINFO> lpFileSetInfo = NewFileList();
    std::unique_ptr<sFILE_SETINFO> lpUpdateFileInfo = NewFileList();
    if (ReadFileList(szTempListFile, *lpFileSetInfo) < 0)
        return Fail(log, szTempListFile, "could not be opened");
    // An absent kept list is an empty one; so is a kept list that claims more entries than a
    // list can hold (it is not one this updater wrote): every file is fetched again. A kept list
    // cut short holds the records it has whole; those it claims beyond are fetched again (read
    // as entries, they would be empty names that a refused entry could match and keep).
    const std::int64_t keptBytes = ReadFileList(szSetFileList, sSetupFiles);
    if (keptBytes < 0 || sSetupFiles.FileCount > fileset::kMaxSetFiles) {
        sSetupFiles.FileCount = 0;
        sSetupFiles.ListDone = 0;
    }
    sSetupFiles.FileCount = std::min(sSetupFiles.FileCount, fileset::RecordsHeld(keptBytes));
    // A list that claims more entries than a list can hold is not one of ours either.
    if (!fileset::IsAcceptedSetVersion(lpFileSetInfo->SetVersion) ||
        lpFileSetInfo->FileCount > fileset::kMaxSetFiles) {
        log.Failure("The file list is not one of this game: version %u (14337 to 14590 are), "
                    "%u files (at most 50000)",
                    lpFileSetInfo->SetVersion, lpFileSetInfo->FileCount);
        log.Write(kRunLogFile, kEndUnsuccessful);
        ShowInstallError(InstallError::DataChanged);
        return End();
    }
    // A list caught while the operator's set is being rebuilt (not finished, or cut short) would
    // pass for "nothing to update", or fetch entries the set does not hold yet.
    if (!fileset::IsFinishedList(lpFileSetInfo->FileCount, lpFileSetInfo->ListDone,
                                 plat::FileSize(szTempListFile)))
        return Fail(log, "File list",
                    "not finished on the server (being rebuilt, or cut short); try again later");

    KeptListIndex kept;
    kept.Build(sSetupFiles.Files, sSetupFiles.FileCount);
    plat::PresenceTest presence;
    const std::vector<std::uint32_t> selected = SelectUpdateFiles(
        *lpFileSetInfo, kept, *lpUpdateFileInfo,
        [&presence](const FileInfo& entry) { return IsInstalled(entry, presence); });
    log.Note("%u of %u files to update", lpUpdateFileInfo->FileCount, lpFileSetInfo->FileCount);

    if (lpUpdateFileInfo->FileCount == 0) {
        ShowUpToDate();
        RecordVersion(log);
        KeepServerList(*lpFileSetInfo, {}, kept, log);
        plat::DeleteFile(szTempListFile);
        const bool started = fileExecute("game.exe") == 1;
        log.Write(kRunLogFile, started ? "All files are up-to-date; the game is started"
                                       : "All files are up-to-date; game.exe could not be started");
        return End();
    }
    if (QuitFlag) return Cancel(log);

    // The folder list: its transfer is given up when it stalls, as the archives' are. A list
    // that arrives whole and empty is a game without folders.
    std::memset(szFindDir, 0, sizeof szFindDir);
    const FetchEnd folderListEnd = FetchList(log, "Folder list", szUpdateDirInfo, szTempFile);
    if (folderListEnd == FetchEnd::Cancelled) return Cancel(log);
    if (folderListEnd != FetchEnd::Fetched && folderListEnd != FetchEnd::Empty) return Fail(log);
    if (folderListEnd == FetchEnd::Fetched) {
        const plat::FileHandle folderList(plat::FileOpen(szTempFile, plat::OpenMode::Read));
        if (!folderList) return Fail(log, szTempFile, "could not be opened");
        plat::FileRead(folderList.get(), szFindDir, sizeof szFindDir);
        if (fileset::IsRefusedFirstSlot(szFindDir[0]))
            return Fail(log, "Folder list",
                        "its first name holds a character that a folder name cannot have");
    }
    CreateListedFolders();

    std::vector<bool> failed;
    if (!InstallUpdateFiles(*lpUpdateFileInfo, failed, log)) return Cancel(log);

    std::vector<std::uint32_t> failedEntries;
    for (std::size_t i = 0; i < failed.size(); ++i) {
        if (failed[i]) failedEntries.push_back(selected[i]);
    }
    KeepServerList(*lpFileSetInfo, failedEntries, kept, log);
    // Any file that could not be installed leaves the installed version as it was.
    if (!failedEntries.empty()) {
        log.Failure("%u of %u files not installed; the version is not recorded",
                    unsigned(failedEntries.size()), lpUpdateFileInfo->FileCount);
        return Fail(log);
    }
    RecordVersion(log);
    plat::DeleteFile(szTempListFile);
    log.Write(kRunLogFile, kEndComplete);
    ShowInstallComplete();
    return End();
}

int VhSetupMain(const char*) {
    if (plat::PathExists(kLocalPackage) && !plat::IsFolder(kLocalPackage)) {
        SetupLocalPackage(kLocalPackage);
        return 1;
    }
    return SetupOnlineUpdate();
}

int WinMain(plat::Instance, plat::Instance, const char*, int) {
    // The main window hands its messages to the HTTP client, whose downloads move the file bar.
    SetMainWindowHook(HttpMsgProc);
    SetHttpProgressObserver(ShowFileProgress);
    if (!StartMainWindow()) return 0;
    VhSetupMain("..\\Game.bin");
    return static_cast<int>(LastPumpedMessage().wParam);
}

int SetRegString(plat::RegRoot root, const char* keyPath, const char* valueName, const char* text) {
    return plat::RegSetString(root, keyPath, valueName, text) ? 1 : 0;
}

int fileExecute(const char* commandLine) {
    return plat::StartProcess(commandLine) ? 1 : 0;
}
