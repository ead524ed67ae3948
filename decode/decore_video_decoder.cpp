#include "decode/decore_video_decoder.h"

#include "codecs/mpeg/start_codes.h"
#include "decode/video_frame_header.h"

#include <array>
#include <cstring>
#include <mutex>
#include <new>

namespace {

struct ChannelSlots {
    std::mutex lock;
    std::array<bool, CDecoreVideoDecoder::kChannelCount> taken{};
};

ChannelSlots& Slots()
{
    static ChannelSlots slots;
    return slots;
}

// The first free slot, now taken; kNoChannelSlot when all are.
int TakeChannelSlot()
{
    ChannelSlots& slots = Slots();
    std::lock_guard<std::mutex> guard(slots.lock);
    for (int i = 0; i < CDecoreVideoDecoder::kChannelCount; ++i) {
        if (!slots.taken[static_cast<size_t>(i)]) {
            slots.taken[static_cast<size_t>(i)] = true;
            return i;
        }
    }
    return CDecoreVideoDecoder::kNoChannelSlot;
}

void GiveBackChannelSlot(int slot) noexcept
{
    if (slot < 0 || slot >= CDecoreVideoDecoder::kChannelCount) {
        return;
    }
    ChannelSlots& slots = Slots();
    std::lock_guard<std::mutex> guard(slots.lock);
    slots.taken[static_cast<size_t>(slot)] = false;
}

} // namespace

CDecoreVideoDecoder::CDecoreVideoDecoder() : CDecoreVideoDecoder(std::make_unique<CDecoreApi>()) {}

CDecoreVideoDecoder::CDecoreVideoDecoder(std::unique_ptr<CDecoreApi> api)
    : CVideoDecoder(kCodecTypeMpeg2), m_api(std::move(api))
{
    if (m_api == nullptr) {
        m_api = std::make_unique<CDecoreApi>();
    }
    m_channelSlot = TakeChannelSlot();
    Open();
}

void CDecoreVideoDecoder::Open()
{
    try {
        m_api->AddRef();
        m_api->SetUseChannelCount(kChannelCount);
        m_api->Initialize(1); // planar output
    } catch (...) {
        // An interface that fails here fails every frame later.
    }
    m_outputHeader.biWidth = 0;
    m_outputHeader.biHeight = 0;
    m_outputHeader.biSizeImage = 0;
}

CDecoreVideoDecoder::~CDecoreVideoDecoder()
{
    try {
        m_api->EndStream();
        m_api->MemFree();
        m_api->Deinitialize();
        m_api->RemoveRef();
    } catch (...) {
    }
    GiveBackChannelSlot(m_channelSlot);
    m_api.reset();
}

int CDecoreVideoDecoder::Decode(const BYTE* data, int length)
{
    m_havePicture = false;
    if (data == nullptr || length <= 0 || length > kMaxFrameLength) {
        return 0;
    }
    try {
        // The stream and the zero bytes behind it.
        m_input.resize(static_cast<size_t>(length) + kDecoreStreamPadding);
        std::memcpy(m_input.data(), data, static_cast<size_t>(length));
        std::memset(m_input.data() + length, 0, kDecoreStreamPadding);

        const int channel = m_channelSlot == kNoChannelSlot ? 0 : m_channelSlot;
        m_streamReady = m_api->StartMemoryStream(m_input.data(), length, channel) > 0 ? 1 : 0;
        if (!m_streamReady) {
            return 0;
        }
        m_api->SetRandomAccessbyOffset(0, 0);
        if (GetMpegFrameKind(data, length) == kMpegFrameKey) {
            if (m_api->PreDecoding1(1, 0) != 0) {
                m_api->MemAlloc();
            }
            m_api->PreDecoding2();
        } else {
            m_api->GetHeader();
        }
        const int result = m_api->DecodePicture();
        if (result == 0) {
            return 0;
        }
        const int width = m_api->GetPictureWidth();
        const int height = m_api->GetPictureHeight();
        if (width <= 0 || height <= 0 || width > kMaxPictureSize || height > kMaxPictureSize) {
            SetOutputSize(0, 0);
            return 0; // a picture of no size is no picture
        }
        SetOutputSize(width, height);
        m_havePicture = true;
        return result;
    } catch (...) {
        // std::bad_alloc for the buffer, or whatever the interface raised.
        return 0;
    }
}

BYTE* CDecoreVideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    if (!m_havePicture) {
        return nullptr;
    }
    try {
        return m_api->GetYUVBuffer();
    } catch (...) {
        return nullptr;
    }
}

std::unique_ptr<CVideoDecoder> CreateDecoreVideoDecoder(const VideoDecoderCreateParams& /*params*/)
{
    return std::make_unique<CDecoreVideoDecoder>();
}
