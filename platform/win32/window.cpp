// Windows, the message queue, timers, dialogs and message boxes on Windows: thin calls of the
// real user-interface and graphics API.
#include "platform/window.h"

#include "platform/win32/win.h"

#include <cstring>
#include <string>
#include <vector>

namespace plat {

namespace {

// Handlers and message arguments are cast between the two sets of types without conversion, so a
// difference in size must stop the build.
static_assert(sizeof(WParam) == sizeof(WPARAM) && sizeof(LParam) == sizeof(LPARAM) &&
                  sizeof(LResult) == sizeof(LRESULT),
              "the platform's message types are the Win32 ones");

// Window is an opaque pointer carrying the HWND's own bits, so the casts both ways lose nothing
// and null stays null.
HWND H(Window window) {
    return reinterpret_cast<HWND>(window);
}
Window W(HWND window) {
    return reinterpret_cast<Window>(window);
}
// A null name yields the running program's executable, so resources are looked up there.
HINSTANCE Module() {
    return GetModuleHandleA(nullptr);
}

// The procedures have the WNDPROC / DLGPROC shape on x86-64 (one calling convention).
WNDPROC AsWndProc(WindowProc proc) {
    return reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(proc));
}
// A procedure passed here follows dialog rules: it returns nonzero for a message it handled and
// leaves the default handling to the system.
DLGPROC AsDlgProc(WindowProc proc) {
    return reinterpret_cast<DLGPROC>(reinterpret_cast<void*>(proc));
}

// Borrowed from the caller of SetStringTable, not copied: the table and its texts must outlive
// every lookup.
const StringResource* g_strings = nullptr;
int g_stringCount = 0;

// An in-memory dialog template from the caption and the controls: used when the module has no
// dialog resource of that id (as in the platform tests). Static texts, one to a row.
class TemplateBuilder {
  public:
    // Each control entry in a dialog template must start on a 4-byte boundary. The padding is
    // counted from the start of the vector.
    void Align() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    // Low byte first, as Windows reads it from memory; Dword likewise puts the low word first, so
    // 0x12345678 becomes 78 56 34 12.
    void Word(WORD w) {
        bytes_.push_back(BYTE(w & 0xFF));
        bytes_.push_back(BYTE(w >> 8));
    }
    void Dword(DWORD d) {
        Word(WORD(d & 0xFFFF));
        Word(WORD(d >> 16));
    }
    // Appends UTF-16 text with its terminator, which the length -1 makes part of the count: "Hi"
    // becomes 48 00 69 00 00 00. If the conversion fails, a lone zero is written, which is an
    // empty string and keeps the fields after it in place.
    void Text(const char* text) {
        int n = MultiByteToWideChar(CP_ACP, 0, text != nullptr ? text : "", -1, nullptr, 0);
        std::vector<wchar_t> wide(std::size_t(n > 0 ? n : 1), 0);
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, text != nullptr ? text : "", -1, wide.data(), n);
        for (wchar_t c : wide) Word(WORD(c));
    }
    std::vector<BYTE>& bytes() { return bytes_; }

  private:
    std::vector<BYTE> bytes_;
};

// The fields have no tags, so their order and widths are the format: one missing or extra word
// would shift everything after it. WS_VISIBLE is not in the dialog's style, so the dialog stays
// hidden until it is shown.
std::vector<BYTE> BuildTemplate(const DialogTemplate& dialog) {
    TemplateBuilder b;
    // DLGTEMPLATE
    b.Dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT);
    b.Dword(0);
    // Must equal the number of entries the loop below appends, since the system reads that many.
    b.Word(WORD(dialog.controlCount));
    b.Word(0);
    b.Word(0);
    b.Word(178);
    // Sizes are in dialog units. Rows are 10 apart, starting at 4: three controls sit at 4, 14 and
    // 24, the last ends at 32, and the height is 42.
    b.Word(WORD(12 + 10 * dialog.controlCount));
    b.Word(0);              // no menu
    b.Word(0);              // the standard class
    b.Text(dialog.caption); // title
    // The font size and face name are expected here because the style has DS_SETFONT; without that
    // flag they must go.
    b.Word(9);              // font size
    b.Text("Arial");
    for (int i = 0; i < dialog.controlCount; ++i) {
        // The texts before this point vary in length, so the position has to be realigned for
        // every entry.
        b.Align();
        // DLGITEMTEMPLATE
        b.Dword(WS_CHILD | WS_VISIBLE | SS_LEFT);
        b.Dword(0);
        b.Word(3);
        b.Word(WORD(4 + 10 * i));
        b.Word(170);
        b.Word(8);
        // Id 0 marks a fixed label and is stored as 0xFFFF. Other ids are cut to 16 bits and are
        // what SetDlgItemText looks for.
        b.Word(WORD(dialog.controls[i].id == 0 ? 0xFFFF : dialog.controls[i].id));
        // Says that the next word is a predefined class number rather than the start of a class
        // name.
        b.Word(0xFFFF);
        b.Word(0x0082); // static
        b.Text(dialog.controls[i].text);
        b.Word(0); // no creation data
    }
    b.Align();
    return b.bytes();
}

} // namespace

Instance ModuleInstance() {
    return reinterpret_cast<Instance>(Module());
}

void SetStringTable(const StringResource* table, int count) {
    g_strings = table;
    g_stringCount = count;
}

// The module's resources win over the registered table. A result of 0 can mean an empty text as
// well as a missing one. With a usable buffer, the result is zero-terminated in either case.
int LoadResourceString(int id, char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    int n = LoadStringA(Module(), UINT(id), buffer, size);
    if (n > 0) return n;
    // No such resource in the module: the registered table (the platform tests have no
    // resources).
    for (int i = 0; i < g_stringCount; ++i) {
        // An entry with null text is passed over, so a later entry with the same id can still
        // match.
        if (g_strings[i].id == id && g_strings[i].text != nullptr) {
            int length = int(std::strlen(g_strings[i].text));
            // Leaves room for the zero: "Hello" with size 4 is returned as "Hel" and length 3.
            if (length > size - 1) length = size - 1;
            std::memcpy(buffer, g_strings[i].text, std::size_t(length));
            buffer[length] = 0;
            return length;
        }
    }
    buffer[0] = 0;
    return 0;
}

// Returns false also when the class name is already registered in this program.
bool RegisterWindowClass(const WindowClass& windowClass) {
    WNDCLASSEXA wc;
    std::memset(&wc, 0, sizeof wc);
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = AsWndProc(windowClass.proc);
    wc.hInstance = Module();
    if (windowClass.iconId != 0) {
        wc.hIcon = LoadIconA(Module(), MAKEINTRESOURCEA(windowClass.iconId));
        wc.hIconSm = LoadIconA(Module(), MAKEINTRESOURCEA(windowClass.iconId));
    }
    wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    // A system colour used as a brush is passed as its index plus one, so that index 0 is not
    // taken for "no brush".
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszMenuName = windowClass.menuId != 0 ? MAKEINTRESOURCEA(windowClass.menuId) : nullptr;
    wc.lpszClassName = windowClass.name;
    return RegisterClassExA(&wc) != 0;
}

// Width and height include the frame and title bar. The class procedure already receives the
// creation messages before this returns, so it must not rely on the caller having stored the
// window.
Window CreateTopWindow(const char* className, const char* title, int width, int height) {
    HWND window = CreateWindowExA(0, className, title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, width,
                                  height, nullptr, nullptr, Module(), nullptr);
    if (window == nullptr) return nullptr;
    ShowWindow(window, SW_HIDE);
    UpdateWindow(window);
    return W(window);
}

// Works just for windows of the calling thread. The leading :: reaches the system function;
// without it this would call itself.
bool DestroyWindow(Window window) {
    return ::DestroyWindow(H(window)) != 0;
}
bool IsWindow(Window window) {
    return window != nullptr && ::IsWindow(H(window)) != 0;
}

LResult DefaultWindowProc(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    return DefWindowProcA(H(window), message, wParam, lParam);
}

// With a null window the message goes to the calling thread's own queue and belongs to no window.
bool PostMessage(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    return PostMessageA(H(window), message, wParam, lParam) != 0;
}

void PostQuitMessage(int exitCode) {
    ::PostQuitMessage(exitCode);
}

// If another thread owns the window, the call blocks until that thread has handled the message.
LResult SendMessage(Window window, std::uint32_t message, WParam wParam, LParam lParam) {
    return SendMessageA(H(window), message, wParam, lParam);
}

// ::WaitMessage waits for messages that arrived since the queue was last looked at, so after a
// pump that stopped at its limit it would sleep on the messages still waiting. Input already
// there counts here.
void WaitMessage() {
    // QS_ALLINPUT also covers messages sent from other threads, so a return does not promise that
    // PeekMessage will find something.
    MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

// kMsgQuit arrives here like other messages, with true, so the caller's loop has to test for it.
// When nothing is waiting, message is left unchanged.
bool PeekMessage(Message& message) {
    MSG msg;
    if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    message.window = W(msg.hwnd);
    message.message = msg.message;
    message.wParam = msg.wParam;
    message.lParam = msg.lParam;
    return true;
}

LResult DispatchMessage(const Message& message) {
    MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.hwnd = H(message.window);
    msg.message = message.message;
    msg.wParam = message.wParam;
    msg.lParam = message.lParam;
    // Message carries no time, so the time of the last message this thread retrieved is used. That
    // is the right one when each message is dispatched before the next is taken.
    msg.time = DWORD(GetMessageTime());
    // Turns key presses into character messages, which are queued and come out of a later
    // PeekMessage.
    TranslateMessage(&msg);
    return DispatchMessageA(&msg);
}

// Setting an id that the window already uses replaces that timer and restarts its period. With no
// callback given, expiry arrives as kMsgTimer.
bool SetTimer(Window window, std::uintptr_t id, std::uint32_t periodMs) {
    return ::SetTimer(H(window), id, periodMs, nullptr) != 0;
}

// A timer message already in the queue is not removed, so the procedure can still see one after
// this call.
bool KillTimer(Window window, std::uintptr_t id) {
    return ::KillTimer(H(window), id) != 0;
}

// Prefers the module's dialog resource, in which case the caption and controls given here are
// ignored. The procedure receives kMsgInitDialog before this returns. Null means that creation
// failed.
Window CreateModelessDialog(const DialogTemplate& dialog, WindowProc proc) {
    HWND window = nullptr;
    if (dialog.resourceId != 0 && FindResourceA(Module(), MAKEINTRESOURCEA(dialog.resourceId),
                                                reinterpret_cast<LPCSTR>(RT_DIALOG)) != nullptr) {
        window = CreateDialogParamA(Module(), MAKEINTRESOURCEA(dialog.resourceId), nullptr,
                                    AsDlgProc(proc), 0);
    } else {
        // The template is read during creation, so these bytes need not outlive the call.
        std::vector<BYTE> bytes = BuildTemplate(dialog);
        window = CreateDialogIndirectParamA(
            Module(), reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data()), nullptr, AsDlgProc(proc), 0);
    }
    return W(window);
}

bool SetWindowText(Window window, const char* text) {
    return SetWindowTextA(H(window), text) != 0;
}

bool SetDlgItemText(Window dialog, int controlId, const char* text) {
    return SetDlgItemTextA(H(dialog), controlId, text) != 0;
}

// The size is that of the whole window, frame included, so the client area comes out smaller. The
// zero position is ignored because of SWP_NOMOVE.
bool ResizeAndShow(Window window, int width, int height) {
    if (!SetWindowPos(H(window), nullptr, 0, 0, width, height,
                      SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
        return false;
    }
    ShowWindow(H(window), SW_SHOW);
    // Sends the pending paint at once instead of leaving it until the queue is empty.
    UpdateWindow(H(window));
    return true;
}

// A client area starts at 0, 0, so the difference is its full width. A failed query gives 0.
int ClientWidth(Window window) {
    RECT r;
    if (!GetClientRect(H(window), &r)) return 0;
    return r.right - r.left;
}

int ClientHeight(Window window) {
    RECT r;
    if (!GetClientRect(H(window), &r)) return 0;
    return r.bottom - r.top;
}

// Draws straight onto the window, outside its paint handling, so a later repaint erases the strip
// and the caller has to draw it again.
bool DrawBitmapStrip(Window window, int bitmapId, int x, int y, int width, int height) {
    // A bar's first steps can be narrower than a pixel: nothing to copy is no failure.
    if (width <= 0 || height <= 0) return IsWindow(window);
    HBITMAP bitmap = LoadBitmapA(Module(), MAKEINTRESOURCEA(bitmapId));
    if (bitmap == nullptr) return false;
    HDC dc = GetDC(H(window));
    if (dc == nullptr) {
        DeleteObject(bitmap);
        return false;
    }
    HDC memory = CreateCompatibleDC(dc);
    bool ok = false;
    if (memory != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        ok = BitBlt(dc, x, y, width, height, memory, 0, 0, SRCCOPY) != 0;
        // The bitmap must be out of the memory DC before it is deleted below, since GDI does not
        // delete a selected bitmap.
        SelectObject(memory, old);
        DeleteDC(memory);
    }
    ReleaseDC(H(window), dc);
    DeleteObject(bitmap);
    return ok;
}

bool FillFaceRect(Window window, int left, int top, int right, int bottom) {
    HDC dc = GetDC(H(window));
    if (dc == nullptr) return false;
    RECT r{left, top, right, bottom};
    // The system owns this brush, so it is not deleted.
    bool ok = FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE)) != 0;
    ReleaseDC(H(window), dc);
    return ok;
}

void PaintDefault(Window window) {
    PAINTSTRUCT paint;
    // BeginPaint erases the background and marks the window as painted. Without this pair Windows
    // would keep sending kMsgPaint.
    if (BeginPaint(H(window), &paint) != nullptr) EndPaint(H(window), &paint);
}

int MessageBox(Window owner, const char* text, const char* caption, unsigned flags) {
    return MessageBoxA(H(owner), text, caption, flags);
}

// The owner is disabled while the dialog is open. The result is -1 when the dialog cannot be
// created, for example for a missing resource.
LResult ModalDialog(int resourceId, Window owner, WindowProc proc) {
    return DialogBoxParamA(Module(), MAKEINTRESOURCEA(resourceId), H(owner), AsDlgProc(proc), 0);
}

// Meant for dialogs opened by ModalDialog. The dialog closes after its procedure returns, not
// inside this call.
bool EndDialog(Window dialog, LResult result) {
    return ::EndDialog(H(dialog), result) != 0;
}

void PaintCenteredText(Window window, const char* text) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(H(window), &paint);
    if (dc == nullptr) return;
    RECT r;
    GetClientRect(H(window), &r);
    // The length -1 means zero-terminated text. Without DT_SINGLELINE, line breaks are kept and
    // each line is centred.
    DrawTextA(dc, text, -1, &r, DT_CENTER);
    EndPaint(H(window), &paint);
}

// A null class name or title matches any.
Window FindTopWindow(const char* className, const char* title) {
    return W(FindWindowA(className, title));
}

} // namespace plat
