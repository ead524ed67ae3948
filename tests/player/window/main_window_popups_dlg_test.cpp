// The main window's popups and remaining commands on real footage: the Export, Analytics and sync
// popups, the frame-rate, verification, renderer, motion-track and Data commands, the frame-number
// field, and the full-screen control bar's range, marks and slider.
#include "core/language_module.h"
#include "footage/index/video_index.h"
#include "footage/source/video_source.h"
#include "platform/ui/menu.h"
#include "platform/ui/modal_responder.h"
#include "player/dialogs/fps_dlg.h"
#include "player/dialogs/motion_track_dlg.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_menu.h"
#include "player/window/main_window_commands.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_dialog_operator.h"
#include "tests/support/player_menu_probes.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"
#include "tests/support/window_text_fit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using reelo::test::FootageFixtureOptions;
using reelo::test::MenuItemChecked;

// Upper bound, one minute, for each PumpUntil wait on the feeds' threads: queues draining, the
// picture being drawn again, a slider reaching a frame.
constexpr DWORD kPopupsWaitMs = 60000;
// Frames in each generated clip, so the full-screen bar's slider runs from 0 to 39. The marks at 6
// and 30, the position 12 and the drag positions 20 and 25 all fall inside that range.
constexpr LONG kPopupsFrames = 40;

// Small H.264 clip options of kPopupsFrames frames, with point-of-sale text only on request; the
// Data tests check that HasPosData follows this switch.
FootageFixtureOptions PopupsFootage(bool posText)
{
    FootageFixtureOptions options = reelo::test::SmallH264Footage(kPopupsFrames);
    options.withPosText = posText;
    return options;
}

// A popup as the operator sees it: its items' texts, "-" after a greyed one, "|" for a separator.
std::vector<std::string> PopupTexts(HMENU menu)
{
    std::vector<std::string> shown;
    // The null check on the menu makes a missing popup yield an empty list rather than a call on a
    // null handle.
    for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) {
        platform::ui::MenuItemView item;
        platform::ui::GetMenuItemView(menu, i, item);
        // Separators are tested first and shown only as "|", so their text plays no part.
        if (item.flags & MF_SEPARATOR) {
            shown.emplace_back("|");
        } else {
            // Either the greyed or the disabled flag adds the dash, so a greyed "Audio" reads
            // "Audio-".
            shown.push_back(std::string(item.text) + ((item.flags & (MF_GRAYED | MF_DISABLED)) ? "-" : ""));
        }
    }
    return shown;
}

// Answers popups with the next command of a list (0 dismisses) and keeps what each showed; answers
// dialogs through a driver, and message boxes with OK.
class PopupOperator : public reelo::test::DialogOperator {
public:
    // Commands handed to successive popups in order; once they run out, every further popup gets 0
    // and is dismissed.
    std::vector<UINT> answers;
    // One entry per popup answered, so its size counts how many popups the window showed.
    std::vector<std::vector<std::string>> shown;

protected:
    // Any request other than a popup gets no answer here, which leaves dialogs and message boxes
    // to the DialogOperator base.
    std::optional<int> Answer(const platform::ui::ModalRequest& request) override
    {
        if (request.type != platform::ui::kPopupMenuRequest) {
            return std::nullopt;
        }
        // The popup's items are read while the request is being answered, before the chosen
        // command is returned.
        shown.push_back(PopupTexts(platform::ui::TrackedPopupMenu()));
        // The index moves on even past the end of the list, so every later popup is answered with
        // 0.
        const UINT answer = m_next < answers.size() ? answers[m_next] : 0;
        ++m_next;
        return static_cast<int>(answer);
    }

private:
    // Index of the next answer. It is never reset, so one operator answers all popups across the
    // several commands of a test.
    size_t m_next = 0;
};

class MainWindowPopupsTest : public reelo::test::PlayerWindowTest {
protected:
    void SetUp() override
    {
        // No language module: the built-in texts.
        UnloadLanguageModule();
        // The base setup runs after the unload, so the window it builds already has the built-in
        // texts that the expected popup lists spell out.
        PlayerWindowTest::SetUp();
    }
    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        // The multiscreen channel preference is put back to 1 after every test, so a value stored
        // during one test does not reach the next.
        SetMaxFullFPSMultiscreenChannels(1);
    }

    // Each name gets a fresh scratch subfolder holding `count` MLHF files, so repeated opens, such
    // as the Data test's loop, never share files.
    CPlayerDlg& Open(const std::string& name, int count, bool posText = false)
    {
        return PlayerWindowTest::Open(reelo::test::MakeMlhfFiles(reelo::test::FreshScratchSubfolder(name),
                                                                 "pop", count, PopupsFootage(posText)));
    }

    // A command, and the commands it posts (a popup's choice) carried out.
    void Command(UINT id)
    {
        // SendMessageA returns only once the handler has run; the pump that follows then carries
        // out what the handler posted.
        SendMessageA(m_dialog->m_hWnd, WM_COMMAND, id, 0);
        platform::ui::PumpPendingMessages();
    }
};

TEST_F(MainWindowPopupsTest, ExportPopupOffersTheExportsAndRunsTheChosenOne)
{
    CPlayerDlg& dialog = Open("export_popup", 1);
    PopupOperator popups;
    // The first opening is dismissed, so nothing runs; the second picks the full-image BMP export.
    popups.answers = {0, ID_EXPORT_BMP_FULL};
    Command(IDC_EXPORT);
    ASSERT_EQ(popups.shown.size(), 1u);
    // The expectation for Authentic Video is taken from the main menu's own state, so the popup is
    // only required to agree with it.
    const bool authentic =
        (GetMenuState(dialog.GetMainMenu(), ID_EXPORT_AUTHENTIC, MF_BYCOMMAND) & MF_GRAYED) == 0;
    // Footage without audio: Audio is grey; Authentic Video as the main menu has it.
    EXPECT_EQ(popups.shown[0], (std::vector<std::string>{"BMP Full Image", "BMP Current Image",
                                                         "JPG Full Image", "JPG Current Image", "|", "AVI",
                                                         authentic ? "Authentic Video" : "Authentic Video-",
                                                         "File Stream", "Audio-"}));
    // Dismissing the popup ran no command, so no dialog came up.
    EXPECT_EQ(popups.dialogs.size(), 0u);
    // The chosen item runs its command: the still's save dialog comes up (and is cancelled).
    Command(IDC_EXPORT);
    EXPECT_EQ(popups.shown.size(), 2u);
    EXPECT_EQ(popups.dialogs.size(), 1u);
}

TEST_F(MainWindowPopupsTest, AnalyticsPopupIsFilledByTheSourceAndItsItemsReachIt)
{
    CPlayerDlg& dialog = Open("analytics_popup", 1);
    CVideoSource* source = dialog.GetSource(0);
    CMenu expected;
    ASSERT_TRUE(expected.CreatePopupMenu());
    // Filled directly by the source, so the popup must match it item for item, greyed states
    // included.
    source->AppendAnalyticsMenu(&expected);
    PopupOperator popups;
    popups.answers = {0};
    Command(IDC_ANALYTICS);
    ASSERT_EQ(popups.shown.size(), 1u);
    EXPECT_EQ(popups.shown[0], PopupTexts(expected.GetSafeHmenu()));
    EXPECT_FALSE(popups.shown[0].empty());
    // Toggling a setting through its command changes nothing the source refuses, and never fails.
    for (UINT i = 0; i < 12; ++i) {
        Command(CVideoSource::kAnalyticsMenuFirst + i);
    }
    // The window still holding its single feed after the twelve commands is the only outcome
    // checked.
    EXPECT_EQ(dialog.GetFeedCount(), 1);
}

TEST_F(MainWindowPopupsTest, SyncPopupOnRightClickMirrorsTheSyncMenuAndRunsItsCommands)
{
    CPlayerDlg& dialog = Open("sync_popup", 2);
    // Both feeds start on the bus, and slot 1 is made current, so each step's popup acts on the
    // second feed.
    Command(ID_SYNC_ALL);
    dialog.SelectSlot(1);
    HWND sync = GetDlgItem(dialog.m_hWnd, IDC_SYNC);
    PopupOperator popups;
    popups.answers = {ID_UNSYNC_PLAYBACK, ID_SYNC_THIS_PLAYBACK, ID_UNSYNC_ALL, ID_SYNC_ALL};
    struct Step {
        std::vector<std::string> shown;
        std::vector<bool> after;
    };
    // Step by step: unsync this playback leaves feed 1 off the bus (true, false); sync this brings
    // it back (true, true); unsync all clears both; sync all joins both. Each shown list is the
    // popup before that step's choice.
    const std::vector<Step> steps = {
        {{"Unsync Playback", "Unsync All Playbacks", "|", "Sync this Playback-",
          "Sync this Playback and Set Camera Timestamp-", "Sync All Playbacks and Set Camera Timestamp-"},
         {true, false}},
        {{"Unsync Playback-", "Unsync All Playbacks", "|", "Sync this Playback",
          "Sync this Playback and Set Camera Timestamp", "Sync All Playbacks and Set Camera Timestamp-"},
         {true, true}},
        {{"Unsync Playback", "Unsync All Playbacks", "|", "Sync this Playback-",
          "Sync this Playback and Set Camera Timestamp-", "Sync All Playbacks and Set Camera Timestamp-"},
         {false, false}},
        {{"Unsync Playback-", "Unsync All Playbacks-", "|", "Sync this Playback",
          "Sync this Playback and Set Camera Timestamp-", "Sync All Playbacks and Set Camera Timestamp"},
         {true, true}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        // The button tells the window of the right click (NM_RCLICK).
        SendMessageA(sync, WM_RBUTTONUP, 0, MAKELPARAM(3, 3));
        platform::ui::PumpPendingMessages();
        ASSERT_EQ(popups.shown.size(), i + 1);
        EXPECT_EQ(popups.shown[i], steps[i].shown);
        EXPECT_EQ(dialog.GetFeed(0)->IsSynchronized() != FALSE, steps[i].after[0]);
        EXPECT_EQ(dialog.GetFeed(1)->IsSynchronized() != FALSE, steps[i].after[1]);
    }
    // A right click elsewhere is not the sync button's, and a disabled sync button offers none.
    SendMessageA(GetDlgItem(dialog.m_hWnd, IDC_START), WM_RBUTTONUP, 0, MAKELPARAM(3, 3));
    EnableWindow(sync, FALSE);
    SendMessageA(sync, WM_RBUTTONUP, 0, MAKELPARAM(3, 3));
    EnableWindow(sync, TRUE);
    platform::ui::PumpPendingMessages();
    // Neither the click on another button nor the click on the disabled sync button added a popup.
    EXPECT_EQ(popups.shown.size(), steps.size());

    // Default Synchronized Playback flips the preference and its check mark.
    const DWORD before = GetDefaultSynchronizedPlayback();
    // The first command flips the stored preference and its check mark; the second restores the
    // value read before.
    Command(ID_DEFAULT_SYNC);
    EXPECT_EQ(GetDefaultSynchronizedPlayback(), before ? 0u : 1u);
    EXPECT_EQ(MenuItemChecked(dialog.GetMainMenu(), ID_DEFAULT_SYNC), before == 0);
    Command(ID_DEFAULT_SYNC);
    EXPECT_EQ(GetDefaultSynchronizedPlayback(), before);
}

TEST_F(MainWindowPopupsTest, UserFrameRateComesFromTheDialogAndRecordingRateGoesBack)
{
    CPlayerDlg& dialog = Open("user_fps", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    HMENU menu = dialog.GetMainMenu();
    // A new feed plays at its recorded rate, so User is unchecked and Recording is checked.
    ASSERT_FALSE(feed->UseUserFPS());
    PopupOperator operatorAnswers;
    std::string shownRate;
    std::string typed;
    // With nothing to type, the driver only reads the field and returns without OK, which the case
    // list treats as Cancel.
    operatorAnswers.drive = [&](HWND window) {
        HWND edit = GetDlgItem(window, CFPSDlg::kRateEditId);
        char text[32] = {};
        GetWindowTextA(edit, text, sizeof text);
        shownRate = text;
        if (!typed.empty()) {
            SetWindowTextA(edit, typed.c_str());
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    };
    // Each case checks what the dialog showed on opening against the previous case's shownNext,
    // then the feed's flag, its rate and both check marks.
    struct Case {
        std::string typed; // empty: Cancel
        bool useUser;
        double rate;
        std::string shownNext;
    };
    // The dialog opens with the feed's rate (25 as the footage was recorded).
    const Case cases[] = {
        {"", false, 25.0, "25"},
        {"12", true, 12.0, "12"},
        {"0", true, 12.0, "12"}, // refused by the dialog: nothing changes
        {"99", true, 99.0, "99"},
    };
    // Starts at the recorded 25; after each case it becomes the rate the next opening should show.
    std::string expectShown = "25";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        typed = c.typed;
        Command(ID_FPS_USER);
        EXPECT_EQ(shownRate, expectShown);
        EXPECT_EQ(feed->UseUserFPS() != FALSE, c.useUser);
        EXPECT_DOUBLE_EQ(feed->GetUserFPS(), c.rate);
        EXPECT_EQ(MenuItemChecked(menu, ID_FPS_USER), c.useUser);
        EXPECT_EQ(MenuItemChecked(menu, ID_FPS_RECORDING), !c.useUser);
        expectShown = c.shownNext;
    }
    // A rate the dialog cannot show as it is opens it at the nearest whole number it accepts.
    const struct {
        // Worked values: 29.97 opens as 29; 0.5 and -3 open as 1; 250 and 1e300 open as 99. The
        // field therefore holds 1 to 99.
        double rate;
        const char* shown;
    } rates[] = {{29.97, "29"}, {0.5, "1"}, {250.0, "99"}, {1e300, "99"}, {-3.0, "1"}};
    // Every opening below is cancelled; only the shown text is checked.
    typed.clear();
    for (const auto& r : rates) {
        SCOPED_TRACE(r.rate);
        feed->SetUserFPS(r.rate);
        Command(ID_FPS_USER);
        EXPECT_EQ(shownRate, r.shown);
    }
    feed->SetUserFPS(99.0);
    // Going back to the recording rate clears the flag but keeps 99 as the user rate.
    Command(ID_FPS_RECORDING);
    EXPECT_FALSE(feed->UseUserFPS());
    EXPECT_DOUBLE_EQ(feed->GetUserFPS(), 99.0); // kept for the next time
    EXPECT_TRUE(MenuItemChecked(menu, ID_FPS_RECORDING));
    EXPECT_FALSE(MenuItemChecked(menu, ID_FPS_USER));
}

TEST_F(MainWindowPopupsTest, ToggleCommandsFlipTheirStateTheirPreferenceAndTheirCheckMark)
{
    CPlayerDlg& dialog = Open("toggles", 1);
    CVideoSource* source = dialog.GetSource(0);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    HMENU menu = dialog.GetMainMenu();
    struct Case {
        UINT command;
        std::function<bool()> state;
        std::function<DWORD()> preference;
    };
    // Each case pairs a command with the source or feed state it flips and the stored preference
    // that must follow.
    const Case cases[] = {
        {ID_REALTIME_AUTH, [&] { return source->GetCrossFailedFrames() != FALSE; }, GetRealTimeAuthEnabled},
        {ID_USE_VGA_ACCELERATION,
         [&] { return source->GetRendererOption() == CVideoSource::kRendererHardware; },
         GetDirectDrawEnabled},
        {ID_VISUAL_TRACKING, [&] { return feed->IsMotionZoneDisplay() != FALSE; }, GetMotionTrackEnabled},
        {ID_TOGGLE_OSD, [&] { return source->GetPosOverlayOn() != FALSE; }, GetOSDEnabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Two rounds per command switch it on and then off again, so each case ends in the state
        // it began in.
        for (int round = 0; round < 2; ++round) {
            const bool before = c.state();
            Command(c.command);
            EXPECT_EQ(c.state(), !before);
            EXPECT_EQ(c.preference() != 0, !before);
            EXPECT_EQ(MenuItemChecked(menu, c.command), !before);
            // The picture is drawn again after each.
            EXPECT_TRUE(
                reelo::test::PumpUntil([&] { return dialog.HasCurrentFeed(TRUE) != FALSE; }, kPopupsWaitMs));
        }
    }
}

TEST_F(MainWindowPopupsTest, VisualTrackingSettingsTakeTheDialogsSensitivity)
{
    CPlayerDlg& dialog = Open("motion_settings", 1);
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    const int before = feed->GetMotionSensitivity();
    PopupOperator operatorAnswers;
    int shownPosition = -1;
    bool confirm = false;
    // The driver moves the slider to 20 and sends the dialog the scroll message a released drag
    // would send. It presses OK only when confirm is set.
    operatorAnswers.drive = [&](HWND window) {
        HWND slider = GetDlgItem(window, CMotionTrackDlg::kSliderId);
        shownPosition = static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0));
        SendMessageA(slider, TBM_SETPOS, TRUE, 20);
        SendMessageA(window, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 20), reinterpret_cast<LPARAM>(slider));
        if (confirm) {
            SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
    };
    Command(ID_VISUAL_TRACKING_SETTINGS); // cancelled
    // The slider shows kSensitivityBase minus the sensitivity, so position 20 stands for a
    // sensitivity of kSensitivityBase - 20.
    EXPECT_EQ(shownPosition, CMotionTrackDlg::kSensitivityBase - before);
    EXPECT_EQ(feed->GetMotionSensitivity(), before);
    confirm = true;
    Command(ID_VISUAL_TRACKING_SETTINGS);
    EXPECT_EQ(feed->GetMotionSensitivity(), CMotionTrackDlg::kSensitivityBase - 20);
    EXPECT_EQ(operatorAnswers.dialogs.size(), 2u);
}

TEST_F(MainWindowPopupsTest, DataCommandsSetTheTextOverlayOnlyWithPointOfSaleData)
{
    for (bool posText : {false, true}) {
        SCOPED_TRACE(posText);
        CPlayerDlg& dialog = Open(posText ? "data_pos" : "data_plain", 1, posText);
        CVideoSource* source = dialog.GetSource(0);
        ASSERT_EQ(source->HasPosData() != FALSE, posText);
        HMENU menu = dialog.GetMainMenu();
        // Stored values are preset so that they differ from what the commands choose: infinite
        // dwell, 8 lines and size 8 against 5000, 25 and 14.
        SetOSDDwell(kOSDDwellInfinite);
        SetOSDNumLines(8);
        SetOSDFontSize(8);
        struct Case {
            UINT command;
            std::function<LONG()> sourceValue;
            std::function<DWORD()> stored;
            LONG value;
        };
        // Item offsets map to values: dwell +1 is 5000, lines +3 is 25 and font size +4 is 14.
        const Case cases[] = {
            {ID_DWELL_FIRST + 1, [&] { return source->GetPosDwellTime(); }, GetOSDDwell, 5000},
            {ID_LINES_FIRST + 3, [&] { return source->GetPosLineCount(); }, GetOSDNumLines, 25},
            {ID_FONT_SIZE_FIRST + 4, [&] { return source->GetPosFontSize(); }, GetOSDFontSize, 14},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.command);
            const LONG before = c.sourceValue();
            const DWORD storedBefore = c.stored();
            Command(c.command);
            // The slot remembers the choice either way; the menu checks it.
            EXPECT_TRUE(MenuItemChecked(menu, c.command));
            // Without point-of-sale data, both the source value and the stored preference keep
            // what they had before the command.
            EXPECT_EQ(c.sourceValue(), posText ? c.value : before);
            EXPECT_EQ(c.stored(), posText ? static_cast<DWORD>(c.value) : storedBefore);
        }
        EXPECT_EQ(dialog.GetSlot(0).dwellMenuId, ID_DWELL_FIRST + 1);
        EXPECT_EQ(dialog.GetSlot(0).linesMenuId, ID_LINES_FIRST + 3);
        EXPECT_EQ(dialog.GetSlot(0).fontSizeMenuId, ID_FONT_SIZE_FIRST + 4);
        // The window is destroyed and released so that the next iteration's Open builds a new one
        // from the other footage.
        m_dialog->DestroyWindow();
        m_dialog.reset();
    }
}

TEST_F(MainWindowPopupsTest, ColumnsToggleAndTheTextExportWritesTheRows)
{
    CPlayerDlg& dialog = Open("data_columns", 1, true);
    CVideoSource* source = dialog.GetSource(0);
    ASSERT_TRUE(source->HasPosData());
    ASSERT_GT(source->GetPosColumnCount(), 1);
    const BOOL raw = source->IsPosTimeRaw();
    const bool visible = source->IsPosColumnVisible(1) != FALSE;
    // Set to 1 beforehand so the test can see that a column toggle clears it.
    SetCFGFileSettings(1);
    Command(ID_COLUMN_FIRST + 1);
    EXPECT_EQ(source->IsPosColumnVisible(1) != FALSE, !visible);
    // The stored column visibility is read under the source's raw-time flag, the same one the
    // source reports.
    EXPECT_EQ(GetOSDColumnVisible(1, raw) != 0, !visible);
    EXPECT_EQ(GetCFGFileSettings(), 0u);
    Command(ID_COLUMN_FIRST + 1);
    EXPECT_EQ(source->IsPosColumnVisible(1) != FALSE, visible);
    // A column the source does not have changes nothing.
    Command(ID_COLUMN_FIRST + 999);
    EXPECT_EQ(source->IsPosColumnVisible(1) != FALSE, visible);

    const std::string path = reelo::test::FreshScratchSubfolder("data_export_out") + "/rows.txt";
    PopupOperator operatorAnswers;
    // The save dialog is answered by writing the path into its window; every other request is
    // answered with OK.
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        if (request.kind == platform::ui::ModalRequest::Kind::Dialog) {
            SetWindowTextA(request.window, path.c_str());
            return IDOK;
        }
        return IDOK;
    });
    Command(ID_DATA_POS_EXPORT);
    // The export ran to completion if the chosen file now holds some text.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << path;
}

TEST_F(MainWindowPopupsTest, FrameNumberFieldSelectsItsTextOnFocus)
{
    CPlayerDlg& dialog = Open("frame_field", 1);
    HWND edit = GetDlgItem(dialog.m_hWnd, IDC_FRAME_NUMBER);
    SetWindowTextA(edit, "1234");
    // The caret sits inside the text, so a selection of the whole text can only come from the
    // focus handling.
    SendMessageA(edit, EM_SETSEL, 2, 2);
    SendMessageA(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_FRAME_NUMBER, EN_SETFOCUS),
                 reinterpret_cast<LPARAM>(edit));
    // Both start at 9, so a selection that was never written would fail the checks below.
    DWORD start = 9;
    DWORD end = 9;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(end, 4u);
}

TEST_F(MainWindowPopupsTest, ControlBarTakesTheSlidersRangeMarksAndPositionAndItsDragMovesOneFeed)
{
    CPlayerDlg& dialog = Open("bar_marks", 2);
    // The marks are set with the feeds apart, so that no seek of the other feed moves this one. The
    // pauses start the feeds' threads again, which first handle what was queued while the indexes
    // loaded (each feed's go-to-start); the marks come after that.
    Command(ID_UNSYNC_ALL);
    // Slot 0 is made current, so the markers and seeks below act on feed 0's slider.
    dialog.SelectSlot(0);
    CPlaybackFeed* feed = dialog.GetFeed(0);
    CPlaybackFeed* other = dialog.GetFeed(1);
    // Both feeds' go-to-start requests must drain first, or one could land after a mark and move
    // the slider.
    ASSERT_TRUE(reelo::test::PumpUntil(
        [&] { return feed->GetQueuedCount() == 0 && other->GetQueuedCount() == 0; }, kPopupsWaitMs));
    HWND slotSlider = dialog.GetSlider(0)->GetSafeHwnd();
    // Seeks feed 0 and waits until its slot slider shows that frame, so each mark is taken at the
    // intended frame.
    const auto seekShown = [&](LONG frame) {
        feed->SeekToFrame(frame);
        EXPECT_TRUE(reelo::test::PumpUntil(
            [&] { return SendMessageA(slotSlider, TBM_GETPOS, 0, 0) == frame; }, kPopupsWaitMs))
            << frame;
    };
    seekShown(6);
    Command(IDC_MARKERS); // start mark at 6
    seekShown(30);
    Command(IDC_MARKERS); // end mark at 30
    seekShown(12);
    // The slot slider's selection is the marked range, 6 to 30, while the position stays at 12.
    EXPECT_EQ(SendMessageA(slotSlider, TBM_GETSELSTART, 0, 0), 6);
    EXPECT_EQ(SendMessageA(slotSlider, TBM_GETSELEND, 0, 0), 30);
    reelo::test::SaveWindowScreenshot(dialog.m_hWnd, "main_window_marks");
    // Read before syncing, to prove below that the other feed actually moved to 12.
    const LONG otherBefore = other->GetCurrentFrame();
    // On the bus again, the current feed takes the others to its time (12) before going full screen.
    Command(ID_SYNC_ALL);
    // The failure message prints both feeds' frames, queue lengths and sync flags to show which
    // side stalled.
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return other->GetCurrentFrame() == 12; }, kPopupsWaitMs))
        << other->GetCurrentFrame() << " " << feed->GetCurrentFrame() << " " << other->GetQueuedCount() << " "
        << feed->GetQueuedCount() << " " << other->IsSynchronized() << feed->IsSynchronized();
    EXPECT_NE(otherBefore, 12);

    Command(kFullScreenKeyCommand);
    // The control bar exists only in full screen.
    ASSERT_TRUE(dialog.IsFullScreen());
    CControlBarDlg* bar = dialog.GetControlBar();
    ASSERT_NE(bar, nullptr);
    HWND barSlider = GetDlgItem(bar->m_hWnd, IDC_BAR_SLIDER);
    const auto barValue = [&](UINT message) {
        return static_cast<LONG>(SendMessageA(barSlider, message, 0, 0));
    };
    EXPECT_EQ(barValue(TBM_GETRANGEMIN), 0);
    // The range runs from 0 to kPopupsFrames - 1, the last frame of the 40-frame clip.
    EXPECT_EQ(barValue(TBM_GETRANGEMAX), kPopupsFrames - 1);
    EXPECT_EQ(barValue(TBM_GETSELSTART), 6);
    EXPECT_EQ(barValue(TBM_GETSELEND), 30);
    EXPECT_EQ(barValue(TBM_GETPOS), 12);
    reelo::test::SaveWindowScreenshot(bar->m_hWnd, "control_bar_marks");

    // Markers in full screen: the bar's selection follows (cleared, then a new start mark).
    Command(IDC_MARKERS);
    // After the markers command, the bar's selection must equal the slot slider's, whatever the
    // new range is.
    EXPECT_EQ(barValue(TBM_GETSELSTART), static_cast<LONG>(SendMessageA(slotSlider, TBM_GETSELSTART, 0, 0)));
    EXPECT_EQ(barValue(TBM_GETSELEND), static_cast<LONG>(SendMessageA(slotSlider, TBM_GETSELEND, 0, 0)));

    // A drag of the bar's slider seeks the feed through the main window; only that feed moves.
    MSG down{};
    // A mouse press on the bar's slider, passed through PreTranslateMessage the way the message
    // loop would, starts the drag in the main window.
    down.hwnd = barSlider;
    down.message = WM_LBUTTONDOWN;
    bar->PreTranslateMessage(&down);
    // Each step moves the thumb and sends the tracking scroll. The feed reaches the frame before
    // SendMessageA returns, and during the drag it is off the bus.
    for (LONG position : {20L, 25L}) {
        SendMessageA(barSlider, TBM_SETPOS, TRUE, position);
        SendMessageA(bar->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position),
                     reinterpret_cast<LPARAM>(barSlider));
        EXPECT_EQ(feed->GetCurrentFrame(), position);
        EXPECT_EQ(SendMessageA(slotSlider, TBM_GETPOS, 0, 0), position);
        EXPECT_TRUE(dialog.IsSliderDragging());
        EXPECT_FALSE(feed->IsSynchronized());
    }
    // A copy of the press with the message changed, so the release comes from the same slider.
    MSG up = down;
    up.message = WM_LBUTTONUP;
    bar->PreTranslateMessage(&up);
    EXPECT_FALSE(dialog.IsSliderDragging());
    // Full screen keeps the feed off the bus until it ends; then it rejoins.
    EXPECT_FALSE(feed->IsSynchronized());
    platform::ui::PumpPendingMessages();
    // The other feed stayed at 12 throughout, so the drag moved only the current feed.
    EXPECT_EQ(other->GetCurrentFrame(), 12);
    // Leaving full screen puts the feed back on the bus.
    Command(kFullScreenKeyCommand);
    EXPECT_FALSE(dialog.IsFullScreen());
    EXPECT_TRUE(feed->IsSynchronized());
}

} // namespace
