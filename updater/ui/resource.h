// Resource ids of the updater's module (strings, icon, menu, dialogs, bitmaps), and the texts
// of its strings for the backends that have no resource compiler.
#pragma once

#include "platform/window.h"

inline constexpr int IDS_APP_TITLE = 103; // main window title
inline constexpr int IDS_HELLO = 106;     // main window greeting
inline constexpr int IDC_MAIN = 109;      // class name string, menu, accelerators
inline constexpr int IDD_ABOUTBOX = 103;  // the About dialog
inline constexpr int IDI_MAIN = 134;      // class icon
inline constexpr int IDB_ARTWORK = 136;   // setup dialog picture
inline constexpr int IDB_BAR = 139;       // progress bar strip, 298 x 10
inline constexpr int IDB_BAR_SPARE = 140; // same size; nothing draws it
inline constexpr int IDD_SETUP = 129;     // the setup dialog
inline constexpr int IDM_ABOUT = 104;
inline constexpr int IDM_EXIT = 105;

// Text controls of the setup dialog.
inline constexpr int IDC_DOWN_PERCENT = 1001;  // download (or package) percentage
inline constexpr int IDC_STEP_TEXT = 1002;     // current step or file
inline constexpr int IDC_FILE_COUNTER = 1003;  // "[%d/%d]"
inline constexpr int IDC_TOTAL_PERCENT = 1006; // overall percentage
inline constexpr int IDC_FILE_BAR_AREA = 1010;
inline constexpr int IDC_TOTAL_BAR_AREA = 1011;

inline constexpr plat::StringResource kStringResources[] = {
    {IDS_APP_TITLE, "Corvane"},
    {IDS_HELLO, "Hello World!"},
    {IDC_MAIN, "CORVANE"},
};
