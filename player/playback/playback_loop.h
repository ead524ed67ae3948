// The pacing rules of the playback loop (CPlaybackFeed::PlaybackLoop), as pure functions.
#pragma once

#include "platform/win32/win_types.h"

// What the interval of one frame depends on.
struct FrameIntervalInput {
    BOOL useUserRate = FALSE;
    double userRate = 3.0;
    BOOL mpeg = FALSE;       // MPEG stream file types: a fixed 30 frames per second
    BOOL timesValid = FALSE; // the channel's index records carry usable rates and times
    double channelRate = 1.0;
    BOOL frameTimes = FALSE; // the file type has per-frame times
    // The frame-times rule: the frame now current (c) and the one after it (n, step k on).
    BOOL nextBeforeLast = FALSE; // n lies below the index's frame count - 1
    LONGLONG gapMs = 0;          // n's time - c's time
    LONGLONG currentSequence = 0;
    LONGLONG nextSequence = 0;
    LONG step = 1;
};

struct FrameInterval {
    LONG intervalMs = 0;
    double pacingRate = 1.0; // as stored: never below 1
};

// The interval of the frame; remembered is the last interval taken from frame times, updated.
FrameInterval ComputeFrameInterval(const FrameIntervalInput& input, LONG& remembered);

// The clock difference end - start, 0 when it is 2^31 or more (a clock that went back).
DWORD ElapsedMs(DWORD start, DWORD end);

// The wait after a frame: interval + audio offset - elapsed (0 when negative). Beyond the limit
// (10,000 ms with key frames only, else 1,000 ms) and not on the first pass, what is left of one
// second since the frame began (startTick) at nowTick.
LONG ComputeFrameWait(LONG intervalMs, LONG audioOffsetMs, DWORD elapsedMs, BOOL keyFramesOnly,
                      BOOL firstPass, DWORD startTick, DWORD nowTick);
