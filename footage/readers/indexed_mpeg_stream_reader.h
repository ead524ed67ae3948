// CIndexedMpegStreamReader: the reader of MPEG video streams in PES packets that have a side index
// file (type 10): the packets are those of type 4 (footage/mpeg_stream_reader.h), but the frame
// index is loaded from the index file in the Index folder beside the footage (GetFootageIndexPath;
// a ".mp2" name keeps its extension there) instead of scanning the packets.
//
// Every record takes the index's frame rate and picture-structure word; the index's stream kind is
// 2 (each frame decodes from the key frame before it). An index file that does not load makes the
// footage fail to open: the frames of the stream are only reached through it.
//
// Event of a frame: a picture-structure word of 1 marks pictures that hold the quad view as one
// picture: the event is then that of all four cameras together when camera 4 (the whole picture) is
// asked, and none (4) for a single camera. Otherwise the asked camera's event, and none for camera
// 4. The events come from the record's event flags (one byte per camera); records of the oldest
// index format carry the index's event flags, read the same way.
#pragma once

#include "footage/readers/single_channel_reader.h"
#include "platform/win32/win_types.h"

class CIndexedMpegStreamReader : public CSingleChannelReader {
public:
    CIndexedMpegStreamReader();

    int GetFrameEventType(LONG frame, LONG quadCamera, int channel) override;
    // Loads the side index file into 88-byte records. FALSE when the footage path has no index path
    // or the index file does not load.
    BOOL LoadIndex(LPCSTR path, int fileType, CVideoIndex* index, SourceChannelInfo* channel,
                   double callerFrameRate, const CDateTimeMs* callerStartTime, LPARAM callerValue) override;
};
