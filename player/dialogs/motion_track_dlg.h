// The sensitivity of the motion track: a slider from 5 to 55 whose position is 60 less the
// sensitivity, and a label naming the level of the position.
#pragma once

#include "core/rtl_dialog.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/dialog.h"

class CScrollBar;

class CMotionTrackDlg : public CRTLDialog {
public:
    enum { IDD = 180 };

    static constexpr UINT kSliderId = 205;
    static constexpr UINT kLabelId = 1051;
    static constexpr int kMinSliderPos = 5;
    static constexpr int kMaxSliderPos = 55;
    // sensitivity = kSensitivityBase - slider position
    static constexpr int kSensitivityBase = 60;
    static constexpr int kDefaultSensitivity = 50;

    explicit CMotionTrackDlg(CWnd* parent = nullptr);

    // The mirrored initialisation, the texts from the language module, the slider range and the
    // slider at 60 - sensitivity, and the label.
    BOOL OnInitDialog() override;
    // The slider moved: the sensitivity follows its position and the label is updated.
    void OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar);

    // F1 does nothing here.
    BOOL OnHelpInfo(HELPINFO* info);

    void SetSensitivity(int sensitivity) { m_sensitivity = sensitivity; }
    int GetSensitivity() const { return m_sensitivity; }
    int GetSliderPos() const { return m_sliderPos; }
    const CString& GetLabel() const { return m_label; }

    // "Sensitivity: <level>" for a slider position.
    static CString FormatLabel(int sliderPos);

    // The template of dialog 180, as the dialog shows it.
    static platform::ui::DialogTemplate MakeTemplate();

private:
    void UpdateLabel();

    int m_sensitivity = kDefaultSensitivity;
    int m_sliderPos = 0;
    CString m_label;

    DECLARE_MESSAGE_MAP()
};
