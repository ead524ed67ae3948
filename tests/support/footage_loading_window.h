// A hidden top-level window standing in for the player's main window in reader tests: it keeps the
// index-loading messages (WM_INDEX_LOADING, WM_INDEX_PROGRESS) that background loaders post to it.
#pragma once

#include "platform/ui/wnd.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <mutex>
#include <vector>

namespace reelo::test {

struct PostedLoadingMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class LoadingMessageWnd : public CWnd {
public:
    BOOL CreateHidden();
    // Every message kept so far, oldest first.
    std::vector<PostedLoadingMessage> Messages();
    // The WM_INDEX_LOADING messages kept with the given flag (started or ended).
    size_t CountLoading(LPARAM flag);
    bool HasLoading(LPARAM flag) { return CountLoading(flag) > 0; }

protected:
    LRESULT OnIndexLoading(WPARAM wParam, LPARAM lParam);
    LRESULT OnIndexProgress(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    LRESULT Keep(UINT message, WPARAM wParam, LPARAM lParam);

    std::mutex m_mutex;
    std::vector<PostedLoadingMessage> m_messages;
};

} // namespace reelo::test
