#include "updater/http/connection.h"

#include "platform/system.h"
#include "updater/http/url.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>

HttpConnection* HttpUpdateInfo = nullptr;
HttpConnection* HttpDownLoad = nullptr;
int HttpDownLen = 0;
HttpReplyNote HttpDownReply = {};

namespace {

HttpProgressObserver g_ProgressObserver = nullptr;
HttpReplyHandler g_ReplyHandler = nullptr;

constexpr std::uint16_t kHttpPort = 80;
constexpr int kRequestSize = 256;
constexpr int kRecvTries = 4;
constexpr std::uint32_t kRecvRetryMs = 50;
constexpr std::uint32_t kIdleMs = 1000;
constexpr char kContentLengthKey[] = "Content-Length:";
constexpr char kHeaderEnd[] = "\r\n\r\n";

bool IsDottedText(const char* host) {
    for (; *host != 0; ++host) {
        if (*host != '.' && (*host < '0' || *host > '9')) return false;
    }
    return true;
}

// The request for path on host; its length, or -1 when it does not fit.
int FormatRequest(const char* host, const char* path, char (&request)[kRequestSize]) {
    const int length = std::snprintf(request, sizeof request,
                                     "GET %s HTTP/1.0\r\nHost: %s\r\n\r\n\r\n", path, host);
    return length >= 0 && length < kRequestSize ? length : -1;
}

// The first CR LF CR LF of the first length bytes of data at or after from, or null.
const char* FindHeaderEnd(const char* data, std::int32_t from, std::int32_t length) {
    for (std::int32_t i = from < 0 ? 0 : from; i + 4 <= length; ++i) {
        if (std::memcmp(data + i, kHeaderEnd, 4) == 0) return data + i;
    }
    return nullptr;
}

// The first line of the header that ends at headerEnd, cut to fit the status field.
void CopyStatusLine(const char* header, const char* headerEnd, char (&status)[kStatusLineSize]) {
    std::size_t length = 0;
    while (header + length < headerEnd && header[length] != '\r' && header[length] != '\n' &&
           length + 1 < sizeof status)
        ++length;
    std::memcpy(status, header, length);
    status[length] = 0;
}

bool StartsWithDigit(const char* text) {
    while (*text == ' ' || *text == '\t') ++text;
    return *text >= '0' && *text <= '9';
}

void NoteDownReply(const HttpConnection& download) {
    std::memcpy(HttpDownReply.szStatus, download.szStatus, sizeof HttpDownReply.szStatus);
    HttpDownReply.LengthFound = download.LengthFound;
    HttpDownReply.SaveFailed = download.SaveFailed;
    HttpDownReply.ContentLength = download.ContentLength;
    HttpDownReply.BodyLen = download.BodyLen;
}

HttpConnectTable::iterator FindSlot(const HttpConnection* connection) {
    HttpConnectTable& table = HttpConnectList();
    if (connection == nullptr) return table.end();
    return std::find_if(table.begin(), table.end(),
                        [&](const auto& slot) { return slot.get() == connection; });
}

HttpConnection* OpenTransfer(plat::Window window, const char* host, const char* path,
                             const char* fileName, int capacity) {
    auto connection = std::make_unique<HttpConnection>();
    if (!connection->Open(window, host, path, capacity, fileName)) return nullptr;
    for (auto& slot : HttpConnectList()) {
        if (slot == nullptr) {
            slot = std::move(connection);
            return slot.get();
        }
    }
    return nullptr; // the table is full
}

} // namespace

HttpConnection::~HttpConnection() {
    if (Socket != plat::kNoSocket) plat::TcpClose(Socket);
}

HttpConnectTable& HttpConnectList() {
    static HttpConnectTable table;
    return table;
}

bool HttpConnection::Open(plat::Window window, const char* host, const char* path, int capacity,
                          const char* fileName) {
    States = 0;
    if (host == nullptr || host[0] == 0 || path == nullptr || capacity <= 0) return false;
    if (fileName && std::strlen(fileName) >= sizeof szDownFile) return false;

    // The request names the host as the caller wrote it, not the address it resolved to.
    char request[kRequestSize];
    const int requestLen = FormatRequest(host, path, request);
    if (requestLen < 0) return false;

    std::uint32_t address = 0;
    const bool found = IsDottedText(host) ? plat::ParseDottedAddress(host, address)
                                          : plat::ResolveHost(host, address);
    if (!found) return false;
    const plat::Socket socket = plat::TcpConnect(address, kHttpPort);
    if (socket == plat::kNoSocket) return false;

    Socket = socket;
    lpBuff = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity) + 1);
    lpBuff[0] = 0;
    BuffSize = capacity;
    BuffLen = BodyLen = ContentLength = IdleCount = 0;
    hFile.reset();
    szStatus[0] = 0;
    LengthFound = false;
    States = 1;
    std::strcpy(szDownFile, fileName ? fileName : "");

    if (!plat::AsyncSelect(Socket, window, WM_HTTPSOCKET, plat::kEventRead | plat::kEventClose) ||
        plat::TcpSend(Socket, request, requestLen) != requestLen) {
        plat::TcpClose(Socket);
        Socket = plat::kNoSocket;
        States = 0;
        return false;
    }
    dwLastRecvTime = plat::TickCount();
    return true;
}

int HttpConnection::Recv(unsigned event) {
    if (States != 1) return 0;
    if (event == plat::kEventRead) {
        int got = -1;
        for (int tries = 0; tries < kRecvTries; ++tries) {
            got = plat::TcpRecv(Socket, lpBuff.get() + BuffLen, BuffSize - BuffLen);
            if (got > 0) break;
            plat::Sleep(kRecvRetryMs);
        }
        if (got <= 0) return -1; // still running: the timer probes it again
        BuffLen += got;
        dwLastRecvTime = plat::TickCount();
        if (szDownFile[0] != 0) {
            WriteBody(got); // a file transfer ends only there
        } else if (BuffLen >= BuffSize) {
            Finish();
        }
        return 1;
    }
    // A file transfer whose body has begun is not ended by the peer's close: the downloads'
    // idle rule gives it up.
    if (event == plat::kEventClose && hFile == nullptr) Finish();
    return 1;
}

void HttpConnection::WriteBody(std::int32_t received) {
    if (hFile == nullptr) {
        StartBody(received);
        return;
    }
    WriteToFile(lpBuff.get(), BuffLen);
    BuffLen = 0;
    if (BodyLen >= ContentLength) Finish();
}

// Waits for the whole header, then opens the file and writes what came behind the header.
// A header without a usable "Content-Length:" ends the transfer with nothing written.
void HttpConnection::StartBody(std::int32_t received) {
    // Only the new bytes and the three before them can complete the blank line.
    const char* headerEnd = FindHeaderEnd(lpBuff.get(), BuffLen - received - 3, BuffLen);
    if (headerEnd == nullptr) {
        if (BuffLen >= BuffSize) Finish(); // a header that fills the buffer is not HTTP
        return;
    }
    CopyStatusLine(lpBuff.get(), headerEnd, szStatus);
    // Look for the key in the header only, never in body bytes.
    char* const headerStop = lpBuff.get() + (headerEnd - lpBuff.get()) + 2;
    const char saved = *headerStop;
    *headerStop = 0;
    char value[256];
    const bool found =
        FindKeyValue(lpBuff.get(), kContentLengthKey, value, sizeof value) != nullptr;
    *headerStop = saved;
    LengthFound = found && StartsWithDigit(value);
    const int length = found ? ParseDecimal(value) : 0;
    if (length <= 0) {
        Finish();
        return;
    }
    ContentLength = length;
    plat::DeleteFile(szDownFile);
    hFile.reset(plat::FileOpen(szDownFile, plat::OpenMode::Create));
    if (hFile == nullptr) {
        SaveFailed = true;
        Finish();
        return;
    }
    const char* body = headerEnd + 4;
    WriteToFile(body, BuffLen - static_cast<std::int32_t>(body - lpBuff.get()));
    BuffLen = 0;
    if (BodyLen >= ContentLength) Finish();
}

// Writes at most the rest of the body: bytes behind it are not the file's. A failed write ends
// the transfer short of its length, which the caller sees as a failed download.
void HttpConnection::WriteToFile(const char* data, std::int32_t length) {
    if (length > ContentLength - BodyLen) length = ContentLength - BodyLen;
    if (length <= 0 || States != 1) return;
    dwWritten = plat::FileWrite(hFile.get(), data, length);
    if (dwWritten != length) {
        SaveFailed = true;
        Finish();
        return;
    }
    BodyLen += length;
}

void HttpConnection::Finish() {
    hFile.reset();
    if (Socket != plat::kNoSocket) {
        plat::TcpClose(Socket);
        Socket = plat::kNoSocket;
    }
    lpBuff[BuffLen] = 0;
    States = 0;
}

void SetHttpProgressObserver(HttpProgressObserver observer) {
    g_ProgressObserver = observer;
}
void SetHttpReplyHandler(HttpReplyHandler handler) {
    g_ReplyHandler = handler;
}

int HttpStatusCode(const char* statusLine) {
    if (std::strncmp(statusLine, "HTTP/", 5) != 0) return 0;
    const char* code = std::strchr(statusLine, ' ');
    if (code == nullptr) return 0;
    int value = 0;
    for (int i = 1; i <= 3; ++i) {
        if (code[i] < '0' || code[i] > '9') return 0;
        value = value * 10 + (code[i] - '0');
    }
    return value;
}

bool FitsRequest(const char* url) {
    char host[kUrlSize];
    char path[kUrlSize];
    char request[kRequestSize];
    return SplitHttpUrl(url, host, path) == 1 && FormatRequest(host, path, request) >= 0;
}

int InitHttp() {
    for (auto& slot : HttpConnectList()) slot.reset();
    HttpUpdateInfo = HttpDownLoad = nullptr;
    return plat::NetStartup() ? 1 : 0;
}

HttpConnection* ConnectHttp(plat::Window window, const char* host, const char* path, int capacity) {
    return OpenTransfer(window, host, path, nullptr, capacity);
}

HttpConnection* ConnectHttp_DownLoad(plat::Window window, const char* host, const char* path,
                                     const char* fileName, int capacity) {
    if (fileName == nullptr || fileName[0] == 0) return nullptr;
    return OpenTransfer(window, host, path, fileName, capacity);
}

HttpConnection* HttpSocketEvent(plat::Socket socket, plat::LParam lParam) {
    if (socket == plat::kNoSocket) return nullptr;
    for (const auto& connection : HttpConnectList()) {
        if (connection && connection->Socket == socket) {
            connection->Recv(static_cast<unsigned>(lParam & 0xFFFF));
            return connection.get();
        }
    }
    return nullptr; // a late message of a closed socket
}

int HttpMsgProc(plat::Window window, std::uint32_t message, plat::WParam wParam,
                plat::LParam lParam) {
    if (message == WM_HTTPSOCKET) {
        HttpConnection* recvhttp = HttpSocketEvent(static_cast<plat::Socket>(wParam), lParam);
        // Before the header has been read the length is not known: nothing to show yet.
        if (g_ProgressObserver && recvhttp && recvhttp == HttpDownLoad &&
            (recvhttp->States != 1 || recvhttp->ContentLength != 0))
            g_ProgressObserver(recvhttp->ContentLength, recvhttp->BodyLen);
        // The observer's message boxes run the pump, which may have released the transfer.
        if (FindSlot(recvhttp) == HttpConnectList().end() || recvhttp->States == 1) return 1;
        if (recvhttp == HttpUpdateInfo) {
            if (g_ReplyHandler) g_ReplyHandler(recvhttp->lpBuff.get());
            HttpUpdateInfo = nullptr;
        }
        if (recvhttp == HttpDownLoad) {
            HttpDownLen = recvhttp->BodyLen >= recvhttp->ContentLength ? recvhttp->BodyLen : 0;
            NoteDownReply(*recvhttp);
            HttpDownLoad = nullptr;
        }
        FreeHttpConnection(recvhttp);
    } else if (message == plat::kMsgTimer) {
        const std::uint32_t now = plat::TickCount();
        for (HttpConnection* const* running : {&HttpUpdateInfo, &HttpDownLoad}) {
            HttpConnection* connection = *running;
            if (connection == nullptr || connection->States != 1) continue;
            if (now - connection->dwLastRecvTime > kIdleMs) {
                ++connection->IdleCount;
                HttpMsgProc(window, WM_HTTPSOCKET, connection->Socket, plat::kEventRead);
            } else {
                connection->IdleCount = 0;
            }
        }
    }
    return 1;
}

int FreeHttpConnection(HttpConnection* connection) {
    const auto slot = FindSlot(connection);
    if (slot == HttpConnectList().end()) return 0;
    const std::unique_ptr<HttpConnection> released = std::move(*slot);
    if (HttpUpdateInfo == connection) HttpUpdateInfo = nullptr;
    if (HttpDownLoad == connection) {
        NoteDownReply(*connection); // given up while it ran
        HttpDownLoad = nullptr;
    }
    return 1;
}
