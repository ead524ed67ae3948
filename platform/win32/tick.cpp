/*
 * Derives every clock from CLOCK_MONOTONIC: whole milliseconds for the tick counts and
 * timeGetTime, and 100-ns units for the performance counter.
 */
#include "platform/win32/tick.h"

#include "platform/win32/last_error.h"

#include <ctime>

namespace {

// QueryPerformanceCounter scales to this unit, so QueryPerformanceFrequency must report the same
// value.
constexpr LONGLONG kPerformanceFrequency = 10000000; // 100 ns units

timespec MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

} // namespace

ULONGLONG GetTickCount64()
{
    timespec now = MonotonicNow();
    // Nanoseconds are truncated to whole milliseconds: 5 s plus 1,999,999 ns gives 5001.
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

DWORD GetTickCount()
{
    // Keeps the low 32 bits, so the value wraps to 0 every 2^32 ms.
    return static_cast<DWORD>(GetTickCount64());
}

DWORD timeGetTime()
{
    return static_cast<DWORD>(GetTickCount64());
}

MMRESULT timeBeginPeriod(UINT periodMs)
{
    // Only a period of 0 is refused; nothing changes either way.
    return periodMs == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT periodMs)
{
    return periodMs == 0 ? TIMERR_NOCANDO : TIMERR_NOERROR;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    if (count == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    timespec now = MonotonicNow();
    // Example: 2 s plus 500 ns reads 20,000,005.
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kPerformanceFrequency + now.tv_nsec / 100;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    if (frequency == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    frequency->QuadPart = kPerformanceFrequency;
    return TRUE;
}
