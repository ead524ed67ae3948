// CPlayerDropTarget: the main window's drop target. Footage files and folders dropped on the window
// are added to the open feeds.
#pragma once

#include "platform/ui/drop_target.h"

#include <string>
#include <vector>

class CPlayerDlg;

class CPlayerDropTarget : public COleDropTarget {
public:
    explicit CPlayerDropTarget(CPlayerDlg* dialog) : m_dialog(dialog) {}

    // The accepted paths, in drop order: only while the target's window exists and the data offers
    // the file-drop format; footage names (by their last three characters) and existing folders.
    std::vector<std::string> GetDroppedPaths(COleDataObject* data);

    DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, POINT point) override;
    DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState, POINT point) override;
    BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, POINT point) override;

private:
    CPlayerDlg* m_dialog;
};
