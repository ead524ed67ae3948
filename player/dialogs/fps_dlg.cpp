/*
 * Asks for a whole frame rate from 1 to 99. OnInitDialog loads the title, prompt and button texts,
 * then ExchangeValues(false) writes the rate and prompt into their controls; OnOK calls
 * ExchangeValues(true), which parses the edit, refuses bad or out-of-range text with a message and
 * the edit's text selected, and keeps the dialog open until a value passes.
 */
#include "player/dialogs/fps_dlg.h"

#include "core/language_texts.h"
#include "platform/ui/controls.h"
#include "platform/ui/win_app.h"
#include "player/dialogs/dialog_items.h"

#include <cerrno>
#include <cstdlib>

namespace {

// A whole unsigned number with optional blanks around it, as the dialog manager's text exchange
// reads one; false for anything else, a sign included, and for values beyond 32 bits.
bool ParseUnsigned(const char* text, UINT* value)
{
    const char* p = text;
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    // The first non-blank must be a digit, so "-5" and "+5" are refused here before strtoull,
    // which would accept a sign.
    if (*p < '0' || *p > '9') {
        return false;
    }
    // Cleared first so that an ERANGE left by an earlier call cannot refuse a good value.
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(p, &end, 10);
    // Example: "4294967296" parses but is above 0xFFFFFFFF and is refused.
    if (errno == ERANGE || parsed > 0xFFFFFFFFull) {
        return false;
    }
    while (*end == ' ' || *end == '\t') {
        ++end;
    }
    // Trailing blanks pass, other characters do not: "12 " is 12, "12 fps" is refused.
    if (*end != '\0') {
        return false;
    }
    *value = static_cast<UINT>(parsed);
    return true;
}

// The dialog manager's refusal of a value: its message, then the focus on the edit with all of
// its text selected.
void RefuseValue(CWnd* edit, const CString& message)
{
    AfxMessageBox(message, MB_OK | MB_ICONEXCLAMATION);
    if (edit) {
        edit->SetFocus();
        // Selecting all of the text lets the next keystroke replace the refused value.
        edit->SendMessage(EM_SETSEL, 0, static_cast<LPARAM>(-1));
    }
}

} // namespace

BEGIN_MESSAGE_MAP(CFPSDlg, CRTLDialog)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CFPSDlg::CFPSDlg(CWnd* parent) : CRTLDialog(IDD, parent)
{
    SetTemplate(MakeTemplate());
}

platform::ui::DialogTemplate CFPSDlg::MakeTemplate()
{
    // ES_NUMBER blocks typed non-digits, but pasted text can still hold them, so ParseUnsigned
    // checks the text again on OK.
    return MakeDialogTemplate(
        "Frames Per Second", 300, 118,
        {
            MakeTextLabel("", kPromptId, {12, 10, 288, 50}),
            MakeDialogItem(WC_EDITA, "", kRateEditId, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL | ES_NUMBER,
                           {12, 56, 92, 78}),
            MakeOkButton({132, 86, 207, 109}),
            MakeCancelButton({213, 86, 288, 109}),
        });
}

BOOL CFPSDlg::OnInitDialog()
{
    BOOL result = CRTLDialog::OnInitDialog();
    SetWindowText(LoadLangStringDefault(TextId::FpsSetting));
    // The prompt template is empty; m_prompt is loaded here and written into the label by
    // ExchangeValues(false).
    m_prompt = LoadLangStringDefault(TextId::FpsPrompt);
    SetOkCancelTexts(*this);
    ExchangeValues(false);
    return result;
}

bool CFPSDlg::ExchangeValues(bool save)
{
    if (!save) {
        // Unsigned display; a rate never set shows 0, which OK then refuses as out of range.
        SetDlgItemInt(kRateEditId, m_framesPerSecond, FALSE);
        SetDlgItemText(kPromptId, m_prompt);
        return true;
    }
    CWnd* edit = GetDlgItem(kRateEditId);
    CString text;
    GetDlgItemText(kRateEditId, text);
    UINT value = 0;
    if (!ParseUnsigned(text, &value)) {
        RefuseValue(edit, "Please enter a positive integer.");
        return false;
    }
    // Example: "0" and "120" parse as numbers but fail here with the range message.
    if (value < kMinFramesPerSecond || value > kMaxFramesPerSecond) {
        CString message;
        message.Format("Please enter an integer between %u and %u.", kMinFramesPerSecond,
                       kMaxFramesPerSecond);
        RefuseValue(edit, message);
        return false;
    }
    m_framesPerSecond = value;
    // Reads the label back so m_prompt matches what the dialog showed.
    GetDlgItemText(kPromptId, m_prompt);
    return true;
}

void CFPSDlg::OnOK()
{
    // A refused value leaves the dialog open with the edit focused.
    if (!ExchangeValues(true)) {
        return;
    }
    EndDialog(IDOK);
}

BOOL CFPSDlg::OnHelpInfo(HELPINFO*)
{
    return TRUE;
}
