#include "updater/ui/setup_dialog.h"

#include "updater/ui/messages.h"
#include "updater/ui/progress.h"
#include "updater/ui/resource.h"

#include <iterator>

int QuitFlag = 0;
plat::Window hSetupDlg = nullptr;

namespace {

constexpr int kDialogWidth = 316;
constexpr int kDialogHeight = 270;

// The text controls with their initial texts; 0 marks a fixed label.
constexpr plat::DialogControl kSetupControls[] = {
    {0, "Install in progress."}, {IDC_FILE_COUNTER, "[1/100]"},      {0, "Total install :"},
    {IDC_TOTAL_PERCENT, "0 %"},  {IDC_STEP_TEXT, "Readying update"}, {IDC_DOWN_PERCENT, "0 %"},
};

constexpr plat::DialogTemplate kSetupDialog = {
    IDD_SETUP,
    "Varnholt installation",
    kSetupControls,
    static_cast<int>(std::size(kSetupControls)),
};

} // namespace

plat::Window OpenSetupDialog() {
    hSetupDlg = plat::CreateModelessDialog(kSetupDialog, SetupDlgProc);
    if (hSetupDlg) plat::ResizeAndShow(hSetupDlg, kDialogWidth, kDialogHeight);
    return hSetupDlg;
}

plat::LResult SetupDlgProc(plat::Window dialog, std::uint32_t message, plat::WParam wParam,
                           plat::LParam) {
    switch (message) {
    case plat::kMsgClose:
        if (!AskCancelInstall()) return 1; // No: the dialog and the run go on
        plat::DestroyWindow(dialog);
        QuitFlag = 1;
        NoteCancelConfirmed();
        return 0;
    case plat::kMsgPaint:
        // The bars are not controls: a repaint erases them, so they are drawn again on top.
        plat::PaintDefault(dialog);
        RedrawBars(dialog);
        return 1;
    case plat::kMsgCommand:
        if ((wParam & 0xFFFF) == static_cast<plat::WParam>(plat::kIdCancel)) {
            plat::SendMessage(dialog, plat::kMsgClose, 0, 0);
        }
        return 0;
    default:
        return 0;
    }
}

void SetSetupText(int controlId, const char* text) {
    plat::SetDlgItemText(hSetupDlg, controlId, text);
}
