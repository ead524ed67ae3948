// CPlayerDropTarget: the main window's drop target. Footage files and folders dropped on the window
// are added to the open feeds.
#pragma once

#include "platform/ui/drop_target.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

class CPlayerDropTarget : public COleDropTarget {
public:
    // onDrop receives the accepted paths of each drop (the window adds them to its feeds).
    using DropHandler = std::function<void(std::vector<std::string> paths)>;
    explicit CPlayerDropTarget(DropHandler onDrop) : m_onDrop(std::move(onDrop)) {}

    // The accepted paths, in drop order: only while the target's window exists and the data offers
    // the file-drop format; footage names (by their last three characters) and existing folders.
    std::vector<std::string> GetDroppedPaths(COleDataObject* data);

    DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, POINT point) override;
    DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState, POINT point) override;
    BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, POINT point) override;

private:
    DropHandler m_onDrop;
};
