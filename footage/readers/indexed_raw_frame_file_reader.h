// CIndexedRawFrameFileReader: the reader of headerless files of stored frames that have a side
// index file (type 9): the frames are those of type 1 (footage/raw_frame_file_reader.h), but the
// frame index is loaded from the index file in the Index folder beside the footage
// (GetFootageIndexPath) instead of scanning the frames.
//
// The index file's records give each frame's offset, length, byte sum, kind, time and event flags;
// every record takes the index's frame rate. The channel's times are valid.
//
// Event of a frame: the event of the asked quad camera from the record's event flags (one byte per
// camera). Records of the oldest index format carry the index's event flags, read the same way.
#pragma once

#include "footage/readers/single_channel_reader.h"
#include "platform/win32/win_types.h"

class CIndexedRawFrameFileReader : public CSingleChannelReader {
public:
    // The most frames an index of this type may hold.
    static constexpr LONG kMaxFrames = 5000000;

    CIndexedRawFrameFileReader();

    // The event of quad camera quadCamera at the frame (CVideoIndex::GetQuadCameraEvent of the
    // record's event flags); 0 without a record.
    int GetFrameEventType(LONG frame, LONG quadCamera, int channel) override;
    // Loads the side index file into 88-byte records. FALSE when the footage path has no index path,
    // the index file does not load (the operator is then told by Open) or holds more than kMaxFrames
    // frames.
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;
};
