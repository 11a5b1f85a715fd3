// Test tool: reports the top-level windows of the Wine session, so that a test can read message
// boxes and find the setup dialog on the screen.
//
//   vhwatch box TIMEOUT_MS      waits for a message box (a dialog window with a push button) and
//                               prints "<caption>\t<text>\t<X window>" (the X11 window that
//                               Wine shows it in, for xdotool); exit 1 when none came in time
//   vhwatch gone TIMEOUT_MS     waits until no message box is left; exit 1 when one stays
//   vhwatch dialog TIMEOUT_MS   waits for a visible dialog without buttons (the setup dialog)
//                               and prints "<caption>\t<client x>\t<client y>\t<width>\t<height>
//                               \t<X window>" with the client area's screen position, then the
//                               texts of its controls, one a line ("<id>\t<text>")
//   vhwatch layout TIMEOUT_MS   as dialog, but each control's line is "<id>\t<left>\t<top>\t
//                               <right>\t<bottom>\t<visible 0|1>\t<text>", its rectangle in
//                               the dialog's client area
//   vhwatch repaint TIMEOUT_MS  has the setup dialog repainted whole (background and controls),
//                               as a window moved over it would
//   vhwatch about TIMEOUT_MS    waits for the updater's hidden main window (class "CORVANE",
//                               title "Corvane") and asks it for its About box (command 104)
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Child {
    int id;
    std::string className;
    std::string text;
    LONG_PTR style;
    RECT rect; // in the parent's client area
    bool visible;
};

struct TopWindow {
    HWND handle;
    std::string caption;
    std::vector<Child> children;
    bool HasButton() const {
        for (const Child& c : children) {
            if (_stricmp(c.className.c_str(), "Button") == 0) return true;
        }
        return false;
    }
};

BOOL CALLBACK AddChild(HWND child, LPARAM param) {
    auto* children = reinterpret_cast<std::vector<Child>*>(param);
    char className[64] = {0};
    char text[512] = {0};
    GetClassNameA(child, className, sizeof className);
    GetWindowTextA(child, text, sizeof text);
    RECT rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    children->push_back({GetDlgCtrlID(child), className, text, GetWindowLongPtrA(child, GWL_STYLE),
                         rect, (GetWindowLongPtrA(child, GWL_STYLE) & WS_VISIBLE) != 0});
    return TRUE;
}

BOOL CALLBACK AddTop(HWND window, LPARAM param) {
    auto* windows = reinterpret_cast<std::vector<TopWindow>*>(param);
    char className[64] = {0};
    GetClassNameA(window, className, sizeof className);
    if (!IsWindowVisible(window) || std::strcmp(className, "#32770") != 0) return TRUE;
    char caption[512] = {0};
    GetWindowTextA(window, caption, sizeof caption);
    TopWindow top{window, caption, {}};
    EnumChildWindows(window, AddChild, reinterpret_cast<LPARAM>(&top.children));
    windows->push_back(top);
    return TRUE;
}

std::vector<TopWindow> Dialogs() {
    std::vector<TopWindow> windows;
    EnumWindows(AddTop, reinterpret_cast<LPARAM>(&windows));
    return windows;
}

const TopWindow* FindBox(const std::vector<TopWindow>& windows) {
    for (const TopWindow& w : windows) {
        if (w.HasButton()) return &w;
    }
    return nullptr;
}

// The text of a box is its first text static's (its icon is a static, too).
std::string BoxText(const TopWindow& box) {
    for (const Child& c : box.children) {
        const LONG_PTR type = c.style & SS_TYPEMASK;
        if (_stricmp(c.className.c_str(), "Static") == 0 && type != SS_ICON && type != SS_BITMAP &&
            !c.text.empty()) {
            return c.text;
        }
    }
    return "";
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n') c = '|';
        if (c == '\r' || c == '\t') c = ' ';
    }
    return text;
}

// Wine's X11 driver keeps the window's X id as a window property.
unsigned long long XWindow(HWND window) {
    return reinterpret_cast<std::uintptr_t>(GetPropA(window, "__wine_x11_whole_window"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: vhwatch box|gone|dialog|layout|repaint|about TIMEOUT_MS\n");
        return 2;
    }
    const std::string command = argv[1];
    const DWORD timeout = DWORD(std::strtoul(argv[2], nullptr, 10));
    const DWORD start = GetTickCount();
    for (;;) {
        std::vector<TopWindow> windows = Dialogs();
        const TopWindow* box = FindBox(windows);
        if (command == "box" && box != nullptr) {
            std::printf("%s\t%s\t%llu\n", OneLine(box->caption).c_str(),
                        OneLine(BoxText(*box)).c_str(), XWindow(box->handle));
            return 0;
        }
        if (command == "gone" && box == nullptr) return 0;
        if (command == "about") {
            if (HWND main = FindWindowA("CORVANE", "Corvane")) {
                return PostMessageA(main, WM_COMMAND, 104, 0) ? 0 : 1;
            }
        }
        if (command == "repaint") {
            for (const TopWindow& w : windows) {
                if (w.HasButton()) continue;
                return RedrawWindow(w.handle, nullptr, nullptr,
                                    RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN)
                           ? 0
                           : 1;
            }
        }
        if (command == "dialog" || command == "layout") {
            for (const TopWindow& w : windows) {
                if (w.HasButton()) continue;
                RECT client;
                GetClientRect(w.handle, &client);
                POINT origin{0, 0};
                ClientToScreen(w.handle, &origin);
                std::printf("%s\t%ld\t%ld\t%ld\t%ld\t%llu\n", OneLine(w.caption).c_str(), origin.x,
                            origin.y, client.right, client.bottom, XWindow(w.handle));
                for (const Child& c : w.children) {
                    if (command == "layout") {
                        std::printf("%d\t%ld\t%ld\t%ld\t%ld\t%d\t", c.id, c.rect.left, c.rect.top,
                                    c.rect.right, c.rect.bottom, c.visible ? 1 : 0);
                    } else {
                        std::printf("%d\t", c.id);
                    }
                    std::printf("%s\n", OneLine(c.text).c_str());
                }
                return 0;
            }
        }
        if (GetTickCount() - start > timeout) return 1;
        Sleep(50);
    }
}
