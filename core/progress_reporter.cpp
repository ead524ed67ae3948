/*
 * Shows a modal progress popup and wraps it in a reporter that counts loaded items. CProgressPopup
 * keeps its range, step and position in members, so they can be set before its window exists;
 * Create applies them to the bar. SetPos turns the position into the percentage shown in the
 * caption. Callers advance the bar, then call PumpMessages, which dispatches pending messages and
 * sets the cancelled flag on Esc or a click on Cancel. CProgressReporter creates the popup, makes
 * it modal by disabling the main window, and grows the total when the count outruns it.
 */
#include "core/progress_reporter.h"

#include "core/rtl_dialog.h"

#include "core/language_texts.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/win_app.h"
#include "platform/ui/window_dc.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

// Only the size the window is created with; Layout then resizes it around the text, bar and
// button.
constexpr int kPopupWidth = 390;
constexpr int kPopupHeight = 130;
constexpr int kLayoutWidth = 290;
constexpr int kMargin = 10;

// Null when there is no main window or its handle no longer names a window, so callers skip
// disabling or activating it.
HWND MainWindowHandle()
{
    CWnd* main = AfxGetMainWnd();
    return main && IsWindow(main->m_hWnd) ? main->m_hWnd : nullptr;
}

} // namespace

BEGIN_MESSAGE_MAP(CProgressPopup, CWnd)
ON_WM_ERASEBKGND()
ON_COMMAND(kProgressCancelId, OnCancel)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CProgressPopup::CProgressPopup() = default;

CProgressPopup::CProgressPopup(CWnd* parent, LPCSTR title, BOOL smooth, BOOL hasCancel, LPCSTR cancelText)
{
    if (title) {
        m_title = title;
    }
    m_hasCancel = hasCancel;
    // The cancel text stays empty without a cancel button, so Layout measures only the two padding
    // spaces.
    m_cancelText = hasCancel && cancelText ? cancelText : "";
    Create(parent, m_title, smooth, hasCancel);
}

CProgressPopup::~CProgressPopup()
{
    DestroyWindow();
}

BOOL CProgressPopup::Create(CWnd* parent, LPCSTR title, BOOL smooth, BOOL hasCancel)
{
    // Without a parent, the main window is taken, and Layout centres the popup over it.
    if (!parent) {
        parent = AfxGetMainWnd();
    }
    m_parent = parent;
    m_hasCancel = hasCancel;
    if (title) {
        m_title = title;
    }
    if (!m_font.GetSafeHandle()) {
        // The font of message texts.
        LOGFONTA logFont{};
        if (GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof(logFont), &logFont) != 0) {
            m_font.CreateFontIndirect(&logFont);
        }
    }
    // The popup is a top-level window of its own rather than a child of the parent's window, so
    // that it keeps taking input while the main window is disabled; it is centred over the parent.
    if (!CreateEx(WS_EX_TOPMOST | WS_EX_DLGMODALFRAME, "ProgressPopup", m_title, WS_POPUP | WS_CAPTION, 0, 0,
                  kPopupWidth, kPopupHeight, nullptr, nullptr)) {
        // Each failure returns at once; controls created so far remain until the window is
        // destroyed.
        return FALSE;
    }
    CRect none(0, 0, 0, 0);
    if (!m_text.Create("", WS_CHILD | WS_VISIBLE | SS_NOPREFIX | SS_LEFTNOWORDWRAP, none, this,
                       kProgressTextId)) {
        return FALSE;
    }
    if (!m_bar.Create(WS_CHILD | WS_VISIBLE | (smooth ? PBS_SMOOTH : 0u), none, this, kProgressBarId)) {
        return FALSE;
    }
    // Values set through SetRange, SetStep or SetPos before the window existed reach the bar here.
    m_bar.SetRange32(m_lower, m_upper);
    m_bar.SetStep(m_step);
    m_bar.SetPos(m_position);
    if (hasCancel && !m_cancelButton.Create(m_cancelText, WS_CHILD | WS_VISIBLE | WS_TABSTOP, none, this,
                                            kProgressCancelId)) {
        return FALSE;
    }
    Layout(m_lines, kLayoutWidth);
    MirrorWindowTree(m_hWnd); // right-to-left languages only
    ShowWindow(SW_SHOW);
    return TRUE;
}

void CProgressPopup::Layout(int lines, int width)
{
    CClientDC dc(this);
    CFont* oldFont = m_font.GetSafeHandle() ? dc.SelectObject(&m_font) : nullptr;

    // The text area: the height of half the given number of lines of "M".
    CString probe;
    for (int i = 0; i < lines; ++i) {
        probe += i == 0 ? "M" : "\nM";
    }
    CRect text(kMargin, kMargin, width - 20, 120);
    // DT_CALCRECT only measures: it sets the rectangle's bottom to the height of the probe lines
    // without drawing.
    dc.DrawText(probe, &text, DT_CALCRECT | DT_NOPREFIX | DT_NOCLIP);
    text.right = text.left + width;
    // The measured height is halved: a probe 32 pixels high gives a text area from 10 to 26.
    text.bottom = text.top + text.Height() / 2;

    // The button sits at the right edge, below the text; without one the line has no width.
    CSize extent = dc.GetTextExtent(m_cancelText + "  ");
    // Width is the cancel text plus two spaces plus four edges; without a button it is 0, and the
    // bar runs to kMargin short of the text's right edge.
    int buttonWidth = m_cancelButton.m_hWnd ? extent.cx + 4 * GetSystemMetrics(SM_CXEDGE) : 0;
    int buttonHeight = extent.cy + 3 * GetSystemMetrics(SM_CYEDGE);
    CRect button(text.right - buttonWidth, text.bottom + kMargin, text.right,
                 text.bottom + kMargin + buttonHeight);
    int edge = GetSystemMetrics(SM_CYEDGE);
    // The bar spans from the left margin to kMargin before the button, inset by one edge at top
    // and bottom.
    CRect bar(text.left, button.top + edge, button.left - kMargin, button.bottom - edge);

    if (oldFont) {
        dc.SelectObject(oldFont);
    }

    int windowWidth = text.right + 20;
    int windowHeight = button.bottom + 30;
    RECT area{0, 0, 0, 0};
    HWND parent = m_parent ? m_parent->m_hWnd : nullptr;
    if (!parent || !IsWindow(parent) || !::GetWindowRect(parent, &area)) {
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    }
    // Worked example: width 290 gives text.right 300 and a window 320 wide; over an area 1920
    // wide, x is (1920 - 320) / 2 = 800.
    int x = area.left + ((area.right - area.left) - windowWidth) / 2;
    int y = area.top + ((area.bottom - area.top) - windowHeight) / 2;
    MoveWindow(x, y, windowWidth, windowHeight);

    m_bar.MoveWindow(&bar);
    if (m_cancelButton.m_hWnd) {
        m_cancelButton.MoveWindow(&button);
    }
    m_text.MoveWindow(&text);
}

void CProgressPopup::BeginModal(LPCSTR title, BOOL smooth)
{
    if (!m_hWnd && !Create(m_parent, title, smooth, m_hasCancel)) {
        return;
    }
    HWND main = MainWindowHandle();
    // The main window is disabled only if it was enabled, and is recorded so DestroyWindow
    // re-enables just what this popup disabled.
    if (main && main != m_hWnd && ::IsWindowEnabled(main)) {
        ::EnableWindow(main, FALSE);
        m_disabledMain = main;
    }
    // The popup itself stays enabled, so it takes input while the main window does not.
    EnableWindow(TRUE);
    m_modal = TRUE;
}

BOOL CProgressPopup::DestroyWindow()
{
    // Runs even when the window is already gone, so a modal popup never leaves the main window
    // disabled.
    if (m_modal) {
        m_modal = FALSE;
        // Only the window this popup disabled is enabled again.
        if (m_disabledMain && ::IsWindow(m_disabledMain)) {
            ::EnableWindow(m_disabledMain, TRUE);
        }
        m_disabledMain = nullptr;
    }
    if (!m_hWnd) {
        return FALSE;
    }
    return CWnd::DestroyWindow();
}

void CProgressPopup::Show()
{
    if (m_hWnd && !IsWindowVisible()) {
        // SW_SHOWNA shows without activating; the popup's frame and all its children are then
        // invalidated and erased so they repaint.
        ShowWindow(SW_SHOWNA);
        RedrawWindow(nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    }
}

void CProgressPopup::Hide()
{
    if (m_hWnd && IsWindowVisible()) {
        ShowWindow(SW_HIDE);
    }
}

void CProgressPopup::Reset()
{
    m_position = 0;
    // Clearing the cancelled flag lets the same popup serve another run.
    m_cancelled = FALSE;
    if (m_hWnd) {
        m_text.SetWindowText("");
        m_bar.SetPos(0);
        Invalidate();
    }
}

void CProgressPopup::SetRange(int lower, int upper, int step)
{
    m_lower = lower;
    m_upper = upper;
    m_step = step;
    if (m_hWnd) {
        m_bar.SetRange32(lower, upper);
        m_bar.SetStep(step);
    }
}

void CProgressPopup::SetStep(int step)
{
    m_step = step;
    if (m_hWnd) {
        m_bar.SetStep(step);
    }
}

void CProgressPopup::SetPos(int pos)
{
    // Any position change shows a hidden popup again.
    Show();
    m_position = pos;
    // Counted from the lower bound in 64 bits, so that large counts neither overflow nor give
    // percentages outside 0 to 100.
    int percent = 0;
    if (m_lower < m_upper) {
        int64_t done = static_cast<int64_t>(pos) - m_lower;
        int64_t span = static_cast<int64_t>(m_upper) - m_lower;
        // With range 0 to 200, position 50 gives 25 and position 250 gives 125, clamped to 100. An
        // empty or inverted range keeps 0.
        percent = static_cast<int>(std::clamp<int64_t>(done * 100 / span, 0, 100));
    }
    // The caption is rewritten only when the whole percentage changes, not on every step.
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        UpdateTitle();
    }
    if (m_hWnd) {
        m_bar.SetPos(pos);
    }
}

void CProgressPopup::UpdateTitle()
{
    if (!m_hWnd) {
        return;
    }
    CString title;
    // The caption reads as the title followed by the percentage in brackets, such as "[25%]".
    title.Format("%s [%d%%]", m_title.GetString(), m_lastPercent);
    SetWindowText(title);
}

void CProgressPopup::OffsetPos(int offset)
{
    // Both go through SetPos, so the caption and visibility follow.
    SetPos(m_position + offset);
}

void CProgressPopup::StepIt()
{
    SetPos(m_position + m_step);
}

void CProgressPopup::SetText(LPCSTR format, ...)
{
    // A null format leaves the current text unchanged; longer texts are cut to
    // kProgressTextBufferSize - 1 characters.
    if (!format) {
        return;
    }
    // vsnprintf always terminates, also when the text is cut at the buffer's end.
    char buffer[kProgressTextBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (m_hWnd) {
        m_text.SetWindowText(buffer);
    }
}

CString CProgressPopup::GetText() const
{
    CString text;
    if (m_text.m_hWnd) {
        m_text.GetWindowText(text);
    }
    return text;
}

void CProgressPopup::OnCancel()
{
    // Only sets the flag and hides the popup; the running work sees the cancellation through the
    // flag and stops on its own.
    m_cancelled = TRUE;
    Hide();
    HWND main = MainWindowHandle();
    if (main) {
        ::SetForegroundWindow(main);
        ::BringWindowToTop(main);
    }
}

void CProgressPopup::PumpMessages(BOOL escCancels)
{
    if (!m_hWnd) {
        return;
    }
    // While modal, focus is pulled back into the popup whenever it lies elsewhere.
    if (m_modal) {
        HWND focus = ::GetFocus();
        if (focus != m_hWnd && !::IsChild(m_hWnd, focus)) {
            SetFocus();
        }
    }
    m_escCancels = escCancels;
    MSG msg;
    // The message is first only peeked at, so the cancel gestures are checked before it is
    // dispatched; after a cancel the rest stays queued.
    while (!m_cancelled && ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        CheckCancelGesture(msg);
        // The application's pump: one message through the accelerators and PreTranslateMessage,
        // then to its window.
        MSG next;
        if (!::PeekMessageA(&next, nullptr, 0, 0, PM_REMOVE)) {
            break;
        }
        // WM_QUIT is posted again so the thread's own message loop still sees it and ends.
        if (next.message == WM_QUIT) {
            ::PostQuitMessage(static_cast<int>(next.wParam));
            break;
        }
        if (!platform::ui::PreTranslateThroughApp(&next)) {
            ::TranslateMessage(&next);
            ::DispatchMessageA(&next);
        }
        // A dispatched message may have destroyed the popup; then nothing more is pumped.
        if (!m_hWnd) {
            break;
        }
    }
}

void CProgressPopup::CheckCancelGesture(const MSG& msg)
{
    if (m_cancelled) {
        return;
    }
    // Esc counts as a WM_CHAR to any window of the thread, not only to the popup, and only when
    // the caller passed escCancels.
    if (m_escCancels && msg.message == WM_CHAR && msg.wParam == VK_ESCAPE) {
        OnCancel();
        return;
    }
    if (m_hasCancel && m_modal && msg.message == WM_LBUTTONUP && m_cancelButton.m_hWnd && msg.hwnd) {
        // The click's coordinates are in the client space of the window that got it; they are
        // turned into screen coordinates to test against the button's screen rectangle.
        POINT point{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
        RECT button{};
        if (::ClientToScreen(msg.hwnd, &point) && ::GetWindowRect(m_cancelButton.m_hWnd, &button) &&
            PtInRect(&button, point)) {
            OnCancel();
        }
    }
}

BOOL CProgressPopup::PreTranslateMessage(MSG* msg)
{
    // Input and posted messages of the popup may also be dispatched by the thread's own loop
    // between two pumps; the cancel gestures count there too.
    if (msg) {
        CheckCancelGesture(*msg);
    }
    return CWnd::PreTranslateMessage(msg);
}

BOOL CProgressPopup::OnEraseBkgnd(CDC* dc)
{
    if (!dc) {
        return FALSE;
    }
    RECT box{};
    ::GetClipBox(dc->m_hDC, &box);
    // Only the clip box is filled, in the button-face colour; returning TRUE skips the default
    // erase.
    dc->FillSolidRect(&box, GetSysColor(COLOR_BTNFACE));
    return TRUE;
}

BOOL CProgressPopup::OnHelpInfo(HELPINFO*)
{
    // Returning TRUE swallows F1, so no help is asked for.
    return TRUE;
}

// ---------------------------------------------------------------------------------------------

CProgressReporter::CProgressReporter(BOOL show, CWnd* parent, LPCSTR title, int count, BOOL smooth,
                                     LPCSTR text)
    : m_show(show)
{
    // An empty or null text falls back to the loading-index text.
    m_text = text && *text ? CString(text) : LoadLangStringDefault(TextId::LoadingIndexFile);
    if (!show) {
        return;
    }
    CString cancelText = LoadLangStringDefault(TextId::Cancel);
    // The popup always gets a Cancel button and becomes modal at once.
    m_popup = std::make_unique<CProgressPopup>(parent, title, smooth, TRUE, cancelText);
    m_popup->BeginModal(title, smooth);
    CString wait = LoadLangStringDefault(TextId::PleaseWaitOrCancel);
    m_popup->SetText("%s, %s", m_text.GetString(), wait.GetString());
    // Step 1 over 0 to count: each Step advances the bar by one item.
    m_popup->SetRange(0, count, 1);
}

CProgressReporter::~CProgressReporter()
{
    if (m_popup && m_popup->m_hWnd) {
        m_popup->Hide();
    }
    // Resetting destroys the popup, whose DestroyWindow re-enables the main window it disabled.
    m_popup.reset();
}

void CProgressReporter::Step()
{
    if (!m_popup) {
        return;
    }
    // StepIt then PumpMessages: each item both moves the bar and lets a cancel click or Esc
    // register.
    m_popup->StepIt();
    m_popup->PumpMessages(TRUE);
}

void CProgressReporter::Update(int done, int* total, BOOL showTotal)
{
    if (!m_show || !m_popup) {
        return;
    }
    // Without a total pointer, the shown total is 0.
    int shownTotal = total ? *total : 0;
    if (total && done > *total) {
        // Grows by half; small totals (0 and 1, where half is nothing) still grow by one.
        int64_t grown = static_cast<int64_t>(*total) * 3 / 2;
        // A total of 10 overrun at done 11 becomes 15; a total of 1 gives 3/2 = 1 and is raised to
        // 2. The total grows once per call, so done 40 against total 10 still reads 40 / 15.
        grown = std::max<int64_t>(grown, static_cast<int64_t>(*total) + 1);
        *total = static_cast<int>(std::min<int64_t>(grown, INT_MAX));
        shownTotal = *total;
        // The new range keeps the popup's current step.
        m_popup->SetRange(0, *total, m_popup->GetStep());
    }
    Step();
    if (showTotal) {
        m_popup->SetText("%s   %d / %d", m_text.GetString(), done, shownTotal);
    } else {
        m_popup->SetText("%s   %d ", m_text.GetString(), done);
    }
}

BOOL CProgressReporter::IsCancelled() const
{
    // FALSE when the reporter was made without showing a popup.
    return m_show && m_popup ? m_popup->IsCancelled() : FALSE;
}

void CProgressReporter::SetRange(int lower, int upper, int step)
{
    // Does nothing when no popup was made.
    if (m_popup) {
        m_popup->SetRange(lower, upper, step);
    }
}
