// Cross-thread messages, timers, modal loops, message boxes and accelerators of the window layer.
#include "platform/gdi/gdi.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"
#include "platform/ui/modal_responder.h"
#include "platform/ui/win_app.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/wnd.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/tick.h"
#include "tests/support/pump_until.h"
#include "tests/support/qt_app.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kWorkerNote = WM_APP + 1;
constexpr UINT kPostedA = WM_APP + 2;
constexpr UINT kSentB = WM_APP + 3;
constexpr UINT kPostedC = WM_APP + 4;
// Milliseconds for WaitForSingleObject on the GUI thread, so a worker that never signals fails the
// test instead of hanging it.
constexpr DWORD kGenerous = 20000;

using reelo::test::PumpUntil; // false after 20 s, the same as kGenerous

// A top-level window that records the messages it handles.
class RecordingWnd : public CWnd {
public:
    // Handlers append to seen only through Record and tests read it only through Seen; both take
    // this lock.
    std::mutex lock;
    std::vector<std::string> seen;
    std::atomic<int> noteCount{0};
    std::atomic<int> timerTicks{0};
    std::atomic<int> commands{0};
    // Not atomic: OnTimer writes it on the GUI thread, and the test reads it there after PumpUntil
    // has returned.
    UINT_PTR lastTimer = 0;

    BOOL CreateTop()
    {
        return CreateEx(0, "RecordingWnd", "recorder", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr);
    }

    void Record(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(what);
    }

    // Returns a copy taken under the lock, so callers can compare it with an expected vector
    // without holding the lock.
    std::vector<std::string> Seen()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

protected:
    // Counts every delivery of kWorkerNote, even one with a null lParam, so a noteCount of 0 shows
    // that an abandoned or stopped send never reached the window.
    LRESULT OnNote(WPARAM, LPARAM lParam)
    {
        ++noteCount;
        // A pointer payload is only ever read while the sender waits.
        if (lParam) {
            Record(reinterpret_cast<const char*>(lParam));
        }
        return 0;
    }
    LRESULT OnA(WPARAM, LPARAM)
    {
        Record("A");
        return 0;
    }
    // The reply is twice wParam, so a sender passing 21 can check for 42 and tell the handler's
    // result apart from a failed send's 0.
    LRESULT OnB(WPARAM wParam, LPARAM)
    {
        Record("B");
        return static_cast<LRESULT>(wParam) * 2;
    }
    LRESULT OnC(WPARAM, LPARAM)
    {
        Record("C");
        return 0;
    }
    void OnTimer(UINT_PTR id)
    {
        lastTimer = id;
        ++timerTicks;
    }
    void OnRefresh() { ++commands; }
    // Records the character code cast to char, so pressing y is stored as "char:y".
    void OnChar(UINT ch, UINT, UINT) { Record(std::string("char:") + static_cast<char>(ch)); }

    DECLARE_MESSAGE_MAP()
};

// ON_MESSAGE entries pass wParam and lParam through unchanged; command 40001 is the id that both
// accelerator tests bind their keys and menu item to.
BEGIN_MESSAGE_MAP(RecordingWnd, CWnd)
ON_MESSAGE(kWorkerNote, OnNote)
ON_MESSAGE(kPostedA, OnA)
ON_MESSAGE(kSentB, OnB)
ON_MESSAGE(kPostedC, OnC)
ON_WM_TIMER()
ON_COMMAND(40001, OnRefresh)
ON_WM_CHAR()
END_MESSAGE_MAP()

class UiMessagesTest : public ::testing::Test {
protected:
    // Creating the window here makes the test's own thread the GUI thread that the workers send
    // and post to.
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        ASSERT_TRUE(m_wnd.CreateTop());
    }
    // Pumping after DestroyWindow handles whatever is still queued before the next test creates
    // its window.
    void TearDown() override
    {
        m_wnd.DestroyWindow();
        platform::ui::PumpPendingMessages();
    }

    RecordingWnd m_wnd;
};

TEST_F(UiMessagesTest, TimedSendToBusyGuiThreadTimesOutAndIsDropped)
{
    // Manual-reset and initially unsignalled; the GUI thread blocks on it without pumping, which
    // keeps the window busy.
    HANDLE workerDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> sendResult{-1};
    std::atomic<DWORD> sendError{0};
    HWND hwnd = m_wnd.m_hWnd;
    std::thread worker([&] {
        // The payload dies right after the send gives up: a late delivery would read freed memory.
        auto* payload = new std::string("late status");
        DWORD_PTR reply = 0;
        // With 150 ms and SMTO_BLOCK, the send must give up while the GUI thread is still waiting,
        // so it returns 0 and leaves ERROR_TIMEOUT as the last error.
        sendResult = SendMessageTimeoutA(hwnd, kWorkerNote, 0, reinterpret_cast<LPARAM>(payload->c_str()),
                                         SMTO_BLOCK, 150, &reply);
        sendError = GetLastError();
        delete payload;
        SetEvent(workerDone);
    });
    // Busy: the GUI thread waits without pumping until the worker's send has given up.
    ASSERT_EQ(WaitForSingleObject(workerDone, kGenerous), WAIT_OBJECT_0);
    worker.join();
    EXPECT_EQ(sendResult.load(), 0);
    EXPECT_EQ(sendError.load(), static_cast<DWORD>(ERROR_TIMEOUT));

    // Once the GUI thread pumps again the abandoned message is dropped; later ones still arrive.
    PostMessageA(hwnd, kPostedA, 0, 0);
    // The arrival of A shows that pumping has resumed; by then the note, queued earlier, would
    // have been handled if it had not been dropped.
    ASSERT_TRUE(PumpUntil([&] { return !m_wnd.Seen().empty(); }));
    EXPECT_EQ(m_wnd.noteCount.load(), 0);
    EXPECT_EQ(m_wnd.Seen(), std::vector<std::string>{"A"});
    CloseHandle(workerDone);
}

TEST_F(UiMessagesTest, SendsToIdleGuiThreadAreHandledInOrderWithPosts)
{
    HWND hwnd = m_wnd.m_hWnd;
    std::atomic<bool> finished{false};
    std::atomic<LRESULT> ok{0};
    std::atomic<DWORD_PTR> reply{0};
    std::string title;
    std::thread worker([&] {
        // The expected order A, B, C needs the message posted before the send to be handled first,
        // and C, posted only after the send returned, to come last.
        PostMessageA(hwnd, kPostedA, 0, 0);
        DWORD_PTR value = 0;
        // A successful send returns 1 and stores OnB's reply in value: 21 * 2 = 42.
        ok = SendMessageTimeoutA(hwnd, kSentB, 21, 0, SMTO_BLOCK, 10000, &value);
        reply = value;
        PostMessageA(hwnd, kPostedC, 0, 0);
        // A text sent from a stack buffer arrives as a copy.
        char buffer[32] = "copied title";
        SendMessageTimeoutA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buffer), SMTO_BLOCK, 10000,
                            nullptr);
        finished = true;
    });
    // WM_SETTEXT is not recorded in seen, so the count stays at 3; finished shows the worker made
    // its last send.
    ASSERT_TRUE(PumpUntil([&] { return finished.load() && m_wnd.Seen().size() == 3; }));
    worker.join();
    EXPECT_EQ(ok.load(), 1);
    EXPECT_EQ(reply.load(), 42u);
    EXPECT_EQ(m_wnd.Seen(), (std::vector<std::string>{"A", "B", "C"}));
    char text[64] = {};
    // The worker's stack buffer is gone once it has joined, so reading the title back shows the
    // text was kept as a copy.
    GetWindowTextA(hwnd, text, sizeof(text));
    EXPECT_STREQ(text, "copied title");
}

TEST_F(UiMessagesTest, SenderGivesUpWhenItsStopEventIsSet)
{
    HWND hwnd = m_wnd.m_hWnd;
    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE aboutToSend = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE workerDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<LRESULT> timedResult{-1};
    std::atomic<LRESULT> plainResult{-1};
    std::thread worker([&] {
        // Registers stop for this thread only. Both sends below, the INFINITE timed one and the
        // plain one, must return 0 once it is set.
        platform::ui::SetThreadStopEvent(stop);
        SetEvent(aboutToSend);
        timedResult = SendMessageTimeoutA(hwnd, kWorkerNote, 0, 0, SMTO_BLOCK, INFINITE, nullptr);
        plainResult = SendMessageA(hwnd, kWorkerNote, 0, 0);
        platform::ui::SetThreadStopEvent(nullptr);
        SetEvent(workerDone);
    });
    ASSERT_EQ(WaitForSingleObject(aboutToSend, kGenerous), WAIT_OBJECT_0);
    SetEvent(stop); // the GUI thread stops the worker while not pumping
    ASSERT_EQ(WaitForSingleObject(workerDone, kGenerous), WAIT_OBJECT_0);
    worker.join();
    EXPECT_EQ(timedResult.load(), 0);
    EXPECT_EQ(plainResult.load(), 0);
    // Pumping here would deliver any send that was still pending; noteCount 0 shows that neither
    // was delivered.
    platform::ui::PumpPendingMessages();
    EXPECT_EQ(m_wnd.noteCount.load(), 0);

    // An explicit stop event that is already set gives up at once.
    ResetEvent(stop);
    SetEvent(stop);
    // The stop handle is passed as the last argument instead of being registered for the thread.
    EXPECT_EQ(
        platform::ui::SendMessageTimeoutWithStop(hwnd, kWorkerNote, 0, 0, SMTO_BLOCK, 500, nullptr, stop), 0);
    for (HANDLE h : {stop, aboutToSend, workerDone}) {
        CloseHandle(h);
    }
}

TEST_F(UiMessagesTest, TimersFireWithTheirIdUntilKilled)
{
    // SetTimer returns the nonzero id on success; with a 20 ms interval, three ticks arrive well
    // within PumpUntil's limit.
    ASSERT_NE(m_wnd.SetTimer(7, 20), 0u);
    ASSERT_TRUE(PumpUntil([&] { return m_wnd.timerTicks.load() >= 3; }));
    EXPECT_EQ(m_wnd.lastTimer, 7u);
    EXPECT_TRUE(m_wnd.KillTimer(7));
    // The first KillTimer removed the timer, so a second one for the same id fails.
    EXPECT_FALSE(m_wnd.KillTimer(7));
    // Timers belong to the GUI thread's windows.
    std::atomic<UINT_PTR> fromWorker{1};
    std::thread([&] { fromWorker = SetTimer(m_wnd.m_hWnd, 8, 20, nullptr); }).join();
    EXPECT_EQ(fromWorker.load(), 0u);
}

TEST_F(UiMessagesTest, MessageBoxesAreAnsweredByTheResponder)
{
    std::vector<platform::ui::ModalRequest> requests;
    std::mutex lock;
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        std::lock_guard<std::mutex> guard(lock);
        requests.push_back(request);
        // MB_TYPEMASK keeps only the button set: MB_YESNO | MB_ICONQUESTION gives IDNO, and MB_OK
        // gives IDOK.
        return (request.type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
    });
    EXPECT_EQ(MessageBoxA(m_wnd.m_hWnd, "Copy the files?", "Copy", MB_YESNO | MB_ICONQUESTION), IDNO);
    std::atomic<int> fromWorker{0};
    // A box with no owner, raised from a worker thread, still goes through the same responder.
    std::thread([&] { fromWorker = MessageBoxA(nullptr, "Export Cancelled", "Export", MB_OK); }).join();
    EXPECT_EQ(fromWorker.load(), IDOK);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].kind, platform::ui::ModalRequest::Kind::MessageBox);
    EXPECT_EQ(requests[0].text, "Copy the files?");
    EXPECT_EQ(requests[0].caption, "Copy");
    EXPECT_EQ(requests[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(requests[1].text, "Export Cancelled");
}

// A dialog that ends itself when a worker's message reaches it.
class WorkerDialog : public CDialog {
public:
    // 9001 is the template id that the modal-loop test registers before calling DoModal.
    WorkerDialog() : CDialog(9001) {}
    std::atomic<int> progress{0};

protected:
    LRESULT OnProgress(WPARAM wParam, LPARAM)
    {
        progress = static_cast<int>(wParam);
        // Returning 1 lets the sending worker confirm that this handler produced its reply.
        return 1;
    }
    LRESULT OnFinished(WPARAM, LPARAM)
    {
        // DoModal returns this value, so the test expects 42.
        EndDialog(42);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WorkerDialog, CDialog)
ON_MESSAGE(WM_APP + 10, OnProgress)
ON_MESSAGE(WM_APP + 11, OnFinished)
END_MESSAGE_MAP()

TEST_F(UiMessagesTest, ModalLoopKeepsDeliveringWorkerMessages)
{
    platform::ui::DialogTemplate dialogTemplate;
    dialogTemplate.caption = "Export";
    dialogTemplate.cx = 120;
    dialogTemplate.cy = 60;
    // Registering under 9001 lets WorkerDialog's constructor find this caption and size.
    platform::ui::RegisterDialogTemplate(9001, dialogTemplate);

    std::thread worker;
    std::atomic<LRESULT> sent{0};
    platform::ui::SetModalResponder([&](const platform::ui::ModalRequest& request) {
        EXPECT_EQ(request.kind, platform::ui::ModalRequest::Kind::Dialog);
        EXPECT_EQ(request.type, 9001u);
        HWND dialog = request.window;
        // The worker starts inside the responder, while DoModal is running, so its send and post
        // reach a live dialog whose loop must pump them.
        worker = std::thread([dialog, &sent] {
            DWORD_PTR reply = 0;
            SendMessageTimeoutA(dialog, WM_APP + 10, 77, 0, SMTO_BLOCK, 10000, &reply);
            sent = static_cast<LRESULT>(reply);
            PostMessageA(dialog, WM_APP + 11, 0, 0);
        });
        return platform::ui::kModalNoAnswer; // let the modal loop run
    });
    WorkerDialog dialog;
    EXPECT_EQ(dialog.DoModal(), 42);
    worker.join();
    EXPECT_EQ(dialog.progress.load(), 77);
    EXPECT_EQ(sent.load(), 1);
    // After DoModal, the dialog window is gone and the other top-level window is enabled again.
    EXPECT_FALSE(IsWindow(dialog.m_hWnd));
    EXPECT_TRUE(IsWindowEnabled(m_wnd.m_hWnd));

    // A responder's own answer ends the dialog without a loop; Esc is the dialog's Cancel.
    platform::ui::SetModalResponder([](const platform::ui::ModalRequest& request) {
        // Escape goes through the application's pre-translation path; the expected IDCANCEL shows
        // it ends the dialog as Cancel.
        MSG msg{request.window, WM_KEYDOWN, VK_ESCAPE, 0, 0, POINT{0, 0}};
        platform::ui::PreTranslateThroughApp(&msg);
        return platform::ui::kModalNoAnswer;
    });
    WorkerDialog cancelled;
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
}

// The application filter translates the accelerator table for the main window.
class AcceleratorApp : public CWinApp {
public:
    HACCEL table = nullptr;
    // Returning TRUE tells the caller the message was consumed by the accelerator table; otherwise
    // the base filter decides.
    BOOL ProcessMessageFilter(int code, LPMSG msg) override
    {
        if (m_pMainWnd && table && TranslateAcceleratorA(m_pMainWnd->m_hWnd, table, msg)) {
            return TRUE;
        }
        return CWinApp::ProcessMessageFilter(code, msg);
    }
};

TEST_F(UiMessagesTest, AcceleratorsReachTheMainWindowWhileAnEditHasFocus)
{
    platform::ui::WindowClassInfo editClass;
    // Windows of this class get a QLineEdit as their widget, so keys go to a real Qt edit that
    // holds focus.
    editClass.createWidget = [](HWND, QWidget* parent) -> QWidget* { return new QLineEdit(parent); };
    platform::ui::RegisterWindowClass("TestLineEdit", editClass);

    AcceleratorApp app;
    // VK_F1 + 4 is F5. Both entries issue command 40001; the second fires only with Control held.
    ACCEL accel[] = {{FVIRTKEY | FNOINVERT, VK_F1 + 4, 40001}, {FVIRTKEY | FCONTROL, 'R', 40001}};
    app.table = CreateAcceleratorTableA(accel, 2);
    // Without a main window the filter has no target and passes every key on.
    app.m_pMainWnd = &m_wnd;

    HWND edit = CreateWindowExA(0, "TestLineEdit", "", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, m_wnd.m_hWnd,
                                reinterpret_cast<HMENU>(1022), nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    auto* line = qobject_cast<QLineEdit*>(platform::ui::WidgetFromHandle(edit));
    ASSERT_NE(line, nullptr);

    struct KeyCase {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        int commandsAfter;
        QString editAfter;
    };
    // Counts and text accumulate across cases: F5 makes 1 command with the edit empty, x reaches
    // the edit, and Ctrl+R makes 2 commands with the text still "x".
    const KeyCase cases[] = {
        {Qt::Key_F5, Qt::NoModifier, QString(), 1, QString()},
        {Qt::Key_X, Qt::NoModifier, QStringLiteral("x"), 1,
         QStringLiteral("x")}, // not in the table: the edit
        {Qt::Key_R, Qt::ControlModifier, QString(), 2, QStringLiteral("x")},
    };
    for (const KeyCase& c : cases) {
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QCoreApplication::sendEvent(line, &press);
        QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, c.text);
        QCoreApplication::sendEvent(line, &release);
        // Pumps before checking, so anything the key queued is handled by then.
        platform::ui::PumpPendingMessages();
        EXPECT_EQ(m_wnd.commands.load(), c.commandsAfter) << c.key;
        EXPECT_EQ(line->text(), c.editAfter) << c.key;
    }
    // A key on a window of this layer's own reaches its procedure as WM_CHAR.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Y, Qt::NoModifier, QStringLiteral("y"));
    // This window's widget is not an edit, so the key becomes WM_CHAR for its window procedure.
    QCoreApplication::sendEvent(platform::ui::WidgetFromHandle(m_wnd.m_hWnd), &press);
    EXPECT_EQ(m_wnd.Seen(), std::vector<std::string>{"char:y"});
    DestroyAcceleratorTable(app.table);
}

// A key of the table is consumed whatever happens, but gives no command to a disabled window, for a
// greyed or disabled item of the window's menu, or for an item of its menu while it is minimised.
TEST_F(UiMessagesTest, AcceleratorsGiveNoCommandForGreyedItemsOrADisabledWindow)
{
    ACCEL accel[] = {{FVIRTKEY, VK_F1 + 4, 40001}};
    HACCEL table = CreateAcceleratorTableA(accel, 1);
    MSG key{m_wnd.m_hWnd, WM_KEYDOWN, VK_F1 + 4, 0, 0, POINT{0, 0}};
    const auto press = [&] { return TranslateAcceleratorA(m_wnd.m_hWnd, table, &key); };

    // TranslateAcceleratorA returns 1 in every case below because the key matches the table; only
    // the commands counter shows whether WM_COMMAND was dispatched.
    EXPECT_EQ(press(), 1);
    EXPECT_EQ(m_wnd.commands.load(), 1) << "no menu: the command goes";
    EnableWindow(m_wnd.m_hWnd, FALSE);
    EXPECT_EQ(press(), 1);
    EXPECT_EQ(m_wnd.commands.load(), 1) << "disabled window";
    EnableWindow(m_wnd.m_hWnd, TRUE);

    HMENU bar = CreateMenu();
    HMENU popup = CreatePopupMenu();
    AppendMenuA(popup, MF_STRING, 40001, "Refresh");
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), "File");
    SetMenu(m_wnd.m_hWnd, bar);
    const struct {
        UINT state;
        int commandsAfter;
    } cases[] = {{MF_GRAYED, 1}, {MF_DISABLED, 1}, {MF_ENABLED, 2}};
    for (const auto& c : cases) {
        EnableMenuItem(bar, 40001, MF_BYCOMMAND | c.state);
        EXPECT_EQ(press(), 1);
        EXPECT_EQ(m_wnd.commands.load(), c.commandsAfter) << c.state;
    }
    // The item is still enabled from the last case, so only minimising blocks the command here.
    ShowWindow(m_wnd.m_hWnd, SW_MINIMIZE);
    EXPECT_EQ(press(), 1);
    EXPECT_EQ(m_wnd.commands.load(), 2) << "minimised, the menu's item gives nothing";
    ShowWindow(m_wnd.m_hWnd, SW_RESTORE);
    SetMenu(m_wnd.m_hWnd, nullptr);
    DestroyMenu(bar);
    DestroyAcceleratorTable(table);
}

} // namespace
