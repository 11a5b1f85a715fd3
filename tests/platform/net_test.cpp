// TCP with Windows Sockets 1.1 notification rules, against a real loopback peer.
#include "tests/platform/util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace plat;

namespace {

// Number that Net passes to AsyncSelect and that SocketProc compares with, so a socket
// notification can be told from the window's other messages.
constexpr std::uint32_t kMsgSocket = kMsgUser + 101; // WM_HTTPSOCKET

// One notification, unpacked by SocketProc: the socket comes from wParam, the event from the low
// 16 bits of lParam and the error from the high 16 bits.
struct Event {
    Socket socket;
    unsigned event;
    unsigned error;
};
// Global because the window procedure is a plain function and cannot reach the fixture. SetUp
// empties it, so an index such as g_events[0] counts from the start of the current test.
std::vector<Event> g_events;
// When set, every kEventRead is answered with one receive of this many bytes.
int g_readSize = 0;
// Bytes taken by SocketProc itself. It stays empty while g_readSize is 0, since such tests call
// TcpRecv on their own.
std::string g_received;

LResult SocketProc(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    if (message == kMsgSocket) {
        // For example, an lParam of 0x00050020 gives event 0x20 and error 5.
        Event e{Socket(wParam), unsigned(lParam & 0xFFFF), unsigned((lParam >> 16) & 0xFFFF)};
        // Recorded before the receive below, so a notification counts even when its receive fails.
        g_events.push_back(e);
        if (e.event == kEventRead && g_readSize > 0) {
            std::vector<char> buffer(static_cast<std::size_t>(g_readSize));
            // One receive for each notification, with no loop until empty: whatever is left must
            // bring a new notification, and the burst and pump tests depend on that.
            int n = TcpRecv(e.socket, buffer.data(), g_readSize);
            // A result of 0 (end of stream) or -1 (failure) adds nothing; a positive n may be
            // smaller than the buffer.
            if (n > 0) g_received.append(buffer.data(), std::size_t(n));
        }
        return 0;
    }
    return DefaultWindowProc(window, message, wParam, lParam);
}

// Gives each test a connected socket whose other end is peer_, with read and close notifications
// going to window_. Messages reach SocketProc only while a test pumps, so the records cannot
// change behind a check.
class Net : public ::testing::Test {
  protected:
    void SetUp() override {
        // The static makes registration happen once per process; later tests reuse the stored
        // result instead of registering the same name again.
        static bool registered = RegisterWindowClass(WindowClass{"VHTESTNET", SocketProc, 0, 0});
        ASSERT_TRUE(registered);
        ASSERT_TRUE(NetStartup());
        window_ = CreateTopWindow("VHTESTNET", "net", 320, 240);
        g_events.clear();
        g_received.clear();
        g_readSize = 0;
        socket_ = TcpConnect(0x7F000001, peer_.port());
        ASSERT_NE(socket_, kNoSocket);
        ASSERT_TRUE(peer_.accept());
        ASSERT_TRUE(AsyncSelect(socket_, window_, kMsgSocket, kEventRead | kEventClose));
    }
    void TearDown() override {
        // The handle is still kNoSocket when SetUp stopped before or at the connect.
        if (socket_ != kNoSocket) TcpClose(socket_);
        DestroyWindow(window_);
        Message m;
        // Takes what is left without dispatching it, so no late notification reaches the next
        // test's records.
        while (PeekMessage(m)) {
        }
    }
    int Count(unsigned event) {
        int n = 0;
        for (const Event& e : g_events) n += e.event == event ? 1 : 0;
        return n;
    }
    // Pumps for a while, whatever arrives.
    void PumpFor(std::uint32_t ms) {
        // The condition is never true, so the wait ends by its time limit. Tests use this to show
        // that nothing further arrives.
        test::PumpUntil([] { return false; }, ms);
    }

    test::Peer peer_;
    Window window_ = nullptr;
    Socket socket_ = kNoSocket;
};

} // namespace

TEST(Addresses, DottedAndResolved) {
    std::uint32_t address = 0;
    ASSERT_TRUE(ParseDottedAddress("127.0.0.1", address));
    EXPECT_EQ(address, 0x7F000001u);
    ASSERT_TRUE(ParseDottedAddress("10.1.2.3", address));
    EXPECT_EQ(address, 0x0A010203u);
    EXPECT_FALSE(ParseDottedAddress("localhost", address));
    // A trailing character makes the whole address invalid; the part before it is not accepted by
    // itself.
    EXPECT_FALSE(ParseDottedAddress("1.2.3.4a", address));
    EXPECT_FALSE(ParseDottedAddress("", address));
    ASSERT_TRUE(NetStartup());
    ASSERT_TRUE(ResolveHost("localhost", address));
    // Only the top byte is compared, because the whole 127.x.x.x range is loopback.
    EXPECT_EQ(address >> 24, 127u);
    // The .invalid top-level domain is reserved, so this name must not resolve.
    EXPECT_FALSE(ResolveHost("no-such-host.invalid", address));
}

TEST(Connect, RefusedWhenNothingListens) {
    ASSERT_TRUE(NetStartup());
    std::uint16_t port;
    {
        // The inner block ends the peer's life before the connect, keeping just its port number.
        test::Peer closed; // a port that was free a moment ago
        port = closed.port();
    }
    EXPECT_EQ(TcpConnect(0x7F000001, port), kNoSocket);
}

TEST_F(Net, SendReachesThePeer) {
    std::string request = "GET /x HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n\r\n";
    EXPECT_EQ(TcpSend(socket_, request.data(), int(request.size())), int(request.size()));
    EXPECT_EQ(peer_.receive(request.size(), 2000), request);
}

TEST_F(Net, NothingWaitingIsAFailedReceiveAndNoNotification) {
    char buffer[16];
    // The receive must return at once with -1 instead of waiting. A result of 0 would mean end of
    // stream.
    EXPECT_EQ(TcpRecv(socket_, buffer, sizeof buffer), -1);
    PumpFor(100);
    EXPECT_TRUE(g_events.empty());
}

TEST_F(Net, OneReadNotificationPerArrivalUntilRead) {
    ASSERT_TRUE(peer_.send("hello"));
    ASSERT_TRUE(test::PumpUntil([] { return !g_events.empty(); }, 2000));
    // Keeps pumping after the first notification, since a repeated one would show only now.
    PumpFor(150);
    ASSERT_EQ(g_events.size(), 1u) << "no second notification before a read";
    EXPECT_EQ(g_events[0].socket, socket_);
    EXPECT_EQ(g_events[0].event, kEventRead);
    ASSERT_TRUE(peer_.send(" more"));
    PumpFor(150);
    EXPECT_EQ(g_events.size(), 1u) << "more data, still unread: nothing new";

    char buffer[4];
    // Of the ten bytes sent ("hello" and " more") this takes four. The six that remain must cause
    // the second notification, and the next receive gets exactly those.
    ASSERT_EQ(TcpRecv(socket_, buffer, 4), 4); // part of it
    ASSERT_TRUE(test::PumpUntil([] { return g_events.size() >= 2; }, 2000))
        << "data left after a read gives a new notification";
    EXPECT_EQ(g_events[1].event, kEventRead);
    char rest[64];
    EXPECT_EQ(TcpRecv(socket_, rest, sizeof rest), 6);
    // The buffer is now empty, so the count has to stay at two.
    PumpFor(150);
    EXPECT_EQ(g_events.size(), 2u);
    EXPECT_EQ(Count(kEventClose), 0);
}

TEST_F(Net, CloseOfThePeerIsNotifiedOnce) {
    peer_.closeConnection();
    ASSERT_TRUE(test::PumpUntil([] { return !g_events.empty(); }, 2000));
    PumpFor(150);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, kEventClose);
    // An orderly close carries no error code.
    EXPECT_EQ(g_events[0].error, 0u);
    char buffer[8];
    EXPECT_EQ(TcpRecv(socket_, buffer, sizeof buffer), 0) << "end of stream";
    PumpFor(150);
    EXPECT_EQ(Count(kEventClose), 1);
}

// The ten bytes are read as four and then six. The first receive leaves data and so brings another
// read event; the second empties the socket, and only then may the close be reported.
TEST_F(Net, DataThenCloseGivesCloseOnlyAfterTheDataWasRead) {
    ASSERT_TRUE(peer_.send("last words"));
    peer_.closeConnection();
    ASSERT_TRUE(test::PumpUntil([] { return !g_events.empty(); }, 2000));
    PumpFor(150);
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, kEventRead);
    char buffer[64];
    ASSERT_EQ(TcpRecv(socket_, buffer, 4), 4);
    ASSERT_TRUE(test::PumpUntil([] { return g_events.size() >= 2; }, 2000));
    EXPECT_EQ(g_events[1].event, kEventRead) << "data still waits: no close yet";
    ASSERT_EQ(TcpRecv(socket_, buffer, sizeof buffer), 6);
    // No receive is made after the six bytes: emptying the socket is enough to bring the close.
    ASSERT_TRUE(test::PumpUntil([this] { return Count(kEventClose) == 1; }, 2000));
    PumpFor(150);
    EXPECT_EQ(Count(kEventClose), 1);
    EXPECT_EQ(Count(kEventRead), 2);
}

TEST_F(Net, ABurstLargerThanOneReadArrivesWhole) {
    std::string burst;
    for (int i = 0; burst.size() < 300000; ++i) burst += "line " + std::to_string(i) + "\r\n";
    g_readSize = 65536;
    // Sending needs its own thread: the burst can exceed what the socket buffers hold, and the
    // send might then wait for reads that happen in the pump below.
    std::thread sender([&] {
        peer_.send(burst);
        peer_.closeConnection();
    });
    bool done = test::PumpUntil([this] { return Count(kEventClose) == 1; }, 10000);
    // Must come before the ASSERT, which returns from the test on failure; destroying a thread
    // that is still joinable ends the program.
    sender.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(g_received.size(), burst.size());
    EXPECT_TRUE(g_received == burst);
    // A receive takes at most 65536 bytes. A burst just over 300000 gives 4 in integer division, a
    // lower bound for the number of read events.
    EXPECT_GE(Count(kEventRead), int(burst.size() / 65536));
    EXPECT_EQ(g_events.back().event, kEventClose);
}

TEST_F(Net, NotificationsGoThroughTheLimitedPump) {
    // One notification per read: a pump of at most 1 message still gets every byte.
    std::string data(10000, 'x');
    ASSERT_TRUE(peer_.send(data));
    peer_.closeConnection();
    g_readSize = 1000;
    std::uint32_t start = TickCount();
    // The unsigned difference stays right even if the tick count wraps to zero during the test.
    while (Count(kEventClose) == 0 && TickCount() - start < 5000) {
        WaitMessage();
        // Each dispatched read event takes at most 1000 bytes, so the 10000 bytes need at least
        // ten events, and the close must still follow.
        test::Pump(1);
    }
    EXPECT_EQ(g_received.size(), data.size());
    EXPECT_GE(Count(kEventRead), 10) << "one notification per read";
    EXPECT_EQ(Count(kEventClose), 1);
}

TEST_F(Net, LateNotificationsOfAClosedSocketNameNoNewSocket) {
    ASSERT_TRUE(peer_.send("x"));
    ASSERT_TRUE(test::PumpUntil([] { return !g_events.empty(); }, 2000));
    Socket old = socket_;
    TcpClose(socket_);
    // Stored in socket_ so that TearDown closes the new socket and not the old handle.
    socket_ = TcpConnect(0x7F000001, peer_.port());
    ASSERT_NE(socket_, kNoSocket);
    EXPECT_NE(socket_, old) << "a new socket gets a new handle";
    char buffer[4];
    // The old handle must fail by itself. Were it reused, these two calls would act on the new
    // connection.
    EXPECT_EQ(TcpRecv(old, buffer, sizeof buffer), -1);
    EXPECT_EQ(TcpSend(old, "x", 1), -1);
}

namespace {
Op g_failing;
// Fails the one operation named by g_failing, and only when it comes with an empty path. The path
// must not be null, as a std::string is built from it.
bool FailOne(Op operation, const char* path) {
    return operation == g_failing && std::string(path).empty();
}
} // namespace

TEST_F(Net, TheFaultHookMakesEachSocketCallFail) {
    // These three bytes stay unread through the loop, so without the hook the receive would
    // succeed, and the last check can show that the failed one took nothing.
    ASSERT_TRUE(peer_.send("abc"));
    ASSERT_TRUE(test::PumpUntil([this] { return Count(kEventRead) > 0; }, 2000));
    char buffer[4];
    for (Op operation : {Op::TcpConnect, Op::AsyncSelect, Op::TcpSend, Op::TcpRecv}) {
        g_failing = operation;
        SetFaultHook(FailOne);
        const bool failed =
            operation == Op::TcpConnect    ? TcpConnect(0x7F000001, peer_.port()) == kNoSocket
            : operation == Op::AsyncSelect ? !AsyncSelect(socket_, window_, kMsgSocket, kEventRead)
            : operation == Op::TcpSend     ? TcpSend(socket_, "x", 1) == -1
                                           : TcpRecv(socket_, buffer, sizeof buffer) == -1;
        // Removed before the check, so the hook is active for just the one call under test.
        SetFaultHook(nullptr);
        EXPECT_TRUE(failed) << static_cast<int>(operation);
    }
    EXPECT_EQ(TcpRecv(socket_, buffer, sizeof buffer), 3) << "a failed call has no effect";
}

namespace {
constexpr Socket kStandIn = 0xFFFF0077; // above every handle the backends give out
std::vector<std::string> g_calls;
// The entries are matched by position: connect, select, send, receive, close. The lambdas capture
// nothing, which lets them convert to function pointers; they log through the global g_calls.
const SocketCalls kStandIns = {
    [](std::uint32_t, std::uint16_t) {
        g_calls.push_back("connect");
        return kStandIn;
    },
    [](Socket, Window, std::uint32_t, unsigned) {
        g_calls.push_back("select");
        return true;
    },
    [](Socket, const void*, int length) {
        g_calls.push_back("send");
        return length;
    },
    [](Socket, void* buffer, int) {
        g_calls.push_back("recv");
        // Writes one byte without looking at the length, so a caller must offer room for at least
        // one.
        static_cast<char*>(buffer)[0] = 'z';
        return 1;
    },
    [](Socket) { g_calls.push_back("close"); },
};
} // namespace

TEST(SocketStandIns, TakeTheSystemCallsPlace) {
    g_calls.clear();
    SetSocketCalls(&kStandIns);
    const Socket socket = TcpConnect(0x7F000001, 1);
    const bool selected = AsyncSelect(socket, nullptr, kMsgSocket, kEventRead);
    const int sent = TcpSend(socket, "abc", 3);
    char byte = 0;
    const int received = TcpRecv(socket, &byte, 1);
    TcpClose(socket);
    // The system's calls are put back before any result is checked, and the last check below
    // depends on it.
    SetSocketCalls(nullptr);
    EXPECT_EQ(socket, kStandIn);
    EXPECT_TRUE(selected);
    EXPECT_EQ(sent, 3);
    EXPECT_EQ(received, 1);
    EXPECT_EQ(byte, 'z');
    EXPECT_EQ(g_calls, (std::vector<std::string>{"connect", "select", "send", "recv", "close"}));
    EXPECT_EQ(TcpRecv(kStandIn, &byte, 1), -1) << "the system's calls again";
}
