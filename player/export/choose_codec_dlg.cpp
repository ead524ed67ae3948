/*
 * Shows the installed codecs the export offers, lets the operator pick one and its quality, and
 * saves that choice on OK. The constructor builds the dialog template in code; OnInitDialog fills
 * the list from GetOfferedVideoCodecs and selects the saved codec, and each selection change opens
 * that codec's compressor in m_codec. The compressor decides whether Config and About are enabled,
 * and Config can change the quality. The slider, the Config box and the number beside the slider
 * all share m_quality through ShowQuality. DestroyWindow closes the compressor before the window
 * goes.
 */
#include "player/export/choose_codec_dlg.h"

#include "core/language_texts.h"
#include "core/ui_helpers.h"
#include "platform/ui/controls.h"
#include "player/dialogs/dialog_items.h"

BEGIN_MESSAGE_MAP(CChooseCodecDlg, CRTLDialog)
ON_CBN_SELCHANGE(CChooseCodecDlg::kCodecComboId, OnSelChangeCodec)
ON_BN_CLICKED(CChooseCodecDlg::kConfigId, OnConfig)
ON_BN_CLICKED(CChooseCodecDlg::kAboutId, OnAbout)
ON_WM_HSCROLL()
END_MESSAGE_MAP()

CChooseCodecDlg::CChooseCodecDlg(CWnd* parent) : CRTLDialog(kTemplateId, parent)
{
    // Every control is listed here rather than loaded from a resource, so the control ids must
    // match the enum the message map and handlers use.
    platform::ui::DialogTemplate dialog;
    dialog.caption = GetLangString(TextId::ChooseCodecCaption).GetString();
    // The list is wide enough for the longest name it offers ("Microsoft MPEG-4 Video Codec V3")
    // beside its drop-down arrow.
    dialog.cx = 400;
    dialog.cy = 170;
    // The combo box has no CBS_SORT, so item i of the list stays entry i of m_offered;
    // OnSelChangeCodec relies on this when it indexes handlers and qualityFlags by the combo's
    // selection.
    dialog.items = {
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::CodecLabel), kCodecGroupId, BS_GROUPBOX,
                       {8, 4, 392, 120}),
        MakeDialogItem(WC_STATICA, GetLangString(TextId::InstalledCodecLabel), kCodecLabelId, 0,
                       {16, 24, 110, 44}),
        MakeDialogItem(WC_COMBOBOXA, "", kCodecComboId, CBS_DROPDOWNLIST | WS_TABSTOP, {112, 20, 384, 140}),
        MakeDialogItem(WC_STATICA, GetLangString(TextId::QualityLabel), kQualityLabelId, 0,
                       {16, 64, 110, 84}),
        MakeDialogItem(TRACKBAR_CLASSA, "", kQualitySliderId, WS_TABSTOP, {112, 60, 344, 88}),
        MakeDialogItem(WC_STATICA, "", kQualityValueId, 0, {350, 64, 384, 84}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::ConfigButton), kConfigId, BS_PUSHBUTTON | WS_TABSTOP,
                       {16, 92, 96, 114}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::About), kAboutId, BS_PUSHBUTTON | WS_TABSTOP,
                       {104, 92, 184, 114}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::OkButton), IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP,
                       {224, 136, 304, 160}),
        MakeDialogItem(WC_BUTTONA, GetLangString(TextId::Cancel), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP,
                       {312, 136, 392, 160}),
    };
    SetTemplate(dialog);
}

// Reads only the saved choice, not the dialog's state, so it can be called without an open dialog;
// an empty saved name gives an empty label.
CString CChooseCodecDlg::FormatCodecLabel()
{
    const CString name = GetSavedCodecName();
    CString label;
    if (name.IsEmpty()) {
        return label;
    }
    if (GetSavedCodecQualitySupport()) {
        label.Format("%s (Quality:%lu)", name.GetString(),
                     static_cast<unsigned long>(GetSavedCodecQuality()));
    } else {
        label = name;
    }
    return label;
}

BOOL CChooseCodecDlg::OnInitDialog()
{
    CRTLDialog::OnInitDialog();
    CenterWindow();
    // The range set here is the same 0..100 that OnHScroll clamps to.
    SendDlgItemMessage(kQualitySliderId, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    m_quality = GetSavedCodecQuality();
    const CString saved = GetSavedCodecName();
    GetOfferedVideoCodecs(m_offered);
    // Falls back to the first codec when nothing is saved or the saved name is not offered; the
    // loop does not stop at a match, so with duplicate names the last one wins.
    int selection = 0;
    for (INT_PTR i = 0; i < m_offered.names.GetSize(); ++i) {
        SendDlgItemMessage(kCodecComboId, CB_ADDSTRING, 0,
                           reinterpret_cast<LPARAM>(m_offered.names[i].GetString()));
        if (!saved.IsEmpty() && m_offered.names[i].CompareNoCase(saved) == 0) {
            selection = static_cast<int>(i);
        }
    }
    if (m_offered.names.GetSize() > 0) {
        SendDlgItemMessage(kCodecComboId, CB_SETCURSEL, static_cast<WPARAM>(selection));
        // Selecting the item in code sends no change notification, so the handler is called
        // directly to open the codec and set up the controls.
        OnSelChangeCodec();
    } else {
        // With no codec offered, m_name stays empty and OnOK saves nothing.
        GetDlgItem(kConfigId)->EnableWindow(FALSE);
        GetDlgItem(kAboutId)->EnableWindow(FALSE);
        GetDlgItem(kQualitySliderId)->ShowWindow(SW_HIDE);
        GetDlgItem(kQualityLabelId)->ShowWindow(SW_HIDE);
    }
    return TRUE;
}

void CChooseCodecDlg::ShowQuality()
{
    // The slider is moved even when it is hidden; the number beside it is cleared for a codec
    // without a quality setting.
    SendDlgItemMessage(kQualitySliderId, TBM_SETPOS, TRUE, static_cast<LPARAM>(m_quality));
    CString value;
    if (m_qualitySupport) {
        value.Format("%lu", static_cast<unsigned long>(m_quality));
    }
    SetDlgItemText(kQualityValueId, value);
}

void CChooseCodecDlg::OnSelChangeCodec()
{
    const LRESULT selection = SendDlgItemMessage(kCodecComboId, CB_GETCURSEL);
    if (selection < 0 || selection >= m_offered.names.GetSize()) {
        return;
    }
    m_handler = m_offered.handlers[selection];
    m_qualitySupport = m_offered.qualityFlags[selection] != 0 ? TRUE : FALSE;
    m_name = m_offered.names[selection];
    m_codec.Close();
    // When the compressor cannot be opened, the handler returns before the controls are updated,
    // so they still show the previous codec's state.
    if (!m_codec.OpenCompressor(m_handler, FALSE)) {
        CString text;
        text.Format("Failed to open codec %s", m_name.GetString());
        ::MessageBoxA(m_hWnd, text, GetLangString(TextId::ErrorCaption), MB_OK | MB_ICONERROR);
        return;
    }
    ShowQuality();
    const int show = m_qualitySupport ? SW_SHOW : SW_HIDE;
    GetDlgItem(kQualitySliderId)->ShowWindow(show);
    GetDlgItem(kQualitySliderId)->EnableWindow(m_qualitySupport);
    GetDlgItem(kQualityLabelId)->ShowWindow(show);
    GetDlgItem(kQualityLabelId)->EnableWindow(m_qualitySupport);
    GetDlgItem(kConfigId)->EnableWindow(m_codec.QueryConfigure());
    GetDlgItem(kAboutId)->EnableWindow(m_codec.QueryAbout());
}

void CChooseCodecDlg::OnConfig()
{
    // The codec's configuration box starts from the slider's quality.
    m_codec.SetQuality(m_quality);
    if (m_codec.Configure(m_hWnd)) {
        // The codec's quality is read back only for a codec with a quality setting, and the slider
        // is then moved to match it.
        if (m_qualitySupport) {
            m_quality = m_codec.GetQuality();
        }
        ShowQuality();
    }
}

void CChooseCodecDlg::OnAbout()
{
    m_codec.About(m_hWnd);
}

void CChooseCodecDlg::OnHScroll(UINT, UINT, CScrollBar*)
{
    const LRESULT position = SendDlgItemMessage(kQualitySliderId, TBM_GETPOS);
    // Any scroll message rereads the slider's position, and the clamp keeps m_quality within
    // 0..100 whatever the control reports.
    m_quality = static_cast<DWORD>(std::clamp<LRESULT>(position, 0, 100));
    ShowQuality();
}

void CChooseCodecDlg::OnOK()
{
    if (!m_name.IsEmpty()) {
        SaveCodecChoice(m_name, m_handler, m_quality, m_qualitySupport);
    }
    CRTLDialog::OnOK();
}

BOOL CChooseCodecDlg::DestroyWindow()
{
    // The compressor opened for the selection is released here, whether the dialog ends with OK or
    // Cancel.
    m_codec.Close();
    return CRTLDialog::DestroyWindow();
}
