// The hidden main window: it receives the socket notifications and the transfer timer, and the
// message pump that every wait of the updater runs.
#pragma once

#include "platform/window.h"

extern plat::Window hMainWnd;

// Sees every message of the main window before its procedure acts on it; its result is ignored.
// The driver puts the HTTP client's HttpMsgProc here, so that this library needs none of it.
using MainWindowHook = int (*)(plat::Window window, std::uint32_t message, plat::WParam wParam,
                               plat::LParam lParam);
void SetMainWindowHook(MainWindowHook hook);

// The window set-up of the program's start: registers the string resources, loads the title
// and the class name, registers the class and creates the hidden window. False when the window
// cannot be created.
bool StartMainWindow();
void RegisterMainClass();
// Creates the hidden window as hMainWnd; 1, or 0 when it cannot be created.
int CreateMainWindow();
plat::LResult MainWndProc(plat::Window window, std::uint32_t message, plat::WParam wParam,
                          plat::LParam lParam);
plat::LResult AboutDlgProc(plat::Window dialog, std::uint32_t message, plat::WParam wParam,
                           plat::LParam lParam);

// Dispatches the thread's waiting messages, at most 20; returns 1.
int PumpMessages();
// One pass of a wait: blocks until a message is queued, then pumps.
void WaitAndPump();
// The last message any pump fetched (the program's exit code is its wParam).
const plat::Message& LastPumpedMessage();
