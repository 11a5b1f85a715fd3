// The HTTP client over stand-in sockets (platform/seam.h): when the download's progress observer
// is called.
#include "platform/seam.h"
#include "updater/http/connection.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// What each stand-in socket has waiting to be received.
std::map<plat::Socket, std::string> g_waiting;
// Handles count up from 1 and are not handed out twice, so two open connections never share an
// entry in g_waiting.
plat::Socket g_next = 1;

// The initialisers are positional: the lambdas must stay in the order of the fields of
// plat::SocketCalls.
const plat::SocketCalls kSockets = {
    [](std::uint32_t, std::uint16_t) {
        g_waiting[g_next] = "";
        return g_next++;
    },
    [](plat::Socket, plat::Window, std::uint32_t, unsigned) { return true; },
    [](plat::Socket, const void*, int length) { return length; },
    [](plat::Socket socket, void* buffer, int capacity) {
        std::string& waiting = g_waiting[socket];
        const int count = std::min(capacity, static_cast<int>(waiting.size()));
        std::memcpy(buffer, waiting.data(), static_cast<std::size_t>(count));
        waiting.erase(0, static_cast<std::size_t>(count));
        // In the sockets convention 0 from a receive means that the peer has closed, so an empty
        // queue answers -1 instead.
        return count > 0 ? count : -1;
    },
    [](plat::Socket socket) { g_waiting.erase(socket); },
};

std::vector<std::pair<std::int32_t, std::int32_t>> g_progress;
void Observe(std::int32_t contentLength, std::int32_t bodyLength) {
    g_progress.emplace_back(contentLength, bodyLength);
}

// Queues the data first and then delivers the read event by hand, so no window or message pump is
// needed. The event can end the transfer, so connection must not be used after the call.
void Arrive(HttpConnection* connection, const std::string& data) {
    const plat::Socket socket = connection->Socket;
    g_waiting[socket] += data;
    HttpMsgProc(nullptr, WM_HTTPSOCKET, socket, plat::kEventRead);
}

class Transfers : public ::testing::Test {
  protected:
    void SetUp() override {
        plat::SetSocketCalls(&kSockets);
        SetHttpProgressObserver(Observe);
        ASSERT_EQ(InitHttp(), 1);
        g_progress.clear();
    }
    void TearDown() override {
        for (const auto& slot : HttpConnectList()) FreeHttpConnection(slot.get());
        SetHttpProgressObserver(nullptr);
        plat::SetSocketCalls(nullptr);
        std::remove(kTarget);
    }
    static constexpr char kTarget[] = "connection_test.tmp";
};

TEST_F(Transfers, ObserverWaitsForTheLengthAndSeesOnlyTheDownload) {
    HttpDownLoad = ConnectHttp_DownLoad(nullptr, "127.0.0.1", "/f", kTarget, kHttpBufferSize);
    HttpUpdateInfo = ConnectHttp(nullptr, "127.0.0.1", "/q", kHttpBufferSize);
    ASSERT_NE(HttpDownLoad, nullptr);
    ASSERT_NE(HttpUpdateInfo, nullptr);
    HttpConnection* download = HttpDownLoad;

    Arrive(download, "HTTP/1.0 200 OK\r\n"); // header not read yet
    EXPECT_TRUE(g_progress.empty());
    // The blank line ends the header and 500 body bytes come with it, so one event gives one call
    // with (1000, 500); header bytes are not counted.
    Arrive(download, "Content-Length: 1000\r\n\r\n" + std::string(500, 'a'));
    ASSERT_EQ(g_progress.size(), 1u);
    EXPECT_EQ(g_progress.back(), std::make_pair(1000, 500));
    Arrive(HttpUpdateInfo, "UPDATE_VERSION=5\r\n"); // another transfer's event
    EXPECT_EQ(g_progress.size(), 1u);
    // 500 + 500 reaches the announced 1000: the observer still gets this last piece, and the
    // transfer ends within the same event.
    Arrive(download, std::string(500, 'b'));
    ASSERT_EQ(g_progress.size(), 2u);
    EXPECT_EQ(g_progress.back(), std::make_pair(1000, 1000));
    EXPECT_EQ(HttpDownLoad, nullptr);
    EXPECT_EQ(HttpDownLen, 1000);
}

} // namespace
