// The update-information reply, and the set as a web server serves it, fetched with the
// updater's own HTTP client and compared byte for byte with the set on disk.
#include "fileset/ascii.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/system.h"
#include "platform/window.h"
#include "tools/settool/settool.h"
#include "updater/http/connection.h"
#include "updater/http/url.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace settool {

namespace {

constexpr char kReplyItem[] = "reply";
constexpr char kScheme[] = "http://";
constexpr int kMaxReplyValue = 89;     // the updater keeps this much of each URL
constexpr int kVersionValueSize = 200; // and of the version
constexpr std::size_t kParallel = 8;   // transfers at a time, of the client's 32 slots
constexpr std::uint32_t kTimerId = 1;
constexpr std::uint32_t kTickMs = 1000;
constexpr std::uint32_t kIdleMs = 1000;          // the updater's idle probe
constexpr std::uint32_t kGiveUpMs = 30000;       // no data for this long: no answer
constexpr std::size_t kHeaderRoom = 65536;       // buffer beyond the expected body
constexpr std::size_t kMaxCapacity = 0x7FFFFFFE; // the most a transfer's buffer holds

// Why the updater would misread url; empty when it would not.
std::string UrlProblem(const std::string& url) {
    if (url.compare(0, sizeof kScheme - 1, kScheme) != 0) return "does not begin with http://";
    const std::size_t hostEnd = url.find('/', sizeof kScheme - 1);
    const std::string host = url.substr(sizeof kScheme - 1, hostEnd - (sizeof kScheme - 1));
    if (host.empty()) return "names no host";
    if (host.find(':') != std::string::npos)
        return "names a port: the updater always connects to port 80";
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F)
            return "holds a blank, a control character or a byte above 0x7E";
    }
    if (url.size() > std::size_t(kMaxReplyValue))
        return "is longer than the " + std::to_string(kMaxReplyValue) +
               " characters the updater keeps";
    return {};
}

// A positive decimal number that the updater reads as itself; false otherwise.
bool IsPositiveVersion(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long long value = std::stoll(text);
    return value > 0 && value <= 2147483647;
}

struct Fetch {
    std::string url;
    std::size_t capacity = kHttpBufferSize;
    std::string response; // as received: status line, header, body
    std::string failure;  // why there is nothing to judge
};

class Fetcher {
  public:
    bool Start() {
        static const plat::WindowClass kClass = {"SetToolHttp", plat::DefaultWindowProc, 0, 0};
        if (!InitHttp() || !plat::RegisterWindowClass(kClass)) return false;
        window_ = plat::CreateTopWindow(kClass.name, "SetTool", 0, 0);
        return window_ != nullptr && plat::SetTimer(window_, kTimerId, kTickMs);
    }
    ~Fetcher() {
        if (window_ != nullptr) plat::DestroyWindow(window_);
        plat::NetShutdown();
    }

    // Fetches every one, kParallel at a time; each ends with a response or a failure, and is
    // handed to onEnd, when given, as soon as it does.
    void Run(std::vector<Fetch>& fetches, const Progress& progress,
             const std::function<void(Fetch&)>& onEnd = nullptr) {
        std::vector<std::pair<HttpConnection*, Fetch*>> running;
        std::size_t next = 0;
        std::size_t finished = 0;
        while (finished < fetches.size()) {
            for (; running.size() < kParallel && next < fetches.size(); ++next) {
                Fetch& fetch = fetches[next];
                if (HttpConnection* connection = Open(fetch)) {
                    running.emplace_back(connection, &fetch);
                } else {
                    if (onEnd) onEnd(fetch);
                    ++finished;
                }
            }
            if (!running.empty()) Pump(running);
            for (auto it = running.begin(); it != running.end();) {
                HttpConnection* connection = it->first;
                Fetch& fetch = *it->second;
                const bool ended = connection->States == 0;
                if (!ended && plat::TickCount() - connection->dwLastRecvTime <= kGiveUpMs) {
                    ++it;
                    continue;
                }
                fetch.response.assign(connection->lpBuff.get(), std::size_t(connection->BuffLen));
                if (!ended)
                    fetch.failure = "no answer for " + std::to_string(kGiveUpMs / 1000) + " s";
                FreeHttpConnection(connection);
                it = running.erase(it);
                if (onEnd) onEnd(fetch);
                ++finished;
            }
            if (progress) progress(finished, fetches.size());
        }
    }

  private:
    HttpConnection* Open(Fetch& fetch) {
        char host[kUrlSize];
        char path[kUrlSize];
        if (!SplitHttpUrl(fetch.url.c_str(), host, path) || path[0] == 0) {
            fetch.failure = "the address " + fetch.url + " is too long or has no path";
            return nullptr;
        }
        if (!FitsRequest(fetch.url.c_str())) {
            fetch.failure = "the address is too long for the updater's request: no player can "
                            "fetch it (shorten the name or the folder's address)";
            return nullptr;
        }
        HttpConnection* connection = ConnectHttp(window_, host, path, int(fetch.capacity));
        if (connection == nullptr)
            fetch.failure = std::string("cannot connect to ") + host + " on port 80";
        return connection;
    }

    // Waits for a message and handles every waiting one as the updater's hook does: socket
    // events to their transfer, the timer's probe of idle transfers.
    static void Pump(const std::vector<std::pair<HttpConnection*, Fetch*>>& running) {
        plat::WaitMessage();
        plat::Message message;
        while (plat::PeekMessage(message)) {
            if (message.message == WM_HTTPSOCKET) {
                HttpSocketEvent(static_cast<plat::Socket>(message.wParam), message.lParam);
            } else if (message.message == plat::kMsgTimer) {
                const std::uint32_t now = plat::TickCount();
                for (const auto& [connection, fetch] : running) {
                    if (connection->States == 1 && now - connection->dwLastRecvTime > kIdleMs)
                        HttpSocketEvent(connection->Socket, plat::kEventRead);
                }
            } else {
                plat::DispatchMessage(message);
            }
        }
    }

    plat::Window window_ = nullptr;
};

std::string StatusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

// A header's value by its name, letter case aside; empty when it is not there.
std::string HeaderValue(const std::string& header, const std::string& name) {
    const std::string lower = fileset::AsciiLower(header);
    const std::string key = fileset::AsciiLower("\r\n" + name + ":");
    const std::size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    std::size_t start = at + key.size();
    while (start < header.size() && header[start] == ' ') ++start;
    return header.substr(start, header.find("\r\n", start) - start);
}

// The status as the updater's transfers would take it; empty for 200.
std::string StatusProblem(const std::string& response) {
    if (response.empty()) return "the server closed the connection without an answer";
    const std::size_t headerEnd = response.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return "the answer has no complete HTTP header";
    const std::string status = StatusLine(response);
    const int code = HttpStatusCode(status.c_str());
    if (code >= 300 && code < 400) {
        return "the server redirects (" + std::to_string(code) + ") to " +
               HeaderValue(response.substr(0, headerEnd + 2), "Location") +
               ": the updater does not follow redirects";
    }
    if (code == 404) return "the server has no such file (404 Not Found)";
    if (code != 200) return "the server answers \"" + status + "\"";
    return {};
}

// The reply's keys as the updater parses them; url values are filled in for the fetches.
Defects CheckReply(const std::string& response, std::string& updatePath, std::string& info,
                   std::string& dirInfo) {
    Defects defects;
    auto add = [&](std::string text) { defects.push_back({kReplyItem, std::move(text)}); };
    if (const std::string problem = StatusProblem(response); !problem.empty()) {
        add(problem);
        return defects;
    }
    const char* text = response.c_str();
    char value[kUrlSize];
    if (FindKeyValue(text, "UPDATE_VERSION=", value, kVersionValueSize) == nullptr) {
        add("lacks UPDATE_VERSION=: the updater shows \"< UP DATE INFO > fail...\"");
    } else if (ParseDecimal(value) <= 0) {
        add(std::string("UPDATE_VERSION=") + value +
            " is no positive number: the updater waits or fails");
    }
    const struct {
        const char* key;
        std::string* out;
    } urls[] = {
        {"UPDATE_PATH=", &updatePath}, {"UPDATE_INFO=", &info}, {"UPDATE_DIRINFO=", &dirInfo}};
    for (const auto& url : urls) {
        if (FindKeyValue(text, url.key, value, sizeof value) == nullptr) {
            add(std::string("lacks ") + url.key +
                ": the updater shows \"< UP DATE INFO > fail...\"");
            continue;
        }
        if (const std::string problem = UrlProblem(value); !problem.empty()) {
            add(std::string(url.key) + value + " " + problem);
            continue;
        }
        if (url.out == &updatePath && value[std::strlen(value) - 1] == '/') {
            add(std::string(url.key) + value + " ends in \"/\": the updater adds its own");
            continue;
        }
        *url.out = value;
    }
    return defects;
}

} // namespace

bool MakeReply(const std::string& version, const std::string& baseUrl, std::string& reply,
               std::string& error) {
    if (!IsPositiveVersion(version)) {
        error = "the version " + version + " is not a positive number (1 to 2147483647)";
        return false;
    }
    if (!baseUrl.empty() && baseUrl.back() == '/') {
        error = baseUrl + " ends in \"/\": give the folder's address without it";
        return false;
    }
    // The longest of the three addresses carries every rule.
    if (const std::string problem = UrlProblem(baseUrl + "/setfile.lst"); !problem.empty()) {
        error = "the address " + baseUrl + "/setfile.lst " + problem;
        return false;
    }
    reply = "UPDATE_VERSION=" + std::to_string(std::stoll(version)) + "\r\n" +
            "UPDATE_PATH=" + baseUrl + "/files\r\n" + "UPDATE_INFO=" + baseUrl +
            "/setfile.lst\r\n" + "UPDATE_DIRINFO=" + baseUrl + "/setdir.lst\r\n";
    return true;
}

std::string JudgeResponse(const std::string& response, const std::vector<std::uint8_t>& expected) {
    if (std::string problem = StatusProblem(response); !problem.empty()) return problem;
    const std::size_t headerEnd = response.find("\r\n\r\n");
    const std::string header = response.substr(0, headerEnd + 2);
    char value[kUrlSize];
    // Found as the updater finds it: exact case.
    if (FindKeyValue(header.c_str(), "Content-Length:", value, sizeof value) == nullptr)
        return "the answer has no Content-Length: the updater cannot take it";
    const int length = ParseDecimal(value);
    if (length <= 0)
        return std::string("Content-Length") + value + ": the updater takes it as failed";
    const std::size_t bodyStart = headerEnd + 4;
    const std::size_t received = response.size() - bodyStart;
    if (std::size_t(length) != expected.size()) {
        return "the server's copy has " + std::to_string(length) + " bytes, the set's " +
               std::to_string(expected.size()) + ": a stale copy?";
    }
    if (received < std::size_t(length)) {
        return "the answer ends after " + std::to_string(received) + " of its " +
               std::to_string(length) + " bytes";
    }
    if (std::memcmp(response.data() + bodyStart, expected.data(), expected.size()) != 0)
        return "the server's copy differs from the set's: a stale copy?";
    return {};
}

Defects CheckServer(const UpdateSet& set, const std::string& url, const Progress& progress) {
    Defects defects;
    if (const std::string problem = UrlProblem(url); !problem.empty()) {
        defects.push_back({kReplyItem, "the address " + url + " " + problem});
        return defects;
    }
    Fetcher fetcher;
    if (!fetcher.Start()) {
        defects.push_back({kReplyItem, "cannot start the network"});
        return defects;
    }
    std::vector<Fetch> query(1);
    query[0].url = url;
    fetcher.Run(query, nullptr);
    if (!query[0].failure.empty()) {
        defects.push_back({kReplyItem, query[0].failure});
        return defects;
    }
    std::string updatePath, info, dirInfo;
    defects = CheckReply(query[0].response, updatePath, info, dirInfo);

    // What the server must serve and the set's copy it must match: a list as read, an archive
    // read once its transfer has ended, so that only the transfers in flight are held.
    struct Wanted {
        std::string item;
        const std::vector<std::uint8_t>* list; // null for an archive
        std::string path;
        std::string problem;
    };
    std::vector<Fetch> fetches;
    std::vector<Wanted> wanted;
    auto want = [&](const std::string& address, std::size_t size, Wanted item) {
        Fetch fetch;
        fetch.url = address;
        fetch.capacity = std::min<std::size_t>(size + kHeaderRoom, kMaxCapacity);
        fetches.push_back(std::move(fetch));
        wanted.push_back(std::move(item));
    };
    if (!info.empty() && set.hasFileList)
        want(info, set.fileList.size(), {kFileListName, &set.fileList, {}, {}});
    if (!dirInfo.empty() && set.hasFolderList)
        want(dirInfo, set.folderList.size(), {kFolderListName, &set.folderList, {}, {}});
    for (std::size_t i = 0; !updatePath.empty() && i < set.records.size(); ++i) {
        const fileset::FileInfo& record = set.records[i];
        if (!NameProblem(record).empty()) continue; // reported by the check of the set itself
        const std::string path = ArchivePath(set, record);
        const std::int64_t size = plat::FileSize(path.c_str());
        if (size < 0) continue; // and so is a missing archive
        char address[kUrlSize];
        if (!MakeArchiveUrl(updatePath.c_str(), record, address)) {
            defects.push_back(
                {RecordName(record), "its archive's address is longer than the updater's " +
                                         std::to_string(kUrlSize - 1) + " characters"});
            continue;
        }
        want(address, std::size_t(size), {RecordName(record), nullptr, path, {}});
    }
    const auto judge = [&](Fetch& fetch) {
        Wanted& item = wanted[std::size_t(&fetch - fetches.data())];
        std::string problem = fetch.failure;
        std::vector<std::uint8_t> archive;
        // An archive that can't be read is reported by the check of the set itself.
        if (problem.empty() && (item.list != nullptr || ReadWholeFile(item.path, archive)))
            problem = JudgeResponse(fetch.response, item.list ? *item.list : archive);
        if (!problem.empty()) item.problem = "at " + fetch.url + ": " + problem;
        std::string().swap(fetch.response);
    };
    fetcher.Run(fetches, progress, judge);
    for (Wanted& item : wanted) {
        if (!item.problem.empty()) defects.push_back({item.item, std::move(item.problem)});
    }
    return defects;
}

} // namespace settool
