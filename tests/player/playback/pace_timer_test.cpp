// The pacing timer: the granted period, the wait arithmetic, the clock and its setting, and the
// timer-event waits.
#include "player/playback/pace_timer.h"

#include "core/settings_key.h"
#include "platform/win32/tick.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// TIMECAPS takes the minimum then the maximum period. The request is clamped into that range: 2
// stays 2 in 1 to 1000000, rises to 5 when the minimum is 5, 0 becomes 1, and 5000 falls to 1000.
TEST(PaceTimerTest, ThePeriodIsClampedToTheDevicesRange)
{
    const struct {
        UINT requested;
        UINT min;
        UINT max;
        UINT granted;
    } cases[] = {{2, 1, 1000000, 2}, {2, 5, 1000000, 5}, {0, 1, 1000, 1}, {5000, 1, 1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(CPaceTimer::ClampPeriod(c.requested, TIMECAPS{c.min, c.max}), c.granted);
    }
}

// Only relative waits after an earlier wait use the clock. An exact wait takes off the time
// elapsed: 40 - (1015 - 1000) = 25. An inexact wait takes off only the overrun past the last
// length: 40 - (50 - 40) = 30, and 40 - (20 - 40) = 60 when it came early.
TEST(PaceTimerTest, WaitLengths)
{
    const struct {
        const char* name;
        LONG ms;
        BOOL relative;
        BOOL exact;
        DWORD now;
        DWORD lastWait;
        DWORD lastLength;
        LONG expected;
    } cases[] = {
        {"exact, 15 ms after the previous wait ended", 40, TRUE, TRUE, 1015, 1000, 40, 25},
        {"exact, 60 ms after", 40, TRUE, TRUE, 1060, 1000, 40, 1},
        {"not relative", 40, FALSE, TRUE, 1015, 1000, 40, 40},
        {"no previous wait", 40, TRUE, TRUE, 1015, 0, 0, 40},
        {"clock not after the previous wait", 40, TRUE, TRUE, 1000, 1000, 40, 40},
        {"inexact: the overrun past the last length is taken off", 40, TRUE, FALSE, 1050, 1000, 40, 30},
        {"inexact: a whole period overrun", 40, TRUE, FALSE, 1100, 1000, 40, 1},
        {"inexact: earlier than the last length ends", 40, TRUE, FALSE, 1020, 1000, 40, 60},
        {"zero", 0, FALSE, TRUE, 5, 0, 0, 1},
        {"negative", -7, FALSE, TRUE, 5, 0, 0, 1},
        {"longest", 20000, FALSE, TRUE, 5, 0, 0, 10000},
        {"clock wrapped between the two", 40, TRUE, TRUE, 10, 0xFFFFFFF0u, 40, 14},
    };
    // Results are held between 1 and 10000, so 0, -7 and 60 ms late all give 1, and 20000 gives
    // 10000. Elapsed time is a DWORD difference, so after the wrap 10 - 0xFFFFFFF0 is 26, which
    // gives 40 - 26 = 14.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CPaceTimer::ComputeWaitLength(c.ms, c.relative, c.exact, c.now, c.lastWait, c.lastLength),
                  c.expected);
    }
}

TEST(PaceTimerTest, TheSettingChoosesTheClock)
{
    {
        CPaceTimer timer(2);
        EXPECT_TRUE(timer.UsesMultimediaTimer());
        EXPECT_EQ(timer.GetPeriod(), 2u);
    }
    // The value is written before the second timer is built; the first, built without it, used the
    // multimedia timer. The second reports a 15 ms period, and its Now lies between two
    // GetTickCount reads. The value is deleted at the end so later tests see the default. No
    // ASSERT comes before that delete.
    CSettingsKey(0).WriteDWord("UseMMTimer", 0);
    {
        CPaceTimer timer(2);
        EXPECT_FALSE(timer.UsesMultimediaTimer());
        EXPECT_EQ(timer.GetPeriod(), 15u);
        const DWORD before = GetTickCount();
        const DWORD now = timer.Now();
        const DWORD after = GetTickCount();
        EXPECT_LE(before, now);
        EXPECT_LE(now, after);
    }
    CSettingsKey(0).DeleteValue("UseMMTimer");
}

// WaitPeriod returns true when the timer ends the wait and false when the stop event does.
TEST(PaceTimerTest, AnExactWaitEndsOnTheTimerOrOnTheStopEvent)
{
    CPaceTimer timer(2);
    EXPECT_TRUE(timer.WaitPeriod(5, FALSE, TRUE));
    SetEvent(timer.GetStopEvent());
    // The stop event ends a long wait at once (the test would hang for ten seconds otherwise).
    EXPECT_FALSE(timer.WaitPeriod(10000, FALSE, TRUE));
}

// ticks is a static local, so the captureless lambda can reach it. It is reset because a static
// keeps its count across repeated runs. Polling lasts at most 20 s by tick count. A second
// KillTimer fails because no timer is left.
TEST(PaceTimerTest, ACallbackTakesTheTicksOfAPeriodicTimer)
{
    static std::atomic<int> ticks{0};
    ticks = 0;
    CPaceTimer timer(2);
    timer.SetCallback([](CPaceTimer*) { ++ticks; });
    ASSERT_NE(timer.StartTimer(1, FALSE), 0u);
    const DWORD start = GetTickCount();
    while (ticks < 3 && GetTickCount() - start < 20000) {
        WaitForSingleObject(timer.GetTimerEvent(), 1);
    }
    EXPECT_GE(ticks.load(), 3);
    EXPECT_TRUE(timer.KillTimer());
    EXPECT_FALSE(timer.KillTimer());
    // With the callback the timer event is never signalled.
    EXPECT_EQ(WaitForSingleObject(timer.GetTimerEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(PaceTimerTest, AStopEventCanBeSharedOrDropped)
{
    HANDLE shared = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    CPaceTimer timer(2);
    timer.SetStopEvent(shared);
    // Signalling the original also signals the duplicate, which shows both refer to one event. The
    // duplicate remains after the original is closed, until INVALID_HANDLE_VALUE drops the stop
    // event.
    ASSERT_NE(timer.GetStopEvent(), shared); // a duplicate of it
    SetEvent(shared);
    EXPECT_EQ(WaitForSingleObject(timer.GetStopEvent(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    CloseHandle(shared);
    timer.SetStopEvent(INVALID_HANDLE_VALUE);
    EXPECT_EQ(timer.GetStopEvent(), INVALID_HANDLE_VALUE);
    // Without a stop event an exact wait still ends on the timer.
    EXPECT_TRUE(timer.WaitPeriod(2, FALSE, TRUE));
}

} // namespace
