/*
 * Wraps the built-in MPEG-4 engine in the display-order decoder. DecodeFrame and
 * DecodeMpeg4Payload go through DecodePayload, which opens or reuses the engine stream, decodes
 * one frame, and copies the engine's output store into a YV12 picture. The base class then numbers
 * and places that picture. The last stream header seen is kept so that a changed configuration
 * reopens the engine, and DrainPictures pulls out the picture the engine holds back. In map mode
 * each picture carries the engine's macroblock map, which MakeOutput moves into the decoder when
 * the picture becomes the output.
 */
#include "decode/mpeg4_video_decoder.h"

#include <cstring>

CMpeg4VideoDecoder::CMpeg4VideoDecoder(int mapMode)
    : CDisplayOrderDecoder(kCodecTypeMpeg4), m_context(std::make_unique<Mpeg4DecoderContext>()),
      m_mapMode(mapMode)
{
}

CMpeg4VideoDecoder::~CMpeg4VideoDecoder()
{
    Mpeg4DecoderClose(m_context.get());
}

int CMpeg4VideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

int CMpeg4VideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    // Counted before any check, so rejected frames are counted too.
    ++m_chainFed;
    // Sizes above 0x7FFFFFFF are refused because the length is passed on as int.
    if (header == nullptr || payload == nullptr || header->biSizeImage == 0 ||
        header->biSizeImage > 0x7FFFFFFFu) {
        ClearOutputHeader();
        return 0;
    }
    const BOOL eFlag = header->biCompression == MAKEFOURCC('M', 'P', '4', 'E');
    const int result = DecodePayload(payload, static_cast<int>(header->biSizeImage), eFlag);
    // A frame without a new picture fails only when there is no reorder delay. With delay 1, an
    // I-VOP's picture comes out only with the next I- or P-VOP.
    if (result < 0 || (result == 0 && GetReorderDelay() == 0)) {
        ClearOutputHeader();
        return 0;
    }
    return 1;
}

BOOL CMpeg4VideoDecoder::DrainPictures(BOOL /*complete*/)
{
    // Nothing to drain before a stream is open; complete is not used and the result is always
    // TRUE.
    if (m_contextOpen && Mpeg4FlushFrame(m_context.get())) {
        CopyMpeg4Picture();
    }
    return TRUE;
}

void CMpeg4VideoDecoder::BeginChain()
{
    CDisplayOrderDecoder::BeginChain();
    // An anchor picture held back for display order belongs to the frames before the chain.
    m_context->anchorHeld = 0;
}

int CMpeg4VideoDecoder::GetReorderDelay() const
{
    // 0 until a stream is open, then 1 only for layers with low_delay 0 that are not
    // short-video-header streams.
    return m_contextOpen && !m_context->low_delay && !m_context->short_video_header ? 1 : 0;
}

void CMpeg4VideoDecoder::MakeOutput(Mpeg4DisplayPicture& picture)
{
    CDisplayOrderDecoder::MakeOutput(picture);
    if (m_mapMode) {
        // Swapped rather than copied, so the picture is left holding the previous map.
        std::swap(m_mapEntries, picture.mapEntries);
        m_mapColumns = picture.mapColumns;
        m_mapRows = picture.mapRows;
    }
}

BOOL CMpeg4VideoDecoder::OpenOrReuseStream(const BYTE* data, int length)
{
    int headerLength = 0;
    const BYTE* header = FindMpeg4VolHeader(data, length, &headerLength);
    bool changed = false;
    // A frame with no layer header keeps the stored one, so it reuses an open stream.
    if (header != nullptr && headerLength > 0) {
        if (m_streamHeader.size() != static_cast<size_t>(headerLength) ||
            std::memcmp(m_streamHeader.data(), header, static_cast<size_t>(headerLength)) != 0) {
            m_streamHeader.assign(header, header + headerLength);
            changed = true;
        }
    }
    // Reuse succeeds only when Mpeg4OpenStream returns 0.
    if (!changed && m_contextOpen) {
        return Mpeg4OpenStream(m_context.get(), data, static_cast<SIZE_T>(length)) == 0;
    }
    // Reached on changed headers, or while no stream is open even for a frame without headers; the
    // old context is closed first.
    Mpeg4DecoderClose(m_context.get());
    m_contextOpen = FALSE;
    const int status = Mpeg4DecoderInit(m_context.get(), data, static_cast<SIZE_T>(length), 1);
    // mapMode is stored on every setup, and the count below includes failed setups.
    m_context->mapMode = m_mapMode;
    ++m_streamOpenCount;
    if (status != 0) {
        // The next frame with these same headers tries again.
        m_streamHeader.clear();
        return FALSE;
    }
    m_contextOpen = TRUE;
    return TRUE;
}

int CMpeg4VideoDecoder::DecodeMpeg4Payload(const BYTE* data, int length, BOOL eFlag)
{
    // Failure and no new picture both give 0 here.
    return DecodePayload(data, length, eFlag) > 0 ? 1 : 0;
}

int CMpeg4VideoDecoder::DecodePayload(const BYTE* data, int length, BOOL eFlag)
{
    if (data == nullptr || length <= 0 || !OpenOrReuseStream(data, length)) {
        return -1;
    }
    // Set for this frame after the stream is opened; every call sets it again.
    m_context->eFlag = eFlag ? 1 : 0;
    if (Mpeg4DecodeFrame(m_context.get()) != 0) {
        return -1;
    }
    return CopyMpeg4Picture() ? 1 : 0;
}

BOOL CMpeg4VideoDecoder::CopyMpeg4Picture()
{
    const Mpeg4FrameStore* store = Mpeg4GetOutputStore(m_context.get());
    if (store == nullptr) {
        return FALSE;
    }
    Mpeg4DisplayPicture picture;
    const int width = m_context->width;
    const int height = m_context->height;
    BYTE* out = picture.Allocate(width, height);
    // Planes go Y, Cr, Cb, with chroma halved by integer division: 352 x 288 gives 101376 luma
    // bytes and two 176 x 144 planes of 25344.
    out = CopyPlaneRows(out, store->y, store->yStep, width, height);
    out = CopyPlaneRows(out, store->cr, store->crStep, width / 2, height / 2);
    CopyPlaneRows(out, store->cb, store->cbStep, width / 2, height / 2);
    if (m_mapMode) {
        // The map is copied from the engine, so it stays with this picture while the engine
        // decodes further frames.
        picture.mapEntries = m_context->mapEntries;
        picture.mapColumns = m_context->mbColumns;
        picture.mapRows = m_context->mbRows;
    }
    PlaceNextPicture(std::move(picture));
    return TRUE;
}

std::unique_ptr<CVideoDecoder> CreateMpeg4VideoDecoder(const VideoDecoderCreateParams& /*params*/)
{
    // Params are ignored and map mode is off.
    return std::make_unique<CMpeg4VideoDecoder>(0);
}

BOOL ProbeMpeg4FrameSize(const BYTE* data, int length, int* width, int* height)
{
    int w = 0;
    int h = 0;
    if (data != nullptr && length > 0) {
        // Uses a separate context, so the decoder's own stream is untouched; the context is closed
        // whether or not setup succeeded.
        auto context = std::make_unique<Mpeg4DecoderContext>();
        if (Mpeg4DecoderInit(context.get(), data, static_cast<SIZE_T>(length), 0) == 0) {
            w = context->width;
            h = context->height;
        }
        Mpeg4DecoderClose(context.get());
    }
    // Outputs are written even when data is null, as 0 x 0.
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return w > 0 && h > 0;
}
