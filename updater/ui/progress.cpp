/*
 * Turns received byte counts into bar strips and a percentage. ShowFileProgress places the file
 * bar, then UpdateFileProgress converts bytes to steps and calls StepBar until DownBarCount
 * catches up. A download must start with DownBarCount at 0, as that makes the next call clear the
 * bar and compute its step width. RedrawBars restores both bars from the shownWidth kept in
 * g_Bars.
 */
#include "updater/ui/progress.h"

#include "platform/system.h"
#include "updater/ui/resource.h"
#include "updater/ui/setup_dialog.h"

#include <cstdio>

int DownBarCount = 0;

namespace {

ProgressBar g_Bars[2];

constexpr int kFileBarX = 8;
constexpr int kFileBarY = 219;

ProgressBar& Bar(int bar) {
    return g_Bars[bar == kFileBar ? kFileBar : kOverallBar];
}

void ResetSteps(ProgressBar& bar) {
    bar.count = 0;
    bar.increment = 0;
    bar.drawnWidth = 0;
}

// Draws a strip width pixels wide at the bar's corner. A dialog that is gone (the player has
// cancelled) takes no drawing and reports nothing.
void DrawStrip(plat::Window dialog, ProgressBar& bar, int width, const char* failure) {
    if (!plat::IsWindow(dialog)) return;
    // A bar without steps yet has baseWidth 0, so FillBar would ask for -6 pixels.
    if (width < 0) width = 0;
    if (width > bar.shownWidth) bar.shownWidth = width;
    if (!plat::DrawBitmapStrip(dialog, IDB_BAR, bar.x, bar.y, width, kBarHeight)) {
        plat::MessageBox(dialog, failure, nullptr, plat::kMbOk);
    }
}

} // namespace

void SetBarPos(int x, int y, int bar) {
    Bar(bar).x = x;
    Bar(bar).y = y;
}

void SetBarSteps(int steps, plat::Window dialog, int bar) {
    ProgressBar& b = Bar(bar);
    // Prevents a division by zero. Progress made so far is kept, so a fresh file bar needs
    // ClearBar first.
    if (steps < 1) steps = 1;
    b.baseWidth = plat::ClientWidth(dialog) - 6;
    b.increment = static_cast<float>(b.baseWidth) / static_cast<float>(steps);
    // The file bar stops a little short, so that its last step does not overshoot the strip.
    if (bar == kFileBar) b.increment -= 0.05f;
    b.steps = steps;
}

void ClearBar(plat::Window dialog) {
    ProgressBar& file = Bar(kFileBar);
    if (plat::IsWindow(dialog)) {
        plat::FillFaceRect(dialog, file.x, file.y, plat::ClientWidth(dialog),
                           plat::ClientHeight(dialog));
        for (ProgressBar& b : g_Bars) {
            // Bars that start inside the erased area are off the screen now; otherwise RedrawBars
            // would bring them back.
            if (b.x >= file.x && b.y >= file.y) b.shownWidth = 0;
        }
    }
    ResetSteps(file);
}

void FillBar(plat::Window dialog) {
    ProgressBar& file = Bar(kFileBar);
    DrawStrip(dialog, file, file.baseWidth - 6, "3Error");
    ResetSteps(file);
}

void StepBar(plat::Window dialog, int bar) {
    ProgressBar& b = Bar(bar);
    b.drawnWidth += b.increment;
    // With 200 steps, the 201st call at the latest finds the bar used up, draws it full and starts
    // over. ClearBar resets just the file bar, hence the extra ResetSteps for the overall one.
    if (b.count == b.steps || b.drawnWidth > static_cast<float>(b.baseWidth - 6)) {
        DrawStrip(dialog, b, b.baseWidth - 6, "1Error");
        ClearBar(dialog);
        ResetSteps(b);
    } else {
        DrawStrip(dialog, b, static_cast<int>(b.drawnWidth), "2Error");
        ++b.count;
    }
}

const ProgressBar& BarState(int bar) {
    return Bar(bar);
}

void RedrawBars(plat::Window dialog) {
    for (const ProgressBar& b : g_Bars) {
        if (b.shownWidth > 0)
            plat::DrawBitmapStrip(dialog, IDB_BAR, b.x, b.y, b.shownWidth, kBarHeight);
    }
}

int UpdateFileProgress(plat::Window dialog, std::int32_t contentLength, std::int32_t bodyLen) {
    const std::int32_t total = contentLength;
    // Bytes per step: about 200 steps for a file, one step for a small one.
    std::int32_t perStep = 1;
    if (total >= 1 && total < 100) {
        perStep = total;
    } else if (total >= 100 && total <= 200) {
        perStep = total / 100;
    } else if (total > 200) {
        perStep = total / 200;
    }
    if (DownBarCount == 0) {
        std::int32_t steps = total >= 100 ? total / perStep : 1;
        if (steps < 1) steps = 1;
        ClearBar(dialog);
        SetBarSteps(steps, dialog, kFileBar);
    }
    // For 1000 bytes perStep is 5 and last 200; with 250 received, target is 50 and the loop stops
    // at DownBarCount 51. Without a positive length both are 1: one step is drawn, then cleared.
    const std::int32_t target = total <= 0 ? 1 : bodyLen / perStep;
    const std::int32_t last = total <= 0 ? 1 : total / perStep;
    for (;;) {
        if (DownBarCount != 0 && DownBarCount > target) break;
        if (DownBarCount >= last) {
            ClearBar(dialog);
            break;
        }
        StepBar(dialog, kFileBar);
        ++DownBarCount;
    }
    int percent = 0;
    if (total != 0) {
        // In 64 bits, since bodyLen * 100 overflows 32 bits above 21,474,836 bytes.
        percent = static_cast<int>(std::int64_t{bodyLen} * 100 / total);
        if (percent > 0) {
            char text[16];
            std::snprintf(text, sizeof text, "%d %%", percent);
            if (plat::IsWindow(dialog)) plat::SetDlgItemText(dialog, IDC_DOWN_PERCENT, text);
        }
        // The loop has already cleared the bar at its last step, so the full strip is drawn anew.
        if (percent == 100) {
            FillBar(dialog);
            plat::Sleep(10);
        }
    }
    return percent > 0 ? percent : 0;
}

void ShowFileProgress(std::int32_t contentLength, std::int32_t bodyLength) {
    // Must come first: ClearBar erases from this corner, and the default 0, 0 would wipe the whole
    // client area.
    SetBarPos(kFileBarX, kFileBarY, kFileBar);
    UpdateFileProgress(hSetupDlg, contentLength, bodyLength);
}
