/*
 * Shows motion track sensitivity on a slider from 5 to 55 that runs against it: the slider's
 * position is 60 minus the sensitivity. The caller sets the sensitivity before the dialog opens
 * and reads it afterwards; each slider move recomputes it and rewrites the label, which names the
 * level of the slider position.
 */
#include "player/dialogs/motion_track_dlg.h"

#include "core/language_texts.h"
#include "platform/ui/controls.h"
#include "player/dialogs/dialog_items.h"

BEGIN_MESSAGE_MAP(CMotionTrackDlg, CRTLDialog)
ON_WM_HSCROLL()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CMotionTrackDlg::CMotionTrackDlg(CWnd* parent) : CRTLDialog(IDD, parent)
{
    SetTemplate(MakeTemplate());
}

platform::ui::DialogTemplate CMotionTrackDlg::MakeTemplate()
{
    return MakeDialogTemplate("Motion Track Settings", 260, 108,
                              {
                                  MakeTextLabel("", kLabelId, {12, 10, 248, 26}),
                                  MakeDialogItem(TRACKBAR_CLASSA, "", kSliderId,
                                                 WS_TABSTOP | TBS_HORZ | TBS_BOTTOM, {12, 32, 248, 62}),
                                  MakeOkButton({92, 76, 167, 99}),
                                  MakeCancelButton({173, 76, 248, 99}),
                              });
}

CString CMotionTrackDlg::FormatLabel(int sliderPos)
{
    // Levels by slider position: up to 15 very low, 16 to 25 low, 26 to 35 medium, 36 to 45 high,
    // above 45 very high; the default sensitivity 50 puts the slider at 10, very low.
    TextId level = TextId::LevelVeryHigh;
    if (sliderPos <= 15) {
        level = TextId::LevelVeryLow;
    } else if (sliderPos <= 25) {
        level = TextId::LevelLow;
    } else if (sliderPos <= 35) {
        level = TextId::LevelMedium;
    } else if (sliderPos <= 45) {
        level = TextId::LevelHigh;
    }
    CString label;
    label.Format("%s: %s", static_cast<const char*>(LoadLangStringDefault(TextId::Sensitivity)),
                 static_cast<const char*>(LoadLangStringDefault(level)));
    return label;
}

BOOL CMotionTrackDlg::OnInitDialog()
{
    BOOL result = CRTLDialog::OnInitDialog();
    SetWindowText(LoadLangStringDefault(TextId::VisualTrackingSettings));
    SetOkCancelTexts(*this);
    // The range is set before the position so TBM_SETPOS works within 5 to 55.
    SendDlgItemMessage(kSliderId, TBM_SETRANGE, TRUE, MAKELPARAM(kMinSliderPos, kMaxSliderPos));
    // m_sliderPos is computed here, not read back, so a sensitivity outside 5 to 55 leaves it
    // outside the slider's range until the slider moves.
    m_sliderPos = kSensitivityBase - m_sensitivity;
    SendDlgItemMessage(kSliderId, TBM_SETPOS, TRUE, m_sliderPos);
    UpdateLabel();
    return result;
}

void CMotionTrackDlg::OnHScroll(UINT, UINT, CScrollBar*)
{
    // The position is read from the control, not from the handler's arguments, so every scroll
    // notification gives the current value.
    m_sliderPos = static_cast<int>(SendDlgItemMessage(kSliderId, TBM_GETPOS, 0, 0));
    // Example: slider at 30 gives sensitivity 30; at 55 it gives 5.
    m_sensitivity = kSensitivityBase - m_sliderPos;
    UpdateLabel();
}

void CMotionTrackDlg::UpdateLabel()
{
    // Kept in m_label so GetLabel returns the text shown.
    m_label = FormatLabel(m_sliderPos);
    SetDlgItemText(kLabelId, m_label);
}

BOOL CMotionTrackDlg::OnHelpInfo(HELPINFO*)
{
    return TRUE;
}
