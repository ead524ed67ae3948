/*
 * Supplies FFmpeg-backed versions of the five vendor decoder functions and binds CHikDecoderApi
 * either to the vendor library's exports or to these versions. A caller creates a handle, feeds it
 * stream data with InputData, takes pictures out with GetOneFrame and finally destroys it.
 * GetLastError reports the handle's last error, or, for a null handle, the calling thread's last
 * failed create. FFmpeg allocation, open and free calls run under the FFmpeg lock, while send and
 * receive take no lock. GetHikDecoderApi is also run during static initialisation, so the choice
 * between library and built-ins is made at program start.
 */
#include "decode/hik_h264_binding.h"

#include "core/scoped_lock.h"
#include "decode/ffmpeg_binding.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace {

// One built-in decoder handle: an FFmpeg H.264 context and the picture last taken out.
struct BuiltinHandle {
    CFFmpegApi* api = nullptr;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<BYTE> picture; // YV12
    DWORD lastError = 0;
};

// The error of a failed HK_STD_CreateHandle, which has no handle to keep it in.
thread_local DWORD t_createError = 0;

// Frees only those of the three FFmpeg objects that were allocated, so it also serves a partly
// built handle from a failed create. A null api means nothing was allocated from FFmpeg.
void FreeHandle(BuiltinHandle* handle)
{
    if (handle->api != nullptr) {
        CScopedLock lock(GetFFmpegLock());
        if (handle->context != nullptr) {
            handle->api->avcodec_free_context(&handle->context);
        }
        if (handle->frame != nullptr) {
            handle->api->av_frame_free(&handle->frame);
        }
        if (handle->packet != nullptr) {
            handle->api->av_packet_free(&handle->packet);
        }
    }
    delete handle;
}

// The header must be exactly 40 bytes, but its contents are never read. bufferSize only has to be
// nonzero; it sizes nothing.
BOOL BuiltinCreateHandle(const BYTE* streamHeader, DWORD headerLength, DWORD bufferSize,
                         HK_STD_HANDLE* handle)
{
    // With no out pointer there is no handle to hold the error, so it goes into the thread-local
    // create error.
    if (handle == nullptr) {
        t_createError = kHikErrorParameter;
        return FALSE;
    }
    *handle = nullptr;
    if (streamHeader == nullptr || headerLength != kHikStreamHeaderSize || bufferSize == 0) {
        t_createError = kHikErrorParameter;
        return FALSE;
    }
    CFFmpegApi* api = GetFFmpegApi();
    if (api == nullptr) {
        t_createError = kHikErrorUnavailable;
        return FALSE;
    }
    auto* created = new (std::nothrow) BuiltinHandle;
    if (created == nullptr) {
        t_createError = kHikErrorUnavailable;
        return FALSE;
    }
    created->api = api;
    bool opened = false;
    {
        CScopedLock lock(GetFFmpegLock());
        const AVCodec* codec = api->avcodec_find_decoder(AV_CODEC_ID_H264);
        if (codec != nullptr) {
            created->context = api->avcodec_alloc_context3(codec);
            created->frame = api->av_frame_alloc();
            created->packet = api->av_packet_alloc();
            if (created->context != nullptr && created->frame != nullptr && created->packet != nullptr) {
                // Set before avcodec_open2, which is when the context takes its thread settings.
                created->context->thread_count = 1;
                opened = api->avcodec_open2(created->context, codec, nullptr) >= 0;
            }
        }
    }
    // Reached when the decoder lookup, any of the three allocations or the open fails; FreeHandle
    // releases whatever was made.
    if (!opened) {
        FreeHandle(created);
        t_createError = kHikErrorUnavailable;
        return FALSE;
    }
    *handle = created;
    return TRUE;
}

BOOL BuiltinInputData(HK_STD_HANDLE handle, const BYTE* data, DWORD length)
{
    auto* decoder = static_cast<BuiltinHandle*>(handle);
    if (decoder == nullptr) {
        return FALSE;
    }
    // An empty packet would start draining the decoder: refuse it like any malformed input.
    if (data == nullptr || length == 0 || length > static_cast<DWORD>(INT_MAX)) {
        decoder->lastError = kHikErrorParameter;
        return FALSE;
    }
    decoder->packet->data = const_cast<BYTE*>(data); // copied by the decoder
    decoder->packet->size = static_cast<int>(length);
    int sent = decoder->api->avcodec_send_packet(decoder->context, decoder->packet);
    // The packet borrows the caller's buffer only for this send; resetting it leaves no pointer
    // into caller memory inside the handle.
    decoder->packet->data = nullptr;
    decoder->packet->size = 0;
    // EAGAIN means the decoder holds output that must be received first. It is reported as buffer
    // full, which CHikVideoDecoder::InputData answers by taking one picture out and sending the
    // data again.
    if (sent == AVERROR(EAGAIN)) {
        decoder->lastError = kHikErrorBufferFull;
        return FALSE;
    }
    if (sent < 0) {
        decoder->lastError = kHikErrorDecode;
        return FALSE;
    }
    return TRUE;
}

BOOL BuiltinGetOneFrame(HK_STD_HANDLE handle, HK_STD_FRAME_OUT* frameOut)
{
    auto* decoder = static_cast<BuiltinHandle*>(handle);
    if (decoder == nullptr || frameOut == nullptr) {
        return FALSE;
    }
    // Zeroed first so that any failure leaves a null buffer and zero sizes.
    std::memset(frameOut, 0, sizeof(*frameOut));
    int received = decoder->api->avcodec_receive_frame(decoder->context, decoder->frame);
    if (received != 0) {
        // Only EAGAIN counts as no picture waiting; any other nonzero result, end of stream
        // included, is a decode error.
        decoder->lastError = received == AVERROR(EAGAIN) ? kHikErrorNoFrame : kHikErrorDecode;
        return FALSE;
    }
    const AVFrame* frame = decoder->frame;
    // Only planar 4:2:0 is accepted, because the copy below assumes two chroma planes of half
    // width and half height.
    if ((frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P) || frame->width <= 0 ||
        frame->height <= 0) {
        decoder->lastError = kHikErrorDecode;
        return FALSE;
    }
    const size_t width = static_cast<size_t>(frame->width);
    const size_t height = static_cast<size_t>(frame->height);
    const size_t chromaWidth = width / 2;
    const size_t chromaHeight = height / 2;
    // For 176x128: 22528 luma bytes plus 2 x 88 x 64 = 11264 chroma bytes, 33792 in total.
    const size_t size = width * height + 2 * chromaWidth * chromaHeight;
    try {
        // The picture is kept in the handle's own vector, so the pointer handed out stays valid
        // only until the next GetOneFrame resizes it or the handle is destroyed.
        decoder->picture.resize(size);
    } catch (const std::bad_alloc&) {
        decoder->lastError = kHikErrorUnavailable;
        return FALSE;
    }
    BYTE* target = decoder->picture.data();
    // The copy goes row by row because FFmpeg's linesize may exceed the width with padding; the
    // output is packed with no gaps.
    for (size_t row = 0; row < height; ++row) {
        std::memcpy(target, frame->data[0] + static_cast<ptrdiff_t>(row) * frame->linesize[0], width);
        target += width;
    }
    // YUV420P keeps U in data[1] and V in data[2]; YV12 stores V first.
    for (int plane : {2, 1}) { // V, then U
        for (size_t row = 0; row < chromaHeight; ++row) {
            std::memcpy(target, frame->data[plane] + static_cast<ptrdiff_t>(row) * frame->linesize[plane],
                        chromaWidth);
            target += chromaWidth;
        }
    }
    frameOut->pBuffer = decoder->picture.data();
    frameOut->nWidth = static_cast<DWORD>(width);
    frameOut->nHeight = static_cast<DWORD>(height);
    frameOut->nSize = static_cast<DWORD>(width * height * 3 / 2);
    return TRUE;
}

void BuiltinDestroyHandle(HK_STD_HANDLE handle)
{
    if (handle != nullptr) {
        FreeHandle(static_cast<BuiltinHandle*>(handle));
    }
}

DWORD BuiltinGetLastError(HK_STD_HANDLE handle, DWORD* errorCode)
{
    // A null handle selects the thread's create error, the only place a failed create can leave
    // one.
    DWORD code = handle != nullptr ? static_cast<BuiltinHandle*>(handle)->lastError : t_createError;
    if (errorCode != nullptr) {
        *errorCode = code;
    }
    return code;
}

template <class Function> bool Resolve(HMODULE module, const char* name, Function& entry)
{
    // GetProcAddress's result is first cast to a plain function-pointer type and then to the typed
    // pointer. A missing export leaves the entry null.
    entry = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    return entry != nullptr;
}

// The interface is bound when the program starts.
const bool g_initialised = (GetHikDecoderApi(), true);

} // namespace

void CHikDecoderApi::InstallBuiltins()
{
    // These overwrite all five entries together, so the library's and the built-in functions are
    // never mixed.
    HK_STD_CreateHandle = BuiltinCreateHandle;
    HK_STD_InputData = BuiltinInputData;
    HK_STD_GetOneFrame = BuiltinGetOneFrame;
    HK_STD_DestroyHandle = BuiltinDestroyHandle;
    HK_STD_GetLastError = BuiltinGetLastError;
    m_available = 1;
}

void CHikDecoderApi::Init()
{
    // Unloading first releases any library and entries left from an earlier Init.
    Unload();
    m_module = LoadLibraryA("H264Decoder.dll");
    bool found = false;
    if (m_module != nullptr) {
        found = Resolve(m_module, "HK_STD_CreateHandle", HK_STD_CreateHandle);
        // The Resolve call comes before && found, so all five lookups run even after one fails. If
        // any fails, InstallBuiltins replaces all five and the library stays loaded.
        found = Resolve(m_module, "HK_STD_InputData", HK_STD_InputData) && found;
        found = Resolve(m_module, "HK_STD_GetOneFrame", HK_STD_GetOneFrame) && found;
        found = Resolve(m_module, "HK_STD_DestroyHandle", HK_STD_DestroyHandle) && found;
        found = Resolve(m_module, "HK_STD_GetLastError", HK_STD_GetLastError) && found;
    }
    if (found) {
        m_available = 1;
    } else {
        InstallBuiltins();
    }
}

void CHikDecoderApi::Unload()
{
    if (m_module != nullptr) {
        FreeLibrary(m_module);
        m_module = nullptr;
    }
    // The entries are cleared along with the flag, so no caller is left with a function pointer
    // into the freed library.
    HK_STD_CreateHandle = nullptr;
    HK_STD_InputData = nullptr;
    HK_STD_GetOneFrame = nullptr;
    HK_STD_DestroyHandle = nullptr;
    HK_STD_GetLastError = nullptr;
    m_available = 0;
}

CHikDecoderApi& GetHikDecoderApi()
{
    static CHikDecoderApi api;
    // Function-local statics construct the interface and run Init exactly once, including under
    // concurrent first calls. The destructor's Unload runs at exit.
    static const bool initialised = (api.Init(), true);
    (void)initialised;
    return api;
}
