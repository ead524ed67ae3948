// The readers of files that carry their own frame index: CMjimFileReader (type 3, "MJIM") and
// CMpimFileReader (type 6, "MPIM", the offsite backup files).
//
// Layout:
//   0    the 100-byte header: magic, "[[FILEINFO]]", frame count, site name, camera name
//   100  "[[IDX]]"
//   107  the frame index in the index-file format (footage/video_index.h), any version
//   ...  possibly other bytes, then "[[MJP]]"
//   ...  the stored frames; every frame offset of the index counts from the byte after "[[MJP]]"
//
// Loading the index is one parse of the embedded index and one search for "[[MJP]]" (type 3 from
// offset 107, type 6 from the start of the file), read in blocks. The records then take the
// absolute offsets and the index's frame rate; type 3 records take their event (for indexes of
// version -3 and below the event of quad camera 0 from the record's event flags, otherwise the
// index's event flags word), type 6 records the index's picture-structure word.
//
// The embedded records carry motion grids; the index keeps 88-byte records without them (their
// grid offset says there is no grid in the footage file).
#pragma once

#include "core/scoped_lock.h"
#include "footage/source/video_source.h"
#include "link/vfs.h"
#include "platform/win32/win_types.h"

#include <string_view>

class CEmbeddedIndexFileReader : public CVideoSource {
public:
    // The bytes the marker search reads at a time.
    static constexpr DWORD kMarkerSearchBlock = 65536;

    ~CEmbeddedIndexFileReader() override;

    // Reads the header into channel 0: frame count, site, camera (type 6 shows the camera as text
    // 11709 "Offsite Backup Footage"); times valid 1, valid 1. A failed read of a count or name
    // shows its message and leaves the channel invalid, which makes Open fail. Returns 1 (the one
    // channel record) in every case.
    int ReadHeader(LPCSTR path, int fileType) override;
    // Parses the embedded index and places its frames behind "[[MJP]]". FALSE when the index does
    // not load (no frame, a failed check) or the file has no "[[MJP]]".
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;

    // The offset of the first occurrence of the marker at or after start in the open file; -1 when
    // a read fails or the file ends first. Reads kMarkerSearchBlock bytes at a time.
    static LONGLONG FindMarker(CVFSHandle* file, std::string_view marker, LONGLONG start);

    // Where the last LoadIndex found "[[MJP]]"; -1 before or when it was not found.
    LONGLONG GetFrameMarkerOffset() const { return ReadLocked(&m_lock, m_llFrameMarker); }

protected:
    explicit CEmbeddedIndexFileReader(int fileType);

private:
    LONGLONG m_llFrameMarker = -1;
};

// Type 3.
class CMjimFileReader : public CEmbeddedIndexFileReader {
public:
    CMjimFileReader();
};

// Type 6.
class CMpimFileReader : public CEmbeddedIndexFileReader {
public:
    CMpimFileReader();

    // The event of a frame for one quad camera: for an index of version -3 or below the event of
    // camera c from the record's event flags (CVideoIndex::GetQuadCameraEvent), otherwise the
    // index's event flags word. 0 for a frame outside the current channel's index.
    int GetQuadEventType(LONG frame, int camera);
};
