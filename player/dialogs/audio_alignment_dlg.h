// The manual audio alignment: the number of milliseconds by which the audio of the footage is moved
// against its video, -2000 to 2000, kept as the preference "AudioAlignmentMilliSec".
#pragma once

#include "platform/ui/dialog.h"
#include "platform/win32/win_types.h"

class CAudioAlignmentDlg : public CDialog {
public:
    enum { IDD = 256 };

    static constexpr UINT kAlignmentEditId = 1120;
    static constexpr UINT kPromptId = 1121;
    // The accepted range in milliseconds, both ends included.
    static constexpr LONG kMinAlignmentMilliSec = -2000;
    static constexpr LONG kMaxAlignmentMilliSec = 2000;
    // How many characters of the edit are read.
    static constexpr int kMaxAlignmentChars = 64;

    explicit CAudioAlignmentDlg(CWnd* parent = nullptr);

    // The edit shows the stored preference.
    BOOL OnInitDialog() override;
    // A number from -2000 to 2000 is stored as the preference and ends the dialog with IDOK;
    // anything else is refused with a message, and the edit is emptied and focused.
    void OnOK() override;

    // F1 does nothing here.
    BOOL OnHelpInfo(HELPINFO* info);

    // The value the dialog was closed with (0 until OK accepted one).
    LONG GetAlignmentMilliSec() const { return m_alignmentMilliSec; }

    // Whether the text is an alignment the dialog accepts.
    static bool IsValidAlignmentText(const char* text);

    // The template of dialog 256, as the dialog shows it.
    static platform::ui::DialogTemplate MakeTemplate();

private:
    LONG m_alignmentMilliSec = 0;

    DECLARE_MESSAGE_MAP()
};
