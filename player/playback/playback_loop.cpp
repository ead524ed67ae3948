// The playback thread of a feed: one frame per pass, paced by waits on the thread's stop event.
#include "player/playback/playback_loop.h"

#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/video_source.h"
#include "link/vfs.h"
#include "platform/win32/last_error.h"
#include "platform/win32/tick.h"
#include "player/playback/feed_lock.h"
#include "player/playback/playback_feed.h"
#include "player/window/player_messages.h"

#include <exception>

namespace {

constexpr LONG kMinFrameTimeInterval = 17;
constexpr LONG kMpegInterval = 33;
constexpr double kMpegRate = 30.0;
constexpr double kFallbackRate = 3.0;
constexpr LONG kFallbackInterval = 333;
constexpr LONG kWaitLimitMs = 1000;
constexpr LONG kKeyFrameWaitLimitMs = 10000;
constexpr DWORD kAudioHoldMs = 30;

LONG NominalInterval(double rate)
{
    return static_cast<LONG>(1000.0 / rate + 0.5);
}

double StoredRate(double rate)
{
    return rate < 1.0 ? 1.0 : rate;
}

} // namespace

FrameInterval ComputeFrameInterval(const FrameIntervalInput& input, LONG& remembered)
{
    FrameInterval result;
    if (input.useUserRate) {
        result.pacingRate = StoredRate(input.userRate);
        result.intervalMs = NominalInterval(result.pacingRate);
    } else if (input.mpeg) {
        result.pacingRate = kMpegRate;
        result.intervalMs = kMpegInterval;
    } else if (input.timesValid) {
        result.pacingRate = StoredRate(input.channelRate);
        if (input.frameTimes) {
            const LONG nominal = NominalInterval(result.pacingRate);
            LONGLONG gap = 9999;
            LONGLONG q = 0;
            if (input.nextBeforeLast) {
                gap = input.gapMs;
                q = input.nextSequence;
            }
            if (q == input.currentSequence + input.step) {
                result.intervalMs =
                    gap > 16 ? static_cast<LONG>(gap > 0x7FFFFFFF ? 0x7FFFFFFF : gap) : kMinFrameTimeInterval;
            } else {
                result.intervalMs = remembered > 0
                                        ? remembered
                                        : (nominal < kMinFrameTimeInterval ? kMinFrameTimeInterval : nominal);
            }
            remembered = result.intervalMs;
        } else {
            result.intervalMs = NominalInterval(result.pacingRate);
        }
    } else {
        result.pacingRate = kFallbackRate;
        result.intervalMs = kFallbackInterval;
    }
    return result;
}

DWORD ElapsedMs(DWORD start, DWORD end)
{
    const DWORD elapsed = end - start;
    return elapsed >= 0x80000000u ? 0 : elapsed;
}

LONG ComputeFrameWait(LONG intervalMs, LONG audioOffsetMs, DWORD elapsedMs, BOOL keyFramesOnly,
                      BOOL firstPass, DWORD startTick, DWORD nowTick)
{
    LONGLONG wait = static_cast<LONGLONG>(intervalMs) + audioOffsetMs - static_cast<LONGLONG>(elapsedMs);
    if (wait < 0) {
        wait = 0;
    }
    const LONG limit = keyFramesOnly ? kKeyFrameWaitLimitMs : kWaitLimitMs;
    if (wait > limit && !firstPass) {
        // The tick count may wrap between the two readings: measure the difference as one.
        wait = 1000 - static_cast<LONGLONG>(ElapsedMs(startTick, nowTick));
        if (wait < 0) {
            wait = 0;
        }
    }
    return static_cast<LONG>(wait);
}

DWORD WINAPI CPlaybackFeed::ThreadProc(LPVOID parameter)
{
    VFSStartup(0);
    static_cast<CPlaybackFeed*>(parameter)->PlaybackLoop();
    VFSCleanup();
    return 0;
}

void CPlaybackFeed::ReportFrameShown(HANDLE stopEvent)
{
    HWND main = GetPlayerMainWindow();
    const LONG frame = GetCurrentFrame();
    LONG unreported = -1;
    if (main) {
        DWORD_PTR result = 0;
        const LRESULT sent = platform::ui::SendMessageTimeoutWithStop(main, WM_FRAME_SHOWN, 0, 0, SMTO_BLOCK,
                                                                      kFeedSendTimeoutMs, &result, stopEvent);
        // A busy window is told again once the feed is paused; a feed being stopped owes nothing, and
        // a playing feed's next report stands for this one.
        if (!sent && GetLastError() == ERROR_TIMEOUT && WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0) {
            unreported = frame;
        }
    }
    WriteLocked(&m_lock, m_nUnreportedFrame, unreported);
}

void CPlaybackFeed::PlaybackLoop()
{
    HANDLE stopEvent = ThreadStopEvent();
    if (!stopEvent) {
        return;
    }
    bool firstPass = true;
    LONG remembered = 0;
    // A frame whose drawing a message cut short (the feed was paused while it waited for the bus's
    // answer to its position): a paused feed draws it before it waits for the next message.
    bool drawOwed = false;
    // A new thread is started by a play or a pause that follows it into the queue, but the thread may
    // run before that arrives: it draws nothing and steps nowhere until it has taken one of the two
    // (and the messages queued before them), so that a feed paused as its thread starts stays at the
    // frame it stood at. The play state others read is left as it was until then.
    for (bool started = false; !started;) {
        const bool taken = ProcessSyncMessage(INFINITE) != 0;
        if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
            return;
        }
        if (taken) {
            const LONG code = ReadLocked(&m_lock, m_nLastHandledCode);
            started = code == SYNC_PLAY || code == SYNC_PAUSE;
        }
    }
    // The first pass draws the frame the feed stands at without waiting for another message.
    drawOwed = true;
    for (;;) {
        LONG wait = 1;
        if (!IsReady(firstPass ? FALSE : TRUE)) {
            EndPlayback();
            return;
        }
        bool playing = IsPlaying() != FALSE;
        if (!playing) {
            WriteLocked(&m_lock, m_bAwaitingReport, 1);
        }
        // A paused feed whose status or frame report did not reach the window in time waits only
        // that long for a message before it sends them again.
        const bool statusOwed = !playing && ReadLocked(&m_lock, m_bStatusOwed) != 0;
        const bool reportOwed = !playing && ReadLocked(&m_lock, m_nUnreportedFrame) >= 0;
        ProcessSyncMessage(playing || drawOwed ? 0
                                               : (statusOwed || reportOwed ? kFeedSendTimeoutMs : INFINITE));
        drawOwed = false;
        if (WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0) {
            return;
        }
        if (statusOwed && ReadLocked(&m_lock, m_bStatusOwed) != 0) {
            UpdateStatusText(FALSE);
        }
        if (reportOwed && ReadLocked(&m_lock, m_nUnreportedFrame) >= 0) {
            ReportFrameShown(stopEvent);
        }
        playing = IsPlaying() != FALSE;
        bool skipToWait = false;
        if (playing) {
            WriteLocked(&m_lock, m_bOffTime, 0);
            CDateTimeMs audioTime;
            audioTime.SetEmpty();
            if (SyncAudioToVideo(FALSE, GetCurrentFrame(), &audioTime) == 1) {
                if (WaitForSingleObject(stopEvent, kAudioHoldMs) == WAIT_OBJECT_0) {
                    EndPlayback();
                    return;
                }
                RenderFrame(TRUE, TRUE, audioTime.IsEmpty() ? nullptr : &audioTime);
                skipToWait = true;
            }
        }
        if (!skipToWait) {
            bool work = false;
            {
                CFeedLockScope lock(this);
                work = IsPlaying() || GetRenderedFrame() != GetCurrentFrame();
            }
            if (work) {
                const DWORD startTick = GetTickCount();
                const DWORD startClock = m_paceTimer.Now();
                BOOL drawn = FALSE;
                try {
                    DecodeFrame(GetCurrentFrame());
                    drawn = RenderFrame(TRUE, IsPlaying(), nullptr);
                    drawOwed = !drawn;
                    ReportFrameShown(stopEvent);
                } catch (const std::exception&) {
                    drawn = TRUE; // the pass goes on as if the frame had been drawn
                }
                const DWORD elapsed = ElapsedMs(startClock, m_paceTimer.Now());
                if (IsPlaying() && drawn) {
                    AdvanceToNextFrame();
                    if (!IsSynchronized() && IsPlayingAtEnd()) {
                        Pause();
                        RenderFrame(FALSE, TRUE, nullptr);
                        skipToWait = true;
                    } else {
                        FrameIntervalInput input;
                        {
                            CFeedLockScope lock(this);
                            input.useUserRate = m_bUseUserFPS;
                            input.userRate = m_dUserFPS;
                            input.mpeg = FileTypeIsMpeg(m_nFileType);
                            SourceChannelInfo* info = ChannelInfo();
                            ChannelPlayState* state = ChannelState();
                            input.timesValid = info && info->timesValid;
                            if (state) {
                                CScopedLock sourceLock(m_pSource->GetLock());
                                input.channelRate = state->frameRate;
                            }
                            input.frameTimes = FileTypeHasFrameTimes(m_nFileType);
                            CVideoIndex* index = IndexLocked();
                            const LONG current = GetCurrentFrame();
                            LONG step = 1;
                            const LONG next = GetNextFrameIndex(&step);
                            input.step = step;
                            if (index && current >= 0 && current < index->GetCount()) {
                                const CVideoFrameRecord* c = index->GetRecord(current);
                                input.currentSequence = c->m_llSequence;
                                if (next < index->GetCount() - 1) {
                                    const CVideoFrameRecord* n = index->GetRecord(next);
                                    input.nextBeforeLast = TRUE;
                                    input.gapMs = n->GetTime().DiffMs(c->GetTime(), false);
                                    input.nextSequence = n->m_llSequence;
                                }
                            }
                        }
                        const FrameInterval interval = ComputeFrameInterval(input, remembered);
                        SetPacingFPS(interval.pacingRate);
                        LONG offset = 0;
                        {
                            CFeedLockScope lock(this);
                            offset = m_nAudioOffset;
                            m_nAudioOffset = 0;
                        }
                        wait = ComputeFrameWait(interval.intervalMs, offset, elapsed, IsKeyFramesOnly(),
                                                firstPass, startTick, GetTickCount());
                    }
                }
            }
            if (!skipToWait) {
                firstPass = false;
            }
        }
        if (WaitForSingleObject(stopEvent, static_cast<DWORD>(wait)) == WAIT_OBJECT_0) {
            return;
        }
    }
}
