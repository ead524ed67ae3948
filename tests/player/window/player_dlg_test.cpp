// The player's main window on real footage: opening and closing feeds, the feed limit, the menu
// rules that follow the feeds, its private messages, and four feeds playing side by side.
#include "player/window/player_dlg.h"

#include "core/registry_key.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_messages.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/drop_target.h"
#include "platform/ui/screenshot.h"
#include "platform/win32/tick.h"
#include "player/app/footage_paths.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_menu.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_menu_probes.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::FootageFixtureOptions;
using reelo::test::MenuItemGreyed;

// Upper bound for every PumpUntil wait in this file; a wait ends as soon as its condition holds,
// so passing tests rarely come near the full minute.
constexpr DWORD kDialogWaitMs = 60000;

// Footage defaults to 352 by 240; most tests pass 176 by 144 and a few frames, so files stay small
// and indexes finish quickly.
FootageFixtureOptions DialogFootage(int frames, int width = 352, int height = 240)
{
    return reelo::test::SmallH264Footage(frames, width, height);
}

// The 512-byte buffer cuts longer text. A window with no text gives an empty string, which the
// tests read as a cleared status.
std::string TextOfWindow(HWND hwnd)
{
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

// Writes under HKEY_LOCAL_MACHINE, so the test process needs write access there. TearDown writes 0
// again so one test's kiosk setting never reaches the next.
void SetKioskMode(DWORD on)
{
    CRegistryKey(CRegistryKey::GetKeyPath(2).GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE)
        .WriteDWord("KioskModeEnabled", on);
}

class PlayerDlgTest : public reelo::test::PlayerWindowTest {
protected:
    // The base teardown runs first, then kiosk mode goes back to 0 and the full-rate channel count
    // to 1. Every test therefore starts from those values, whatever it set.
    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        SetKioskMode(0);
        SetMaxFullFPSMultiscreenChannels(1);
    }

    // Pumps messages until no open feed's source reports its index as still loading, and gives
    // false after kDialogWaitMs. It assumes GetSource(i) is non-null for every i below
    // GetFeedCount().
    bool WaitForIndexes(CPlayerDlg& dialog)
    {
        return reelo::test::PumpUntil(
            [&] {
                for (int i = 0; i < dialog.GetFeedCount(); ++i) {
                    if (dialog.GetSource(i)->IsIndexLoading()) {
                        return false;
                    }
                }
                return true;
            },
            kDialogWaitMs);
    }
};

TEST_F(PlayerDlgTest, FourFeedsPlaySideBySide)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("four");
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(folder, "camera", 4, DialogFootage(150));
    // All four within the full-rate channels (beyond them feeds play key frames only).
    SetMaxFullFPSMultiscreenChannels(4);
    // Opening four valid files raises no message box, so the recorder must stay empty.
    reelo::test::ModalRecorder boxes;
    CPlayerDlg& dialog = OpenWindow();
    dialog.OpenCommandLineFiles(FormCommandLine(paths));
    ASSERT_EQ(dialog.GetFeedCount(), 4);
    EXPECT_TRUE(boxes.empty());
    // Start is sent only after every index has finished loading.
    ASSERT_TRUE(WaitForIndexes(dialog));

    // Sends the same WM_COMMAND the Start control sends.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_START, 0);
    // True once every feed i has reached least[i]. least must hold four entries, one per feed.
    const auto framesAtLeast = [&](const std::vector<LONG>& least) {
        return reelo::test::PumpUntil(
            [&] {
                for (int i = 0; i < 4; ++i) {
                    if (dialog.GetFeed(i)->GetCurrentFrame() < least[static_cast<size_t>(i)]) {
                        return false;
                    }
                }
                return true;
            },
            kDialogWaitMs);
    };
    // Waiting for three frames per feed means the first pictures show playing video rather than
    // the opening frame.
    ASSERT_TRUE(framesAtLeast({3, 3, 3, 3}));
    // The picture and the frame number of each feed are taken together, so "later" below counts
    // from what was grabbed.
    std::vector<platform::ui::WindowPicture> first;
    std::vector<LONG> shown;
    for (int i = 0; i < 4; ++i) {
        first.push_back(platform::ui::GrabWindowPicture(dialog.GetVideoWindow(i)->GetSafeHwnd()));
        shown.push_back(dialog.GetFeed(i)->GetCurrentFrame());
    }
    // A second of footage later (25 frames at 25 frames a second).
    std::vector<LONG> later;
    for (LONG frame : shown) {
        // For example, a feed grabbed at frame 3 must reach frame 28 before the second pictures
        // are taken.
        later.push_back(frame + 25);
    }
    ASSERT_TRUE(framesAtLeast(later));
    // Four feeds that each advanced 25 frames give a shown-frame counter of at least 100.
    EXPECT_GE(dialog.GetFramesShown(), 4 * 25L);
    const long shownBefore = dialog.GetFramesShown();
    // One more frame must be shown after the counter is read, so the second pictures are grabbed
    // while painting still goes on.
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return dialog.GetFramesShown() > shownBefore; }, kDialogWaitMs));

    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const platform::ui::WindowPicture second =
            platform::ui::GrabWindowPicture(dialog.GetVideoWindow(i)->GetSafeHwnd());
        const platform::ui::WindowPicture& before = first[static_cast<size_t>(i)];
        // A width above 100 pixels rules out grabbing an empty or collapsed video window.
        ASSERT_GT(second.width, 100);
        ASSERT_EQ(second.width, before.width);
        ASSERT_EQ(second.height, before.height);
        size_t lit = 0;
        size_t changed = 0;
        // The top byte is ignored. A pixel counts as lit when its three channels sum above 90:
        // 0x202020 sums to 96 and counts, while 0x1E1E1E sums to exactly 90 and does not.
        for (size_t p = 0; p < second.pixels.size(); ++p) {
            const uint32_t c = second.pixels[p];
            if (((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF) > 90) {
                ++lit;
            }
            if ((c & 0xFFFFFF) != (before.pixels[p] & 0xFFFFFF)) {
                ++changed;
            }
        }
        // More than a fifth of the pixels must be lit, and more than one in a hundred must differ
        // from the first grab.
        EXPECT_GT(lit, second.pixels.size() / 5) << "picture, not black";
        EXPECT_GT(changed, second.pixels.size() / 100) << "the picture moves";
        const std::string status = TextOfWindow(dialog.GetStatusText(i)->GetSafeHwnd());
        // The status text must show 150, the number of frames the footage was made with.
        EXPECT_NE(status.find("150"), std::string::npos) << status;
    }
    EXPECT_FALSE(TextOfWindow(GetDlgItem(dialog.m_hWnd, IDC_WINDOW_STATUS)).empty());
    EXPECT_EQ(GetMenu(dialog.m_hWnd), dialog.GetMainMenu());
    // The main menu bar has nine top-level menus.
    EXPECT_EQ(GetMenuItemCount(dialog.GetMainMenu()), 9);
    const platform::ui::WindowPicture window = platform::ui::GrabWindowPicture(dialog.m_hWnd);
    RECT client{};
    GetClientRect(dialog.m_hWnd, &client);
    // The grabbed picture covers the whole window, so the difference in heights is used to move
    // client y values into picture rows.
    const int bar = window.height - (client.bottom - client.top);
    EXPECT_GT(bar, 0) << "the menu bar above the client area";
    // The current slot is framed in green.
    const ControlBox& current =
        dialog.GetLastLayout().slotBoxes[static_cast<size_t>(dialog.GetCurrentSlot())].video;
    // Green here means red and blue below 60 and green above 200.
    const auto green = [](uint32_t c) {
        return ((c >> 16) & 0xFF) < 60 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) < 60;
    };
    // Samples the middle of the row two pixels above the slot's video box, where the frame is
    // drawn. Slot 0 must not be the current slot for the negative check that follows.
    EXPECT_TRUE(green(window.At(current.x + current.cx / 2, bar + current.y - 2)));
    const ControlBox& other = dialog.GetLastLayout().slotBoxes[0].video;
    EXPECT_FALSE(green(window.At(other.x + other.cx / 2, bar + other.y - 2)));
    // Keeps a picture of the window for people to look at; the other checks do not use it.
    EXPECT_TRUE(platform::ui::SaveWindowPicture(
        dialog.m_hWnd, reelo::test::TestPicturePath("player_main_window.png").c_str()));
    // Four feeds are laid out two by two.
    EXPECT_EQ(dialog.GetLastLayout().grid, (FeedGrid{2, 2}));
}

TEST_F(PlayerDlgTest, TwentyFilesOpenSixteenFeedsAndOneLimitMessage)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("twenty");
    reelo::test::MakeMlhfFiles(folder, "f", 20, DialogFootage(3, 176, 144));
    reelo::test::ModalRecorder boxes;
    CPlayerDlg& dialog = OpenWindow();
    // Twenty files are found, but only kMaxFeeds open. The limit message must appear once, not
    // once for each of the four files left over.
    dialog.ScanFolder(folder, TRUE);
    EXPECT_EQ(dialog.GetFeedCount(), kMaxFeeds);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "The maximum number of playback feeds has been reached.");
    EXPECT_EQ(boxes.Boxes()[0].caption, kPlayerProductCaption);
    // The low four bits of the box type hold the button set, so this checks for an OK-only box
    // whatever icon bits are set.
    EXPECT_EQ(boxes.Boxes()[0].type & 0xF, static_cast<UINT>(MB_OK));
    // Files open in name order, f00 to f15, and the last one opened becomes the current slot.
    EXPECT_EQ(dialog.GetSlot(15).path, folder + "/f15.mjp");
    EXPECT_EQ(dialog.GetCurrentSlot(), 15);
    HMENU menu = dialog.GetMainMenu();
    // With every slot taken, both ways of adding are greyed, while Close All stays available.
    EXPECT_TRUE(MenuItemGreyed(menu, ID_FILE_ADD, MF_BYCOMMAND));
    EXPECT_TRUE(MenuItemGreyed(menu, ID_FILE_ADD_FOLDER, MF_BYCOMMAND));
    EXPECT_FALSE(MenuItemGreyed(menu, ID_FILE_CLOSE_ALL, MF_BYCOMMAND));

    // Closing everything: the feeds and their threads go first; nothing is left.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_FILE_CLOSE_ALL, 0);
    // After Close All, slot 0 has no source left and Close is greyed again.
    EXPECT_EQ(dialog.GetFeedCount(), 0);
    EXPECT_EQ(dialog.GetSource(0), nullptr);
    EXPECT_TRUE(MenuItemGreyed(menu, ID_FILE_CLOSE, MF_BYCOMMAND));
    EXPECT_FALSE(MenuItemGreyed(menu, ID_FILE_ADD, MF_BYCOMMAND));
}

TEST_F(PlayerDlgTest, ClosingSlotOneOfThreeMovesTheLaterSlotsDown)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("three");
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(folder, "c", 3, DialogFootage(5, 176, 144));
    CPlayerDlg& dialog = OpenWindow();
    dialog.OpenFiles(paths, FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), 3);
    ASSERT_TRUE(WaitForIndexes(dialog));
    // The third feed's objects are kept, so the checks below can prove they were moved down rather
    // than created again.
    CPlaybackFeed* third = dialog.GetFeed(2);
    CVideoSource* thirdSource = dialog.GetSource(2);
    // Waits for a non-empty status text, so the comparison after the close checks real text and
    // not two empty strings.
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return !TextOfWindow(dialog.GetStatusText(2)->GetSafeHwnd()).empty(); }, kDialogWaitMs));
    const std::string thirdStatus = TextOfWindow(dialog.GetStatusText(2)->GetSafeHwnd());

    dialog.CloseFeed(1);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    EXPECT_EQ(dialog.GetFeed(1), third);
    EXPECT_EQ(dialog.GetSource(1), thirdSource);
    EXPECT_EQ(dialog.GetSlot(1).path, paths[2]);
    // The source's id follows its new slot index, 1.
    EXPECT_EQ(thirdSource->GetSourceId(), 1u);
    // The moved feed now draws into slot 1's video window and writes its play state to slot 1's
    // status text.
    EXPECT_EQ(third->GetVideoWindow(), dialog.GetVideoWindow(1)->GetSafeHwnd());
    EXPECT_EQ(third->GetPlayStateWindow(), dialog.GetStatusText(1)->GetSafeHwnd());
    EXPECT_EQ(TextOfWindow(dialog.GetStatusText(1)->GetSafeHwnd()), thirdStatus);
    // The slot left free is cleared: file type 0, no source and an empty status text.
    EXPECT_EQ(dialog.GetSlot(2).fileType, 0);
    EXPECT_EQ(dialog.GetSource(2), nullptr);
    EXPECT_TRUE(TextOfWindow(dialog.GetStatusText(2)->GetSafeHwnd()).empty());
    EXPECT_EQ(dialog.GetCurrentSlot(), 0);
    // Closing beyond the feeds does nothing; the last feed closes everything.
    dialog.CloseFeed(5);
    EXPECT_EQ(dialog.GetFeedCount(), 2);
    dialog.CloseFeed(0);
    // After the first close the remaining feed is at index 0 again, so the same call closes it.
    dialog.CloseFeed(0);
    EXPECT_EQ(dialog.GetFeedCount(), 0);
}

TEST_F(PlayerDlgTest, KioskModeGreysFileAndExport)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("kiosk");
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(folder, "k", 1, DialogFootage(5, 176, 144));
    // Each pass writes the registry value before opening its own window, and closes that window at
    // the end.
    for (DWORD kiosk : {0u, 1u}) {
        SCOPED_TRACE(kiosk);
        SetKioskMode(kiosk);
        CPlayerDlg& dialog = OpenWindow();
        EXPECT_EQ(dialog.IsKiosk(), kiosk != 0);
        HMENU menu = dialog.GetMainMenu();
        // In kiosk mode the whole File menu is greyed by position, both before and after a feed
        // opens.
        EXPECT_EQ(MenuItemGreyed(menu, kMenuFile, MF_BYPOSITION), kiosk != 0);
        dialog.OpenFiles(paths, FALSE);
        ASSERT_EQ(dialog.GetFeedCount(), 1);
        ASSERT_TRUE(WaitForIndexes(dialog));
        EXPECT_EQ(MenuItemGreyed(menu, kMenuFile, MF_BYPOSITION), kiosk != 0);
        // The Export item in the Video submenu is greyed only in kiosk mode.
        EXPECT_EQ(MenuItemGreyed(GetSubMenu(menu, kMenuVideo), kVideoExportPosition, MF_BYPOSITION),
                  kiosk != 0);
        // Opening, closing, playing and the manual alignment are not grey.
        for (UINT command : {ID_FILE_OPEN, ID_FILE_CLOSE, IDC_START, IDC_STOP, ID_HELP_ABOUT, ID_REWIND_FRAME,
                             ID_SYNC_ALL, ID_AUDIO_ALIGNMENT}) {
            // These commands are checked by command ID and must be enabled in both modes, even
            // when their top-level menu is greyed.
            EXPECT_FALSE(MenuItemGreyed(menu, command, MF_BYCOMMAND)) << command;
        }
        // Single-camera footage: no Channel menu, no channel buttons; the feed plays at its recorded
        // rate, and one feed is within the full-rate channels.
        EXPECT_TRUE(MenuItemGreyed(menu, kMenuChannel, MF_BYPOSITION));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog.m_hWnd, kChannelButtonIds[0])));
        EXPECT_EQ(GetMenuState(menu, ID_FPS_RECORDING, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
        EXPECT_EQ(GetMenuState(menu, ID_FPS_USER, MF_BYCOMMAND) & MF_CHECKED, 0u);
        // A complete index enables Export only outside kiosk mode.
        EnableWindow(GetDlgItem(dialog.m_hWnd, IDC_EXPORT), FALSE);
        // The footage has 5 frames, so a progress of 5 means the index is complete.
        SendMessageA(dialog.m_hWnd, WM_INDEX_PROGRESS, 5, 0);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog.m_hWnd, IDC_EXPORT)) != FALSE, kiosk == 0);
        // Closes this pass's window, so the next pass reads the new kiosk value.
        CloseWindow();
    }
}

TEST_F(PlayerDlgTest, IndexProgressWithoutAFeedChangesNothing)
{
    CPlayerDlg& dialog = OpenWindow();
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog.m_hWnd, IDC_EXPORT)));
    // With no feed open, a complete-index message must leave Export disabled.
    SendMessageA(dialog.m_hWnd, WM_INDEX_PROGRESS, 5, 0);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog.m_hWnd, IDC_EXPORT)));
    // Every menu but File, Sync and Help is grey without a feed.
    HMENU menu = dialog.GetMainMenu();
    // Every top-level menu from kMenuVideo through kMenuData, inclusive, must be greyed.
    for (UINT position = kMenuVideo; position <= kMenuData; ++position) {
        EXPECT_TRUE(MenuItemGreyed(menu, position, MF_BYPOSITION)) << position;
    }
}

TEST_F(PlayerDlgTest, TheSameTitleIsNotSetTwice)
{
    CPlayerDlg& dialog = OpenWindow();
    const int before = dialog.GetTitleSetCount();
    const char* texts[] = {"Camera A", "Camera A", "Camera B", "Camera B", "Camera A"};
    for (const char* text : texts) {
        SendMessageA(dialog.m_hWnd, WM_SET_TITLE, 0, reinterpret_cast<LPARAM>(text));
    }
    // A, A, B, B, A sets the title three times (A, B, A), because a repeat of the current title is
    // skipped.
    EXPECT_EQ(dialog.GetTitleSetCount() - before, 3);
    EXPECT_EQ(TextOfWindow(dialog.m_hWnd), "Camera A");
}

TEST_F(PlayerDlgTest, ButtonsCarryTheirToolTips)
{
    CPlayerDlg& dialog = OpenWindow();
    ASSERT_NE(dialog.GetToolTips(), nullptr);
    const struct {
        UINT control;
        const char* tip;
    } tips[] = {
        {IDC_FULL_SCREEN, "Full Screen"}, {IDC_SYNC, "Sync this Playback"}, {IDC_MARKERS, "Start Range"},
        {IDC_EXPORT, "Export"},           {IDC_ANALYTICS, "Analytics"},
    };
    for (const auto& t : tips) {
        CString tip;
        // Each tip is looked up by its control's window.
        dialog.GetToolTips()->GetText(tip, dialog.GetDlgItem(static_cast<int>(t.control)));
        EXPECT_STREQ(tip.GetString(), t.tip) << t.control;
    }
}

TEST_F(PlayerDlgTest, ShuttleStepArithmetic)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("shuttle");
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(folder, "s", 1, DialogFootage(60, 176, 144));
    CPlayerDlg& dialog = OpenWindow();
    dialog.OpenFiles(paths, FALSE);
    ASSERT_TRUE(WaitForIndexes(dialog));
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    ASSERT_NE(feed, nullptr);
    // Waits until the feed is not playing, so that only the steps below move the current frame.
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return !feed->IsPlaying(); }, kDialogWaitMs));
    const double fps = feed->GetPlaybackFPS();
    ASSERT_GT(fps, 0.0);
    // An arbitrary millisecond time base. Each row's time is compared with the time of the row
    // before it, so the rows must run in order.
    const DWORD t0 = 100000;
    // With 25 frames a second, starting from frame 0: +30 gives 30, 200 ms at 2x adds 10 to reach
    // 40, a 4800 ms gap is held to one second and steps back 25 to 15, and a shuttle of 0 steps
    // back one to 14.
    const struct {
        const char* name;
        BOOL shuttle;
        LONG step;
        DWORD at;
        long frames; // signed change of the current frame
    } steps[] = {
        {"a plain step goes by the step", FALSE, 30, t0, 30},
        {"200 ms of a shuttle at 2x", TRUE, 2, t0 + 200, std::lround(fps * 2 * 0.2)},
        {"more than a second counts as one", TRUE, -1, t0 + 5000, -std::lround(fps)},
        {"a shuttle of 0 steps back one", TRUE, 0, t0 + 5010, -1},
        {"a plain step of 0 does nothing", FALSE, 0, t0 + 6000, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        const LONG before = feed->GetCurrentFrame();
        dialog.OnShuttleStep(s.shuttle, s.step, s.at);
        EXPECT_EQ(feed->GetCurrentFrame() - before, s.frames);
    }
}

TEST_F(PlayerDlgTest, AFileThatDoesNotOpenIsReportedWithItsProblem)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("broken");
    const std::string path = folder + "/broken.mjp";
    // The file exists but holds text, so it fails on its type rather than as missing.
    std::ofstream(path) << "this is not footage";
    reelo::test::ModalRecorder boxes;
    CPlayerDlg& dialog = OpenWindow();
    // Both paths are tried, and each failure raises its own box in the order given.
    dialog.OpenFiles({path, folder + "/missing.mjp"}, FALSE);
    EXPECT_EQ(dialog.GetFeedCount(), 0);
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    // The message is the path, then a line break, then the problem's own text.
    EXPECT_EQ(boxes.Boxes()[0].text,
              "Unable to open the file " + path + ".\n" + GetFootageProblemText(FootageProblem::UnknownType));
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
    // The missing file is named too.
    EXPECT_EQ(boxes.Boxes()[1].text, "Unable to open the file " + folder + "/missing.mjp.\n" +
                                         GetFootageProblemText(FootageProblem::NotFound));
}

TEST_F(PlayerDlgTest, DroppedFoldersAndFootageOpenInDropOrder)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("drop");
    // The inner folder sits inside the drop folder, so it is dropped as a folder.
    const std::string inner = reelo::test::FreshScratchSubfolder("drop/inner");
    reelo::test::MakeMlhfFiles(inner, "in", 2, DialogFootage(3, 176, 144));
    const std::vector<std::string> single =
        reelo::test::MakeMlhfFiles(folder, "SINGLE", 1, DialogFootage(3, 176, 144));
    // A non-footage file in the drop is skipped rather than reported.
    std::ofstream(folder + "/notes.txt") << "x";
    reelo::test::ModalRecorder boxes;
    CPlayerDlg& dialog = OpenWindow();

    // Nothing acceptable: the drag is refused and nothing opens.
    EXPECT_FALSE(platform::ui::SendFileDrop(dialog.m_hWnd, {folder + "/notes.txt", folder + "/gone"}));
    EXPECT_EQ(dialog.GetFeedCount(), 0);

    // The folder expands to its files in name order and takes the slots before the single file;
    // the text file is skipped.
    ASSERT_TRUE(platform::ui::SendFileDrop(dialog.m_hWnd, {inner, folder + "/notes.txt", single[0]}));
    ASSERT_EQ(dialog.GetFeedCount(), 3);
    EXPECT_EQ(dialog.GetSlot(0).path, inner + "/in00.mjp");
    EXPECT_EQ(dialog.GetSlot(1).path, inner + "/in01.mjp");
    EXPECT_EQ(dialog.GetSlot(2).path, single[0]);
    // A drop adds to the feeds already open.
    ASSERT_TRUE(platform::ui::SendFileDrop(dialog.m_hWnd, {single[0]}));
    EXPECT_EQ(dialog.GetFeedCount(), 4);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PlayerDlgTest, ClosingTheWindowWhileIndexesLoadAndFeedsPlayEndsEveryThread)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("closing");
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(folder, "long", 2, DialogFootage(1500, 176, 144));
    // Round 0 closes right after Start; round 1 waits until a frame has been shown first.
    for (int round = 0; round < 2; ++round) {
        CPlayerDlg& dialog = OpenWindow();
        dialog.OpenFiles(paths, FALSE);
        ASSERT_EQ(dialog.GetFeedCount(), 2);
        SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_START, 0);
        if (round == 1) {
            ASSERT_TRUE(reelo::test::PumpUntil([&] { return dialog.GetFramesShown() > 0; }, kDialogWaitMs));
        }
        // The window goes at once: loaders and playback threads end before what they use.
        CloseWindow();
        // Closing leaves no player main window behind.
        EXPECT_EQ(GetPlayerMainWindow(), nullptr);
    }
}

TEST_F(PlayerDlgTest, WithoutACommandLineTheOpenDialogFollowsUnlessInKioskMode)
{
    for (DWORD kiosk : {0u, 1u}) {
        SCOPED_TRACE(kiosk);
        SetKioskMode(kiosk);
        reelo::test::ModalRecorder dialogs(IDOK, IDCANCEL);
        // The window is created here instead of through OpenWindow, because startup opening must
        // be enabled before Create.
        m_dialog = std::make_unique<CPlayerDlg>();
        m_dialog->EnableStartupOpening(true);
        ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
        // The test program's folder holds no footage.
        EXPECT_EQ(m_dialog->GetFeedCount(), 0);
        // In kiosk mode no file-open dialog is requested; otherwise exactly one is.
        if (kiosk) {
            EXPECT_TRUE(dialogs.empty());
        } else {
            ASSERT_EQ(dialogs.size(), 1u);
            EXPECT_EQ(dialogs[0].type, platform::ui::kFileOpenRequest);
        }
        CloseWindow();
    }
}

TEST_F(PlayerDlgTest, TheCfgSideFileSetsTheColumnsUntilTheWindowGoes)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("cfgside");
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(folder, "pos", 1, DialogFootage(3, 176, 144));
    // The side file is looked for under the lower-cased name.
    std::ofstream(folder + "/pos00.cfg") << "Time TRUE 20\nRegister 30\nItem true 99999999999\n";
    // Column settings stored by an earlier window win over a side file: none are stored here.
    ResetOSDColumnSettings();
    CPlayerDlg& dialog = OpenWindow();
    dialog.OpenFiles(paths, FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), 1);
    // Side-file widths are counted in units of the font size: 20 becomes 20 times the font size.
    const DWORD fontSize = GetOSDFontSize();
    EXPECT_EQ(GetCFGFileSettings(), 1u);
    EXPECT_EQ(GetOSDColumnVisible(0, FALSE), 1u);
    EXPECT_EQ(GetOSDColumnWidth(0, 0, FALSE), 20 * fontSize);
    // Column 1's line has no visibility word, so the column is hidden.
    EXPECT_EQ(GetOSDColumnVisible(1, FALSE), 0u);
    EXPECT_EQ(GetOSDColumnWidth(1, 0, FALSE), 30 * fontSize);
    EXPECT_EQ(GetOSDColumnWidth(2, 0, FALSE), kMaxCfgColumnWidth) << "a width far too large is clamped";
    CloseWindow();
    // The settings a side file gave are forgotten with the window.
    EXPECT_EQ(GetCFGFileSettings(), 0u);
    // With no side-file settings held, the width passed as the second argument comes back.
    EXPECT_EQ(GetOSDColumnWidth(0, 7, FALSE), 7u);
}

TEST_F(PlayerDlgTest, FullScreenShowsTheCurrentFeedAloneAndComesBack)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("full");
    const std::vector<std::string> paths =
        reelo::test::MakeMlhfFiles(folder, "fs", 2, DialogFootage(5, 176, 144));
    CPlayerDlg& dialog = OpenWindow();
    dialog.OpenFiles(paths, FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    RECT before{};
    GetWindowRect(dialog.m_hWnd, &before);
    const int current = dialog.GetCurrentSlot();
    // With two feeds, the other slot is 1 when the current one is 0, and 0 when it is 1.
    const int other = 1 - current;

    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_FULL_SCREEN, 0);
    ASSERT_TRUE(dialog.IsFullScreen());
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoA(MonitorFromWindow(dialog.m_hWnd, MONITOR_DEFAULTTONEAREST), &info);
    // The expected sizes come from the same layout function applied to the nearest monitor's
    // rectangle.
    const FullScreenLayout expected = ComputeFullScreenLayout(info.rcMonitor);
    RECT window{};
    GetWindowRect(dialog.m_hWnd, &window);
    EXPECT_EQ(window.right - window.left, expected.window.right - expected.window.left);
    EXPECT_EQ(window.bottom - window.top, expected.window.bottom - expected.window.top);
    EXPECT_EQ(GetMenu(dialog.m_hWnd), nullptr);
    RECT video{};
    GetClientRect(dialog.GetVideoWindow(current)->GetSafeHwnd(), &video);
    EXPECT_EQ(video.right, expected.video.cx);
    EXPECT_EQ(video.bottom, expected.video.cy);
    EXPECT_FALSE(IsWindowVisible(dialog.GetVideoWindow(other)->GetSafeHwnd()));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog.m_hWnd, IDC_START)));
    EXPECT_TRUE(dialog.GetCurrentFeed()->IsFullScreen());
    // The title's text fits the top strip: at most the strip's height less 2, at least 10.
    const int strip = expected.topStrip.bottom - expected.topStrip.top;
    // For a 40-pixel strip the text is at most 38 pixels tall. For an 8-pixel strip the upper
    // bound is still 10, matching the lower bound.
    EXPECT_LE(dialog.GetFullScreenTextHeight(), std::max(strip - 2, 10));
    EXPECT_GE(dialog.GetFullScreenTextHeight(), 10);

    // A second press leaves full screen and restores the size, the menu and the hidden controls.
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_FULL_SCREEN, 0);
    ASSERT_FALSE(dialog.IsFullScreen());
    GetWindowRect(dialog.m_hWnd, &window);
    EXPECT_EQ(window.right - window.left, before.right - before.left);
    EXPECT_EQ(window.bottom - window.top, before.bottom - before.top);
    EXPECT_EQ(GetMenu(dialog.m_hWnd), dialog.GetMainMenu());
    EXPECT_TRUE(IsWindowVisible(dialog.GetVideoWindow(other)->GetSafeHwnd()));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog.m_hWnd, IDC_START)));
    EXPECT_FALSE(dialog.GetCurrentFeed()->IsFullScreen());
}

TEST_F(PlayerDlgTest, AboutFromTheHelpMenuAndTheSystemMenu)
{
    reelo::test::ModalRecorder dialogs(IDOK, IDOK);
    CPlayerDlg& dialog = OpenWindow();
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_HELP_ABOUT, 0);
    // The same dialog is requested through WM_SYSCOMMAND instead of a menu command.
    SendMessageA(dialog.m_hWnd, WM_SYSCOMMAND, 16, 0);
    ASSERT_EQ(dialogs.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(dialogs[i].kind, platform::ui::ModalRequest::Kind::Dialog);
        // Both requests carry the same dialog type, so the two routes open the same dialog.
        EXPECT_EQ(dialogs[i].type, 100u);
    }
}

} // namespace
