// Drives the HTTP client the way the updater does, through the hidden main window, its pump and
// the 1000 ms timer, and prints what the caller would see:
//
//   http_probe query URL [URL2 URL3] [--save FILE]   the update-information query; --save
//                                                   writes the reply text as received
//   http_probe fetch URL FILE [--timeout MS]         a file transfer into FILE
//
// --dialog opens the setup dialog first, so that the download drives its progress display;
// --fail-writes makes every file write fail, as on a full disk.
// Output: key=value lines. Exit status 0 when the transfer ended, 3 when it could not be
// opened, 4 when it was still running at the time limit (it is then given up).
#include "platform/entry.h"
#include "platform/files.h"
#include "platform/seam.h"
#include "platform/system.h"
#include "platform/window.h"
#include "updater/http/connection.h"
#include "updater/http/url.h"
#include "updater/run/update_info.h"
#include "updater/ui/main_window.h"
#include "updater/ui/progress.h"
#include "updater/ui/setup_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* g_SaveFile = nullptr;

bool FailWrites(plat::Op operation, const char*) {
    return operation == plat::Op::FileWrite;
}

void SaveAndParse(const char* reply) {
    if (g_SaveFile) {
        const plat::FileHandle file(plat::FileOpen(g_SaveFile, plat::OpenMode::Create));
        if (file) plat::FileWrite(file.get(), reply, static_cast<std::int64_t>(std::strlen(reply)));
    }
    ParseUpdateInfo(reply);
}

// Pumps until done() holds or timeoutMs have passed; true when done.
template <typename Done> bool WaitFor(Done done, std::uint32_t timeoutMs, int& maxIdle) {
    const std::uint32_t start = plat::TickCount();
    while (!done()) {
        if (plat::TickCount() - start > timeoutMs) return false;
        WaitAndPump();
        if (HttpDownLoad && HttpDownLoad->IdleCount > maxIdle) maxIdle = HttpDownLoad->IdleCount;
        if (HttpUpdateInfo && HttpUpdateInfo->IdleCount > maxIdle) {
            maxIdle = HttpUpdateInfo->IdleCount;
        }
    }
    return true;
}

int Query(const std::vector<std::string>& urls, std::uint32_t timeoutMs) {
    const char* u[3];
    for (int i = 0; i < 3; ++i) u[i] = urls[i < static_cast<int>(urls.size()) ? i : 0].c_str();
    const char* running = QueryUpdateInfo(hMainWnd, u[0], u[1], u[2]);
    if (running == nullptr) {
        std::printf("opened=0\n");
        return 3;
    }
    SetHttpReplyHandler(SaveAndParse);
    char server[kUrlSize];
    char path[kUrlSize];
    SplitHttpUrl(running, server, path);
    std::printf("opened=1\nserver=%s\npath=%s\n", server, path);
    int maxIdle = 0;
    const bool ended = WaitFor([] { return HttpUpdateInfo == nullptr; }, timeoutMs, maxIdle);
    std::printf("UpdateVersion=%d\nszUpdatePath=%s\nszUpdateInfo=%s\nszUpdateDirInfo=%s\n",
                UpdateVersion, szUpdatePath, szUpdateInfo, szUpdateDirInfo);
    return ended ? 0 : 4;
}

int Fetch(const char* url, const char* file, std::uint32_t timeoutMs) {
    char server[kUrlSize];
    char path[kUrlSize];
    SplitHttpUrl(url, server, path);
    HttpDownLen = 0;
    DownBarCount = 0;
    HttpDownLoad = ConnectHttp_DownLoad(hMainWnd, server, path, file, kHttpBufferSize);
    if (HttpDownLoad == nullptr) {
        std::printf("opened=0\n");
        return 3;
    }
    std::printf("opened=1\n");
    const std::uint32_t start = plat::TickCount();
    int maxIdle = 0;
    std::int32_t contentLength = 0;
    std::int32_t bodyLen = 0;
    const bool ended = WaitFor(
        [&] {
            if (HttpDownLoad) {
                contentLength = HttpDownLoad->ContentLength;
                bodyLen = HttpDownLoad->BodyLen;
            }
            return HttpDownLoad == nullptr;
        },
        timeoutMs, maxIdle);
    std::printf("ended=%d\nHttpDownLen=%d\nmaxIdleCount=%d\nms=%u\n", ended ? 1 : 0, HttpDownLen,
                maxIdle, plat::TickCount() - start);
    if (!ended) {
        std::printf("ContentLength=%d\nBodyLen=%d\nfreed=%d\n", contentLength, bodyLen,
                    FreeHttpConnection(HttpDownLoad));
        return 4;
    }
    return 0;
}

} // namespace

int AppMain(int argc, char** argv) {
    std::vector<std::string> args;
    std::uint32_t timeoutMs = 20000;
    bool dialog = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc) {
            g_SaveFile = argv[++i];
        } else if (std::strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeoutMs = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--dialog") == 0) {
            dialog = true;
        } else if (std::strcmp(argv[i], "--fail-writes") == 0) {
            plat::SetFaultHook(FailWrites);
        } else {
            args.emplace_back(argv[i]);
        }
    }
    if (args.size() < 2 || (args[0] == "fetch" && args.size() != 3) ||
        (args[0] != "fetch" && args[0] != "query")) {
        std::fprintf(stderr, "usage: http_probe query URL [URL2 URL3] [--save FILE]\n"
                             "       http_probe fetch URL FILE [--timeout MS]\n"
                             "       --dialog: with the setup dialog open; --fail-writes: every "
                             "file write fails\n");
        return 2;
    }
    SetMainWindowHook(HttpMsgProc); // as the updater's driver does
    SetHttpProgressObserver(ShowFileProgress);
    if (!StartMainWindow() || !InitHttp()) return 1;
    if (dialog && OpenSetupDialog() == nullptr) return 1;
    plat::SetTimer(hMainWnd, 1000, 1000);
    const int status = args[0] == "fetch" ? Fetch(args[1].c_str(), args[2].c_str(), timeoutMs)
                                          : Query({args.begin() + 1, args.end()}, timeoutMs);
    std::fflush(stdout);
    return status;
}
