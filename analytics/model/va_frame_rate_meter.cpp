/*
 * Estimates a channel's frame rate from the 100-ns times of its frames. Each gap becomes
 * milliseconds, is clamped, and enters a ring of the last window intervals. The ring's mean is the
 * average interval, and the interval count over the ring's sum gives the fps. A positive
 * "OverrideFPS" in the channel's analytics key replaces the estimate. The first time only sets the
 * reference.
 */
#include "analytics/model/va_frame_rate_meter.h"

#include "analytics/model/va_component.h"
#include "core/registry_key.h"

#include <algorithm>
#include <climits>
#include <numeric>

// A window of at least 1 keeps the ring non-empty, so the average never divides by zero.
CVAFrameRateMeter::CVAFrameRateMeter(int channel, int window) : m_window(std::max(window, 1))
{
    m_intervals.resize(static_cast<size_t>(m_window));
    CRegistryKey key(GetChannelAnalyticsKeyPath(channel).GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    m_override = static_cast<int>(key.ReadDWord("OverrideFPS", 0));
    Reset();
}

void CVAFrameRateMeter::Reset()
{
    std::fill(m_intervals.begin(), m_intervals.end(), 0);
    m_lastTime = 0;
    m_position = 0;
    m_count = 0;
    // Until an interval arrives, the estimate reads as the maximum rate.
    m_fps = kMaxFps;
    m_lastInterval = kMinInterval;
    m_averageInterval = 0;
}

int CVAFrameRateMeter::AddFrameTime(ULONGLONG time)
{
    int result = 0;
    // A last time of 0 means no frame yet, so a frame stamped exactly 0 also starts over.
    if (m_lastTime != 0) {
        // A time that went back gives the shortest interval rather than a wrapped one.
        const ULONGLONG ms = time >= m_lastTime ? (time - m_lastTime) / 10000 : 0;
        result = AddInterval(static_cast<int>(std::min<ULONGLONG>(ms, INT_MAX)));
    }
    m_lastTime = time;
    return result;
}

int CVAFrameRateMeter::AddInterval(int ms)
{
    if (m_override > 0) {
        m_fps = m_override;
        m_count = m_window;
        // Example: an override of 25 gives 25 fps and 40 ms whatever the frame times.
        m_averageInterval = m_lastInterval = 1000 / m_override;
        return 1000 / m_override;
    }
    const int interval = std::clamp(ms, kMinInterval, kMaxInterval);
    m_lastInterval = interval;
    if (m_position >= m_window) {
        m_position = 0;
    }
    m_intervals[static_cast<size_t>(m_position)] = interval;
    ++m_position;
    if (m_count < m_window) {
        ++m_count;
    }
    // Every held interval is at least 33 ms: the sum is above 0.
    const LONGLONG sum = std::accumulate(m_intervals.begin(), m_intervals.begin() + m_count, 0LL);
    m_averageInterval = static_cast<int>(sum / m_count);
    // Example: three intervals of 40 ms give a sum of 120, an average of 40 and 3000 / 120 = 25
    // fps.
    m_fps = static_cast<int>(std::clamp<LONGLONG>(m_count * 1000LL / sum, 0, kMaxFps));
    return m_fps;
}
