// CRawFrameFileReader: the reader of headerless files of stored frames (type 1): each frame is a
// 40-byte frame header (decode/video_frame_header.h) and its payload, back to back, with nothing
// else in the file but an optional leading rate block.
//
// Rate block: a first 40-byte block whose first and third 32-bit words are 0 holds the frame rate
// in its second word; the frames then begin at offset 40. Without it the frames begin at 0 and play
// at the rate given to Open (3 frames per second when none is given).
//
// Indexing scans the frames once: each must carry a valid picture size and a header length of at
// least 40 bytes, and lie wholly inside the file; its byte sum is taken as it is read. Frame lengths
// come from the file, so a frame longer than the largest stored frame
// (CFrameChainReader::kMaxFrameLength) is never read: indexing ends before it and the operator is
// told that the frames after it are not shown. The first frame that is not valid, or that the file
// cuts off, ends the index silently (a recorder stopped while writing it).
//
// Frame times: the start time given to Open, advanced by 1 / rate seconds per frame; without one,
// the time of the moment each frame was indexed (the reader's clock). The channel's times are not
// marked valid (playback paces such files itself).
#pragma once

#include "core/scoped_lock.h"
#include "footage/readers/footage_clock.h"
#include "footage/readers/single_channel_reader.h"
#include "platform/win32/win_types.h"

#include <utility>

class CRawFrameFileReader : public CSingleChannelReader {
public:
    // Frames per second when neither Open nor a rate block gives one.
    static constexpr double kDefaultRate = 3.0;
    // The rate block in front of the frames.
    static constexpr LONG kRateBlockSize = 40;

    CRawFrameFileReader();

    // Scans the stored frames into the index (88-byte records, stream kind 3). FALSE when no frame
    // could be indexed.
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;

    // The clock that stamps frames when Open gives no start time (the system clock unless set).
    void SetClock(FootageClock clock)
    {
        WriteLocked(&m_lock, m_clock, clock ? std::move(clock) : SystemFootageClock());
    }

    // The number of the frame whose length ended the last indexing as too long to read; -1 when none
    // did.
    LONG GetOversizedFrame() const { return ReadLocked(&m_lock, m_nOversizedFrame); }

    // The text shown when a frame's length is too long to read ("[XXX]" stands for the path, "[N]"
    // for the frame number counted from 1).
    static LPCSTR GetOversizedFrameText();

private:
    FootageClock m_clock;
    LONG m_nOversizedFrame = -1;
};
