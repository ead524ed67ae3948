/*
 * Checks the rolling counter, which groups samples into buckets; in these cases the bucket size is
 * window / 60 (at least 1) and the count is window / size. Total adds the full buckets and the
 * partial one, while Average divides only the full buckets' sum by the bucket count.
 */
#include "analytics/model/va_rolling_counter.h"

#include <gtest/gtest.h>

TEST(VARollingCounterTest, SumsAndMeansOverTheWindow)
{
    struct Case {
        const char* name;
        uint32_t window;
        int samples;
        int value;
        int total, average;
        uint32_t bucketSize, bucketCount;
    };
    // For example, with window 130, 131 samples of 1 fill 65 buckets of 2 (130) and start a
    // partial bucket, so the total is 131 and the average is 130 / 65 = 2.
    const Case cases[] = {
        {"unfilled buckets count as 0", 10, 3, 6, 18, 1, 1, 10},
        {"window 300: partial bucket in the total only", 300, 7, 1, 7, 0, 5, 60},
        {"window 300 filled", 300, 300, 2, 600, 10, 5, 60},
        {"old samples leave the window", 10, 25, 3, 30, 3, 1, 10},
        {"window 60 keeps one bucket a sample", 60, 61, 1, 60, 1, 1, 60},
        {"window 61", 61, 61, 1, 61, 1, 1, 61},
        {"window 130: buckets of 2", 130, 131, 1, 131, 2, 2, 65},
        {"window 0 keeps nothing", 0, 5, 4, 0, 0, 1, 0},
        {"negative values", 4, 4, -3, -12, -3, 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVARollingCounter counter(c.window);
        for (int i = 0; i < c.samples; ++i) {
            counter.Add(c.value);
        }
        EXPECT_EQ(counter.Total(), c.total);
        EXPECT_EQ(counter.Average(), c.average);
        EXPECT_EQ(counter.GetBucketSize(), c.bucketSize);
        EXPECT_EQ(counter.GetBucketCount(), c.bucketCount);
    }
}

TEST(VARollingCounterTest, ResetEmptiesAtOnce)
{
    CVARollingCounter counter(300);
    for (int i = 0; i < 12; ++i) {
        counter.Add(5);
    }
    EXPECT_EQ(counter.Total(), 60);
    counter.Reset();
    EXPECT_EQ(counter.Total(), 0);
    EXPECT_EQ(counter.Average(), 0);
    // The partial bucket starts afresh too: four samples make no bucket yet.
    for (int i = 0; i < 4; ++i) {
        counter.Add(1);
    }
    // These four samples sit in the partial bucket, so they count in the total but not in the
    // average.
    EXPECT_EQ(counter.Total(), 4);
    EXPECT_EQ(counter.Average(), 0);
    counter.Add(1);
    EXPECT_EQ(counter.Average(), 0); // 5 / 60
}
