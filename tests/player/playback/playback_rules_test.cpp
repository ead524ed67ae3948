// The pacing rules of the playback loop and the audio decisions of a feed, as tables.
#include "player/playback/playback_feed.h"
#include "player/playback/playback_loop.h"

#include <gtest/gtest.h>

namespace {

// Each row gives an input, the interval remembered before the call, and the expected interval,
// pacing rate and remembered value after it. Rates of 1 or more give 1000 divided by the rate,
// rounded: 25 gives 40 ms and 7 gives about 142.9, so 143.
TEST(PlaybackRulesTest, FrameIntervals)
{
    // Left as constructed, base has no user rate, no valid times and no frame times; the "no
    // usable times" row expects that to fall back to 3 fps (333 ms).
    FrameIntervalInput base;
    // Only the user-chosen rate is set on top of base. The 0.5 row shows that a rate below 1 is
    // paced at 1, so it gets 1000 ms.
    const auto user = [&](double rate) {
        FrameIntervalInput in = base;
        in.useUserRate = TRUE;
        in.userRate = rate;
        return in;
    };
    // Sets a channel rate marked valid, with no frame times, so the nominal interval comes from
    // the rate alone.
    const auto rated = [&](double rate) {
        FrameIntervalInput in = base;
        in.timesValid = TRUE;
        in.channelRate = rate;
        return in;
    };
    // The 25 fps channel rate underneath means a row that cannot use its frame times shows 40 ms.
    // The expected next sequence is currentSequence plus step: 7 to 12 with step 5 is followed,
    // but 7 to 20 with step 1 is a break.
    const auto timed = [&](LONGLONG gap, LONGLONG seq, LONGLONG next, LONG step = 1, BOOL beforeLast = TRUE) {
        FrameIntervalInput in = rated(25.0);
        in.frameTimes = TRUE;
        in.nextBeforeLast = beforeLast;
        in.gapMs = gap;
        in.currentSequence = seq;
        in.nextSequence = next;
        in.step = step;
        return in;
    };
    // The MPEG flag overrides the 12.5 channel rate: the row expects 33 ms and a pacing rate of
    // 30.
    FrameIntervalInput mpeg = rated(12.5);
    mpeg.mpeg = TRUE;
    const struct {
        const char* name;
        FrameIntervalInput input;
        LONG rememberedBefore;
        LONG interval;
        double pacingRate;
        LONG rememberedAfter;
    } cases[] = {
        {"25 fps without frame times", rated(25.0), 0, 40, 25.0, 0},
        {"user rate 0.5 is paced at 1", user(0.5), 0, 1000, 1.0, 0},
        {"user rate 7", user(7.0), 0, 143, 7.0, 0},
        {"MPEG streams: 33 ms whatever the rate", mpeg, 0, 33, 30.0, 0},
        {"no usable times: 3 fps", base, 0, 333, 3.0, 0},
        {"channel rate below 1", rated(0.2), 0, 1000, 1.0, 0},
        {"frame times 100 ms apart", timed(100, 7, 8), 0, 100, 25.0, 100},
        {"two frames with the same time", timed(0, 7, 8), 0, 17, 25.0, 17},
        {"a gap of one minute", timed(60000, 7, 8), 0, 60000, 25.0, 60000},
        {"key frames only: step 5", timed(200, 7, 12, 5), 0, 200, 25.0, 200},
        {"a break in the sequence reuses the last interval", timed(100, 7, 20), 55, 55, 25.0, 55},
        {"a break without a last interval: nominal", timed(100, 7, 20), 0, 40, 25.0, 40},
        {"the last frame has no next one", timed(100, 7, 8, 1, FALSE), 80, 80, 25.0, 80},
    };
    // remembered is passed by reference, and each row checks what ComputeFrameInterval leaves in
    // it. Rows without frame times leave it at 0. Frame-time rows store the interval they used:
    // 100, 17 for equal times, or the nominal 40 on a break with nothing remembered. A break, or a
    // last frame, reuses the remembered 55 or 80 unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LONG remembered = c.rememberedBefore;
        const FrameInterval result = ComputeFrameInterval(c.input, remembered);
        EXPECT_EQ(result.intervalMs, c.interval);
        EXPECT_DOUBLE_EQ(result.pacingRate, c.pacingRate);
        EXPECT_EQ(remembered, c.rememberedAfter);
    }
}

// The rows expect interval plus offset minus elapsed, floored at 0. For example, 40 + 200 - 10 =
// 230, and 40 - 100 - 10 gives 0. Long intervals are cut to what is left of one second since
// startTick: 60000 with 10 ms gone gives 990. They are not cut on the first pass (59990), and with
// key frames only they are not cut up to ten seconds (8990).
TEST(PlaybackRulesTest, FrameWaits)
{
    const struct {
        const char* name;
        LONG interval;
        LONG offset;
        DWORD elapsed;
        BOOL keyFramesOnly;
        BOOL firstPass;
        DWORD startTick;
        DWORD nowTick;
        LONG wait;
    } cases[] = {
        {"25 fps, 10 ms to decode and draw", 40, 0, 10, FALSE, FALSE, 0, 10, 30},
        {"audio offset +200", 40, 200, 10, FALSE, FALSE, 0, 10, 230},
        {"audio offset below the time taken", 40, -100, 10, FALSE, FALSE, 0, 10, 0},
        {"slower than the interval", 40, 0, 55, FALSE, FALSE, 0, 55, 0},
        {"one minute: the rest of one second", 60000, 0, 10, FALSE, FALSE, 5000, 5010, 990},
        {"one minute on the first pass is not cut", 60000, 0, 10, FALSE, TRUE, 5000, 5010, 59990},
        {"key frames only: up to ten seconds", 9000, 0, 10, TRUE, FALSE, 5000, 5010, 8990},
        {"key frames only beyond ten seconds", 60000, 0, 10, TRUE, FALSE, 5000, 5010, 990},
        {"more than a second already gone", 60000, 0, 1500, FALSE, FALSE, 5000, 6500, 0},
        {"the tick count wrapped", 60000, 0, 10, FALSE, FALSE, 0xFFFFFFFBu, 5, 990},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ComputeFrameWait(c.interval, c.offset, c.elapsed, c.keyFramesOnly, c.firstPass, c.startTick,
                                   c.nowTick),
                  c.wait);
    }
    // Elapsed time is the unsigned difference across a wrap: from 0xFFFFFFF0 to 16 is 16 + 16 =
    // 32. This is the same wrap that gives 10 ms from 0xFFFFFFFB to 5 in the last row above.
    EXPECT_EQ(ElapsedMs(100, 140), 40u);
    EXPECT_EQ(ElapsedMs(0xFFFFFFF0u, 16), 32u);
    EXPECT_EQ(ElapsedMs(140, 100), 0u); // a clock that went back
}

// Only the second and millisecond vary, so row times differ by exactly what the row names.
CDateTimeMs T(int second, int ms)
{
    return CDateTimeMs(2024, 3, 5, 10, 0, second, ms);
}

// Stands for a time a row leaves unset. SetEmpty marks it empty rather than leaving a default
// value.
CDateTimeMs Empty()
{
    CDateTimeMs empty;
    empty.SetEmpty();
    return empty;
}

// With the player playing and not forced, the rows expect the following from the gap between t and
// a. Up to 349 ms either way keeps it as offsetMs (t - a: +200 or -349). From 350 ms with t ahead,
// the frame is held (result 1). From 350 ms with t behind, video jumps (result 2), unless
// synchronised, which gives Nothing. Far ahead, it moves to n when t is later than n, and
// otherwise to t.
TEST(PlaybackRulesTest, AudioDecisions)
{
    const struct {
        const char* name;
        BOOL playing;
        BOOL force;
        CDateTimeMs t;
        CDateTimeMs a;
        CDateTimeMs n;
        BOOL synchronized;
        AudioSyncAction action;
        LONG result;
        LONG offset;
    } cases[] = {
        {"player stopped: start at t", FALSE, FALSE, T(10, 0), Empty(), Empty(), FALSE,
         AudioSyncAction::Start, 0, 0},
        {"forced: start at t", TRUE, TRUE, T(10, 0), T(10, 0), T(10, 0), FALSE, AudioSyncAction::Start, 0, 0},
        {"more than a second into the clip: follow the frame", TRUE, FALSE, T(10, 0), T(30, 0), Empty(),
         FALSE, AudioSyncAction::MoveToFrame, 0, 0},
        {"within 350 ms: offset", TRUE, FALSE, T(10, 200), T(10, 0), T(10, 0), FALSE,
         AudioSyncAction::KeepOffset, 0, 200},
        {"within 350 ms behind: negative offset", TRUE, FALSE, T(10, 0), T(10, 349), T(10, 0), FALSE,
         AudioSyncAction::KeepOffset, 0, -349},
        {"video 400 ms ahead: hold the frame", TRUE, FALSE, T(10, 400), T(10, 0), T(10, 0), FALSE,
         AudioSyncAction::HoldFrame, 1, 0},
        {"video 400 ms behind, not synchronised: jump", TRUE, FALSE, T(10, 0), T(10, 400), T(10, 0), FALSE,
         AudioSyncAction::JumpVideo, 2, 0},
        {"video 400 ms behind, synchronised: nothing", TRUE, FALSE, T(10, 0), T(10, 400), T(10, 0), TRUE,
         AudioSyncAction::Nothing, 0, 0},
        {"exactly 350 ahead", TRUE, FALSE, T(10, 350), T(10, 0), T(10, 0), FALSE, AudioSyncAction::HoldFrame,
         1, 0},
        {"exactly 350 behind", TRUE, FALSE, T(10, 0), T(10, 350), T(10, 0), FALSE, AudioSyncAction::JumpVideo,
         2, 0},
        {"far ahead with the clip start far ahead too, t later: to the clip start", TRUE, FALSE, T(20, 0),
         T(10, 0), T(15, 0), FALSE, AudioSyncAction::MoveToClipStart, 1, 0},
        {"far ahead with the clip start later than t: to t", TRUE, FALSE, T(15, 0), T(10, 0), T(20, 0), FALSE,
         AudioSyncAction::MoveToFrame, 2, 0},
    };
    // result is nonzero only for HoldFrame, JumpVideo and the two far-ahead moves, and offsetMs
    // only for KeepOffset.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioSyncDecision d = DecideAudioSync(c.playing, c.force, c.t, c.a, c.n, c.synchronized);
        EXPECT_EQ(d.action, c.action);
        EXPECT_EQ(d.result, c.result);
        EXPECT_EQ(d.offsetMs, c.offset);
    }
}

// The offset is subtracted from the time. 500 gives 9.500, a negative offset moves it later, and
// -2000 crosses two whole seconds.
TEST(PlaybackRulesTest, AlignmentShiftsTheAudioTimeEitherWay)
{
    EXPECT_EQ(AlignAudioTime(T(10, 0), 0), T(10, 0));
    EXPECT_EQ(AlignAudioTime(T(10, 0), 500), T(9, 500));
    EXPECT_EQ(AlignAudioTime(T(10, 0), -500), T(10, 500));
    EXPECT_EQ(AlignAudioTime(T(10, 0), -2000), T(12, 0));
}

} // namespace
