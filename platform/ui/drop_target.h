// Drag and drop of files onto a window: COleDropTarget and COleDataObject over the toolkit's drop
// events.
//
// A drop target registered on a window is asked on drag enter and drag over for the effect it
// would take (DROPEFFECT_COPY or DROPEFFECT_NONE; none refuses the drag), and on drop whether it
// took the data. The data of a drop from a file manager offers the file-drop format (CF_HDROP):
// the dropped local paths, in drop order.
#pragma once

#include "platform/ui/wnd.h"

#include <string>
#include <vector>

typedef DWORD DROPEFFECT;
#define DROPEFFECT_NONE 0u
#define DROPEFFECT_COPY 1u
#define DROPEFFECT_MOVE 2u
#define DROPEFFECT_LINK 4u
#define CF_HDROP 15u

class COleDataObject {
public:
    COleDataObject() = default;
    // Data offering the file-drop format with these paths.
    explicit COleDataObject(std::vector<std::string> paths) : m_paths(std::move(paths)), m_hasFiles(true) {}

    BOOL IsDataAvailable(UINT format) const { return format == CF_HDROP && m_hasFiles; }
    // The dropped paths (empty without the file-drop format).
    const std::vector<std::string>& GetFileNames() const { return m_paths; }

private:
    std::vector<std::string> m_paths;
    bool m_hasFiles = false;
};

class COleDropTarget {
public:
    COleDropTarget();
    virtual ~COleDropTarget();
    COleDropTarget(const COleDropTarget&) = delete;
    COleDropTarget& operator=(const COleDropTarget&) = delete;

    // Registers the target on the window (GUI thread); FALSE for a window that does not exist.
    BOOL Register(CWnd* window);
    void Revoke();
    CWnd* GetRegisteredWindow() const { return m_window; }

    virtual DROPEFFECT OnDragEnter(CWnd* window, COleDataObject* data, DWORD keyState, POINT point);
    virtual DROPEFFECT OnDragOver(CWnd* window, COleDataObject* data, DWORD keyState, POINT point);
    virtual void OnDragLeave(CWnd* window);
    virtual BOOL OnDrop(CWnd* window, COleDataObject* data, DROPEFFECT effect, POINT point);

    struct State;

private:
    CWnd* m_window = nullptr;
    State* m_state = nullptr;
};

namespace platform::ui {

// Drags the local paths onto the window and drops them there through the toolkit's events, as a
// file manager would (for tests). True when the window's target took the drop.
bool SendFileDrop(HWND window, const std::vector<std::string>& paths);

} // namespace platform::ui
