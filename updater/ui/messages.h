// The message boxes the player sees: no owner window, the caption szTitle.
#pragma once

extern const char szTitle[];

// "Do you wish to cancel installation?": 1 for Yes, 0 for No.
int AskCancelInstall();
int ShowInstallCancel();
int ShowInstallComplete();
int ShowUpToDate();
// 0: "Installation unsuccessful. Please try again"; 1 to 3: "Update Info [0..2] Error";
// 4: "File not find update info"; 5: "Update data is changed."; any other number shows nothing.
// Returns 1.
int ShowInstallError(int error);
// "< UP DATE INFO > fail...": a reply without its keys or with an unknown error code.
int ShowUpdateInfoFail();

// How the run ended, as the player was told: the boxes that end a run and a confirmed cancel
// record it. A cancel outweighs a failure (its boxes are both), a failure outweighs success.
enum class RunEnd { None, Complete, Unsuccessful, Cancelled };
RunEnd RunEndShown();
void NoteCancelConfirmed();
