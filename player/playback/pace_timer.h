// CPaceTimer: a millisecond clock for worker loops that run at a steady period, with a timer
// event to wait out the rest of a period together with a stop event.
//
// The clock is the multimedia timer's time (the monotonic clock) when the multimedia timer is in
// use ("UseMMTimer" of the recorder's settings, default 1), else the tick count; both read the same
// monotonic clock here. The raised timer resolution that the object holds for its lifetime is a
// no-op on Linux, where waits are already as fine as the kernel's timers allow; the calls are kept
// so that the period asked for and granted stays visible.
//
// The timer callback runs on the timer's own thread and only signals the timer event (or calls the
// callback); everything else belongs to the one thread that owns the object.
#pragma once

#include "platform/win32/mm_timer.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

#include <atomic>

class CPaceTimer {
public:
    typedef void (*Callback)(CPaceTimer* timer);

    // Period 15 until the multimedia timer grants the requested one (clamped to its range).
    explicit CPaceTimer(UINT period);
    virtual ~CPaceTimer();
    CPaceTimer(const CPaceTimer&) = delete;
    CPaceTimer& operator=(const CPaceTimer&) = delete;

    // timeGetTime with the multimedia timer, else GetTickCount.
    DWORD Now() const;
    HANDLE GetStopEvent() const { return m_stopEvent; }
    // Closes the current stop event and keeps a duplicate of the given one (none for
    // INVALID_HANDLE_VALUE).
    void SetStopEvent(HANDLE stopEvent);
    void SetCallback(Callback callback);
    // Starts a one-shot or periodic timer event of delay milliseconds; its id, 0 on failure.
    UINT StartTimer(UINT delay, BOOL oneShot);
    BOOL KillTimer();
    static void CALLBACK TimerProc(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                   DWORD_PTR reserved2);
    // The callback when one is set, else signals the timer event.
    void OnTimer();
    // Waits out ms (counted from the end of the previous wait when relative), clamped to 1..10,000.
    // With exact, waits for the timer event or the stop event (at most 11,000 ms) and returns 1 when
    // the timer event ended the wait; without exact only starts the timer, and the caller waits on
    // the timer event.
    BOOL WaitPeriod(LONG ms, BOOL relative, BOOL exact);
    BOOL Wait(LONG ms, BOOL relative) { return WaitPeriod(ms, relative, FALSE); }
    // Forgets the previous wait and signals the timer event.
    void Wake();

    HANDLE GetTimerEvent() const { return m_timerEvent; }
    UINT GetPeriod() const { return m_period; }
    BOOL UsesMultimediaTimer() const { return m_multimediaTimer; }

    // The period granted for a request within the device's range.
    static UINT ClampPeriod(UINT requested, const TIMECAPS& caps);
    // The length of the wait WaitPeriod makes at clock value now after a previous wait that ended
    // at lastWait (0: none) and lasted lastLength milliseconds.
    static LONG ComputeWaitLength(LONG ms, BOOL relative, BOOL exact, DWORD now, DWORD lastWait,
                                  DWORD lastLength);

private:
    HANDLE m_timerEvent = nullptr;
    HANDLE m_stopEvent = nullptr;
    UINT m_period = 15;
    UINT m_timerId = 0;
    DWORD m_lastWait = 0;
    std::atomic<Callback> m_callback{nullptr};
    DWORD m_lastLength = 0;
    BOOL m_multimediaTimer = FALSE;
};
