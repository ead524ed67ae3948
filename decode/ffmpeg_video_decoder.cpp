#include "decode/ffmpeg_video_decoder.h"

#include "core/byte_order.h"
#include "core/heap.h"
#include "core/scoped_lock.h"
#include "decode/ffmpeg_binding.h"
#include "platform/mfc/exceptions.h"
#include "platform/win32/tick.h"

extern "C" {
#include <libavutil/pixfmt.h>
}
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <algorithm>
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

// The packet time stamp that numbers a frame in its chain: the number shifted left by one, the
// low bit set for a key frame.
int64_t MakeFrameTag(LONG ordinal, bool key)
{
    return static_cast<int64_t>(ordinal) * 2 + (key ? 1 : 0);
}

LONG NextOrdinal(LONG ordinal)
{
    return ordinal < CFFmpegVideoDecoder::kNoChainTarget - 1 ? ordinal + 1 : ordinal;
}

// ---- picture layouts --------------------------------------------------------------------------

enum class LayoutKind { Yuv, Gray, Gbr };

struct PictureLayout {
    AVPixelFormat format;
    int bits;   // bits per sample: 8 in bytes, 9..16 in 16-bit words of this machine's byte order
    int shiftX; // chroma subsampling as a power of two
    int shiftY;
    LayoutKind kind;
};

// The planar layouts libavcodec's H.264, HEVC and H.263 decoders give out. The full-range "J"
// formats are taken as they are, as the plain 4:2:0 one always was.
constexpr PictureLayout kPictureLayouts[] = {
    {AV_PIX_FMT_YUV420P, 8, 1, 1, LayoutKind::Yuv},    {AV_PIX_FMT_YUVJ420P, 8, 1, 1, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV422P, 8, 1, 0, LayoutKind::Yuv},    {AV_PIX_FMT_YUVJ422P, 8, 1, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV444P, 8, 0, 0, LayoutKind::Yuv},    {AV_PIX_FMT_YUVJ444P, 8, 0, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV440P, 8, 0, 1, LayoutKind::Yuv},    {AV_PIX_FMT_YUVJ440P, 8, 0, 1, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV411P, 8, 2, 0, LayoutKind::Yuv},    {AV_PIX_FMT_YUVJ411P, 8, 2, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV410P, 8, 2, 2, LayoutKind::Yuv},    {AV_PIX_FMT_GRAY8, 8, 0, 0, LayoutKind::Gray},
    {AV_PIX_FMT_GBRP, 8, 0, 0, LayoutKind::Gbr},       {AV_PIX_FMT_YUV420P9, 9, 1, 1, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV420P10, 10, 1, 1, LayoutKind::Yuv}, {AV_PIX_FMT_YUV420P12, 12, 1, 1, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV420P14, 14, 1, 1, LayoutKind::Yuv}, {AV_PIX_FMT_YUV420P16, 16, 1, 1, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV422P9, 9, 1, 0, LayoutKind::Yuv},   {AV_PIX_FMT_YUV422P10, 10, 1, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV422P12, 12, 1, 0, LayoutKind::Yuv}, {AV_PIX_FMT_YUV422P14, 14, 1, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV422P16, 16, 1, 0, LayoutKind::Yuv}, {AV_PIX_FMT_YUV444P9, 9, 0, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV444P10, 10, 0, 0, LayoutKind::Yuv}, {AV_PIX_FMT_YUV444P12, 12, 0, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV444P14, 14, 0, 0, LayoutKind::Yuv}, {AV_PIX_FMT_YUV444P16, 16, 0, 0, LayoutKind::Yuv},
    {AV_PIX_FMT_YUV440P10, 10, 0, 1, LayoutKind::Yuv}, {AV_PIX_FMT_YUV440P12, 12, 0, 1, LayoutKind::Yuv},
    {AV_PIX_FMT_GRAY9, 9, 0, 0, LayoutKind::Gray},     {AV_PIX_FMT_GRAY10, 10, 0, 0, LayoutKind::Gray},
    {AV_PIX_FMT_GRAY12, 12, 0, 0, LayoutKind::Gray},   {AV_PIX_FMT_GRAY14, 14, 0, 0, LayoutKind::Gray},
    {AV_PIX_FMT_GRAY16, 16, 0, 0, LayoutKind::Gray},   {AV_PIX_FMT_GBRP9, 9, 0, 0, LayoutKind::Gbr},
    {AV_PIX_FMT_GBRP10, 10, 0, 0, LayoutKind::Gbr},    {AV_PIX_FMT_GBRP12, 12, 0, 0, LayoutKind::Gbr},
    {AV_PIX_FMT_GBRP14, 14, 0, 0, LayoutKind::Gbr},    {AV_PIX_FMT_GBRP16, 16, 0, 0, LayoutKind::Gbr},
};

const PictureLayout* FindPictureLayout(int format)
{
    for (const PictureLayout& layout : kPictureLayouts) {
        if (layout.format == format) {
            return &layout;
        }
    }
    return nullptr;
}

// A plane size after subsampling by 2^shift, rounded up as libavcodec lays planes out.
int SubsampledSize(int size, int shift)
{
    return (size + (1 << shift) - 1) >> shift;
}

// True when plane i of the frame holds width x height samples of bytesPerSample bytes.
bool PlaneCovers(const AVFrame* frame, int plane, int width, int height, int bytesPerSample)
{
    return frame->data[plane] != nullptr && frame->linesize[plane] > 0 && width > 0 && height > 0 &&
           static_cast<int64_t>(frame->linesize[plane]) >= static_cast<int64_t>(width) * bytesPerSample;
}

// Samples of `bits` bits cut to their top 8: the factor libyuv's 16-to-8 conversion multiplies by
// before dropping the low 16 bits.
int ScaleTo8Bits(int bits)
{
    return 1 << (24 - bits);
}

void PlaneTo8Bits(const uint8_t* source, int sourceStride, int bits, uint8_t* target, int targetStride,
                  int width, int height)
{
    if (bits == 8) {
        libyuv::CopyPlane(source, sourceStride, target, targetStride, width, height);
    } else {
        libyuv::Convert16To8Plane(reinterpret_cast<const uint16_t*>(source), sourceStride / 2, target,
                                  targetStride, ScaleTo8Bits(bits), width, height);
    }
}

// Grows the scratch block to at least size bytes; false without memory.
bool EnsureScratch(BYTE** scratch, size_t size)
{
    if (size == 0) {
        return true;
    }
    MemEnsureSize(scratch, size, FALSE);
    return *scratch != nullptr;
}

bool ConvertYuv(const AVFrame* frame, const PictureLayout& layout, BYTE* target, BYTE** scratch)
{
    const int width = frame->width;
    const int height = frame->height;
    const int bytes = layout.bits > 8 ? 2 : 1;
    const int sourceChromaWidth = SubsampledSize(width, layout.shiftX);
    const int sourceChromaHeight = SubsampledSize(height, layout.shiftY);
    if (!PlaneCovers(frame, 0, width, height, bytes) ||
        !PlaneCovers(frame, 1, sourceChromaWidth, sourceChromaHeight, bytes) ||
        !PlaneCovers(frame, 2, sourceChromaWidth, sourceChromaHeight, bytes)) {
        return false;
    }
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    // Where the source is already halved in a direction, the rounded-up extra sample of an odd size
    // is left out, as the YV12 planes have none.
    const int usedWidth = layout.shiftX == 1 ? chromaWidth : sourceChromaWidth;
    const int usedHeight = layout.shiftY == 1 ? chromaHeight : sourceChromaHeight;
    const bool resample = usedWidth != chromaWidth || usedHeight != chromaHeight;
    const size_t chromaSize = static_cast<size_t>(chromaWidth) * static_cast<size_t>(chromaHeight);
    if (resample && layout.bits > 8 && !EnsureScratch(scratch, chromaSize * 2)) {
        return false;
    }

    PlaneTo8Bits(frame->data[0], frame->linesize[0], layout.bits, target, width, width, height);
    if (chromaSize == 0) {
        return true;
    }
    BYTE* chroma = target + static_cast<size_t>(width) * static_cast<size_t>(height);
    for (int plane : {2, 1}) { // V, then U
        if (!resample) {
            PlaneTo8Bits(frame->data[plane], frame->linesize[plane], layout.bits, chroma, chromaWidth,
                         chromaWidth, chromaHeight);
        } else if (layout.bits == 8) {
            libyuv::ScalePlane(frame->data[plane], frame->linesize[plane], usedWidth, usedHeight, chroma,
                               chromaWidth, chromaWidth, chromaHeight, libyuv::kFilterBox);
        } else {
            auto* scaled = reinterpret_cast<uint16_t*>(*scratch);
            libyuv::ScalePlane_16(reinterpret_cast<const uint16_t*>(frame->data[plane]),
                                  frame->linesize[plane] / 2, usedWidth, usedHeight, scaled, chromaWidth,
                                  chromaWidth, chromaHeight, libyuv::kFilterBox);
            libyuv::Convert16To8Plane(scaled, chromaWidth, chroma, chromaWidth, ScaleTo8Bits(layout.bits),
                                      chromaWidth, chromaHeight);
        }
        chroma += chromaSize;
    }
    return true;
}

bool ConvertGray(const AVFrame* frame, const PictureLayout& layout, BYTE* target)
{
    const int width = frame->width;
    const int height = frame->height;
    if (!PlaneCovers(frame, 0, width, height, layout.bits > 8 ? 2 : 1)) {
        return false;
    }
    PlaneTo8Bits(frame->data[0], frame->linesize[0], layout.bits, target, width, width, height);
    const size_t chromaSize = static_cast<size_t>(width / 2) * static_cast<size_t>(height / 2);
    std::memset(target + static_cast<size_t>(width) * static_cast<size_t>(height), 128, 2 * chromaSize);
    return true;
}

bool ConvertGbr(const AVFrame* frame, const PictureLayout& layout, BYTE* target, BYTE** scratch)
{
    const int width = frame->width;
    const int height = frame->height;
    const int bytes = layout.bits > 8 ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        if (!PlaneCovers(frame, plane, width, height, bytes)) {
            return false;
        }
    }
    // Scratch: the three planes at 8 bits (R, G, B), the interleaved RGB picture, then the U and V
    // planes the converter writes with the rounded-up chroma size.
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    const int fullChromaWidth = SubsampledSize(width, 1);
    const int fullChromaHeight = SubsampledSize(height, 1);
    const size_t fullChroma = static_cast<size_t>(fullChromaWidth) * static_cast<size_t>(fullChromaHeight);
    if (!EnsureScratch(scratch, 6 * area + 2 * fullChroma)) {
        return false;
    }
    BYTE* red = *scratch;
    BYTE* green = red + area;
    BYTE* blue = green + area;
    BYTE* rgb = blue + area;
    BYTE* u = rgb + 3 * area;
    BYTE* v = u + fullChroma;
    // libavcodec's planar GBR: plane 0 green, 1 blue, 2 red.
    PlaneTo8Bits(frame->data[0], frame->linesize[0], layout.bits, green, width, width, height);
    PlaneTo8Bits(frame->data[1], frame->linesize[1], layout.bits, blue, width, width, height);
    PlaneTo8Bits(frame->data[2], frame->linesize[2], layout.bits, red, width, width, height);
    libyuv::MergeRGBPlane(red, width, green, width, blue, width, rgb, width * 3, width, height);
    if (libyuv::RAWToI420(rgb, width * 3, target, width, u, fullChromaWidth, v, fullChromaWidth, width,
                          height) != 0) {
        return false;
    }
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    BYTE* chroma = target + area;
    if (chromaWidth > 0 && chromaHeight > 0) {
        libyuv::CopyPlane(v, fullChromaWidth, chroma, chromaWidth, chromaWidth, chromaHeight);
        libyuv::CopyPlane(u, fullChromaWidth, chroma + static_cast<size_t>(chromaWidth) * chromaHeight,
                          chromaWidth, chromaWidth, chromaHeight);
    }
    return true;
}

} // namespace

BOOL IsYV12ConvertibleFormat(int pixelFormat)
{
    return FindPictureLayout(pixelFormat) != nullptr ? TRUE : FALSE;
}

BOOL ConvertPictureToYV12(const AVFrame* frame, BYTE* target, BYTE** scratch)
{
    if (frame == nullptr || target == nullptr || scratch == nullptr || frame->width <= 0 ||
        frame->height <= 0) {
        return FALSE;
    }
    const PictureLayout* layout = FindPictureLayout(frame->format);
    if (layout == nullptr) {
        return FALSE;
    }
    switch (layout->kind) {
    case LayoutKind::Yuv:
        return ConvertYuv(frame, *layout, target, scratch) ? TRUE : FALSE;
    case LayoutKind::Gray:
        return ConvertGray(frame, *layout, target) ? TRUE : FALSE;
    case LayoutKind::Gbr:
        return ConvertGbr(frame, *layout, target, scratch) ? TRUE : FALSE;
    }
    return FALSE;
}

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
    if (m_outputFrame != nullptr && m_api != nullptr) {
        m_api->av_frame_free(&m_outputFrame);
    }
    ClearWaiting();
    ReleaseStepPrevious();
    for (BYTE*& block : m_spare) {
        MemFreeAndClear(&block);
    }
    m_spare.clear();
    MemFreeAndClear(&m_scratch);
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
    if (m_outputFrame != nullptr && !m_outputCopied) {
        if (!ConvertInto(&m_output, m_outputFrame)) {
            return nullptr;
        }
        m_outputCopied = true;
    }
    return m_output;
}

BOOL CFFmpegVideoDecoder::GetOutputPlanes(VideoPicturePlanes* planes)
{
    if (m_outputFrame == nullptr) {
        return CVideoDecoder::GetOutputPlanes(planes);
    }
    *planes = VideoPicturePlanes{};
    planes->width = m_outputFrame->width;
    planes->height = m_outputFrame->height;
    // YV12 order: Y, V, U.
    const int order[3] = {0, 2, 1};
    for (int plane = 0; plane < 3; ++plane) {
        planes->plane[plane] = m_outputFrame->data[order[plane]];
        planes->stride[plane] = m_outputFrame->linesize[order[plane]];
    }
    return TRUE;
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
    m_sentSinceOpen = 0;
    m_receivedSinceOpen = 0;
    m_drained = false;
}

void CFFmpegVideoDecoder::StripVendorHeaders(const VideoFrameHeader* header, const BYTE*& payload,
                                             DWORD& length) const
{
    if (m_codecId != kFFmpegCodecH264 || length < kVendorHeaderMinLength) {
        return;
    }
    if (ReadFrameCodecTag(header, nullptr) == kFrameKindKey && std::memcmp(payload, "IMKH", 4) == 0 &&
        LoadUInt32LE(payload + kImkhHeaderLength) == 1) {
        payload += kImkhHeaderLength;
        length -= kImkhHeaderLength;
    }
    // At least 160 bytes are left here, so the block and the start code behind it are present.
    if (LoadUInt32LE(payload) == 1 && payload[kVendorBlockLength] == 0 &&
        payload[kVendorBlockLength + 1] == 0 && payload[kVendorBlockLength + 2] == 0 &&
        payload[kVendorBlockLength + 3] == 1) {
        payload += kVendorBlockLength;
        length -= kVendorBlockLength;
    }
}

// ---- pictures out ------------------------------------------------------------------------------

bool CFFmpegVideoDecoder::ConvertInto(BYTE** block, const AVFrame* frame)
{
    if (frame->width < 1 || frame->width > kMaxFrameWidth || frame->height < 1 ||
        frame->height > kMaxFrameHeight || !IsYV12ConvertibleFormat(frame->format)) {
        return false;
    }
    const size_t size = static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height) * 3 / 2;
    MemEnsureSize(block, size, FALSE);
    return *block != nullptr && ConvertPictureToYV12(frame, *block, &m_scratch);
}

bool CFFmpegVideoDecoder::IsKeptAsFrame(const AVFrame* frame)
{
    // Even sizes only: the chroma planes then cover exactly width / 2 x height / 2.
    if ((frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) || frame->width < 2 ||
        frame->width > kMaxFrameWidth || frame->height < 2 || frame->height > kMaxFrameHeight ||
        (frame->width & 1) != 0 || (frame->height & 1) != 0 || frame->buf[0] == nullptr) {
        return false;
    }
    for (int plane = 0; plane < 3; ++plane) {
        if (frame->data[plane] == nullptr ||
            frame->linesize[plane] < (plane == 0 ? frame->width : frame->width / 2)) {
            return false;
        }
    }
    return true;
}

void CFFmpegVideoDecoder::ReleasePicture(WaitingPicture& picture)
{
    if (picture.pixels != nullptr) {
        m_spare.push_back(picture.pixels);
        picture.pixels = nullptr;
    }
    if (picture.frame != nullptr && m_api != nullptr) {
        m_api->av_frame_free(&picture.frame);
    }
    picture.frame = nullptr;
}

void CFFmpegVideoDecoder::MakeOutput(WaitingPicture& picture)
{
    m_placedOrdinal = picture.ordinal;
    if (picture.withheld) {
        // Never shown: the output goes back to the one before the step.
        if (m_stepKept) {
            RestoreStepPrevious();
        }
        m_stepWithheld = true;
        ReleasePicture(picture);
        return;
    }
    m_stepWithheld = false;
    if (!m_stepKept) {
        KeepStepPrevious();
    }
    // A kept frame brings no block: the output's block stays, to be filled when asked for.
    if (picture.frame == nullptr) {
        std::swap(m_output, picture.pixels);
    }
    std::swap(m_outputFrame, picture.frame);
    std::swap(m_outputCopied, picture.copied);
    SetOutputSize(picture.width, picture.height);
    m_outputOrdinal = picture.ordinal;
    m_outputSource = picture.source;
    ReleasePicture(picture);
}

bool CFFmpegVideoDecoder::IsDecodedFromDamaged(LONG source) const
{
    return std::any_of(m_damaged.begin(), m_damaged.end(),
                       [source](const DamagedRun& run) { return source >= run.first && source < run.end; });
}

bool CFFmpegVideoDecoder::IsNumberPending(LONG ordinal) const
{
    return std::any_of(m_damaged.begin(), m_damaged.end(), [ordinal](const DamagedRun& run) {
        return !run.lost && !run.missing.empty() && ordinal >= run.numberedFrom && ordinal < run.end;
    });
}

bool CFFmpegVideoDecoder::IsNumberLost(LONG ordinal) const
{
    return std::any_of(m_damaged.begin(), m_damaged.end(), [ordinal](const DamagedRun& run) {
        return run.lost && ordinal >= run.numberedFrom && ordinal < run.end;
    });
}

void CFFmpegVideoDecoder::KeepStepPrevious()
{
    // Moved aside, not copied. A kept frame takes its frame; the block, only its conversion, stays
    // for the next output to be converted into.
    ReleaseStepPrevious();
    m_stepPrevious.frame = m_outputFrame;
    m_stepPrevious.copied = m_outputFrame == nullptr;
    if (m_outputFrame == nullptr) {
        m_stepPrevious.pixels = m_output;
        m_output = nullptr;
    }
    m_stepPrevious.width = m_outputHeader.biWidth;
    m_stepPrevious.height = m_outputHeader.biHeight;
    m_stepPrevious.ordinal = m_outputOrdinal;
    m_stepPrevious.source = m_outputSource;
    m_outputFrame = nullptr;
    m_outputCopied = true;
    m_stepKept = true;
}

void CFFmpegVideoDecoder::RestoreStepPrevious()
{
    WaitingPicture current;
    current.frame = m_outputFrame;
    if (m_stepPrevious.frame == nullptr) {
        current.pixels = m_output;
        m_output = m_stepPrevious.pixels;
    }
    // Otherwise the block stays, to be converted again from the frame when asked for.
    ReleasePicture(current);
    m_outputFrame = m_stepPrevious.frame;
    m_outputCopied = m_stepPrevious.copied;
    SetOutputSize(m_stepPrevious.width, m_stepPrevious.height);
    m_outputOrdinal = m_stepPrevious.ordinal;
    m_outputSource = m_stepPrevious.source;
    m_stepPrevious = WaitingPicture{};
    m_stepKept = false;
}

void CFFmpegVideoDecoder::ReleaseStepPrevious()
{
    if (m_stepKept) {
        ReleasePicture(m_stepPrevious);
        m_stepPrevious = WaitingPicture{};
        m_stepKept = false;
    }
}

void CFFmpegVideoDecoder::ClearWaiting()
{
    for (WaitingPicture& picture : m_waiting) {
        ReleasePicture(picture);
    }
    m_waiting.clear();
    // A few blocks are kept for reuse; the rest go back to the heap.
    while (m_spare.size() > static_cast<size_t>(kMaxWaitingPictures)) {
        MemFreeAndClear(&m_spare.back());
        m_spare.pop_back();
    }
}

bool CFFmpegVideoDecoder::DeliverPicture(AVFrame* frame)
{
    LONG ordinal = NextOrdinal(m_lastOrdinal);
    LONG keyOrdinal = -1;
    // A key frame's picture opens its group of pictures: it takes its own frame's number, whatever
    // was lost or added before it.
    if (frame->pts != AV_NOPTS_VALUE && frame->pts >= 0 && (frame->pts & 1) != 0) {
        if ((frame->pts >> 1) < static_cast<int64_t>(m_chainFed)) {
            ordinal = keyOrdinal = static_cast<LONG>(frame->pts >> 1);
        }
    }
    // After a gap in the stream this picture's number is not sure.
    if (ordinal >= m_numberedLimit) {
        return true;
    }
    // Pictures that wait with this number or a later one were numbered wrongly.
    while (!m_waiting.empty() && m_waiting.back().ordinal >= ordinal) {
        ReleasePicture(m_waiting.back());
        m_waiting.pop_back();
    }
    m_lastOrdinal = ordinal;

    // The frame that carried the picture, from its time stamp; without one the last frame handed
    // in, the latest it can be.
    LONG source = m_chainFed - 1;
    if (frame->pts != AV_NOPTS_VALUE && frame->pts >= 0 &&
        (frame->pts >> 1) < static_cast<int64_t>(m_chainFed)) {
        source = static_cast<LONG>(frame->pts >> 1);
    }
    SettleDamage(source, keyOrdinal);
    if (IsNumberPending(ordinal) && m_waiting.size() >= static_cast<size_t>(kMaxWaitingPictures)) {
        // No room to wait any longer for the damaged frames' pictures.
        GiveUpPendingDamage();
    }

    // Converted into a block of its own, so that a failure leaves the output as it was.
    WaitingPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    picture.ordinal = ordinal;
    picture.source = source;
    picture.withheld = IsDecodedFromDamaged(source) || IsNumberLost(ordinal);
    picture.held = !picture.withheld && IsNumberPending(ordinal);
    const bool heldBefore =
        std::any_of(m_waiting.begin(), m_waiting.end(), [](const WaitingPicture& p) { return p.held; });
    const bool wanted = ordinal <= m_target && !picture.held && !heldBefore;
    if (!wanted && m_waiting.size() >= static_cast<size_t>(kMaxWaitingPictures)) {
        return false;
    }
    if (IsKeptAsFrame(frame)) {
        // The frame's buffers are shared with the picture; the copy waits until it is asked for.
        picture.frame = m_api->av_frame_alloc();
        if (picture.frame == nullptr) {
            return false;
        }
        m_api->av_frame_move_ref(picture.frame, frame);
        picture.copied = false;
    } else {
        if (!m_spare.empty()) {
            picture.pixels = m_spare.back();
            m_spare.pop_back();
        }
        if (!ConvertInto(&picture.pixels, frame)) {
            if (picture.pixels != nullptr) {
                m_spare.push_back(picture.pixels);
            }
            return false;
        }
    }
    if (wanted) {
        MakeOutput(picture);
    } else {
        m_waiting.push_back(picture);
    }
    return true;
}

void CFFmpegVideoDecoder::SettleDamage(LONG source, LONG keyOrdinal)
{
    for (DamagedRun& run : m_damaged) {
        // A damaged frame's picture that comes out was not lost.
        std::erase(run.missing, source);
        // Every picture of a group comes out before the next group's key picture: one still
        // missing then was lost.
        if (keyOrdinal >= 0 && keyOrdinal >= run.end && !run.missing.empty()) {
            run.lost = true;
        }
    }
    for (WaitingPicture& picture : m_waiting) {
        if (picture.held && IsNumberLost(picture.ordinal)) {
            picture.held = false;
            picture.withheld = true;
        } else if (picture.held && !IsNumberPending(picture.ordinal)) {
            picture.held = false;
        }
    }
    FlushWaiting();
}

void CFFmpegVideoDecoder::GiveUpPendingDamage()
{
    for (DamagedRun& run : m_damaged) {
        if (!run.missing.empty()) {
            run.lost = true;
        }
    }
    SettleDamage(-1, -1);
}

void CFFmpegVideoDecoder::FlushWaiting()
{
    while (!m_waiting.empty() && m_waiting.front().ordinal <= m_target && !m_waiting.front().held) {
        MakeOutput(m_waiting.front());
        m_waiting.pop_front();
    }
}

bool CFFmpegVideoDecoder::HasPendingDamage() const
{
    return std::any_of(m_damaged.begin(), m_damaged.end(),
                       [](const DamagedRun& run) { return !run.lost && !run.missing.empty(); });
}

void CFFmpegVideoDecoder::UpdateReorderDelay()
{
    if (m_context != nullptr) {
        m_reorderDelay = std::clamp(m_context->has_b_frames, 0, kMaxReorderDelay);
    }
}

void CFFmpegVideoDecoder::ReceivePictures(PictureResult& result)
{
    for (int round = 0; round < kMaxDecodeRounds; ++round) {
        if (m_api->avcodec_receive_frame(m_context, m_frame) != 0) {
            break;
        }
        ++m_receivedSinceOpen;
        if (DeliverPicture(m_frame)) {
            result.delivered = true;
        } else {
            result.dropped = true;
        }
    }
}

void CFFmpegVideoDecoder::DecodePayload(const BYTE* payload, DWORD length, int64_t tag, PictureResult& result)
{
    // An empty packet would put the decoder into draining mode: there is nothing to send.
    if (payload == nullptr || length == 0 || length > static_cast<DWORD>(INT_MAX)) {
        return;
    }
    m_packet->data = const_cast<BYTE*>(payload); // not owned: the decoder copies what it keeps
    m_packet->size = static_cast<int>(length);
    m_packet->pts = tag;
    m_packet->dts = AV_NOPTS_VALUE;
    int sent = AVERROR(EAGAIN);
    for (int round = 0; round < kMaxDecodeRounds && sent == AVERROR(EAGAIN); ++round) {
        sent = m_api->avcodec_send_packet(m_context, m_packet);
        if (sent == AVERROR(EAGAIN)) {
            // Pictures are waiting: take them out, then offer the packet again.
            const LONG before = m_receivedSinceOpen;
            ReceivePictures(result);
            if (m_receivedSinceOpen == before) {
                break;
            }
        }
    }
    if (sent >= 0) {
        ++m_sentSinceOpen;
        ReceivePictures(result);
    }
    UpdateReorderDelay();
    m_packet->data = nullptr;
    m_packet->size = 0;
}

void CFFmpegVideoDecoder::DrainContext(PictureResult& result)
{
    if (m_api == nullptr || m_context == nullptr || m_drained) {
        return;
    }
    m_drained = true;
    if (m_api->avcodec_send_packet(m_context, nullptr) < 0) {
        return;
    }
    ReceivePictures(result);
}

int CFFmpegVideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    const LONG ordinal = m_chainFed;
    m_chainFed = NextOrdinal(m_chainFed);
    PictureResult result;
    if (m_api != nullptr && header != nullptr) {
        try {
            DWORD length = header->biSizeImage;
            const bool key = IsKeyFrameKind(ReadFrameCodecTag(header, nullptr)) != FALSE;
            if (key && !m_damaged.empty() && m_damaged.back().end == kNoChainTarget) {
                DamagedRun& run = m_damaged.back();
                if (run.first < ordinal) {
                    // Groups of pictures are closed: nothing from here on is decoded from the
                    // frames before, and this key frame's picture takes its own number.
                    run.end = ordinal;
                    // A damaged key frame opens a run of its own.
                    if (std::erase(run.missing, ordinal) > 0) {
                        m_damaged.push_back(DamagedRun{ordinal, kNoChainTarget, ordinal, {ordinal}});
                    }
                } else {
                    // A damaged key frame: the pictures before it are not in its group.
                    run.numberedFrom = std::max(run.numberedFrom, ordinal);
                }
            }
            if (key) {
                m_lastKeyFed = ordinal;
                const uint64_t at = m_lengthAtOpen;
                const uint64_t now = length;
                const bool byRule =
                    m_codec == nullptr || 3 * now < at || 3 * at < now ||
                    m_framesSinceOpen > kMaxFramesPerOpen ||
                    (CurrentTick() - m_openTime > kLongOpenMs && m_framesSinceOpen > kLongOpenMinFrames);
                if (byRule || m_reopenAtKey || m_drained) {
                    // A key frame's picture takes its own number: numbering is sure again.
                    m_numberedLimit = kNoChainTarget;
                    // Continuing a chain, the pictures the context still holds belong to the frames
                    // before this key frame.
                    if (!m_reopenAtKey && m_reorderDelay > 0) {
                        DrainContext(result);
                    }
                    m_reopenAtKey = false;
                    OpenCodec(length);
                }
            }
            if (m_codec != nullptr && m_context != nullptr && payload != nullptr && !m_drained) {
                StripVendorHeaders(header, payload, length);
                DecodePayload(payload, length, MakeFrameTag(ordinal, key), result);
            }
            if (result.delivered) {
                m_callsSincePicture = 0;
            }
        } catch (CException* e) {
            e->Delete();
            result.delivered = false;
        }
    }
    ++m_framesSinceOpen;
    ++m_callsSincePicture;
    // A picture that came out and could not be handed on is a failure of this call.
    if (m_callsSincePicture < kCallsWithoutPictureLimit) {
        return result.dropped ? 0 : 1;
    }
    CloseCodec();
    return result.delivered && !result.dropped ? 1 : 0;
}

// ---- display order -----------------------------------------------------------------------------

void CFFmpegVideoDecoder::BeginChain()
{
    ClearWaiting();
    m_chainFed = 0;
    m_lastOrdinal = -1;
    m_target = kNoChainTarget;
    m_outputOrdinal = -1;
    m_outputSource = -1;
    m_placedOrdinal = -1;
    m_stepWithheld = false;
    ReleaseStepPrevious();
    m_damaged.clear();
    m_lastKeyFed = 0;
    m_numberedLimit = kNoChainTarget;
    // Pictures of the frames before the seek may still be held back: a stream that reorders starts
    // the chain on a fresh context.
    m_reopenAtKey = m_reorderDelay > 0;
}

LONG CFFmpegVideoDecoder::GetChainFramesFed() const
{
    return m_chainFed;
}

void CFFmpegVideoDecoder::SetChainTarget(LONG ordinal)
{
    // A new step: the output in place is the one to go back to.
    ReleaseStepPrevious();
    m_stepWithheld = false;
    m_target = ordinal;
    FlushWaiting();
}

LONG CFFmpegVideoDecoder::GetChainTarget() const
{
    return m_target;
}

BOOL CFFmpegVideoDecoder::HasChainTarget() const
{
    return m_target == kNoChainTarget || m_placedOrdinal == m_target ? TRUE : FALSE;
}

int CFFmpegVideoDecoder::GetReorderDelay() const
{
    // While a damaged frame's picture may still come out, the pictures after it wait for it: up to
    // the deepest reordering further frames may be needed.
    return HasPendingDamage() ? kMaxReorderDelay : m_reorderDelay;
}

BOOL CFFmpegVideoDecoder::DrainPictures(BOOL complete)
{
    PictureResult result;
    try {
        if (m_sentSinceOpen > m_receivedSinceOpen) {
            // The missing frame's picture is at least its number minus the reorder delay in display
            // order; from there on the pictures forced out may be numbered one short.
            if (!complete) {
                m_numberedLimit = std::max<LONG>(0, m_chainFed - m_reorderDelay);
            }
            DrainContext(result);
        }
    } catch (CException* e) {
        e->Delete();
    }
    if (result.delivered) {
        m_callsSincePicture = 0;
    }
    return result.dropped ? FALSE : TRUE;
}

void CFFmpegVideoDecoder::SetChainDamagedFrom(LONG ordinal)
{
    const LONG first = std::max<LONG>(ordinal, 0);
    const LONG numberedFrom = std::max(first - m_reorderDelay, std::min(m_lastKeyFed, first));
    if (m_damaged.empty() || m_damaged.back().end != kNoChainTarget) {
        // Runs that no picture still to come can belong to are forgotten.
        std::erase_if(m_damaged, [this](const DamagedRun& run) {
            return static_cast<LONGLONG>(run.end) + kMaxWaitingPictures + kMaxReorderDelay < m_chainFed;
        });
        m_damaged.push_back(DamagedRun{first, kNoChainTarget, numberedFrom, {}});
    }
    DamagedRun& run = m_damaged.back();
    run.first = std::min(run.first, first);
    run.numberedFrom = std::min(run.numberedFrom, numberedFrom);
    if (std::find(run.missing.begin(), run.missing.end(), first) == run.missing.end()) {
        run.missing.push_back(first);
    }
}

BOOL CFFmpegVideoDecoder::IsOutputWithheld() const
{
    // A wanted picture that has not come out, at a number that is not sure, may have been given
    // out under another number.
    const bool unsureTarget = m_target != kNoChainTarget && m_placedOrdinal != m_target &&
                              (IsNumberPending(m_target) || IsNumberLost(m_target));
    return m_stepWithheld || unsureTarget ? TRUE : FALSE;
}

LONG CFFmpegVideoDecoder::GetOutputSourceFrame() const
{
    return m_outputSource;
}

std::unique_ptr<CVideoDecoder> CreateFFmpegVideoDecoder(const VideoDecoderCreateParams& params)
{
    return std::make_unique<CFFmpegVideoDecoder>(params.ffmpegCodec);
}
