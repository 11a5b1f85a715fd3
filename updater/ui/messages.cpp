#include "updater/ui/messages.h"

#include "platform/window.h"

#include <iterator>

const char szTitle[] = "Varnholt installation";

namespace {

RunEnd g_RunEnd = RunEnd::None;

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

int ShowInstallError(int error) {
    static const char* const kTexts[] = {
        "Installation unsuccessful. Please try again",
        "Update Info [0] Error",
        "Update Info [1] Error",
        "Update Info [2] Error",
        "File not find update info",
        "Update data is changed.",
    };
    if (error >= 0 && error < static_cast<int>(std::size(kTexts))) {
        Note(RunEnd::Unsuccessful);
        Show(kTexts[error], plat::kMbOk | plat::kMbIconError);
    }
    return 1;
}

int ShowUpdateInfoFail() {
    Note(RunEnd::Unsuccessful);
    Show("< UP DATE INFO > fail...", plat::kMbOk | plat::kMbIconError);
    return 1;
}
