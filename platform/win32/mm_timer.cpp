/*
 * Emulates the multimedia timer with one std::thread per timer event. timeSetEvent takes an id
 * under the table lock, records a shared TimerEvent and the thread, and starts RunTimer.
 * timeKillEvent removes both entries under that lock, sets the event's killed flag, wakes the wait
 * and then joins the thread. The table and the thread share the TimerEvent, so it outlives its
 * table entry until the thread returns.
 */
#include "platform/win32/mm_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

struct TimerEvent {
    std::mutex lock;
    std::condition_variable changed;
    bool killed = false;
};

struct TimerTable {
    std::mutex lock;
    UINT nextId = 1;
    std::map<UINT, std::shared_ptr<TimerEvent>> running;
    std::map<UINT, std::thread> threads;
};

TimerTable& Table()
{
    static TimerTable* table = new TimerTable; // kept to the end of the process
    return *table;
}

// Waits on the event until the due time or a kill; a kill seen first returns without a call. The
// procedure runs without the event lock held, so timeKillEvent can set the flag during a call.
void RunTimer(std::shared_ptr<TimerEvent> event, UINT id, UINT delay, LPTIMECALLBACK procedure,
              DWORD_PTR user, bool periodic)
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point due = Clock::now() + std::chrono::milliseconds(delay);
    for (;;) {
        {
            std::unique_lock<std::mutex> guard(event->lock);
            if (event->changed.wait_until(guard, due, [&] { return event->killed; })) {
                return;
            }
        }
        procedure(id, 0, user, 0, 0);
        if (!periodic) {
            return;
        }
        // The next deadline counts from the previous one, not from when the call ended. With delay
        // 10 and a 3 ms call, calls come at 10, 20 and 30 ms. A call longer than the delay makes
        // the next wait return at once.
        due += std::chrono::milliseconds(delay);
    }
}

} // namespace

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size)
{
    if (!caps || size != sizeof(TIMECAPS)) {
        return MMSYSERR_INVALPARAM;
    }
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return MMSYSERR_NOERROR;
}

UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK procedure, DWORD_PTR user, UINT flags)
{
    (void)resolution; // the monotonic clock's waits are as fine as the kernel gives
    if (delay == 0 || !procedure) {
        return 0;
    }
    TimerTable& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    const UINT id = table.nextId++;
    // Id 0 means failure, so the counter skips it after wrapping.
    if (table.nextId == 0) {
        table.nextId = 1;
    }
    auto event = std::make_shared<TimerEvent>();
    table.running[id] = event;
    table.threads[id] =
        std::thread(RunTimer, event, id, delay, procedure, user, (flags & TIME_PERIODIC) != 0);
    return id;
}

MMRESULT timeKillEvent(UINT timerId)
{
    std::shared_ptr<TimerEvent> event;
    std::thread thread;
    {
        TimerTable& table = Table();
        std::lock_guard<std::mutex> guard(table.lock);
        auto found = table.running.find(timerId);
        if (found == table.running.end()) {
            return MMSYSERR_INVALPARAM;
        }
        event = found->second;
        table.running.erase(found);
        auto t = table.threads.find(timerId);
        thread = std::move(t->second);
        table.threads.erase(t);
    }
    {
        // The table lock is released before this point, so a procedure that calls timeSetEvent or
        // timeKillEvent while its thread is being joined does not wait on that lock.
        std::lock_guard<std::mutex> guard(event->lock);
        event->killed = true;
    }
    event->changed.notify_all();
    if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach(); // killed from its own call: it returns by itself
    } else {
        thread.join();
    }
    return MMSYSERR_NOERROR;
}
