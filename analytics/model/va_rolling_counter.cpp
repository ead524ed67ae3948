/*
 * Sums samples into a ring of buckets of m_bucketSize samples each: Add closes a bucket once that
 * many have arrived, overwriting the oldest, and Total also counts the still-open partial sum.
 */
#include "analytics/model/va_rolling_counter.h"

#include <numeric>

namespace {

constexpr uint32_t kMaxBuckets = 60;

} // namespace

CVARollingCounter::CVARollingCounter(uint32_t window)
    : m_window(window), m_bucketSize(window <= kMaxBuckets ? 1 : window / kMaxBuckets),
      m_bucketCount(window / m_bucketSize), m_buckets(m_bucketCount, 0)
{
}

void CVARollingCounter::Add(int value)
{
    m_partialSum += value;
    ++m_partialSamples;
    if (m_partialSamples < m_bucketSize) {
        return;
    }
    if (m_bucketCount > 0) {
        m_buckets[m_position] = m_partialSum;
        m_position = (m_position + 1) % m_bucketCount;
    }
    m_partialSum = 0;
    m_partialSamples = 0;
}

int CVARollingCounter::BucketSum() const
{
    return std::accumulate(m_buckets.begin(), m_buckets.end(), 0);
}

int CVARollingCounter::Average() const
{
    return m_bucketCount > 0 ? BucketSum() / static_cast<int>(m_bucketCount) : 0;
}

int CVARollingCounter::Total() const
{
    return BucketSum() + m_partialSum;
}

void CVARollingCounter::Reset()
{
    std::fill(m_buckets.begin(), m_buckets.end(), 0);
    m_position = 0;
    m_partialSum = 0;
    m_partialSamples = 0;
}
