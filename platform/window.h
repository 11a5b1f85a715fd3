// Windows, the thread's message queue, timers, dialogs and message boxes.
//
// The shapes follow the Win32 user interface, so that the code above reads the same on both
// backends: message numbers, message-box flags and results keep their Win32 values. The win32
// backend passes them straight through; the posix backend keeps its own queue, turns socket
// readiness and due timers into messages whenever the thread waits or peeks, and draws the
// setup dialog as a panel on the terminal.
#pragma once

#include <cstdint>

namespace plat {

struct WindowTag;
using Window = WindowTag*; // HWND on Windows; null is "no window"

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;
using WindowProc = LResult (*)(Window window, std::uint32_t message, WParam wParam, LParam lParam);

// Message numbers (Win32 values).
inline constexpr std::uint32_t kMsgDestroy = 0x0002;
inline constexpr std::uint32_t kMsgPaint = 0x000F;
inline constexpr std::uint32_t kMsgClose = 0x0010;
inline constexpr std::uint32_t kMsgQuit = 0x0012;
inline constexpr std::uint32_t kMsgInitDialog = 0x0110;
inline constexpr std::uint32_t kMsgCommand = 0x0111;
inline constexpr std::uint32_t kMsgTimer = 0x0113;
inline constexpr std::uint32_t kMsgUser = 0x0400;

// Command ids of kMsgCommand (Win32 values).
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

struct Message {
    Window window = nullptr;
    std::uint32_t message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// The module (HINSTANCE on Windows); resources are loaded from it.
struct InstanceTag;
using Instance = InstanceTag*;
Instance ModuleInstance();

// Resource strings: LoadString from the module on Windows; on posix from the table the program
// registered with SetStringTable. Copies at most size-1 bytes and a zero; returns the length,
// 0 when there is no such string.
struct StringResource {
    int id;
    const char* text;
};
void SetStringTable(const StringResource* table, int count);
int LoadResourceString(int id, char* buffer, int size);

// Window classes and top-level windows.
struct WindowClass {
    const char* name;
    WindowProc proc;
    int iconId; // 0: none
    int menuId; // 0: none
};
bool RegisterWindowClass(const WindowClass& windowClass);
// A top-level overlapped window of a registered class, created hidden.
Window CreateTopWindow(const char* className, const char* title, int width, int height);
bool DestroyWindow(Window window);
bool IsWindow(Window window);
LResult DefaultWindowProc(Window window, std::uint32_t message, WParam wParam, LParam lParam);

// The queue of the calling thread.
bool PostMessage(Window window, std::uint32_t message, WParam wParam, LParam lParam);
void PostQuitMessage(int exitCode);
// Calls the window's procedure at once (no queueing); 0 for a window that does not exist.
LResult SendMessage(Window window, std::uint32_t message, WParam wParam, LParam lParam);
// Blocks until a message is queued (a posted message, a socket notification, a due timer or a
// close request from the terminal). Returns at once when one is waiting already.
void WaitMessage();
// Takes the oldest waiting message without blocking; false when none is waiting.
bool PeekMessage(Message& message);
// Translates and hands the message to its window's procedure; returns its result.
LResult DispatchMessage(const Message& message);

// Timers queue kMsgTimer (wParam = id) to the window every periodMs milliseconds. As on Windows,
// at most one timer message of a timer waits in the queue at a time.
bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs);
bool KillTimer(Window window, std::uintptr_t id);

// Modeless dialogs. The win32 backend creates the dialog resource resourceId; the posix backend
// draws a terminal panel from the caption and the texts of the controls listed here. Texts of
// controls are addressed by id (0 is a fixed label).
struct DialogControl {
    int id;
    const char* text;
};
struct DialogTemplate {
    int resourceId;
    const char* caption;
    const DialogControl* controls;
    int controlCount;
};
// On posix, Ctrl-C or Esc at the terminal, SIGINT, SIGTERM and SIGHUP deliver kMsgClose to the
// newest modeless dialog, as its close box would. From a SIGTERM or SIGHUP on, the run is being
// ended: every yes/no box is answered Yes unasked and no OK box waits.
Window CreateModelessDialog(const DialogTemplate& dialog, WindowProc proc);
bool SetWindowText(Window window, const char* text);
bool SetDlgItemText(Window dialog, int controlId, const char* text);
// Resizes without moving, activating or changing the z-order; then shows and updates it.
bool ResizeAndShow(Window window, int width, int height);
int ClientWidth(Window window);
int ClientHeight(Window window);

// Bitmap strips: copies the top-left width x height pixels of bitmap resource bitmapId to (x, y)
// of the window's client area. The posix panel shows each strip as a bar, scaled from its width
// out of the client width less 12 pixels (a full bar).
bool DrawBitmapStrip(Window window, int bitmapId, int x, int y, int width, int height);
// Fills left..right-1, top..bottom-1 with the 3-D face colour (erases strips drawn there).
bool FillFaceRect(Window window, int left, int top, int right, int bottom);
// Handles kMsgPaint as the default handling would (the background erased, the window painted),
// so that a procedure can draw its strips again over the result. Nothing on posix, whose panel
// keeps its strips.
void PaintDefault(Window window);

// Modal message boxes; they keep dispatching the thread's messages (sockets, timers) while open.
inline constexpr unsigned kMbOk = 0x0000;
inline constexpr unsigned kMbYesNo = 0x0004;
inline constexpr unsigned kMbIconError = 0x0010;
inline constexpr unsigned kMbIconQuestion = 0x0020;
inline constexpr unsigned kMbIconExclamation = 0x0030;
inline constexpr unsigned kMbIconInformation = 0x0040;
// Returns kIdOk, kIdYes or kIdNo.
int MessageBox(Window owner, const char* text, const char* caption, unsigned flags);

// Modal dialog resourceId with its own procedure; returns what EndDialog was given. The posix
// backend has no such dialogs and returns kIdCancel at once.
LResult ModalDialog(int resourceId, Window owner, WindowProc proc);
bool EndDialog(Window dialog, LResult result);
// Handles kMsgPaint: paints text centred at the top of the client area (nothing on posix).
void PaintCenteredText(Window window, const char* text);

// Another program's top-level window by class and title; null when there is none.
Window FindTopWindow(const char* className, const char* title);

} // namespace plat
