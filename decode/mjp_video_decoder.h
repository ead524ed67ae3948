// CMjpVideoDecoder: the motion-JPEG codec (codec type 3). Key frames ("MJPG") are whole JPEG
// pictures; predicted ("MJPP") and bidirectional ("MJPB") frames code only the macroblocks that
// changed and take the others, by the frame's reference map (codecs/jpeg/macroblock_map.h), from
// the last key picture (entry 1) or the last predicted picture (entries 2 and 3). A frame without a
// map marks its reference macroblocks by colour: luma 128 and Cr 128 (entry 1) or 96 (entry 2),
// each within 1.
//
// Predicted payloads may be compressed (tags "MJPP" and "MJPB" only), little-endian:
//   FF A0, int32 expanded length L, int32 compressed length C, then C bytes: the first 4 bytes
//   as they are, then literal bytes, where FF A2 n (n a 16-bit count) repeats the 4 input bytes
//   before the marker n times and FF A1 n the 5 bytes before it.
// Payloads that begin with two zero bytes are MPEG-4 pictures, decoded by the built-in MPEG-4
// engine in map mode, whose reference map then stands for the frame's.
#pragma once

#include "codecs/jpeg/jpeg_decoder.h"
#include "codecs/jpeg/macroblock_map.h"
#include "decode/mpeg4_video_decoder.h"
#include "decode/video_decoder.h"

#include <memory>
#include <mutex>
#include <vector>

class CMjpVideoDecoder : public CVideoDecoder {
public:
    CMjpVideoDecoder();
    ~CMjpVideoDecoder() override;

    int Decode(const BYTE* data, int length) override;
    // Always 1; the output picture of a frame that did not decode is null.
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override;
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override;

    // The reference kind of macroblock i of the current picture: by the map when the frame had one,
    // else by the picture's colour marks.
    int BlockReference(int index) const;

    // The largest expanded length accepted.
    static constexpr int kMaxExpandedLength = 0x1E00000;

private:
    BYTE* DecodeMjpPicture(const VideoFrameHeader* header, const BYTE* payload);
    BYTE* DecodeMpeg4Picture(const VideoFrameHeader* header, const BYTE* data, int length);
    bool PrepareBuffers(const VideoFrameHeader* header);
    void ApplyReferenceBlocks(BYTE* picture);
    void FreeBuffers();

    mutable std::mutex m_lock;
    BYTE* m_current = nullptr; // MemAllocate block, decoded into by the JPEG decoder
    std::vector<BYTE> m_lastKey;
    std::vector<BYTE> m_lastPredicted;
    int m_width = 0;
    int m_height = 0;
    int m_mbColumns = 0;
    int m_mbRows = 0;
    int m_mbCount = 0;
    std::vector<int> m_lumaOffsets;
    std::vector<int> m_chroma1Offsets;
    std::vector<int> m_chroma2Offsets;
    std::vector<BYTE> m_expansion;
    CJpegDecoder m_jpeg;
    std::unique_ptr<CMpeg4VideoDecoder> m_mpeg4; // made with the first MPEG-4 picture
    CMacroblockMap m_mpeg4Map;
    const CMacroblockMap* m_currentMap = nullptr;
    BYTE* m_picture = nullptr;
    BITMAPINFOHEADER* m_pictureHeader = nullptr;
};

// Expands a compressed predicted payload: in holds C compressed bytes, out room for L. TRUE when
// the walk met no error and wrote exactly L bytes. A literal that would pass L, a repeat block that
// would reach L, and a 5-byte repeat with fewer than 5 bytes before it are errors.
BOOL ExpandMjpPayload(BYTE* out, const BYTE* in, int compressedLength, int expandedLength);

// The recorder-side counterpart: compresses length bytes of in into out (room for length bytes; the
// result is never longer) and returns the bytes written. The first 4 bytes are copied; then every 4
// input bytes equal to the last 4 output bytes are counted, and a pending count is written as FF A2
// and the 16-bit count before the next literal byte and at the end; the last bytes that make no
// whole block are copied. The 5-byte form is never written.
int CompressMjpPayload(BYTE* out, const BYTE* in, int length);

std::unique_ptr<CVideoDecoder> CreateMjpVideoDecoder(const VideoDecoderCreateParams& params);
