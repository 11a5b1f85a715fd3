// Received text through the parsers it reaches: the update-information reply, the URLs taken
// from it and the escaping of a file-list name.
#include "updater/http/url.h"
#include "updater/run/update_info.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    ParseUpdateInfo(text.c_str());
    char server[kUrlSize];
    char path[kUrlSize];
    const char* const urls[] = {szUpdatePath, szUpdateInfo, szUpdateDirInfo, text.c_str()};
    for (const char* url : urls) {
        SplitHttpUrl(url, server, path);
    }
    char value[16];
    FindKeyValue(text.c_str(), "Content-Length:", value, sizeof value);
    ParseDecimal(text.c_str());

    fileset::FileInfo entry;
    std::memset(&entry, 0, sizeof entry);
    std::memcpy(entry.szFile, data, size < sizeof entry.szFile ? size : sizeof entry.szFile);
    char url[kUrlSize];
    MakeArchiveUrl(szUpdatePath, entry, url);
    return 0;
}
