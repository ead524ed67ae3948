/*
 * Decides for each drag event whether the data carries acceptable paths. Enter and over both
 * answer copy or none from the same filter, and a drop hands the accepted paths to the handler
 * given at construction.
 */
#include "player/window/player_drop_target.h"

#include "player/app/footage_paths.h"

std::vector<std::string> CPlayerDropTarget::GetDroppedPaths(COleDataObject* data)
{
    CWnd* window = GetRegisteredWindow();
    if (!window || !::IsWindow(window->GetSafeHwnd()) || !data || !data->IsDataAvailable(CF_HDROP)) {
        return {};
    }
    return FilterDroppedPaths(data->GetFileNames(), PathIsExistingFolder);
}

DROPEFFECT CPlayerDropTarget::OnDragEnter(CWnd*, COleDataObject* data, DWORD, POINT)
{
    return GetDroppedPaths(data).empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
}

DROPEFFECT CPlayerDropTarget::OnDragOver(CWnd*, COleDataObject* data, DWORD, POINT)
{
    return GetDroppedPaths(data).empty() ? DROPEFFECT_NONE : DROPEFFECT_COPY;
}

BOOL CPlayerDropTarget::OnDrop(CWnd*, COleDataObject* data, DROPEFFECT, POINT)
{
    const std::vector<std::string> paths = GetDroppedPaths(data);
    // Without a handler, the drop is refused and the source sees no effect.
    if (paths.empty() || !m_onDrop) {
        return FALSE;
    }
    m_onDrop(paths);
    return TRUE;
}
