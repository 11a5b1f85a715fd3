#include "updater/ui/progress.h"
#include "updater/ui/setup_dialog.h"

#include <gtest/gtest.h>

namespace {

// The setup dialog is 316 pixels wide: a client area of 310, a base width of 304 and a full bar
// of 298 pixels.
class Progress : public ::testing::Test {
  protected:
    void SetUp() override {
        dialog = OpenSetupDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_EQ(plat::ClientWidth(dialog), 310);
        SetBarPos(8, 219, kFileBar);
        ClearBar(dialog);
        DownBarCount = 0;
    }
    void TearDown() override { plat::DestroyWindow(dialog); }
    plat::Window dialog = nullptr;
};

TEST_F(Progress, ThousandByteFileStepsTwoHundredTimes) {
    EXPECT_EQ(UpdateFileProgress(dialog, 1000, 500), 50);
    const ProgressBar& bar = BarState(kFileBar);
    EXPECT_EQ(bar.steps, 200);
    EXPECT_EQ(bar.baseWidth, 304);
    EXPECT_FLOAT_EQ(bar.increment, 304.0f / 200 - 0.05f);
    // It steps while its count is at most 500 / 5.
    EXPECT_EQ(DownBarCount, 101);
    EXPECT_EQ(bar.count, 101);
    EXPECT_NEAR(bar.drawnWidth, 101 * 1.47f, 0.01f);

    EXPECT_EQ(UpdateFileProgress(dialog, 1000, 995), 99);
    EXPECT_EQ(DownBarCount, 200);
    EXPECT_EQ(bar.count, 200);
    EXPECT_LE(bar.drawnWidth, 298.0f);

    // The last bytes: the bar is drawn full and reset.
    EXPECT_EQ(UpdateFileProgress(dialog, 1000, 1000), 100);
    EXPECT_EQ(DownBarCount, 200);
    EXPECT_EQ(bar.count, 0);
    EXPECT_EQ(bar.drawnWidth, 0.0f);
}

TEST_F(Progress, SmallAndEmptyFilesTakeOneStep) {
    const ProgressBar& bar = BarState(kFileBar);
    EXPECT_EQ(UpdateFileProgress(dialog, 50, 25), 50);
    EXPECT_EQ(bar.steps, 1);
    EXPECT_EQ(DownBarCount, 1);
    EXPECT_EQ(UpdateFileProgress(dialog, 50, 50), 100);
    EXPECT_EQ(DownBarCount, 1);

    DownBarCount = 0;
    EXPECT_EQ(UpdateFileProgress(dialog, 0, 0), 0); // a failed download
    EXPECT_EQ(bar.steps, 1);
    EXPECT_EQ(DownBarCount, 1);
    EXPECT_EQ(bar.count, 0);

    DownBarCount = 0;
    EXPECT_EQ(UpdateFileProgress(dialog, 150, 3), 2); // 150 steps of one byte
    EXPECT_EQ(bar.steps, 150);
    EXPECT_EQ(DownBarCount, 4);
}

TEST_F(Progress, PercentageOfLargeFilesDoesNotOverflow) {
    EXPECT_EQ(UpdateFileProgress(dialog, 2000000000, 1999999999), 99);
    EXPECT_EQ(DownBarCount, 200);
    EXPECT_EQ(BarState(kFileBar).steps, 200);
}

TEST_F(Progress, LastOverallStepClearsTheFileBar) {
    SetBarPos(8, 185, kOverallBar);
    ClearBar(dialog);
    SetBarSteps(3, dialog, kOverallBar);
    const ProgressBar& overall = BarState(kOverallBar);
    EXPECT_FLOAT_EQ(overall.increment, 304.0f / 3);
    StepBar(dialog, kOverallBar);
    StepBar(dialog, kOverallBar);
    EXPECT_EQ(overall.count, 2);
    EXPECT_NEAR(overall.drawnWidth, 2 * 304.0f / 3, 0.01f);

    UpdateFileProgress(dialog, 1000, 500);
    ASSERT_EQ(BarState(kFileBar).count, 101);
    StepBar(dialog, kOverallBar); // past the full width: drawn full, file area erased
    EXPECT_EQ(overall.count, 0);
    EXPECT_EQ(overall.drawnWidth, 0.0f);
    EXPECT_EQ(BarState(kFileBar).count, 0);
    EXPECT_EQ(BarState(kFileBar).increment, 0.0f);
    // What a repaint draws again: the overall bar stays full through the steps after its reset,
    // the file bar's area was erased.
    EXPECT_EQ(overall.shownWidth, 298);
    EXPECT_EQ(BarState(kFileBar).shownWidth, 0);
    StepBar(dialog, kOverallBar);
    EXPECT_EQ(overall.shownWidth, 298);
    DownBarCount = 0;
    UpdateFileProgress(dialog, 1000, 500);
    EXPECT_EQ(BarState(kFileBar).shownWidth, int(101 * (304.0f / 200 - 0.05f)));
}

// When the observer is called (once the length is known) is the HTTP client's part:
// tests/http/connection_test.cpp.
TEST_F(Progress, ObserverPlacesTheFileBarAndShowsTheProgress) {
    SetBarPos(0, 0, kFileBar);
    ShowFileProgress(1000, 500);
    EXPECT_EQ(BarState(kFileBar).x, 8);
    EXPECT_EQ(BarState(kFileBar).y, 219);
    EXPECT_EQ(DownBarCount, 101);
}

TEST_F(Progress, GoneDialogTakesNoDrawingAndShowsNoBox) {
    plat::DestroyWindow(dialog);
    testing::internal::CaptureStderr();
    EXPECT_EQ(UpdateFileProgress(dialog, 1000, 1000), 100);
    StepBar(dialog, kOverallBar);
    FillBar(dialog);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
