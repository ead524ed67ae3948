// The vendor H.264 decoder interface of the "HIK" frames (codec type 7).
//
// The vendor's decoder library "H264Decoder.dll" exports five functions, bound by name at program
// start. When the library or one of the functions is missing, built-in functions with the same
// signatures take their place; they decode with FFmpeg's H.264 decoder through the FFmpeg binding
// (decode/ffmpeg_binding.h).
//
// The stream: each key frame's payload opens with a 40-byte stream header, which opens a decoder
// handle; the H.264 stream data (Annex B) follows it. The built-in functions treat the stream
// header as opaque.
#pragma once

#include "platform/win32/module.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>

typedef void* HK_STD_HANDLE;

// The frame-out record filled by HK_STD_GetOneFrame: 64 bytes in the vendor's 32-bit layout
// (buffer at offset 4, width at 8, height at 12, picture size at 20); the other fields are not read.
struct HK_STD_FRAME_OUT {
    DWORD reserved0;
    BYTE* pBuffer; // planar YV12 picture, owned by the decoder handle
    DWORD nWidth;
    DWORD nHeight;
    DWORD reserved16;
    DWORD nSize; // picture size in bytes
    BYTE reserved[40];
};

// The stream buffer size asked for when a handle is made (1 MB).
inline constexpr DWORD kHikStreamBufferSize = 0x100000;
inline constexpr DWORD kHikStreamHeaderSize = 40;

// Error codes of HK_STD_GetLastError (the built-in functions' own, except 10, which both use).
inline constexpr DWORD kHikErrorParameter = 1;   // a null or malformed argument
inline constexpr DWORD kHikErrorDecode = 2;      // the stream data could not be decoded
inline constexpr DWORD kHikErrorNoFrame = 3;     // no picture is waiting
inline constexpr DWORD kHikErrorUnavailable = 4; // no decoder could be made (FFmpeg missing, memory)
inline constexpr DWORD kHikErrorBufferFull = 10; // input refused: a picture must be taken out first

typedef BOOL (*PFN_HK_STD_CreateHandle)(const BYTE* streamHeader, DWORD headerLength, DWORD bufferSize,
                                        HK_STD_HANDLE* handle);
typedef BOOL (*PFN_HK_STD_InputData)(HK_STD_HANDLE handle, const BYTE* data, DWORD length);
typedef BOOL (*PFN_HK_STD_GetOneFrame)(HK_STD_HANDLE handle, HK_STD_FRAME_OUT* frameOut);
typedef void (*PFN_HK_STD_DestroyHandle)(HK_STD_HANDLE handle);
typedef DWORD (*PFN_HK_STD_GetLastError)(HK_STD_HANDLE handle, DWORD* errorCode);

class CHikDecoderApi {
public:
    CHikDecoderApi() = default;
    ~CHikDecoderApi() { Unload(); }
    CHikDecoderApi(const CHikDecoderApi&) = delete;
    CHikDecoderApi& operator=(const CHikDecoderApi&) = delete;

    // Loads "H264Decoder.dll" and uses its five functions when all are found; otherwise installs
    // the built-in functions (a library that loaded stays loaded). Available afterwards.
    void Init();
    // Frees the library when loaded; clears the functions and the available flag.
    void Unload();
    // Installs the five built-in functions and sets the available flag.
    void InstallBuiltins();

    PFN_HK_STD_CreateHandle HK_STD_CreateHandle = nullptr;
    PFN_HK_STD_InputData HK_STD_InputData = nullptr;
    PFN_HK_STD_GetOneFrame HK_STD_GetOneFrame = nullptr;
    PFN_HK_STD_DestroyHandle HK_STD_DestroyHandle = nullptr;
    PFN_HK_STD_GetLastError HK_STD_GetLastError = nullptr;
    int32_t m_available = 0;
    HMODULE m_module = nullptr;
};

// The process-wide interface, initialised at program start.
CHikDecoderApi& GetHikDecoderApi();
