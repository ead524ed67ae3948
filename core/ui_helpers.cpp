/*
 * Window and display helpers: a work area with a minimum size, captions shortened to fit a window,
 * the time as text, language names for alarms and events, centring over the parent process's
 * window, a process-wide JPEG library lock, and thin GDI and message wrappers. The alarm and event
 * name functions call one another and LoadLangString. FitTextToWindow borrows the window's DC and
 * a temporary font, and gives both back before it returns.
 */
#include "core/ui_helpers.h"

#include "core/language_module.h"
#include "core/language_texts.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/win_app.h"
#include "platform/ui/wnd.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

constexpr int kMinWorkAreaWidth = 640;
constexpr int kMinWorkAreaHeight = 480;
constexpr int kMinFitWidth = 352;
constexpr UINT kSendTimeoutMs = 500;

int TextWidth(HDC dc, const std::string& text)
{
    SIZE size{0, 0};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

} // namespace

namespace ui_helpers_detail {

// Widths below 640 and heights below 480 are raised to those minimums, while top and left pass
// through unclamped. An area of 1024 by 600 gives 1024 and 600; one of 500 by 300 gives 640 and
// 480.
int WorkAreaSizeOf(const RECT& area, int& width, int& height, int& top, int& left)
{
    width = std::max<int>(area.right - area.left, kMinWorkAreaWidth);
    height = std::max<int>(area.bottom - area.top, kMinWorkAreaHeight);
    top = area.top;
    left = area.left;
    return width;
}

} // namespace ui_helpers_detail

int GetWorkAreaSize(int& width, int& height, int& top, int& left)
{
    RECT area{0, 0, 0, 0};
    // A failed query leaves a zero rectangle, so the caller gets 640 by 480 at the origin.
    if (!SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0)) {
        area = RECT{0, 0, 0, 0};
    }
    return ui_helpers_detail::WorkAreaSizeOf(area, width, height, top, left);
}

void FitTextToWindow(HWND window, const char* text, CString& result)
{
    result = text ? text : "";
    HDC dc = GetDC(window);
    if (!dc) {
        return;
    }
    RECT client{0, 0, 0, 0};
    GetClientRect(window, &client);
    int width = std::max<int>(client.right - client.left, kMinFitWidth);
    // A negative height asks for an 8-point character height at the DC's vertical resolution. At
    // 96 dpi, MulDiv(8, 96, 72) rounds 10.67 to 11, giving -11.
    HFONT font = CreateFontA(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             static_cast<DWORD>(GetLangCharset()), OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");
    HGDIOBJ oldFont = font ? SelectObject(dc, font) : nullptr;

    std::string rest = result.GetString();
    // Example: client 400 pixels, text 500, ellipsis 12. The budget drops to 388 and the last
    // three characters go at once. Characters are then removed one at a time until the rest fits
    // in 388, and "..." is appended. Text of three characters or fewer is cut to nothing, leaving
    // only the ellipsis.
    if (TextWidth(dc, rest) > width) {
        width -= TextWidth(dc, "...");
        rest.resize(rest.size() > 3 ? rest.size() - 3 : 0);
        while (!rest.empty() && TextWidth(dc, rest) > width) {
            rest.pop_back();
        }
        rest += "...";
        result = rest.c_str();
    }

    // The old font goes back before the created one is deleted, so the DC is never released
    // holding a deleted font.
    if (oldFont) {
        SelectObject(dc, oldFont);
    }
    if (font) {
        DeleteObject(font);
    }
    ReleaseDC(window, dc);
}

CString GetNowText()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[48];
    // Each field is zero-padded to two digits and the year is taken modulo 100. Even with every
    // field at 65535 the text is 35 characters, so 48 bytes never truncate.
    std::snprintf(text, sizeof(text), "%02u/%02u/%02u %02u:%02u:%02u", static_cast<unsigned>(now.wMonth),
                  static_cast<unsigned>(now.wDay), static_cast<unsigned>(now.wYear % 100),
                  static_cast<unsigned>(now.wHour), static_cast<unsigned>(now.wMinute),
                  static_cast<unsigned>(now.wSecond));
    return CString(text);
}

CString GetAlarmTypeName(int index)
{
    // Indices 1 to 17 read kRuleTypeTexts entries 0 to 16; zero, negatives and anything above 17
    // get the unknown text.
    if (index >= 1 && index <= 17) {
        return LoadLangString(kRuleTypeTexts[index - 1]);
    }
    return LoadLangString(TextId::Unknown);
}

CString GetAlarmFlagsName(DWORD flags)
{
    // The tests run from bit 0 upward, so the lowest set bit among 0 to 3 wins; bits 4 to 15 are
    // never named.
    if (flags & 0x1u) {
        return LoadLangString(TextId::AlarmFlagBit0);
    }
    if (flags & 0x2u) {
        return LoadLangString(TextId::AlarmFlagBit1);
    }
    if (flags & 0x4u) {
        return LoadLangString(TextId::AlarmLoitering);
    }
    if (flags & 0x8u) {
        return LoadLangString(TextId::AlarmFlagBit3);
    }
    // Only the high word is searched, and bit 16 + k maps to alarm type k + 1. For example,
    // 0x00030000 has bits 16 and 17 set and returns type 1, the lower one.
    if (flags > 0xFFFFu) {
        for (int k = 0; k < 16; ++k) {
            if (flags & (1u << (16 + k))) {
                return GetAlarmTypeName(k + 1);
            }
        }
    }
    return LoadLangString(TextId::Unknown);
}

CString GetEventKindName(int kind, DWORD flags)
{
    switch (kind) {
    case 0:
        return LoadLangString(TextId::EventConstant);
    case 1:
        return LoadLangString(TextId::EventMotion);
    case 2:
        // An alarm with no flags gets the generic alarm text rather than the unknown text
        // GetAlarmFlagsName gives for 0.
        return flags != 0 ? GetAlarmFlagsName(flags) : LoadLangString(TextId::EventAlarm);
    case 3:
        return LoadLangString(TextId::EventSchedule);
    case 4:
        return LoadLangString(TextId::EventNone);
    default:
        return LoadLangString(TextId::Unknown);
    }
}

DWORD GetParentProcessId()
{
    pid_t parent = getppid();
    return parent > 1 ? static_cast<DWORD>(parent) : 0;
}

HWND FindParentProcessWindow(DWORD)
{
    // The host programs whose form windows this looks for run on another window system; no window
    // of another process is ever visible to this one.
    return nullptr;
}

void CenterOverParentProcessWindow(HWND window)
{
    DWORD parentId = GetParentProcessId();
    if (parentId == 0) {
        return;
    }
    HWND host = FindParentProcessWindow(parentId);
    // A minimised window's rectangle does not show where it sits on screen, so the window is not
    // moved.
    if (!host || (GetWindowLongA(host, GWL_STYLE) & WS_MINIMIZE)) {
        return;
    }
    RECT hostRect{};
    RECT own{};
    if (!GetWindowRect(host, &hostRect) || !GetWindowRect(window, &own)) {
        return;
    }
    int width = own.right - own.left;
    int height = own.bottom - own.top;
    // Centres by midpoints with integer division: a host spanning 100 to 500 and a 200-wide window
    // give x = 300 - 100 = 200.
    int x = (hostRect.left + hostRect.right) / 2 - width / 2;
    int y = (hostRect.top + hostRect.bottom) / 2 - height / 2;
    MoveWindow(window, x, y, width, height, TRUE);
}

CRITICAL_SECTION* GetJpegLibraryLock()
{
    // Made before the first JPEG call can happen and deleted once at exit.
    struct JpegLock {
        CRITICAL_SECTION section;
        JpegLock() { InitializeCriticalSection(&section); }
        ~JpegLock() { DeleteCriticalSection(&section); }
    };
    // A function-local static is built on the first call, which C++ makes thread-safe, and its
    // destructor deletes the section at exit.
    static JpegLock lock;
    return &lock.section;
}

COLORREF ResolveColor(COLORREF colour)
{
    // The top bit marks a system colour index: 0x8000000F resolves to GetSysColor(15).
    if (colour & 0x80000000u) {
        return GetSysColor(static_cast<int>(colour & 0x7FFFFFFFu));
    }
    return colour;
}

LRESULT SendMessageWithTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!window) {
        return 0;
    }
    DWORD_PTR result = 0;
    // Returns SendMessageTimeoutA's success value, or 0 on failure or after 500 ms; SMTO_BLOCK
    // keeps this thread from handling other messages while it waits.
    return SendMessageTimeoutA(window, message, wParam, lParam, SMTO_BLOCK, kSendTimeoutMs, &result);
}

int AppMessageBox(LPCSTR text, LPCSTR caption, UINT type)
{
    HWND owner = nullptr;
    CWnd::GetSafeOwner(nullptr, &owner);
    int answer = MessageBoxA(owner, text, caption, type);
    return answer;
}

void DrawOutlinedText(HDC dc, int x, int y, LPCSTR text, COLORREF textColor, COLORREF outlineColor,
                      int outlineWidth)
{
    if (!dc || !text) {
        return;
    }
    int length = static_cast<int>(std::char_traits<char>::length(text));
    // Pen and text colour change only when both colours are valid; otherwise the DC's current ones
    // draw both passes and nothing needs restoring.
    bool colours = textColor != CLR_INVALID && outlineColor != CLR_INVALID;
    HPEN pen = nullptr;
    HGDIOBJ oldPen = nullptr;
    COLORREF oldTextColor = GetTextColor(dc);
    if (colours) {
        pen = CreatePen(PS_SOLID, outlineWidth, outlineColor);
        if (pen) {
            oldPen = SelectObject(dc, pen);
        }
        SetTextColor(dc, textColor);
    }
    // The first TextOutA only records glyph outlines into the path. StrokePath draws them with the
    // selected pen, and the second TextOutA paints the glyphs on top of the stroke.
    BeginPath(dc);
    TextOutA(dc, x, y, text, length);
    EndPath(dc);
    StrokePath(dc);
    TextOutA(dc, x, y, text, length);
    if (colours) {
        if (oldPen) {
            SelectObject(dc, oldPen);
        }
        if (pen) {
            DeleteObject(pen);
        }
        SetTextColor(dc, oldTextColor);
    }
}
