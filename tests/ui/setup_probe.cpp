// Drives the setup dialog and the message boxes through the platform's queue:
//
//   setup_probe cancel   asks to cancel twice (the dialog's Cancel command); prints QuitFlag and
//                        whether the dialog still exists after each answer
//   setup_probe boxes    shows every message box of the updater once, in table order
#include "platform/entry.h"
#include "platform/window.h"
#include "updater/ui/main_window.h"
#include "updater/ui/messages.h"
#include "updater/ui/setup_dialog.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace {

int Cancel() {
    if (!StartMainWindow() || OpenSetupDialog() == nullptr) return 1;
    const plat::Window dialog = hSetupDlg;
    for (int round = 0; round < 2; ++round) {
        plat::PostMessage(dialog, plat::kMsgCommand, plat::kIdCancel, 0);
        PumpMessages();
        std::printf("quit=%d window=%d\n", QuitFlag, plat::IsWindow(dialog) ? 1 : 0);
    }
    return 0;
}

int Boxes() {
    std::printf("ask=%d\n", AskCancelInstall());
    ShowInstallCancel();
    ShowInstallComplete();
    ShowUpToDate();
    for (InstallError error :
         {InstallError::Unsuccessful, InstallError::UpdateInfo0, InstallError::UpdateInfo1,
          InstallError::UpdateInfo2, InstallError::NoUpdateInfo, InstallError::DataChanged})
        ShowInstallError(error);
    ShowUpdateInfoFail();
    return 0;
}

} // namespace

int AppMain(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "cancel") == 0) return Cancel();
    if (argc == 2 && std::strcmp(argv[1], "boxes") == 0) return Boxes();
    std::fprintf(stderr, "usage: setup_probe cancel|boxes\n");
    return 2;
}
