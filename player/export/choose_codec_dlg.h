// The "Choose Codec" dialog of the AVI export: the installed codecs the export offers, the quality
// slider for codecs that have a quality setting, and the codec's Config and About boxes. OK saves
// the choice (saved_codec.h).
#pragma once

#include "core/rtl_dialog.h"
#include "player/export/saved_codec.h"
#include "player/export/video_codec.h"

class CChooseCodecDlg : public CRTLDialog {
public:
    enum : UINT {
        kTemplateId = 201,
        kCodecLabelId = 201,
        kCodecComboId = 203,
        kQualitySliderId = 205,
        kQualityLabelId = 206,
        kQualityValueId = 207,
        kCodecGroupId = 208,
        kConfigId = 3,
        kAboutId = 4,
    };

    explicit CChooseCodecDlg(CWnd* parent = nullptr);
    ~CChooseCodecDlg() override = default;

    // "%s (Quality:%d)" with the saved name and quality when the saved codec has a quality
    // setting, else the name; empty when no offered codec is installed.
    static CString FormatCodecLabel();

    BOOL OnInitDialog() override;
    void OnOK() override;
    BOOL DestroyWindow() override;

    void OnSelChangeCodec();
    void OnConfig();
    void OnAbout();
    void OnHScroll(UINT code, UINT pos, CScrollBar* scrollBar);

    // The state shown (for tests).
    const OfferedCodecs& GetOffered() const { return m_offered; }
    DWORD GetQuality() const { return m_quality; }
    DWORD GetHandler() const { return m_handler; }
    const CString& GetSelectedName() const { return m_name; }
    BOOL GetQualitySupport() const { return m_qualitySupport; }

protected:
    DECLARE_MESSAGE_MAP()

private:
    void ShowQuality();

    DWORD m_handler = 0;
    DWORD m_quality = 100;
    BOOL m_qualitySupport = FALSE;
    CString m_name;
    OfferedCodecs m_offered;
    CVideoCodec m_codec;
};
