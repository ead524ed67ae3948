/*
 * Asks for an audio offset in milliseconds: the edit opens with the stored preference, and OK
 * accepts only numeric text from -2000 to 2000, storing it as the preference and keeping the
 * parsed value for GetAlignmentMilliSec; refused text keeps the dialog open.
 */
#include "player/dialogs/audio_alignment_dlg.h"

#include "core/general_utilities.h"
#include "core/language_texts.h"
#include "core/ui_helpers.h"
#include "platform/ui/controls.h"
#include "player/dialogs/dialog_items.h"
#include "player/playback/player_preferences.h"

#include <cstdlib>

namespace {

// This text repeats kMinAlignmentMilliSec and kMaxAlignmentMilliSec, so it has to change with
// them.
constexpr char kOutOfRangeMessage[] = "Please input a number between -2000 and 2000.";

} // namespace

BEGIN_MESSAGE_MAP(CAudioAlignmentDlg, CDialog)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CAudioAlignmentDlg::CAudioAlignmentDlg(CWnd* parent) : CDialog(IDD, parent)
{
    SetTemplate(MakeTemplate());
}

platform::ui::DialogTemplate CAudioAlignmentDlg::MakeTemplate()
{
    return MakeDialogTemplate(
        "Audio Manual Alignment", 300, 118,
        {
            MakeTextLabel("Please enter in the number of milliseconds you want to adust the audio. This can "
                          "range from -2000 to 2000.",
                          kPromptId, {12, 10, 288, 52}),
            MakeDialogItem(WC_EDITA, "", kAlignmentEditId, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL,
                           {12, 56, 132, 78}),
            MakeOkButton({132, 86, 207, 109}),
            MakeCancelButton({213, 86, 288, 109}),
        });
}

// Text that IsNumeric refuses never reaches atol; numeric text must also fall in range, so "1500"
// passes and "2001" fails.
bool CAudioAlignmentDlg::IsValidAlignmentText(const char* text)
{
    if (!IsNumeric(text)) {
        return false;
    }
    long value = std::atol(text);
    return value >= kMinAlignmentMilliSec && value <= kMaxAlignmentMilliSec;
}

BOOL CAudioAlignmentDlg::OnInitDialog()
{
    BOOL result = CDialog::OnInitDialog();
    SetDlgItemText(kAlignmentEditId, GetAudioAlignmentMilliSec());
    return result;
}

void CAudioAlignmentDlg::OnOK()
{
    // Zero-filled so that with no edit the text is empty and is refused; the edit's text is cut to
    // 64 characters.
    char text[kMaxAlignmentChars + 1] = {};
    CWnd* edit = GetDlgItem(kAlignmentEditId);
    if (edit) {
        edit->GetWindowText(text, static_cast<int>(sizeof(text)));
    }
    if (IsValidAlignmentText(text)) {
        // The preference keeps the text as typed, while the member keeps the number parsed from
        // it.
        m_alignmentMilliSec = static_cast<LONG>(std::atol(text));
        SetAudioAlignmentMilliSec(text);
        EndDialog(IDOK);
        return;
    }
    // No EndDialog here, so the dialog stays open for another entry.
    AppMessageBox(kOutOfRangeMessage, LoadLangStringDefault(TextId::ErrorCaption), MB_OK | MB_ICONERROR);
    if (edit) {
        edit->SetWindowText("");
        edit->SetFocus();
    }
}

BOOL CAudioAlignmentDlg::OnHelpInfo(HELPINFO*)
{
    return TRUE;
}
