// The About box: the program's icon, name and version, and a line naming the maker that is shown
// only under the maker's own branding.
#pragma once

#include "core/rtl_dialog.h"
#include "platform/ui/dialog.h"

class CAboutDlg : public CRTLDialog {
public:
    enum { IDD = 100 };

    // Control ids of the template.
    static constexpr UINT kIconId = 1064;        // the program icon (resource 128)
    static constexpr UINT kProgramNameId = 1066; // name and version
    static constexpr UINT kMakerLineId = 1065;   // the line naming the maker

    explicit CAboutDlg(CWnd* parent = nullptr);

    // The mirrored initialisation; the title becomes "About Reelo Player" (the first word from the
    // language module); the maker line is hidden unless the branding names the maker itself.
    BOOL OnInitDialog() override;

    // F1 does nothing here.
    BOOL OnHelpInfo(HELPINFO* info);

    // The template of dialog 100, as the dialog shows it.
    static platform::ui::DialogTemplate MakeTemplate();

    DECLARE_MESSAGE_MAP()
};
