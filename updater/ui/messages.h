// The message boxes the player sees: no owner window, the caption szTitle.
#pragma once

extern const char szTitle[];

// "Do you wish to cancel installation?": 1 for Yes, 0 for No.
int AskCancelInstall();
int ShowInstallCancel();
int ShowInstallComplete();
int ShowUpToDate();
// The error boxes that end a run unsuccessfully.
enum class InstallError {
    Unsuccessful, // "Installation unsuccessful. Please try again"
    UpdateInfo0,  // "Update Info [0] Error": the script answered -100
    UpdateInfo1,  // "Update Info [1] Error": -200
    UpdateInfo2,  // "Update Info [2] Error": -300
    NoUpdateInfo, // "File not find update info": no query could be opened
    DataChanged,  // "Update data is changed.": the server list is not one of this game
};
// Returns 1.
int ShowInstallError(InstallError error);
// "< UP DATE INFO > fail...": a reply without its keys or with an unknown error code.
void ShowUpdateInfoFail();

// How the run ended, as the player was told: the boxes that end a run and a confirmed cancel
// record it. A cancel outweighs a failure (its boxes are both), a failure outweighs success.
enum class RunEnd { None, Complete, Unsuccessful, Cancelled };
RunEnd RunEndShown();
void NoteCancelConfirmed();
