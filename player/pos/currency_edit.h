// CCurrencyEdit: an edit control for money amounts. While the operator types it accepts only the
// characters of a number with at most the configured decimals (and a leading minus sign when
// allowed); when it loses the focus it shows its value as "$" and the number with that many
// decimals ("$7.00", "-$2.50"), and when it gains the focus it empties itself for typing.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/ui/controls.h"
#include "platform/win32/win_types.h"

class CCurrencyEdit : public CEdit {
public:
    CCurrencyEdit();
    ~CCurrencyEdit() override;

    // The value printed with the decimals, then "$" put at the start, or after the leading minus
    // sign of a negative value.
    CString FormatValue(double value) const;
    // Whether character c may be typed with the edit holding text and the caret (the start of the
    // selection) at caret; see IsValidChar.
    static BOOL IsValidCurrencyChar(const CString& text, int caret, UINT c, int decimals, BOOL minusAllowed);
    // Whether character c may be typed into the edit now:
    // 1. only digits, control characters, "-" (when minus is allowed) and "." (with decimals) are
    //    candidates; 2. into an empty edit every candidate goes; 3. "." is refused when the text has
    //    one or the caret is at the start, "-" when the text has one or the caret is not at the
    //    start, backspace always goes; 4. any other candidate is refused behind the text's "." when
    //    the caret is more than the decimals behind it, or is not at the end while the decimals are
    //    already typed.
    BOOL IsValidChar(UINT c);

    // The formatted text.
    CString GetText() const;
    // Set the state and show the formatted text.
    void Configure(double value, int decimals, BOOL minusAllowed);
    void SetValue(double value);
    // Configure, then take the focus.
    void Setup(double value, int decimals, BOOL minusAllowed);
    // Stores and shows the formatted value.
    void RefreshText();

    double GetValue() const { return m_value; }
    int GetDecimals() const { return m_decimals; }

    // Message handlers.
    void OnChar(UINT ch, UINT repeat, UINT flags);
    // The edit gained the focus (reflected EN_SETFOCUS): it shows the empty text, ready for typing.
    void OnSetFocus();
    // The edit lost the focus (reflected EN_KILLFOCUS): the value is read from the typed text.
    void OnKillFocus();
    // No context menu.
    void OnRButtonDown(UINT flags, CPoint point);

protected:
    DECLARE_MESSAGE_MAP()

private:
    double m_value = 0.0;
    int m_decimals = 2;
    BOOL m_minusAllowed = TRUE;
    CString m_text;
    CString m_focusText; // shown on gaining the focus: always empty
};
