#include "decode/mpeg_ps_video_decoder.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

CMpegPsVideoDecoder::CMpegPsVideoDecoder() : CDisplayOrderDecoder(kCodecTypeMpegPs) {}

CMpegPsVideoDecoder::~CMpegPsVideoDecoder()
{
    CloseEngines();
}

bool CMpegPsVideoDecoder::OpenEngines(const BYTE* data, int length)
{
    CloseEngines();
    if (MpegSourceOpen(data, length, &m_source) == 0) {
        return false;
    }
    m_demux = MpegDemuxCreate(&m_source);
    if (m_demux == nullptr) {
        CloseEngines();
        return false;
    }
    MpegDemuxRefillStreams(m_demux);
    if (Mpeg2DecoderCreate(&m_context) == 0 || Mpeg2DecoderOpen(m_context, m_demux) == 0) {
        CloseEngines();
        return false;
    }
    return true;
}

void CMpegPsVideoDecoder::CloseEngines()
{
    Mpeg2DecoderClose(m_context);
    Mpeg2DecoderFree(&m_context);
    if (m_demux != nullptr) {
        MpegDemuxDestroy(m_demux);
        m_demux = nullptr;
    }
    MpegSourceClear(&m_source);
}

int CMpegPsVideoDecoder::Decode(const BYTE* data, int length)
{
    if (data == nullptr || length <= 0) {
        if (m_context == nullptr) {
            return 0;
        }
        const Mpeg2FrameRecord* record = nullptr;
        try {
            record = Mpeg2DecodeLastFrame(m_context);
        } catch (const std::exception&) {
            CloseEngines();
            return 0;
        }
        if (record == nullptr) {
            return 0;
        }
        PlaceNextPicture(ConvertPicture(*record));
        return 1;
    }
    ++m_chainFed;
    if (!DecodeBuffer(data, length)) {
        CloseEngines();
        ClearOutputHeader();
        return 0;
    }
    return 1;
}

bool CMpegPsVideoDecoder::DecodeBuffer(const BYTE* data, int length)
{
    // The engines may look ahead of the data; the zero bytes behind it end any such look.
    m_input.resize(static_cast<size_t>(length) + kMpegPsInputPadding);
    std::memcpy(m_input.data(), data, static_cast<size_t>(length));
    std::memset(m_input.data() + length, 0, kMpegPsInputPadding);
    // Pictures of a failed buffer are not shown.
    std::vector<Picture> pictures;
    auto take = [this, &pictures] {
        if (const Mpeg2FrameRecord* record = Mpeg2GetOutputFrame(m_context)) {
            pictures.push_back(ConvertPicture(*record));
        }
    };
    try {
        if (m_context == nullptr) {
            if (!OpenEngines(m_input.data(), length)) {
                return false;
            }
            take();
        } else {
            MpegSourceSetData(m_input.data(), length, &m_source);
            if (MpegDemuxReset(m_demux, &m_source) == 0) {
                return false;
            }
            MpegDemuxRefillStreams(m_demux);
        }
        while (Mpeg2DecodeNextFrame(m_context) != 0) {
            take();
        }
        if (Mpeg2GetDecodeStatus(m_context) != Mpeg2DecodeStatus::EndOfData) {
            Mpeg2DecoderRelease(m_context);
            return false;
        }
    } catch (const std::exception&) {
        return false; // MpegEndOfData: the demultiplexer ran past the end of the buffer
    }
    for (Picture& picture : pictures) {
        PlaceNextPicture(std::move(picture));
    }
    return true;
}

CMpegPsVideoDecoder::Picture CMpegPsVideoDecoder::ConvertPicture(const Mpeg2FrameRecord& record) const
{
    Picture picture;
    // The picture is the sequence's size, inside the stores' whole macroblocks; odd sizes lose
    // their last column or row so the chroma planes stay whole.
    const int width = std::min(Mpeg2GetWidth(m_context), record.lumaWidth) & ~1;
    const int height = std::min(Mpeg2GetHeight(m_context), record.lumaHeight) & ~1;
    if (width <= 0 || height <= 0) {
        return picture; // a sequence one sample wide or high: no picture to show
    }
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    BYTE* out = CopyPlaneRows(picture.Allocate(width, height), record.luma, record.lumaStep, width, height);
    // 4:2:0 stores hold height / 2 chroma rows; 4:2:2 and 4:4:4 stores hold height rows, two of
    // which make one output row. 4:4:4 columns are paired the same way.
    const bool fullRows = record.chromaBlockCount != 2 && record.crHeight >= 2 * chromaHeight;
    const bool fullColumns = record.chromaBlockCount == 8;
    const std::pair<const BYTE*, int> planes[] = {{record.cr, record.crStep}, {record.cb, record.cbStep}};
    for (const auto& [plane, step] : planes) {
        for (int y = 0; y < chromaHeight; ++y) {
            const BYTE* row0 = plane + static_cast<size_t>(fullRows ? 2 * y : y) * step;
            const BYTE* row1 = fullRows ? row0 + step : row0;
            for (int x = 0; x < chromaWidth; ++x, ++out) {
                if (fullColumns) {
                    const int sum = row0[2 * x] + row0[2 * x + 1] + row1[2 * x] + row1[2 * x + 1];
                    *out = static_cast<BYTE>((sum + 2) / 4);
                } else {
                    *out = static_cast<BYTE>((row0[x] + row1[x] + 1) / 2);
                }
            }
        }
    }
    return picture;
}

BOOL CMpegPsVideoDecoder::DrainPictures(BOOL /*complete*/)
{
    // One held picture comes out per flush; a lone field's frame may come before the last anchor.
    for (size_t i = 0; i <= kMaxWaitingPictures && Decode(nullptr, 0) != 0; ++i) {
    }
    return TRUE;
}

void CMpegPsVideoDecoder::BeginChain()
{
    CDisplayOrderDecoder::BeginChain();
    // An anchor picture held back for display order belongs to the frames before the chain.
    Mpeg2DecoderRestart(m_context);
}

int CMpegPsVideoDecoder::GetReorderDelay() const
{
    return m_context != nullptr ? 1 : 0;
}

std::unique_ptr<CVideoDecoder> CreateMpegPsVideoDecoder(const VideoDecoderCreateParams& /*params*/)
{
    return std::make_unique<CMpegPsVideoDecoder>();
}
