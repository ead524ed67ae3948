// Alone mode and adding files on the four sample feeds: a feed shown alone leaves the bus only while
// it is shown alone, and comes back to its own synchronisation when it is no longer, even when a file
// added meanwhile became the feed shown alone; closing every feed ends alone mode.
#include "platform/ui/common_dialogs.h"
#include "platform/ui/modal_responder.h"
#include "player/playback/playback_feed.h"
#include "player/window/player_dlg.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/ffmpeg_install_environment.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

REELO_TEST_USES_FFMPEG_INSTALLATION();

namespace {

constexpr DWORD kAloneSyncWaitMs = 60000;

// Skipped without an H.264 encoder: the sample is shorter then.
class SampleAloneSyncTest : public reelo::test::PlayerWindowTest {
protected:
    // A double click on the slot's video window, as the window's pre-translation sees it.
    void AloneDoubleClick(int slot)
    {
        HWND video = m_dialog->GetVideoWindow(slot)->GetSafeHwnd();
        for (UINT message : {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}) {
            MSG msg{};
            msg.hwnd = video;
            msg.message = message;
            msg.wParam = message == WM_LBUTTONUP ? 0 : MK_LBUTTON;
            msg.lParam = MAKELPARAM(5, 5);
            m_dialog->PreTranslateMessage(&msg);
        }
        platform::ui::PumpPendingMessages();
    }

    bool AloneAllReady()
    {
        return reelo::test::PumpUntil(
            [&] {
                for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
                    if (m_dialog->GetSource(i)->IsIndexLoading() || m_dialog->GetFeed(i)->IsPlaying()) {
                        return false;
                    }
                }
                return m_dialog->HasCurrentFeed(TRUE) != FALSE;
            },
            kAloneSyncWaitMs);
    }
};

TEST_F(SampleAloneSyncTest, AFeedShownAloneComesBackToTheBusAfterAFileWasAdded)
{
    ASSERT_NO_FATAL_FAILURE(OpenSampleFootage());
    CPlayerDlg& dialog = *m_dialog;
    ASSERT_TRUE(AloneAllReady());
    CPlaybackFeed* entrance = dialog.GetFeed(0);
    ASSERT_TRUE(entrance->IsSynchronized());

    // The Entrance alone: off the bus while it is shown alone.
    AloneDoubleClick(0);
    ASSERT_TRUE(dialog.IsCurrentAlone());
    ASSERT_EQ(dialog.GetCurrentSlot(), 0);
    EXPECT_FALSE(entrance->IsSynchronized());

    // Add File (Ctrl+Shift+O) with Till 2's file: the new feed is the current one, shown alone and
    // off the bus; the Entrance, no longer shown alone, is back on it.
    const std::string added = reelo::test::SampleFootagePaths()[2];
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        if (request.kind == platform::ui::ModalRequest::Kind::Dialog &&
            request.type == platform::ui::kFileOpenRequest) {
            ::SetWindowTextA(request.window, added.c_str());
            return IDOK;
        }
        return IDCANCEL;
    });
    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_FILE_ADD, 0);
    platform::ui::SetModalResponder({});
    ASSERT_EQ(dialog.GetFeedCount(), 5);
    ASSERT_TRUE(AloneAllReady());
    ASSERT_TRUE(dialog.IsCurrentAlone());
    ASSERT_EQ(dialog.GetCurrentSlot(), 4);
    EXPECT_FALSE(dialog.GetFeed(4)->IsSynchronized());
    EXPECT_TRUE(entrance->IsSynchronized());

    // A double click leaves alone mode; Start (Ctrl+P) plays every feed together, the Entrance too.
    AloneDoubleClick(4);
    ASSERT_FALSE(dialog.IsCurrentAlone());
    for (int i = 0; i < dialog.GetFeedCount(); ++i) {
        EXPECT_TRUE(dialog.GetFeed(i)->IsSynchronized()) << i;
    }
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_START, 0);
    EXPECT_TRUE(reelo::test::PumpUntil(
        [&] {
            for (int i = 0; i < dialog.GetFeedCount(); ++i) {
                if (!dialog.GetFeed(i)->IsPlaying()) {
                    return false;
                }
            }
            return entrance->GetRenderedFrame() > 0;
        },
        kAloneSyncWaitMs))
        << "Entrance playing " << entrance->IsPlaying() << " at " << entrance->GetRenderedFrame();
    SendMessageA(dialog.m_hWnd, WM_COMMAND, IDC_STOP, 0);
}

// Close All while a feed is shown alone, then Open Folder on the sample: the four files are laid out
// side by side and play together, as in a window that was never in alone mode.
TEST_F(SampleAloneSyncTest, CloseAllEndsAloneMode)
{
    ASSERT_NO_FATAL_FAILURE(OpenSampleFootage());
    CPlayerDlg& dialog = *m_dialog;
    ASSERT_TRUE(AloneAllReady());
    AloneDoubleClick(0);
    ASSERT_TRUE(dialog.IsCurrentAlone());

    SendMessageA(dialog.m_hWnd, WM_COMMAND, ID_FILE_CLOSE_ALL, 0);
    ASSERT_EQ(dialog.GetFeedCount(), 0);
    EXPECT_FALSE(dialog.IsCurrentAlone());

    const std::vector<std::string>& paths = reelo::test::SampleFootagePaths();
    ASSERT_EQ(paths.size(), 4u);
    dialog.ScanFolder(std::filesystem::path(paths[0]).parent_path().string(), FALSE);
    ASSERT_EQ(dialog.GetFeedCount(), 4);
    ASSERT_TRUE(AloneAllReady());
    EXPECT_FALSE(dialog.IsCurrentAlone());
    for (int i = 0; i < dialog.GetFeedCount(); ++i) {
        EXPECT_TRUE(::IsWindowVisible(dialog.GetVideoWindow(i)->GetSafeHwnd())) << i;
        EXPECT_TRUE(dialog.GetFeed(i)->IsSynchronized()) << i;
    }
}

} // namespace
