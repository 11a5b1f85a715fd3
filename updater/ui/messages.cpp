/*
 * Shows the message boxes and remembers the gravest ending reported so far. A box that ends a run
 * records its result before it opens, so RunEndShown already gives it while the box is still
 * waiting. AskCancelInstall records nothing; SetupDlgProc follows a Yes with NoteCancelConfirmed.
 */
#include "updater/ui/messages.h"

#include "platform/window.h"

const char szTitle[] = "Varnholt installation";

namespace {

RunEnd g_RunEnd = RunEnd::None;

// Relies on the enumerators' order from None up to Cancelled, so a later, milder end never
// replaces a graver one: after Cancelled, a call with Complete changes nothing.
void Note(RunEnd end) {
    if (end > g_RunEnd) g_RunEnd = end;
}

int Show(const char* text, unsigned flags) {
    return plat::MessageBox(nullptr, text, szTitle, flags);
}

} // namespace

int AskCancelInstall() {
    return Show("Do you wish to cancel installation?", plat::kMbYesNo | plat::kMbIconQuestion) ==
                   plat::kIdYes
               ? 1
               : 0;
}

RunEnd RunEndShown() {
    return g_RunEnd;
}

void NoteCancelConfirmed() {
    Note(RunEnd::Cancelled);
}

int ShowInstallCancel() {
    Note(RunEnd::Cancelled);
    Show("Installation cancel", plat::kMbOk | plat::kMbIconError);
    return 1;
}

int ShowInstallComplete() {
    Note(RunEnd::Complete);
    Show("Installation complete", plat::kMbOk | plat::kMbIconInformation);
    return 1;
}

int ShowUpToDate() {
    Note(RunEnd::Complete);
    Show("All files are up-to-date", plat::kMbOk | plat::kMbIconInformation);
    return 1;
}

int ShowInstallError(InstallError error) {
    const char* text = nullptr;
    switch (error) {
    case InstallError::Unsuccessful:
        text = "Installation unsuccessful. Please try again";
        break;
    case InstallError::UpdateInfo0:
        text = "Update Info [0] Error";
        break;
    case InstallError::UpdateInfo1:
        text = "Update Info [1] Error";
        break;
    case InstallError::UpdateInfo2:
        text = "Update Info [2] Error";
        break;
    case InstallError::NoUpdateInfo:
        text = "File not find update info";
        break;
    case InstallError::DataChanged:
        text = "Update data is changed.";
        break;
    }
    // A value outside the enumerators leaves text null: no box opens and no end is recorded, yet
    // the caller still gets 1.
    if (text != nullptr) {
        Note(RunEnd::Unsuccessful);
        Show(text, plat::kMbOk | plat::kMbIconError);
    }
    return 1;
}

void ShowUpdateInfoFail() {
    Note(RunEnd::Unsuccessful);
    Show("< UP DATE INFO > fail...", plat::kMbOk | plat::kMbIconError);
}
