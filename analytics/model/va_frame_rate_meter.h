// CVAFrameRateMeter: the rate at which a channel's frames reach the analytics, estimated from the
// time stamps of successive frames as the moving average of the last `window` frame intervals.
// Intervals are clamped to 33 .. 1000 ms, so the estimate lies between 1 and 30 frames a second.
// The channel's analytics value "OverrideFPS" (above 0) fixes the rate instead.
#pragma once

#include "platform/win32/win_types.h"

#include <vector>

class CVAFrameRateMeter {
public:
    // Reads "OverrideFPS" (default 0: measure) from the channel's analytics key. A window below 1
    // counts as 1.
    CVAFrameRateMeter(int channel, int window);

    // Forgets every interval: 30 frames a second, last interval 33 ms, average interval 0.
    void Reset();
    // The new estimate; 0 for the first frame after a reset (there is no interval yet). Times are
    // in 100 ns; a time before the last one counts as the shortest interval.
    int AddFrameTime(ULONGLONG time);
    // Adds one interval in milliseconds and returns the new estimate (1000 / override with an
    // override, which stores nothing).
    int AddInterval(int ms);

    int GetFps() const { return m_fps; }
    int GetLastInterval() const { return m_lastInterval; }
    int GetAverageInterval() const { return m_averageInterval; }
    int GetOverride() const { return m_override; }
    int GetWindow() const { return m_window; }
    int GetCount() const { return m_count; }

    static constexpr int kMinInterval = 33;
    static constexpr int kMaxInterval = 1000;
    static constexpr int kMaxFps = 30;

private:
    int m_window;
    std::vector<int> m_intervals;
    int m_fps = kMaxFps;
    int m_lastInterval = kMinInterval;
    int m_averageInterval = 0;
    int m_override = 0;
    ULONGLONG m_lastTime = 0;
    int m_position = 0;
    int m_count = 0;
};
