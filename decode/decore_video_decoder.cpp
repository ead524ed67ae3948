#include "decode/decore_video_decoder.h"

#include "codecs/mpeg/start_codes.h"
#include "decode/video_frame_header.h"

#include <algorithm>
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
    : CDisplayOrderDecoder(kCodecTypeMpeg2), m_api(std::move(api))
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
    ClearOutputHeader();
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
    if (data == nullptr || length <= 0 || length > kMaxFrameLength) {
        return 0;
    }
    const int kind = GetMpegFrameKind(data, length);
    const bool key = kind == kMpegFrameKey;
    // The reference picture the interface holds comes before a key frame that continues the chain.
    if (key && m_sinceKey >= 1 && m_target != kNoChainTarget) {
        const LONGLONG held = static_cast<LONGLONG>(m_keyOrdinal) + m_sinceKey;
        TakeHeldPicture(static_cast<LONG>(std::min<LONGLONG>(held, kNoChainTarget - 1)));
    }
    const LONG ordinal = m_chainFed;
    if (m_chainFed < kNoChainTarget - 1) {
        ++m_chainFed;
    }
    const int result = DecodePacket(data, length, key);
    if (result == 0) {
        return 0;
    }
    if (key) {
        m_keyOrdinal = ordinal;
        m_sinceKey = 0;
    } else if (m_sinceKey >= 0 && m_sinceKey < kNoChainTarget / 2) {
        ++m_sinceKey;
    }
    if (kind != kMpegFrameB) {
        m_lastReference.assign(data, data + length);
    }
    // The picture that came out: the key frame's own, then (after its repeat) one per frame.
    LONG number = ordinal;
    if (m_sinceKey == kDrained || m_sinceKey == 1) {
        return result;
    }
    if (m_sinceKey >= 2) {
        number = static_cast<LONG>(
            std::min<LONGLONG>(static_cast<LONGLONG>(m_keyOrdinal) + m_sinceKey - 1, kNoChainTarget - 1));
    } else if (m_sinceKey == 0) {
        number = m_keyOrdinal;
    }
    Picture picture;
    if (!CopyPicture(&picture)) {
        return 0;
    }
    picture.ordinal = number;
    PlacePicture(std::move(picture));
    return result;
}

int CDecoreVideoDecoder::DecodePacket(const BYTE* data, int length, bool key)
{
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
        if (key) {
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
            return 0; // a picture of no size is no picture
        }
        m_pictureWidth = width;
        m_pictureHeight = height;
        return result;
    } catch (...) {
        // std::bad_alloc for the buffer, or whatever the interface raised.
        return 0;
    }
}

bool CDecoreVideoDecoder::CopyPicture(Picture* picture)
{
    try {
        const int width = m_pictureWidth;
        const int height = m_pictureHeight;
        const BYTE* pixels = m_api->GetYUVBuffer();
        if (pixels == nullptr) {
            return false;
        }
        const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
        picture->pixels.assign(pixels, pixels + bytes);
        picture->width = width;
        picture->height = height;
        return true;
    } catch (...) {
        return false;
    }
}

bool CDecoreVideoDecoder::TakeHeldPicture(LONG ordinal)
{
    m_sinceKey = kDrained;
    if (m_lastReference.empty()) {
        return false;
    }
    // The reference frame decoded again as a predicted one: the interface hands out the picture it
    // held and keeps a picture of no use, which is never shown.
    const std::vector<BYTE> reference = std::move(m_lastReference);
    m_lastReference.clear();
    if (DecodePacket(reference.data(), static_cast<int>(reference.size()), false) == 0) {
        return false;
    }
    Picture picture;
    if (!CopyPicture(&picture)) {
        return false;
    }
    picture.ordinal = ordinal;
    PlacePicture(std::move(picture));
    return true;
}

void CDecoreVideoDecoder::BeginChain()
{
    CDisplayOrderDecoder::BeginChain();
    m_keyOrdinal = 0;
    m_sinceKey = kNoKeyFrame;
    m_lastReference.clear();
}

int CDecoreVideoDecoder::GetReorderDelay() const
{
    return m_sinceKey >= 0 ? 1 : 0;
}

BOOL CDecoreVideoDecoder::DrainPictures(BOOL complete)
{
    if (m_sinceKey < 1) {
        m_sinceKey = m_sinceKey == kNoKeyFrame ? kNoKeyFrame : kDrained;
        return TRUE;
    }
    // With a frame missing, the held picture may come after the missing frame's in display order:
    // it cannot be numbered surely and is left out.
    if (!complete) {
        m_sinceKey = kDrained;
        return TRUE;
    }
    // A held picture that cannot be taken out leaves the picture before it: nothing is lost that
    // had come out.
    const LONGLONG held = static_cast<LONGLONG>(m_keyOrdinal) + m_sinceKey;
    TakeHeldPicture(static_cast<LONG>(std::min<LONGLONG>(held, kNoChainTarget - 1)));
    return TRUE;
}

std::unique_ptr<CVideoDecoder> CreateDecoreVideoDecoder(const VideoDecoderCreateParams& /*params*/)
{
    return std::make_unique<CDecoreVideoDecoder>();
}
