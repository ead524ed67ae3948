/*
 * Checks a frame-rate meter that turns frame intervals or frame time stamps into a rate, a last
 * interval and an average over a window of recent intervals. A registry value named OverrideFPS,
 * under the channel's analytics key, can fix the rate. Every test writes or deletes that value
 * through SetOverride before it constructs a meter. The override test deletes it again at the end
 * so that later tests find none.
 */
#include "analytics/model/va_frame_rate_meter.h"

#include "analytics/model/va_component.h"
#include "core/registry_key.h"

#include <gtest/gtest.h>

#include <vector>

namespace va_frame_rate_meter_test {

// The same channel is given to both the key path and the meter, so the meter can find the override
// written for it.
constexpr int kTestChannel = -1;

// A negative fps deletes the value. Any other fps, 0 included, is written as a DWORD.
void SetOverride(int fps)
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(kTestChannel).GetString());
    if (fps < 0) {
        key.DeleteValue("OverrideFPS");
    } else {
        key.WriteDWord("OverrideFPS", static_cast<DWORD>(fps));
    }
}

} // namespace va_frame_rate_meter_test

TEST(VAFrameRateMeterTest, EstimateFromIntervals)
{
    va_frame_rate_meter_test::SetOverride(-1);
    struct Case {
        const char* name;
        int window;
        std::vector<int> intervals;
        int fps, lastInterval, averageInterval;
    };
    // Each case feeds all its intervals and checks the state after the last one. Per these cases,
    // intervals under 33 or negative count as 33, and intervals over 1000 count as 1000. The
    // average is the truncated mean of the intervals still in the window, and the rate is 1000 ×
    // count / sum, truncated. For "mixed within the window", the sum is 40 + 1000 + 40 + 40 =
    // 1120, so the average is 280 and the rate is 4000 / 1120 = 3.
    const Case cases[] = {
        {"40 ms steady", 5, {40, 40, 40, 40, 40, 40, 40}, 25, 40, 40},
        {"short intervals count as 33 ms", 3, {5, 5, 5}, 30, 33, 33},
        {"a gap counts as one second", 1, {2000}, 1, 1000, 1000},
        {"never above 30", 4, {0, 1, 33, 34}, 30, 34, 33},
        {"the window forgets old intervals", 2, {1000, 1000, 100, 100}, 10, 100, 100},
        {"mixed within the window", 4, {40, 1000, 40, 40}, 3, 40, 280},
        {"a window of 0 counts as 1", 0, {50, 200}, 5, 200, 200},
        {"negative intervals", 2, {-100, -100000}, 30, 33, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVAFrameRateMeter meter(va_frame_rate_meter_test::kTestChannel, c.window);
        int result = 0;
        for (int interval : c.intervals) {
            // AddInterval returns the rate after each interval, so only the rate from the final
            // call is compared.
            result = meter.AddInterval(interval);
        }
        EXPECT_EQ(result, c.fps);
        EXPECT_EQ(meter.GetFps(), c.fps);
        EXPECT_EQ(meter.GetLastInterval(), c.lastInterval);
        EXPECT_EQ(meter.GetAverageInterval(), c.averageInterval);
    }
}

TEST(VAFrameRateMeterTest, FrameTimesAndReset)
{
    va_frame_rate_meter_test::SetOverride(-1);
    CVAFrameRateMeter meter(va_frame_rate_meter_test::kTestChannel, 60);
    // Before any interval arrives, the meter reports 30 fps and a 33 ms interval, but an average
    // of 0.
    EXPECT_EQ(meter.GetFps(), 30);
    EXPECT_EQ(meter.GetLastInterval(), 33);
    EXPECT_EQ(meter.GetAverageInterval(), 0);

    // Time stamps are in 100 ns units: 500000 of them make 50 ms, and 9999 make just under 1 ms.
    const ULONGLONG start = 130000000000000000ULL;
    EXPECT_EQ(meter.AddFrameTime(start), 0);                  // no interval yet
    EXPECT_EQ(meter.AddFrameTime(start + 500000), 20);        // 50 ms
    // The intervals are now 50 and 33, so the average is 83 / 2 = 41 and the rate is 2000 / 83 =
    // 24.
    EXPECT_EQ(meter.AddFrameTime(start + 500000 + 9999), 24); // under 1 ms: 33 ms, average 41
    EXPECT_EQ(meter.GetAverageInterval(), 41);
    // A time stamp that goes back is the shortest interval, not a wrapped one.
    EXPECT_EQ(meter.AddFrameTime(start), 25);
    // With 50, 33 and 33 the rate is 3000 / 116 = 25, which shows the rate comes from the sum and
    // not from the truncated average of 38.
    EXPECT_EQ(meter.GetLastInterval(), 33);
    // A gap of an hour is one second.
    EXPECT_EQ(meter.AddFrameTime(start + 36000000000ULL), 3);
    EXPECT_EQ(meter.GetLastInterval(), 1000);

    // Reset restores the initial rate and empties the window. It also forgets the last time stamp,
    // so the next stamp again yields 0.
    meter.Reset();
    EXPECT_EQ(meter.GetFps(), 30);
    EXPECT_EQ(meter.GetCount(), 0);
    EXPECT_EQ(meter.AddFrameTime(start), 0);
    EXPECT_EQ(meter.AddFrameTime(start + 1000000), 10);
}

TEST(VAFrameRateMeterTest, OverrideFixesTheRate)
{
    va_frame_rate_meter_test::SetOverride(12);
    CVAFrameRateMeter meter(va_frame_rate_meter_test::kTestChannel, 60);
    EXPECT_EQ(meter.GetOverride(), 12);
    // With the override at 12, each interval reads as 1000 / 12 = 83, and the window counts as
    // full at 60.
    EXPECT_EQ(meter.AddInterval(40), 83);
    EXPECT_EQ(meter.GetFps(), 12);
    EXPECT_EQ(meter.GetLastInterval(), 83);
    EXPECT_EQ(meter.GetAverageInterval(), 83);
    EXPECT_EQ(meter.GetCount(), 60);
    EXPECT_EQ(meter.AddFrameTime(1000), 0);
    // 20000000 units are 2 s, yet the fixed interval of 83 still holds.
    EXPECT_EQ(meter.AddFrameTime(1000 + 20000000), 83); // 2 s: still 12 a second
    EXPECT_EQ(meter.GetFps(), 12);
    // The value is deleted here so that other tests in the same run do not pick up the fixed rate.
    va_frame_rate_meter_test::SetOverride(-1);
}
