/*
 * Builds the About box from an in-code template, then on opening sets its title from the language
 * module, puts the program icon into the icon static and hides the maker line unless the
 * branding's company name equals the maker name kept here.
 */
#include "player/dialogs/about_dlg.h"

#include "core/branding.h"
#include "core/language_texts.h"
#include "platform/ui/controls.h"
#include "platform/ui/icons.h"
#include "player/dialogs/dialog_items.h"

namespace {

// The company under whose own branding the maker line is shown.
constexpr char kMakerCompanyName[] = "Korvane Inc.";
constexpr UINT kProgramIconResource = 128;

} // namespace

BEGIN_MESSAGE_MAP(CAboutDlg, CRTLDialog)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CAboutDlg::CAboutDlg(CWnd* parent) : CRTLDialog(IDD, parent)
{
    // The dialog is made from this template, not from a resource, so every control id OnInitDialog
    // addresses must be present in MakeTemplate.
    SetTemplate(MakeTemplate());
}

platform::ui::DialogTemplate CAboutDlg::MakeTemplate()
{
    return MakeDialogTemplate(
        "About Reelo Player", 300, 108,
        {
            MakeDialogItem(WC_STATICA, "", kIconId, SS_ICON, {12, 12, 44, 44}),
            MakeTextLabel("Reelo Player Version 1.0", kProgramNameId, {56, 14, 288, 30}),
            MakeTextLabel("Copyright (C) Korvane Inc.", kMakerLineId, {56, 36, 288, 52}),
            MakeOkButton({213, 74, 288, 97}),
        });
}

BOOL CAboutDlg::OnInitDialog()
{
    BOOL result = CRTLDialog::OnInitDialog();

    CString title = LoadLangStringDefault(TextId::About);
    title += " Reelo Player";
    SetWindowText(title);

    // When the icon resource cannot be loaded, the icon static stays empty and nothing else
    // changes.
    if (HICON icon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kProgramIconResource))) {
        SendDlgItemMessage(kIconId, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }

    // SWP_HIDEWINDOW hides the line without moving or resizing it, so its space in the layout
    // stays blank.
    if (GetOemCompanyName() != kMakerCompanyName) {
        if (CWnd* makerLine = GetDlgItem(kMakerLineId)) {
            ::SetWindowPos(makerLine->m_hWnd, HWND_BOTTOM, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
        }
    }
    return result;
}

// Returning TRUE without acting marks the help request as handled.
BOOL CAboutDlg::OnHelpInfo(HELPINFO*)
{
    return TRUE;
}
