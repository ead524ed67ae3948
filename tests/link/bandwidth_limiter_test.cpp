/*
 * Tests the limiter that gives sockets bytes from a pool refilled by elapsed clock time, with a
 * cap, and shares unused budget between sockets. Acquire grants bytes (or -1 when a stop event
 * ends the wait), Release reports the use of a grant, and Remove passes a socket's budget on. A
 * settable clock lets each test move time by hand through g_limiterNow, which SetUp resets to 1000
 * so the tests do not affect one another.
 */
#include "link/bandwidth_limiter.h"

#include <gtest/gtest.h>

namespace {

// The time the limiter reads once SetClock installs LimiterTestClock; it moves only when a test
// adds to it.
DWORD g_limiterNow = 1000;
DWORD LimiterTestClock()
{
    return g_limiterNow;
}

class BandwidthLimiterTest : public ::testing::Test {
protected:
    void SetUp() override { g_limiterNow = 1000; }
};

TEST_F(BandwidthLimiterTest, InactiveLimiterGrantsEverything)
{
    // A zero rate makes the limiter inactive, so every request is granted in full and no budget is
    // kept. The global send and receive limiters also start inactive.
    CBandwidthLimiter limiter(0, 1000);
    EXPECT_FALSE(limiter.IsActive());
    EXPECT_EQ(limiter.Acquire(7, 5000, nullptr), 5000);
    limiter.Release(7, 5000);
    EXPECT_EQ(limiter.GetBudget(7), 0);
    EXPECT_EQ(limiter.Acquire(7, 0, nullptr), 0);
    EXPECT_FALSE(GetSendLimiter().IsActive());
    EXPECT_FALSE(GetReceiveLimiter().IsActive());
}

TEST_F(BandwidthLimiterTest, OneSocketRefillsAtTheRateUpToTheLimit)
{
    // The steps below show that this pairing refills 10 bytes per millisecond and caps the pool at
    // 10000.
    CBandwidthLimiter limiter(10000, 1000);
    limiter.SetClock(LimiterTestClock);
    ASSERT_TRUE(limiter.IsActive());
    EXPECT_EQ(limiter.Acquire(1, 20000, nullptr), 10000); // the whole pool
    limiter.Release(1, 10000);
    EXPECT_EQ(limiter.GetBudget(1), 0);
    EXPECT_EQ(limiter.GetPool(), 0);

    struct Step {
        DWORD advance;
        LONG wanted;
        LONG granted;
    };
    // 10 bytes per millisecond, never more than the limit.
    const Step steps[] = {{1, 500, 10}, {25, 500, 250}, {5000, 20000, 10000}};
    // Trace: 1 ms gives 10 of the 500 wanted, and 25 ms gives 250. 5000 ms would give 50000, but
    // the cap holds it to 10000. Each grant is released, so the next step starts from an empty
    // pool.
    for (const Step& step : steps) {
        g_limiterNow += step.advance;
        const LONG granted = limiter.Acquire(1, step.wanted, nullptr);
        EXPECT_EQ(granted, step.granted) << step.advance;
        limiter.Release(1, granted);
    }
}

TEST_F(BandwidthLimiterTest, StopEventEndsAWaitForBudget)
{
    CBandwidthLimiter limiter(1000, 1000);
    limiter.SetClock(LimiterTestClock);
    EXPECT_EQ(limiter.Acquire(1, 1000, nullptr), 1000);
    limiter.Release(1, 1000);
    // The event is created already signalled (manual reset, initial state TRUE), so the wait ends
    // at once and Acquire returns -1 instead of blocking forever.
    HANDLE stop = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(limiter.Acquire(1, 10, stop), -1); // the clock stands still: no budget ever comes
    CloseHandle(stop);
}

TEST_F(BandwidthLimiterTest, RemovePassesTheBudgetOnAndSurplusGoesToTheStarved)
{
    CBandwidthLimiter limiter(1000, 1000);
    limiter.SetClock(LimiterTestClock);
    EXPECT_EQ(limiter.Acquire(1, 700, nullptr), 700); // socket 1 holds the pool
    limiter.Release(1, 700);
    EXPECT_EQ(limiter.GetBudget(1), 300);
    // Socket 2 starts dry; the next refill redistributes socket 1's unused 300.
    g_limiterNow += 1;
    EXPECT_EQ(limiter.Acquire(2, 100, nullptr), 100);
    EXPECT_EQ(limiter.GetBudget(1), 0);
    EXPECT_GE(limiter.GetBudget(2), 300);
    const LONG budget2 = limiter.GetBudget(2);
    // Socket 1 is the only other socket, so removing socket 2 hands all of its remaining budget to
    // socket 1.
    limiter.Remove(2);
    EXPECT_EQ(limiter.GetBudget(1), budget2);
}

} // namespace
