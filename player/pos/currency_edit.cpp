// CCurrencyEdit: money input and its "$" form.
#include "player/pos/currency_edit.h"

#include "platform/mfc/gdi_objects.h"
#include "platform/ui/window_api.h"

#include <cstdio>
#include <cstdlib>

// The focus notifications are reflected back to the edit itself, so it switches between the typed
// form and the "$" form on its own. The right button goes to a handler that does nothing.
BEGIN_MESSAGE_MAP(CCurrencyEdit, CEdit)
ON_WM_CHAR()
ON_CONTROL_REFLECT(EN_SETFOCUS, OnSetFocus)
ON_CONTROL_REFLECT(EN_KILLFOCUS, OnKillFocus)
ON_WM_RBUTTONDOWN()
END_MESSAGE_MAP()

CCurrencyEdit::CCurrencyEdit()
{
    // The text starts as the default value formatted, so GetText returns the "$" form before any
    // window exists.
    m_text = FormatValue(m_value);
}

CCurrencyEdit::~CCurrencyEdit() = default;

CString CCurrencyEdit::FormatValue(double value) const
{
    // "%.Nf" with N the decimals; 512 bytes hold any double with up to 17 decimals.
    char number[512];
    std::snprintf(number, sizeof number, "%.*f", m_decimals, value);
    // snprintf puts the sign first, so skipping one character leaves only the digits. For -2.5
    // with 2 decimals, "-2.50" becomes "-$" followed by "2.50".
    const bool negative = number[0] == '-';
    CString text(negative ? "-$" : "$");
    text += negative ? number + 1 : number;
    return text;
}

BOOL CCurrencyEdit::IsValidCurrencyChar(const CString& text, int caret, UINT c, int decimals,
                                        BOOL minusAllowed)
{
    const bool digit = c >= '0' && c <= '9';
    const bool control = c < 32;
    const bool minus = c == '-' && minusAllowed;
    const bool dot = c == '.' && decimals > 0;
    if (!digit && !control && !minus && !dot) {
        return FALSE;
    }
    // The edit is empty, so every candidate is accepted here. This includes a "." typed first,
    // which the caret-at-start rule below would otherwise refuse.
    if (text.IsEmpty()) {
        return TRUE;
    }
    const int length = text.GetLength();
    const int dotAt = text.Find('.');
    if (c == '.' && (dotAt >= 0 || caret == 0)) {
        return FALSE;
    }
    if (c == '-' && (text.Find('-') >= 0 || caret != 0)) {
        return FALSE;
    }
    // Backspace is accepted before the decimal count is checked. Digits after the dot can
    // therefore be deleted even when all the decimals are already typed.
    if (c == VK_BACK) {
        return TRUE;
    }
    // Worked with 2 decimals: for "12.5" with the caret at 4, dotAt is 2, so behind is 2 and
    // typedDecimals is 1, and the character is accepted. For "12.55" with the caret at 5, behind
    // is 3, which is more than 2, so it is refused.
    if (dotAt >= 0 && caret > dotAt) {
        const int behind = caret - dotAt;
        const int typedDecimals = length - dotAt - 1;
        if (behind > decimals || (caret != length && typedDecimals >= decimals)) {
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CCurrencyEdit::IsValidChar(UINT c)
{
    CString text;
    GetWindowText(text);
    int start = 0;
    int end = 0;
    // The caret is taken as the start of the selection, so with text selected the test looks at
    // where the typed character would begin.
    GetSel(start, end);
    return IsValidCurrencyChar(text, start, c, m_decimals, m_minusAllowed);
}

CString CCurrencyEdit::GetText() const
{
    return m_text;
}

void CCurrencyEdit::Configure(double value, int decimals, BOOL minusAllowed)
{
    m_value = value;
    // A double carries no more than 17 significant digits.
    m_decimals = decimals < 0 ? 0 : decimals > 17 ? 17 : decimals;
    m_minusAllowed = minusAllowed;
    RefreshText();
}

void CCurrencyEdit::SetValue(double value)
{
    m_value = value;
    RefreshText();
}

void CCurrencyEdit::Setup(double value, int decimals, BOOL minusAllowed)
{
    Configure(value, decimals, minusAllowed);
    SetFocus();
}

void CCurrencyEdit::RefreshText()
{
    m_text = FormatValue(m_value);
    // Configure and SetValue may run before the window exists; in that case the text is only
    // stored.
    if (m_hWnd != nullptr) {
        SetWindowText(m_text.GetString());
    }
}

void CCurrencyEdit::OnChar(UINT ch, UINT repeat, UINT flags)
{
    (void)repeat;
    (void)flags;
    if (IsValidChar(ch)) {
        // Default hands the WM_CHAR to the edit's own handling, so only accepted characters ever
        // reach the text.
        Default();
    } else {
        MessageBeep(MB_OK);
    }
}

void CCurrencyEdit::OnSetFocus()
{
    m_focusText.Empty();
    // An empty window lets the operator type a bare number, without the "$" form getting in the
    // way.
    SetWindowText(m_focusText.GetString());
}

void CCurrencyEdit::OnKillFocus()
{
    CString typed;
    GetWindowText(typed);
    // atof reads the leading number of the typed text. An empty text reads as 0, so leaving the
    // edit without typing sets the value to 0.
    m_value = std::atof(typed.GetString());
    RefreshText();
}

void CCurrencyEdit::OnRButtonDown(UINT flags, CPoint point)
{
    (void)flags;
    (void)point;
}
