/*
 * Opens the query for the update information and turns its reply into globals. QueryUpdateInfo
 * registers ParseUpdateInfo as the reply handler before it connects, then tries the URLs in order.
 * The version and the three addresses are filled in only when the handler runs, after
 * QueryUpdateInfo has set the connection up.
 */
#include "updater/run/update_info.h"

#include "updater/http/connection.h"
#include "updater/http/url.h"

#include <initializer_list>

int UpdateVersion = 0;
char szUpdatePath[256] = {};
char szUpdateInfo[256] = {};
char szUpdateDirInfo[256] = {};

namespace {

constexpr int kVersionTextSize = 200;

} // namespace

const char* QueryUpdateInfo(plat::Window window, const char* url1, const char* url2,
                            const char* url3) {
    SetHttpReplyHandler(ParseUpdateInfo);
    const char* running = nullptr;
    for (const char* url : {url1, url2, url3}) {
        if (HttpUpdateInfo != nullptr && UpdateVersion >= 0) break;
        FreeHttpConnection(HttpUpdateInfo); // an answered query is not left open
        char host[kUrlSize];
        char path[kUrlSize];
        SplitHttpUrl(url, host, path);
        HttpUpdateInfo = ConnectHttp(window, host, path, kHttpBufferSize);
        // A failed attempt resets this to null, so a URL is returned only while its connection
        // exists.
        running = HttpUpdateInfo != nullptr ? url : nullptr;
    }
    return running;
}

void ParseUpdateInfo(const char* reply) {
    // Starting from the incomplete code covers a reply without a version. A version of 12 replaces
    // it, but any address missing below turns the result back to -1.
    UpdateVersion = kUpdateVersionIncomplete;
    char version[kVersionTextSize];
    if (FindKeyValue(reply, "UPDATE_VERSION=", version, kVersionTextSize)) {
        UpdateVersion = ParseDecimal(version);
    }
    if (!FindKeyValue(reply, "UPDATE_PATH=", szUpdatePath, kUpdateValueSize)) {
        UpdateVersion = kUpdateVersionIncomplete;
    }
    if (!FindKeyValue(reply, "UPDATE_INFO=", szUpdateInfo, kUpdateValueSize)) {
        UpdateVersion = kUpdateVersionIncomplete;
    }
    if (!FindKeyValue(reply, "UPDATE_DIRINFO=", szUpdateDirInfo, kUpdateValueSize)) {
        UpdateVersion = kUpdateVersionIncomplete;
    }
}
