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
    if (header == nullptr || payload == nullptr || header->biSizeImage == 0 ||
        header->biSizeImage > 0x7FFFFFFFu) {
        ClearOutputHeader();
        return 0;
    }
    const BOOL eFlag = header->biCompression == MAKEFOURCC('M', 'P', '4', 'E');
    if (!DecodeMpeg4Payload(payload, static_cast<int>(header->biSizeImage), eFlag)) {
        ClearOutputHeader();
        return 0;
    }
    SetOutputSize(m_context->width, m_context->height);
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
    if (!m_contextOpen || !Mpeg4FlushFrame(m_context.get())) {
        return TRUE;
    }
    if (!CopyMpeg4Picture()) {
        return FALSE;
    }
    SetOutputSize(m_context->width, m_context->height);
    return TRUE;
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
    if (data == nullptr || length <= 0 || !OpenOrReuseStream(data, length)) {
        return 0;
    }
    m_context->eFlag = eFlag ? 1 : 0;
    if (Mpeg4DecodeFrame(m_context.get()) != 0) {
        return 0;
    }
    return CopyMpeg4Picture();
}

BOOL CMpeg4VideoDecoder::CopyMpeg4Picture()
{
    const Mpeg4FrameStore* store = Mpeg4GetOutputStore(m_context.get());
    if (store == nullptr) {
        return FALSE;
    }
    const int width = m_context->width;
    const int height = m_context->height;
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    m_output.resize(static_cast<size_t>(width) * height +
                    2 * static_cast<size_t>(chromaWidth) * chromaHeight);
    BYTE* out = m_output.data();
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
        m_mapEntries = m_context->mapEntries;
        m_mapColumns = m_context->mbColumns;
        m_mapRows = m_context->mbRows;
    }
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
