// The main window's mouse over the feeds on real footage: zoom mode with its rectangle and level
// stack, panning by dragging, the cursors, slot selection, current-feed-alone mode, the slot popup,
// the camera choice of a multi-section file, and Stop Loading.
#include "footage/index/video_index.h"
#include "footage/source/video_source.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/menu.h"
#include "platform/ui/modal_responder.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/feed_mouse_rules.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"
#include "tests/support/window_text_fit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::FootageFixtureOptions;

constexpr DWORD kWaitMs = 60000;

FootageFixtureOptions SmallH264(int frames)
{
    return reelo::test::SmallH264Footage(frames);
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

class FeedMouseDlgTest : public reelo::test::PlayerWindowTest {
protected:
    void TearDown() override
    {
        platform::ui::SetModalResponder({});
        PlayerWindowTest::TearDown();
        SetMaxFullFPSMultiscreenChannels(1);
    }

    std::string MakeFile(const std::string& folder, const std::string& name, int frames = 30, int width = 176,
                         int height = 144)
    {
        const FootageFixtureOptions options = reelo::test::SmallH264Footage(frames, width, height);
        const auto fixture = reelo::test::MakeMlhfFootage(folder + "/" + name, options);
        EXPECT_TRUE(fixture.ok) << name;
        return fixture.path;
    }

    // A mouse message to a window (client coordinates), through the window's pre-translation.
    BOOL Mouse(HWND window, UINT message, int x, int y, WPARAM keys = 0)
    {
        MSG msg{};
        msg.hwnd = window;
        msg.message = message;
        msg.wParam = keys;
        msg.lParam = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
        return m_dialog->PreTranslateMessage(&msg);
    }

    void Command(UINT id) { SendMessageA(m_dialog->m_hWnd, WM_COMMAND, id, 0); }
    void Click(UINT id)
    {
        SendMessageA(GetDlgItem(m_dialog->m_hWnd, static_cast<int>(id)), BM_CLICK, 0, 0);
        platform::ui::PumpPendingMessages();
    }
    HWND Video(int slot) { return m_dialog->GetVideoWindow(slot)->GetSafeHwnd(); }
    SIZE VideoSize(int slot)
    {
        RECT client{};
        GetClientRect(Video(slot), &client);
        return SIZE{client.right, client.bottom};
    }
};

TEST_F(FeedMouseDlgTest, ZoomModeFollowsTheCursorAndZoomsAlongTheLevels)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("zoom-mode");
    // A picture wide enough that the factor table gives several levels in this window.
    CPlayerDlg& dialog = Open({MakeFile(folder, "zoom.mjp", 10, 640, 480)});
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    feed->SeekToFrame(3);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetRenderedFrame() == 3; }, kWaitMs));
    HWND video = Video(0);
    const SIZE size = VideoSize(0);
    ASSERT_GT(size.cx, 100);

    Click(IDC_ZOOM);
    ASSERT_TRUE(dialog.IsZoomMode());
    const FeedSlotState& slot = dialog.GetSlot(0);
    EXPECT_EQ(slot.zoomFlag, 1);
    EXPECT_TRUE(SameRect(slot.zoomRect, kWholeZoomRect));
    // The levels of a 176-wide picture in this window, from the slot's factor table.
    const ZoomLevels expected = BuildZoomLevels(size.cx, size.cy, 640, 480, FeedSlotState::kZoomFactors, 1.0);
    ASSERT_GE(expected.factors.size(), 3u);
    EXPECT_EQ(slot.zoomStack, expected.factors);
    EXPECT_EQ(slot.zoomLevel, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog.m_hWnd, IDC_FULL_SCREEN)));
    // No full screen and no wheel zoom in zoom mode.
    Command(kFullScreenKeyCommand);
    EXPECT_FALSE(dialog.IsFullScreen());

    // The rectangle follows the cursor, kept inside the window.
    for (POINT cursor : {POINT{size.cx / 2, size.cy / 2}, POINT{2, 3}, POINT{size.cx - 1, size.cy - 1}}) {
        Mouse(video, WM_MOUSEMOVE, cursor.x, cursor.y);
        ZoomLevels levels{slot.zoomStack, slot.zoomLevel};
        EXPECT_TRUE(SameRect(dialog.GetDrawnZoomRect(), ZoomRectAround(cursor, size.cx, size.cy, levels)))
            << cursor.x << "," << cursor.y;
    }

    // Each click zooms into the rectangle and goes one level up, until the last level.
    POINT cursor{size.cx / 3, size.cy / 3};
    Mouse(video, WM_MOUSEMOVE, cursor.x, cursor.y);
    EXPECT_FALSE(reelo::test::SaveWindowScreenshot(dialog.m_hWnd, "zoom_mode_rectangle").empty());
    RECT shown = kWholeZoomRect;
    for (size_t level = 1; level < expected.factors.size(); ++level) {
        SCOPED_TRACE(level);
        const RECT drawn = dialog.GetDrawnZoomRect();
        Mouse(video, WM_LBUTTONDOWN, cursor.x, cursor.y, MK_LBUTTON);
        Mouse(video, WM_LBUTTONUP, cursor.x, cursor.y);
        shown = ComposeZoomRect(shown, drawn, size.cx, size.cy);
        EXPECT_TRUE(SameRect(slot.zoomRect, shown));
        EXPECT_EQ(slot.zoomLevel, static_cast<int>(level));
        RECT fed{};
        ASSERT_TRUE(feed->GetZoomRect(&fed));
        EXPECT_TRUE(SameRect(fed, shown));
        EXPECT_FALSE(dialog.IsPanDragging()) << "no pan in zoom mode";
    }
    // At the last level the rectangle is the whole window: a click changes nothing.
    EXPECT_TRUE(SameRect(dialog.GetDrawnZoomRect(), RECT{0, 0, size.cx, size.cy}));
    Mouse(video, WM_LBUTTONDOWN, cursor.x, cursor.y, MK_LBUTTON);
    EXPECT_TRUE(SameRect(slot.zoomRect, shown));
    EXPECT_EQ(slot.zoomLevel, static_cast<int>(expected.factors.size()) - 1);
    // Zoomed in all the way: the last level's factor, give or take the pixels rounded on the way.
    EXPECT_NEAR(shown.right - shown.left, kZoomUnits / expected.factors.back(), kZoomUnits * 0.03);

    // The picture shows the zoomed part (saved for a look) and the wheel does nothing.
    EXPECT_FALSE(reelo::test::SaveWindowScreenshot(dialog.m_hWnd, "zoom_mode_zoomed").empty());
    MSG wheel{};
    wheel.hwnd = video;
    wheel.message = WM_MOUSEWHEEL;
    wheel.wParam = MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA));
    dialog.PreTranslateMessage(&wheel);
    EXPECT_EQ(feed->GetZoomLevel(), 100);

    // A right click shows the whole picture again; zoom mode stays.
    Mouse(video, WM_RBUTTONDOWN, cursor.x, cursor.y, MK_RBUTTON);
    EXPECT_FALSE(feed->GetZoomRect(nullptr));
    EXPECT_TRUE(SameRect(slot.zoomRect, kWholeZoomRect));
    EXPECT_EQ(slot.zoomLevel, 0);
    EXPECT_TRUE(dialog.IsZoomMode());

    // Off: no rectangle, no levels, full screen allowed again.
    Mouse(video, WM_LBUTTONDOWN, cursor.x, cursor.y, MK_LBUTTON);
    ASSERT_TRUE(feed->GetZoomRect(nullptr));
    Click(IDC_ZOOM);
    EXPECT_FALSE(dialog.IsZoomMode());
    EXPECT_FALSE(feed->GetZoomRect(nullptr));
    EXPECT_TRUE(slot.zoomStack.empty());
    EXPECT_EQ(slot.zoomLevelCount, 1);
    EXPECT_EQ(slot.zoomFlag, 0);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog.m_hWnd, IDC_FULL_SCREEN)));
}

TEST_F(FeedMouseDlgTest, CursorsOverTheCurrentVideo)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("zoom-cursor");
    CPlayerDlg& dialog = Open({MakeFile(folder, "a.mjp"), MakeFile(folder, "b.mjp")});
    dialog.SelectSlot(0);
    HCURSOR cross = LoadCursorA(nullptr, IDC_CROSS);
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR zoom = LoadCursorA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(193));
    ASSERT_NE(zoom, nullptr);
    const auto shown = [&](HWND window) {
        SetCursor(nullptr);
        SendMessageA(window, WM_SETCURSOR, reinterpret_cast<WPARAM>(window),
                     MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        return GetCursor();
    };
    struct Case {
        const char* name;
        bool zoomMode;
        HWND window;
        HCURSOR cursor;
    };
    for (bool zoomMode : {false, true, false}) {
        if (zoomMode != (dialog.IsZoomMode() != FALSE)) {
            Click(IDC_ZOOM);
        }
        ASSERT_EQ(dialog.IsZoomMode() != FALSE, zoomMode);
        const Case cases[] = {
            {"current video", zoomMode, Video(0), zoomMode ? zoom : cross},
            {"other video", zoomMode, Video(1), arrow},
            {"the window", zoomMode, dialog.m_hWnd, arrow},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(shown(c.window), c.cursor) << c.name << (zoomMode ? " in zoom mode" : "");
        }
    }
    // Zoom mode belongs to the slot: it ends with another slot and comes back with this one.
    Click(IDC_ZOOM);
    ASSERT_TRUE(dialog.IsZoomMode());
    const std::vector<double> stack = dialog.GetSlot(0).zoomStack;
    dialog.SelectSlot(1);
    EXPECT_FALSE(dialog.IsZoomMode());
    EXPECT_EQ(shown(Video(1)), cross);
    dialog.SelectSlot(0);
    EXPECT_TRUE(dialog.IsZoomMode());
    EXPECT_EQ(dialog.GetSlot(0).zoomStack, stack);
    EXPECT_EQ(shown(Video(0)), zoom);
    // Closing every file ends zoom mode: no rectangle follows the mouse over the empty window.
    Command(ID_FILE_CLOSE_ALL);
    EXPECT_FALSE(dialog.IsZoomMode());
    EXPECT_EQ(shown(Video(0)), cross);
    Mouse(Video(0), WM_MOUSEMOVE, 20, 20);
    EXPECT_TRUE(SameRect(dialog.GetDrawnZoomRect(), RECT{}));
}

TEST_F(FeedMouseDlgTest, DraggingPansOnEveryTimerTickUntilTheButtonIsUp)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("pan");
    CPlayerDlg& dialog = Open({MakeFile(folder, "pan.mjp")});
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    CVideoSource* source = dialog.GetSource(0);
    feed->SeekToFrame(2);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetRenderedFrame() == 2; }, kWaitMs));
    HWND video = Video(0);
    const SIZE size = VideoSize(0);
    // The single picture of "Source Video Only", magnified (half the picture shown): a drag moves
    // the part shown.
    Command(ID_360_SOURCE_NO_ROTATE);
    feed->SetZoomLevel(50);
    const auto offset = [&] {
        const CDigitalPTZSettings settings = source->GetDigitalPtzSettings();
        return std::make_pair(settings.m_sourceView.leftRightOffset, settings.m_sourceView.upDownOffset);
    };
    const auto start = offset();

    // Pressed near the top left corner: the view keeps moving that way while the button is down.
    Mouse(video, WM_MOUSEMOVE, 3, 3);
    Mouse(video, WM_LBUTTONDOWN, 3, 3, MK_LBUTTON);
    ASSERT_TRUE(dialog.IsPanDragging());
    EXPECT_EQ(dialog.GetPanPosition().x, 3 * 100 / size.cx);
    EXPECT_EQ(dialog.GetPanPosition().y, 3 * 100 / size.cy);
    auto last = offset();
    for (int tick = 0; tick < 2; ++tick) {
        EXPECT_TRUE(reelo::test::PumpUntil([&] { return offset() != last; }, 10000)) << tick;
        last = offset();
    }
    EXPECT_NE(offset(), start);
    // The cursor moves: the pan position follows it.
    Mouse(video, WM_MOUSEMOVE, size.cx - 1, size.cy / 2, MK_LBUTTON);
    EXPECT_EQ(dialog.GetPanPosition().x, (size.cx - 1) * 100 / size.cx);
    EXPECT_EQ(dialog.GetPanPosition().y, 50);
    EXPECT_FALSE(reelo::test::SaveWindowScreenshot(dialog.m_hWnd, "pan_drag").empty());
    Mouse(video, WM_LBUTTONUP, size.cx - 1, size.cy / 2);
    EXPECT_FALSE(dialog.IsPanDragging());

    // Outside the current video nothing pans.
    Mouse(dialog.m_hWnd, WM_LBUTTONDOWN, 3, 3, MK_LBUTTON);
    EXPECT_FALSE(dialog.IsPanDragging());
    Mouse(dialog.m_hWnd, WM_LBUTTONUP, 3, 3);
}

TEST_F(FeedMouseDlgTest, ClicksSelectDoubleClicksShowAloneRightClickCloses)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("slots");
    const std::vector<std::string> paths = {MakeFile(folder, "s0.mjp"), MakeFile(folder, "s1.mjp"),
                                            MakeFile(folder, "s2.mjp")};
    CPlayerDlg& dialog = Open(paths);
    ASSERT_EQ(dialog.GetFeedCount(), 3);
    SetMaxFullFPSMultiscreenChannels(1);
    dialog.ApplyMaxFullFPS();
    Command(ID_SYNC_ALL);

    // A click selects the slot under the cursor.
    for (int slot : {0, 2, 1}) {
        Mouse(Video(slot), WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
        Mouse(Video(slot), WM_LBUTTONUP, 5, 5);
        EXPECT_EQ(dialog.GetCurrentSlot(), slot);
    }
    // A double click on slot 0 shows it alone: off the bus, all frames, the others hidden.
    CPlaybackFeed* feed = dialog.GetFeed(0);
    EXPECT_TRUE(feed->IsKeyFramesOnly());
    Mouse(Video(0), WM_LBUTTONDOWN, 5, 5, MK_LBUTTON);
    Mouse(Video(0), WM_LBUTTONUP, 5, 5);
    Mouse(Video(0), WM_LBUTTONDBLCLK, 5, 5, MK_LBUTTON);
    Mouse(Video(0), WM_LBUTTONUP, 5, 5);
    EXPECT_EQ(dialog.GetCurrentSlot(), 0);
    EXPECT_TRUE(dialog.IsCurrentAlone());
    EXPECT_FALSE(feed->IsSynchronized());
    EXPECT_FALSE(feed->IsKeyFramesOnly());
    EXPECT_EQ(dialog.GetShuttleRepeatRate(), 30);
    EXPECT_FALSE(IsWindowVisible(Video(1)));
    EXPECT_FALSE(IsWindowVisible(Video(2)));
    // A click while alone selects nothing else; a second double click brings the others back.
    Mouse(Video(1), WM_LBUTTONUP, 5, 5);
    EXPECT_EQ(dialog.GetCurrentSlot(), 0);
    Mouse(Video(0), WM_LBUTTONDBLCLK, 5, 5, MK_LBUTTON);
    Mouse(Video(0), WM_LBUTTONUP, 5, 5);
    EXPECT_FALSE(dialog.IsCurrentAlone());
    EXPECT_TRUE(feed->IsSynchronized());
    EXPECT_TRUE(feed->IsKeyFramesOnly());
    EXPECT_TRUE(IsWindowVisible(Video(1)));
    // In zoom mode a double click does not show the feed alone.
    Click(IDC_ZOOM);
    ASSERT_TRUE(dialog.IsZoomMode());
    Mouse(Video(0), WM_LBUTTONDBLCLK, 5, 5, MK_LBUTTON);
    Mouse(Video(0), WM_LBUTTONUP, 5, 5);
    EXPECT_FALSE(dialog.IsCurrentAlone());
    Click(IDC_ZOOM);

    // A right click selects the slot and offers "Close File", which closes that slot's file.
    std::vector<std::string> items;
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        if (request.type != platform::ui::kPopupMenuRequest) {
            return IDCANCEL;
        }
        HMENU popup = platform::ui::TrackedPopupMenu();
        platform::ui::MenuItemView item;
        for (int i = 0; platform::ui::GetMenuItemView(popup, i, item); ++i) {
            items.push_back(item.text + std::string("|") + std::to_string(item.id));
        }
        return static_cast<int>(ID_FILE_CLOSE);
    });
    CPlaybackFeed* last = dialog.GetFeed(2);
    Mouse(Video(1), WM_RBUTTONDOWN, 5, 5, MK_RBUTTON);
    Mouse(Video(1), WM_RBUTTONUP, 5, 5);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(items, (std::vector<std::string>{"Close File|32889"}));
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    EXPECT_EQ(dialog.GetSlot(0).path, paths[0]);
    EXPECT_EQ(dialog.GetSlot(1).path, paths[2]);
    EXPECT_EQ(dialog.GetFeed(1), last);
    // Over an empty slot nothing is offered.
    items.clear();
    Mouse(Video(2), WM_RBUTTONUP, 5, 5);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(dialog.GetFeedCount(), 2);
}

TEST_F(FeedMouseDlgTest, ChannelQuadOfAMultiSectionFileGivesEveryChannelASlotOfItsOwn)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("quad");
    FootageFixtureOptions options = SmallH264(20);
    options.videoSections = 3;
    options.withAudioSection = true;
    options.audioSectionFirst = true; // channel 0 is the audio channel
    const auto m430 = reelo::test::MakeM430Footage(folder + "/quad.mjp", options);
    ASSERT_TRUE(m430.ok);
    const std::vector<std::string> paths = {MakeFile(folder, "before.mjp"), m430.path,
                                            MakeFile(folder, "after.mjp")};
    CPlayerDlg& dialog = Open(paths);
    ASSERT_EQ(dialog.GetFeedCount(), 3);
    dialog.SelectSlot(1);
    ASSERT_TRUE(dialog.HasCurrentFeed(TRUE));
    CVideoSource* source = dialog.GetSource(1);
    ASSERT_EQ(source->GetVideoChannelCount(), 3);
    CPlaybackFeed* before = dialog.GetFeed(0);
    CPlaybackFeed* after = dialog.GetFeed(2);
    HMENU menu = dialog.GetMainMenu();

    const auto checkOthersKept = [&] {
        EXPECT_EQ(dialog.GetFeed(0), before);
        EXPECT_EQ(dialog.GetFeed(2), after);
        EXPECT_EQ(dialog.GetSlot(0).path, paths[0]);
        EXPECT_EQ(dialog.GetSlot(2).path, paths[2]);
        EXPECT_NE(dialog.GetSource(0), source);
        EXPECT_NE(dialog.GetSource(2), source);
    };
    const auto checkChecked = [&](UINT chosen) {
        for (UINT id : kChannelButtonIds) {
            EXPECT_EQ((GetMenuState(menu, id, MF_BYCOMMAND) & MF_CHECKED) != 0, id == chosen) << id;
        }
    };

    struct Step {
        const char* name;
        UINT command;
        std::vector<int> quadSlots;    // the slots that show the file
        std::vector<int> quadChannels; // the channel each of them shows
    };
    const Step steps[] = {
        {"Channel Quad", 1031, {1, 3, 4}, {1, 2, 3}},
        {"Channel 2 from a quad slot", 1028, {1}, {2}},
        {"Channel 4 of three: nothing changes", 1030, {1}, {2}},
        {"Channel Quad again", 1031, {1, 3, 4}, {1, 2, 3}},
        {"Channel 1", 1027, {1}, {1}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.command == 1028) {
            dialog.SelectSlot(4);
        }
        const UINT checkedBefore = step.command == 1030 ? 1028 : step.command;
        Command(step.command);
        ASSERT_EQ(dialog.GetFeedCount(), 2 + static_cast<int>(step.quadSlots.size()));
        checkOthersKept();
        EXPECT_EQ(dialog.GetCurrentSlot(), 1);
        for (size_t i = 0; i < step.quadSlots.size(); ++i) {
            const int slot = step.quadSlots[i];
            SCOPED_TRACE(slot);
            EXPECT_EQ(dialog.GetSource(slot), source) << "one source for the file";
            EXPECT_EQ(dialog.GetSlot(slot).fileType, 11) << "a slot record of its own";
            EXPECT_EQ(dialog.GetSlot(slot).path, m430.path);
            CPlaybackFeed* feed = dialog.GetFeed(slot);
            ASSERT_NE(feed, nullptr);
            EXPECT_EQ(feed->GetChannel(), step.quadChannels[i]);
            EXPECT_EQ(feed->GetVideoWindow(), Video(slot));
            // Each feed draws its own channel into its own window.
            EXPECT_TRUE(reelo::test::PumpUntil([&] { return feed->GetRenderedFrame() >= 0; }, kWaitMs));
            // Selected, the slot is a ready current feed like any other.
            dialog.SelectSlot(slot);
            EXPECT_TRUE(dialog.HasCurrentFeed(TRUE));
            EXPECT_EQ(source->GetCurrentChannel(), step.quadChannels[i]);
        }
        dialog.SelectSlot(1);
        checkChecked(checkedBefore);
    }

    // Quad again; closing one of its slots keeps the file open for the others.
    Command(1031);
    ASSERT_EQ(dialog.GetFeedCount(), 5);
    EXPECT_FALSE(reelo::test::SaveWindowScreenshot(dialog.m_hWnd, "channel_quad").empty());
    dialog.SelectSlot(1);
    Command(ID_FILE_CLOSE);
    ASSERT_EQ(dialog.GetFeedCount(), 4);
    EXPECT_EQ(dialog.GetSlot(1).path, paths[2]);
    EXPECT_EQ(dialog.GetSource(2), source);
    EXPECT_EQ(dialog.GetSource(3), source);
    EXPECT_NE(source->GetFileHandle(), nullptr);
    dialog.SelectSlot(3);
    ASSERT_TRUE(dialog.HasCurrentFeed(TRUE));
    CPlaybackFeed* shown = dialog.GetCurrentFeed();
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            if (shown->GetCurrentFrame() != 5) {
                shown->SeekToFrame(5);
            }
            return shown->GetRenderedFrame() == 5;
        },
        kWaitMs));
    Command(ID_FILE_CLOSE_ALL);
    EXPECT_EQ(dialog.GetFeedCount(), 0);
}

TEST_F(FeedMouseDlgTest, StopLoadingEndsTheIndexLoaderWhereItIs)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("stop-loading");
    FootageFixtureOptions options;
    options.frameCount = 150000;
    options.opaquePayloadSize = 16;
    const auto fixture = reelo::test::MakeMlhfFootage(folder + "/long.mjp", options);
    ASSERT_TRUE(fixture.ok);
    // A second file that is no footage: its message box comes while the window holds the first
    // file's loader at its gate (as it does while it opens further files), so the operator's
    // Stop Loading meets a loader that has not finished.
    const std::string broken = folder + "/broken.mjp";
    {
        std::FILE* file = std::fopen(broken.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not footage at all", file);
        std::fclose(file);
    }
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    bool loadingAtStop = false;
    bool buttonShown = false;
    bool loadingAfterStop = true;
    int boxes = 0;
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        if (request.kind != platform::ui::ModalRequest::Kind::MessageBox) {
            return platform::ui::kModalNoAnswer;
        }
        if (boxes++ == 0) {
            CVideoSource* source = m_dialog->GetSource(0);
            loadingAtStop = source && source->IsIndexLoading();
            reelo::test::PumpUntil([&] { return m_dialog->GetSlot(0).indexLoading != 0; }, kWaitMs);
            HWND button = GetDlgItem(m_dialog->m_hWnd, IDC_STOP_LOADING);
            buttonShown = IsWindowVisible(button) != FALSE;
            SendMessageA(m_dialog->m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_STOP_LOADING, BN_CLICKED),
                         reinterpret_cast<LPARAM>(button));
            loadingAfterStop = source && source->IsIndexLoading();
        }
        return IDOK;
    });
    {
        // The first file's loader waits at its gate from the start, not only from when the window
        // holds it back (after the file is open), so it cannot have finished by the message box.
        CVideoSource::LoadGateClosedAtStartForTests holdLoaders;
        m_dialog->OpenFiles({fixture.path, broken}, FALSE);
    }
    platform::ui::SetModalResponder({});
    ASSERT_EQ(boxes, 1);
    ASSERT_EQ(m_dialog->GetFeedCount(), 1);
    EXPECT_TRUE(loadingAtStop);
    EXPECT_TRUE(buttonShown);
    EXPECT_FALSE(loadingAfterStop);

    CVideoSource* source = m_dialog->GetSource(0);
    const LONG count = source->GetVideoIndex()->GetCount();
    EXPECT_GT(count, 0);
    EXPECT_LT(count, options.frameCount);
    // The loader said it ended; the button goes; the gate is open again and nothing more comes.
    HWND button = GetDlgItem(m_dialog->m_hWnd, IDC_STOP_LOADING);
    EXPECT_TRUE(reelo::test::PumpUntil([&] { return m_dialog->GetSlot(0).indexLoading == 0; }, kWaitMs));
    EXPECT_FALSE(IsWindowVisible(button));
    platform::ui::PumpPendingMessages();
    EXPECT_FALSE(source->IsIndexLoading());
    EXPECT_EQ(source->GetVideoIndex()->GetCount(), count);
    // The feed plays what was indexed.
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return m_dialog->HasCurrentFeed(TRUE) != FALSE; }, kWaitMs));
    CPlaybackFeed* feed = m_dialog->GetCurrentFeed();
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] {
            if (feed->GetCurrentFrame() != count - 1) {
                feed->SeekToFrame(count - 1);
            }
            return feed->GetCurrentFrame() == count - 1;
        },
        kWaitMs));
}

} // namespace
