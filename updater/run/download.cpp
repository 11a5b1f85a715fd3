#include "updater/run/download.h"

#include "platform/system.h"
#include "updater/http/connection.h"
#include "updater/http/url.h"
#include "updater/ui/main_window.h"
#include "updater/ui/progress.h"
#include "updater/ui/setup_dialog.h"

#include <cstdint>
#include <cstdio>

namespace {

enum class DownloadEnd {
    Finished,  // the transfer ended by itself; HttpDownLen tells whether it succeeded
    Cancelled, // the player confirmed cancel
    GivenUp,   // stalled: released by the stall rule
};

constexpr int kStallTicks = 10;
constexpr std::uint32_t kStallMs = 10000;

bool IsStalled(const HttpConnection& download) {
    // Wrap-safe: the tick count wraps after 49 days.
    return download.IdleCount > kStallTicks &&
           plat::TickCount() - download.dwLastRecvTime > kStallMs;
}

FetchResult Judge(DownloadEnd end, const char* host, const char* fileName,
                  std::uint32_t expectedLength) {
    FetchResult result{FetchEnd::Transport, {}};
    const HttpReplyNote& reply = HttpDownReply;
    if (end == DownloadEnd::GivenUp) {
        if (reply.szStatus[0] == 0) {
            std::snprintf(result.reason, sizeof result.reason,
                          "the download stalled: no reply from %.80s within 10 seconds", host);
        } else {
            std::snprintf(
                result.reason, sizeof result.reason,
                "the download stalled: nothing arrived for 10 seconds after %d of %d bytes",
                reply.BodyLen, reply.ContentLength);
        }
    } else if (reply.szStatus[0] == 0) {
        std::snprintf(result.reason, sizeof result.reason,
                      "%.80s closed the connection without a complete reply", host);
    } else if (HttpStatusCode(reply.szStatus) != 200) {
        result.end = FetchEnd::Refused;
        std::snprintf(result.reason, sizeof result.reason, "the server answered \"%s\"",
                      reply.szStatus);
    } else if (reply.SaveFailed) {
        result.end = FetchEnd::Unsaved;
        std::snprintf(result.reason, sizeof result.reason,
                      "the download could not be saved as %.40s (is the disk full?)", fileName);
    } else if (!reply.LengthFound) {
        std::snprintf(result.reason, sizeof result.reason,
                      "the server's reply gave no length (no \"Content-Length:\")");
    } else if (reply.ContentLength == 0) {
        result.end = FetchEnd::Empty;
        std::snprintf(result.reason, sizeof result.reason, "the server sent an empty file");
    } else if (HttpDownLen == 0) {
        std::snprintf(result.reason, sizeof result.reason,
                      "the download ended short: %d of %d bytes could be saved", reply.BodyLen,
                      reply.ContentLength);
    } else if (expectedLength != 0 && expectedLength != std::uint32_t(HttpDownLen)) {
        std::snprintf(result.reason, sizeof result.reason,
                      "the length did not match: the list gives %u bytes, the server sent %d",
                      expectedLength, HttpDownLen);
    } else {
        result.end = FetchEnd::Fetched;
    }
    return result;
}

// Opens HttpDownLoad for path on host into fileName, with HttpDownLen and the file bar's counter
// reset. False when it cannot be opened.
bool StartDownload(const char* host, const char* path, const char* fileName) {
    HttpDownLen = 0;
    DownBarCount = 0;
    HttpDownLoad = ConnectHttp_DownLoad(hMainWnd, host, path, fileName, kHttpBufferSize);
    return HttpDownLoad != nullptr;
}

// Pumps messages until HttpDownLoad has ended or the player has cancelled. A transfer that has
// been idle for more than 10 timer ticks and has received nothing for more than 10 seconds is
// released and given up.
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

} // namespace

FetchResult FetchFile(const char* url, const char* fileName, std::uint32_t expectedLength) {
    HttpDownReply = {};
    char host[kUrlSize];
    char path[kUrlSize];
    SplitHttpUrl(url, host, path); // a URL too long leaves the host empty, which cannot open
    if (!StartDownload(host, path, fileName)) {
        FetchResult result{FetchEnd::Transport, {}};
        std::snprintf(result.reason, sizeof result.reason,
                      "the connection to %.80s failed (name not found, or connection refused)",
                      host);
        return result;
    }
    const DownloadEnd end = WaitForDownload();
    if (end == DownloadEnd::Cancelled) return {FetchEnd::Cancelled, "cancelled by the player"};
    return Judge(end, host, fileName, expectedLength);
}
