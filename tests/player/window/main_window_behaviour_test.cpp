// The main window as a new operator meets it: keys typed in a dialog stay in the dialog, a greyed
// command's key does nothing, the menus keep their state across a modal dialog, every path that does
// not open is named, a refused seventeenth file moves no feed, and full screen shows the picture at
// once. Keys arrive as the window system's key events and take the whole way through the
// application's filter.
#include "core/language_module.h"
#include "footage/source/video_source.h"
#include "platform/ui/common_dialogs.h"
#include "platform/ui/menu_internal.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/screenshot.h"
#include "platform/ui/window_class_internal.h"
#include "player/app/footage_paths.h"
#include "player/app/player_app.h"
#include "player/dialogs/about_dlg.h"
#include "player/dialogs/fps_dlg.h"
#include "player/playback/playback_feed.h"
#include "player/window/player_dlg.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/test_environment.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenuBar>
#include <QWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

using platform::ui::ModalRequest;
using reelo::test::kPlayerWindowWaitMs;

constexpr int kBehaviourFrames = 20;

class MainWindowBehaviourTest : public reelo::test::PlayerWindowTest {
protected:
    void SetUp() override
    {
        PlayerWindowTest::SetUp();
        // The application object's filter translates the main window's keys, as in the program.
        LoadPlayerAccelerators();
    }

    // A key pressed and released over the window's widget, with the modifiers held.
    static void Key(HWND window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* widget = platform::ui::WidgetFromHandle(window);
        ASSERT_NE(widget, nullptr);
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, key, modifiers);
        QCoreApplication::sendEvent(widget, &release);
        // The modifier keys are let go too, as on a keyboard: the window layer keeps the modifiers
        // of the last input event as the key state, so a held Ctrl would otherwise outlast this
        // test (the next test's accelerators then see Ctrl+End instead of End).
        Qt::KeyboardModifiers held = modifiers;
        for (const auto& [modifier, modifierKey] :
             {std::pair{Qt::ControlModifier, Qt::Key_Control}, std::pair{Qt::ShiftModifier, Qt::Key_Shift},
              std::pair{Qt::AltModifier, Qt::Key_Alt}}) {
            if (held & modifier) {
                // Built with the state before the release, as a keyboard reports it; the event's
                // modifiers() then leave the released modifier out.
                QKeyEvent letGo(QEvent::KeyRelease, modifierKey, held);
                QCoreApplication::sendEvent(widget, &letGo);
                held &= ~modifier;
            }
        }
        platform::ui::PumpPendingMessages();
    }

    std::vector<std::string> MakeFiles(const std::string& area, int count)
    {
        return reelo::test::MakeMlhfFiles(reelo::test::FreshScratchSubfolder(area), "feed", count,
                                          reelo::test::SmallH264Footage(kBehaviourFrames));
    }

    // Seeks the feed and waits until every feed shows the frame and no feed has a message left
    // to take (a seek still queued could yet move one).
    bool AllAt(LONG frame, CPlaybackFeed* leader)
    {
        leader->SeekToFrame(frame);
        return reelo::test::PumpUntil(
            [&] {
                for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
                    CPlaybackFeed* feed = m_dialog->GetFeed(i);
                    if (feed->GetCurrentFrame() != frame || feed->GetQueuedCount() != 0) {
                        return false;
                    }
                }
                return true;
            },
            kPlayerWindowWaitMs);
    }

    CPlayerApp m_app;
};

TEST_F(MainWindowBehaviourTest, KeysTypedInADialogStayInTheDialog)
{
    CPlayerDlg& dialog = Open(MakeFiles("dialog-keys", 1));
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    feed->SeekToFrame(5);
    ASSERT_EQ(feed->GetCurrentFrame(), 5);
    std::vector<ModalRequest> boxes;

    // End in the About box: not the main window's Forward to End.
    {
        CAboutDlg about(&dialog);
        platform::ui::SetModalResponder([&](const ModalRequest& request) {
            if (request.kind == ModalRequest::Kind::MessageBox) {
                boxes.push_back(request);
                return IDOK;
            }
            Key(GetDlgItem(request.window, IDOK), Qt::Key_End);
            Key(request.window, Qt::Key_Home);
            return IDOK;
        });
        about.DoModal();
    }
    EXPECT_EQ(feed->GetCurrentFrame(), 5) << "the footage moved behind the About box";

    // Ctrl+A and Ctrl+X in the frame rate's edit select and cut its text; they neither verify the
    // footage nor end the player.
    std::string left;
    {
        CFPSDlg rate(&dialog);
        rate.SetFramesPerSecond(25);
        platform::ui::SetModalResponder([&](const ModalRequest& request) {
            if (request.kind == ModalRequest::Kind::MessageBox) {
                boxes.push_back(request);
                return IDOK;
            }
            HWND edit = GetDlgItem(request.window, CFPSDlg::kRateEditId);
            Key(edit, Qt::Key_A, Qt::ControlModifier);
            Key(edit, Qt::Key_X, Qt::ControlModifier);
            char text[32] = {};
            GetWindowTextA(edit, text, sizeof(text));
            left = text;
            return IDCANCEL;
        });
        rate.DoModal();
    }
    platform::ui::SetModalResponder({});
    EXPECT_EQ(left, "") << "Ctrl+A and Ctrl+X did not reach the edit";
    EXPECT_TRUE(boxes.empty()) << boxes.front().text;
    ASSERT_TRUE(IsWindow(dialog.m_hWnd)) << "Ctrl+X in a dialog ended the player";
    EXPECT_EQ(feed->GetCurrentFrame(), 5);

    // In the main window the same keys are its commands, also with the focus in one of its
    // controls; under a modal dialog (the window disabled) they give none.
    HWND frameNumber = GetDlgItem(dialog.m_hWnd, IDC_FRAME_NUMBER);
    EnableWindow(dialog.m_hWnd, FALSE);
    Key(frameNumber, Qt::Key_End);
    EXPECT_EQ(feed->GetCurrentFrame(), 5);
    EnableWindow(dialog.m_hWnd, TRUE);
    Key(frameNumber, Qt::Key_End);
    EXPECT_EQ(feed->GetCurrentFrame(), kBehaviourFrames - 1);
    Key(frameNumber, Qt::Key_Home);
    EXPECT_EQ(feed->GetCurrentFrame(), 0);
}

// The state of the menu bar's top-level menus as the operator sees them.
std::vector<bool> TopMenusEnabled(HWND window)
{
    std::vector<bool> enabled;
    if (QMenuBar* bar = platform::ui::MenuBarOf(window)) {
        for (QAction* action : bar->actions()) {
            enabled.push_back(action->isEnabled());
        }
    }
    return enabled;
}

TEST_F(MainWindowBehaviourTest, TheMenusKeepTheirStateAcrossAModalDialog)
{
    CPlayerDlg& dialog = OpenWindow();
    platform::ui::PumpPendingMessages();
    const std::vector<bool> before = TopMenusEnabled(dialog.m_hWnd);
    ASSERT_EQ(before.size(), 9u);
    EXPECT_TRUE(before[kMenuFile]);
    for (UINT menu = kMenuVideo; menu <= kMenuData; ++menu) {
        EXPECT_FALSE(before[menu]) << "menu " << menu << " without footage";
    }

    // The About box as the Help menu opens it, run through its own loop (so that the main window
    // is disabled under it and enabled again) and closed with its OK button.
    int dialogs = 0;
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        if (request.kind == ModalRequest::Kind::Dialog) {
            ++dialogs;
            PostMessageA(request.window, WM_COMMAND, IDOK, 0);
        }
        return platform::ui::kModalNoAnswer;
    });
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_HELP_ABOUT, 0);
    platform::ui::SetModalResponder({});
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(dialogs, 1);
    EXPECT_TRUE(IsWindowEnabled(dialog.m_hWnd));
    EXPECT_EQ(TopMenusEnabled(dialog.m_hWnd), before);
}

TEST_F(MainWindowBehaviourTest, EveryCommandLinePathThatDoesNotOpenIsNamed)
{
    const std::string folder = reelo::test::FreshScratchSubfolder("command-line");
    const std::string footage = MakeFiles("command-line-footage", 1).front();
    const std::string notes = folder + "/notes.txt";
    std::ofstream(notes) << "not footage\n";
    const std::string missing = folder + "/missing.mjp";
    const std::string noFolder = folder + "/no such folder";
    const std::string recorder = "||127.0.0.1:1\\D\\Video\\a.mjp"; // refused at once

    std::vector<ModalRequest> boxes;
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        boxes.push_back(request);
        return IDOK;
    });
    CPlayerDlg& dialog = OpenWindow();
    dialog.OpenCommandLineFiles(FormCommandLine({notes, missing, noFolder, recorder, footage}));
    platform::ui::SetModalResponder({});
    EXPECT_EQ(dialog.GetFeedCount(), 1) << "the footage among them opens";

    const struct {
        std::string path;
        std::string reason;
    } expected[] = {
        {notes, "The file is not footage of a known type."},
        {missing, "The file does not exist."},
        {noFolder, "The file does not exist."},
        {recorder, "The recorder cannot be reached."},
    };
    ASSERT_EQ(boxes.size(), std::size(expected));
    for (const auto& want : expected) {
        int found = 0;
        for (const ModalRequest& box : boxes) {
            if (box.text == "Unable to open the file " + want.path + ".\n" + want.reason) {
                ++found;
                EXPECT_EQ(box.caption, "Error");
                EXPECT_NE(box.type & MB_ICONWARNING, 0u);
            }
        }
        EXPECT_EQ(found, 1) << want.path;
    }
    WaitReady();
}

TEST_F(MainWindowBehaviourTest, AtSixteenFeedsAddIsGreyedAndARefusedFileMovesNoFeed)
{
    const std::vector<std::string> paths = MakeFiles("sixteen", 17);
    CPlayerDlg& dialog = Open(std::vector<std::string>(paths.begin(), paths.begin() + 16));
    ASSERT_EQ(dialog.GetFeedCount(), 16);
    ASSERT_TRUE(AllAt(7, dialog.GetFeed(3))); // the synchronised feeds follow feed 3
    dialog.SelectSlot(3);
    ASSERT_TRUE(dialog.GetFeed(0)->IsSynchronized());

    std::vector<ModalRequest> requests;
    platform::ui::SetModalResponder([&](const ModalRequest& request) {
        requests.push_back(request);
        return request.kind == ModalRequest::Kind::MessageBox ? IDOK : IDCANCEL;
    });
    const auto fileDialogs = [&] {
        int count = 0;
        for (const ModalRequest& request : requests) {
            count +=
                request.kind == ModalRequest::Kind::Dialog && request.type == platform::ui::kFileOpenRequest;
        }
        return count;
    };
    // Add File's key does nothing while the item is greyed; Open File's still opens its dialog.
    HWND frameNumber = GetDlgItem(dialog.m_hWnd, IDC_FRAME_NUMBER);
    ASSERT_NE(GetMenuState(dialog.GetMainMenu(), ID_FILE_ADD, MF_BYCOMMAND) & MF_GRAYED, 0u);
    Key(frameNumber, Qt::Key_O, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fileDialogs(), 0) << "Ctrl+Shift+O opened Add at 16 feeds";
    Key(frameNumber, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(fileDialogs(), 1);
    EXPECT_EQ(dialog.GetFeedCount(), 16);
    requests.clear();

    // The seventeenth file is refused with the message, and every feed stays where it was.
    dialog.OpenFiles({paths[16]}, TRUE);
    platform::ui::SetModalResponder({});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].text, "The maximum number of playback feeds has been reached.");
    EXPECT_EQ(dialog.GetFeedCount(), 16);
    EXPECT_EQ(dialog.GetCurrentSlot(), 3);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(dialog.GetFeed(i)->GetCurrentFrame(), 7) << "feed " << i;
    }
}

// The share of the picture's pixels in the window's empty button-face colour.
double ButtonFaceShare(const platform::ui::WindowPicture& picture)
{
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const uint32_t rgb = (static_cast<uint32_t>(GetRValue(face)) << 16) |
                         (static_cast<uint32_t>(GetGValue(face)) << 8) | GetBValue(face);
    size_t count = 0;
    for (uint32_t pixel : picture.pixels) {
        count += (pixel & 0xFFFFFF) == rgb;
    }
    return picture.pixels.empty() ? 1.0
                                  : static_cast<double>(count) / static_cast<double>(picture.pixels.size());
}

TEST_F(MainWindowBehaviourTest, FullScreenShowsThePausedPictureAtOnce)
{
    CPlayerDlg& dialog = Open(MakeFiles("full-picture", 1));
    CPlaybackFeed* feed = dialog.GetCurrentFeed();
    feed->SeekToFrame(6);
    ASSERT_TRUE(reelo::test::PumpUntil([&] { return feed->GetRenderedFrame() == 6; }, kPlayerWindowWaitMs));
    HWND video = dialog.GetVideoWindow(dialog.GetCurrentSlot())->GetSafeHwnd();

    for (int round = 0; round < 2; ++round) {
        SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_FULL_SCREEN, 0);
        platform::ui::PumpPendingMessages();
        ASSERT_TRUE(dialog.IsFullScreen());
        EXPECT_FALSE(feed->IsPlaying());
        double share = 1.0;
        EXPECT_TRUE(reelo::test::PumpUntil(
            [&] {
                share = ButtonFaceShare(platform::ui::GrabWindowPicture(video));
                return share < 0.05;
            },
            kPlayerWindowWaitMs))
            << "full screen stayed empty (" << share * 100 << "% button face)";
        EXPECT_EQ(feed->GetCurrentFrame(), 6);
        SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_FULL_SCREEN, 0);
        platform::ui::PumpPendingMessages();
        ASSERT_FALSE(dialog.IsFullScreen());
        EXPECT_TRUE(reelo::test::PumpUntil(
            [&] { return ButtonFaceShare(platform::ui::GrabWindowPicture(video)) < 0.05; },
            kPlayerWindowWaitMs))
            << "the window came back empty";
    }
}

TEST_F(MainWindowBehaviourTest, RightToLeftMirrorsAllButTheFirstVideoWindowsAndTheAuthenticateButton)
{
    struct RightToLeft {
        RightToLeft() { language_module_detail::SetLanguageIdForTesting(0x040D); }
        ~RightToLeft() { language_module_detail::ResetLanguageIdForTesting(); }
    } rightToLeft;
    ASSERT_TRUE(IsRightToLeft());
    CPlayerDlg& dialog = OpenWindow();
    const auto mirrored = [&](HWND window) {
        return (static_cast<DWORD>(GetWindowLongA(window, GWL_EXSTYLE)) & WS_EX_LAYOUTRTL) != 0;
    };
    EXPECT_TRUE(mirrored(dialog.m_hWnd));
    for (int id : {1001, 1002, 1003, 1004, static_cast<int>(IDC_AUTHENTICATE)}) {
        EXPECT_FALSE(mirrored(GetDlgItem(dialog.m_hWnd, id))) << id;
    }
    for (int id : {1005, static_cast<int>(IDC_START), static_cast<int>(IDC_FRAME_NUMBER)}) {
        EXPECT_TRUE(mirrored(GetDlgItem(dialog.m_hWnd, id))) << id;
    }
}

} // namespace
