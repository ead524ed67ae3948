// CTextOverlay: timed lines of text drawn over a feed's video, as a rule the point-of-sale and ATM
// transaction text recorded with the footage, plus an optional fixed header line.
//
// Each line carries the time it belongs to as a UTC FILETIME count (100-ns units). A draw for a
// frame's time shows the header and the lines not later than that time. Lines leave the overlay by
// age (older than DwellTime milliseconds) and by count (at most NumLines lines that are due);
// lines stamped later than the time being drawn stay, are not drawn and are not counted. Whatever
// the settings, the overlay never holds more than kMaxLines lines.
//
// Every operation takes the overlay's lock, which its own operations enter again freely; text is
// added by a feed's reading code and drawn by its drawing code, on any thread.
#pragma once

#include "core/date_time_ms.h"
#include "core/scoped_lock.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/registry/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <algorithm>
#include <deque>

class CTextOverlay {
public:
    static constexpr LONG kDefaultDwellTime = 300000;
    static constexpr LONG kDefaultNumLines = 8;
    static constexpr LONG kDefaultFontSize = 8;
    static constexpr COLORREF kNoBackground = 0xFFFFFFFFu; // any value above 0xFFFFFF
    static constexpr COLORREF kShadowColor = 0x101010;
    // Most lines the overlay holds, whatever NumLines says: adding beyond it drops the oldest line
    // at once, so that no text (a second of footage may carry any number of rows) and no setting
    // makes the list grow without bound. More than a screen shows.
    static constexpr LONG kMaxLines = 512;

    CTextOverlay();
    virtual ~CTextOverlay();

    CTextOverlay(const CTextOverlay&) = delete;
    CTextOverlay& operator=(const CTextOverlay&) = delete;

    void SetHeaderText(LPCSTR text) { SetMarked(m_header, text); }
    CString GetHeaderText() const { return ReadLocked(&m_lock, m_header); }

    // Adds each line of text (split at "\r\n"; the part after the last separator is a line too,
    // also when empty) with the same time; null time: now. Nothing is dropped when adding.
    void AddText(LPCSTR text, const CDateTimeMs* time);
    // Adds one line; null time: now.
    void AddLine(LPCSTR text, const CDateTimeMs* time);
    // Removes the lines stamped at or after time (their header stays).
    void RemoveLinesFrom(const CDateTimeMs& time);

    // Draws the header and due lines for time (null: now) into the draw rectangle of the target DC,
    // or, with a measuring rectangle, measures them into it (DT_CALCRECT) at the offset corner.
    // format is a DrawText format; DT_NOPREFIX is always added. Returns the length of the composed
    // text; 0 without a target DC or while hidden.
    int Draw(LPRECT measureRect, const CDateTimeMs* time, UINT format);

    // What the last Draw into the draw rectangle covered: the text's lines with their outline
    // (whole, also where the draw rectangle cut them off), or the filled rectangle with a
    // background; empty when it drew nothing.
    RECT GetDrawnBox() const { return ReadLocked(&m_lock, m_drawnBox); }

    // Drops lines by age and count for time (null: now).
    void Expire(const CDateTimeMs* time);
    // Expires for time, then joins the header and the lines not later than time (all lines for a
    // null time) with "\r\n".
    CString ComposeText(const CDateTimeMs* time);

    void Clear(BOOL alsoHeader);
    BOOL IsEmpty() const;
    int GetLineCount() const;
    BOOL IsChanged() const { return ReadLocked(&m_lock, m_changed); }

    void SetDrawRect(const RECT* rect);
    void GetDrawRect(LPRECT rect) const;
    RECT GetDrawRect() const { return ReadLocked(&m_lock, m_drawRect); }

    // The DC that Draw paints into (null clears it). The caller keeps it valid while it is set.
    void SetTargetDC(HDC dc) { WriteLocked(&m_lock, m_targetDC, dc); }
    HDC GetTargetDC() const { return ReadLocked(&m_lock, m_targetDC); }

    LONG GetDwellTime() const { return ReadLocked(&m_lock, m_dwellTime); }
    void SetDwellTime(LONG milliseconds) { SetMarked(m_dwellTime, milliseconds); }
    LONG GetNumLines() const { return ReadLocked(&m_lock, m_numLines); }
    void SetNumLines(LONG count) { SetMarked(m_numLines, count); }
    // Changing the order to another value clears the lines (the header stays).
    BOOL GetNewestAtBottom() const { return ReadLocked(&m_lock, m_newestAtBottom); }
    void SetNewestAtBottom(BOOL newestAtBottom);
    CString GetFontName() const { return ReadLocked(&m_lock, m_fontName); }
    void SetFontName(LPCSTR faceName) { SetMarked(m_fontName, faceName); }
    LONG GetFontSize() const { return ReadLocked(&m_lock, m_fontSize); }
    // Sets the size in points and the effective size.
    void SetFontSize(LONG points);
    // The size in points used with auto-size, as last derived by a measuring draw.
    LONG GetEffectiveFontSize() const { return ReadLocked(&m_lock, m_effectiveFontSize); }
    BOOL GetAutoSize() const { return ReadLocked(&m_lock, m_autoSize); }
    void SetAutoSize(BOOL autoSize) { SetMarked(m_autoSize, autoSize); }
    COLORREF GetBackColor() const { return ReadLocked(&m_lock, m_backColor); }
    void SetBackColor(COLORREF color) { SetMarked(m_backColor, color); }
    COLORREF GetFontColor() const { return ReadLocked(&m_lock, m_fontColor); }
    void SetFontColor(COLORREF color) { SetMarked(m_fontColor, color); }
    BOOL GetFontBold() const { return ReadLocked(&m_lock, m_fontBold); }
    void SetFontBold(BOOL bold) { SetMarked(m_fontBold, bold); }
    // The size the text is drawn at, in percent of its look's size (100 as set, at least 1): a
    // picture shown larger than where the look was chosen takes its text larger with it. Not part
    // of the look: it leaves the overlay unchanged.
    LONG GetDrawScale() const { return ReadLocked(&m_lock, m_drawScale); }
    void SetDrawScale(LONG percent) { WriteLocked(&m_lock, m_drawScale, std::max<LONG>(1, percent)); }
    BOOL GetVisible() const { return ReadLocked(&m_lock, m_visible); }
    void SetVisible(BOOL visible) { WriteLocked(&m_lock, m_visible, visible); }
    LONG GetXOffset() const { return ReadLocked(&m_lock, m_xOffset); }
    void SetXOffset(LONG percent) { SetMarked(m_xOffset, percent); }
    LONG GetYOffset() const { return ReadLocked(&m_lock, m_yOffset); }
    void SetYOffset(LONG percent) { SetMarked(m_yOffset, percent); }

    // Describes the overlay's font for window: height from the window DC's LOGPIXELSY (with
    // auto-size, the size follows the window's client width), weight, face name (at most 31
    // characters); every other member 0. False when font is null.
    BOOL GetLogFont(LOGFONTA* font, HWND window) const;

    // Reads the look from the values under keyPath (read access): "FontName", "BackColor",
    // "DwellTime", "FontBold", "FontColor", "FontSize", "NumLines", "XOffset", "YOffset". Missing
    // values take their defaults. False when the key cannot be opened (the defaults are applied).
    BOOL LoadSettings(LPCSTR keyPath, HKEY root);

private:
    static ULONGLONG LineTime(const CDateTimeMs* time);
    static LONG AutoFontSize(LONG points, LONG width);
    void AddLineAt(LPCSTR text, int length, ULONGLONG time);
    void ExpireAt(ULONGLONG now);
    CString ComposeAt(const ULONGLONG* time);
    void MarkChanged() { m_changed = TRUE; }
    // Sets a display setting under the lock and marks the overlay for drawing again.
    template <class T, class V> void SetMarked(T& member, V value)
    {
        CScopedLock lock(&m_lock);
        member = value;
        MarkChanged();
    }

    CString m_header;
    std::deque<CString> m_lines;
    std::deque<ULONGLONG> m_times;
    RECT m_drawRect = {0, 0, 0, 0};
    RECT m_drawnBox = {0, 0, 0, 0};
    BOOL m_newestAtBottom = TRUE;
    LONG m_dwellTime = kDefaultDwellTime;
    LONG m_numLines = kDefaultNumLines;
    CString m_fontName;
    LONG m_fontSize = kDefaultFontSize;
    LONG m_effectiveFontSize = kDefaultFontSize;
    COLORREF m_backColor = kNoBackground;
    COLORREF m_fontColor = 0xFFFFFF;
    BOOL m_fontBold = FALSE;
    BOOL m_autoSize = FALSE;
    HDC m_targetDC = nullptr;
    LONG m_drawScale = 100;
    BOOL m_visible = TRUE;
    LONG m_xOffset = 0;
    LONG m_yOffset = 0;
    BOOL m_changed = FALSE;
    mutable CRITICAL_SECTION m_lock;
};
