// A hidden top-level window standing in for the player's main window in reader tests: it keeps the
// index-loading messages (WM_INDEX_LOADING, WM_INDEX_PROGRESS) that background loaders post to it.
#pragma once

#include "footage/source/video_source.h"
#include "platform/ui/wnd.h"
#include "platform/win32/win_types.h"

#include <gtest/gtest.h>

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
    // The counts of a finished load's progress messages, in order, after checking that its messages
    // open with WM_INDEX_LOADING started and close with WM_INDEX_LOADING ended, both for the source,
    // with only WM_INDEX_PROGRESS messages of the source between them and at least minMessages in all
    // (fatal failures: call through ASSERT_NO_FATAL_FAILURE).
    void CheckLoadProgress(WPARAM sourceId, size_t minMessages, std::vector<WPARAM>* progress);

protected:
    LRESULT OnIndexLoading(WPARAM wParam, LPARAM lParam);
    LRESULT OnIndexProgress(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    LRESULT Keep(UINT message, WPARAM wParam, LPARAM lParam);

    std::mutex m_mutex;
    std::vector<PostedLoadingMessage> m_messages;
};

// Reader tests whose readers post to a hidden main window.
class LoadingWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Points the reader at the window as the source with the given id, in the given window mode.
    void AttachToWindow(CVideoSource& reader, DWORD sourceId, BOOL noWindow);

    LoadingMessageWnd m_window;
};

} // namespace reelo::test
