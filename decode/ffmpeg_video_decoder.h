// CFFmpegVideoDecoder: H.264, H.263 and HEVC stored frames (codec types 8, 9, 11 and 12) decoded
// by FFmpeg's libavcodec through the run-time binding (decode/ffmpeg_binding.h).
//
// One codec context per channel. It opens at the first key frame and is opened afresh at a later
// key frame whose payload is more than three times smaller or larger than the one it was opened
// with, after 1500 frames, or after 30 seconds and 90 frames. It is closed after 30 calls in a row
// without a picture; until then every call reports success, so that the channel keeps showing its
// last picture over a short run of undecodable frames. H.264 payloads may carry two vendor headers
// in front of the stream, which are skipped.
//
// Pictures come out as planar 8-bit YV12 with the 40-byte output header of every decoder class,
// whatever layout the stream has: 4:2:2, 4:4:4, 4:4:0, 4:1:1 and 4:1:0 chroma is resampled to
// 4:2:0, monochrome (4:0:0) pictures get neutral chroma, samples of 9 to 16 bits are cut to 8, and
// planar GBR is converted to YUV. A picture that comes out but cannot be handed on (an unknown
// layout, no memory) makes the call fail: it is never dropped while the call reports success.
//
// Display order (streams with B-frames): libavcodec gives the pictures out in display order, as
// many frames late as the stream's reorder depth. Each packet carries its frame's number in the
// chain as time stamp (with a key-frame mark), and the pictures that come out are numbered in
// turn; a key frame's picture, which opens its group of pictures, takes its own frame's number, so
// that a picture lost to a damaged frame shifts the numbering at most up to the next key frame.
// The wanted picture (CVideoDecoder::SetChainTarget) and those before it become the output as they
// come; later pictures wait in a queue of at most kMaxWaitingPictures. A chain that begins in a
// stream that reorders starts on a fresh context, so that no picture of the frames before the seek
// comes out into it; a re-open by the rules above first takes out the pictures the old context
// still holds, since they belong to the frames before the key frame. A drain forced by a frame
// that cannot be given leaves out the pictures that may come after the missing one in display
// order: a picture is never shown under another frame's number. Each picture keeps the number of
// the frame that carried it (from its time stamp); a picture carried by a frame marked damaged, or
// by a later frame before the next key frame, is withheld and the picture before the step stays.
#pragma once

#include "decode/video_decoder.h"
#include "decode/video_frame_header.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <deque>
#include <vector>

class CFFmpegApi;
struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class CFFmpegVideoDecoder : public CVideoDecoder {
public:
    // codecId is one of kFFmpegCodecH264, kFFmpegCodecH263, kFFmpegCodecHevc (decode/video_decoder.h).
    explicit CFFmpegVideoDecoder(int codecId);
    // The same with a given table; null stands for FFmpeg not being available.
    CFFmpegVideoDecoder(int codecId, CFFmpegApi* api);
    ~CFFmpegVideoDecoder() override;

    int Decode(const BYTE* data, int length) override;
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    // For 8-bit 4:2:0 pictures the decoded frame itself is kept (by reference) and the gapless
    // block is made from it only when asked for; GetOutputPlanes describes the frame's own planes.
    // A picture is kept as long as it is the output or waits; a re-open or drain of the codec
    // context leaves it valid.
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;
    BOOL GetOutputPlanes(VideoPicturePlanes* planes) override;
    const BITMAPINFOHEADER* PeekOutputHeader() override { return &m_outputHeader; }

    // Display order (see CVideoDecoder).
    void BeginChain() override;
    LONG GetChainFramesFed() const override;
    void SetChainTarget(LONG ordinal) override;
    LONG GetChainTarget() const override;
    BOOL HasChainTarget() const override;
    int GetReorderDelay() const override;
    BOOL DrainPictures(BOOL complete) override;
    void SetChainDamagedFrom(LONG ordinal) override;
    BOOL IsOutputWithheld() const override;
    LONG GetOutputSourceFrame() const override;

    // The state of the open rules, for diagnostics.
    DWORD GetFramesSinceOpen() const { return m_framesSinceOpen; }
    DWORD GetLengthAtOpen() const { return m_lengthAtOpen; }
    int GetCallsSincePicture() const { return m_callsSincePicture; }
    bool IsOpen() const { return m_context != nullptr; }
    // The number of the output picture in its chain (-1: none yet in this chain), and the pictures
    // waiting behind it.
    LONG GetOutputOrdinal() const { return m_outputOrdinal; }
    int GetWaitingPictureCount() const { return static_cast<int>(m_waiting.size()); }

    // Frames whose payload is at least this long may carry the vendor headers.
    static constexpr DWORD kVendorHeaderMinLength = 200;
    // Calls without a picture after which the context is closed and failure reported.
    static constexpr int kCallsWithoutPictureLimit = 30;
    // The deepest reordering reported (the most pictures H.264 and HEVC may hold back).
    static constexpr int kMaxReorderDelay = 16;
    // Pictures that may wait behind the wanted one.
    static constexpr int kMaxWaitingPictures = 16;
    // The chain target while no picture is named: every picture becomes the output.
    static constexpr LONG kNoChainTarget = 0x7FFFFFFF;

protected:
    // The millisecond clock of the open rules (GetTickCount).
    virtual DWORD CurrentTick() const;

private:
    // What one round of sending and receiving brought: a picture handed on, a picture lost.
    struct PictureResult {
        bool delivered = false;
        bool dropped = false;
    };
    // A picture that came out after the wanted one.
    struct WaitingPicture {
        BYTE* pixels = nullptr;   // heap block, YV12 (for a kept frame: made when asked for)
        AVFrame* frame = nullptr; // the decoded frame, kept by reference (8-bit 4:2:0), or null
        bool copied = true;       // pixels hold the picture
        LONG width = 0;
        LONG height = 0;
        LONG ordinal = 0;
        LONG source = -1;      // the chain number of the frame that carried it
        bool withheld = false; // never to be shown (decoded from a damaged frame, or not numbered surely)
        bool held = false;     // waits, also when wanted, until its number is sure
    };
    // Frames of the chain that failed their check, from first up to the next key frame (end).
    struct DamagedRun {
        LONG first = 0;
        LONG end = kNoChainTarget;
        // While the picture of a damaged frame has not come out it may be lost, and the pictures
        // after it in display order numbered one short: pictures numbered from here on (the
        // damaged frame's number less the reorder delay, not before its key frame) are not sure.
        LONG numberedFrom = 0;
        std::vector<LONG> missing; // damaged frames whose pictures have not come out
        bool lost = false;         // one of them never came out
    };

    BOOL OpenCodec(DWORD payloadLength);
    void CloseCodec();
    // Skips the vendor headers in front of an H.264 payload; adjusts payload and length.
    void StripVendorHeaders(const VideoFrameHeader* header, const BYTE*& payload, DWORD& length) const;
    // Sends the payload, tagged with the frame's number and key mark, and takes out every picture
    // that is ready.
    void DecodePayload(const BYTE* payload, DWORD length, int64_t tag, PictureResult& result);
    // Takes out the pictures waiting in the context and hands each on.
    void ReceivePictures(PictureResult& result);
    // End of stream for the open context: every picture it holds comes out; the context then takes
    // no more packets.
    void DrainContext(PictureResult& result);
    // Numbers a picture that came out and makes it the output or lets it wait. False when it could
    // not be handed on.
    // Takes a kept frame's reference out of frame.
    bool DeliverPicture(AVFrame* frame);
    // Whether a picture is kept as its decoded frame rather than converted at once.
    static bool IsKeptAsFrame(const AVFrame* frame);
    void ReleasePicture(WaitingPicture& picture);
    // Converts the picture into *block (grown as needed). False for an unknown layout, a size
    // outside the limits or no memory.
    bool ConvertInto(BYTE** block, const AVFrame* frame);
    void MakeOutput(WaitingPicture& picture);
    // Whether a picture carried by frame `source` is decoded from a damaged frame.
    bool IsDecodedFromDamaged(LONG source) const;
    // Whether a picture numbered `ordinal` that comes out now is numbered surely only once the
    // damaged frames' pictures have come out (pending), or may be numbered wrongly (lost).
    bool IsNumberPending(LONG ordinal) const;
    bool IsNumberLost(LONG ordinal) const;
    bool HasPendingDamage() const;
    // Takes note of a picture that came out (its frame, and its key frame's number or -1): the
    // damaged frames' pictures seen or lost; waiting pictures whose numbers are now sure (or lost)
    // are placed.
    void SettleDamage(LONG source, LONG keyOrdinal);
    // Stops waiting for the damaged frames' pictures: they count as lost.
    void GiveUpPendingDamage();
    // Makes the waiting pictures up to the wanted one the output, in order, up to one that is held.
    void FlushWaiting();
    // The output shown before the step, kept aside while the step changes the output.
    void KeepStepPrevious();
    void RestoreStepPrevious();
    void ReleaseStepPrevious();
    void ClearWaiting();
    void UpdateReorderDelay();

    const AVCodec* m_codec = nullptr;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    BYTE* m_output = nullptr;         // heap block
    AVFrame* m_outputFrame = nullptr; // the output's decoded frame, when kept
    bool m_outputCopied = true;       // m_output holds the output picture
    DWORD m_openTime = 0;
    DWORD m_framesSinceOpen = 0;
    CFFmpegApi* m_api = nullptr;
    int32_t m_codecId = 0;
    int32_t m_callsSincePicture = 0;
    DWORD m_lengthAtOpen = 0;

    // Display order.
    LONG m_chainFed = 0;                   // frames handed in since the chain began
    LONG m_lastOrdinal = -1;               // number of the last picture that came out
    LONG m_target = kNoChainTarget;        // the wanted picture
    LONG m_outputOrdinal = -1;             // number of the output picture; -1: none of this chain
    int m_reorderDelay = 0;                // the context's reorder depth, as last seen
    LONG m_sentSinceOpen = 0;              // packets taken by the open context
    LONG m_receivedSinceOpen = 0;          // pictures it gave out
    bool m_reopenAtKey = false;            // a chain began: start it on a fresh context
    bool m_drained = false;                // the open context was drained and takes no packets
    LONG m_numberedLimit = kNoChainTarget; // after a gap: pictures numbered from here on are left out
    std::deque<WaitingPicture> m_waiting;  // in increasing number
    LONG m_outputSource = -1;              // the frame that carried the output; -1: not of this chain
    LONG m_placedOrdinal = -1;             // number of the last picture placed as output or withheld
    bool m_stepWithheld = false;           // the step's picture was withheld
    bool m_stepKept = false;               // m_stepPrevious holds the output before the step
    WaitingPicture m_stepPrevious;
    std::vector<DamagedRun> m_damaged; // in increasing number
    LONG m_lastKeyFed = 0;             // number of the last key frame handed in
    std::vector<BYTE*> m_spare;        // heap blocks of pictures no longer wanted, for reuse
    BYTE* m_scratch = nullptr;         // heap block for layout conversions
};

// The pixel layouts ConvertPictureToYV12 takes (AVPixelFormat values).
BOOL IsYV12ConvertibleFormat(int pixelFormat);

// Converts a decoded picture into 8-bit planar YV12 at target: width x height luma bytes, then V,
// then U, each (width / 2) x (height / 2), rows without gaps (target holds width x height x 3 / 2
// bytes). Takes planar YUV with any of the chroma subsamplings 4:2:0, 4:2:2, 4:4:0, 4:4:4, 4:1:1
// and 4:1:0 (chroma resampled with a box filter), monochrome (chroma set to 128), and planar GBR
// (converted with the BT.601 studio-range matrix), at 8 to 16 bits per sample (cut to the top 8).
// *scratch is a heap block (or null) the conversion may grow and keeps for the next call. FALSE
// for any other layout, planes that do not cover the picture, or no memory.
BOOL ConvertPictureToYV12(const AVFrame* frame, BYTE* target, BYTE** scratch);

// The creator the decoder factory makes this class with.
std::unique_ptr<CVideoDecoder> CreateFFmpegVideoDecoder(const VideoDecoderCreateParams& params);
