#include "decode/mpeg4_video_decoder.h"

#include <cstring>

CMpeg4VideoDecoder::CMpeg4VideoDecoder(int mapMode)
    : CVideoDecoder(kCodecTypeMpeg4), m_context(std::make_unique<Mpeg4DecoderContext>()), m_mapMode(mapMode)
{
    ClearOutputHeader();
}

CMpeg4VideoDecoder::~CMpeg4VideoDecoder()
{
    Mpeg4DecoderClose(m_context.get());
}

void CMpeg4VideoDecoder::ClearOutputHeader()
{
    m_outputHeader.biWidth = 0;
    m_outputHeader.biHeight = 0;
    m_outputHeader.biSizeImage = 0;
}

int CMpeg4VideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

int CMpeg4VideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    ++m_chainFed;
    if (header == nullptr || payload == nullptr || header->biSizeImage == 0 ||
        header->biSizeImage > 0x7FFFFFFFu) {
        ClearOutputHeader();
        return 0;
    }
    const BOOL eFlag = header->biCompression == MAKEFOURCC('M', 'P', '4', 'E');
    const int result = DecodePayload(payload, static_cast<int>(header->biSizeImage), eFlag);
    if (result < 0 || (result == 0 && GetReorderDelay() == 0)) {
        ClearOutputHeader();
        return 0;
    }
    return 1;
}

BYTE* CMpeg4VideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    return m_output.empty() ? nullptr : m_output.data();
}

BOOL CMpeg4VideoDecoder::DrainPictures(BOOL /*complete*/)
{
    if (m_contextOpen && Mpeg4FlushFrame(m_context.get())) {
        CopyMpeg4Picture();
    }
    return TRUE;
}

void CMpeg4VideoDecoder::BeginChain()
{
    m_waiting.clear();
    m_chainFed = 0;
    m_nextOrdinal = 0;
    m_target = kNoChainTarget;
    m_outputOrdinal = -1;
    // An anchor picture held back for display order belongs to the frames before the chain.
    m_context->anchorHeld = 0;
}

void CMpeg4VideoDecoder::SetChainTarget(LONG ordinal)
{
    m_target = ordinal;
    while (!m_waiting.empty() && m_waiting.front().ordinal <= m_target) {
        MakeOutput(m_waiting.front());
        m_waiting.pop_front();
    }
}

BOOL CMpeg4VideoDecoder::HasChainTarget() const
{
    return m_target == kNoChainTarget || m_outputOrdinal == m_target ? TRUE : FALSE;
}

int CMpeg4VideoDecoder::GetReorderDelay() const
{
    return m_contextOpen && !m_context->low_delay && !m_context->short_video_header ? 1 : 0;
}

void CMpeg4VideoDecoder::MakeOutput(Picture& picture)
{
    std::swap(m_output, picture.pixels);
    SetOutputSize(picture.width, picture.height);
    m_outputOrdinal = picture.ordinal;
    if (m_mapMode) {
        std::swap(m_mapEntries, picture.mapEntries);
        m_mapColumns = picture.mapColumns;
        m_mapRows = picture.mapRows;
    }
}

void CMpeg4VideoDecoder::PlacePicture(Picture&& picture)
{
    picture.ordinal = m_nextOrdinal < kNoChainTarget - 1 ? m_nextOrdinal++ : m_nextOrdinal;
    if (picture.ordinal <= m_target) {
        MakeOutput(picture);
        return;
    }
    if (m_waiting.size() >= kMaxWaitingPictures) {
        m_waiting.pop_front();
    }
    m_waiting.push_back(std::move(picture));
}

BOOL CMpeg4VideoDecoder::OpenOrReuseStream(const BYTE* data, int length)
{
    int headerLength = 0;
    const BYTE* header = FindMpeg4VolHeader(data, length, &headerLength);
    bool changed = false;
    if (header != nullptr && headerLength > 0) {
        if (m_streamHeader.size() != static_cast<size_t>(headerLength) ||
            std::memcmp(m_streamHeader.data(), header, static_cast<size_t>(headerLength)) != 0) {
            m_streamHeader.assign(header, header + headerLength);
            changed = true;
        }
    }
    if (!changed && m_contextOpen) {
        return Mpeg4OpenStream(m_context.get(), data, static_cast<SIZE_T>(length)) == 0;
    }
    Mpeg4DecoderClose(m_context.get());
    m_contextOpen = FALSE;
    const int status = Mpeg4DecoderInit(m_context.get(), data, static_cast<SIZE_T>(length), 1);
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
    return DecodePayload(data, length, eFlag) > 0 ? 1 : 0;
}

int CMpeg4VideoDecoder::DecodePayload(const BYTE* data, int length, BOOL eFlag)
{
    if (data == nullptr || length <= 0 || !OpenOrReuseStream(data, length)) {
        return -1;
    }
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
    Picture picture;
    picture.width = m_context->width;
    picture.height = m_context->height;
    const int width = picture.width;
    const int height = picture.height;
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    picture.pixels.resize(static_cast<size_t>(width) * height +
                          2 * static_cast<size_t>(chromaWidth) * chromaHeight);
    BYTE* out = picture.pixels.data();
    for (int y = 0; y < height; ++y, out += width) {
        std::memcpy(out, store->y + static_cast<ptrdiff_t>(y) * store->yStep, static_cast<size_t>(width));
    }
    for (int y = 0; y < chromaHeight; ++y, out += chromaWidth) {
        std::memcpy(out, store->cr + static_cast<ptrdiff_t>(y) * store->crStep,
                    static_cast<size_t>(chromaWidth));
    }
    for (int y = 0; y < chromaHeight; ++y, out += chromaWidth) {
        std::memcpy(out, store->cb + static_cast<ptrdiff_t>(y) * store->cbStep,
                    static_cast<size_t>(chromaWidth));
    }
    if (m_mapMode) {
        picture.mapEntries = m_context->mapEntries;
        picture.mapColumns = m_context->mbColumns;
        picture.mapRows = m_context->mbRows;
    }
    PlacePicture(std::move(picture));
    return TRUE;
}

std::unique_ptr<CVideoDecoder> CreateMpeg4VideoDecoder(const VideoDecoderCreateParams& /*params*/)
{
    return std::make_unique<CMpeg4VideoDecoder>(0);
}

BOOL ProbeMpeg4FrameSize(const BYTE* data, int length, int* width, int* height)
{
    int w = 0;
    int h = 0;
    if (data != nullptr && length > 0) {
        auto context = std::make_unique<Mpeg4DecoderContext>();
        if (Mpeg4DecoderInit(context.get(), data, static_cast<SIZE_T>(length), 0) == 0) {
            w = context->width;
            h = context->height;
        }
        Mpeg4DecoderClose(context.get());
    }
    if (width != nullptr) {
        *width = w;
    }
    if (height != nullptr) {
        *height = h;
    }
    return w > 0 && h > 0;
}
