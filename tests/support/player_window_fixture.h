// The set-up of the tests that drive a player window on fixture footage: the Qt application, the
// player's texts, the window made and destroyed, fixture files made and opened, and the wait until
// every feed is ready. For the player suite only (it needs the player library).
#pragma once

#include "platform/win32/win_types.h"
#include "player/window/player_dlg.h"
#include "tests/support/footage_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace reelo::test {

// How long a player window test waits for feeds to load, seek or draw.
constexpr DWORD kPlayerWindowWaitMs = 60000;

// Small decodable footage: H.264 frames of width x height at 25 frames a second, a key frame every
// fifth.
FootageFixtureOptions SmallH264Footage(int frames, int width = 176, int height = 144);

// count type 7 files named <prefix>NN.mjp in folder (NN from 00), made with options.
std::vector<std::string> MakeMlhfFiles(const std::string& folder, const std::string& prefix, int count,
                                       const FootageFixtureOptions& options);

// The item data of the list's rows, in row order.
std::vector<int> ListItemData(CListCtrl& list);
// The indexes of the list's selected rows, in row order.
std::vector<int> SelectedListRows(CListCtrl& list);

// A test of a player window. SetUp skips the test without an H.264 encoder when needsH264 (the
// small footage is H.264), and with a scratch folder name makes that scratch subfolder afresh for
// the test's files (m_folder); TearDown destroys the window and carries out what it left queued.
class PlayerWindowTest : public ::testing::Test {
protected:
    explicit PlayerWindowTest(bool needsH264 = true, std::string scratchFolder = {})
        : m_needsH264(needsH264), m_scratchFolder(std::move(scratchFolder))
    {
    }

    void SetUp() override;
    void TearDown() override;

    // A new window, not yet showing footage.
    CPlayerDlg& OpenWindow();
    // Destroys the window (if any) and carries out the messages it left.
    void CloseWindow();
    // A new window with the files open, every index loaded and every feed paused.
    CPlayerDlg& Open(const std::vector<std::string>& paths);
    // Waits until no feed's index is loading, no feed plays and the window has a ready current feed.
    void WaitReady();
    // A new window with the four sample files open, point-of-sale times read in the "en_US"
    // locale; call through ASSERT_NO_FATAL_FAILURE.
    void OpenSampleFootage();
    // Selects the row of the window's point-of-sale list and clicks it, as the list tells the window.
    void ClickPOSRow(int row);

    // A fixture file of the type made under name in the scratch folder; its path. A file that could
    // not be made fails the test.
    std::string Footage(int type, const std::string& name, const FootageFixtureOptions& options = {});

    std::unique_ptr<CPlayerDlg> m_dialog;
    // The scratch folder; empty without a name for it.
    std::string m_folder;

private:
    bool m_needsH264;
    std::string m_scratchFolder;
};

} // namespace reelo::test
