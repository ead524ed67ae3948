// The multimedia timer's device capabilities and timer events (timeGetDevCaps, timeSetEvent,
// timeKillEvent). The clock and the resolution calls are in tick.h.
//
// A timer event calls its procedure on a thread of its own, once after the delay (TIME_ONESHOT)
// or every delay milliseconds (TIME_PERIODIC), measured on the monotonic clock. timeKillEvent
// stops it and waits for a call that is running to return, unless it is called from that call.
#pragma once

#include "platform/win32/tick.h"
#include "platform/win32/win_types.h"

typedef struct timecaps_tag {
    UINT wPeriodMin;
    UINT wPeriodMax;
} TIMECAPS, *LPTIMECAPS;

typedef void(CALLBACK* LPTIMECALLBACK)(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR reserved1,
                                       DWORD_PTR reserved2);

#define TIME_ONESHOT 0x0000u
#define TIME_PERIODIC 0x0001u
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_INVALPARAM 11u

// The resolutions a timer may be asked for: 1 ms to 1,000,000 ms. MMSYSERR_INVALPARAM for a null
// record or a size other than sizeof(TIMECAPS).
MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size);

// Starts a timer event; returns its id, or 0 for a delay of 0 or a null procedure.
UINT timeSetEvent(UINT delay, UINT resolution, LPTIMECALLBACK procedure, DWORD_PTR user, UINT flags);

// Stops a timer event; MMSYSERR_INVALPARAM for an id that is not running.
MMRESULT timeKillEvent(UINT timerId);
