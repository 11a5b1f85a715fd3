// The setup dialog: the one window the player sees during a run. The driver writes its texts
// by control id (updater/ui/resource.h); the player's only input is the request to cancel.
#pragma once

#include "platform/window.h"

// 0 while the run may continue; 1 once the player has confirmed cancel (or the run has ended).
extern int QuitFlag;
// The open setup dialog; it no longer exists once the player has cancelled.
extern plat::Window hSetupDlg;

// Creates the dialog (modeless, no owner), sizes it to 316 x 270 pixels, shows it and stores it
// as hSetupDlg. Returns the handle, null when it cannot be created.
plat::Window OpenSetupDialog();
plat::LResult SetupDlgProc(plat::Window dialog, std::uint32_t message, plat::WParam wParam,
                           plat::LParam lParam);
// Sets the text of one of the dialog's controls.
void SetSetupText(int controlId, const char* text);
