/*
 * Keeps timed text lines in two deques, m_lines and m_times, that always have the same length and
 * share each index, and renders them with GDI. Public operations take m_lock and then call the
 * helpers AddLineAt, ExpireAt and ComposeAt, which expect the lock to be held already.
 * m_newestAtBottom decides which end new lines join: the back, with the oldest line at the front,
 * or the front, with the oldest at the back. The cap in AddLineAt and the age sweep in ExpireAt
 * drop lines from the end that holds the oldest. Draw composes the text, which also expires lines.
 * It then builds a font from the size, auto-size and draw scale, and either measures the text,
 * draws it outlined, or fills the background and draws it. A change to the lines or the look sets
 * m_changed, and a Draw that reaches the target DC clears it.
 */
#include "decode/text_overlay.h"

#include "core/language_module.h"
#include "core/registry_key.h"
#include "core/scoped_lock.h"
#include "platform/ui/window_api.h"
#include "platform/win32/time.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

constexpr char kDefaultFontName[] = "Lucida Console";
// Face that LoadSettings applies when FontName is missing or reads as "0"; the constructor uses
// kDefaultFontName instead.
constexpr char kSettingsFontName[] = "Courier New";
// FILETIME counts 100-ns units, so 10000 of them make one millisecond.
constexpr LONGLONG kTicksPerMillisecond = 10000;
// A measuring Draw clamps the offsets to this many percent, so the text's corner moves at most one
// full width or height of the rectangle.
constexpr LONG kMaxOffsetPercent = 100;
// LOGPIXELSY that GetLogFont uses when it cannot get the window's DC.
constexpr int kScreenLogPixels = 96;

// The current system time as a 64-bit FILETIME count, so it can be compared with line stamps.
ULONGLONG NowAsFileTime()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return FileTimeToUInt64(now);
}

// The font height for a size in points at a resolution, as GDI takes it: negative for a character
// height in pixels.
LONG FontHeight(LONG points, int logPixels)
{
    // MulDiv rounds: 8 points at 96 dpi gives -MulDiv(8, 96, 72) = -11 (10.67 rounded).
    return -MulDiv(points, logPixels, 72);
}

// What outlined text drawn into rect in the DC's font covers: its lines as aligned by format, with
// the outline's pixel on every side, also where they run past rect (which cuts them off); empty for
// no text.
RECT OutlinedTextBox(HDC dc, const CString& text, const RECT& rect, UINT format)
{
    RECT box = {0, 0, 0, 0};
    if (text.IsEmpty()) {
        return box;
    }
    RECT measured = rect;
    // DT_CALCRECT only measures: it sets measured's right and bottom to the size the text needs,
    // and nothing is painted.
    DrawTextA(dc, text, text.GetLength(), &measured, format | DT_CALCRECT);
    const LONG width = measured.right - measured.left;
    // Right-aligned text ends at rect.right, so its box starts one measured width to the left of
    // it; e.g. rect 0..640 with a width of 200 gives left 440 and a box from 439 to 641.
    const LONG left = (format & DT_RIGHT) != 0 ? rect.right - width : rect.left;
    SetRect(&box, left - 1, rect.top - 1, left + width + 1, rect.top + (measured.bottom - measured.top) + 1);
    return box;
}

// A font height scaled by percent; a height that was not 0 stays at least one pixel.
LONG ScaledFontHeight(LONG height, LONG percent)
{
    // A height of 0 asks CreateFont for its default, so it is not scaled.
    if (height == 0 || percent == 100) {
        return height;
    }
    // The 64-bit product cannot overflow; e.g. -11 at 150 percent gives -16 (-16.5 truncated
    // toward zero), which is then clamped to the LONG range.
    const LONGLONG scaled =
        std::clamp<LONGLONG>(static_cast<LONGLONG>(height) * percent / 100, -INT32_MAX, INT32_MAX);
    // E.g. -1 at 50 percent truncates to 0, which CreateFont would read as a default height, so
    // the sign of the height is kept at one pixel instead.
    if (scaled == 0) {
        return height < 0 ? -1 : 1;
    }
    return static_cast<LONG>(scaled);
}

} // namespace

CTextOverlay::CTextOverlay() : m_fontName(kDefaultFontName)
{
    // The critical section lets the thread that holds it enter again, which LoadSettings relies on
    // when it calls SetFontName and SetFontSize.
    InitializeCriticalSection(&m_lock);
}

CTextOverlay::~CTextOverlay()
{
    DeleteLock(&m_lock);
}

ULONGLONG CTextOverlay::LineTime(const CDateTimeMs* time)
{
    return time != nullptr ? time->ToUtcFileTime() : NowAsFileTime();
}

// The size grows with width: 8 points at a width of 800 gives 16. A width of 0 gives 0, which is
// raised to 1; a negative width counts by its magnitude.
LONG CTextOverlay::AutoFontSize(LONG points, LONG width)
{
    const LONGLONG size = static_cast<LONGLONG>(points) * std::abs(static_cast<LONGLONG>(width)) / 400;
    return static_cast<LONG>(std::clamp<LONGLONG>(size, 1, INT32_MAX));
}

void CTextOverlay::AddText(LPCSTR text, const CDateTimeMs* time)
{
    // The lock is held across every part, so a concurrent Draw never sees only some of the lines
    // of one text.
    CScopedLock lock(&m_lock);
    // One stamp for every part, so the lines of one text expire together.
    const ULONGLONG stamp = LineTime(time);
    const char* part = text != nullptr ? text : "";
    for (;;) {
        const char* separator = std::strstr(part, "\r\n");
        if (separator == nullptr) {
            AddLineAt(part, static_cast<int>(std::strlen(part)), stamp);
            break;
        }
        // E.g. "a\r\nb\r\n" adds "a", then "b", then an empty last line.
        AddLineAt(part, static_cast<int>(separator - part), stamp);
        part = separator + 2;
    }
}

void CTextOverlay::AddLine(LPCSTR text, const CDateTimeMs* time)
{
    CScopedLock lock(&m_lock);
    const char* line = text != nullptr ? text : "";
    // "\r\n" inside text is not split here; the whole string becomes one line.
    AddLineAt(line, static_cast<int>(std::strlen(line)), LineTime(time));
}

void CTextOverlay::AddLineAt(LPCSTR text, int length, ULONGLONG time)
{
    CString line(text, length);
    // The new line joins the newest end. Past kMaxLines, the oldest line is dropped from the other
    // end, so the 513th line added to 512 removes the oldest.
    if (m_newestAtBottom) {
        m_lines.push_back(std::move(line));
        m_times.push_back(time);
        if (m_lines.size() > static_cast<size_t>(kMaxLines)) {
            m_lines.pop_front();
            m_times.pop_front();
        }
    } else {
        m_lines.push_front(std::move(line));
        m_times.push_front(time);
        if (m_lines.size() > static_cast<size_t>(kMaxLines)) {
            m_lines.pop_back();
            m_times.pop_back();
        }
    }
    MarkChanged();
}

void CTextOverlay::RemoveLinesFrom(const CDateTimeMs& time)
{
    CScopedLock lock(&m_lock);
    const ULONGLONG from = time.ToUtcFileTime();
    size_t kept = 0;
    // A stable compaction: the lines stamped before from keep their order and slide down over the
    // removed ones.
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (m_times[i] < from) {
            if (kept != i) {
                m_lines[kept] = std::move(m_lines[i]);
                m_times[kept] = m_times[i];
            }
            ++kept;
        }
    }
    // The overlay is marked changed only when at least one line went.
    if (kept != m_lines.size()) {
        m_lines.resize(kept);
        m_times.resize(kept);
        MarkChanged();
    }
}

void CTextOverlay::Expire(const CDateTimeMs* time)
{
    CScopedLock lock(&m_lock);
    ExpireAt(LineTime(time));
}

void CTextOverlay::ExpireAt(ULONGLONG now)
{
    // By age: the oldest line goes while it is older than the dwell time. A line stamped later
    // than now ends the sweep.
    while (!m_lines.empty()) {
        const ULONGLONG oldestTime = m_newestAtBottom ? m_times.front() : m_times.back();
        const LONGLONG age = static_cast<LONGLONG>(now - oldestTime) / kTicksPerMillisecond;
        if (age < 0 || age <= m_dwellTime) {
            break;
        }
        if (m_newestAtBottom) {
            m_lines.pop_front();
            m_times.pop_front();
        } else {
            m_lines.pop_back();
            m_times.pop_back();
        }
        MarkChanged();
    }

    // By count: of the lines due at now, only the newest NumLines stay. Lines stamped later than
    // now are neither counted nor removed, wherever they sit in the list (text added after a seek
    // back in time can put them in front of due lines).
    LONGLONG due = 0;
    for (const ULONGLONG stamp : m_times) {
        if (stamp <= now) {
            ++due;
        }
    }
    const size_t count = m_times.size();
    // Each step removes one due line, and count bounds the number of steps. E.g. NumLines 8 with
    // 10 due lines takes two steps and removes the two oldest due lines.
    for (size_t step = 0; step < count && due > m_numLines; ++step) {
        // Index of the oldest line that is due.
        size_t index = count;
        if (m_newestAtBottom) {
            for (size_t i = 0; i < m_times.size(); ++i) {
                if (m_times[i] <= now) {
                    index = i;
                    break;
                }
            }
        } else {
            // With the newest at the top, the oldest lines sit at the back, so the search runs
            // from the end.
            for (size_t i = m_times.size(); i-- > 0;) {
                if (m_times[i] <= now) {
                    index = i;
                    break;
                }
            }
        }
        // No due line is left, so nothing more can go.
        if (index >= m_times.size()) {
            break;
        }
        m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
        m_times.erase(m_times.begin() + static_cast<std::ptrdiff_t>(index));
        --due;
        MarkChanged();
    }
}

CString CTextOverlay::ComposeText(const CDateTimeMs* time)
{
    CScopedLock lock(&m_lock);
    // A null time stays null, so ComposeAt expires lines against now but keeps every line in the
    // text.
    if (time == nullptr) {
        return ComposeAt(nullptr);
    }
    const ULONGLONG stamp = time->ToUtcFileTime();
    return ComposeAt(&stamp);
}

CString CTextOverlay::ComposeAt(const ULONGLONG* time)
{
    ExpireAt(time != nullptr ? *time : NowAsFileTime());
    CString lines;
    bool first = true;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        // Only with a time are later-stamped lines skipped; a null time includes them.
        if (time != nullptr && m_times[i] > *time) {
            continue;
        }
        if (!first) {
            lines += "\r\n";
        }
        lines += m_lines[i];
        first = false;
    }
    // Without a header the result is the lines alone, or an empty string when no line is shown.
    if (m_header.IsEmpty()) {
        return lines;
    }
    CString text = m_header;
    // With no lines shown, the header stands alone, with no trailing separator.
    if (!first) {
        text += "\r\n";
        text += lines;
    }
    return text;
}

int CTextOverlay::Draw(LPRECT measureRect, const CDateTimeMs* time, UINT format)
{
    CScopedLock lock(&m_lock);
    // A plain draw empties the box first, so a draw that returns early or fills nothing reports an
    // empty box; a measuring call leaves the box of the last draw alone.
    if (measureRect == nullptr) {
        SetRectEmpty(&m_drawnBox);
    }
    if (m_targetDC == nullptr || !m_visible) {
        return 0;
    }
    HDC dc = m_targetDC;
    ULONGLONG stamp = 0;
    if (time != nullptr) {
        stamp = time->ToUtcFileTime();
    }
    const CString text = ComposeAt(time != nullptr ? &stamp : nullptr);

    const bool measuring = measureRect != nullptr;
    RECT rect = measuring ? *measureRect : m_drawRect;
    format |= DT_NOPREFIX;
    if (measuring) {
        format |= DT_CALCRECT;
        // Auto-size takes its size from the measuring rectangle's width only on measuring calls;
        // plain draws reuse the stored m_effectiveFontSize.
        if (m_autoSize) {
            m_effectiveFontSize = AutoFontSize(m_fontSize, rect.right - rect.left);
        }
    }
    const LONG size = m_autoSize ? m_effectiveFontSize : m_fontSize;

    // Points become pixels at the DC's LOGPIXELSY and are then scaled by the draw scale: 8 points
    // at 96 dpi and 200 percent gives -11, then -22.
    HFONT font =
        CreateFontA(ScaledFontHeight(FontHeight(size, GetDeviceCaps(dc, LOGPIXELSY)), m_drawScale), 0, 0, 0,
                    m_fontBold ? FW_BOLD : FW_NORMAL, 0, 0, 0, static_cast<DWORD>(GetLangCharset()),
                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_MODERN, m_fontName);
    // If CreateFontA fails, the DC's current font is used.
    HGDIOBJ oldFont = font != nullptr ? SelectObject(dc, font) : nullptr;
    const COLORREF oldColor = SetTextColor(dc, m_fontColor);
    HBRUSH brush = CreateSolidBrush(m_backColor);
    // Transparent mode keeps DrawText from painting cell backgrounds; the only background is the
    // FillRect below.
    const int oldMode = SetBkMode(dc, TRANSPARENT);

    if (measuring) {
        // The clamped offsets are stored back, so the members stay at most 100.
        m_xOffset = std::min(m_xOffset, kMaxOffsetPercent);
        m_yOffset = std::min(m_yOffset, kMaxOffsetPercent);
        const LONG width = rect.right - rect.left;
        const LONG height = rect.bottom - rect.top;
        LONG left = rect.left;
        LONG top = rect.top;
        if (m_xOffset > 0) {
            // E.g. a width of 640 with XOffset 25 moves the left edge by 160; offsets of 0 or less
            // leave the corner in place.
            left += static_cast<LONG>(width * m_xOffset * 0.01);
        }
        if (m_yOffset > 0) {
            top += static_cast<LONG>(height * m_yOffset * 0.01);
        }
        SetRect(&rect, left, top, left + width, top + height);
        if (text.IsEmpty()) {
            // Empty text measures as a zero-size rectangle at the offset corner.
            SetRect(&rect, left, top, left, top);
        } else {
            DrawTextA(dc, text, text.GetLength(), &rect, format);
        }
        *measureRect = rect;
    } else if (m_backColor > 0xFFFFFF) {
        m_drawnBox = OutlinedTextBox(dc, text, rect, format);
        // Outlined text: a dark copy one pixel up-left and one down-right of the white text.
        RECT shadow = rect;
        InflateRect(&shadow, 1, 1);
        SetTextColor(dc, kShadowColor);
        DrawTextA(dc, text, text.GetLength(), &shadow, format);
        shadow.left = rect.left + 1;
        shadow.top = rect.top + 1;
        DrawTextA(dc, text, text.GetLength(), &shadow, format);
        shadow.left = rect.left;
        shadow.top = rect.top;
        // Outlined text is always white on the shadow color; m_fontColor is not used in this
        // branch.
        SetTextColor(dc, 0xFFFFFF);
        DrawTextA(dc, text, text.GetLength(), &shadow, format);
    } else {
        // If the brush cannot be made, nothing is filled and m_drawnBox stays empty.
        if (brush != nullptr) {
            FillRect(dc, &rect, brush);
            m_drawnBox = rect;
        }
        SetTextColor(dc, m_fontColor);
        DrawTextA(dc, text, text.GetLength(), &rect, format);
    }

    // The DC's mode, color and font are restored before the objects are deleted, so the font is no
    // longer selected into the DC when it is freed.
    SetBkMode(dc, oldMode);
    SetTextColor(dc, oldColor);
    if (oldFont != nullptr) {
        SelectObject(dc, oldFont);
    }
    if (brush != nullptr) {
        DeleteObject(brush);
    }
    if (font != nullptr) {
        DeleteObject(font);
    }
    // Measuring calls and drawing calls both clear the changed mark.
    m_changed = FALSE;
    return text.GetLength();
}

void CTextOverlay::Clear(BOOL alsoHeader)
{
    CScopedLock lock(&m_lock);
    m_lines.clear();
    m_times.clear();
    if (alsoHeader) {
        m_header.Empty();
    }
    MarkChanged();
}

BOOL CTextOverlay::IsEmpty() const
{
    CScopedLock lock(&m_lock);
    return m_lines.empty();
}

int CTextOverlay::GetLineCount() const
{
    CScopedLock lock(&m_lock);
    return static_cast<int>(m_lines.size());
}

void CTextOverlay::SetDrawRect(const RECT* rect)
{
    CScopedLock lock(&m_lock);
    if (rect != nullptr) {
        m_drawRect = *rect;
    } else {
        SetRectEmpty(&m_drawRect);
    }
}

void CTextOverlay::GetDrawRect(LPRECT rect) const
{
    // The RECT-returning overload takes the lock itself.
    if (rect != nullptr) {
        *rect = GetDrawRect();
    }
}

void CTextOverlay::SetNewestAtBottom(BOOL newestAtBottom)
{
    CScopedLock lock(&m_lock);
    // Any nonzero value becomes TRUE, so passing 2 while TRUE is stored does not clear the lines.
    const BOOL value = newestAtBottom ? TRUE : FALSE;
    // The deque ends are tied to the order, so after a switch the cap and the sweep would drop the
    // newest lines; the lines are cleared instead.
    if (value != m_newestAtBottom) {
        m_lines.clear();
        m_times.clear();
    }
    m_newestAtBottom = value;
    MarkChanged();
}

void CTextOverlay::SetFontSize(LONG points)
{
    CScopedLock lock(&m_lock);
    m_fontSize = points;
    // The effective size follows, so with auto-size a draw that comes before any measuring draw
    // uses the set size.
    m_effectiveFontSize = points;
    MarkChanged();
}

BOOL CTextOverlay::GetLogFont(LOGFONTA* font, HWND window) const
{
    if (font == nullptr) {
        return FALSE;
    }
    CScopedLock lock(&m_lock);
    LONG size = m_fontSize;
    // With auto-size, the size is derived from the client width as a measuring Draw would do it,
    // but is not stored; the draw scale is not applied.
    if (m_autoSize) {
        RECT client = {0, 0, 0, 0};
        GetClientRect(window, &client);
        size = AutoFontSize(m_fontSize, client.right - client.left);
    }
    int logPixels = kScreenLogPixels;
    if (HDC dc = GetDC(window)) {
        logPixels = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(window, dc);
    }
    // Zeroing first leaves lfFaceName terminated, since at most LF_FACESIZE - 1 characters are
    // copied. E.g. 8 points at 120 dpi gives an lfHeight of -13.
    std::memset(font, 0, sizeof(*font));
    font->lfHeight = FontHeight(size, logPixels);
    font->lfWeight = m_fontBold ? FW_BOLD : FW_NORMAL;
    const size_t length = std::min<size_t>(static_cast<size_t>(m_fontName.GetLength()), LF_FACESIZE - 1);
    std::memcpy(font->lfFaceName, m_fontName.GetString(), length);
    return TRUE;
}

BOOL CTextOverlay::LoadSettings(LPCSTR keyPath, HKEY root)
{
    CScopedLock lock(&m_lock);
    CRegistryKey key(keyPath, KEY_READ, root);
    CString fontName(key.ReadNString("FontName", kSettingsFontName).GetString());
    // A value of "0" is treated as if FontName were missing.
    if (fontName == "0") {
        fontName = kSettingsFontName;
    }
    m_backColor = key.ReadDWord("BackColor", kNoBackground);
    m_dwellTime = static_cast<LONG>(key.ReadDWord("DwellTime", kDefaultDwellTime));
    // Here the default is bold, while a new overlay starts not bold.
    m_fontBold = key.ReadDWord("FontBold", 1) != 0 ? TRUE : FALSE;
    m_fontColor = key.ReadDWord("FontColor", 0xFFFFFF);
    // These setters take the lock again while this method holds it. SetFontSize also resets the
    // effective size. Order, auto-size, draw scale and visibility keep their current values.
    SetFontName(fontName);
    SetFontSize(static_cast<LONG>(key.ReadDWord("FontSize", kDefaultFontSize)));
    m_numLines = static_cast<LONG>(key.ReadDWord("NumLines", kDefaultNumLines));
    m_xOffset = static_cast<LONG>(key.ReadDWord("XOffset", 0));
    m_yOffset = static_cast<LONG>(key.ReadDWord("YOffset", 0));
    MarkChanged();
    return key.GetKey() != nullptr ? TRUE : FALSE;
}
