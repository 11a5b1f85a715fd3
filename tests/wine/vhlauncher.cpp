// Test tool standing in for the game's launcher: a top-level window of class "VHLUNCHER" titled
// "Varnix". When the window gets WM_DESTROY it appends "destroyed" to the file named by its
// argument and ends with status 0; after 120 s without it, status 3.
#include <windows.h>

#include <cstdio>

namespace {

const char* g_record = "launcher.txt";

void Record(const char* line) {
    if (FILE* out = std::fopen(g_record, "a")) {
        std::fprintf(out, "%s\n", line);
        std::fclose(out);
    }
}

LRESULT CALLBACK LauncherProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        Record("destroyed");
        PostQuitMessage(0);
        return 0;
    }
    if (message == WM_TIMER) {
        PostQuitMessage(3);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 1) g_record = argv[1];
    WNDCLASSA wc = {};
    wc.lpfnWndProc = LauncherProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VHLUNCHER";
    if (!RegisterClassA(&wc)) return 2;
    HWND window = CreateWindowExA(0, "VHLUNCHER", "Varnix", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (window == nullptr) return 2;
    SetTimer(window, 1, 120000, nullptr);
    Record("ready");
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    return int(msg.wParam);
}
