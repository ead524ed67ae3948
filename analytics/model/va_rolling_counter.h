// CVARollingCounter: the sum and mean of a value over a sliding window of samples (the counting
// rules add one sample per evaluation, so the window is in seconds). Windows above 60 samples are
// kept in 60 buckets of window / 60 samples each; the bucket being filled counts in Total but not
// in Average.
#pragma once

#include "platform/win32/win_types.h"

#include <cstdint>
#include <vector>

class CVARollingCounter {
public:
    // A window of 0 keeps nothing: Total and Average stay 0.
    explicit CVARollingCounter(uint32_t window);

    void Add(int value);
    // The sum of the full buckets over the bucket count (unfilled buckets count as 0); 0 without
    // buckets.
    int Average() const;
    // The sum of the full buckets and the partial one.
    int Total() const;
    void Reset();

    uint32_t GetWindow() const { return m_window; }
    uint32_t GetBucketSize() const { return m_bucketSize; }
    uint32_t GetBucketCount() const { return m_bucketCount; }

private:
    int BucketSum() const;

    uint32_t m_window;
    uint32_t m_bucketSize;
    uint32_t m_position = 0;
    uint32_t m_bucketCount;
    uint32_t m_partialSamples = 0;
    int m_partialSum = 0;
    std::vector<int> m_buckets;
};
