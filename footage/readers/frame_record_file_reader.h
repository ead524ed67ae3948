// The readers of the older one-camera recorder files that hold a header followed by frame records:
// CFrameInfoFileReader (type 2, a file that opens with "[[FILEINFO]]") and CMphfFileReader (type 5,
// "MPHF", MPEG frames). Layouts in footage/footage_records.h:
//
//   type 2  96-byte header ("[[FILEINFO]]", frame count at 12, site, camera); from 96 on, records of
//           37 bytes ("[[FRAMEINFO]]", rate, event, short time, checksum), each followed by a stored
//           frame (40-byte frame header and biSizeImage payload bytes)
//   type 5  104-byte header ("MPHF", "[[FILEINFO]]", frame count at 16, site, camera, quad camera);
//           from 104 on, records of 45 bytes ("[[FRAMEINFO]]", rate, event, short time, checksum,
//           picture structure, frame length L), each followed by L bytes of frame data
//
// Both index the whole file at once while a progress window shows; neither has a background
// loader. Indexing runs until a record cannot be read, the load limit or Cancel, not until the
// header's count: records present beyond the count are indexed too (the index grows past the
// capacity the count gave it). Every frame must lie wholly inside the file; the first one that does
// not ends indexing quietly, and the frames before it play.
//
// Type 5 frames are bounded: a record announcing more than CFrameChainReader::kMaxFrameLength bytes
// cannot be a frame the player reads back, so indexing ends before it and the operator is told (a
// warning box naming the file and the frame). The frame kind is read from the frame's codec tag or
// MPEG picture header at its start; nothing is allocated by a length read from the file.
#pragma once

#include "core/scoped_lock.h"
#include "footage/source/video_source.h"
#include "platform/win32/win_types.h"

class CProgressReporter;

// The common part of both readers: header into channel 0, the scan into the frame index.
class CFrameRecordFileReader : public CVideoSource {
public:
    ~CFrameRecordFileReader() override;

    // Reads the file header into channel 0 (camera, site, frame count, for type 5 the quad camera;
    // times valid 1, valid 1). A failed read shows its message and leaves the channel invalid, which
    // makes Open fail. Returns 1 (the one channel record) in every case.
    int ReadHeader(LPCSTR path, int fileType) override;
    // Indexes every frame record from the first one on. FALSE when no frame could be indexed.
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;

    // The file offset of the first frame record: 96 (type 2) or 104 (type 5).
    LONGLONG GetFirstRecordOffset() const;
    // The frame at which the last LoadIndex stopped on a frame longer than the player reads
    // (indexing ended before it); -1 when it did not.
    LONG GetOversizedFrame() const { return ReadLocked(&m_lock, m_nOversizedFrame); }

protected:
    explicit CFrameRecordFileReader(int fileType);

    // Asked before each frame is indexed, framesRead frames having been indexed: whether the
    // operator cancelled the progress window.
    virtual BOOL IsIndexLoadCancelled(CProgressReporter& progress, LONG framesRead);

private:
    // The length of the record at offset when it is a whole record head of this type that announces
    // more frame bytes than kMaxFrameLength; 0 otherwise.
    LONGLONG MeasureOversizedRecord(CVFSHandle* file, LONGLONG offset) const;
    void ReportOversizedFrame(LPCSTR path, LONG frame);

    LONG m_nOversizedFrame = -1;
};

// Type 2: every frame is a key frame (kind 1) with picture-structure word 0.
class CFrameInfoFileReader : public CFrameRecordFileReader {
public:
    CFrameInfoFileReader();
};

// Type 5: MPEG frames; the index gets stream kind 2 (every frame is read back to its key frame).
class CMphfFileReader : public CFrameRecordFileReader {
public:
    CMphfFileReader();
};
