#include "decode/ffmpeg_video_decoder.h"

#include "core/heap.h"
#include "core/scoped_lock.h"
#include "decode/ffmpeg_binding.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/tick.h"

#include <climits>
#include <cstring>
#include <memory>

namespace {

// Re-open rules.
constexpr DWORD kMaxFramesPerOpen = 1500;
constexpr DWORD kLongOpenMs = 30000;
constexpr DWORD kLongOpenMinFrames = 90;
// Bound on the send and receive rounds of one payload.
constexpr int kMaxDecodeRounds = 100;

// The vendor headers of H.264 payloads: a 40-byte stream header opening with "IMKH" in front of a
// key frame, followed by a block whose first word is 1; a 68-byte block whose first word is 1 and
// behind which an Annex B start code follows.
constexpr DWORD kImkhHeaderLength = 40;
constexpr DWORD kVendorBlockLength = 68;

DWORD ReadLe32(const BYTE* p)
{
    return static_cast<DWORD>(p[0]) | (static_cast<DWORD>(p[1]) << 8) | (static_cast<DWORD>(p[2]) << 16) |
           (static_cast<DWORD>(p[3]) << 24);
}

AVCodecID ToAVCodecID(int codecId)
{
    switch (codecId) {
    case kFFmpegCodecH264:
        return AV_CODEC_ID_H264;
    case kFFmpegCodecH263:
        return AV_CODEC_ID_H263;
    case kFFmpegCodecHevc:
        return AV_CODEC_ID_HEVC;
    default:
        return AV_CODEC_ID_NONE;
    }
}

} // namespace

CFFmpegVideoDecoder::CFFmpegVideoDecoder(int codecId) : CFFmpegVideoDecoder(codecId, GetFFmpegApi()) {}

CFFmpegVideoDecoder::CFFmpegVideoDecoder(int codecId, CFFmpegApi* api)
    : CVideoDecoder(kCodecTypeH264), m_api(api), m_codecId(codecId)
{
}

CFFmpegVideoDecoder::~CFFmpegVideoDecoder()
{
    CloseCodec();
    if (m_packet != nullptr && m_api != nullptr) {
        m_api->av_packet_free(&m_packet);
    }
    MemFreeAndClear(&m_output);
    // No open or close of another channel may still be running when the table is let go.
    {
        CScopedLock lock(GetFFmpegLock());
    }
    m_api = nullptr;
}

DWORD CFFmpegVideoDecoder::CurrentTick() const
{
    return GetTickCount();
}

int CFFmpegVideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

BYTE* CFFmpegVideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    return m_output;
}

BOOL CFFmpegVideoDecoder::OpenCodec(DWORD payloadLength)
{
    CScopedLock lock(GetFFmpegLock());
    CloseCodec();
    if (m_api != nullptr) {
        m_codec = m_api->avcodec_find_decoder(ToAVCodecID(m_codecId));
        if (m_codec != nullptr) {
            m_context = m_api->avcodec_alloc_context3(m_codec);
            m_frame = m_api->av_frame_alloc();
            if (m_packet == nullptr) {
                m_packet = m_api->av_packet_alloc();
            }
            if (m_context != nullptr && m_frame != nullptr && m_packet != nullptr) {
                // One picture out for each frame in: frame threading would hold pictures back.
                m_context->thread_count = 1;
                if (m_api->avcodec_open2(m_context, m_codec, nullptr) < 0) {
                    CloseCodec();
                }
            } else {
                CloseCodec();
            }
        }
        m_lengthAtOpen = payloadLength;
    }
    m_openTime = CurrentTick();
    m_framesSinceOpen = 0;
    return m_api != nullptr && m_codec != nullptr && m_context != nullptr && m_frame != nullptr;
}

void CFFmpegVideoDecoder::CloseCodec()
{
    CScopedLock lock(GetFFmpegLock());
    if (m_api != nullptr) {
        if (m_context != nullptr) {
            m_api->avcodec_free_context(&m_context);
        }
        if (m_frame != nullptr) {
            m_api->av_frame_free(&m_frame);
        }
    }
    m_context = nullptr;
    m_frame = nullptr;
    m_callsSincePicture = 0;
}

void CFFmpegVideoDecoder::StripVendorHeaders(const VideoFrameHeader* header, const BYTE*& payload,
                                             DWORD& length) const
{
    if (m_codecId != kFFmpegCodecH264 || length < kVendorHeaderMinLength) {
        return;
    }
    if (ReadFrameCodecTag(header, nullptr) == kFrameKindKey && std::memcmp(payload, "IMKH", 4) == 0 &&
        ReadLe32(payload + kImkhHeaderLength) == 1) {
        payload += kImkhHeaderLength;
        length -= kImkhHeaderLength;
    }
    // At least 160 bytes are left here, so the block and the start code behind it are present.
    if (ReadLe32(payload) == 1 && payload[kVendorBlockLength] == 0 && payload[kVendorBlockLength + 1] == 0 &&
        payload[kVendorBlockLength + 2] == 0 && payload[kVendorBlockLength + 3] == 1) {
        payload += kVendorBlockLength;
        length -= kVendorBlockLength;
    }
}

bool CFFmpegVideoDecoder::CopyPictureToYV12(const AVFrame* frame)
{
    // Only 8-bit 4:2:0 pictures can be handed out as YV12; other layouts give no picture.
    if (frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) {
        return false;
    }
    SetOutputSize(frame->width, frame->height);
    if (!IsValidImageSize(&m_outputHeader)) {
        return false;
    }
    const int width = frame->width;
    const int height = frame->height;
    const size_t lumaSize = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t size = lumaSize * 3 / 2;
    MemEnsureSize(&m_output, size, FALSE);
    if (m_output == nullptr) {
        return false;
    }
    BYTE* target = m_output;
    for (int row = 0; row < height; ++row) {
        std::memcpy(target, frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0],
                    static_cast<size_t>(width));
        target += width;
    }
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    for (int plane : {2, 1}) { // V, then U
        for (int row = 0; row < chromaHeight; ++row) {
            std::memcpy(target, frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane],
                        static_cast<size_t>(chromaWidth));
            target += chromaWidth;
        }
    }
    return true;
}

bool CFFmpegVideoDecoder::TakePicture()
{
    return m_api->avcodec_receive_frame(m_context, m_frame) == 0;
}

bool CFFmpegVideoDecoder::DecodePayload(const BYTE* payload, DWORD length)
{
    // An empty packet would put the decoder into draining mode: there is nothing to send.
    if (payload == nullptr || length == 0 || length > static_cast<DWORD>(INT_MAX)) {
        return false;
    }
    bool picture = false;
    m_packet->data = const_cast<BYTE*>(payload); // not owned: the decoder copies what it keeps
    m_packet->size = static_cast<int>(length);
    int sent = AVERROR(EAGAIN);
    for (int round = 0; round < kMaxDecodeRounds && sent == AVERROR(EAGAIN); ++round) {
        sent = m_api->avcodec_send_packet(m_context, m_packet);
        if (sent == AVERROR(EAGAIN)) {
            // Pictures are waiting: take them out, then offer the packet again.
            bool took = false;
            while (TakePicture()) {
                took = true;
                picture = CopyPictureToYV12(m_frame) || picture;
            }
            if (!took) {
                break;
            }
        }
    }
    if (sent >= 0) {
        for (int round = 0; round < kMaxDecodeRounds && TakePicture(); ++round) {
            picture = CopyPictureToYV12(m_frame) || picture;
        }
    }
    m_packet->data = nullptr;
    m_packet->size = 0;
    return picture;
}

int CFFmpegVideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    bool picture = false;
    if (m_api != nullptr && header != nullptr) {
        try {
            DWORD length = header->biSizeImage;
            if (IsKeyFrameKind(ReadFrameCodecTag(header, nullptr))) {
                const uint64_t at = m_lengthAtOpen;
                const uint64_t now = length;
                if (m_codec == nullptr || 3 * now < at || 3 * at < now ||
                    m_framesSinceOpen > kMaxFramesPerOpen ||
                    (CurrentTick() - m_openTime > kLongOpenMs && m_framesSinceOpen > kLongOpenMinFrames)) {
                    OpenCodec(length);
                }
            }
            if (m_codec != nullptr && m_context != nullptr && payload != nullptr) {
                StripVendorHeaders(header, payload, length);
                picture = DecodePayload(payload, length);
                if (picture) {
                    m_callsSincePicture = 0;
                }
            }
        } catch (CException* e) {
            e->Delete();
            picture = false;
        }
    }
    ++m_framesSinceOpen;
    ++m_callsSincePicture;
    if (m_callsSincePicture < kCallsWithoutPictureLimit) {
        return 1;
    }
    CloseCodec();
    return picture ? 1 : 0;
}

std::unique_ptr<CVideoDecoder> CreateFFmpegVideoDecoder(const VideoDecoderCreateParams& params)
{
    return std::make_unique<CFFmpegVideoDecoder>(params.ffmpegCodec);
}
