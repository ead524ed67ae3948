#include "player/dialogs/about_dlg.h"

#include "core/branding.h"
#include "core/language_texts.h"
#include "platform/ui/controls.h"
#include "platform/ui/icons.h"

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
    SetTemplate(MakeTemplate());
}

platform::ui::DialogTemplate CAboutDlg::MakeTemplate()
{
    platform::ui::DialogTemplate t;
    t.caption = "About Reelo Player";
    t.cx = 300;
    t.cy = 108;
    t.items = {
        {WC_STATICA, "", kIconId, WS_CHILD | WS_VISIBLE | SS_ICON, 0, {12, 12, 44, 44}},
        {WC_STATICA,
         "Reelo Player Version 1.0",
         kProgramNameId,
         WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
         0,
         {56, 14, 288, 30}},
        {WC_STATICA,
         "Copyright (C) Korvane Inc.",
         kMakerLineId,
         WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
         0,
         {56, 36, 288, 52}},
        {WC_BUTTONA,
         "OK",
         IDOK,
         WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON,
         0,
         {213, 74, 288, 97}},
    };
    t.defaultButton = IDOK;
    return t;
}

BOOL CAboutDlg::OnInitDialog()
{
    BOOL result = CRTLDialog::OnInitDialog();

    CString title = LoadLangStringDefault(TextId::About);
    title += " Reelo Player";
    SetWindowText(title);

    if (HICON icon = LoadIconA(AfxGetInstanceHandle(), MAKEINTRESOURCEA(kProgramIconResource))) {
        SendDlgItemMessage(kIconId, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    }

    if (GetOemCompanyName() != kMakerCompanyName) {
        if (CWnd* makerLine = GetDlgItem(kMakerLineId)) {
            ::SetWindowPos(makerLine->m_hWnd, HWND_BOTTOM, 0, 0, 0, 0,
                           SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
        }
    }
    return result;
}

BOOL CAboutDlg::OnHelpInfo(HELPINFO*)
{
    return TRUE;
}
