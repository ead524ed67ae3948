// The main window's menu rules applied to real footage, the Audio menu's manual alignment, and the
// markers item after opening files.
#include "player/window/player_dlg.h"

#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/icons.h"
#include "platform/ui/icons_internal.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/screenshot.h"
#include "player/dialogs/audio_alignment_dlg.h"
#include "player/playback/playback_feed.h"
#include "player/playback/player_preferences.h"
#include "player/window/main_menu.h"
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

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using namespace reelo::test;

constexpr DWORD kWiringWaitMs = 60000;

// Answers the file dialog with the given text (one path a line) or Cancel, the alignment dialog
// through a driver, and message boxes with OK; keeps what was asked.
class WiringOperator : public DialogOperator {
public:
    std::string chosenFiles;
    int fileDialogs = 0;

protected:
    std::optional<int> Answer(const platform::ui::ModalRequest& request) override
    {
        if (request.type != platform::ui::kFileOpenRequest) {
            return std::nullopt;
        }
        ++fileDialogs;
        if (chosenFiles.empty()) {
            return IDCANCEL;
        }
        SetWindowTextA(request.window, chosenFiles.c_str());
        return IDOK;
    }
};

class MainWindowWiringTest : public reelo::test::PlayerWindowTest {
protected:
    MainWindowWiringTest() : PlayerWindowTest(false, "MainWindowWiring") {}

    void TearDown() override
    {
        PlayerWindowTest::TearDown();
        SetAudioAlignmentMilliSec("0");
    }

    void Command(UINT id)
    {
        SendMessageA(m_dialog->m_hWnd, WM_COMMAND, id, 0);
        platform::ui::PumpPendingMessages();
    }
};

TEST_F(MainWindowWiringTest, ManualAlignmentStoresTheDialogsValueAndTheFileDialogResetsIt)
{
    // A new window starts from no alignment.
    SetAudioAlignmentMilliSec("250");
    CPlayerDlg& dialog = OpenWindow();
    EXPECT_STREQ(GetAudioAlignmentMilliSec(), "0");

    HMENU menu = dialog.GetMainMenu();
    HMENU audio = GetSubMenu(menu, kMenuAudio);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(GetMenuItemID(audio, 1), ID_AUDIO_ALIGNMENT);
    EXPECT_EQ(ID_AUDIO_ALIGNMENT, 32914u);
    EXPECT_TRUE(IsBuiltMenuCommand(ID_AUDIO_ALIGNMENT));
    EXPECT_FALSE(MenuItemGreyed(menu, ID_AUDIO_ALIGNMENT));

    WiringOperator answers;
    std::string shown;
    std::string typed = "-300";
    answers.drive = [&](HWND window) {
        char text[64] = {};
        HWND edit = GetDlgItem(window, CAudioAlignmentDlg::kAlignmentEditId);
        GetWindowTextA(edit, text, sizeof text);
        shown = text;
        SetWindowTextA(edit, typed.c_str());
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    };
    Command(ID_AUDIO_ALIGNMENT);
    ASSERT_EQ(answers.dialogs.size(), 1u);
    EXPECT_EQ(answers.dialogs[0], static_cast<UINT>(CAudioAlignmentDlg::IDD));
    EXPECT_EQ(shown, "0");
    EXPECT_STREQ(GetAudioAlignmentMilliSec(), "-300");
    // A refused value keeps the stored one (the dialog stays open and is then cancelled).
    typed = "2500";
    Command(ID_AUDIO_ALIGNMENT);
    EXPECT_EQ(shown, "-300");
    EXPECT_STREQ(GetAudioAlignmentMilliSec(), "-300");
    answers.boxes.clear();

    // The file dialog: a cancelled Add keeps the alignment; an Open that chose files resets it, even
    // when the file does not open.
    Command(ID_FILE_ADD);
    EXPECT_EQ(answers.fileDialogs, 1);
    EXPECT_STREQ(GetAudioAlignmentMilliSec(), "-300");
    answers.chosenFiles = m_folder + "/missing.mjp";
    Command(ID_FILE_OPEN);
    EXPECT_EQ(answers.fileDialogs, 2);
    EXPECT_STREQ(GetAudioAlignmentMilliSec(), "0");
    SetAudioAlignmentMilliSec("120");
    Command(ID_FILE_ADD);
    EXPECT_STREQ(GetAudioAlignmentMilliSec(), "0");
}

TEST_F(MainWindowWiringTest, MenuBarFollowsTheCurrentFootage)
{
    FootageFixtureOptions withPos;
    withPos.withPosText = true;
    const std::vector<std::string> paths = {Footage(kFootageTypeMlhf, "verifiable.mjp", withPos),
                                            Footage(kFootageTypeFrameInfo, "plain.mjp")};
    CPlayerDlg& dialog = OpenWindow();
    dialog.OpenFiles(paths, FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), 2);
    WaitReady();
    HMENU menu = dialog.GetMainMenu();

    struct Expected {
        int slot;
        bool checks; // frame checksums: Authenticate Video and Real-Time Authentication
        bool grid;   // motion grids: Visual Tracking and its settings
        bool data;   // point-of-sale text: the Data menu
    };
    const Expected cases[] = {{0, true, true, true}, {1, false, false, false}, {0, true, true, true}};
    for (const Expected& c : cases) {
        SCOPED_TRACE(c.slot);
        dialog.SelectSlot(c.slot);
        ASSERT_TRUE(
            reelo::test::PumpUntil([&] { return dialog.HasCurrentFeed(TRUE) != FALSE; }, kWiringWaitMs));
        dialog.RefreshControls();
        EXPECT_EQ(MenuItemGreyed(menu, IDC_AUTHENTICATE), !c.checks);
        EXPECT_EQ(MenuItemGreyed(menu, ID_REALTIME_AUTH), !c.checks);
        EXPECT_EQ(MenuItemGreyed(menu, ID_VISUAL_TRACKING), !c.grid);
        EXPECT_EQ(MenuItemGreyed(menu, ID_VISUAL_TRACKING_SETTINGS), !c.grid);
        const UINT data = GetMenuState(menu, kMenuData, MF_BYPOSITION);
        EXPECT_EQ((data & MF_GRAYED) == 0, c.data);
        EXPECT_EQ(IsWindowEnabled(GetDlgItem(dialog.m_hWnd, IDC_AUTHENTICATE)) != FALSE, c.checks);
    }

    // The Columns items carry the visible columns' check marks, also after a column is switched.
    dialog.SelectSlot(0);
    CVideoSource* source = dialog.GetSource(0);
    ASSERT_TRUE(source->HasPosData());
    ASSERT_GT(source->GetPosColumnCount(), 1);
    const auto checksFollowColumns = [&] {
        for (int i = 0; i < source->GetPosColumnCount(); ++i) {
            EXPECT_EQ(MenuItemChecked(menu, ID_COLUMN_FIRST + static_cast<UINT>(i)),
                      source->IsPosColumnVisible(i) != FALSE)
                << i;
        }
    };
    checksFollowColumns();
    // POS/ATM Search is offered for text with stored times.
    EXPECT_EQ(MenuItemGreyed(menu, ID_DATA_POS_SEARCH), source->IsPosTimeRaw() != FALSE);
    const bool visible = source->IsPosColumnVisible(1) != FALSE;
    Command(ID_COLUMN_FIRST + 1);
    EXPECT_EQ(source->IsPosColumnVisible(1) != FALSE, !visible);
    EXPECT_EQ(MenuItemChecked(menu, ID_COLUMN_FIRST + 1), !visible);
    checksFollowColumns();
    // The stored choice of the column group wins over what a source was told.
    source->SetPosColumnVisible(1, visible ? TRUE : FALSE);
    dialog.UpdateMenus();
    EXPECT_EQ(source->IsPosColumnVisible(1) != FALSE, !visible);
    checksFollowColumns();
    Command(ID_COLUMN_FIRST + 1);
    EXPECT_EQ(source->IsPosColumnVisible(1) != FALSE, visible);
}

TEST_F(MainWindowWiringTest, OpeningFilesShowsTheFirstRangeActionAgain)
{
    const std::string first = Footage(kFootageTypeMlhf, "first.mjp");
    const std::string second = Footage(kFootageTypeMlhf, "second.mjp");
    CPlayerDlg& dialog = OpenWindow();
    HWND markers = GetDlgItem(dialog.m_hWnd, IDC_MARKERS);
    ASSERT_NE(markers, nullptr);
    const auto tip = [&] {
        CString text;
        dialog.GetToolTips()->GetText(text, CWnd::FromHandle(markers));
        return std::string(static_cast<LPCSTR>(text));
    };
    struct Shown {
        const char* menuText;
        const char* tip;
        UINT icon;
    };
    const Shown startNext{"Marker -> Start Range\tCtrl+M", "Start Range", 184};
    const Shown clearNext{"Marker -> Clear\tCtrl+M", "Clear", 183};
    const auto expectShown = [&](const Shown& shown) {
        EXPECT_EQ(dialog.GetMarkerMenuText(), shown.menuText);
        EXPECT_EQ(tip(), shown.tip);
        EXPECT_EQ(ButtonIconId(dialog.m_hWnd, IDC_MARKERS), shown.icon);
    };

    const struct {
        const char* name;
        std::vector<std::string> paths;
        BOOL add;
        int feeds;
    } openings[] = {
        {"open", {first}, FALSE, 1},
        {"add", {second}, TRUE, 2},
        {"open again", {second}, FALSE, 1},
    };
    for (const auto& opening : openings) {
        SCOPED_TRACE(opening.name);
        dialog.OpenFiles(opening.paths, opening.add);
        ASSERT_EQ(dialog.GetFeedCount(), opening.feeds);
        WaitReady();
        EXPECT_EQ(dialog.GetMarkerAction(), 0);
        expectShown(startNext);
        // A start and an end mark: the next action clears them.
        Command(IDC_MARKERS);
        Command(IDC_MARKERS);
        EXPECT_EQ(dialog.GetMarkerAction(), 2);
        expectShown(clearNext);
    }
    EXPECT_TRUE(platform::ui::SaveWindowPicture(
        dialog.m_hWnd, reelo::test::TestPicturePath("player_markers_after_open.png").c_str()));
    // Closing a file keeps the remembered action and what shows it.
    dialog.OnFileClose();
    expectShown(clearNext);
}

} // namespace
