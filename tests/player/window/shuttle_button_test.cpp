// The shuttle buttons: the repeat timing on a clock of the test's own, the icons, and a real button
// stepping a window's feed.
#include "player/window/shuttle_button.h"

#include "player/window/player_messages.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Holds one entry per send, in order: the simulated clock when it was sent and the step it
// carried.
struct RepeatRun {
    std::vector<DWORD> times;
    std::vector<LONG> steps;
};

// holdMs: the button is down from 0 until then; stopAt: the stop request; each send takes sendMs.
RepeatRun RunRepeat(DWORD holdMs, bool latched, int speed, BOOL forward, DWORD stopAt, int rate = 30,
                    DWORD sendMs = 1, size_t maxSteps = 40)
{
    RepeatRun run;
    DWORD now = 0;
    ShuttleRepeatHooks hooks;
    // Each send logs the current time and then moves the clock on by sendMs, so a nonzero sendMs
    // shifts every later time.
    hooks.send = [&](BOOL, LONG step) {
        run.times.push_back(now);
        run.steps.push_back(step);
        now += sendMs;
    };
    // Held while the clock is below holdMs; with holdMs 0 only a latch keeps the loop repeating.
    hooks.held = [&] { return now < holdMs; };
    // A wait that returns true ends the loop. That happens when the wait would reach stopAt, or
    // once maxSteps sends are logged, and the clock then jumps to stopAt. For example, with stopAt
    // 160 and a send at 150, 150 + 25 >= 160 stops, so nothing is sent at 175.
    hooks.wait = [&](DWORD ms) {
        if (now + ms >= stopAt || run.times.size() >= maxSteps) {
            now = stopAt;
            return true;
        }
        now += ms;
        return false;
    };
    CShuttleButton::RepeatLoop(hooks, TRUE, forward, speed, latched, rate);
    return run;
}

TEST(ShuttleRepeatTest, HeldStepsComeFasterAndFaster)
{
    // The send itself takes no time here, so the halving shows plainly.
    const RepeatRun held = RunRepeat(1000, false, 2, TRUE, 100000, 30, 0, 8);
    ASSERT_GE(held.times.size(), 6u);
    // The gaps are 100, 50, 25, 12 and 6: each wait halves the last with integer division.
    const std::vector<DWORD> expected = {0, 100, 150, 175, 187, 193};
    EXPECT_EQ(std::vector<DWORD>(held.times.begin(), held.times.begin() + 6), expected);
    for (LONG step : held.steps) {
        EXPECT_EQ(step, 2);
    }
}

TEST(ShuttleRepeatTest, ClicksLatchesAndRelease)
{
    struct Case {
        const char* name;
        DWORD holdMs;
        bool latched;
        int speed;
        BOOL forward;
        DWORD stopAt;
        std::vector<DWORD> times;
        LONG step;
    };
    // For a 120 ms hold, the send at 100 still counts as held, but the next wait reaches 150, past
    // the hold, so the loop stops. The latched case waits 1000 / 30 = 33 ms between steps and
    // stops because 198 + 33 >= 200. A backward step carries the negated speed.
    const Case cases[] = {
        {"a click under 100 ms gives one step", 50, false, 2, TRUE, 100000, {0}, 2},
        {"a click of 99 ms too", 99, false, 1, FALSE, 100000, {0}, -1},
        {"released after the second step", 120, false, 2, TRUE, 100000, {0, 100}, 2},
        {"latched 30X goes on at the repeat rate until stopped",
         0,
         true,
         30,
         FALSE,
         200,
         {0, 33, 66, 99, 132, 165, 198},
         -30},
        {"a stop ends a held repeat", 100000, false, 2, TRUE, 160, {0, 100, 150}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RepeatRun run = RunRepeat(c.holdMs, c.latched, c.speed, c.forward, c.stopAt, 30, 0);
        EXPECT_EQ(run.times, c.times);
        for (LONG step : run.steps) {
            EXPECT_EQ(step, c.step);
        }
    }
}

TEST(ShuttleRepeatTest, RepeatRateZeroCountsAsOne)
{
    // A rate of 0 gives 1000 ms gaps as if it were 1. After the send at 2000, 2000 + 1000 >= 2500
    // stops the loop.
    const RepeatRun run = RunRepeat(0, true, 5, TRUE, 2500, 0, 0);
    EXPECT_EQ(run.times, (std::vector<DWORD>{0, 1000, 2000}));
}

TEST(ShuttleButtonTest, IconTable)
{
    struct Case {
        int speed;
        int forward;
        int backward;
    };
    const Case latched[] = {{2, 239, 248},  {3, 241, 249},  {5, 242, 250},  {10, 243, 251},
                            {15, 244, 252}, {30, 245, 253}, {60, 246, 254}, {120, 240, 247}};
    for (const Case& c : latched) {
        EXPECT_EQ(ShuttleIconId(true, true, true, c.speed), c.forward) << c.speed;
        EXPECT_EQ(ShuttleIconId(false, true, true, c.speed), c.backward) << c.speed;
    }
    EXPECT_EQ(ShuttleIconId(true, true, false, 2), 142);
    EXPECT_EQ(ShuttleIconId(false, true, false, 2), 149);
    EXPECT_EQ(ShuttleIconId(true, false, false, 1), 143);
    EXPECT_EQ(ShuttleIconId(false, false, false, 1), 141);
    EXPECT_EQ(ShuttleIconId(true, true, false, 0), 142);
}

TEST(ShuttleButtonTest, SetupStopAndRepeatRate)
{
    CShuttleButton button;
    button.Setup(FALSE, TRUE, TRUE);
    EXPECT_EQ(button.GetIconId(), 149);
    EXPECT_EQ(button.GetRepeatRate(), 30);
    // The getter reports 1 for a rate of 0, which is the same clamp the repeat loop applies.
    button.SetRepeatRate(0);
    EXPECT_EQ(button.GetRepeatRate(), 1);
    button.SetRepeatRate(30);
    // Without a window to step, the speed menu still latches and Stop releases it.
    button.OnSpeed(kShuttleSpeedFirstCommand + 5);
    // The latched backward icon for 30 matches the 30 row of the table above.
    EXPECT_EQ(button.GetSpeed(), 30);
    EXPECT_TRUE(button.IsLatched());
    EXPECT_EQ(button.GetIconId(), 253);
    button.Stop();
    EXPECT_EQ(button.GetSpeed(), 0);
    EXPECT_FALSE(button.IsLatched());
    // Stop drops back to the unlatched backward icon that Setup gave.
    EXPECT_EQ(button.GetIconId(), 149);
}

} // namespace
