/*
 * Records the index-loading messages that background loaders post to a hidden popup window, for
 * tests to inspect afterwards. The window's message map routes WM_INDEX_LOADING and
 * WM_INDEX_PROGRESS to Keep, which appends each message to a list guarded by a mutex. Tests read
 * that list through Messages, which returns a copy, and through CountLoading and
 * CheckLoadProgress, which take the same lock. LoadingWindowTest creates the window after the Qt
 * application exists and delivers pending messages before destroying it. AttachToWindow points a
 * reader at this window.
 */
#include "tests/support/footage_loading_window.h"

#include "footage/readers/footage_messages.h"
#include "platform/ui/window_api.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>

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
        // Only the flag in lParam is compared; the source id in wParam is ignored, so loads of
        // different sources add to the same count.
        n += m.message == WM_INDEX_LOADING && m.lParam == flag ? 1 : 0;
    }
    return n;
}

void LoadingMessageWnd::CheckLoadProgress(WPARAM sourceId, size_t minMessages, std::vector<WPARAM>* progress)
{
    progress->clear();
    const std::vector<PostedLoadingMessage> messages = Messages();
    // At least two messages are required, so that front and back are distinct messages. A failed
    // ASSERT returns from this function, leaving progress empty or partly filled.
    ASSERT_GE(messages.size(), std::max<size_t>(minMessages, 2));
    EXPECT_EQ(messages.front().message, WM_INDEX_LOADING);
    EXPECT_EQ(messages.front().wParam, sourceId);
    EXPECT_EQ(messages.front().lParam, kIndexLoadingStarted);
    EXPECT_EQ(messages.back().message, WM_INDEX_LOADING);
    EXPECT_EQ(messages.back().wParam, sourceId);
    EXPECT_EQ(messages.back().lParam, kIndexLoadingEnded);
    // Progress messages carry the source id in lParam and the count in wParam, the reverse of
    // WM_INDEX_LOADING. For [started, P(10), P(20), ended], progress becomes {10, 20}.
    for (size_t i = 1; i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i].message, WM_INDEX_PROGRESS);
        EXPECT_EQ(messages[i].lParam, static_cast<LPARAM>(sourceId));
        progress->push_back(messages[i].wParam);
    }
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

void LoadingWindowTest::SetUp()
{
    EnsureQtApp();
    ASSERT_TRUE(m_window.CreateHidden());
}

void LoadingWindowTest::TearDown()
{
    // Pending posts are delivered before the window is destroyed, so messages posted late still
    // reach it.
    platform::ui::PumpPendingMessages();
    m_window.DestroyWindow();
}

void LoadingWindowTest::AttachToWindow(CVideoSource& reader, DWORD sourceId, BOOL noWindow)
{
    reader.SetSourceId(sourceId);
    reader.SetMainWindow(&m_window);
    reader.SetNoWindowMode(noWindow);
}

BEGIN_MESSAGE_MAP(LoadingMessageWnd, CWnd)
ON_MESSAGE(WM_INDEX_LOADING, OnIndexLoading)
ON_MESSAGE(WM_INDEX_PROGRESS, OnIndexProgress)
END_MESSAGE_MAP()

} // namespace reelo::test
