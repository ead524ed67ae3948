// Where the AVI export's worker gets its frames and clips: the records of the range, each frame
// read and decoded to a picture, each clip read and decoded to PCM; and the captions burned into
// the pictures. The playback feed gives the footage it plays.
#pragma once

#include "footage/audio/audio_index.h"
#include "footage/index/video_index.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/wave_format.h"
#include "player/export/still_image.h"

#include <memory>
#include <vector>

class IAVExportSource {
public:
    virtual ~IAVExportSource() = default;
    // Opens the source for one export (on the worker thread); false fails the export.
    virtual BOOL Open() = 0;
    virtual void Close() = 0;
    virtual BOOL GetFrameRecord(LONG frame, CVideoFrameRecord& record) = 0;
    virtual BOOL GetClipEntry(LONG clip, CAudioClipEntry& entry) = 0;
    // Reads frame `frame` (the frame read before it: previous, or -1) and decodes it for the quadrant
    // (0: the whole picture) at the output size (-1 x -1: its own size). The picture is an
    // uncompressed 24- or 32-bit DIB, valid until the next call.
    virtual BOOL ReadFrame(LONG frame, LONG previous, int quadrant, LONG width, LONG height,
                           const BITMAPINFOHEADER** header, const BYTE** bits) = 0;
    // Reads and decodes clip `clip` into 16-bit PCM.
    virtual BOOL ReadClip(LONG clip, const CAudioClipEntry& entry, WAVEFORMATEX& format,
                          std::vector<BYTE>& pcm) = 0;
};

// Draws a caption over a picture (the still-image rendering of the player). size: the caption's
// size parameter (8 for two lines over pictures up to 480 lines, else 4).
class ICaptionRenderer {
public:
    virtual ~ICaptionRenderer() = default;
    // False when the picture cannot be rendered; then the picture is exported without the caption
    // drawn in (the caption stays in the text stream).
    virtual bool Render(const BITMAPINFOHEADER& header, const BYTE* bits, const char* caption, int size,
                        BITMAPINFOHEADER& outHeader, std::vector<BYTE>& outBits) = 0;
};

// The still-image rendering of the player (RenderCaptionedFrame).
class CStillCaptionRenderer : public ICaptionRenderer {
public:
    bool Render(const BITMAPINFOHEADER& header, const BYTE* bits, const char* caption, int size,
                BITMAPINFOHEADER& outHeader, std::vector<BYTE>& outBits) override
    {
        return RenderCaptionedFrame(&header, bits, CString(caption != nullptr ? caption : ""), size,
                                    outHeader, outBits) != FALSE;
    }
};
