/*
 * Helpers for player window tests: short H.264 options, numbered MLHF footage files, and readers
 * of a list control's item data and selected rows. PlayerWindowTest skips H.264 tests without an
 * encoder and gives a fresh scratch folder when one is named. It creates the player dialog, opens
 * files into it and waits until every feed is idle with a current feed. TearDown destroys the
 * dialog and pumps what is left.
 */
#include "tests/support/player_window_fixture.h"

#include "footage/source/video_source.h"
#include "platform/mfc/user_locale.h"
#include "platform/ui/window_api.h"
#include "player/playback/playback_feed.h"
#include "player/pos/pos_list.h"
#include "player/window/player_messages.h"
#include "player/window/player_resources.h"
#include "tests/support/player_footage_options.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"
#include "tests/support/sample_footage_paths.h"
#include "tests/support/test_environment.h"

#include <cstdio>

namespace reelo::test {

FootageFixtureOptions SmallH264Footage(int frames, int width, int height)
{
    // The key interval is fixed at 5 frames rather than the default of 10.
    return H264FootageOptions(frames, width, height, 5);
}

std::vector<std::string> MakeMlhfFiles(const std::string& folder, const std::string& prefix, int count,
                                       const FootageFixtureOptions& options)
{
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        char name[64];
        // Names are the prefix plus a two-digit index: prefix "cam" and i 3 give "cam03.mjp"; an
        // index of 100 or more takes three digits.
        std::snprintf(name, sizeof name, "%s%02d.mjp", prefix.c_str(), i);
        const auto fixture = MakeMlhfFootage(folder + "/" + name, options);
        // A failed fixture is reported but its path is still appended, so the result always has
        // count entries.
        EXPECT_TRUE(fixture.ok) << name;
        paths.push_back(fixture.path);
    }
    return paths;
}

std::vector<int> ListItemData(CListCtrl& list)
{
    std::vector<int> data;
    for (int i = 0; i < list.GetItemCount(); ++i) {
        data.push_back(static_cast<int>(list.GetItemData(i)));
    }
    return data;
}

std::vector<int> SelectedListRows(CListCtrl& list)
{
    std::vector<int> rows;
    // GetNextItem from -1 finds the first selected row, and from each row the next after it; -1
    // ends the walk.
    for (int row = list.GetNextItem(-1, LVNI_SELECTED); row >= 0;
         row = list.GetNextItem(row, LVNI_SELECTED)) {
        rows.push_back(row);
    }
    return rows;
}

void PlayerWindowTest::SetUp()
{
    EnsureQtApp();
    if (m_needsH264 && !IsFixtureFramesAvailable(FixtureFrames::H264)) {
        GTEST_SKIP() << "no H.264 encoder in this build of the libraries";
    }
    RegisterPlayerTextMessages();
    if (!m_scratchFolder.empty()) {
        // Only a test naming a scratch folder gets a fresh subfolder; Footage builds its paths
        // under m_folder.
        m_folder = FreshScratchSubfolder(m_scratchFolder);
    }
}

void PlayerWindowTest::TearDown()
{
    // gtest runs TearDown after a skipped or failed SetUp or test too, so an open window is always
    // destroyed.
    CloseWindow();
}

std::string PlayerWindowTest::Footage(int type, const std::string& name, const FootageFixtureOptions& options)
{
    const auto fixture = MakeFootageOfType(type, m_folder + "/" + name, options);
    EXPECT_TRUE(fixture.ok) << name;
    return fixture.path;
}

CPlayerDlg& PlayerWindowTest::OpenWindow()
{
    m_dialog = std::make_unique<CPlayerDlg>();
    EXPECT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    return *m_dialog;
}

void PlayerWindowTest::OpenSampleFootage()
{
    const std::vector<std::string>& paths = SampleFootagePaths();
    // Exactly four sample files are required; any other count stops the test before a window is
    // made.
    ASSERT_EQ(paths.size(), 4u);
    // The user locale is set before the dialog is created.
    platform::mfc::SetUserLocaleName("en_US.UTF-8");
    m_dialog = std::make_unique<CPlayerDlg>();
    ASSERT_TRUE(m_dialog->Create(IDD_PLAYER_DIALOG, nullptr));
    m_dialog->OpenFiles(paths, FALSE);
    ASSERT_EQ(m_dialog->GetFeedCount(), 4);
}

void PlayerWindowTest::CloseWindow()
{
    if (m_dialog) {
        // The window is destroyed while its C++ object still exists; only then is the object
        // freed.
        m_dialog->DestroyWindow();
        m_dialog.reset();
    }
    // Pumping runs even without a dialog, so messages posted during the test are handled before
    // the next one.
    platform::ui::PumpPendingMessages();
}

CPlayerDlg& PlayerWindowTest::Open(const std::vector<std::string>& paths)
{
    OpenWindow().OpenFiles(paths, FALSE);
    // A file that fails to open gives fewer feeds than paths; this is reported, and the wait still
    // runs.
    EXPECT_EQ(m_dialog->GetFeedCount(), static_cast<int>(paths.size()));
    WaitReady();
    return *m_dialog;
}

void PlayerWindowTest::WaitReady()
{
    EXPECT_TRUE(PumpUntil(
        [&] {
            // Ready means no feed is loading its index or playing, and the dialog has a current
            // feed; the check repeats until kPlayerWindowWaitMs passes.
            for (int i = 0; i < m_dialog->GetFeedCount(); ++i) {
                if (m_dialog->GetSource(i)->IsIndexLoading() || m_dialog->GetFeed(i)->IsPlaying()) {
                    return false;
                }
            }
            return m_dialog->HasCurrentFeed(TRUE) != FALSE;
        },
        kPlayerWindowWaitMs));
}

void PlayerWindowTest::ClickPOSRow(int row)
{
    CListCtrl& list = m_dialog->GetPOSList()->GetList();
    // The NM_CLICK header names no row, so the row is selected first, where the dialog's handler
    // can find it in the list's selection.
    list.SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
    NMHDR click{};
    click.hwndFrom = list.GetSafeHwnd();
    click.idFrom = CPOSList::kListId;
    click.code = NM_CLICK;
    ::SendMessageA(m_dialog->GetSafeHwnd(), WM_NOTIFY, CPOSList::kListId, reinterpret_cast<LPARAM>(&click));
}

} // namespace reelo::test
