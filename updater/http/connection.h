// The asynchronous HTTP/1.0 client. A transfer connects to port 80, sends one GET and then lives
// on window messages: the socket posts WM_HTTPSOCKET to the window for arriving data and for the
// peer's close, and the window's procedure hands every message to HttpMsgProc, which also probes
// idle transfers on each tick of the 1000 ms timer.
//
// A memory transfer (ConnectHttp) keeps the whole response as text in its buffer; a file
// transfer (ConnectHttp_DownLoad) writes the body named by "Content-Length:" to a file. The
// caller learns the outcome through the globals below, which HttpMsgProc clears when their
// transfer has finished.
#pragma once

#include "platform/files.h"
#include "platform/net.h"
#include "platform/window.h"

#include <array>
#include <cstdint>
#include <memory>

inline constexpr std::uint32_t WM_HTTPSOCKET = plat::kMsgUser + 101; // 1125
inline constexpr int kHttpConnectSlots = 32;
inline constexpr int kHttpBufferSize = 65536; // the capacity every caller asks for
inline constexpr int kDownFileSize = 128;
inline constexpr int kStatusLineSize = 64;

struct HttpConnection {
    plat::Socket Socket = plat::kNoSocket; // kNoSocket once closed
    std::unique_ptr<char[]> lpBuff;        // BuffSize bytes and one for a terminating zero
    char szDownFile[kDownFileSize] = {};   // target of a file transfer; empty for memory
    std::int32_t BodyLen = 0;              // body bytes written so far
    std::int32_t ContentLength = 0;        // the "Content-Length:" value; 0 until read
    plat::FileHandle hFile;                // the open target file
    std::int64_t dwWritten = 0;            // result of the last file write
    std::int32_t BuffSize = 0;
    std::int32_t BuffLen = 0;         // bytes held in lpBuff
    int States = 0;                   // 1 while the transfer runs
    std::uint32_t dwLastRecvTime = 0; // tick count of the request or the last data
    int IdleCount = 0;                // timer ticks in a row that found the transfer idle
    // The reply's first line once its whole header has arrived (cut to fit), else empty; and
    // whether that header carried a "Content-Length:" with a number, which may be 0.
    char szStatus[kStatusLineSize] = {};
    bool LengthFound = false;
    bool SaveFailed = false; // the target file could not be made, or a write to it failed

    HttpConnection() = default;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;
    ~HttpConnection();

    // Connects, sends the request and asks for the socket's messages; false on any failure,
    // with nothing left open.
    bool Open(plat::Window window, const char* host, const char* path, int capacity,
              const char* fileName);
    // Processes one socket event (FD_READ or FD_CLOSE). -1 when every read try found nothing.
    int Recv(unsigned event);

  private:
    void WriteBody(std::int32_t received);
    void StartBody(std::int32_t received);
    void WriteToFile(const char* data, std::int32_t length);
    void Finish();
};

// The open transfers; an empty slot is null. Made on first use, so that at exit it goes before
// the socket layer that its transfers' sockets are closed through.
using HttpConnectTable = std::array<std::unique_ptr<HttpConnection>, kHttpConnectSlots>;
HttpConnectTable& HttpConnectList();

// The running update-information query and the running download; null when none runs.
extern HttpConnection* HttpUpdateInfo;
extern HttpConnection* HttpDownLoad;
// Body length of the last finished download; 0 when it failed.
extern int HttpDownLen;

// What the reply of the last download that ended (finished, or released while it ran) said, so
// that a failure can be told apart and reported: a refusal by the server, a complete empty
// body, a body cut short, a body that could not be saved.
struct HttpReplyNote {
    char szStatus[kStatusLineSize]; // empty when no whole header arrived
    bool LengthFound;
    bool SaveFailed;
    std::int32_t ContentLength;
    std::int32_t BodyLen;
};
extern HttpReplyNote HttpDownReply;

// Callbacks of the layers above, so that this library needs none of them. The progress observer
// runs after each socket event of HttpDownLoad has been processed, with the download's
// ContentLength and BodyLen, once its length is known or it has finished; the reply handler gets
// the text of a finished HttpUpdateInfo.
using HttpProgressObserver = void (*)(std::int32_t contentLength, std::int32_t bodyLength);
using HttpReplyHandler = void (*)(const char* reply);
void SetHttpProgressObserver(HttpProgressObserver observer);
void SetHttpReplyHandler(HttpReplyHandler handler);

// The status code of a status line "HTTP/x.y nnn text" (szStatus); 0 when it is not one.
int HttpStatusCode(const char* statusLine);

// Whether a transfer's request for url fits its request buffer, which holds 228 characters of
// host and path; a transfer of a longer one cannot be opened, however often it is tried.
bool FitsRequest(const char* url);

// Starts the socket library and empties the connection table. Returns 1; 0 when the socket
// library cannot be started.
int InitHttp();
// A memory transfer; null when it cannot be opened.
HttpConnection* ConnectHttp(plat::Window window, const char* host, const char* path, int capacity);
// A file transfer into fileName; null when it cannot be opened.
HttpConnection* ConnectHttp_DownLoad(plat::Window window, const char* host, const char* path,
                                     const char* fileName, int capacity);
// The hook of the main window's procedure: acts on WM_HTTPSOCKET and the timer. Returns 1.
int HttpMsgProc(plat::Window window, std::uint32_t message, plat::WParam wParam,
                plat::LParam lParam);
// Finds the transfer of a socket and lets it process the event; null when none has it.
HttpConnection* HttpSocketEvent(plat::Socket socket, plat::LParam lParam);
// Releases a transfer of the table: 1, or 0 when it is not in the table (nothing is done).
int FreeHttpConnection(HttpConnection* connection);
