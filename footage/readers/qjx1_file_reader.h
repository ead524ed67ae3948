// CQjx1FileReader: the reader of program-stream footage (type 12): an MPEG program stream of one
// pack per frame, after a 145-byte "QJX1" header (footage/footage_records.h) or bare (the file
// opens with the pack start code 00 00 01 BA). The packs carry the video and the MPEG audio
// together, so the frame index comes from a scan of the packs and the audio clip index is derived
// from the frame index.
//
// Packs: a pack opens with 00 00 01 BA and holds a picture header within its first 2048 bytes; it
// runs to the next pack start code found at a multiple of 4 bytes from its start, or to the end of
// the file. Bytes that are no such pack, and a pack longer than kMaxPackLength, end the index before
// them.
//
// Frame times: frame n of a scan lies (n + 1) x 1001 / 30 ms after the time base (integer
// milliseconds), and the time base moves to the last frame's time after every scan, so the batches
// of the loader continue the clock. The time base is the header's first time, or for a bare stream
// the moment the header was read (the reader's clock).
//
// Indexing: LoadIndex scans up to 3600 packs at once; when packs remain, a loader thread scans
// batches of 7200 into an index of its own and appends each batch to the frame index, with its
// derived clips to the clip index, under the source lock, until the file ends, a pack ends the index
// or the index holds kMaxLoadedFrames frames. The frame index grows with the batches (it is never
// limited to its first reservation). The loader posts WM_INDEX_LOADING and WM_INDEX_PROGRESS
// (footage/footage_messages.h) to the main window, never while it holds the source lock.
//
// Audio clips: the frames are cut into clips at entry frames (kind 5) lying more than 29 frames
// after the clip's first frame, and at the last frame. A clip covers the bytes from its first
// frame's offset up to its last frame's, from its first frame's time less 33 ms to its last frame's
// time less 33 ms; the final clip takes in its last frame too (its bytes, and its time as the end);
// 48000 Hz MPEG audio (codec 3). The clips of consecutive batches follow one another without gap. Clips are
// added to the clip index only through CAudioIndex::Append, which holds the clip index's lock, so a player
// taking copies of clips (CAudioIndex::GetEntryCopy) never sees a clip half written nor an array that moved.
//
// Export: a verifiable copy of frames starts at an entry frame (GetExportStartFrame) and is the
// 145-byte header followed by the packs as they are; a pack needs no record of its own.
#pragma once

#include "core/date_time_ms.h"
#include "core/nthread.h"
#include "core/scoped_lock.h"
#include "footage/readers/background_load_reader.h"
#include "footage/readers/footage_clock.h"
#include "footage/readers/mpeg_unit_scanner.h"
#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <memory>
#include <utility>

class CAudioIndex;
class CProgressReporter;

class CQjx1FileReader : public CBackgroundLoadReader {
public:
    // The stream begins here behind a header.
    static constexpr LONGLONG kStreamOffset = 145;
    // The bytes from a pack's start in which its picture header is looked for.
    static constexpr DWORD kKindWindow = 2048;
    // The longest pack indexed.
    static constexpr LONGLONG kMaxPackLength = 524288;
    static constexpr double kFrameRate = 30.0;
    // Packs LoadIndex scans at once, and per batch of the loader thread.
    static constexpr LONG kFirstScanFrames = 3600;
    static constexpr LONG kBatchFrames = 7200;
    // Packs scanned between two looks at the loader's stop event.
    static constexpr LONG kStopCheckPacks = 32;
    // The loader stops once the index holds this many frames (5000000 less one batch).
    static constexpr LONG kMaxLoadedFrames = 5000000 - kBatchFrames;
    // Audio clips.
    static constexpr LONG kClipMinFrames = 29; // an entry frame further than this ends a clip
    static constexpr int kClipTimeOffsetMs = 33;
    static constexpr DWORD kClipSampleRate = 48000;
    static constexpr LONG kClipBitsField = 2;
    static constexpr DWORD kClipPcmBytesPerMs = 192;
    static constexpr LONG kFramesPerReservedClip = 30;

    CQjx1FileReader();
    // Stops the loader thread and closes the loader file.
    ~CQjx1FileReader() override;

    // Channel 0 with the header's site and camera (a bare stream: "Unknown Site", "Unknown Camera"),
    // quad camera 4, times valid; and an audio channel record, its copy with kind 1 and link 0.
    // Returns the number of records; 0 when the file does not open or its header cannot be read
    // (channel 0 is then not valid).
    int ReadHeader(LPCSTR path, int fileType) override;
    // Scans up to 3600 packs into the index (88-byte records, stream kind 10), derives their audio
    // clips into the audio channel's clip index, and when packs remain starts the loader thread.
    // FALSE when no pack could be indexed.
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;
    // The 145-byte header of a copy of frames first..last (the first and last frames' times); FALSE
    // and nothing written when either frame lies outside the index or the write fails.
    BOOL WriteExportHeader(CVFSHandle* file, LONG first, LONG last) override;
    // Stops the loader thread and waits for it.
    void StopIndexLoad() override;
    // Packs are copied as they are: writes nothing and leaves *frame where it is, so that the copy
    // begins with that frame's pack. TRUE.
    BOOL WriteFrameRecord(CVFSHandle* file, LONG* frame) override;
    // The last entry frame (kind 5) at or before frame; -1 when there is none.
    LONG GetExportStartFrame(LONG frame) override;
    // 0: packs have no record in front of them.
    LONG GetFrameRecordHeaderSize() override;

    // The checksum of a pack from its last bytes (tail, tailLength of them, the pack's end), which may
    // shorten the pack's length in *frameLength to the frame without its trailer. Type 12: 0.
    virtual DWORD ReadFrameChecksum(const BYTE* tail, size_t tailLength, LONG* frameLength);

    // The clock for the time base of a bare stream (the system clock unless set).
    void SetClock(FootageClock clock)
    {
        WriteLocked(&m_lock, m_clock, clock ? std::move(clock) : SystemFootageClock());
    }
    // The time of frame 0 less one frame step: the time base as the header gave it.
    CDateTimeMs GetTimeBase() const { return ReadLocked(&m_lock, m_timeBase); }
    BOOL HasHeader() const { return ReadLocked(&m_lock, m_bHasHeader); }
    // Whether the last scan ended on bytes that are no pack, or a pack too long, rather than at the end
    // of the file, the scan's count, a stop or the load limit.
    BOOL IsStoppedOnBadPack() const { return ReadLocked(&m_lock, m_bStoppedOnBadPack); }

    // Adds the clips of records first..first+count-1 of frames (the last of them taken as the last
    // frame indexed) to clips, with the clip index's time range set from 0100-01-01 to 9999-12-31.
    // FALSE when the clip index cannot grow.
    static BOOL AppendDerivedClips(CVideoIndex* frames, LONG first, LONG count, CAudioIndex* clips);

private:
    enum class ScanEnd {
        Count,       // the count was scanned
        FileEnd,     // the file ends behind the last pack
        BadPack,     // bytes that are no pack, or a pack too long
        Interrupted, // cancelled, stopped or at the load limit
    };

    // Scans up to count packs into index records 0.. (frame numbers firstFrame.. for the load
    // limit), from the loader position on. Returns the number scanned. The records are written under
    // the source lock unless ownIndex says that no other thread can see the index (the loader's
    // batch); the loader position moves on once, at the end.
    LONG ScanFrames(CVideoIndex* index, bool ownIndex, LONG count, LONG firstFrame, HANDLE stopEvent,
                    CProgressReporter* progress, ScanEnd* end);
    void RunLoader() override;
    // The clip index of the audio channel and its number; null when there is none.
    CAudioIndex* FindClipIndex(int* channel);

    // Guarded by the source lock.
    LONGLONG m_llLoaderPosition = 0;
    CDateTimeMs m_runningTime;
    LONG m_bHasHeader = 1;
    CDateTimeMs m_timeBase;
    FootageClock m_clock;
    BOOL m_bStoppedOnBadPack = FALSE;
    // Used by one thread at a time: LoadIndex, then the loader thread it starts.
    CMpegUnitScanner m_scanner;
};
