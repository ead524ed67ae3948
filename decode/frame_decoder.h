// CFrameDecoder: the per-channel entry to video decoding.
//
// A frame decoder is handed the stored frames of one channel. It picks and feeds the decoder for
// the frames' codec (decode/video_decoder.h), reports every result to the channel's reboot watchdog,
// runs the picture chain (decode/post_processing_chain.h) once per new picture or settings change,
// and hands the result out as a YV12 or 24-bit BGR buffer, into a renderer surface, into a device
// context, or as a still image file.
//
// Buffers given to Decode are untrusted footage bytes: every frame is bounded by the bytes that are
// left, and a frame that is empty, too short for its header or longer than what is left ends the
// walk with a failure.
//
// Locking: one re-entrant lock per frame decoder, taken by every public operation and held through
// decoding, the whole chain (including the digital PTZ view, which takes its own lock after this one)
// and picture output. Pictures handed out by GetFrame/GetSourceFrame stay valid until the next
// Decode, GetFrame, GetSourceFrame, Reset or setting change on this object; a caller that shares the
// object between threads holds GetLock() while it uses them. Different channels have their own frame
// decoders and may decode at the same time.
#pragma once

#include "decode/post_processing_chain.h"
#include "decode/video_decoder.h"
#include "decode/video_frame_header.h"
#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/mfc/sync_objects.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

#include <functional>
#include <memory>

class CDecoderRebootWatchdog;
class CDigitalPTZSettings;
class CDigitalPTZView;
class CDirectDrawRenderer;

// The number of caption texts of a still: site name, camera name, channel text, frame time.
inline constexpr int kStillCaptionTextCount = 4;

// The still writers SaveFrameImage hands its picture to. Both take a 40-byte bitmap header and its
// pixels (24-bit rows padded to 4 bytes); captionTexts is null or kStillCaptionTextCount texts.
struct FrameStillWriters {
    // ExportStillJpeg: path, header, pixels, quality, caption texts -> 1 or 0.
    std::function<int(LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels, int quality,
                      const CString* captionTexts)>
        exportStillJpeg;
    // PrintOrExportStillBmp: path (empty: print), header, pixels, caption texts, show-messages flag,
    // error text out or null -> 1 success, 2 print dialog cancelled, 0 failure.
    std::function<int(LPCSTR path, const BITMAPINFOHEADER* header, const BYTE* pixels,
                      const CString* captionTexts, BOOL showMessages, CString* errorText)>
        printOrExportStillBmp;
};

// Supplies, for CFrameDecoder::DecodeChain, the stored frames that follow the last frame given to
// the decoder, in decoding order.
class CFrameLookAhead {
public:
    enum class Peek {
        Frame,    // the next frame is in *frame / *length
        End,      // no frame follows (the end of the footage as far as it is known)
        Unusable, // the next frame cannot be given (its read failed, or a hole in the stream)
    };

    virtual ~CFrameLookAhead() = default;
    // The next stored frame (header and payload, *length bytes), valid until the next call. The
    // frame stays the next one until Advance.
    virtual Peek PeekFrame(const BYTE** frame, int* length) = 0;
    // The frame last peeked was given to the decoder.
    virtual void Advance() = 0;
    // Whether the frame last peeked failed its check. It is given all the same, so that the
    // pictures before it come out numbered surely; the decoder is told (CVideoDecoder::
    // SetChainDamagedFrom), so that no picture decoded from it is shown.
    virtual bool IsPeekedFrameDamaged() const { return false; }
    // The decoder gave out every picture it held because no further frame could be given: it takes
    // no more frames of this chain.
    virtual void Drained() = 0;
};

// Installs the process-wide still writers (an empty function removes that writer). Until a writer
// is installed, SaveFrameImage fails for that format with ERROR_NOT_SUPPORTED.
void SetFrameStillWriters(const FrameStillWriters& writers);
FrameStillWriters GetFrameStillWriters();

class CFrameDecoder {
public:
    // Makes the default reboot watchdog (inert outside the recorder program).
    CFrameDecoder();
    // Takes the given watchdog; null leaves the frame decoder without one, so that Decode fails.
    explicit CFrameDecoder(std::unique_ptr<CDecoderRebootWatchdog> watchdog);
    virtual ~CFrameDecoder();

    CFrameDecoder(const CFrameDecoder&) = delete;
    CFrameDecoder& operator=(const CFrameDecoder&) = delete;

    // Decoding.

    // Decodes a buffer of length bytes: for MPEG-2 a run of PES packets, for MPEG program streams
    // one buffer (with count above 1 a buffer of pictures from the start of a chain, whose count-th
    // picture in display order is shown, drained out of the decoder when it holds it back),
    // otherwise consecutive stored frames. motionGrid is
    // null or kMotionGridBytes cell levels. 1 on success; 0 on failure, which resets the frame decoder.
    int Decode(const BYTE* frames, int length, const BYTE* motionGrid, int count);
    // Decodes one frame whose payload (header->biSizeImage bytes) lies apart from its header. No
    // watchdog report; a failure resets the frame decoder.
    int DecodePayload(const VideoFrameHeader* header, const BYTE* payload, const BYTE* motionGrid);
    // Decodes stored frames in display order. Stored frames are in decoding order; in streams with
    // B-frames the picture of a frame comes out of the decoder some frames later, and the picture
    // to show for the chain's frame p (counted from the key frame the chain starts at) is its p-th
    // picture in display order (CVideoDecoder). frames/length are consecutive stored frames as for
    // Decode, the last of them the frame to show; chainStart: they begin with the key frame of a new
    // chain (a seek), else they continue what the decoder was given before. With no frames
    // (frames null or length 0) the frame to show is `advance` frames further into the chain,
    // frames already given as look-ahead. While the decoder has not given out the picture, the
    // frames after it are taken from lookAhead (null: none) and decoded, up to the decoder's
    // reorder delay and kMaxLookAheadFrames; when lookAhead has no further frame, or the next one
    // is of another codec, unusable or malformed, the decoder gives out every picture it holds
    // (CVideoDecoder::DrainPictures; a frame missing from the stream leaves out the pictures
    // that cannot be numbered surely, so the previous picture may stay). Decoders
    // that give every picture out with its frame decode exactly as Decode does and read no
    // look-ahead. Each MPEG-2 PES packet (split as in Decode) is one frame of the chain, and a
    // program-stream buffer (a raw pack) is one frame of the chain, as are the look-ahead's raw
    // packets and packs. 1 on success; 0 on
    // failure (a frame or a look-ahead frame that failed to decode, no decoder for the frames to
    // advance in), which resets the frame decoder; the watchdog sees the result with the first
    // frame.
    int DecodeChain(const BYTE* frames, int length, const BYTE* motionGrid, BOOL chainStart, LONG advance,
                    CFrameLookAhead* lookAhead);
    // Destroys the decoder and the chain's output, back to codec type 0 and output format YV12.
    int Reset();

    // After DecodeChain: TRUE when the picture it would have shown was withheld (the picture before
    // the call stays): it was decoded from a look-ahead frame that failed its check, or cannot be
    // numbered surely because that frame's picture was lost (CVideoDecoder::IsOutputWithheld).
    BOOL IsOutputWithheld();
    // The chain number (0 for the chain's key frame) of the frame that carried the picture shown;
    // -1 when the decoder does not know it (then it is the last frame of the chain given).
    LONG GetOutputSourceFrame();

    // The most frames one DecodeChain call takes from its look-ahead.
    static constexpr int kMaxLookAheadFrames = 32;
    // Frames looked ahead beyond the decoder's reorder delay when the picture is still missing.
    static constexpr int kLookAheadSlack = 2;

    // Pictures out.

    // The current picture in outputFormat (1 BGR bottom-up, 2 YV12, 3 BGR top-down) with its header
    // through *header; null (and a null header) when there is none.
    const BYTE* GetFrame(const BITMAPINFOHEADER** header, int outputFormat);
    // The size of the picture GetFrame would give, found without making that picture when no chain
    // stage changes the decoder's picture. FALSE when there is none.
    BOOL GetFrameSize(int outputFormat, LONG* width, LONG* height);
    // As GetFrame, without the digital PTZ view (for exports and stills).
    const BYTE* GetSourceFrame(const BITMAPINFOHEADER** header, int outputFormat);
    // Copies into *header the header of the decoded picture: the split size while a wide-image
    // split is in force, else the decoder's output header. This is the size the digital PTZ view is
    // steered and zoomed on; the picture GetFrame hands out may be smaller or larger (a zoom window,
    // a panorama strip, a quad view) and carries its own header. FALSE (nothing copied) without a
    // decoder.
    BOOL GetOutputHeader(BITMAPINFOHEADER* header);

    // Hands the YV12 picture of GetFrame, with its own size, to renderer->CopyRawVideo(target,
    // video, ...), which places it at that size. 1 when a valid picture was handed on and placed.
    int RenderToSurface(CDirectDrawRenderer* renderer, int target, int video, RECT* region);

    // Draws the picture (24-bit, top row first) into dc. area is the drawing area (null: 0, 0, picture
    // width, display height); region is a zoom region in area coordinates or null; fold gives PAL
    // formats the NTSC aspect. 1 when drawn.
    int DrawToDC(HDC dc, const RECT* area, const RECT* region, BOOL fold);
    // The same, also returning the destination rectangle used.
    int DrawToDC(HDC dc, const RECT* area, const RECT* region, BOOL fold, RECT* destination);
    // The same with the region given in percent of the picture, the destination fitted to the
    // picture's aspect.
    int DrawToDCPercent(HDC dc, const RECT* area, const RECT* regionPercent, BOOL fold);

    // Puts the current picture on the clipboard as a bitmap, drawn as shown at the area's size (the
    // picture's display size without one) with the region of the picture. 1 when it is there.
    int CopyFrameToClipboard(const RECT* area, const RECT* region);

    // Saves the source picture as a JPEG (jpeg set) or BMP still through the installed still
    // writers. With a view rectangle the picture is drawn as shown in it (with region) and that view
    // is saved; without, the picture at its recorded size. captionTexts is null or
    // kStillCaptionTextCount texts. Returns the writer's result; 0 on failure (ERROR_NOT_SUPPORTED
    // when no writer is installed).
    int SaveFrameImage(BOOL jpeg, int quality, LPCSTR path, const CString* captionTexts, const RECT* view,
                       const RECT* region, BOOL showMessages = TRUE, CString* errorText = nullptr);

    // Settings. A setter that changes the picture returns 1 and makes the next GetFrame run the
    // chain again; an unchanged value returns 0.

    int SetMotionZoneDisplay(int enabled, int threshold);
    int GetMotionZoneDisplay();
    int GetMotionZoneThreshold();
    int SetImageAdjustEnabled(int enabled);
    int GetImageAdjustEnabled();
    int SetBrightness(int brightness);
    int GetBrightness();
    int SetContrast(double contrast);
    double GetContrast();
    int SetGrayscale(int greyscale);
    int GetGrayscale();
    // Handed to the drawing as its borders-off flag; does not change the picture.
    int SetDrawMode(int mode);
    int GetDrawMode();
    int SetDeinterlaceMode(int mode);
    int GetDeinterlaceMode();
    int SetQuadrant(int quadrant);
    int GetQuadrant();
    int SetOutputSize(int width, int height);
    void GetOutputSize(int* width, int* height);
    // A non-zero budget below 5280 becomes 5280; returns the stored value.
    DWORD SetMaxOutputPixels(DWORD pixels);
    DWORD GetMaxOutputPixels();
    int SetOutputFormat(int format);
    int GetOutputFormat();
    // Handed to JPEG decoders made later; does not change the picture.
    int SetJpegFastDecompress(int enabled);
    int GetJpegFastDecompress();
    // Returns the stored value.
    int SetWideImageSplit(int enabled);
    int GetWideImageSplit();
    int SetFaceMasking(int enabled);
    int GetFaceMasking();

    // Display mode 3 (off) first returns the record's views to their defaults and switches the PTZ
    // step off; any other mode switches it on. The record then goes to the view.
    void SetDigitalPTZ(CDigitalPTZSettings& settings);
    int GetDigitalPTZEnabled();
    // The largest output of the quad view.
    void SetPtzMaxQuadSize(int width, int height);

    // Queries.
    BOOL IsWideImage();
    BOOL IsFrameFlag29Set();
    int GetCodecType();
    BOOL IsCurrentDecoderTiled();
    CVideoDecoder* GetDecoder();
    CDecoderRebootWatchdog* GetWatchdog() { return m_watchdog.get(); }

    // The lock every operation takes; hold it to use a handed-out picture from another thread.
    CCriticalSection& GetLock() { return m_lock; }

private:
    void Initialise();
    // The frame of every decode call, with the lock held: no watchdog fails at once; otherwise the
    // motion grid is set, body runs with the number of bytes given (an exception counts as failure),
    // the watchdog hears the result, and a failure resets the decoder.
    int RunGuardedDecode(const BYTE* frames, int length, const BYTE* motionGrid,
                         const std::function<int(SIZE_T available)>& body);
    // Notes the frame's flags and makes the decoder its codec needs; without one the output is freed.
    CVideoDecoder* PrepareDecoderForFrames(const BYTE* frames, SIZE_T available);
    int DecodeMpeg2Packets(CVideoDecoder* decoder, const BYTE* frames, int length);
    int DecodeProgramStream(CVideoDecoder* decoder, const BYTE* frames, int length, int count);
    int DecodeStoredFrames(CVideoDecoder* decoder, const BYTE* frames, int length);
    // The number of stored frames in the buffer that DecodeStoredFrames would walk; -1 when the
    // walk would stop at a malformed frame.
    static int CountStoredFrames(const BYTE* frames, int length);
    // A single well-formed stored frame.
    static bool IsWellFormedFrame(const BYTE* frame, int length);
    // A program-stream buffer (a raw pack) or an MPEG-2 PES packet: raw MPEG, no stored-frame header.
    static bool IsRawMpegFrame(const BYTE* frame, int length);
    // The length of the MPEG-2 PES packet at frames (up to the next video start code after its own);
    // at least 1 and at most remaining.
    static int NextMpeg2PacketLength(const BYTE* frames, int remaining);
    // The number of PES packets DecodeMpeg2Packets would hand to the decoder.
    static int CountMpeg2Packets(const BYTE* frames, int length);
    // Feeds look-ahead frames until the decoder gives out the wanted picture (see DecodeChain).
    int FeedLookAhead(CVideoDecoder* decoder, CFrameLookAhead* lookAhead);
    void RecordFrameFlags(const BYTE* frame, SIZE_T length);
    const BYTE* TakeFrame(const BITMAPINFOHEADER** header, int outputFormat, BOOL fromSourceFrame);
    // True when no stage of the picture chain would change a picture of the codec type as it is set.
    bool ChainLeavesPictureAlone(int codecType) const;
    // The 24-bit picture drawn into the memory bitmap of the view, or the source picture; copied into
    // one heap block (header then pixels). Null on failure.
    BYTE* MakeStillPicture(const RECT* view, const RECT* region);
    int DrawPicture(HDC dc, const RECT* area, const RECT* region, BOOL fold, BOOL regionInPercent,
                    RECT* destination);
    int MarkChanged(BOOL changed);

    // The decoder choice (current decoder and codec type of the last frame).
    CVideoDecoderFactory m_factory;
    std::unique_ptr<CDecoderRebootWatchdog> m_watchdog;
    // The chain: output buffer and header, picture settings, motion grid and painter, PTZ view.
    std::unique_ptr<CPostProcessingChain> m_chain;
    int m_reprocess = 1;
    int m_drawMode = 0;
    DWORD m_frameFlag30 = 0;
    DWORD m_frameFlag31 = 0;
    DWORD m_frameFlag29 = 0;
    int m_jpegFastDecompress = 0;
    CCriticalSection m_lock;
};
