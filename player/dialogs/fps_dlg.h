// The frame rate at which footage plays when the operator assigns one: a whole number of frames
// per second from 1 to 99.
#pragma once

#include "core/rtl_dialog.h"
#include "platform/mfc/cstring.h"
#include "platform/ui/dialog.h"

class CFPSDlg : public CRTLDialog {
public:
    enum { IDD = 133 };

    static constexpr UINT kRateEditId = 1006;
    static constexpr UINT kPromptId = 1026;
    static constexpr UINT kMinFramesPerSecond = 1;
    static constexpr UINT kMaxFramesPerSecond = 99;

    explicit CFPSDlg(CWnd* parent = nullptr);

    // The mirrored initialisation, the texts from the language module, then the rate and the
    // prompt put into their controls.
    BOOL OnInitDialog() override;
    // Reads the rate back; a text that is no whole number from 1 to 99 is refused with the range
    // message and the edit gets the focus, else the dialog ends with IDOK.
    void OnOK() override;

    // F1 does nothing here.
    BOOL OnHelpInfo(HELPINFO* info);

    // The rate shown when the dialog opens, and the one it was closed with.
    void SetFramesPerSecond(UINT framesPerSecond) { m_framesPerSecond = framesPerSecond; }
    UINT GetFramesPerSecond() const { return m_framesPerSecond; }
    const CString& GetPrompt() const { return m_prompt; }

    // The template of dialog 133, as the dialog shows it.
    static platform::ui::DialogTemplate MakeTemplate();

private:
    // Moves the values into the controls (save false) or reads and checks them (save true);
    // false when a value was refused.
    bool ExchangeValues(bool save);

    UINT m_framesPerSecond = 0;
    CString m_prompt;

    DECLARE_MESSAGE_MAP()
};
