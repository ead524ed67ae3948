// Full screen of one slot of a multi-section file shown as a channel quad: the slot's own feed plays
// full screen and the quad comes back as it was, with no feed made again.
#include "footage/source/video_source.h"
#include "platform/ui/screenshot.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_window_layout.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

// Each PumpUntil wait in this file may run up to sixty seconds before the test fails.
constexpr DWORD kQuadFullWaitMs = 60000;

// A pixel counts as lit when its three low bytes sum to more than 90; for example 0x00202020 gives
// 32*3 = 96 and counts, while 0x001E1E1E gives exactly 90 and does not.
size_t QuadLitPixels(const platform::ui::WindowPicture& picture)
{
    size_t lit = 0;
    for (uint32_t c : picture.pixels) {
        if (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) > 90) {
            ++lit;
        }
    }
    return lit;
}

class ChannelQuadFullScreenTest : public reelo::test::PlayerWindowTest {
protected:
    // The id goes in the low word with a zero lParam, as a menu sends it; pending messages are
    // then pumped so the layout the command starts is done before the next check.
    void Command(UINT id)
    {
        SendMessageA(m_dialog->m_hWnd, WM_COMMAND, id, 0);
        platform::ui::PumpPendingMessages();
    }

    // Seeks the feed and waits until it has drawn that frame.
    bool ShowFrame(CPlaybackFeed* feed, LONG frame)
    {
        // The seek is sent again on any poll where the current frame is still not the wanted one.
        // Success needs the rendered frame, not just the current one, because the picture grabbed
        // afterwards must already be drawn.
        return reelo::test::PumpUntil(
            [&] {
                if (feed->GetCurrentFrame() != frame) {
                    feed->SeekToFrame(frame);
                }
                return feed->GetRenderedFrame() == frame;
            },
            kQuadFullWaitMs);
    }
};

TEST_F(ChannelQuadFullScreenTest, AQuadSlotGoesFullScreenAndTheQuadComesBackWithItsFeeds)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("quad-full");
    reelo::test::FootageFixtureOptions options = reelo::test::SmallH264Footage(20);
    options.videoSections = 3;
    options.withAudioSection = true;
    // Three video sections and an audio section in one file; opening it gives a single feed until
    // the quad command splits it into three.
    const auto m430 = reelo::test::MakeM430Footage(folder + "/quad.mjp", options);
    ASSERT_TRUE(m430.ok);
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    CPlayerDlg& dialog = *m_dialog;
    dialog.OpenFiles({m430.path}, FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), 1);
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return !dialog.GetSource(0)->IsIndexLoading() && dialog.HasCurrentFeed(TRUE) != FALSE; },
        kQuadFullWaitMs));
    Command(1031); // Channel Quad
    ASSERT_EQ(dialog.GetFeedCount(), 3);
    // The Channel menu offers the file's three channels and the quad.
    HMENU menu = dialog.GetMainMenu();
    EXPECT_EQ(GetMenuState(menu, kMenuChannel, MF_BYPOSITION) & MF_GRAYED, 0u);
    // Exactly the entry at index 3 of kChannelButtonIds is expected grayed, and every other entry
    // enabled.
    for (UINT id : kChannelButtonIds) {
        EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_GRAYED) != 0, id == kChannelButtonIds[3]) << id;
    }
    // Feed pointers and channels are taken once, before any full screen, so every round can check
    // that the same objects with the same channels are still in place.
    std::vector<CPlaybackFeed*> feeds;
    std::vector<int> channels;
    for (int i = 0; i < 3; ++i) {
        feeds.push_back(dialog.GetFeed(i));
        channels.push_back(feeds.back()->GetChannel());
    }
    CVideoSource* source = dialog.GetSource(0);

    // Each slot of the quad in turn: its own feed shows its channel over the whole screen.
    for (int slot : {1, 2, 0}) {
        SCOPED_TRACE(slot);
        // The slots are visited as 1, 2, then 0, so the first round starts away from slot 0.
        dialog.SelectSlot(slot);
        ASSERT_TRUE(dialog.HasCurrentFeed(TRUE));
        HWND video = dialog.GetVideoWindow(slot)->GetSafeHwnd();
        Command(IDC_FULL_SCREEN);
        ASSERT_TRUE(dialog.IsFullScreen());
        // No feed was made again and none moved.
        ASSERT_EQ(dialog.GetFeedCount(), 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(dialog.GetFeed(i), feeds[static_cast<size_t>(i)]);
            EXPECT_EQ(dialog.GetFeed(i)->GetChannel(), channels[static_cast<size_t>(i)]);
            EXPECT_EQ(dialog.GetSource(i), source);
            // In full screen only the chosen slot's video window stays visible.
            EXPECT_EQ(IsWindowVisible(dialog.GetVideoWindow(i)->GetSafeHwnd()) != FALSE, i == slot);
        }
        CPlaybackFeed* feed = dialog.GetCurrentFeed();
        EXPECT_TRUE(feed->IsFullScreen());
        // The full-screen feed draws into the same slot window taken before the toggle, not into a
        // new one.
        EXPECT_EQ(feed->GetVideoWindow(), video);
        // The shared source switches its current channel to the channel of the slot now shown.
        EXPECT_EQ(source->GetCurrentChannel(), channels[static_cast<size_t>(slot)]);
        // The frame differs per slot (slot 2 seeks to 8), so each round makes the feed draw anew.
        ASSERT_TRUE(ShowFrame(feed, 6 + slot));
        RECT client{};
        GetClientRect(video, &client);
        MONITORINFO info{};
        info.cbSize = sizeof info;
        GetMonitorInfoA(MonitorFromWindow(dialog.m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
        // The window's client width must equal the video width the full-screen layout gives for
        // the rectangle of the nearest monitor.
        EXPECT_EQ(client.right, ComputeFullScreenLayout(info.rcMonitor).video.cx);
        const platform::ui::WindowPicture picture = platform::ui::GrabWindowPicture(video);
        ASSERT_GT(picture.width, 100);
        // More than a fifth of the pixels must be lit, which a black window fails.
        EXPECT_GT(QuadLitPixels(picture), picture.pixels.size() / 5) << "picture, not black";
        if (slot == 1) {
            EXPECT_TRUE(platform::ui::SaveWindowPicture(
                dialog.m_hWnd, reelo::test::TestPicturePath("player_channel_quad_full_screen.png").c_str()));
        }

        Command(IDC_FULL_SCREEN);
        ASSERT_FALSE(dialog.IsFullScreen());
        ASSERT_EQ(dialog.GetFeedCount(), 3);
        // Leaving full screen keeps the slot that was selected.
        EXPECT_EQ(dialog.GetCurrentSlot(), slot);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(dialog.GetFeed(i), feeds[static_cast<size_t>(i)]);
            EXPECT_FALSE(dialog.GetFeed(i)->IsFullScreen());
            EXPECT_TRUE(IsWindowVisible(dialog.GetVideoWindow(i)->GetSafeHwnd()));
        }
        // Every slot of the quad still draws its own channel in its own window.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(dialog.GetFeed(i)->GetVideoWindow(), dialog.GetVideoWindow(i)->GetSafeHwnd());
            // Frames 3, 4 and 5 for slots 0, 1 and 2 differ from the full-screen frames, so every
            // feed must render again in its own window.
            EXPECT_TRUE(ShowFrame(dialog.GetFeed(i), 3 + i)) << i;
        }
    }
    EXPECT_TRUE(platform::ui::SaveWindowPicture(
        dialog.m_hWnd, reelo::test::TestPicturePath("player_channel_quad_after_full_screen.png").c_str()));
}

} // namespace
