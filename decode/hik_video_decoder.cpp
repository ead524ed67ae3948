/*
 * Decodes HIK video frames through a CHikDecoderApi, either the process-wide one or one passed in.
 * On a key frame the 40-byte stream header opens a decoder handle, or keeps the open one if the
 * header is unchanged, and the bytes after it are fed in. Other frames are fed whole. One picture
 * is then taken out into m_frameOut, whose buffer GetOutput returns together with m_outputHeader.
 * The buffer belongs to the handle and is cleared whenever a step fails or the stream closes.
 * Pictures of 176x128 get their bottom rows blanked.
 */
#include "decode/hik_video_decoder.h"

#include "core/heap.h"
#include "platform/mfc/exceptions.h"

#include <cstring>
#include <memory>

namespace {

// The picture size whose bottom rows are blanked, and how many rows.
constexpr DWORD kSmallWidth = 176;
constexpr DWORD kSmallHeight = 128;
constexpr DWORD kSmallLumaRows = 8;
constexpr DWORD kSmallChromaRows = 4;

} // namespace

CHikVideoDecoder::CHikVideoDecoder() : CHikVideoDecoder(&GetHikDecoderApi()) {}

CHikVideoDecoder::CHikVideoDecoder(const CHikDecoderApi* api) : CVideoDecoder(kCodecTypeHik), m_api(api)
{
    // This keeps a copy of the open handle's stream header. If the allocation fails, every key
    // frame opens a new handle, because there is nothing to compare against.
    m_streamHeader = static_cast<BYTE*>(MemAllocate(kHikStreamHeaderSize, TRUE));
}

CHikVideoDecoder::~CHikVideoDecoder()
{
    MemFreeAndClear(&m_streamHeader);
    CloseStream();
}

int CHikVideoDecoder::Decode(const BYTE* data, int length)
{
    return DecodeStoredFrame(data, length);
}

BYTE* CHikVideoDecoder::GetOutput(BITMAPINFOHEADER** outputHeader)
{
    if (outputHeader != nullptr) {
        *outputHeader = &m_outputHeader;
    }
    // The buffer belongs to the decoder handle; it is null after any failed decode or a closed
    // stream.
    return m_frameOut.pBuffer;
}

void CHikVideoDecoder::ClearFrameOut()
{
    std::memset(&m_frameOut, 0, sizeof(m_frameOut));
}

void CHikVideoDecoder::OpenStream(const BYTE* streamHeader)
{
    // An open handle with the same header is kept, so decoder state carries across key frames.
    if (m_handle != nullptr && m_streamHeader != nullptr &&
        std::memcmp(streamHeader, m_streamHeader, kHikStreamHeaderSize) == 0) {
        return;
    }
    CloseStream();
    HK_STD_HANDLE handle = nullptr;
    if (m_api->HK_STD_CreateHandle(streamHeader, kHikStreamHeaderSize, kHikStreamBufferSize, &handle) &&
        handle != nullptr) {
        m_handle = handle;
        if (m_streamHeader != nullptr) {
            std::memcpy(m_streamHeader, streamHeader, kHikStreamHeaderSize);
        }
    } else {
        DWORD error = 0;
        // A null handle here reads the failed create's error; the value is not used. CloseStream
        // leaves m_handle null, so DecodeFrame feeds nothing.
        m_api->HK_STD_GetLastError(handle, &error);
        CloseStream();
    }
}

void CHikVideoDecoder::CloseStream()
{
    // The availability check avoids calling through null entries after the interface has been
    // unloaded.
    if (m_api != nullptr && m_api->m_available != 0 && m_handle != nullptr) {
        m_api->HK_STD_DestroyHandle(m_handle);
    }
    ClearFrameOut();
    m_handle = nullptr;
}

// For 176x128, luma rows 120 to 127 (offset 21120, 1408 bytes) are set to 0. In each 88x64 chroma
// plane, rows 60 to 63 are set to 128, neutral chroma. The size check requires at least 33792
// bytes.
void CHikVideoDecoder::BlankSmallPictureBottom()
{
    const DWORD lumaSize = kSmallWidth * kSmallHeight;
    if (m_frameOut.pBuffer == nullptr || m_frameOut.nSize < lumaSize * 3 / 2) {
        return;
    }
    BYTE* luma = m_frameOut.pBuffer;
    std::memset(luma + (kSmallHeight - kSmallLumaRows) * kSmallWidth, 0, kSmallLumaRows * kSmallWidth);
    const DWORD chromaWidth = kSmallWidth / 2;
    const DWORD chromaHeight = kSmallHeight / 2;
    for (int plane = 0; plane < 2; ++plane) {
        BYTE* chroma = luma + lumaSize + plane * chromaWidth * chromaHeight;
        std::memset(chroma + (chromaHeight - kSmallChromaRows) * chromaWidth, 128,
                    kSmallChromaRows * chromaWidth);
    }
}

bool CHikVideoDecoder::InputData(const BYTE* data, DWORD length)
{
    if (m_api->HK_STD_InputData(m_handle, data, length)) {
        return true;
    }
    DWORD error = 0;
    m_api->HK_STD_GetLastError(m_handle, &error);
    if (error != kHikErrorBufferFull) {
        return false;
    }
    // The handle's buffer is full: take one picture out and offer the data once more.
    m_api->HK_STD_GetOneFrame(m_handle, &m_frameOut);
    if (m_api->HK_STD_InputData(m_handle, data, length)) {
        return true;
    }
    m_api->HK_STD_GetLastError(m_handle, &error);
    return false;
}

int CHikVideoDecoder::DecodeFrame(const VideoFrameHeader* header, const BYTE* payload)
{
    BOOL result = FALSE;
    try {
        // The stream header is only copied and compared here; the built-in decoder functions never
        // parse it.
        if (m_api == nullptr || m_api->m_available == 0 || header == nullptr || payload == nullptr) {
            ClearFrameOut();
        } else {
            const BYTE* data = payload;
            DWORD length = header->biSizeImage;
            bool usable = true;
            if (IsKeyFrameKind(ReadFrameCodecTag(header, nullptr))) {
                // The stream header must be present in full before anything is taken from it.
                if (length < kHikStreamHeaderSize) {
                    usable = false;
                } else {
                    OpenStream(payload);
                    data += kHikStreamHeaderSize;
                    length -= kHikStreamHeaderSize;
                }
            }
            // Frames arriving before any handle is open, or with a header too short, are dropped
            // with the output cleared.
            if (!usable || m_handle == nullptr || !InputData(data, length)) {
                ClearFrameOut();
            } else {
                result = m_api->HK_STD_GetOneFrame(m_handle, &m_frameOut);
                if (!result) {
                    DWORD error = 0;
                    m_api->HK_STD_GetLastError(m_handle, &error);
                    ClearFrameOut();
                } else if (m_frameOut.nWidth == kSmallWidth && m_frameOut.nHeight == kSmallHeight) {
                    BlankSmallPictureBottom();
                }
            }
        }
    } catch (CException* e) {
        e->Delete();
    }
    // The output header is filled on every path, so after a failure it reports zero width, height
    // and size.
    m_outputHeader.biWidth = static_cast<LONG>(m_frameOut.nWidth);
    m_outputHeader.biHeight = static_cast<LONG>(m_frameOut.nHeight);
    m_outputHeader.biSizeImage = m_frameOut.nSize;
    return result;
}

std::unique_ptr<CVideoDecoder> CreateHikVideoDecoder(const VideoDecoderCreateParams&)
{
    // The creation parameters are not used; each decoder binds to the process-wide interface.
    return std::make_unique<CHikVideoDecoder>();
}
