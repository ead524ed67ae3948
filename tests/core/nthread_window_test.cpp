// A worker that sends to a window while the window's thread stops it must not deadlock: the
// worker's sends give up once its stop event is set.
#include "core/nthread.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/sync.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr UINT kWorkerNote = WM_APP + 11;

class NoteWnd : public CWnd {
public:
    std::atomic<int> notes{0};
    LRESULT OnNote(WPARAM, LPARAM)
    {
        ++notes;
        return 1;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(NoteWnd, CWnd)
ON_MESSAGE(kWorkerNote, OnNote)
END_MESSAGE_MAP()

struct WorkerContext {
    HWND target = nullptr;
    HANDLE aboutToSend = nullptr;
    std::atomic<LRESULT> result{-1};
};

DWORD WINAPI SendUntilStopped(LPVOID parameter)
{
    auto* context = static_cast<WorkerContext*>(parameter);
    SetEvent(context->aboutToSend);
    // Without the stop event this would wait for a GUI thread that is itself waiting for us.
    context->result = SendMessageTimeoutA(context->target, kWorkerNote, 0, 0, SMTO_BLOCK, INFINITE, nullptr);
    return 0;
}

} // namespace

TEST(NThreadWindows, StoppingAWorkerThatSendsToTheStoppingThreadDoesNotDeadlock)
{
    reelo::test::EnsureQtApp();
    NoteWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, "NoteWnd", "notes", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));

    WorkerContext context;
    context.target = wnd.m_hWnd;
    context.aboutToSend = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    NThread thread(nullptr);
    ASSERT_TRUE(thread.Start(&SendUntilStopped, &context, 0));
    ASSERT_EQ(WaitForSingleObject(context.aboutToSend, 20000), WAIT_OBJECT_0);

    thread.Stop(FALSE); // a plain wait: this thread dispatches nothing meanwhile
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(context.result.load(), 0);
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(wnd.notes.load(), 0); // the abandoned message is dropped unseen

    wnd.DestroyWindow();
    CloseHandle(context.aboutToSend);
}
