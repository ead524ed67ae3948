/*
 * Checks that CRTLDialog mirrors a dialog and its controls for a right-to-left language and leaves
 * them alone otherwise. ThreeButtonDialog builds a 300-pixel-wide template with two buttons and a
 * static control. TestDialog skips controls whose ids are in its set, and ScreenEdges measures a
 * control against the dialog's left edge. The language id is set before each dialog is created.
 */
#include "core/rtl_dialog.h"

#include "core/language_module.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

namespace {

constexpr UINT kOkId = 1;
constexpr UINT kCancelId = 2;
constexpr UINT kVideoId = 100;

platform::ui::DialogTemplate ThreeButtonDialog()
{
    platform::ui::DialogTemplate t;
    t.caption = "Mirror";
    t.style = WS_POPUP | WS_CAPTION;
    t.cx = 300;
    t.cy = 120;
    t.items.push_back({"BUTTON", "OK", kOkId, WS_CHILD | WS_VISIBLE, 0, RECT{10, 20, 85, 45}});
    t.items.push_back({"BUTTON", "Cancel", kCancelId, WS_CHILD | WS_VISIBLE, 0, RECT{100, 20, 180, 45}});
    t.items.push_back({"STATIC", "", kVideoId, WS_CHILD | WS_VISIBLE, 0, RECT{0, 60, 120, 110}});
    return t;
}

class TestDialog : public CRTLDialog {
public:
    std::set<UINT> skipped;
    // Returns TRUE for any control whose dialog id is in skipped; such a control keeps its place
    // and gets no RTL style.
    BOOL ShouldSkipRTLControl(HWND window) override
    {
        return skipped.count(static_cast<UINT>(::GetDlgCtrlID(window))) != 0 ? TRUE : FALSE;
    }
};

using Edges = std::pair<LONG, LONG>;

// The left and right edges of a control on the screen, relative to the dialog's left edge.
Edges ScreenEdges(HWND dialog, UINT id)
{
    RECT dialogRect{};
    RECT rect{};
    GetWindowRect(dialog, &dialogRect);
    GetWindowRect(GetDlgItem(dialog, static_cast<int>(id)), &rect);
    return {rect.left - dialogRect.left, rect.right - dialogRect.left};
}

class RtlDialogTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override
    {
        // Only a window that Create actually produced is destroyed.
        if (m_dialog.GetSafeHwnd() != nullptr) {
            m_dialog.DestroyWindow();
        }
    }

    // Creates the three-button dialog with the language of the given id; null when it cannot.
    HWND CreateInLanguage(LANGID languageId)
    {
        language_module_detail::SetLanguageIdForTesting(languageId);
        m_dialog.SetTemplate(ThreeButtonDialog());
        EXPECT_TRUE(m_dialog.Create(0u, nullptr));
        return m_dialog.GetSafeHwnd();
    }

    TestDialog m_dialog;
};

TEST_F(RtlDialogTest, HebrewMirrorsChildrenExceptSkippedOnes)
{
    m_dialog.skipped = {kVideoId};
    HWND dialog = CreateInLanguage(0x040D);
    ASSERT_NE(dialog, nullptr);

    EXPECT_TRUE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_TRUE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_NOINHERITLAYOUT);
    // 10..85 in a 300-pixel client area ends up at 215..290; sizes are kept.
    EXPECT_EQ(ScreenEdges(dialog, kOkId), Edges(215, 290));
    // Cancel: 300 - 180 = 120 and 300 - 100 = 200.
    EXPECT_EQ(ScreenEdges(dialog, kCancelId), Edges(120, 200));
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(dialog, kOkId), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);

    // The skipped control keeps its place and its style.
    EXPECT_EQ(ScreenEdges(dialog, kVideoId), Edges(0, 120));
    EXPECT_FALSE(GetWindowLongA(GetDlgItem(dialog, kVideoId), GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
}

TEST_F(RtlDialogTest, LeftToRightLanguageLeavesTheDialogAlone)
{
    HWND dialog = CreateInLanguage(0x0409);
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // In a left-to-right language the template's 10..85 stays as laid out.
    EXPECT_EQ(ScreenEdges(dialog, kOkId), Edges(10, 85));

    // MirrorWindowTree does nothing outside right-to-left mode either.
    MirrorWindowTree(dialog);
    EXPECT_EQ(ScreenEdges(dialog, kOkId), Edges(10, 85));
}

TEST_F(RtlDialogTest, ForceOverridesTheSkipAndMirrorWindowTreeMirrorsAll)
{
    m_dialog.skipped = {kVideoId};
    HWND dialog = CreateInLanguage(0x0409);
    ASSERT_NE(dialog, nullptr);
    HWND video = GetDlgItem(dialog, kVideoId);

    // Without force the skip holds: the call returns TRUE and no RTL style is set.
    EXPECT_TRUE(m_dialog.ApplyRTLStyle(video, FALSE));
    EXPECT_FALSE(GetWindowLongA(video, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // With force the style is set even on the skipped control, though this call returns FALSE.
    EXPECT_FALSE(m_dialog.ApplyRTLStyle(video, TRUE));
    EXPECT_TRUE(GetWindowLongA(video, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    // Forced mirroring moves 0..120 to 300 - 120 = 180 and 300 - 0 = 300.
    EXPECT_FALSE(m_dialog.MirrorControlPosition(video, TRUE));
    EXPECT_EQ(ScreenEdges(dialog, kVideoId), Edges(180, 300));

    // The whole tree, with no skipping, in right-to-left mode.
    language_module_detail::SetLanguageIdForTesting(0x040D);
    // With no skipping, the video control is mirrored again from 180..300 back to 0..120, and OK
    // from 10..85 to 215..290.
    MirrorWindowTree(dialog);
    EXPECT_TRUE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_LAYOUTRTL);
    EXPECT_EQ(ScreenEdges(dialog, kOkId), Edges(215, 290));
    EXPECT_EQ(ScreenEdges(dialog, kVideoId), Edges(0, 120));
}

} // namespace
