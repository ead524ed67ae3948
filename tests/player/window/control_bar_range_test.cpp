// The full-screen control bar's slider holds the range, marks and position of long footage: more
// frames than 16 bits count.
#include "player/window/control_bar_dlg.h"

#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

TEST(ControlBarRangeTest, RangeSelectionAndPositionKeepAll32Bits)
{
    reelo::test::EnsureQtApp();
    auto bar = std::make_unique<CControlBarDlg>(nullptr, nullptr);
    ASSERT_TRUE(bar->Create(IDD_CONTROL_BAR, nullptr));
    bar->PlaceOnMonitor(800);
    HWND slider = GetDlgItem(bar->m_hWnd, IDC_BAR_SLIDER);
    const struct {
        LONG last;
        LONG markStart;
        LONG markEnd;
        LONG position;
    } cases[] = {
        {99, 10, 50, 20},
        {32767, 100, 32000, 32767},
        {65535, 40000, 65535, 50000},
        {250000, 70000, 180000, 240000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        bar->SetSliderRange(0, c.last);
        bar->SetSliderSelection(c.markStart, c.markEnd);
        bar->SetSliderPos(c.position);
        EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMIN, 0, 0), 0);
        EXPECT_EQ(SendMessageA(slider, TBM_GETRANGEMAX, 0, 0), c.last);
        EXPECT_EQ(SendMessageA(slider, TBM_GETSELSTART, 0, 0), c.markStart);
        EXPECT_EQ(SendMessageA(slider, TBM_GETSELEND, 0, 0), c.markEnd);
        EXPECT_EQ(bar->GetSliderPos(), c.position);
        // Without a feed the bar's range is its own: the far end stays reachable.
        EXPECT_EQ(bar->GetRangeEnd(), c.last);
        SendMessageA(bar->m_hWnd, WM_HSCROLL, MAKEWPARAM(TB_THUMBPOSITION, 0),
                     reinterpret_cast<LPARAM>(slider));
        EXPECT_EQ(bar->GetSliderPos(), c.position);
    }
}

} // namespace
