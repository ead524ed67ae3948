// Window helpers: work area, caption fitting, system colours, timed sends, the application's
// message box and outlined text.
#include "core/ui_helpers.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/win_app.h"
#include "platform/ui/wnd.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr DWORD kGenerousMs = 20000;

class UiHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override
    {
        platform::ui::SetModalResponder(nullptr);
        platform::ui::PumpPendingMessages();
    }
};

TEST_F(UiHelpersTest, WorkAreaIsAtLeast640By480)
{
    struct Case {
        RECT area;
        int width, height, top, left;
    };
    const Case cases[] = {
        {{0, 0, 1024, 738}, 1024, 738, 0, 0},
        {{0, 0, 600, 400}, 640, 480, 0, 0},
        {{50, 30, 1970, 1110}, 1920, 1080, 30, 50},
    };
    for (const Case& c : cases) {
        int width = 0, height = 0, top = -1, left = -1;
        EXPECT_EQ(ui_helpers_detail::WorkAreaSizeOf(c.area, width, height, top, left), c.width);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(left, c.left);
    }
    int width = 0, height = 0, top = 0, left = 0;
    EXPECT_GE(GetWorkAreaSize(width, height, top, left), 640);
    EXPECT_GE(height, 480);
}

TEST_F(UiHelpersTest, BitHelpers)
{
    EXPECT_EQ(ClearLowTwoBits(0xFFu), 0xFCu);
    EXPECT_EQ(GetLowTwoBits(0xFEu), 2u);
    EXPECT_TRUE(DiffersInTruth(0, 5));
    EXPECT_TRUE(DiffersInTruth(-1, 0));
    EXPECT_FALSE(DiffersInTruth(3, 7));
    EXPECT_FALSE(DiffersInTruth(0, 0));
}

TEST_F(UiHelpersTest, ResolveColorTurnsSystemIndexesIntoColours)
{
    EXPECT_EQ(ResolveColor(0x80000000u | COLOR_BTNFACE), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(ResolveColor(0x80000000u | COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(ResolveColor(RGB(12, 34, 56)), RGB(12, 34, 56));
    EXPECT_EQ(ResolveColor(0), 0u);
}

TEST_F(UiHelpersTest, FitTextToWindowCutsLongTextsToAtLeast352Pixels)
{
    CWnd narrow;
    ASSERT_TRUE(narrow.CreateEx(0, "FitTarget", "fit", WS_POPUP, 0, 0, 100, 30, nullptr, nullptr));
    CString result;
    FitTextToWindow(narrow.m_hWnd, "Short caption", result);
    EXPECT_EQ(result, "Short caption");

    std::string longText;
    for (int i = 0; i < 40; ++i) {
        longText += "Camera ";
    }
    FitTextToWindow(narrow.m_hWnd, longText.c_str(), result);
    std::string fitted = result.GetString();
    ASSERT_GT(fitted.size(), 3u);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
    EXPECT_EQ(longText.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);

    // Measured with the same font, the result fits 352 pixels (not the 100 of the window) and one
    // more character would not.
    HDC dc = GetDC(narrow.m_hWnd);
    ASSERT_NE(dc, nullptr);
    HFONT font = CreateFontA(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0,
                             0, 0, 0, "Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, fitted.c_str(), static_cast<int>(fitted.size()), &size);
    EXPECT_LE(size.cx, 352);
    std::string longer = longText.substr(0, fitted.size() - 2) + "...";
    GetTextExtentPoint32A(dc, longer.c_str(), static_cast<int>(longer.size()), &size);
    EXPECT_GT(size.cx, 352);
    EXPECT_GT(size.cx, 100);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(narrow.m_hWnd, dc);
    narrow.DestroyWindow();
}

TEST_F(UiHelpersTest, AppMessageBoxIsAnsweredThroughTheResponderWithTheMainWindowAsOwner)
{
    CWinApp app("Helpers");
    CWnd main;
    ASSERT_TRUE(
        main.CreateEx(0, "BoxOwner", "owner", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr));
    app.m_pMainWnd = &main;
    platform::ui::ModalRequest seen;
    platform::ui::SetModalResponder([&seen](const platform::ui::ModalRequest& request) {
        seen = request;
        return IDNO;
    });
    EXPECT_EQ(AppMessageBox("Export Error", "Reelo", MB_YESNO | MB_ICONWARNING), IDNO);
    EXPECT_EQ(seen.kind, platform::ui::ModalRequest::Kind::MessageBox);
    EXPECT_EQ(seen.text, "Export Error");
    EXPECT_EQ(seen.caption, "Reelo");
    EXPECT_EQ(seen.type, MB_YESNO | MB_ICONWARNING);
    EXPECT_EQ(seen.window, main.m_hWnd);
    app.m_pMainWnd = nullptr;
    main.DestroyWindow();
}

// A window of the GUI thread that answers a private message.
class AnsweringWnd : public CWnd {
public:
    std::atomic<int> handled{0};

protected:
    LRESULT OnPing(WPARAM wParam, LPARAM)
    {
        ++handled;
        return static_cast<LRESULT>(wParam) + 1;
    }
    DECLARE_MESSAGE_MAP()
};

constexpr UINT kPing = WM_APP + 40;

BEGIN_MESSAGE_MAP(AnsweringWnd, CWnd)
ON_MESSAGE(kPing, OnPing)
END_MESSAGE_MAP()

TEST_F(UiHelpersTest, SendMessageWithTimeoutReachesAWindowOfTheGuiThread)
{
    AnsweringWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, "Answering", "answering", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    EXPECT_EQ(SendMessageWithTimeout(nullptr, kPing, 1, 0), 0);

    // From a worker, while the GUI thread pumps.
    std::atomic<LRESULT> sent{-1};
    std::thread worker([&] { sent = SendMessageWithTimeout(wnd.m_hWnd, kPing, 41, 0); });
    DWORD start = GetTickCount();
    while (sent.load() == -1 && GetTickCount() - start < kGenerousMs) {
        platform::ui::PumpPendingMessages();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    worker.join();
    EXPECT_NE(sent.load(), 0);
    EXPECT_EQ(wnd.handled.load(), 1);

    // A worker whose stop event is set gives up without the GUI thread taking the message.
    HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    std::thread stopped([&] {
        platform::ui::SetThreadStopEvent(stop);
        sent = SendMessageWithTimeout(wnd.m_hWnd, kPing, 1, 0);
        platform::ui::SetThreadStopEvent(nullptr);
    });
    stopped.join();
    EXPECT_EQ(sent.load(), 0);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(wnd.handled.load(), 1);
    CloseHandle(stop);
    wnd.DestroyWindow();
}

int Distance(COLORREF a, COLORREF b)
{
    return std::abs(int(GetRValue(a)) - int(GetRValue(b))) + std::abs(int(GetGValue(a)) - int(GetGValue(b))) +
           std::abs(int(GetBValue(a)) - int(GetBValue(b)));
}

TEST_F(UiHelpersTest, DrawOutlinedTextSurroundsTheTextWithTheOutlineColour)
{
    constexpr int kWidth = 160;
    constexpr int kHeight = 60;
    const COLORREF textColour = RGB(255, 0, 0);
    const COLORREF outlineColour = RGB(0, 0, 255);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, kWidth, kHeight);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    RECT all{0, 0, kWidth, kHeight};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    HFONT font = CreateFontA(-36, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, NONANTIALIASED_QUALITY, 0, "Arial");
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(1, 2, 3));
    HGDIOBJ penBefore = GetCurrentObject(dc, OBJ_PEN);

    DrawOutlinedText(dc, 20, 10, "HI", textColour, outlineColour, 4);

    EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), penBefore);

    // Bounding boxes of the text-coloured and the outline-coloured pixels.
    RECT textBox{kWidth, kHeight, -1, -1};
    RECT outlineBox{kWidth, kHeight, -1, -1};
    int textPixels = 0;
    int outlinePixels = 0;
    auto grow = [](RECT& box, int x, int y) {
        box.left = std::min<LONG>(box.left, x);
        box.top = std::min<LONG>(box.top, y);
        box.right = std::max<LONG>(box.right, x);
        box.bottom = std::max<LONG>(box.bottom, y);
    };
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            COLORREF pixel = GetPixel(dc, x, y);
            if (Distance(pixel, textColour) < 60) {
                ++textPixels;
                grow(textBox, x, y);
            } else if (Distance(pixel, outlineColour) < 60) {
                ++outlinePixels;
                grow(outlineBox, x, y);
            }
        }
    }
    EXPECT_GT(textPixels, 50);
    EXPECT_GT(outlinePixels, 50);
    EXPECT_LT(outlineBox.left, textBox.left);
    EXPECT_LT(outlineBox.top, textBox.top);
    EXPECT_GT(outlineBox.right, textBox.right);
    EXPECT_GT(outlineBox.bottom, textBox.bottom);

    SelectObject(dc, oldFont);
    DeleteObject(font);
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

} // namespace
