#include "tests/support/footage_loading_window.h"

#include "footage/readers/footage_messages.h"
#include "platform/ui/window_api.h"

namespace reelo::test {

BOOL LoadingMessageWnd::CreateHidden()
{
    return CreateEx(0, "LoadingMessageWnd", "loading", WS_POPUP, 0, 0, 120, 80, nullptr, nullptr);
}

std::vector<PostedLoadingMessage> LoadingMessageWnd::Messages()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

size_t LoadingMessageWnd::CountLoading(LPARAM flag)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    size_t n = 0;
    for (const PostedLoadingMessage& m : m_messages) {
        n += m.message == WM_INDEX_LOADING && m.lParam == flag ? 1 : 0;
    }
    return n;
}

LRESULT LoadingMessageWnd::OnIndexLoading(WPARAM wParam, LPARAM lParam)
{
    return Keep(WM_INDEX_LOADING, wParam, lParam);
}

LRESULT LoadingMessageWnd::OnIndexProgress(WPARAM wParam, LPARAM lParam)
{
    return Keep(WM_INDEX_PROGRESS, wParam, lParam);
}

LRESULT LoadingMessageWnd::Keep(UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.push_back({message, wParam, lParam});
    return 0;
}

BEGIN_MESSAGE_MAP(LoadingMessageWnd, CWnd)
ON_MESSAGE(WM_INDEX_LOADING, OnIndexLoading)
ON_MESSAGE(WM_INDEX_PROGRESS, OnIndexProgress)
END_MESSAGE_MAP()

} // namespace reelo::test
