// The status line under a feed's video as the operator reads it in every grid of the main window:
// a feed of a file cut short among up to 15 whole ones shows its whole warning, on as many lines
// as it needs, inside its own place above the slider.
#include "platform/ui/window_api.h"
#include "player/window/player_resources.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/test_environment.h"
#include "tests/support/window_text_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string FeedStatusFitText(HWND window)
{
    char text[512] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

class FeedStatusFitTest : public reelo::test::PlayerWindowTest {
protected:
    FeedStatusFitTest() : PlayerWindowTest(true, "feed-status-fit") {}
};

TEST_F(FeedStatusFitTest, TheWarningOfAFileCutShortIsReadableWholeInEveryGrid)
{
    // Four-digit frame numbers, as in an hour of recording: 1,060 of 1,800 frames in the file.
    reelo::test::FootageFixtureOptions cut = reelo::test::SmallH264Footage(1800, 64, 48);
    cut.cutInsideFrame = 1060;
    std::vector<std::string> paths = {Footage(7, "cut.mjp", cut)};
    for (const std::string& path : reelo::test::MakeMlhfFiles(m_folder, "whole", kMaxFeeds - 1,
                                                              reelo::test::SmallH264Footage(10, 64, 48))) {
        paths.push_back(path);
    }
    CPlayerDlg& dialog = Open(paths);
    ASSERT_EQ(dialog.GetFeedCount(), kMaxFeeds);
    const std::string note = "The file is incomplete: frames 1061 to 1800 of 1800 are missing.";
    HWND status = dialog.GetStatusText(0)->GetSafeHwnd();
    HWND slider = GetDlgItem(dialog.m_hWnd, kSliderIds[0]);

    // From 16 feeds down to one, the cut-short feed staying in the first slot.
    for (int feeds = kMaxFeeds; feeds >= 1; --feeds) {
        SCOPED_TRACE(std::to_string(feeds) + " feeds");
        ASSERT_EQ(dialog.GetFeedCount(), feeds);
        // Selecting the feed shows its status afresh.
        dialog.SelectSlot(0);
        ASSERT_TRUE(
            reelo::test::PumpUntil([&] { return FeedStatusFitText(status).find(note) != std::string::npos; },
                                   reelo::test::kPlayerWindowWaitMs))
            << FeedStatusFitText(status);
        platform::ui::PumpPendingMessages();

        bool measured = false;
        for (const reelo::test::ControlTextRoom& room : reelo::test::MeasureControlTexts(dialog.m_hWnd)) {
            if (room.id == static_cast<int>(kStatusTextIds[0])) {
                measured = true;
                EXPECT_TRUE(room.Fits()) << reelo::test::DescribeCutOffTexts({room});
            }
        }
        EXPECT_TRUE(measured);
        RECT statusRect{};
        RECT sliderRect{};
        GetWindowRect(status, &statusRect);
        GetWindowRect(slider, &sliderRect);
        EXPECT_LE(statusRect.bottom, sliderRect.top);
        if (feeds == 9 || feeds == 16) {
            reelo::test::SaveWindowScreenshot(dialog.m_hWnd, "feed-status-fit-" + std::to_string(feeds));
        }
        if (feeds > 1) {
            dialog.CloseFeed(feeds - 1);
        }
    }
}

} // namespace
