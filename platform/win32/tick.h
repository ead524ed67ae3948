// Clocks: the millisecond tick count, the multimedia timer's time and resolution calls, and the
// high-resolution performance counter. All of them read CLOCK_MONOTONIC, so they never jump when
// the wall clock is set, and they agree with one another.
#pragma once

#include "platform/win32/win_types.h"

typedef UINT MMRESULT;

#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

// Milliseconds of the monotonic clock, truncated to 32 bits (wraps after 49.7 days, as callers that
// subtract two tick counts expect).
DWORD GetTickCount();

// The same milliseconds without truncation.
ULONGLONG GetTickCount64();

// The multimedia timer's millisecond time; the same clock as GetTickCount.
DWORD timeGetTime();

// Request and release a timer resolution. Sleeps and waits here are already as fine as the
// kernel's timers allow, so the calls only check their argument: a period of 0 cannot be served.
MMRESULT timeBeginPeriod(UINT periodMs);
MMRESULT timeEndPeriod(UINT periodMs);

// The performance counter counts 100-nanosecond units (10 MHz) of the monotonic clock.
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
