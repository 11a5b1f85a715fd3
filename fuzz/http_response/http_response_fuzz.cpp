// libFuzzer target: the HTTP client's receive path on whatever a server sends. A transfer is
// opened with ConnectHttp or ConnectHttp_DownLoad and driven through HttpMsgProc as the pump
// drives it, over stand-in socket calls that deliver the input instead of a network.
//
// Input: byte 0 picks the transfer (bit 0 set: a memory transfer, else a file transfer into
// "update.tmp"), byte 1 the largest piece a read delivers, byte 2 the buffer capacity (16 << n,
// up to the 65536 the updater asks for); the rest is the byte stream of the response. After the
// stream the peer closes. A file transfer that is still running then is given up, as the
// downloads' stall rule does.
//
// Checked beyond memory safety: a memory transfer's reply is the text received, cut at the
// buffer's capacity; a finished file transfer with a length wrote exactly that many bytes, and
// they are the bytes behind the header; nothing stays in the connection table.
#include "fuzz/common/scratch.h"
#include "platform/seam.h"
#include "updater/http/connection.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace {

constexpr plat::Socket kSocket = 7;
constexpr char kTarget[] = "update.tmp";

struct Stream {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t pos = 0;
    std::size_t maxPiece = 1;
    std::uint32_t random = 1;
    bool connected = false;
} g_Stream;

std::size_t NextPiece() {
    g_Stream.random ^= g_Stream.random << 13;
    g_Stream.random ^= g_Stream.random >> 17;
    g_Stream.random ^= g_Stream.random << 5;
    return 1 + g_Stream.random % g_Stream.maxPiece;
}

plat::Socket Connect(std::uint32_t, std::uint16_t) {
    g_Stream.connected = true;
    return kSocket;
}
bool AsyncSelect(plat::Socket, plat::Window, std::uint32_t, unsigned) {
    return true;
}
int Send(plat::Socket, const void*, int length) {
    return length;
}
int Recv(plat::Socket socket, void* buffer, int capacity) {
    if (socket != kSocket || !g_Stream.connected || capacity <= 0) std::abort();
    std::size_t count = NextPiece();
    count = std::min({count, g_Stream.size - g_Stream.pos, static_cast<std::size_t>(capacity)});
    if (count == 0) return 0; // never asked for once the stream has ended
    std::memcpy(buffer, g_Stream.data + g_Stream.pos, count);
    g_Stream.pos += count;
    return static_cast<int>(count);
}
void Close(plat::Socket socket) {
    if (socket != kSocket || !g_Stream.connected) std::abort();
    g_Stream.connected = false;
}

constexpr plat::SocketCalls kCalls = {Connect, AsyncSelect, Send, Recv, Close};

std::string g_Reply;
int g_Replies = 0;
void KeepReply(const char* reply) {
    g_Reply = reply;
    ++g_Replies;
}

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "http_response_fuzz: %s\n", what);
        std::abort();
    }
}

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Delivers read events while bytes are waiting, then the close, as the posix backend does.
void Deliver(HttpConnection* const& running) {
    while (running != nullptr && g_Stream.connected && g_Stream.pos < g_Stream.size)
        HttpMsgProc(nullptr, WM_HTTPSOCKET, kSocket, plat::kEventRead);
    if (running != nullptr && g_Stream.connected)
        HttpMsgProc(nullptr, WM_HTTPSOCKET, kSocket, plat::kEventClose);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto scratch = std::make_unique<fuzzing::Scratch>("http_response_fuzz");
    if (size < 3) return 0;
    plat::SetSocketCalls(&kCalls);
    SetHttpReplyHandler(KeepReply);
    InitHttp();

    const bool memory = (data[0] & 1) != 0;
    const int capacity = 16 << (data[2] % 13);
    g_Stream = Stream{};
    g_Stream.data = data + 3;
    g_Stream.size = size - 3;
    g_Stream.maxPiece = 1 + std::size_t(data[1]) * 32;
    g_Stream.random = 0x9E3779B9u ^ data[1];
    g_Reply.clear();
    g_Replies = 0;
    const std::string stream(reinterpret_cast<const char*>(g_Stream.data), g_Stream.size);

    if (memory) {
        HttpUpdateInfo =
            ConnectHttp(nullptr, "127.0.0.1", "/Brevik/update/new_update.asp", capacity);
        Check(HttpUpdateInfo != nullptr, "memory transfer not opened");
        Deliver(HttpUpdateInfo);
        Check(HttpUpdateInfo == nullptr && g_Replies == 1, "memory transfer did not end once");
        const std::string kept = stream.substr(0, static_cast<std::size_t>(capacity));
        Check(g_Reply == kept.substr(0, kept.find('\0')), "reply is not the text received");
    } else {
        HttpDownLen = -1;
        HttpDownLoad =
            ConnectHttp_DownLoad(nullptr, "127.0.0.1", "/updates/setfile.lst", kTarget, capacity);
        Check(HttpDownLoad != nullptr, "file transfer not opened");
        Deliver(HttpDownLoad);
        if (HttpDownLoad != nullptr) {
            FreeHttpConnection(HttpDownLoad); // the stall rule's end
        } else if (HttpDownLen > 0) {
            const std::size_t headerEnd = stream.find("\r\n\r\n");
            Check(headerEnd != std::string::npos, "a body without a header end");
            const std::string body = stream.substr(headerEnd + 4, std::size_t(HttpDownLen));
            Check(body.size() == std::size_t(HttpDownLen), "a length longer than what came");
            Check(ReadFile(kTarget) == body, "the file is not the body");
        } else {
            Check(HttpDownLen == 0, "HttpDownLen not set at the end");
        }
    }
    for (const auto& slot : HttpConnectList()) Check(slot == nullptr, "a transfer left behind");
    Check(!g_Stream.connected, "socket left open");
    scratch->Reset();
    return 0;
}
