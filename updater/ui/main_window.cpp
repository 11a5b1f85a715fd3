/*
 * Creates the main window, answers its messages and provides the pumps that keep it responsive
 * while other work goes on. StartMainWindow loads the texts, registers the class and creates the
 * window, in that order. Messages then reach MainWndProc through PumpMessages, which also keeps a
 * copy of the last one for LastPumpedMessage.
 */
#include "updater/ui/main_window.h"

#include "updater/ui/resource.h"

#include <iterator>

plat::Window hMainWnd = nullptr;

namespace {

constexpr int kTextSize = 100;
constexpr int kMaxPumpedMessages = 20;
constexpr int kMainWidth = 320;
constexpr int kMainHeight = 240;

char szWindowTitle[kTextSize];
char szWindowClass[kTextSize];
plat::Message g_Message; // shared by every pump
MainWindowHook g_Hook = nullptr;

} // namespace

void SetMainWindowHook(MainWindowHook hook) {
    g_Hook = hook;
}

bool StartMainWindow() {
    // The table has to be set before the two loads, and the class name loaded before
    // RegisterMainClass and CreateMainWindow, which both read it.
    plat::SetStringTable(kStringResources, static_cast<int>(std::size(kStringResources)));
    plat::LoadResourceString(IDS_APP_TITLE, szWindowTitle, kTextSize);
    plat::LoadResourceString(IDC_MAIN, szWindowClass, kTextSize);
    RegisterMainClass();
    return CreateMainWindow() == 1;
}

void RegisterMainClass() {
    plat::RegisterWindowClass({szWindowClass, MainWndProc, IDI_MAIN, IDC_MAIN});
}

int CreateMainWindow() {
    plat::Window window =
        plat::CreateTopWindow(szWindowClass, szWindowTitle, kMainWidth, kMainHeight);
    if (window == nullptr) return 0;
    hMainWnd = window;
    return 1;
}

plat::LResult MainWndProc(plat::Window window, std::uint32_t message, plat::WParam wParam,
                          plat::LParam lParam) {
    // The hook sees each message first but cannot hold it back: the handling below runs in any
    // case.
    if (g_Hook) g_Hook(window, message, wParam, lParam);
    switch (message) {
    case plat::kMsgDestroy:
        plat::PostQuitMessage(0);
        return 0;
    case plat::kMsgPaint: {
        char hello[kTextSize];
        plat::LoadResourceString(IDS_HELLO, hello, kTextSize);
        plat::PaintCenteredText(window, hello);
        return 0;
    }
    case plat::kMsgCommand:
        // The command id sits in the low 16 bits; a wParam of 0x00010002 gives command 2.
        switch (wParam & 0xFFFF) {
        case IDM_ABOUT:
            plat::ModalDialog(IDD_ABOUTBOX, window, AboutDlgProc);
            return 0;
        case IDM_EXIT:
            plat::DestroyWindow(window);
            return 0;
        default:
            break;
        }
        break;
    default:
        break;
    }
    return plat::DefaultWindowProc(window, message, wParam, lParam);
}

plat::LResult AboutDlgProc(plat::Window dialog, std::uint32_t message, plat::WParam wParam,
                           plat::LParam) {
    if (message == plat::kMsgInitDialog) return 1;
    if (message == plat::kMsgCommand) {
        const int command = static_cast<int>(wParam & 0xFFFF);
        if (command == plat::kIdOk || command == plat::kIdCancel) {
            plat::EndDialog(dialog, command);
            return 1;
        }
    }
    return 0;
}

int PumpMessages() {
    plat::Message message;
    // The cap returns control to the caller even when messages keep coming. The count is tested
    // before PeekMessage, so a 21st message is not fetched and then dropped; it waits for the next
    // call.
    for (int n = 0; n < kMaxPumpedMessages && plat::PeekMessage(message); ++n) {
        // Stored before the dispatch, so a handler can already read it. Dispatching the local copy
        // keeps it intact if a handler pumps again and overwrites the shared one.
        g_Message = message;
        plat::DispatchMessage(message);
    }
    return 1;
}

void WaitAndPump() {
    plat::WaitMessage();
    PumpMessages();
}

const plat::Message& LastPumpedMessage() {
    return g_Message;
}
