// Message queues, sent and posted messages, timers, the message-wait hook and the Qt side of the
// GUI thread's queue (its pump and the input filter that turns Qt input into messages).
#include "platform/gdi/surface_internal.h"
#include "platform/ui/win_app.h"
#include "platform/ui/window_class_internal.h"
#include "platform/ui/window_internal.h"
#include "platform/win32/last_error.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace platform::ui {

using detail::WindowRecord;

namespace {

// A message sent from another thread, waiting for its receiver.
struct SentMessage {
    // Pending is flipped once, by compare-and-swap, either to Taken by the receiver in RunSent or
    // to Abandoned by a sender that gives up; Taken then becomes Done after the handler returns.
    // Whichever side wins the swap decides whether the handler runs at all.
    enum State { Pending, Taken, Done, Abandoned };
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::string text; // the payload, when the message carries a text
    // When true, the receiver passes text.c_str() as lParam instead of the sender's pointer, so
    // the handler never reads memory the sender owns.
    bool ownsPayload = false;
    std::atomic<int> state{Pending};
    LRESULT result = 0;
    HANDLE done = nullptr; // manual-reset event, set when the receiver has finished
    DWORD queuedAt = 0;
    // Taken from g_sequence under the queue lock, so ServiceNext can interleave sent and posted
    // messages in arrival order.
    uint64_t seq = 0;
    // The sender and the receiver both hold the message through shared_ptr, so the event is closed
    // only after both have finished with it.
    ~SentMessage()
    {
        if (done) {
            CloseHandle(done);
        }
    }
};

// A queued post. When ownsPayload is set, text holds a copy of the string lParam pointed to, and
// lParam is pointed at that copy when the message is taken.
struct PostedMessage {
    uint64_t seq = 0;
    MSG msg{};
    std::string text;
    bool ownsPayload = false;
};

// One queue per thread id, made on first use by QueueOf. Its lock guards the four containers and
// the quit fields; lastServiced is atomic so IsHung can read it without the lock.
struct ThreadQueue {
    DWORD threadId = 0;
    std::mutex lock;
    std::deque<PostedMessage> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<std::function<void()>> tasks; // the layer's own work (GUI thread)
    // Each (window, timer id) with a WM_TIMER still in posted. An entry is removed when that
    // message is taken or killed, which lets PostTimer keep at most one per timer.
    std::set<std::pair<HWND, UINT_PTR>> pendingTimers;
    // A pending quit is a flag rather than a posted message, so GetMessageA and PeekMessageA
    // return it only once no matching posted message is left.
    bool quit = false;
    int quitCode = 0;
    // Tick of the last time the owning thread looked at its queue. IsHung compares it with the
    // current tick.
    std::atomic<DWORD> lastServiced{0};
};

// Maps a thread id to its queue. Lookups copy the shared_ptr out, so a queue outlives the table
// lock.
struct QueueTable {
    std::mutex lock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;
};

QueueTable& Queues()
{
    // Allocated once and never destroyed, so threads still posting while the process exits find it
    // intact.
    static auto* table = new QueueTable;
    return *table;
}

// Unlike QueueOf, this never creates a queue. A thread that has never used messages gets null.
std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId)
{
    std::lock_guard<std::mutex> guard(Queues().lock);
    auto it = Queues().queues.find(threadId);
    return it == Queues().queues.end() ? nullptr : it->second;
}

// Creates the queue on first use, with lastServiced set to now so a fresh queue does not look
// hung.
std::shared_ptr<ThreadQueue> QueueOf(DWORD threadId)
{
    std::lock_guard<std::mutex> guard(Queues().lock);
    std::shared_ptr<ThreadQueue>& queue = Queues().queues[threadId];
    if (!queue) {
        queue = std::make_shared<ThreadQueue>();
        queue->threadId = threadId;
        // Without this a new queue would start at tick 0 and IsHung would report it hung at once.
        queue->lastServiced = GetTickCount();
    }
    return queue;
}

// Zero until EnsureWindowSystem runs on the Qt application's thread. RunOnGuiThread and WakeThread
// use it to find that thread.
std::atomic<DWORD> g_guiThreadId{0};
std::atomic<uint64_t> g_sequence{1}; // arrival order of sent and posted messages
// Milliseconds a queue may go unserviced before sends with SMTO_ABORTIFHUNG or
// SMTO_NOTIMEOUTIFNOTHUNG treat its thread as hung. SetHungThreshold changes it.
std::atomic<DWORD> g_hungThreshold{5000};
// True while a pump event is on its way to GuiPump. This keeps at most one of them queued in Qt at
// a time.
std::atomic<bool> g_pumpScheduled{false};
// QPointer turns null if the pump object is deleted, so SchedulePump then posts nothing.
QPointer<QObject> g_pump;
// Tick of the last time the GUI thread let Qt process its events. WaitHook and PeekMessageA use it
// to give Qt a pass every kQtSliceMs.
std::atomic<DWORD> g_lastQtPass{0};

// Messages whose lParam is a zero-terminated string that must be copied when it crosses threads.
// WM_SETTEXT is there from the start, and RegisterTextPayloadMessage adds more.
struct TextMessages {
    std::mutex lock;
    std::set<UINT> messages{WM_SETTEXT};
};

TextMessages& Texts()
{
    static auto* texts = new TextMessages;
    return *texts;
}

// Checked for every cross-thread send and post, under its own lock, so registering a message from
// another thread is seen at once.
bool CarriesText(UINT message)
{
    std::lock_guard<std::mutex> guard(Texts().lock);
    return Texts().messages.count(message) != 0;
}

// The calling thread's stop event (a duplicate this layer owns).
struct StopEventSlot {
    HANDLE handle = nullptr;
    ~StopEventSlot()
    {
        if (handle) {
            CloseHandle(handle);
        }
    }
};
// Thread-local, so each thread's duplicate is closed when that thread ends. SendMessageA and
// SendMessageTimeoutA wait on it.
thread_local StopEventSlot t_stopEvent;

// A stack of the messages this thread is delivering. Nested sends push on top, and CurrentMessage
// returns the innermost one.
thread_local std::vector<MSG> t_currentMessages;
// Counts the cross-thread sends this thread is running a handler for right now. InSendMessage
// reports whether it is above zero.
thread_local int t_inSend = 0;
// Cleared by Route before each delivery and set by MarkDefaultInput during it. Route reads it
// afterwards to tell whether the window passed the input on to default handling.
thread_local bool t_defaultInput = false;
// The message most recently delivered on this thread. GetMessageTime returns its time.
thread_local MSG t_lastMessage{};
// Replaced on every removing TakePosted, so an lParam pointing into it stays valid only until this
// thread takes its next message.
thread_local std::string t_lastPayload; // keeps a retrieved message's text alive until the next one

// The custom Qt event type that makes GuiPump work through the GUI thread's queue.
constexpr int kPumpEvent = QEvent::User + 0x2F1;

// Events made here reach the GUI thread through Qt's event queue, whose lock the race checker
// cannot see. The posting thread publishes each event with a release on this counter after making
// it, and the GUI thread acquires the counter before it looks at an event (EventType), so that the
// event's making is ordered before the reading for the checker as it is for the program.
std::atomic<unsigned> g_postedEvents{0};

void PostToGuiThread(QObject* receiver, QEvent* event)
{
    g_postedEvents.fetch_add(1, std::memory_order_release);
    QCoreApplication::postEvent(receiver, event);
}

QEvent::Type EventType(const QEvent* event)
{
    g_postedEvents.load(std::memory_order_acquire);
    return event->type();
}
constexpr size_t kMaxPosted = 10000; // posted messages a queue holds at most
#ifndef ERROR_NOT_ENOUGH_QUOTA
#define ERROR_NOT_ENOUGH_QUOTA 1816L
#endif

void WakeThread(const std::shared_ptr<ThreadQueue>& queue, DWORD status);

// Runs one cross-thread send on the receiving thread and signals the waiting sender.
void RunSent(const std::shared_ptr<SentMessage>& sent)
{
    int expected = SentMessage::Pending;
    if (!sent->state.compare_exchange_strong(expected, SentMessage::Taken)) {
        return; // the sender gave up: the payload may be gone, so it is not looked at
    }
    // A text payload is passed as the receiver's own copy, so a sender that has already returned
    // cannot free what the handler reads.
    LPARAM lParam = sent->ownsPayload ? reinterpret_cast<LPARAM>(sent->text.c_str()) : sent->lParam;
    ++t_inSend;
    sent->result = detail::Deliver(sent->hwnd, sent->message, sent->wParam, lParam);
    --t_inSend;
    // The state is set before the event, so a sender woken by the event always sees Done and a
    // valid result.
    sent->state = SentMessage::Done;
    SetEvent(sent->done);
}

// Runs the layer's queued work and the messages sent to this thread; true when there was any.
bool ServiceSent(const std::shared_ptr<ThreadQueue>& queue, bool onlyOne)
{
    // The queue lock is released before a task or handler runs, so the work may post or send to
    // this same queue without deadlocking.
    bool any = false;
    for (;;) {
        std::function<void()> task;
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            // Taking the lock here counts as servicing, even when nothing is found, which keeps an
            // idle but attentive thread from looking hung.
            queue->lastServiced = GetTickCount();
            // The layer's own tasks always run before any sent message.
            if (!queue->tasks.empty()) {
                task = std::move(queue->tasks.front());
                queue->tasks.pop_front();
            } else if (!queue->sent.empty()) {
                sent = std::move(queue->sent.front());
                queue->sent.pop_front();
            } else {
                return any;
            }
        }
        any = true;
        if (task) {
            task();
        } else {
            RunSent(sent);
        }
        if (onlyOne) {
            return true;
        }
    }
}

bool TakePosted(const std::shared_ptr<ThreadQueue>& queue, MSG* out, HWND hwnd, UINT filterMin,
                UINT filterMax, bool remove);

// Handles the next piece of work of the thread's queue: the layer's own work first, then sent and
// posted messages in the order they arrived (so a sender's posts and sends keep their order).
// False when the queue is empty.
bool ServiceNext(const std::shared_ptr<ThreadQueue>& queue)
{
    // Only the decision is made under the lock. The work itself runs after the lock is released.
    bool sentFirst;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (queue->tasks.empty() && queue->sent.empty() && queue->posted.empty()) {
            queue->lastServiced = GetTickCount();
            return false;
        }
        // An empty side counts as UINT64_MAX, so the other side wins. For example, with the first
        // sent seq 7 and the first posted seq 5, the posted message runs first.
        uint64_t sentSeq = queue->sent.empty() ? UINT64_MAX : queue->sent.front()->seq;
        uint64_t postedSeq = queue->posted.empty() ? UINT64_MAX : queue->posted.front().seq;
        sentFirst = !queue->tasks.empty() || sentSeq < postedSeq;
    }
    if (sentFirst) {
        return ServiceSent(queue, true);
    }
    MSG msg;
    // If the posted message is gone between the check and the take, whatever sent work is left is
    // done instead.
    if (!TakePosted(queue, &msg, nullptr, 0, 0, true)) {
        return ServiceSent(queue, true);
    }
    // Posted messages go through the application's pre-translation first. One it claims is not
    // dispatched.
    if (!PreTranslateThroughApp(&msg)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return true;
}

// A window filter also accepts messages for that window's children. A zero range accepts every
// message, and any other range is inclusive at both ends.
bool Matches(const MSG& msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (hwnd && msg.hwnd != hwnd && !IsChild(hwnd, msg.hwnd)) {
        return false;
    }
    if (filterMin == 0 && filterMax == 0) {
        return true;
    }
    return msg.message >= filterMin && msg.message <= filterMax;
}

// Takes (or, without remove, copies) the first posted message that matches.
bool TakePosted(const std::shared_ptr<ThreadQueue>& queue, MSG* out, HWND hwnd, UINT filterMin,
                UINT filterMax, bool remove)
{
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->lastServiced = GetTickCount();
    // Scans the whole queue in order, so a filtered take can pass over older messages that do not
    // match and leave them in place.
    for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
        if (!Matches(it->msg, hwnd, filterMin, filterMax)) {
            continue;
        }
        if (remove) {
            // The copied text moves into the thread-local buffer and lParam is pointed at it, so
            // it remains valid after the queue entry is erased.
            t_lastPayload = std::move(it->text);
            *out = it->msg;
            if (it->ownsPayload) {
                out->lParam = reinterpret_cast<LPARAM>(t_lastPayload.c_str());
            }
            // Taking a WM_TIMER frees its timer slot, so the next expiry can post a new one.
            if (out->message == WM_TIMER) {
                queue->pendingTimers.erase({out->hwnd, static_cast<UINT_PTR>(out->wParam)});
            }
            queue->posted.erase(it);
        } else {
            *out = it->msg;
        }
        return true;
    }
    return false;
}

// Before EnsureWindowSystem creates the pump this does nothing. Work queued meanwhile is picked up
// by the SchedulePump call at the end of EnsureWindowSystem.
void SchedulePump()
{
    if (!g_pump) {
        return;
    }
    // Only the caller that flips the flag from false posts the event. GuiPump clears the flag as
    // it starts its pass.
    if (!g_pumpScheduled.exchange(true)) {
        PostToGuiThread(g_pump, new QEvent(static_cast<QEvent::Type>(kPumpEvent)));
    }
}

// The thread may be blocked in a Win32-style wait or in Qt's event loop. The notify covers the
// first, and for the GUI thread the pump event covers the second.
void WakeThread(const std::shared_ptr<ThreadQueue>& queue, DWORD status)
{
    platform::win32::NotifyMessageArrived(queue->threadId, status);
    if (queue->threadId == g_guiThreadId.load()) {
        SchedulePump();
    }
}

// Queues a posted message on the given thread's queue, creating the queue if needed, and wakes
// that thread.
bool QueuePost(DWORD threadId, const MSG& msg)
{
    std::shared_ptr<ThreadQueue> queue = QueueOf(threadId);
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        // A full queue refuses further posts with ERROR_NOT_ENOUGH_QUOTA, and the message is
        // dropped.
        if (queue->posted.size() >= kMaxPosted) {
            SetLastError(ERROR_NOT_ENOUGH_QUOTA); // a thread that never reads its queue
            return false;
        }
        PostedMessage posted;
        posted.seq = g_sequence++;
        posted.msg = msg;
        // The string is copied at post time, so the caller may free its buffer as soon as
        // PostMessageA returns.
        if (msg.lParam && CarriesText(msg.message)) {
            posted.text = reinterpret_cast<const char*>(msg.lParam);
            posted.ownsPayload = true;
        }
        queue->posted.push_back(std::move(posted));
    }
    WakeThread(queue, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    return true;
}

// Measures idleness from the later of the last service and since, using a wrap-safe signed
// difference. With threshold 5000, last 1000, since 2000 and now 8000, the reference is 2000 and
// 6000 > 5000, so the thread is hung.
bool IsHung(const ThreadQueue& queue, DWORD since)
{
    DWORD last = queue.lastServiced.load();
    DWORD now = GetTickCount();
    // The signed cast keeps the comparison right when the tick counter wraps between the two
    // values.
    DWORD reference = static_cast<int32_t>(last - since) > 0 ? last : since;
    return now - reference > g_hungThreshold.load();
}

// The send across threads: queue it, then wait for the reply, the stop event or the time-out.
LRESULT SendAcross(const std::shared_ptr<WindowRecord>& rec, UINT message, WPARAM wParam, LPARAM lParam,
                   UINT flags, UINT timeout, PDWORD_PTR result, HANDLE stopEvent)
{
    std::shared_ptr<ThreadQueue> queue = QueueOf(rec->threadId);
    DWORD start = GetTickCount();
    // A since older than the threshold makes IsHung depend on lastServiced alone. The send is
    // refused up front only if the thread is that stale and already has work waiting.
    if ((flags & SMTO_ABORTIFHUNG) && IsHung(*queue, start - g_hungThreshold.load() - 1)) {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (!queue->sent.empty() || !queue->posted.empty() || !queue->tasks.empty()) {
            SetLastError(ERROR_TIMEOUT);
            return 0;
        }
    }
    auto sent = std::make_shared<SentMessage>();
    sent->hwnd = rec->hwnd;
    sent->message = message;
    sent->wParam = wParam;
    sent->lParam = lParam;
    // Text is copied before queueing, for the same reason as in QueuePost.
    if (lParam && CarriesText(message)) {
        sent->text = reinterpret_cast<const char*>(lParam);
        sent->ownsPayload = true;
    }
    // Manual reset, so the event stays signalled for the final WaitForSingleObject after the loop
    // has already seen it.
    sent->done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    sent->queuedAt = start;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        sent->seq = g_sequence++;
        queue->sent.push_back(sent);
    }
    WakeThread(queue, QS_SENDMESSAGE);

    // FindQueue rather than QueueOf: a sender with no queue has nothing to answer while it waits,
    // so it just blocks.
    std::shared_ptr<ThreadQueue> own = FindQueue(GetCurrentThreadId());
    HANDLE handles[2] = {sent->done, stopEvent};
    DWORD count = stopEvent ? 2 : 1;
    bool gaveUp = false;
    for (;;) {
        // With no time-out and neither hang flag, the wait is unbounded. Otherwise it is the time
        // left, and with a hang flag it is at most 100 ms, so hangs are rechecked regularly.
        DWORD slice = INFINITE;
        DWORD elapsed = GetTickCount() - start;
        if (timeout != INFINITE || (flags & (SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG))) {
            DWORD remaining = timeout == INFINITE || elapsed >= timeout ? 0 : timeout - elapsed;
            if (flags & (SMTO_NOTIMEOUTIFNOTHUNG | SMTO_ABORTIFHUNG)) {
                // For example, timeout 250 at elapsed 0 gives remaining 250 and a slice of 100. An
                // INFINITE timeout with SMTO_NOTIMEOUTIFNOTHUNG gives remaining 0 and also a slice
                // of 100.
                remaining = std::min<DWORD>(remaining == 0 ? 100 : remaining, 100);
            }
            slice = remaining;
        }
        DWORD wake;
        // MsgWaitForMultipleObjects returns WAIT_OBJECT_0 + count when a message matching
        // QS_SENDMESSAGE arrives for this thread. That lets two threads sending to each other both
        // make progress.
        if (!(flags & SMTO_BLOCK) && own) {
            wake = MsgWaitForMultipleObjects(count, handles, FALSE, slice, QS_SENDMESSAGE);
            if (wake == WAIT_OBJECT_0 + count) {
                ServiceSent(own, false); // a send to us while we wait is answered, as Win32 does
                continue;
            }
        } else {
            wake = WaitForMultipleObjects(count, handles, FALSE, slice);
        }
        if (wake == WAIT_OBJECT_0) {
            break;
        }
        // Index 1 is the stop event, which is present only when count is 2.
        if (wake == WAIT_OBJECT_0 + 1 || wake == WAIT_FAILED) {
            gaveUp = true; // the thread is being stopped
        } else {
            elapsed = GetTickCount() - start;
            bool hung = IsHung(*queue, start);
            // With SMTO_NOTIMEOUTIFNOTHUNG the send ends only if the receiver is hung and the
            // time-out, if any, has passed. A responsive receiver is waited for indefinitely.
            if (flags & SMTO_NOTIMEOUTIFNOTHUNG) {
                gaveUp = hung && (timeout == INFINITE || elapsed >= timeout);
            } else {
                gaveUp = (timeout != INFINITE && elapsed >= timeout) || ((flags & SMTO_ABORTIFHUNG) && hung);
            }
        }
        if (!gaveUp) {
            continue;
        }
        // Winning this swap means the receiver has not started, and RunSent will skip the message
        // when it reaches it.
        int expected = SentMessage::Pending;
        if (sent->state.compare_exchange_strong(expected, SentMessage::Abandoned)) {
            SetLastError(ERROR_TIMEOUT);
            return 0; // the receiver drops it unseen
        }
        if (sent->ownsPayload) {
            SetLastError(ERROR_TIMEOUT);
            return 0; // the receiver works on its own copy
        }
        // The receiver is already running the handler with the sender's pointer: returning now would
        // leave it reading freed memory, so the handler is waited for.
        WaitForSingleObject(sent->done, INFINITE);
        break;
    }
    // Reached only after the handler has finished, so sent->result is final.
    if (result) {
        *result = static_cast<DWORD_PTR>(sent->result);
    }
    return 1;
}

// Shared by the plain and the timed sends. With timed set it returns 1 or 0 for success; without
// it, it returns the handler's result, or 0 on failure.
LRESULT SendInternal(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                     PDWORD_PTR result, HANDLE stopEvent, bool timed)
{
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // A send to a window of the calling thread runs the handler directly and ignores the flags,
    // the time-out and the stop event.
    if (rec->threadId == GetCurrentThreadId()) {
        LRESULT value = detail::Deliver(hwnd, message, wParam, lParam);
        if (result) {
            *result = static_cast<DWORD_PTR>(value);
        }
        return timed ? 1 : value;
    }
    DWORD_PTR value = 0;
    LRESULT ok = SendAcross(rec, message, wParam, lParam, flags, timeout, &value, stopEvent);
    if (result) {
        *result = value;
    }
    // A plain send that gave up returns 0, which cannot be told apart from a handler that returned
    // 0.
    if (!timed) {
        return ok ? static_cast<LRESULT>(value) : 0;
    }
    return ok ? 1 : 0;
}

// Windows of the GUI thread get their input here, from Qt.
UINT VirtualKeyFromQt(int key)
{
    // Letters and digits map to their ASCII codes, which are also their virtual-key codes. For
    // example, Qt::Key_C gives 'C', which is 0x43.
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return static_cast<UINT>('A' + (key - Qt::Key_A));
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return static_cast<UINT>('0' + (key - Qt::Key_0));
    }
    // VK_F1 to VK_F12 are consecutive, so the offset from Qt::Key_F1 carries over directly.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
        return static_cast<UINT>(VK_F1 + (key - Qt::Key_F1));
    }
    switch (key) {
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Backspace:
        return VK_BACK;
    case Qt::Key_Delete:
        return VK_DELETE;
    case Qt::Key_Insert:
        return VK_INSERT;
    case Qt::Key_Home:
        return VK_HOME;
    case Qt::Key_End:
        return VK_END;
    case Qt::Key_PageUp:
        return VK_PRIOR;
    case Qt::Key_PageDown:
        return VK_NEXT;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Shift:
        return VK_SHIFT;
    case Qt::Key_Control:
        return VK_CONTROL;
    case Qt::Key_Alt:
        return VK_MENU;
    case Qt::Key_Pause:
        return VK_PAUSE;
    case Qt::Key_Plus:
        return VK_ADD;
    case Qt::Key_Minus:
        return VK_SUBTRACT;
    case Qt::Key_Asterisk:
        return VK_MULTIPLY;
    case Qt::Key_Slash:
        return VK_DIVIDE;
    case Qt::Key_Period:
        return VK_DECIMAL;
    case Qt::Key_F1 + 100:
    // Keys not listed give 0, which the key handling below treats as having no virtual key.
    default:
        return 0;
    }
}

std::atomic<int> g_modifiers{0};    // Qt::KeyboardModifiers of the last input event
std::atomic<int> g_mouseButtons{0}; // Qt::MouseButtons of the last input event

// Packs the buttons and the Shift and Control modifiers into MK_* bits, as the wParam of mouse
// messages.
WPARAM MouseKeyState(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    WPARAM state = 0;
    if (buttons & Qt::LeftButton) {
        state |= MK_LBUTTON;
    }
    if (buttons & Qt::RightButton) {
        state |= MK_RBUTTON;
    }
    if (buttons & Qt::MiddleButton) {
        state |= MK_MBUTTON;
    }
    if (modifiers & Qt::ShiftModifier) {
        state |= MK_SHIFT;
    }
    if (modifiers & Qt::ControlModifier) {
        state |= MK_CONTROL;
    }
    return state;
}

// Pre-translation and dispatch of one input message; true when Qt should not handle the event.
enum class Routed { Filtered, Handled, Default };

// Stamps the message with the current tick and cursor position before pre-translation, so both see
// them as for a queued message.
Routed Route(MSG& msg)
{
    msg.time = GetTickCount();
    GetCursorPos(&msg.pt);
    if (PreTranslateThroughApp(&msg)) {
        return Routed::Filtered;
    }
    // Reset before delivery so that only a MarkDefaultInput during this particular message counts.
    t_defaultInput = false;
    detail::Deliver(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    return t_defaultInput ? Routed::Default : Routed::Handled;
}

// Pre-translation and dispatch of one input message; true when Qt should not handle the event.
bool RouteInput(MSG& msg, bool nativeWidget)
{
    // Only a native Qt control whose window left the input to default handling gets the event
    // back. For the layer's own widgets, every routed event is consumed.
    Routed routed = Route(msg);
    return !(nativeWidget && routed == Routed::Default);
}

class InputFilter : public QObject {
public:
    using QObject::QObject;

    // Turns Qt input on widgets that stand for windows into messages delivered straight to those
    // windows, without going through the thread's queue.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        switch (EventType(event)) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Close:
            break;
        default:
            return false;
        }
        // Events on objects that are not widgets, or on widgets with no known window, go on to Qt
        // untouched.
        if (!object->isWidgetType()) {
            return false;
        }
        auto* widget = static_cast<QWidget*>(object);
        HWND hwnd = HandleFromWidget(widget);
        if (!hwnd) {
            return false;
        }
        std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
        if (!rec || !rec->widget) {
            return false;
        }
        QWidget* windowWidget = rec->widget;
        // A widget the layer did not create is a Qt control. Its own handling still runs unless
        // the window consumed the input.
        bool native = !rec->ownWidget;
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
            // Only the window's own top-level widget reports geometry; moves of inner widgets do
            // not.
            if (widget == windowWidget && widget->isWindow()) {
                QRect geometry = widget->geometry();
                RunOnGuiThread([hwnd, geometry] { detail::WidgetGeometryChanged(hwnd, geometry); });
            }
            return false;
        case QEvent::Close:
            if (widget == windowWidget && widget->isWindow()) {
                // The window manager's close button: the window decides (WM_CLOSE).
                event->ignore();
                PostMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
                return true;
            }
            return false;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            g_modifiers = static_cast<int>(key->modifiers());
            UINT vk = VirtualKeyFromQt(key->key());
            bool alt = (key->modifiers() & Qt::AltModifier) != 0;
            bool press = event->type() == QEvent::KeyPress;
            MSG msg{};
            msg.hwnd = hwnd;
            msg.message = press ? (alt ? WM_SYSKEYDOWN : WM_KEYDOWN) : (alt ? WM_SYSKEYUP : WM_KEYUP);
            msg.wParam = vk;
            // Bits 0–15 hold a repeat count of 1; bit 30 marks an auto-repeat; bits 30 and 31 mark
            // a release. A release therefore carries 0xC0000001.
            msg.lParam =
                static_cast<LPARAM>(1 | (key->isAutoRepeat() ? (1u << 30) : 0u) | (press ? 0u : (3u << 30)));
            // A key with neither a virtual-key code nor text is left entirely to Qt.
            if (vk == 0 && key->text().isEmpty()) {
                return false;
            }
            // Without a virtual-key code, no key message is sent, but a character may still be
            // sent below.
            Routed down = vk != 0 ? Route(msg) : Routed::Default;
            if (down == Routed::Filtered) {
                return true;
            }
            // The character the key makes (what TranslateMessage would post).
            QByteArray text = key->text().toLocal8Bit();
            // Printable characters count, together with the control characters of Return, Enter,
            // Backspace and Escape.
            bool makesChar =
                !text.isEmpty() && (static_cast<unsigned char>(text[0]) >= 0x20 ||
                                    key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
                                    key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Escape);
            Routed chr = Routed::Default;
            // Characters are sent on press only, with the same hwnd and lParam as the key message.
            if (press && makesChar) {
                MSG charMsg = msg;
                charMsg.message = alt ? WM_SYSCHAR : WM_CHAR;
                charMsg.wParam = static_cast<unsigned char>(text[0]);
                chr = Route(charMsg);
            }
            // A Qt control sees the key only when neither message was taken on the way.
            return !native || down == Routed::Handled || chr != Routed::Default;
        }
        // The vertical angle delta goes into the high word of wParam and the button and modifier
        // state into the low word.
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            g_modifiers = static_cast<int>(wheel->modifiers());
            QPoint global = wheel->globalPosition().toPoint();
            MSG msg{};
            msg.hwnd = hwnd;
            msg.message = WM_MOUSEWHEEL;
            int delta = wheel->angleDelta().y();
            msg.wParam =
                MAKEWPARAM(MouseKeyState(wheel->buttons(), wheel->modifiers()), static_cast<short>(delta));
            // Wheel messages carry screen coordinates, unlike the other mouse messages, which use
            // client coordinates.
            msg.lParam = MAKELPARAM(static_cast<short>(global.x()), static_cast<short>(global.y()));
            return RouteInput(msg, native);
        }
        default: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            g_modifiers = static_cast<int>(mouse->modifiers());
            g_mouseButtons = static_cast<int>(mouse->buttons());
            // Positions are taken relative to the window's widget even when an inner widget
            // received the event.
            QPoint local = windowWidget->mapFromGlobal(mouse->globalPosition().toPoint());
            LONG x = local.x();
            {
                std::lock_guard<std::mutex> guard(detail::WindowLock());
                if (!(rec->style & WS_CHILD)) {
                    local.ry() -= rec->menuBarHeight; // the client area starts under the menu bar
                }
            }
            // For example, with a window rectangle 200 wide and a press at x 30, a right-to-left
            // window receives x 170.
            if (rec->ownWidget) {
                std::lock_guard<std::mutex> guard(detail::WindowLock());
                if (rec->exStyle & WS_EX_LAYOUTRTL) {
                    x = (rec->rect.right - rec->rect.left) - x; // client x counts from the right
                }
            }
            MSG msg{};
            msg.hwnd = hwnd;
            msg.wParam = MouseKeyState(mouse->buttons(), mouse->modifiers());
            msg.lParam = MAKELPARAM(static_cast<short>(x), static_cast<short>(local.y()));
            bool right = mouse->button() == Qt::RightButton;
            bool middle = mouse->button() == Qt::MiddleButton;
            switch (event->type()) {
            case QEvent::MouseButtonPress:
                msg.message = right ? WM_RBUTTONDOWN : middle ? WM_MBUTTONDOWN : WM_LBUTTONDOWN;
                break;
            case QEvent::MouseButtonRelease:
                msg.message = right ? WM_RBUTTONUP : middle ? WM_MBUTTONUP : WM_LBUTTONUP;
                break;
            case QEvent::MouseButtonDblClick:
                msg.message = right ? WM_RBUTTONDBLCLK : middle ? WM_MBUTTONDOWN : WM_LBUTTONDBLCLK;
                break;
            default: {
                msg.message = WM_MOUSEMOVE;
                // The cursor is chosen first, by the window under the mouse and its parents.
                detail::SetCursorTarget(windowWidget);
                detail::Deliver(hwnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(hwnd),
                                MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
                break;
            }
            }
            return RouteInput(msg, native);
        }
        }
    }
};

class GuiPump : public QObject {
public:
    using QObject::QObject;

    // Runs one pass over the GUI thread's queue for each pump event and lets every other event
    // through to QObject.
    bool event(QEvent* event) override
    {
        if (EventType(event) != static_cast<QEvent::Type>(kPumpEvent)) {
            return QObject::event(event);
        }
        // Cleared before the queue is read, so anything queued during this pass schedules a new
        // pump event.
        g_pumpScheduled = false;
        g_lastQtPass = GetTickCount();
        std::shared_ptr<ThreadQueue> queue = QueueOf(GetCurrentThreadId());
        // Work through what is queued now; what arrives meanwhile gets the next pass, so that Qt's
        // own events are not starved by a busy sender.
        size_t budget;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            budget = queue->tasks.size() + queue->sent.size() + queue->posted.size();
        }
        // The budget is the queue's size at the start. For example, with 3 items queued, at most 3
        // are serviced even if senders keep adding more.
        while (budget-- > 0 && ServiceNext(queue)) {
        }
        std::lock_guard<std::mutex> guard(queue->lock);
        // Work left over or newly arrived gets another pump event, after Qt's pending events.
        if (!queue->tasks.empty() || !queue->sent.empty() || !queue->posted.empty()) {
            SchedulePump();
        }
        return true;
    }
};

// Lets MsgWaitForMultipleObjects see and dispatch the messages of this layer.
class WaitHook : public platform::win32::MessageWaitHook {
public:
    // Maps the wake mask onto this layer's queue. Tasks count as both sent and posted work, and a
    // pending quit counts as posted.
    bool HasMessages(DWORD wakeMask) override
    {
        DWORD self = GetCurrentThreadId();
        if (std::shared_ptr<ThreadQueue> queue = FindQueue(self)) {
            std::lock_guard<std::mutex> guard(queue->lock);
            if ((wakeMask & (QS_SENDMESSAGE | QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && !queue->tasks.empty()) {
                return true;
            }
            if ((wakeMask & QS_SENDMESSAGE) && !queue->sent.empty()) {
                return true;
            }
            if ((wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_TIMER)) && !queue->posted.empty()) {
                return true;
            }
            if (queue->quit && (wakeMask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE))) {
                return true;
            }
        }
        // Qt's pending input, painting and timers cannot be detected, so a turn for Qt is reported
        // once kQtSliceMs has passed since its last pass.
        if (self == g_guiThreadId.load() && (wakeMask & (QS_INPUT | QS_PAINT | QS_TIMER))) {
            // Qt's own events (input, painting, its timers) wait in Qt's queue, which cannot be
            // asked; a waiting GUI thread gets a turn at them every few milliseconds.
            DWORD since = GetTickCount() - g_lastQtPass.load();
            // For example, if Qt's last pass was 10 ms ago, this returns false and arms a pulse
            // for 5 ms later.
            if (since >= kQtSliceMs) {
                return true;
            }
            ArmQtPulse(kQtSliceMs - since);
        }
        return false;
    }

    // One queue item at a time. When the queue is empty, the GUI thread gets one pass through Qt's
    // events instead.
    bool DispatchOneMessage() override
    {
        DWORD self = GetCurrentThreadId();
        std::shared_ptr<ThreadQueue> queue = FindQueue(self);
        if (queue && ServiceNext(queue)) {
            return true;
        }
        if (self == g_guiThreadId.load()) {
            g_lastQtPass = GetTickCount();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            return true;
        }
        return false;
    }

    // Longest time, in milliseconds, that a GUI thread waiting or peeking goes without a pass
    // through Qt's events.
    static constexpr DWORD kQtSliceMs = 15;

private:
    // Wakes the GUI thread's message wait after the given time (one helper thread, started once).
    void ArmQtPulse(DWORD milliseconds)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // Keeps the earliest due time, so a later request never delays a pulse that is already
        // armed.
        if (!m_armed || due < m_due) {
            m_due = due;
            m_armed = true;
        }
        if (!m_started) {
            m_started = true;
            // The thread captures this, which is valid because LayerWaitHook's hook is never
            // destroyed.
            std::thread([this] { PulseLoop(); }).detach();
        }
        m_wake.notify_one();
    }

    // Sleeps until the due time; a new arm notifies it, and it waits again with the updated due
    // time.
    void PulseLoop()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            if (!m_armed) {
                m_wake.wait(lock);
                continue;
            }
            // A notification, such as a re-arm, returns no_timeout and the wait starts over. Only
            // a real timeout fires the pulse and disarms it.
            if (m_wake.wait_until(lock, m_due) == std::cv_status::timeout) {
                m_armed = false;
                // The notify runs with m_lock released, so ArmQtPulse can re-arm without waiting
                // on it.
                lock.unlock();
                platform::win32::NotifyMessageArrived(g_guiThreadId.load(), QS_INPUT | QS_PAINT | QS_TIMER);
                lock.lock();
            }
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::chrono::steady_clock::time_point m_due;
    bool m_armed = false;
    bool m_started = false;
};

// The layer's one hook. Its pulse thread runs for the rest of the process, so the hook does too:
// replacing the installed hook (tests do) never destroys it, and installing it again gives back
// the same one.
const std::shared_ptr<WaitHook>& LayerWaitHook()
{
    static auto* hook = new std::shared_ptr<WaitHook>(std::make_shared<WaitHook>());
    return *hook;
}

// Timers of the GUI thread's windows (touched on the GUI thread only).
struct TimerKey {
    // Ordered by window, then by id. Timers of different windows may share an id, and window-less
    // timers use a null window.
    HWND hwnd;
    UINT_PTR id;
    bool operator<(const TimerKey& other) const
    {
        return hwnd != other.hwnd ? hwnd < other.hwnd : id < other.id;
    }
};
// Each Qt timer is a child of g_pump. Its timeout posts a WM_TIMER to the GUI thread's queue.
std::map<TimerKey, QTimer*>& Timers()
{
    static auto* timers = new std::map<TimerKey, QTimer*>;
    return *timers;
}
// Window-less timers get their ids from this counter, one new id for every SetTimer call.
std::atomic<UINT_PTR> g_nextTimerId{0x7000};

// Runs on the GUI thread from a QTimer timeout. It queues at most one WM_TIMER for each timer
// until that message is taken or killed.
void PostTimer(HWND hwnd, UINT_PTR id, TIMERPROC proc)
{
    std::shared_ptr<ThreadQueue> queue = QueueOf(GetCurrentThreadId());
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        if (!queue->pendingTimers.insert({hwnd, id}).second) {
            return; // one WM_TIMER at a time per timer
        }
        PostedMessage posted;
        posted.seq = g_sequence++;
        posted.msg.hwnd = hwnd;
        posted.msg.message = WM_TIMER;
        posted.msg.wParam = id;
        // The callback travels in lParam, and DispatchMessageA calls it instead of the window when
        // it is set.
        posted.msg.lParam = reinterpret_cast<LPARAM>(proc);
        posted.msg.time = GetTickCount();
        queue->posted.push_back(std::move(posted));
    }
    WakeThread(queue, QS_TIMER | QS_POSTMESSAGE);
}

} // namespace

// ---------------------------------------------------------------------------------------------

namespace detail {

// The GUI thread is the thread of the QCoreApplication object. Without an application, no thread
// is.
bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Off the GUI thread this only reports whether setup has happened. On the GUI thread the first
// call creates the pump, the input filter, the thread's queue and the hooks.
bool EnsureWindowSystem()
{
    if (!IsGuiThread()) {
        return g_guiThreadId.load() != 0;
    }
    if (g_pump) {
        return true;
    }
    // Set first, so WakeThread and SchedulePump recognise the GUI thread from here on.
    g_guiThreadId = GetCurrentThreadId();
    g_pump = new GuiPump(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(new InputFilter(QCoreApplication::instance()));
    QueueOf(GetCurrentThreadId());
    platform::win32::SetMessageWaitHook(LayerWaitHook());
    InstallSurfaceHooks();
    // Work queued before the pump existed.
    SchedulePump();
    return true;
}

// Puts back the layer's hooks, or clears them if the window system was never set up.
void RestoreWindowSystemHooks()
{
    if (g_pump) {
        platform::win32::SetMessageWaitHook(LayerWaitHook());
        InstallSurfaceHooks();
    } else {
        platform::win32::SetMessageWaitHook(nullptr);
        platform::gdi::SetWindowSurfaceHooks({});
    }
}

// Calls the window's handler on the calling thread. An unknown handle returns 0.
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        return 0;
    }
    CWnd* wnd;
    WNDPROC proc;
    WNDPROC classProc;
    {
        // Only the handler pointers are read under the window lock. The handler runs without it
        // held, so it may call back into the window layer.
        std::lock_guard<std::mutex> guard(WindowLock());
        wnd = rec->wnd;
        proc = rec->proc;
        classProc = rec->classProc;
    }
    MSG current{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
    // Pushed for CurrentMessage and popped after the handler returns, so nested deliveries unwind
    // in order.
    t_currentMessages.push_back(current);
    t_lastMessage = current;
    LRESULT result;
    // The first one present wins: the CWnd object, then the window procedure, then the class
    // procedure, then DefWindowProcA.
    if (wnd) {
        result = wnd->WindowProc(message, wParam, lParam);
    } else if (proc) {
        result = proc(hwnd, message, wParam, lParam);
    } else if (classProc) {
        result = classProc(hwnd, message, wParam, lParam);
    } else {
        result = DefWindowProcA(hwnd, message, wParam, lParam);
    }
    t_currentMessages.pop_back();
    return result;
}

// Called during a delivery to tell Route that the window left this input to default handling.
void MarkDefaultInput()
{
    t_defaultInput = true;
}

// Returns the innermost message being delivered on this thread, or null outside any delivery.
const MSG* CurrentMessage()
{
    return t_currentMessages.empty() ? nullptr : &t_currentMessages.back();
}

int CurrentModifiers()
{
    return g_modifiers.load();
}

int CurrentMouseButtons()
{
    return g_mouseButtons.load();
}

// Unlike SendMessageA, a window of another thread gets a post, so the caller never waits on it.
void SendOrPost(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::shared_ptr<WindowRecord> rec = Lookup(hwnd);
    if (!rec) {
        return;
    }
    if (rec->threadId == GetCurrentThreadId()) {
        Deliver(hwnd, message, wParam, lParam);
    } else {
        PostMessageA(hwnd, message, wParam, lParam);
    }
}

} // namespace detail

DWORD GuiThreadId()
{
    return g_guiThreadId.load();
}

// On the GUI thread the function runs before this returns. From any other thread it is queued as a
// task and returns at once, and the result is false if no GUI thread exists yet.
bool RunOnGuiThread(std::function<void()> fn)
{
    if (detail::IsGuiThread()) {
        detail::EnsureWindowSystem();
        fn();
        return true;
    }
    DWORD gui = g_guiThreadId.load();
    if (gui == 0) {
        return false;
    }
    std::shared_ptr<ThreadQueue> queue = QueueOf(gui);
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        // Tasks run before the sent and posted messages already queued, whatever order they
        // arrived in.
        queue->tasks.push_back(std::move(fn));
    }
    WakeThread(queue, QS_SENDMESSAGE | QS_POSTMESSAGE);
    return true;
}

// Replaces this thread's stop event with a duplicate of the given handle, or clears it for null.
// The caller may close its own handle afterwards.
void SetThreadStopEvent(HANDLE stopEvent)
{
    if (t_stopEvent.handle) {
        CloseHandle(t_stopEvent.handle);
        t_stopEvent.handle = nullptr;
    }
    if (stopEvent) {
        DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &t_stopEvent.handle, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
}

LRESULT SendMessageTimeoutWithStop(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
                                   UINT timeout, PDWORD_PTR result, HANDLE stopEvent)
{
    // A stop event that is already signalled fails the send at once, before any handler or waiting
    // runs.
    if (stopEvent && WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
        SetLastError(ERROR_TIMEOUT);
        return 0;
    }
    return SendInternal(hwnd, message, wParam, lParam, flags, timeout, result, stopEvent, true);
}

// From now on, the text lParam of this message is copied on every cross-thread send and post.
void RegisterTextPayloadMessage(UINT message)
{
    std::lock_guard<std::mutex> guard(Texts().lock);
    Texts().messages.insert(message);
}

void SetHungThreshold(DWORD milliseconds)
{
    g_hungThreshold = milliseconds;
}

// Alternates Qt's events with the layer's queue until both are drained, for at most 1000 rounds,
// so a queue that keeps refilling cannot hold the caller forever.
void PumpPendingMessages()
{
    if (!detail::IsGuiThread()) {
        return;
    }
    detail::EnsureWindowSystem();
    std::shared_ptr<ThreadQueue> queue = QueueOf(GetCurrentThreadId());
    for (int round = 0; round < 1000; ++round) {
        g_lastQtPass = GetTickCount();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        bool any = false;
        while (ServiceNext(queue)) {
            any = true;
        }
        // A round that found nothing ends only after one more Qt pass still leaves the queue
        // empty.
        if (!any) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            std::lock_guard<std::mutex> guard(queue->lock);
            if (queue->tasks.empty() && queue->sent.empty() && queue->posted.empty()) {
                return;
            }
        }
    }
}

} // namespace platform::ui

using namespace platform::ui;

// ---------------------------------------------------------------------------------------------

LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // No time-out, so the send ends only when the handler returns or this thread's stop event is
    // signalled.
    return SendInternal(hwnd, message, wParam, lParam, SMTO_NORMAL, INFINITE, nullptr, t_stopEvent.handle,
                        false);
}

LRESULT SendMessageTimeoutA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                            PDWORD_PTR result)
{
    return SendMessageTimeoutWithStop(hwnd, message, wParam, lParam, flags, timeout, result,
                                      t_stopEvent.handle);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!hwnd) {
        // A null window posts a thread message to the calling thread.
        return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
    }
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (!rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    MSG msg{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
    return QueuePost(rec->threadId, msg) ? TRUE : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (threadId == 0) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    // Thread messages have no window. QueuePost creates the target queue if needed, so the post is
    // kept until the thread first reads its queue.
    MSG msg{nullptr, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
    return QueuePost(threadId, msg) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode)
{
    std::shared_ptr<ThreadQueue> queue = QueueOf(GetCurrentThreadId());
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        // A second call before the quit is taken only replaces the exit code.
        queue->quit = true;
        queue->quitCode = exitCode;
    }
    WakeThread(queue, QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    // Modal loops on the GUI thread are ended so that the quit reaches the outer message loop.
    if (detail::IsGuiThread()) {
        detail::QuitModalLoops();
    }
}

namespace {

// Returns WM_QUIT with the exit code in wParam while the quit flag is set. With remove, the flag
// is also cleared, so the quit is returned only once.
bool TakeQuit(const std::shared_ptr<ThreadQueue>& queue, MSG* msg, bool remove)
{
    std::lock_guard<std::mutex> guard(queue->lock);
    if (!queue->quit) {
        return false;
    }
    if (remove) {
        queue->quit = false;
    }
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, GetTickCount(), POINT{0, 0}};
    return true;
}

} // namespace

// Returns -1 for a null msg, FALSE for WM_QUIT, and TRUE otherwise. Each turn services sent work,
// then matching posts, then a pending quit, and waits if none of them is there.
BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    std::shared_ptr<ThreadQueue> queue = QueueOf(GetCurrentThreadId());
    bool gui = detail::IsGuiThread();
    for (;;) {
        ServiceSent(queue, false);
        if (TakePosted(queue, msg, hwnd, filterMin, filterMax, true)) {
            return msg->message == WM_QUIT ? FALSE : TRUE;
        }
        // The quit is returned whatever the window filter and message range are.
        if (TakeQuit(queue, msg, true)) {
            return FALSE;
        }
        // The GUI thread waits inside Qt, and WakeThread's pump event wakes it. Other threads wait
        // for a message notification.
        if (gui) {
            g_lastQtPass = GetTickCount();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
        } else {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT | QS_ALLPOSTMESSAGE);
        }
    }
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (!msg) {
        return FALSE;
    }
    std::shared_ptr<ThreadQueue> queue = QueueOf(GetCurrentThreadId());
    // Hand-written peek loops give Qt a pass at most once every kQtSliceMs.
    if (detail::IsGuiThread() && GetTickCount() - g_lastQtPass.load() >= WaitHook::kQtSliceMs) {
        // Loops that pump by hand keep the windows responsive through here.
        g_lastQtPass = GetTickCount();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    ServiceSent(queue, false);
    bool remove = (removeFlags & PM_REMOVE) != 0;
    if (TakePosted(queue, msg, hwnd, filterMin, filterMax, remove)) {
        return TRUE;
    }
    // A pending quit is reported only when the range is empty or includes WM_QUIT.
    if ((filterMin == 0 && filterMax == 0) || (WM_QUIT >= filterMin && WM_QUIT <= filterMax)) {
        return TakeQuit(queue, msg, remove) ? TRUE : FALSE;
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG*)
{
    // Characters are made from Qt's key events as they arrive, so there is nothing left to do.
    return FALSE;
}

// Dispatches on the calling thread only. A message for a window of another thread fails with
// ERROR_WINDOW_OF_OTHER_THREAD.
LRESULT DispatchMessageA(const MSG* msg)
{
    if (!msg) {
        return 0;
    }
    // A timer with a callback calls it directly and skips the window, even when hwnd is null.
    if (msg->message == WM_TIMER && msg->lParam) {
        reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, static_cast<UINT_PTR>(msg->wParam),
                                                 GetTickCount());
        return 0;
    }
    if (!msg->hwnd) {
        return 0;
    }
    std::shared_ptr<WindowRecord> rec = detail::Lookup(msg->hwnd);
    if (!rec) {
        return 0;
    }
    if (rec->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    return detail::Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

// Both halves of the result carry the same bits, masked by flags. A thread with no queue gets 0.
DWORD GetQueueStatus(UINT flags)
{
    std::shared_ptr<ThreadQueue> queue = FindQueue(GetCurrentThreadId());
    if (!queue) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(queue->lock);
    DWORD status = 0;
    if (!queue->posted.empty()) {
        status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    }
    if (!queue->sent.empty()) {
        status |= QS_SENDMESSAGE;
    }
    if (!queue->pendingTimers.empty()) {
        status |= QS_TIMER;
    }
    status &= flags;
    return (status << 16) | status;
}

// A null procedure returns 0 without calling anything.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

// Every window is in this process, so its id is getpid(). An unknown window gives 0 for both.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    std::shared_ptr<WindowRecord> rec = detail::Lookup(hwnd);
    if (processId) {
        *processId = rec ? static_cast<DWORD>(getpid()) : 0;
    }
    return rec ? rec->threadId : 0;
}

// This is the time of the message most recently delivered on this thread, stamped when it was
// delivered.
DWORD GetMessageTime()
{
    return t_lastMessage.time;
}

// True only while the thread is running the handler of a message sent from another thread.
BOOL InSendMessage()
{
    return t_inSend > 0 ? TRUE : FALSE;
}

// Timers work only on the GUI thread and only for its windows, or with no window. Setting the same
// key again replaces the callback and restarts the timer.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc)
{
    std::shared_ptr<WindowRecord> rec = hwnd ? detail::Lookup(hwnd) : nullptr;
    if (hwnd && !rec) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    // EnsureWindowSystem runs here, so the first timer also sets up the pump that owns it.
    if (!detail::IsGuiThread() || !detail::EnsureWindowSystem() ||
        (rec && rec->threadId != GetCurrentThreadId())) {
        // Timers belong to the GUI thread's windows here.
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    // Window-less timers ignore the given id and always get a new one.
    if (!hwnd) {
        id = g_nextTimerId++;
    }
    QTimer*& timer = Timers()[TimerKey{hwnd, id}];
    if (!timer) {
        timer = new QTimer(g_pump);
        QObject::connect(timer, &QTimer::timeout, [hwnd, id, proc] { PostTimer(hwnd, id, proc); });
    } else {
        QObject::disconnect(timer, &QTimer::timeout, nullptr, nullptr);
        QObject::connect(timer, &QTimer::timeout, [hwnd, id, proc] { PostTimer(hwnd, id, proc); });
    }
    // Intervals below 10 ms are raised to 10, so an elapse of 0 fires every 10 ms.
    timer->start(static_cast<int>(std::max<UINT>(elapse, 10)));
    // A window timer returns its id, or 1 when the id is 0. A window-less timer returns its new
    // id.
    return hwnd ? (id == 0 ? 1 : id) : id;
}

// Only the GUI thread can kill timers. Returns TRUE if at least one timer matched.
BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
    if (!detail::IsGuiThread()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    bool found = false;
    auto& timers = Timers();
    for (auto it = timers.begin(); it != timers.end();) {
        // id 0 with a window takes all of that window's timers (the layer's own clean-up)
        if (it->first.hwnd == hwnd && (it->first.id == id || (id == 0 && hwnd))) {
            it->second->stop();
            it->second->deleteLater();
            it = timers.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    // WM_TIMER messages already queued for the killed timers are removed as well, along with their
    // pending slots, so none arrives after KillTimer returns.
    std::shared_ptr<ThreadQueue> queue = FindQueue(GetCurrentThreadId());
    if (queue) {
        std::lock_guard<std::mutex> guard(queue->lock);
        for (auto it = queue->posted.begin(); it != queue->posted.end();) {
            if (it->msg.message == WM_TIMER && it->msg.hwnd == hwnd &&
                (it->msg.wParam == id || (id == 0 && hwnd))) {
                queue->pendingTimers.erase({hwnd, static_cast<UINT_PTR>(it->msg.wParam)});
                it = queue->posted.erase(it);
            } else {
                ++it;
            }
        }
    }
    return found ? TRUE : FALSE;
}
