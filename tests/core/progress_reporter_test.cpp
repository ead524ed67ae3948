// The progress popup (counting, percentage title, texts, cancelling) and the progress reporter.
#include "core/progress_reporter.h"

#include "platform/ui/controls.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/win_app.h"
#include "platform/ui/window_class_internal.h"
#include "tests/support/qt_app.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <string>

namespace {

CString TitleOf(HWND hwnd)
{
    // The buffer is zeroed so a failed read yields ""; titles longer than 255 characters are cut.
    char text[256] = {};
    GetWindowTextA(hwnd, text, sizeof(text));
    return CString(text);
}

class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    // Pumping after each test lets messages from destroyed popups drain before the next test.
    void TearDown() override { platform::ui::PumpPendingMessages(); }
};

TEST_F(ProgressTest, PopupHasItsControlsAndShows)
{
    CProgressPopup popup(nullptr, "Verifying", TRUE, TRUE, "Stop");
    ASSERT_TRUE(IsWindow(popup.m_hWnd));
    EXPECT_TRUE(IsWindowVisible(popup.m_hWnd));
    EXPECT_TRUE(GetWindowLongA(popup.m_hWnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    HWND text = GetDlgItem(popup.m_hWnd, kProgressTextId);
    HWND bar = GetDlgItem(popup.m_hWnd, kProgressBarId);
    HWND button = GetDlgItem(popup.m_hWnd, kProgressCancelId);
    // All three controls must exist before their rectangles are compared.
    ASSERT_TRUE(text && bar && button);
    EXPECT_EQ(TitleOf(button), "Stop");
    EXPECT_EQ(TitleOf(popup.m_hWnd), "Verifying");

    // The controls lie inside the window, the bar left of the button on the same line.
    RECT window{}, barRect{}, buttonRect{};
    GetWindowRect(popup.m_hWnd, &window);
    GetWindowRect(bar, &barRect);
    GetWindowRect(button, &buttonRect);
    EXPECT_LT(barRect.right, buttonRect.left);
    EXPECT_GT(barRect.right - barRect.left, 0);
    EXPECT_LE(buttonRect.right, window.right);
    EXPECT_LE(buttonRect.bottom, window.bottom);

    // With both flags FALSE, no cancel button is created.
    CProgressPopup noCancel(nullptr, "Plain", FALSE, FALSE, "Cancel");
    EXPECT_EQ(GetDlgItem(noCancel.m_hWnd, kProgressCancelId), nullptr);
}

TEST_F(ProgressTest, SetPosShowsThePercentageInTheTitle)
{
    struct Case {
        int lower, upper, pos;
        const char* title;
    };
    // The percentage is (pos - lower) * 100 / (upper - lower), clamped to 0..100; for example,
    // 0..200 at 50 gives 25%. In the large row, 1500000000 * 100 exceeds int, and the title must
    // still read 75%.
    const Case cases[] = {
        {0, 200, 50, "Count [25%]"},
        {0, 0, 5, "Count"},                         // an empty range never shows a percentage
        {100, 200, 150, "Count [50%]"},             // counted from the lower bound
        {0, 2000000000, 1500000000, "Count [75%]"}, // no overflow with large counts
        {0, 10, 25, "Count [100%]"},                // beyond the range stays at 100
        {1000, 2000, 10, "Count"},                  // below the range stays at 0
    };
    for (const Case& c : cases) {
        CProgressPopup popup(nullptr, "Count", TRUE, TRUE, "Cancel");
        popup.SetRange(c.lower, c.upper, 1);
        popup.SetPos(c.pos);
        EXPECT_EQ(TitleOf(popup.m_hWnd), c.title) << c.lower << ".." << c.upper << " at " << c.pos;
        // GetPos returns the position as set, even outside the range, and GetTitle returns the
        // base title without the suffix.
        EXPECT_EQ(popup.GetPos(), c.pos);
        EXPECT_EQ(popup.GetTitle(), "Count");
    }

    CProgressPopup popup(nullptr, "Steps", TRUE, TRUE, "Cancel");
    // Step 2: two steps give 4, and the offset of 1 gives 5, which is 50% of 0..10.
    popup.SetRange(0, 10, 2);
    popup.StepIt();
    popup.StepIt();
    popup.OffsetPos(1);
    EXPECT_EQ(popup.GetPos(), 5);
    // The bar control holds the same position as the popup.
    EXPECT_EQ(SendMessageA(GetDlgItem(popup.m_hWnd, kProgressBarId), PBM_GETPOS, 0, 0), 5);
    EXPECT_EQ(TitleOf(popup.m_hWnd), "Steps [50%]");
    popup.Hide();
    popup.SetPos(6); // showing progress shows the popup again
    EXPECT_TRUE(IsWindowVisible(popup.m_hWnd));
}

TEST_F(ProgressTest, TextLineIsCutAndTerminatedAtTheBufferSize)
{
    CProgressPopup popup(nullptr, "Text", TRUE, TRUE, "Cancel");
    // The formatted text is three times the buffer, so only kProgressTextBufferSize - 1 'x'
    // characters and a terminator are kept, and the "-7" tail is lost.
    std::string longText(3 * kProgressTextBufferSize, 'x');
    popup.SetText("%s-%d", longText.c_str(), 7);
    CString shown = popup.GetText();
    EXPECT_EQ(shown.GetLength(), kProgressTextBufferSize - 1);
    EXPECT_EQ(std::string(shown.GetString()), std::string(kProgressTextBufferSize - 1, 'x'));

    popup.SetText("%s %d / %d", "Loading", 3, 9);
    EXPECT_EQ(popup.GetText(), "Loading 3 / 9");
    // Reset clears the text and position; per the next test, it also clears the cancel flag.
    popup.Reset();
    EXPECT_EQ(popup.GetText(), "");
    EXPECT_EQ(popup.GetPos(), 0);
}

TEST_F(ProgressTest, CancelButtonAndEscCancel)
{
    {
        CProgressPopup popup(nullptr, "Click", TRUE, TRUE, "Cancel");
        // A click both sets the cancel flag and hides the popup.
        SendMessageA(GetDlgItem(popup.m_hWnd, kProgressCancelId), BM_CLICK, 0, 0);
        EXPECT_TRUE(popup.IsCancelled());
        EXPECT_FALSE(IsWindowVisible(popup.m_hWnd));
        popup.Reset();
        EXPECT_FALSE(popup.IsCancelled());
    }
    {
        CProgressPopup popup(nullptr, "Esc", TRUE, TRUE, "Cancel");
        // Esc arrives as a WM_CHAR, so it is only seen once PumpMessages dispatches it.
        PostMessageA(popup.m_hWnd, WM_CHAR, VK_ESCAPE, 0);
        popup.PumpMessages(FALSE); // Esc not allowed: dispatched only
        EXPECT_FALSE(popup.IsCancelled());
        PostMessageA(popup.m_hWnd, WM_CHAR, VK_ESCAPE, 0);
        popup.PumpMessages(TRUE);
        EXPECT_TRUE(popup.IsCancelled());
    }
    {
        // A quit message met while pumping is left for the thread's own loop.
        CProgressPopup popup(nullptr, "Quit", TRUE, TRUE, "Cancel");
        PostQuitMessage(3);
        // PumpMessages must leave WM_QUIT in the queue, where the peek below finds it with exit
        // code 3.
        popup.PumpMessages(TRUE);
        MSG msg{};
        // PM_REMOVE takes the quit message out so it cannot end a later test's loop.
        ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, WM_QUIT);
        EXPECT_EQ(msg.wParam, 3u);
    }
}

class MainWindowApp : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        // A visible main window that the reporter can disable.
        ASSERT_TRUE(m_main.CreateEx(0, "MainForProgress", "main", WS_POPUP | WS_CAPTION | WS_VISIBLE, 0, 0,
                                    640, 480, nullptr, nullptr));
        // Registered as the app's main window so the reporter finds it; TearDown clears it before
        // destroying the window.
        m_app.m_pMainWnd = &m_main;
    }
    void TearDown() override
    {
        m_app.m_pMainWnd = nullptr;
        m_main.DestroyWindow();
        platform::ui::PumpPendingMessages();
    }

    CWinApp m_app{"ProgressTest"};
    CWnd m_main;
};

TEST_F(MainWindowApp, ReporterDisablesTheMainWindowWhileItLives)
{
    {
        // Arguments: the popup is shown with an upper bound of 10, and a null text selects the
        // default line checked below.
        CProgressReporter reporter(TRUE, nullptr, "Loading", 10, TRUE, nullptr);
        CProgressPopup* popup = reporter.GetPopup();
        ASSERT_NE(popup, nullptr);
        EXPECT_TRUE(popup->IsModal());
        EXPECT_FALSE(IsWindowEnabled(m_main.m_hWnd));
        EXPECT_TRUE(IsWindowEnabled(popup->m_hWnd));
        platform::ui::PumpPendingMessages();
        QWidget* widget = platform::ui::WidgetFromHandle(popup->m_hWnd);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isEnabled()); // still takes the operator's input
        EXPECT_EQ(popup->GetText(), "Now loading index File, Please wait or hit Cancel");
        EXPECT_EQ(popup->GetUpper(), 10);
    }
    // Destroying the reporter at the end of the scope re-enables the main window.
    EXPECT_TRUE(IsWindowEnabled(m_main.m_hWnd));
}

TEST_F(MainWindowApp, ButtonReleaseCancelsTheModalLoop)
{
    CProgressReporter reporter(TRUE, nullptr, "Export", 100, TRUE, "Exporting");
    HWND button = GetDlgItem(reporter.GetPopup()->m_hWnd, kProgressCancelId);
    ASSERT_NE(button, nullptr);
    reporter.Step();
    EXPECT_FALSE(reporter.IsCancelled());
    // Posted rather than sent, so the release only takes effect when the next Step pumps messages.
    EXPECT_TRUE(PostMessageA(button, WM_LBUTTONUP, 0, MAKELPARAM(2, 2)));
    reporter.Step();
    EXPECT_TRUE(reporter.IsCancelled());
    EXPECT_FALSE(IsWindowVisible(reporter.GetPopup()->m_hWnd));
}

TEST_F(ProgressTest, UpdateGrowsTheTotalOncePerCall)
{
    CProgressReporter reporter(TRUE, nullptr, "Index", 100, TRUE, "Loading");
    int total = 100;
    // 151 exceeds 100, so the total grows by half to 150, only once, even though 151 is still
    // above it; the text shows count and total.
    reporter.Update(151, &total, TRUE);
    EXPECT_EQ(total, 150);
    EXPECT_EQ(reporter.GetPopup()->GetUpper(), 150);
    EXPECT_EQ(reporter.GetPopup()->GetText(), "Loading   151 / 150");
    reporter.Update(152, &total, TRUE);
    EXPECT_EQ(total, 225);
    // With FALSE the total stays put and the text shows the count alone.
    reporter.Update(153, &total, FALSE);
    EXPECT_EQ(total, 225);
    EXPECT_EQ(reporter.GetPopup()->GetText(), "Loading   153 ");
    EXPECT_EQ(reporter.GetPopup()->GetPos(), 3);

    // Totals too small to grow by half still grow.
    struct Case {
        int total, done, grown;
    };
    // Growth is at least 1 when half the total rounds to 0 (0→1, 1→2, 2→3), and a count equal to
    // the total, 7, does not grow it.
    const Case small[] = {{0, 1, 1}, {1, 2, 2}, {2, 5, 3}, {7, 7, 7}};
    for (const Case& c : small) {
        int t = c.total;
        reporter.Update(c.done, &t, TRUE);
        EXPECT_EQ(t, c.grown) << c.total << " / " << c.done;
    }
    int big = 2000000000;
    reporter.Update(2100000000, &big, TRUE);
    // 2000000000 plus half would be 3000000000, beyond int, so the total stops at INT_MAX.
    EXPECT_EQ(big, 2147483647); // capped instead of overflowing
}

TEST_F(ProgressTest, HiddenReporterOnlyCounts)
{
    CProgressReporter reporter(FALSE, nullptr, "Quiet", 10, TRUE, nullptr);
    EXPECT_EQ(reporter.GetPopup(), nullptr);
    int total = 5;
    // Without a popup, even a grow request leaves the total at 5.
    reporter.Update(9, &total, TRUE);
    reporter.Step();
    reporter.SetRange(0, 3, 1);
    EXPECT_EQ(total, 5);
    EXPECT_FALSE(reporter.IsCancelled());
}

} // namespace
