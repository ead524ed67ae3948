/*
 * Provides a CVideoDecoder base whose methods decode nothing and report no output, a process-wide
 * table holding one creator per decoder class, the mapping from a codec type to a class with its
 * creation parameters, and a factory that keeps one decoder for the frames it is fed. The table is
 * filled with the built-in classes, and the decoding hooks are installed, once, on the first
 * registration or creation. CreateDecoderForFrame reads each frame's codec tag and replaces its
 * decoder only when the type changes, or, for JPEG, when the tiling changes.
 */
#include "decode/video_decoder.h"

#include "decode/decoder_classes.h"

#include "platform/mfc/exceptions.h"

#include <array>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

// CVideoDecoder

CVideoDecoder::CVideoDecoder(int codecType) noexcept : m_codecType(codecType)
{
    // The output starts as YV12: three planes at 12 bits per pixel.
    std::memset(&m_outputHeader, 0, sizeof(m_outputHeader));
    m_outputHeader.biSize = sizeof(BITMAPINFOHEADER);
    m_outputHeader.biPlanes = 3;
    m_outputHeader.biBitCount = 12;
    m_outputHeader.biCompression = kYV12FourCC;
}

CVideoDecoder::~CVideoDecoder() = default;

int CVideoDecoder::Decode(const BYTE* /*data*/, int /*length*/)
{
    return 0;
}

int CVideoDecoder::DecodeFrame(const VideoFrameHeader* /*header*/, const BYTE* /*payload*/)
{
    return 0;
}

BYTE* CVideoDecoder::GetOutput(BITMAPINFOHEADER** /*outputHeader*/)
{
    return nullptr;
}

void CVideoDecoder::BeginChain() {}

LONG CVideoDecoder::GetChainFramesFed() const
{
    return 0;
}

void CVideoDecoder::SetChainTarget(LONG /*ordinal*/) {}

LONG CVideoDecoder::GetChainTarget() const
{
    return 0;
}

BOOL CVideoDecoder::HasChainTarget() const
{
    return TRUE;
}

int CVideoDecoder::GetReorderDelay() const
{
    return 0;
}

BOOL CVideoDecoder::DrainPictures(BOOL /*complete*/)
{
    return TRUE;
}

void CVideoDecoder::SetChainDamagedFrom(LONG /*ordinal*/) {}

BOOL CVideoDecoder::IsOutputWithheld() const
{
    return FALSE;
}

LONG CVideoDecoder::GetOutputSourceFrame() const
{
    return -1;
}

void CVideoDecoder::SetOutputSize(int width, int height) noexcept
{
    m_outputHeader.biWidth = width;
    m_outputHeader.biHeight = height;
    // 12 bits per pixel is 1.5 bytes, so 640x480 gives 460800. A zero, negative or over-32-bit
    // size is stored as 0.
    const LONGLONG size = static_cast<LONGLONG>(width) * height * 3 / 2;
    m_outputHeader.biSizeImage = size > 0 && size <= 0xFFFFFFFFll ? static_cast<DWORD>(size) : 0;
}

int CVideoDecoder::DecodeStoredFrame(const BYTE* data, int length)
{
    // A length of 0 from GetStoredFrameLength means the bytes do not hold a whole stored frame.
    if (data == nullptr || length <= 0 || GetStoredFrameLength(data, static_cast<SIZE_T>(length)) == 0) {
        return 0;
    }
    // The header is copied: stored frames lie at any byte offset of a read buffer.
    VideoFrameHeader header;
    ReadVideoFrameHeader(data, static_cast<SIZE_T>(length), &header);
    // The payload follows the header at kVideoFrameHeaderSize.
    return DecodeFrame(&header, data + kVideoFrameHeaderSize);
}

// Decoder classes

namespace {

// The table of creators. The classes this program is built with are installed on first use, so
// nothing depends on static initialisers of objects that the linker may leave out of the program;
// a later RegisterVideoDecoderClass replaces an installed creator.
std::array<std::atomic<VideoDecoderCreator>, kVideoDecoderClassCount>& Creators()
{
    // Atomic entries let registration and creation run on different threads once the one-time fill
    // is done.
    static std::array<std::atomic<VideoDecoderCreator>, kVideoDecoderClassCount> creators{};
    static std::once_flag once;
    std::call_once(once, [] {
        for (const BuiltInVideoDecoderClass& entry : BuiltInVideoDecoderClasses()) {
            creators[static_cast<size_t>(entry.decoderClass)].store(entry.creator);
        }
        // The hooks are installed inside the same once, before any creator is handed out.
        InstallDecodingHooks();
    });
    return creators;
}

// Makes the decoder; *threw tells a creator that raised an exception from one that made nothing.
std::unique_ptr<CVideoDecoder> CreateChecked(int codecType, BOOL tiledFrame, int jpegFastDecompress,
                                             bool* threw)
{
    *threw = false;
    VideoDecoderClass decoderClass;
    VideoDecoderCreateParams params;
    // An unsupported codec type gives null without setting *threw.
    if (!GetVideoDecoderClass(codecType, tiledFrame, jpegFastDecompress, &decoderClass, &params)) {
        return nullptr;
    }
    const VideoDecoderCreator creator = Creators()[static_cast<size_t>(decoderClass)].load();
    // A class with no creator installed also gives null without setting *threw.
    if (creator == nullptr) {
        return nullptr;
    }
    try {
        return creator(params);
    } catch (CException* e) {
        // MFC exceptions are thrown as heap pointers and must be freed with Delete.
        e->Delete();
    } catch (const std::exception&) {
    }
    *threw = true;
    return nullptr;
}

} // namespace

VideoDecoderCreator RegisterVideoDecoderClass(VideoDecoderClass decoderClass, VideoDecoderCreator creator)
{
    const auto index = static_cast<size_t>(decoderClass);
    // An out-of-range class leaves the table unchanged and returns null.
    if (index >= static_cast<size_t>(kVideoDecoderClassCount)) {
        return nullptr;
    }
    // The previous creator is returned; passing null removes the class.
    return Creators()[index].exchange(creator);
}

BOOL GetVideoDecoderClass(int codecType, BOOL tiledFrame, int jpegFastDecompress,
                          VideoDecoderClass* decoderClass, VideoDecoderCreateParams* params)
{
    VideoDecoderClass chosen;
    int ffmpegCodec = 0;
    switch (codecType) {
    case kCodecTypeMpeg2:
        chosen = VideoDecoderClass::Decore;
        break;
    case kCodecTypeMjp:
        chosen = VideoDecoderClass::Mjp;
        break;
    case kCodecTypeMpeg4:
        chosen = VideoDecoderClass::Mpeg4;
        break;
    case kCodecTypeJpeg:
        // Tiling selects a class only for JPEG.
        chosen = tiledFrame ? VideoDecoderClass::TiledJpeg : VideoDecoderClass::Jpeg;
        break;
    case kCodecTypeJpeg2000:
        chosen = VideoDecoderClass::Jpeg2000;
        break;
    case kCodecTypeHik:
        chosen = VideoDecoderClass::Hik;
        break;
    case kCodecTypeH264:
    // H.264 and IPP both map to the same FFmpeg codec.
    case kCodecTypeIpp:
        chosen = VideoDecoderClass::FFmpeg;
        ffmpegCodec = kFFmpegCodecH264;
        break;
    case kCodecTypeMpegPs:
        chosen = VideoDecoderClass::MpegPs;
        break;
    case kCodecTypeH263:
        chosen = VideoDecoderClass::FFmpeg;
        ffmpegCodec = kFFmpegCodecH263;
        break;
    case kCodecTypeH265:
        chosen = VideoDecoderClass::FFmpeg;
        ffmpegCodec = kFFmpegCodecHevc;
        break;
    default:
        return FALSE;
    }
    // Both outputs are optional, so null pointers only check whether the type is supported.
    if (decoderClass != nullptr) {
        *decoderClass = chosen;
    }
    if (params != nullptr) {
        params->codecType = codecType;
        params->ffmpegCodec = ffmpegCodec;
        // The value is zeroed for every codec but JPEG.
        params->jpegFastDecompress = codecType == kCodecTypeJpeg ? jpegFastDecompress : 0;
    }
    return TRUE;
}

std::unique_ptr<CVideoDecoder> CreateVideoDecoder(int codecType, BOOL tiledFrame, int jpegFastDecompress)
{
    bool threw;
    // The exception flag is dropped: an exception and a missing class both give null.
    return CreateChecked(codecType, tiledFrame, jpegFastDecompress, &threw);
}

// CVideoDecoderFactory

int CVideoDecoderFactory::CreateDecoderForFrame(const void* frame, SIZE_T length, BOOL tiledFrame,
                                                int jpegFastDecompress)
{
    // Without a frame, the current decoder and type stay as they are.
    if (frame == nullptr) {
        return m_codecType;
    }
    // Starts unknown before the tag reader runs.
    int codecType = kCodecTypeUnknown;
    ReadFrameCodecTag(frame, &codecType, length);

    const bool tiled = tiledFrame != FALSE;
    // E.g. a tiled JPEG frame after untiled JPEG frames makes a new decoder; for other types the
    // tiling is ignored.
    if (codecType == m_codecType && (codecType != kCodecTypeJpeg || tiled == (m_currentIsTiled != FALSE))) {
        return codecType;
    }

    // The old decoder is freed before the new one is made.
    m_decoder.reset();
    m_currentIsTiled = FALSE;
    // A type without a decoder (0, 1, above 12, or a class not linked in) is recorded all the same,
    // so that its frames do not re-run the choice; the frame decoder fails them.
    bool threw = false;
    m_decoder = CreateChecked(codecType, tiledFrame, jpegFastDecompress, &threw);
    // After an exception m_codecType keeps its old value, so the next frame of the new type tries
    // creation again.
    if (threw) {
        return m_codecType;
    }
    // The tiled flag is set only for JPEG.
    if (codecType == kCodecTypeJpeg && tiled) {
        m_currentIsTiled = TRUE;
    }
    m_codecType = codecType;
    return m_codecType;
}

void CVideoDecoderFactory::Reset() noexcept
{
    m_decoder.reset();
    m_codecType = kCodecTypeUnknown;
    m_currentIsTiled = FALSE;
}
