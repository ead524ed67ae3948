#include "decode/mpeg_ps_video_decoder.h"

#include <algorithm>
#include <cstring>
#include <exception>

CMpegPsVideoDecoder::CMpegPsVideoDecoder()
    : CVideoDecoder(kCodecTypeMpegPs), m_decoder(std::make_unique<CMpeg2Decoder>())
{
    ClearOutputHeader();
}

CMpegPsVideoDecoder::~CMpegPsVideoDecoder() = default;

void CMpegPsVideoDecoder::ClearOutputHeader()
{
    m_outputHeader.biWidth = 0;
    m_outputHeader.biHeight = 0;
    m_outputHeader.biSizeImage = 0;
}

void CMpegPsVideoDecoder::CloseEngines()
{
    m_decoder = std::make_unique<CMpeg2Decoder>();
    m_demux = MpegDemuxOutput{};
    m_open = false;
}

int CMpegPsVideoDecoder::Decode(const BYTE* data, int length)
{
    if (data == nullptr || length <= 0) {
        if (!m_open) {
            return 0;
        }
        const LONG before = m_nextOrdinal;
        const size_t waitingBefore = m_waiting.size();
        try {
            m_decoder->Flush([this](const Mpeg2FrameStore& store, const Mpeg2SequenceParameters& sequence) {
                PlacePicture(ConvertPicture(store, sequence));
            });
        } catch (const std::exception&) {
            CloseEngines();
            return 0;
        }
        return m_nextOrdinal != before || m_waiting.size() != waitingBefore ? 1 : 0;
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
    try {
        if (MpegDemultiplex(data, length, &m_demux) != MpegDemuxResult::Ok || m_demux.video.empty()) {
            return false;
        }
        const int size = static_cast<int>(m_demux.video.size());
        if (!m_open) {
            // The engines open on a buffer that brings the sequence header.
            int code = 0;
            int at = Mpeg2FindStartCode(m_demux.video.data(), size, 0, &code);
            while (code >= 0 && code != kMpeg2SequenceHeaderCode) {
                at = Mpeg2FindStartCode(m_demux.video.data(), size, at + 4, &code);
            }
            if (code != kMpeg2SequenceHeaderCode) {
                return false;
            }
            m_open = true;
        }
        // Pictures of a failed buffer are not shown.
        std::vector<Picture> pictures;
        const int damagedBefore = m_decoder->GetDamagedPictures();
        const bool decoded = m_decoder->Decode(
            m_demux.video.data(), size,
            [&pictures](const Mpeg2FrameStore& store, const Mpeg2SequenceParameters& sequence) {
                pictures.push_back(ConvertPicture(store, sequence));
            });
        if (!decoded || m_decoder->GetDamagedPictures() != damagedBefore) {
            return false;
        }
        for (Picture& picture : pictures) {
            PlacePicture(std::move(picture));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

CMpegPsVideoDecoder::Picture CMpegPsVideoDecoder::ConvertPicture(const Mpeg2FrameStore& store,
                                                                 const Mpeg2SequenceParameters& sequence)
{
    Picture picture;
    // The picture is the sequence's size, inside the stores' whole macroblocks; odd sizes lose
    // their last column or row so the chroma planes stay whole.
    const int width = std::min(sequence.horizontalSize, store.lumaWidth) & ~1;
    const int height = std::min(sequence.verticalSize, store.lumaHeight) & ~1;
    if (width == 0 || height == 0) {
        return picture; // a sequence one sample wide or high: no picture to show
    }
    picture.width = width;
    picture.height = height;
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    picture.pixels.resize(static_cast<size_t>(width) * height +
                          2 * static_cast<size_t>(chromaWidth) * chromaHeight);
    BYTE* out = picture.pixels.data();
    for (int y = 0; y < height; ++y, out += width) {
        std::memcpy(out, store.y.data() + static_cast<size_t>(y) * store.lumaWidth,
                    static_cast<size_t>(width));
    }
    // 4:2:0 stores hold height / 2 chroma rows; 4:2:2 and 4:4:4 stores hold height rows, two of
    // which make one output row. 4:4:4 columns are paired the same way.
    const bool fullRows = store.chromaHeight >= 2 * chromaHeight && sequence.chromaFormat != 1;
    const bool fullColumns = sequence.chromaFormat == 3;
    for (const std::vector<BYTE>* plane : {&store.cr, &store.cb}) {
        for (int y = 0; y < chromaHeight; ++y) {
            const BYTE* row0 = plane->data() + static_cast<size_t>(fullRows ? 2 * y : y) * store.chromaWidth;
            const BYTE* row1 = fullRows ? row0 + store.chromaWidth : row0;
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

BYTE* CMpegPsVideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    return m_output.empty() ? nullptr : m_output.data();
}

BOOL CMpegPsVideoDecoder::DrainPictures(BOOL /*complete*/)
{
    Decode(nullptr, 0);
    return TRUE;
}

void CMpegPsVideoDecoder::BeginChain()
{
    m_waiting.clear();
    m_chainFed = 0;
    m_nextOrdinal = 0;
    m_target = kNoChainTarget;
    m_outputOrdinal = -1;
    // An anchor picture held back for display order belongs to the frames before the chain.
    m_decoder->Reset();
}

void CMpegPsVideoDecoder::SetChainTarget(LONG ordinal)
{
    m_target = ordinal;
    while (!m_waiting.empty() && m_waiting.front().ordinal <= m_target) {
        MakeOutput(m_waiting.front());
        m_waiting.pop_front();
    }
}

BOOL CMpegPsVideoDecoder::HasChainTarget() const
{
    return m_target == kNoChainTarget || m_outputOrdinal == m_target ? TRUE : FALSE;
}

int CMpegPsVideoDecoder::GetReorderDelay() const
{
    return m_open ? 1 : 0;
}

void CMpegPsVideoDecoder::MakeOutput(Picture& picture)
{
    std::swap(m_output, picture.pixels);
    SetOutputSize(picture.width, picture.height);
    m_outputOrdinal = picture.ordinal;
}

void CMpegPsVideoDecoder::PlacePicture(Picture&& picture)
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

std::unique_ptr<CVideoDecoder> CreateMpegPsVideoDecoder(const VideoDecoderCreateParams& /*params*/)
{
    return std::make_unique<CMpegPsVideoDecoder>();
}
