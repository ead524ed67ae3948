/*
 * Paces a worker loop. WaitPeriod works out how much of the period is left since the previous
 * wait. It then waits for a one-shot multimedia timer to signal the timer event (or for the stop
 * event), sleeps, or only starts the timer for the caller to wait on. The timer runs TimerProc on
 * its own thread, which calls OnTimer to run the callback or set the timer event. m_lastWait and
 * m_lastLength carry state from one wait to the next.
 */
#include "player/playback/pace_timer.h"

#include "core/settings_key.h"
#include "platform/win32/thread.h"
#include "platform/win32/tick.h"
#include "player/playback/read_only_key.h"

namespace {

constexpr UINT kInitialPeriod = 15;
constexpr LONG kLongestWait = 10000;
// Longer than kLongestWait, so a timer due within 10,000 ms normally ends the wait before the
// guard does.
constexpr DWORD kWaitGuard = 11000;
// The recorder settings' root: key 0 of the key-path table of CSettingsKey.
constexpr int kSettingsRootKeyId = 0;

} // namespace

CPaceTimer::CPaceTimer(UINT period)
{
    // Auto-reset, so each signal releases one wait; the stop event below is manual-reset and
    // starts unsignalled.
    m_timerEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    m_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_period = kInitialPeriod;
    // Read only: the setting needs no right to change the machine's settings.
    const CString path = CSettingsKey::GetKeyPath(kSettingsRootKeyId);
    // A missing value counts as 1, so the multimedia timer is used unless the setting is 0.
    m_multimediaTimer = CReadOnlyKey(HKEY_LOCAL_MACHINE, path.GetString()).ReadDWord("UseMMTimer", 1) != 0;
    if (m_multimediaTimer) {
        TIMECAPS caps{};
        if (timeGetDevCaps(&caps, sizeof(caps)) != MMSYSERR_NOERROR) {
            // Without the device caps, the object falls back to the tick count and keeps period 15
            // without raising the resolution.
            m_multimediaTimer = FALSE;
        } else {
            m_period = ClampPeriod(period, caps);
            // Paired with timeEndPeriod in the destructor, which ends the same period.
            timeBeginPeriod(m_period);
        }
    }
}

CPaceTimer::~CPaceTimer()
{
    // Cleared first so a timer that fires during teardown only sets the event instead of calling
    // back into the owner.
    m_callback.store(nullptr);
    // The timer is killed before the event it signals is closed, since TimerProc holds this
    // object.
    KillTimer();
    if (m_multimediaTimer && m_period != 0) {
        timeEndPeriod(m_period);
        m_period = 0;
    }
    CloseHandle(m_timerEvent);
    if (m_stopEvent && m_stopEvent != INVALID_HANDLE_VALUE) {
        CloseHandle(m_stopEvent);
    }
}

UINT CPaceTimer::ClampPeriod(UINT requested, const TIMECAPS& caps)
{
    if (requested < caps.wPeriodMin) {
        return caps.wPeriodMin;
    }
    if (requested > caps.wPeriodMax) {
        return caps.wPeriodMax;
    }
    return requested;
}

DWORD CPaceTimer::Now() const
{
    return m_multimediaTimer ? timeGetTime() : GetTickCount();
}

void CPaceTimer::SetStopEvent(HANDLE stopEvent)
{
    if (m_stopEvent && m_stopEvent != INVALID_HANDLE_VALUE) {
        CloseHandle(m_stopEvent);
    }
    // If no event is given or duplication fails, INVALID_HANDLE_VALUE remains and WaitPeriod waits
    // on the timer event alone.
    m_stopEvent = INVALID_HANDLE_VALUE;
    if (stopEvent && stopEvent != INVALID_HANDLE_VALUE) {
        HANDLE duplicate = nullptr;
        // A duplicate lets the caller close its own handle; the object closes only its copy.
        if (DuplicateHandle(GetCurrentProcess(), stopEvent, GetCurrentProcess(), &duplicate, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            m_stopEvent = duplicate;
        }
    }
}

void CPaceTimer::SetCallback(Callback callback)
{
    m_callback.store(callback);
}

UINT CPaceTimer::StartTimer(UINT delay, BOOL oneShot)
{
    KillTimer(); // a one-shot timer that fired is still held until it is killed
    // Clears a signal left by an earlier timer or Wake, so the new wait cannot end at once.
    ResetEvent(m_timerEvent);
    m_timerId = timeSetEvent(delay, m_period, &CPaceTimer::TimerProc, reinterpret_cast<DWORD_PTR>(this),
                             oneShot ? TIME_ONESHOT : TIME_PERIODIC);
    return m_timerId;
}

BOOL CPaceTimer::KillTimer()
{
    if (m_timerId == 0) {
        return FALSE;
    }
    const MMRESULT result = timeKillEvent(m_timerId);
    m_timerId = 0;
    return result == MMSYSERR_NOERROR;
}

void CALLBACK CPaceTimer::TimerProc(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR)
{
    // user is the object that StartTimer passed to timeSetEvent.
    reinterpret_cast<CPaceTimer*>(user)->OnTimer();
}

void CPaceTimer::OnTimer()
{
    if (Callback callback = m_callback.load()) {
        callback(this);
    } else {
        SetEvent(m_timerEvent);
    }
}

LONG CPaceTimer::ComputeWaitLength(LONG ms, BOOL relative, BOOL exact, DWORD now, DWORD lastWait,
                                   DWORD lastLength)
{
    // The signed difference stays right across a wrap of the 32-bit clock; a stamp ahead of now
    // gives a value of 0 or less and is ignored.
    const LONG sinceLast = static_cast<LONG>(now - lastWait);
    if (relative && lastWait != 0 && sinceLast > 0) {
        if (exact) {
            // Exact: all the time since the last wait ended is taken off. Example: ms 20 with 10
            // ms since gives 10.
            ms -= sinceLast;
        } else {
            // A non-exact call stamps its end before the caller has waited out the timer, so only
            // time beyond that wait's length counts. Example: ms 20, lastLength 20 and 25 ms since
            // give an overrun of 5 and a wait of 15.
            const LONG overrun = sinceLast - static_cast<LONG>(lastLength);
            if (overrun >= ms) {
                return 1; // the caller overran a whole period
            }
            ms -= overrun;
        }
    }
    if (ms <= 0) {
        return 1;
    }
    // Clamped to 10,000 ms, so kWaitGuard always outlasts the timer.
    return ms > kLongestWait ? kLongestWait : ms;
}

BOOL CPaceTimer::WaitPeriod(LONG ms, BOOL relative, BOOL exact)
{
    ms = ComputeWaitLength(ms, relative, exact, Now(), m_lastWait, m_lastLength);
    BOOL result = FALSE;
    if (m_multimediaTimer || m_callback.load()) {
        // If the timer cannot be started, the call falls back to a plain sleep and the result
        // stays FALSE.
        if (StartTimer(static_cast<UINT>(ms), TRUE) == 0) {
            Sleep(static_cast<DWORD>(ms));
        } else if (exact) {
            HANDLE handles[2] = {m_timerEvent, m_stopEvent};
            const DWORD count = (m_stopEvent && m_stopEvent != INVALID_HANDLE_VALUE) ? 2 : 1;
            // Index 0 is the timer event, so only its signal returns TRUE. The stop event, the
            // guard timeout or a failure kill the pending timer.
            if (WaitForMultipleObjects(count, handles, FALSE, kWaitGuard) == WAIT_OBJECT_0) {
                result = TRUE;
            } else {
                KillTimer();
            }
        }
    } else if (exact) {
        // Without a timer or callback, only an exact call waits; a non-exact call returns at once.
        Sleep(static_cast<DWORD>(ms));
    }
    // Stamped after the wait, so the next relative call measures from here; ms is the clamped
    // length.
    m_lastWait = Now();
    m_lastLength = static_cast<DWORD>(ms);
    return result;
}

void CPaceTimer::Wake()
{
    // A stamp of 0 means no previous wait, so the next relative wait uses its full length.
    m_lastWait = 0;
    // Releases a thread blocked on the timer event, such as one in an exact wait.
    SetEvent(m_timerEvent);
}
