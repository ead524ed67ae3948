// Window helpers: work area, caption fitting, system colours, timed sends, the application's
// message box and outlined text.
#include "core/ui_helpers.h"

#include "core/language_module.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/win_app.h"
#include "platform/ui/wnd.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/core/fresh_registry.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

// Upper bound for how long the GUI thread pumps while waiting for the worker's send to return.
constexpr DWORD kGenerousMs = 20000;

// Makes sure a Qt application exists before each test. After each test it pumps the messages the
// test left queued, so they are not handled during the next test.
class UiHelpersTest : public ::testing::Test {
protected:
    void SetUp() override { reelo::test::EnsureQtApp(); }
    void TearDown() override { platform::ui::PumpPendingMessages(); }
};

// The first three cases call the pure helper on given rectangles. Its return value is the width. A
// 600 by 400 area is raised to 640 by 480. An offset rectangle {50, 30, 1970, 1110} gives a width
// of 1970 - 50 = 1920, a height of 1110 - 30 = 1080, and its top and left as they stand.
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
        // Top and left start at -1, so a helper that failed to write them would not match the
        // expected 0.
        int width = 0, height = 0, top = -1, left = -1;
        EXPECT_EQ(ui_helpers_detail::WorkAreaSizeOf(c.area, width, height, top, left), c.width);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(left, c.left);
    }
    // The real work area depends on the screen, so only the 640 by 480 minimum is checked.
    int width = 0, height = 0, top = 0, left = 0;
    EXPECT_GE(GetWorkAreaSize(width, height, top, left), 640);
    EXPECT_GE(height, 480);
}

// A language module whose text of every id the names use is "#<id>", so that a name tells which
// text id it was looked up by.
class AlarmAndEventNamesTest : public reelo::test::FreshRegistryTest {
protected:
    // Writes a Language.dll holding a generated string table into a fresh scratch folder and
    // points the module folder at it. It then unloads any loaded module so the next text lookup
    // reads this file.
    void SetUp() override
    {
        FreshRegistryTest::SetUp();
        m_program = reelo::test::UniqueScratchSubfolder("names-");
        // The table carries the check text as well as the name texts, all encoded in code page
        // 1252.
        std::map<UINT, std::string> texts{{kLanguageModuleCheckTextId, "check"}};
        for (UINT id : {10097u, 10098u, 10100u, 10101u, 10678u, 11648u, 11688u, 13069u, 13344u,
                        14630u, 14631u, 14632u, 14633u, 14634u, 14635u, 14636u, 14647u, 14651u,
                        14721u, 14751u, 16931u, 16932u, 17237u, 18025u, 18241u, 18338u}) {
            texts[id] = "#" + std::to_string(id);
        }
        std::string image;
        ASSERT_TRUE(language_module_detail::BuildStringTable(texts, 1252, image));
        std::ofstream(m_program / "Language.dll", std::ios::binary) << image;
        language_module_detail::SetModuleFolderForTesting(CString(m_program.string()));
        UnloadLanguageModule();
    }

    // Scratch folder that holds the generated Language.dll.
    std::filesystem::path m_program;
};

TEST_F(AlarmAndEventNamesTest, NamesComeFromTheTextIdTables)
{
    // Selects which of the three name functions a case calls.
    enum class Call { AlarmType, AlarmFlags, EventKind };
    const struct {
        Call call;
        long long argument; // the index, the flags or the kind
        DWORD flags;        // the flags of an event kind
        const char* name;
    } cases[] = {
        // Alarm types 1 to 17, and every index outside them.
        {Call::AlarmType, 1, 0, "#14630"},
        {Call::AlarmType, 2, 0, "#14631"},
        {Call::AlarmType, 3, 0, "#13344"},
        {Call::AlarmType, 4, 0, "#14632"},
        {Call::AlarmType, 5, 0, "#14633"},
        {Call::AlarmType, 6, 0, "#14634"},
        {Call::AlarmType, 7, 0, "#14635"},
        {Call::AlarmType, 8, 0, "#14636"},
        {Call::AlarmType, 9, 0, "#14651"},
        {Call::AlarmType, 10, 0, "#14721"},
        {Call::AlarmType, 11, 0, "#14751"},
        {Call::AlarmType, 12, 0, "#16931"},
        {Call::AlarmType, 13, 0, "#16932"},
        {Call::AlarmType, 14, 0, "#17237"},
        {Call::AlarmType, 15, 0, "#18025"},
        {Call::AlarmType, 16, 0, "#18241"},
        {Call::AlarmType, 17, 0, "#18338"},
        {Call::AlarmType, 0, 0, "#10678"},
        {Call::AlarmType, 18, 0, "#10678"},
        {Call::AlarmType, -1, 0, "#10678"},
        {Call::AlarmType, INT_MIN, 0, "#10678"},
        {Call::AlarmType, INT_MAX, 0, "#10678"},
        // Alarm flags: bits 0 to 3 first, in that order; then the lowest of bits 16 to 31 names the
        // alarm type bit - 15; bits 4 to 15 name nothing.
        {Call::AlarmFlags, 0, 0, "#10678"},
        {Call::AlarmFlags, 0x1, 0, "#14647"},
        {Call::AlarmFlags, 0xF, 0, "#14647"},
        {Call::AlarmFlags, 0x80000001, 0, "#14647"},
        {Call::AlarmFlags, 0x2, 0, "#11688"},
        {Call::AlarmFlags, 0xE, 0, "#11688"},
        {Call::AlarmFlags, 0x4, 0, "#13344"},
        {Call::AlarmFlags, 0xC, 0, "#13344"},
        {Call::AlarmFlags, 0x8, 0, "#13069"},
        {Call::AlarmFlags, 0x10008, 0, "#13069"},
        {Call::AlarmFlags, 0x10, 0, "#10678"},
        {Call::AlarmFlags, 0xFFF0, 0, "#10678"},
        {Call::AlarmFlags, 0x10000, 0, "#14630"},
        {Call::AlarmFlags, 0x50000, 0, "#14630"}, // bits 16 and 18: bit 16 is the lowest
        {Call::AlarmFlags, 0x40000, 0, "#13344"}, // bit 18: alarm type 3
        {Call::AlarmFlags, 0x1FFF0, 0, "#14630"},
        {Call::AlarmFlags, 0x80000000, 0, "#18241"}, // bit 31: alarm type 16
        {Call::AlarmFlags, 0xFFFF0000, 0, "#14630"},
        // Event kinds 0 to 4; an alarm (2) is named by its flags when it has any.
        {Call::EventKind, 0, 0x1, "#10097"},
        {Call::EventKind, 1, 0, "#10098"},
        {Call::EventKind, 2, 0, "#10100"},
        {Call::EventKind, 2, 0x1, "#14647"},
        {Call::EventKind, 2, 0x20000, "#14631"},
        {Call::EventKind, 2, 0x10, "#10678"}, // flags that name nothing
        {Call::EventKind, 3, 0, "#10101"},
        {Call::EventKind, 4, 0, "#11648"},
        {Call::EventKind, 5, 0, "#10678"},
        {Call::EventKind, -1, 0x1, "#10678"},
    };
    // Every case goes through the same lookup, so one table covers alarm types, alarm flags and
    // event kinds, including out-of-range input that falls back to #10678.
    for (const auto& c : cases) {
        CString name;
        switch (c.call) {
        case Call::AlarmType:
            name = GetAlarmTypeName(static_cast<int>(c.argument));
            break;
        case Call::AlarmFlags:
            name = GetAlarmFlagsName(static_cast<DWORD>(c.argument));
            break;
        case Call::EventKind:
            name = GetEventKindName(static_cast<int>(c.argument), c.flags);
            break;
        }
        // The failure message prints the call, its argument and the flags in hex, so a failing row
        // can be found in the table.
        EXPECT_STREQ(name, c.name) << "call " << static_cast<int>(c.call) << " (" << c.argument << ", 0x"
                                   << std::hex << c.flags << ")";
    }
}

TEST_F(UiHelpersTest, BitHelpers)
{
    // 0xFF with bits 0 and 1 cleared is 0xFC. The low two bits of 0xFE are 2.
    EXPECT_EQ(ClearLowTwoBits(0xFFu), 0xFCu);
    EXPECT_EQ(GetLowTwoBits(0xFEu), 2u);
    // True only when exactly one argument is zero. -1 counts as true, and 3 and 7 are both true,
    // so they do not differ.
    EXPECT_TRUE(DiffersInTruth(0, 5));
    EXPECT_TRUE(DiffersInTruth(-1, 0));
    EXPECT_FALSE(DiffersInTruth(3, 7));
    EXPECT_FALSE(DiffersInTruth(0, 0));
}

TEST_F(UiHelpersTest, ResolveColorTurnsSystemIndexesIntoColours)
{
    // A value with the high bit set is read as a system colour index and resolved through
    // GetSysColor. Plain RGB values, and 0, come back unchanged.
    EXPECT_EQ(ResolveColor(0x80000000u | COLOR_BTNFACE), GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(ResolveColor(0x80000000u | COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOWTEXT));
    EXPECT_EQ(ResolveColor(RGB(12, 34, 56)), RGB(12, 34, 56));
    EXPECT_EQ(ResolveColor(0), 0u);
}

TEST_F(UiHelpersTest, FitTextToWindowCutsLongTextsToAtLeast352Pixels)
{
    // The window is only 100 pixels wide. The checks below show that the fitting width is 352
    // pixels, not this width.
    CWnd narrow;
    ASSERT_TRUE(narrow.CreateEx(0, "FitTarget", "fit", WS_POPUP, 0, 0, 100, 30, nullptr, nullptr));
    CString result;
    // A caption that already fits is returned unchanged.
    FitTextToWindow(narrow.m_hWnd, "Short caption", result);
    EXPECT_EQ(result, "Short caption");

    std::string longText;
    // 40 copies of "Camera " make 280 characters, far wider than 352 pixels.
    for (int i = 0; i < 40; ++i) {
        longText += "Camera ";
    }
    FitTextToWindow(narrow.m_hWnd, longText.c_str(), result);
    std::string fitted = result.GetString();
    ASSERT_GT(fitted.size(), 3u);
    EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
    // The fitted text, minus its trailing "...", must be an exact prefix of the long text.
    EXPECT_EQ(longText.compare(0, fitted.size() - 3, fitted, 0, fitted.size() - 3), 0);

    // Measured with the same font, the result fits 352 pixels (not the 100 of the window) and one
    // more character would not.
    HDC dc = GetDC(narrow.m_hWnd);
    ASSERT_NE(dc, nullptr);
    // An 8-point Tahoma font at the display's vertical DPI, the same font the fitting is measured
    // with.
    HFONT font = CreateFontA(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0,
                             0, 0, 0, "Tahoma");
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32A(dc, fitted.c_str(), static_cast<int>(fitted.size()), &size);
    EXPECT_LE(size.cx, 352);
    // Keeping one more character of the prefix before "..." must overflow 352 pixels. This shows
    // the cut keeps as much text as fits.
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
    // The test's own application object. Its main window becomes the owner AppMessageBox passes
    // on.
    CWinApp app("Helpers");
    CWnd main;
    ASSERT_TRUE(
        main.CreateEx(0, "BoxOwner", "owner", WS_POPUP | WS_CAPTION, 0, 0, 200, 100, nullptr, nullptr));
    app.m_pMainWnd = &main;
    platform::ui::ModalRequest seen;
    // The responder records the request and answers IDNO in place of a shown box, so the return
    // value and every field of the request can be checked.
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
    // The main window pointer is cleared before the window is destroyed, so the application never
    // refers to a destroyed window.
    app.m_pMainWnd = nullptr;
    main.DestroyWindow();
}

// A window of the GUI thread that answers a private message.
class AnsweringWnd : public CWnd {
public:
    // Counts how many times the ping reached the handler. It is read after a worker thread has
    // been joined.
    std::atomic<int> handled{0};

protected:
    // Replies with wParam + 1, so a caller can tell that the message was actually handled.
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
    // Sending to a null window gives 0.
    EXPECT_EQ(SendMessageWithTimeout(nullptr, kPing, 1, 0), 0);

    // From a worker, while the GUI thread pumps.
    std::atomic<LRESULT> sent{-1};
    // The send runs on a worker thread. The test only checks that the result is non-zero, not that
    // it is 42.
    std::thread worker([&] { sent = SendMessageWithTimeout(wnd.m_hWnd, kPing, 41, 0); });
    DWORD start = GetTickCount();
    // The GUI thread must keep dispatching messages, or the worker's cross-thread send would never
    // be handled. Each pass waits at most 10 ms for new input.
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
        // The stop event is set for this thread only and cleared again afterwards, so it does not
        // affect later sends.
        platform::ui::SetThreadStopEvent(stop);
        sent = SendMessageWithTimeout(wnd.m_hWnd, kPing, 1, 0);
        platform::ui::SetThreadStopEvent(nullptr);
    });
    stopped.join();
    EXPECT_EQ(sent.load(), 0);
    // Pumping afterwards shows that no message was left queued for the GUI thread to handle later:
    // the count stays at 1.
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(wnd.handled.load(), 1);
    CloseHandle(stop);
    wnd.DestroyWindow();
}

// Sum of the absolute red, green and blue differences, from 0 to 765. The pixel scan below counts
// a pixel as a colour when this is under 60.
int Distance(COLORREF a, COLORREF b)
{
    return std::abs(int(GetRValue(a)) - int(GetRValue(b))) + std::abs(int(GetGValue(a)) - int(GetGValue(b))) +
           std::abs(int(GetBValue(a)) - int(GetBValue(b)));
}

// Draws into a memory bitmap filled with white, using a non-antialiased bold Arial. Pixels are
// then either pure text colour, pure outline colour or background.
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
    // An unusual text colour and the current pen are recorded so the test can check that
    // DrawOutlinedText restores both.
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
            // A pixel near both colours is counted as text, because that test comes first.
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
    // The outline must reach beyond the text on all four sides, not only lie next to it.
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
