// A footage file cut short (fewer frames than its header promises) as the operator meets it in the
// player window: the status line says it is incomplete and "Authenticate" names the frames that are
// missing instead of passing it.
#include "core/language_texts.h"
#include "footage/index/video_index.h"
#include "footage/source/video_source.h"
#include "platform/ui/window_api.h"
#include "player/window/player_resources.h"
#include "tests/support/modal_recorder.h"
#include "tests/support/player_window_fixture.h"
#include "tests/support/pump_until.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string StatusLineOf(CPlayerDlg& dialog, int slot)
{
    char text[512] = {};
    GetWindowTextA(dialog.GetStatusText(slot)->GetSafeHwnd(), text, sizeof(text));
    return text;
}

class IncompleteFootageTest : public reelo::test::PlayerWindowTest {};

TEST_F(IncompleteFootageTest, ACutShortFileIsNotAuthenticAndItsStatusLineSaysSo)
{
    const std::string folder = reelo::test::UniqueScratchSubfolder("cut-short");
    struct Case {
        int cutInsideFrame; // -1: the whole file
        const char* note;   // in the status line; null: no note
        const char* result; // the message of "Authenticate"
    };
    const Case cases[] = {
        {-1, nullptr, "Authentication OK"},
        {20, "The file is incomplete: frames 21 to 30 of 30 are missing.",
         "Authentication Error at frame 21\r\n\r\nThe file is incomplete: frames 21 to 30 of 30 are "
         "missing."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutInsideFrame);
        reelo::test::FootageFixtureOptions options = reelo::test::SmallH264Footage(30);
        options.cutInsideFrame = c.cutInsideFrame;
        const reelo::test::FootageFixture fixture =
            reelo::test::MakeMlhfFootage(folder + "/cut" + std::to_string(n++) + ".mjp", options);
        ASSERT_TRUE(fixture.ok);
        CPlayerDlg& dialog = Open({fixture.path});
        CVideoSource* source = dialog.GetSource(0);
        ASSERT_NE(source, nullptr);
        ASSERT_NE(source->GetVideoIndex(0), nullptr);
        EXPECT_EQ(source->GetVideoIndex(0)->GetCount(), c.cutInsideFrame < 0 ? 30 : c.cutInsideFrame);
        EXPECT_EQ(source->GetMissingFrameCount(0), c.cutInsideFrame < 0 ? 0 : 30 - c.cutInsideFrame);

        // The status line of the feed, once a frame has been shown after the index loaded.
        SendMessageA(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(ID_FORWARD_FRAME, 0), 0);
        ASSERT_TRUE(reelo::test::PumpUntil(
            [&] { return StatusLineOf(dialog, 0).find("2 of 30") != std::string::npos; },
            reelo::test::kPlayerWindowWaitMs))
            << StatusLineOf(dialog, 0);
        const std::string status = StatusLineOf(dialog, 0);
        if (c.note != nullptr) {
            EXPECT_NE(status.find(c.note), std::string::npos) << status;
        } else {
            EXPECT_EQ(status.find("incomplete"), std::string::npos) << status;
        }

        reelo::test::ModalRecorder operatorAtBoxes;
        SendMessageA(dialog.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_AUTHENTICATE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog.m_hWnd, IDC_AUTHENTICATE)));
        ASSERT_EQ(operatorAtBoxes.Boxes().size(), 1u);
        EXPECT_EQ(operatorAtBoxes.Boxes()[0].text, c.result);
        EXPECT_EQ(operatorAtBoxes.Boxes()[0].caption,
                  c.cutInsideFrame < 0 ? "Authentication Complete" : "Error");
        CloseWindow();
    }
}

} // namespace
