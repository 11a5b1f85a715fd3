// The two progress bars of the setup dialog, drawn as strips of the bar bitmap at fixed pixel
// positions, and the file progress that every socket event of the running download advances.
#pragma once

#include "platform/window.h"

#include <cstdint>

inline constexpr int kOverallBar = 0;
inline constexpr int kFileBar = 1;
inline constexpr int kBarHeight = 10;

struct ProgressBar {
    int x = 0, y = 0;     // top-left corner in the dialog's client area
    int steps = 0;        // steps that make the bar full
    int baseWidth = 0;    // client width - 6; a full bar is baseWidth - 6 pixels wide
    float increment = 0;  // pixels per step
    float drawnWidth = 0; // width reached so far
    int count = 0;        // steps drawn so far
    int shownWidth = 0;   // width on the screen: a narrower strip leaves a wider one shown
};

// The file bar's step counter as the download sees it; the driver sets it to 0 before each
// download.
extern int DownBarCount;

void SetBarPos(int x, int y, int bar);
void SetBarSteps(int steps, plat::Window dialog, int bar);
// Erases everything from the file bar's corner down to the client area's corner and resets the
// file bar.
void ClearBar(plat::Window dialog);
// Draws the file bar full and resets it.
void FillBar(plat::Window dialog);
void StepBar(plat::Window dialog, int bar);
const ProgressBar& BarState(int bar);
// Draws both bars again as the screen showed them, after a repaint of the dialog erased them.
void RedrawBars(plat::Window dialog);

// The file progress of a download that has received bodyLen of contentLength bytes: the file
// bar's steps and the percentage in control 1001. Returns the percentage shown, 0 for none.
int UpdateFileProgress(plat::Window dialog, std::int32_t contentLength, std::int32_t bodyLen);
// The download's progress observer: places the file bar and shows the progress of a download
// that has received bodyLength of contentLength bytes in the setup dialog.
void ShowFileProgress(std::int32_t contentLength, std::int32_t bodyLength);
