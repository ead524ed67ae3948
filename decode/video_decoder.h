// The video decoder abstraction and the choice of decoder per stored frame.
//
// Every decoder class derives from CVideoDecoder. The frame decoder feeds it stored frames (header
// and payload, see decode/video_frame_header.h), or for the MPEG stream codecs PES packets and
// program-stream buffers, and takes back planar YV12 pictures: the Y plane (width x height bytes),
// then V, then U, each chroma plane width/2 x height/2, rows without gaps. The output header is a
// BITMAPINFOHEADER with biSize 40, 3 planes, 12 bits per pixel and the compression "YV12"; each
// decoded picture fills in its width, height and biSizeImage (width x height x 3 / 2).
//
// CVideoDecoderFactory keeps the current decoder of one channel and re-creates it when the codec of
// the incoming frames changes. The decoder classes plug in through RegisterVideoDecoderClass; a
// class that is not registered yields no decoder, which the frame decoder treats as an unknown
// codec. A registration made from a static initialiser runs only when the class's object file is
// linked into the program.
#pragma once

#include "decode/video_frame_header.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

#include <memory>

// The output picture plane by plane: Y, V, U (the order of the YV12 block), each with the distance
// in bytes from one row to the next. The chroma planes are width / 2 x height / 2.
struct VideoPicturePlanes {
    const BYTE* plane[3] = {nullptr, nullptr, nullptr};
    int stride[3] = {0, 0, 0};
    LONG width = 0;
    LONG height = 0;
};

class CVideoDecoder {
public:
    CVideoDecoder(const CVideoDecoder&) = delete;
    CVideoDecoder& operator=(const CVideoDecoder&) = delete;
    virtual ~CVideoDecoder();

    // Decodes one stored frame (header and payload in one buffer of length bytes), or for the MPEG
    // types one PES packet or program-stream buffer. Nonzero on success; the base returns 0.
    virtual int Decode(const BYTE* data, int length);
    // Decodes a frame whose payload lies apart from its header; the payload holds header->biSizeImage
    // bytes. Nonzero on success; the base returns 0.
    virtual int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload);
    // The picture buffer of the last decoded picture, with *outputHeader pointed at the decoder's
    // output header (when outputHeader is not null). The base returns null.
    virtual BYTE* GetOutput(BITMAPINFOHEADER** outputHeader);
    // The output header alone (as GetOutput points it out), without making a picture buffer that
    // is made only when asked for. The default asks GetOutput.
    virtual const BITMAPINFOHEADER* PeekOutputHeader()
    {
        BITMAPINFOHEADER* header = nullptr;
        GetOutput(&header);
        return header;
    }
    // The last decoded picture plane by plane, valid as long as the GetOutput block would be. A
    // decoder whose pictures have row gaps gives them out here without making the gapless block.
    // FALSE (and *planes cleared) when there is no picture. The default describes the GetOutput
    // block.
    virtual BOOL GetOutputPlanes(VideoPicturePlanes* planes)
    {
        *planes = VideoPicturePlanes{};
        BITMAPINFOHEADER* header = nullptr;
        BYTE* pixels = GetOutput(&header);
        if (pixels == nullptr || header == nullptr || header->biWidth < 2 || header->biHeight < 2) {
            return FALSE;
        }
        const size_t lumaBytes = static_cast<size_t>(header->biWidth) * static_cast<size_t>(header->biHeight);
        planes->width = header->biWidth;
        planes->height = header->biHeight;
        planes->plane[0] = pixels;
        planes->plane[1] = pixels + lumaBytes;
        planes->plane[2] = pixels + lumaBytes + lumaBytes / 4;
        planes->stride[0] = static_cast<int>(header->biWidth);
        planes->stride[1] = planes->stride[2] = static_cast<int>(header->biWidth / 2);
        return TRUE;
    }

    // The codec type the class was made for (decode/video_frame_header.h).
    int GetCodecType() const noexcept { return m_codecType; }

    // Display order.
    //
    // Stored frames are kept in decoding order. In streams with B-frames a decoder gives a picture
    // out only some frames after the frame that carries it, and gives the pictures out in display
    // order. Such a decoder numbers, from the key frame a chain of frames starts at, the frames
    // handed to Decode (0 for the key frame) and the pictures it gives out: with the closed groups
    // of pictures that recorders write, picture p in display order comes out as the p-th picture
    // after the key frame, and it is the one to show for the chain's frame p. A caller names the
    // picture it wants (SetChainTarget); pictures numbered up to it become the output as they come
    // out (the latest kept, so a picture that never comes leaves the one before it), and later
    // ones wait in a short queue until the target moves on to them. A decoder whose pictures come
    // out with their frames keeps the defaults below: every picture is the output, no delay.

    // The next frame handed in is the key frame a chain starts at: waiting pictures are dropped and
    // the numbering starts again; until SetChainTarget every picture becomes the output.
    virtual void BeginChain();
    // Frames handed in since the chain began (all frames since construction before any chain).
    virtual LONG GetChainFramesFed() const;
    // Makes the chain's picture `ordinal` the one wanted and begins a step (the frames handed in
    // and the pictures given out until the next call); waiting pictures up to it become the output.
    virtual void SetChainTarget(LONG ordinal);
    virtual LONG GetChainTarget() const;
    // TRUE when the output is the wanted picture, or no picture is named.
    virtual BOOL HasChainTarget() const;
    // The number of frames the decoder may need beyond a frame before that frame's picture comes
    // out (0: every picture comes out with its frame).
    virtual int GetReorderDelay() const;
    // No frame follows: gives out every picture still held. Frames handed in later produce
    // nothing until the next key frame. complete: the frames handed in are the whole stream (the
    // end of the footage, or the stream of this codec ends); FALSE when the next frame exists but
    // cannot be given (damaged, unreadable). A picture that comes out at a display position the
    // missing frame's picture may have taken (frames handed in minus the reorder delay, or later)
    // cannot be numbered surely and is then left out. FALSE when a picture that came out could not
    // be delivered.
    virtual BOOL DrainPictures(BOOL complete);

    // Where the output picture came from, and frames that failed their check.
    //
    // A frame that failed its check may still be handed in as a frame after the one shown, so that
    // the pictures before it come out numbered surely. In streams with B-frames a picture coded in
    // such a frame, or in a frame decoded from it, may come out as the picture of an earlier frame.
    // A decoder that knows which frame carried each picture never shows such a picture: when the
    // picture a step would show (SetChainTarget begins a step) is decoded from a damaged frame, or
    // cannot be numbered surely because a damaged frame's picture never came out, the output goes
    // back to the picture in place before the step, and the step is marked withheld.

    // Frames of the chain from number `ordinal` on (the next frame handed in, or an earlier one) up
    // to the next key frame failed their check. The base ignores it.
    virtual void SetChainDamagedFrom(LONG ordinal);
    // TRUE when the picture the last step would have shown was withheld (see above).
    virtual BOOL IsOutputWithheld() const;
    // The chain number of the frame that carried the output picture (0 for the chain's key frame);
    // -1 when the decoder does not know it, or the output is not a picture of the chain. The base
    // knows nothing: its pictures come out with their frames.
    virtual LONG GetOutputSourceFrame() const;

protected:
    // Sets the codec type and the YV12 output header with no picture yet.
    explicit CVideoDecoder(int codecType) noexcept;

    // Fills the output header's width, height and biSizeImage (width x height x 3 / 2) for a picture.
    void SetOutputSize(int width, int height) noexcept;

    // The usual Decode of a class that decodes stored frames: checks that the header is complete and
    // that biSize + biSizeImage bytes are present, then calls DecodeFrame with a copy of the header
    // and the payload 40 bytes behind the start. 0 without calling DecodeFrame when the frame does not
    // fit in length.
    int DecodeStoredFrame(const BYTE* data, int length);

    int m_codecType;
    BITMAPINFOHEADER m_outputHeader;
};

// The compression tag of the output pictures.
inline constexpr DWORD kYV12FourCC = MAKEFOURCC('Y', 'V', '1', '2');

// The decoder classes the factory creates.
enum class VideoDecoderClass {
    Decore,    // codec type 2, MPEG-2 PES packets
    Mjp,       // codec type 3
    Mpeg4,     // codec type 4, made without macroblock map
    Jpeg,      // codec type 5, plain frames
    TiledJpeg, // codec type 5, frames with the tiled flag
    Jpeg2000,  // codec type 6
    Hik,       // codec type 7
    FFmpeg,    // codec types 8, 9 (H.264), 11 (H.263), 12 (HEVC); the object reports type 8
    MpegPs,    // codec type 10, program-stream buffers
};
inline constexpr int kVideoDecoderClassCount = 9;

// The codec numbers handed to the FFmpeg class (the FFmpeg decoder class maps them onto its
// library's codec ids).
inline constexpr int kFFmpegCodecH264 = 28;
inline constexpr int kFFmpegCodecH263 = 5;
inline constexpr int kFFmpegCodecHevc = 0x48323635; // "H265" as a big-endian tag

// What a creator is given.
struct VideoDecoderCreateParams {
    int codecType;          // the frame's codec type
    int ffmpegCodec;        // for the FFmpeg class: one of kFFmpegCodec*, else 0
    int jpegFastDecompress; // for the two JPEG classes: the "JPEGFastDecompress" setting
};

// Makes a decoder object; may return null or throw (std::exception or an MFC CException*), both of
// which leave no decoder.
using VideoDecoderCreator = std::unique_ptr<CVideoDecoder> (*)(const VideoDecoderCreateParams& params);

// Installs the creator of a class (null removes it) and returns the one it replaces. Safe to call
// from static initialisers and from any thread.
VideoDecoderCreator RegisterVideoDecoderClass(VideoDecoderClass decoderClass, VideoDecoderCreator creator);

// The class that decodes a codec type, and the parameters it is made with. False for types 0, 1 and
// above 12, which have no decoder.
BOOL GetVideoDecoderClass(int codecType, BOOL tiledFrame, int jpegFastDecompress,
                          VideoDecoderClass* decoderClass, VideoDecoderCreateParams* params);

// A new decoder for the codec type; null when the type has no decoder, its class is not registered,
// the creator returned none or threw (the exception is caught here).
std::unique_ptr<CVideoDecoder> CreateVideoDecoder(int codecType, BOOL tiledFrame, int jpegFastDecompress);

// The decoder choice of one channel's frame decoder, run under the frame decoder's lock at the start
// of every decode.
class CVideoDecoderFactory {
public:
    CVideoDecoderFactory() = default;
    CVideoDecoderFactory(const CVideoDecoderFactory&) = delete;
    CVideoDecoderFactory& operator=(const CVideoDecoderFactory&) = delete;

    // Returns the codec type now in force (0 when the frame's tag is unrecognised). A null frame
    // changes nothing. The current decoder is kept while the frame's codec type equals the recorded
    // one and, for JPEG frames, while tiledFrame (the frame flag recorded for this frame) agrees with
    // the kind of the current decoder; otherwise it is destroyed and a decoder for the new type is
    // made (none for types without a decoder or an unregistered class). The frame's type is then
    // recorded, also when no decoder was made, except when creating threw: then the earlier type
    // stays recorded and is returned. length is the number of bytes readable at frame.
    int CreateDecoderForFrame(const void* frame, SIZE_T length, BOOL tiledFrame, int jpegFastDecompress);

    // Destroys the current decoder and forgets the recorded type.
    void Reset() noexcept;

    CVideoDecoder* GetDecoder() const noexcept { return m_decoder.get(); }
    int GetCodecType() const noexcept { return m_codecType; }
    BOOL IsCurrentTiled() const noexcept { return m_currentIsTiled; }

private:
    std::unique_ptr<CVideoDecoder> m_decoder;
    int m_codecType = 0;
    BOOL m_currentIsTiled = FALSE;
};
