#include "updater/run/download.h"

#include "platform/system.h"
#include "updater/http/connection.h"
#include "updater/ui/main_window.h"
#include "updater/ui/progress.h"
#include "updater/ui/setup_dialog.h"

#include <cstdint>

namespace {

constexpr int kStallTicks = 10;
constexpr std::uint32_t kStallMs = 10000;

bool IsStalled(const HttpConnection& download) {
    // Wrap-safe: the tick count wraps after 49 days.
    return download.IdleCount > kStallTicks &&
           plat::TickCount() - download.dwLastRecvTime > kStallMs;
}

} // namespace

bool StartDownload(const char* fileName) {
    HttpDownLen = 0;
    DownBarCount = 0;
    HttpDownLoad =
        ConnectHttp_DownLoad(hMainWnd, szHttpServer, szHttpPath, fileName, kHttpBufferSize);
    return HttpDownLoad != nullptr;
}

DownloadEnd WaitForDownload() {
    for (;;) {
        WaitAndPump();
        if (QuitFlag) return DownloadEnd::Cancelled;
        if (HttpDownLoad == nullptr) return DownloadEnd::Finished;
        if (IsStalled(*HttpDownLoad)) {
            FreeHttpConnection(HttpDownLoad); // also clears HttpDownLoad
            return DownloadEnd::GivenUp;
        }
    }
}
