// The message queue, window procedures, timers and dialogs.
#include "tests/platform/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace plat;

namespace {

// One message as the window procedure received it. The tick is taken on arrival and not when the
// message was posted, which is what the timer test measures.
struct Seen {
    Window window;
    std::uint32_t message;
    WParam wParam;
    LParam lParam;
    std::uint32_t tick;
};
std::vector<Seen> g_seen;

// Records first and then lets the default handling run, so a test sees a message even when that
// handling destroys the window. The 42 is a value a test can recognise as having come from here.
LResult RecordProc(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    g_seen.push_back(Seen{window, message, wParam, lParam, TickCount()});
    if (message == kMsgUser + 7) return 42;
    return DefaultWindowProc(window, message, wParam, lParam);
}

// Gives each test one window of its own, an empty queue and an empty record. Several tests destroy
// the window themselves, so TearDown asks before doing it.
class Queue : public ::testing::Test {
  protected:
    void SetUp() override {
        static bool registered = RegisterWindowClass(WindowClass{"VHTESTQUEUE", RecordProc, 0, 0});
        ASSERT_TRUE(registered);
        window_ = CreateTopWindow("VHTESTQUEUE", "queue", 320, 240);
        ASSERT_NE(window_, nullptr);
        // Nothing left over from an earlier test.
        Message m;
        while (PeekMessage(m)) {
        }
        // Last in SetUp, because creating a window can itself call RecordProc; the exact counts in
        // the tests need an empty start.
        g_seen.clear();
    }
    void TearDown() override {
        if (IsWindow(window_)) DestroyWindow(window_);
        Message m;
        while (PeekMessage(m)) {
        }
    }
    int CountOf(std::uint32_t message) {
        int n = 0;
        for (const Seen& s : g_seen) n += s.message == message ? 1 : 0;
        return n;
    }
    Window window_ = nullptr;
};

} // namespace

TEST_F(Queue, PostedMessagesArriveInOrderAtTheirWindow) {
    // The negative lParam values show that the sign survives the queue.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(PostMessage(window_, kMsgUser + 1, WParam(i), LParam(-i)));
    EXPECT_EQ(test::Pump(100), 5);
    ASSERT_EQ(g_seen.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(g_seen[std::size_t(i)].window, window_);
        EXPECT_EQ(g_seen[std::size_t(i)].message, kMsgUser + 1);
        EXPECT_EQ(g_seen[std::size_t(i)].wParam, WParam(i));
        EXPECT_EQ(g_seen[std::size_t(i)].lParam, LParam(-i));
    }
    Message m;
    EXPECT_FALSE(PeekMessage(m)) << "taken messages are removed";
}

TEST_F(Queue, APumpTakesAtMostItsLimit) {
    for (int i = 0; i < 50; ++i) PostMessage(window_, kMsgUser + 1, WParam(i), 0);
    // Fifty messages at 20 a pump go as 20, 20, 10 and 0. Those beyond the limit stay queued in
    // order, so the last one recorded carries 49.
    EXPECT_EQ(test::Pump(20), 20);
    EXPECT_EQ(g_seen.size(), 20u);
    WaitMessage(); // returns at once: messages are waiting
    EXPECT_EQ(test::Pump(20), 20);
    EXPECT_EQ(test::Pump(20), 10);
    EXPECT_EQ(test::Pump(20), 0);
    ASSERT_EQ(g_seen.size(), 50u);
    EXPECT_EQ(g_seen[49].wParam, WParam(49));
}

TEST_F(Queue, SendMessageCallsTheProcedureAtOnce) {
    // The result comes straight from RecordProc and nothing is queued, as the empty PeekMessage
    // below confirms.
    EXPECT_EQ(SendMessage(window_, kMsgUser + 7, 1, 2), 42);
    ASSERT_EQ(g_seen.size(), 1u);
    Message m;
    EXPECT_FALSE(PeekMessage(m));
}

TEST_F(Queue, QuitComesAfterPostedMessages) {
    // Posted first but expected last: the quit message waits until no posted message is left. Its
    // wParam carries the exit code, here 3, and it is delivered once.
    PostQuitMessage(3);
    PostMessage(window_, kMsgUser + 1, 0, 0);
    Message m;
    ASSERT_TRUE(PeekMessage(m));
    EXPECT_EQ(m.message, kMsgUser + 1);
    ASSERT_TRUE(PeekMessage(m));
    EXPECT_EQ(m.message, kMsgQuit);
    EXPECT_EQ(m.wParam, WParam(3));
    EXPECT_FALSE(PeekMessage(m));
}

TEST_F(Queue, DestroyedWindowsAreGoneAndGetNoMessages) {
    ASSERT_TRUE(IsWindow(window_));
    // A timer and a posted message are both pending when the window is destroyed, so the checks
    // below cover the two ways a message could still reach it.
    ASSERT_TRUE(SetTimer(window_, 1, 10));
    PostMessage(window_, kMsgUser + 1, 0, 0);
    ASSERT_TRUE(DestroyWindow(window_));
    // Counted without a pump: the destroy message arrives during DestroyWindow itself.
    EXPECT_EQ(CountOf(kMsgDestroy), 1);
    EXPECT_FALSE(IsWindow(window_));
    EXPECT_FALSE(PostMessage(window_, kMsgUser + 1, 0, 0));
    EXPECT_EQ(SendMessage(window_, kMsgUser + 7, 0, 0), 0);
    // Three periods of the 10 ms timer, enough for it to show up if it were still running.
    Sleep(30);
    test::Pump(100);
    EXPECT_EQ(CountOf(kMsgUser + 1), 0) << "a message for a destroyed window is dropped";
    EXPECT_EQ(CountOf(kMsgTimer), 0) << "its timers went with it";
    EXPECT_FALSE(DestroyWindow(window_));
    // A new window does not get the old handle.
    Window again = CreateTopWindow("VHTESTQUEUE", "queue", 320, 240);
    // Handles are not reused at once, so a stale one cannot name the new window.
    EXPECT_NE(again, window_);
    EXPECT_FALSE(IsWindow(window_));
    DestroyWindow(again);
}

TEST_F(Queue, CloseDestroysByDefault) {
    // RecordProc does not handle the close itself, so it is DefaultWindowProc that destroys the
    // window.
    PostMessage(window_, kMsgClose, 0, 0);
    test::Pump(20);
    EXPECT_FALSE(IsWindow(window_));
}

TEST_F(Queue, TimerMessagesArriveAtTheirPeriod) {
    ASSERT_TRUE(SetTimer(window_, 7, 100));
    std::uint32_t start = TickCount();
    ASSERT_TRUE(test::PumpUntil([&] { return CountOf(kMsgTimer) >= 5; }, 3000));
    std::uint32_t elapsed = TickCount() - start;
    // Five periods of 100 ms make 500; the bound leaves 20 ms for timer and clock granularity.
    EXPECT_GE(elapsed, 480u);
    EXPECT_LE(elapsed, 2000u); // generous: CI machines are busy
    std::vector<std::uint32_t> ticks;
    for (const Seen& s : g_seen) {
        if (s.message == kMsgTimer) {
            EXPECT_EQ(s.wParam, WParam(7));
            EXPECT_EQ(s.window, window_);
            ticks.push_back(s.tick);
        }
    }
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        // Single gaps get wide bounds because a late message shortens the gap after it; the mean
        // below is held tighter.
        EXPECT_GE(ticks[i] - ticks[i - 1], 60u) << i;
        EXPECT_LE(ticks[i] - ticks[i - 1], 600u) << i;
    }
    // Must stop the test here: with fewer ticks, back() could be called on an empty vector, or the
    // division below could be by zero.
    ASSERT_GE(ticks.size(), 5u);
    // There is one gap fewer than ticks: five ticks spanning 400 ms give 400 / 4 = 100.
    std::uint32_t mean = (ticks.back() - ticks.front()) / std::uint32_t(ticks.size() - 1);
    EXPECT_GE(mean, 85u);
    EXPECT_LE(mean, 200u);
    ASSERT_TRUE(KillTimer(window_, 7));
    // Killing a timer that no longer exists reports false.
    EXPECT_FALSE(KillTimer(window_, 7));
    g_seen.clear();
    // Two and a half periods, so a timer still running would be noticed.
    Sleep(250);
    test::Pump(100);
    EXPECT_EQ(CountOf(kMsgTimer), 0);
}

TEST_F(Queue, AtMostOneTimerMessageWaits) {
    ASSERT_TRUE(SetTimer(window_, 1, 20));
    Sleep(200); // ten periods without taking messages
    // Periods that pass without a pump are merged into one waiting message and are not made up
    // later.
    EXPECT_EQ(test::Pump(100), 1);
    EXPECT_EQ(CountOf(kMsgTimer), 1);
    KillTimer(window_, 1);
}

TEST_F(Queue, WaitMessageBlocksUntilATimerIsDue) {
    ASSERT_TRUE(SetTimer(window_, 2, 150));
    std::uint32_t start = TickCount();
    WaitMessage();
    std::uint32_t elapsed = TickCount() - start;
    // Nothing is posted, so only the 150 ms timer can end the wait; 10 ms are allowed for clock
    // granularity.
    EXPECT_GE(elapsed, 140u);
    EXPECT_LE(elapsed, 1000u);
    EXPECT_EQ(test::Pump(20), 1);
    EXPECT_EQ(CountOf(kMsgTimer), 1);
    KillTimer(window_, 2);
}

TEST_F(Queue, StringResourcesComeFromTheRegisteredTable) {
    static const StringResource table[] = {
        {103, "Corvane"}, {106, "Hello World!"}, {109, "CORVANE"}};
    SetStringTable(table, 3);
    char text[100];
    // The result is the length without the terminating zero.
    EXPECT_EQ(LoadResourceString(106, text, sizeof text), 12);
    EXPECT_STREQ(text, "Hello World!");
    // A buffer of 4 holds three characters and the terminator, so "Corvane" is cut to "Cor" and
    // the result is the shortened length.
    EXPECT_EQ(LoadResourceString(103, text, 4), 3);
    EXPECT_STREQ(text, "Cor");
    EXPECT_EQ(LoadResourceString(555, text, sizeof text), 0);
    EXPECT_NE(ModuleInstance(), nullptr);
}

namespace {

std::vector<std::uint32_t> g_dialogSeen;
bool g_closeHandled = false;

// Logs every message. g_closeHandled decides whether a close request is claimed with a nonzero
// result or left to the default handling, which turns it into the cancel command that destroys the
// dialog here.
LResult DialogProc(Window dialog, std::uint32_t message, WParam wParam, LParam) {
    g_dialogSeen.push_back(message);
    if (message == kMsgClose && g_closeHandled) return 1;
    if (message == kMsgCommand && wParam == WParam(kIdCancel)) DestroyWindow(dialog);
    return 0;
}

} // namespace

TEST_F(Queue, ModelessDialogTextsBarsAndClose) {
    static const DialogControl controls[] = {{0, "Install in progress."}, {1003, "[1/100]"},
                                             {0, "Total install :"},      {1006, "0 %"},
                                             {1002, "Readying update"},   {1001, "0 %"}};
    // The 6 is the number of entries in controls and must change with it.
    DialogTemplate tmpl{103, "Varnholt installation", controls, 6};
    g_dialogSeen.clear();
    Window dialog = CreateModelessDialog(tmpl, DialogProc);
    ASSERT_NE(dialog, nullptr);
    // Windows sends the dialog font's WM_SETFONT before it.
    EXPECT_NE(std::find(g_dialogSeen.begin(), g_dialogSeen.end(), kMsgInitDialog),
              g_dialogSeen.end());
    ASSERT_TRUE(ResizeAndShow(dialog, 316, 270));
    // The client area is 6 narrower than the width of 316 asked for.
    EXPECT_EQ(ClientWidth(dialog), 310);
    EXPECT_TRUE(SetDlgItemText(dialog, 1002, "Installing : data\\x.bmp"));
    EXPECT_FALSE(SetDlgItemText(dialog, 4242, "no such control"));
    EXPECT_TRUE(SetWindowText(dialog, "Varnholt installation"));
    EXPECT_TRUE(DrawBitmapStrip(dialog, 139, 8, 185, 149, 10));
    EXPECT_TRUE(DrawBitmapStrip(dialog, 139, 8, 219, 0, 10)) << "an empty strip";
    EXPECT_TRUE(FillFaceRect(dialog, 8, 219, ClientWidth(dialog), ClientHeight(dialog)));

    // A close request that the procedure handles keeps the dialog.
    g_closeHandled = true;
    PostMessage(dialog, kMsgClose, 0, 0);
    test::Pump(20);
    EXPECT_TRUE(IsWindow(dialog));
    // One it leaves to the default handling becomes the IDCANCEL command.
    g_closeHandled = false;
    PostMessage(dialog, kMsgClose, 0, 0);
    test::Pump(20);
    // The first pump takes the close request; the second takes a cancel command that was queued in
    // answer to it.
    test::Pump(20);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_NE(std::find(g_dialogSeen.begin(), g_dialogSeen.end(), kMsgCommand), g_dialogSeen.end());
    // Calls on a destroyed dialog must report false.
    EXPECT_FALSE(SetDlgItemText(dialog, 1002, "gone"));
    EXPECT_FALSE(DrawBitmapStrip(dialog, 139, 8, 185, 10, 10));
}

#ifndef _WIN32
// Progress dots after the line above the panel are put beside it at a few bytes each, not with
// the whole panel drawn again for every dot.
TEST(Panel, ProgressDotsLeaveThePanelAsDrawn) {
    test::Terminal terminal({2});
    static const DialogControl controls[] = {{0, "Install in progress."}, {1003, "[1/100]"}};
    Window dialog = CreateModelessDialog({103, "Varnholt installation", controls, 2}, DialogProc);
    ResizeAndShow(dialog, 316, 270);
    DrawBitmapStrip(dialog, 139, 8, 185, 149, 10);
    StdWrite(StdStream::Err, "Extracting big.bin ");
    // Draining here gives the size of one panel with its line and also empties the capture, so
    // that dots below holds only what the dots caused.
    const std::size_t panel = terminal.Drain().size();
    constexpr int kDots = 20;
    for (int i = 0; i < kDots; ++i) StdWrite(StdStream::Err, ".");
    const std::string dots = terminal.Drain();
    StdWrite(StdStream::Err, "\n"); // the next test's text starts a line
    DestroyWindow(dialog);
    // At least and not exactly, since a redraw of the panel would add the dot in "Install in
    // progress."
    EXPECT_GE(std::count(dots.begin(), dots.end(), '.'), kDots);
    // Drawing the panel again for every dot would cost about 20 times its size; the limit of 5
    // leaves room for an occasional redraw.
    EXPECT_LT(dots.size(), 5 * panel) << "the panel and the line, " << panel << " bytes";
}
#endif

TEST(Windows, FindTopWindowOfAnotherProgram) {
    // A plain if and not a preprocessor test, so both branches are compiled on every platform.
    if (test::kPosix) {
        EXPECT_EQ(FindTopWindow("VHLUNCHER", "Varnix"), nullptr) << "posix has no other windows";
    } else {
        EXPECT_EQ(FindTopWindow("VHNOSUCHCLASS", "nothing"), nullptr);
    }
}
