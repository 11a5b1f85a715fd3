// Message boxes keep dispatching the thread's messages while they wait.
#include "tests/platform/util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#ifndef _WIN32
#include <termios.h>
#include <unistd.h>
#endif

using namespace plat;

#ifndef _WIN32
namespace {

// Checks the console form of MessageBox: it writes caption and text to standard error, takes a
// Yes/No answer from one line of standard input, and goes on dispatching window messages until the
// answer comes. Redirected puts a pipe and a temporary file in place of descriptors 0 and 2, so a
// test can choose when the answer arrives and read back what was shown. BoxTestProc counts
// dispatched messages in globals that its test resets before opening the box. The terminal test
// opens one box inside another and compares the terminal modes before and after.
constexpr std::uint32_t kMsgSocket = kMsgUser + 101;
int g_timerTicks = 0;
int g_socketEvents = 0;
std::string g_received;

// Runs from the message loop inside MessageBox, on the test's own thread. The globals need no
// lock, because the helper thread touches just the peer and the pipe.
LResult BoxTestProc(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    if (message == kMsgTimer) ++g_timerTicks;
    if (message == kMsgSocket) {
        ++g_socketEvents;
        // The low 16 bits of lParam carry the event and wParam the socket. A close event is
        // counted above but reads nothing.
        if ((lParam & 0xFFFF) == kEventRead) {
            char buffer[256];
            int n = TcpRecv(Socket(wParam), buffer, sizeof buffer);
            if (n > 0) g_received.append(buffer, std::size_t(n));
        }
        return 0;
    }
    return DefaultWindowProc(window, message, wParam, lParam);
}

// Standard input from a pipe whose writer answers later; standard error into a file.
class Redirected {
  public:
    Redirected() {
        int fds[2];
        if (pipe(fds) != 0) std::abort();
        savedIn_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        writer_ = fds[1];
        // Text still buffered belongs to the old standard error, so it is flushed before
        // descriptor 2 changes.
        std::fflush(stderr);
        savedErr_ = dup(2);
        err_ = std::tmpfile();
        dup2(fileno(err_), 2);
    }
    // Flushing before descriptor 2 is restored keeps buffered box text in the temporary file. A
    // writer_ of -1 means that EndInput has already closed the pipe.
    ~Redirected() {
        if (writer_ >= 0) close(writer_);
        dup2(savedIn_, 0);
        close(savedIn_);
        std::fflush(stderr);
        dup2(savedErr_, 2);
        close(savedErr_);
        std::fclose(err_);
    }
    void Answer(const std::string& text) {
        ssize_t n = write(writer_, text.data(), text.size());
        (void)n;
    }
    // This is the one write end of the pipe, so closing it lets the reader see the end of input
    // after any bytes still waiting.
    void EndInput() {
        close(writer_);
        writer_ = -1;
    }
    // Descriptor 2 is a duplicate of err_'s and shares its file position. Reading to the end puts
    // that position back where the next write belongs.
    std::string Stderr() {
        std::fflush(stderr);
        std::string out;
        std::rewind(err_);
        // An int, so that the byte 0xFF is not taken for EOF.
        int c;
        while ((c = std::fgetc(err_)) != EOF) out += char(c);
        return out;
    }

  private:
    int savedIn_, savedErr_, writer_;
    std::FILE* err_;
};

} // namespace

TEST(MessageBox, KeepsDispatchingSocketAndTimerMessagesWhileItWaits) {
    // Static, so that repeating the test in one process does not register the class again.
    static bool registered = RegisterWindowClass(WindowClass{"VHTESTBOX", BoxTestProc, 0, 0});
    ASSERT_TRUE(registered);
    Window window = CreateTopWindow("VHTESTBOX", "box", 320, 240);
    test::Peer peer;
    Socket socket = TcpConnect(0x7F000001, peer.port());
    ASSERT_NE(socket, kNoSocket);
    ASSERT_TRUE(peer.accept());
    ASSERT_TRUE(AsyncSelect(socket, window, kMsgSocket, kEventRead | kEventClose));
    ASSERT_TRUE(SetTimer(window, 1, 50));
    g_timerTicks = g_socketEvents = 0;
    g_received.clear();

    Redirected io;
    // Data arrives at about 150 ms and 300 ms, and the answer at about 600 ms. With a 50 ms timer
    // that leaves room for some 12 ticks; the checks ask for 4, and for 550 ms, to allow for a
    // slow or late start.
    std::thread later([&] {
        Sleep(150);
        peer.send("first ");
        Sleep(150);
        peer.send("second");
        peer.closeConnection();
        Sleep(300);
        io.Answer("yes\n");
    });
    std::uint32_t start = TickCount();
    int result = MessageBox(nullptr, "Do you wish to cancel installation?", "Varnholt installation",
                            kMbYesNo | kMbIconQuestion);
    std::uint32_t elapsed = TickCount() - start;
    later.join();
    EXPECT_EQ(result, kIdYes);
    EXPECT_GE(elapsed, 550u);
    EXPECT_GE(g_timerTicks, 4) << "timer messages went on behind the box";
    EXPECT_EQ(g_received, "first second") << "socket notifications went on behind the box";
    // Two reads, since the sends are 150 ms apart, and the close.
    EXPECT_GE(g_socketEvents, 3);
    EXPECT_EQ(io.Stderr(), "[Varnholt installation] Do you wish to cancel installation?\n");
    KillTimer(window, 1);
    TcpClose(socket);
    DestroyWindow(window);
}

TEST(MessageBox, YesNoReadsOneLine) {
    struct Case {
        const char* input;
        bool endInput;
        int expected;
    };
    // Yes is "y" in either case or "yes", with spaces and a carriage return around it ignored.
    // Other words, an empty line and the end of input are No, but an unfinished last line still
    // counts: "yes" without a line end is Yes.
    const Case cases[] = {{"y\n", false, kIdYes}, {"yes\n", false, kIdYes},
                          {"Y\n", false, kIdYes}, {"n\n", false, kIdNo},
                          {"no\n", false, kIdNo}, {"yess\n", false, kIdNo},
                          {"\n", false, kIdNo},   {"", true, kIdNo},
                          {"yes", true, kIdYes},  {" yes \r\n", false, kIdYes}};
    for (const Case& c : cases) {
        Redirected io;
        io.Answer(c.input);
        if (c.endInput) io.EndInput();
        EXPECT_EQ(MessageBox(nullptr, "Question?", "Caption", kMbYesNo), c.expected) << c.input;
    }
    // One line per box: the next box reads the next line.
    Redirected io;
    // Both lines are in the pipe before the first box opens, so a box that took more than its own
    // line would leave the second without its answer.
    io.Answer("n\ny\n");
    EXPECT_EQ(MessageBox(nullptr, "First?", "C", kMbYesNo), kIdNo);
    EXPECT_EQ(MessageBox(nullptr, "Second?", "C", kMbYesNo), kIdYes);
    EXPECT_EQ(io.Stderr(), "[C] First?\n[C] Second?\n");
}

TEST(MessageBox, OkReturnsAtOnceWithoutATerminal) {
    Redirected io; // input open and empty: it must not be waited for
    std::uint32_t start = TickCount();
    EXPECT_EQ(MessageBox(nullptr, "Installation complete", "Varnholt installation",
                         kMbOk | kMbIconInformation),
              kIdOk);
    EXPECT_LT(TickCount() - start, 200u);
    // A null caption shows as "Error", and a line break in the text is written as a backslash and
    // an n, which keeps the message on one line.
    EXPECT_EQ(MessageBox(nullptr, "two\nlines", nullptr, kMbOk), kIdOk);
    EXPECT_EQ(io.Stderr(), "[Varnholt installation] Installation complete\n[Error] two\\nlines\n");
}
TEST(MessageBox, LineStartsALineOfItsOwn) {
    // What the program wrote before the box through the platform's streams; standard output is
    // either another file or the same file as standard error.
    struct Write {
        StdStream stream;
        const char* text;
    };
    struct Case {
        std::vector<Write> writes;
        bool oneFile;
        const char* expected;
    };
    // A line end is added when the text last written to standard error's file left its line open.
    // Output that goes to another file has no part in this: in the last case the "\n" lands
    // elsewhere, so ".." still needs one.
    const Case cases[] = {
        {{{StdStream::Err, "..."}}, false, "...\n[C] T\n"},
        {{{StdStream::Err, "done\n"}}, false, "done\n[C] T\n"},
        {{{StdStream::Out, "Extracting a "}}, false, "[C] T\n"},
        {{{StdStream::Out, "Extracting a "}, {StdStream::Err, ".."}, {StdStream::Out, "\n"}},
         true,
         "Extracting a ..\n[C] T\n"},
        {{{StdStream::Out, "Extracting a "}, {StdStream::Err, ".."}},
         true,
         "Extracting a ..\n[C] T\n"},
        {{{StdStream::Err, ".."}, {StdStream::Out, "\n"}}, false, "..\n[C] T\n"},
    };
    for (const Case& c : cases) {
        Redirected io;
        std::fflush(stdout);
        const int savedOut = dup(1);
        std::FILE* other = std::tmpfile();
        // With one file, descriptor 1 becomes a duplicate of the redirected descriptor 2. They
        // share one position, so their writes follow each other instead of overwriting.
        dup2(c.oneFile ? 2 : fileno(other), 1);
        for (const Write& w : c.writes) StdWrite(w.stream, w.text);
        MessageBox(nullptr, "T", "C", kMbOk);
        std::fflush(stdout);
        dup2(savedOut, 1);
        close(savedOut);
        std::fclose(other);
        EXPECT_EQ(io.Stderr(), c.expected) << c.writes.size() << " writes";
    }
}

namespace {
int g_questions = 0;
// The setup dialog's close handling: a question, and the dialog destroyed on Yes.
LResult AskingDialogProc(Window dialog, std::uint32_t message, WParam, LParam) {
    if (message != kMsgClose) return 0;
    ++g_questions;
    // The dialog is looked up again after the answer, because a question opened while this one
    // waited may have destroyed it.
    if (MessageBox(nullptr, "Cancel?", "C", kMbYesNo) == kIdYes && IsWindow(dialog))
        DestroyWindow(dialog);
    return 1;
}
} // namespace

// The terminal is read a key at a time while a dialog lives or a box waits, and is as it was
// once neither does: also when the dialog goes while a box waits (a second close request
// dispatched behind the first one's question, and answered first).
TEST(MessageBox, TheTerminalComesBackAsItWas) {
    test::Terminal terminal({0, 2});
    termios before;
    ASSERT_EQ(tcgetattr(0, &before), 0);
    // Were echo off from the start, the comparison at the end could not tell a restored terminal
    // from one left changed.
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    static const DialogControl controls[] = {{0, "Install in progress."}};
    Window dialog =
        CreateModelessDialog({103, "Varnholt installation", controls, 1}, AskingDialogProc);
    ASSERT_NE(dialog, nullptr);
    ResizeAndShow(dialog, 316, 270);
    g_questions = 0;
    // The first close opens a box, and that box dispatches the second close, which opens another
    // box inside it.
    PostMessage(dialog, kMsgClose, 0, 0);
    PostMessage(dialog, kMsgClose, 0, 0);
    // The answers once both boxes wait: keys typed before are the dialog's close keys.
    std::thread answers([&] {
        std::string shown;
        for (std::uint32_t start = TickCount(); TickCount() - start < 10000;) {
            shown += terminal.Drain();
            // The first and last places of "Cancel?" differ once it has been shown twice. With
            // none or one they are equal, and the wait goes on for up to 10 seconds.
            if (shown.find("Cancel?") != shown.rfind("Cancel?")) break;
        }
        terminal.Type("y");
        Sleep(300);
        terminal.Type("y\n"); // the line end for a terminal left reading lines
    });
    test::Pump(20);
    answers.join();
    EXPECT_EQ(g_questions, 2);
    EXPECT_FALSE(IsWindow(dialog));
    termios after;
    ASSERT_EQ(tcgetattr(0, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    terminal.Drain();
}
#else
TEST(MessageBox, NeedsAScriptedAnswer) {
    GTEST_SKIP() << "a real message box waits for a person; tests/wine answers the updater's boxes";
}
#endif
