// The FFmpeg entry points, bound at run time by name.
//
// The player carries its own copies of FFmpeg's libavutil and libavcodec and writes them at start
// into a folder of its own under the temporary folder (decode/ffmpeg_install.h), which the
// installer then hands to this binding. The binding loads the two libraries from that folder
// (avutil first, then avcodec) and resolves the functions the decoders call. The table is made
// under the process-wide FFmpeg lock by the first call of GetFFmpegApi that can load both
// libraries, and then stays for the whole process; a call that cannot load them returns null, and
// the next call (each decoder creation makes one) tries again.
//
// The FFmpeg lock also serialises every open and close of a codec context across all channels;
// decoding itself runs outside it, each decoder on its own context.
#pragma once

#include "platform/win32/module.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_types.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <cstdarg>
#include <cstdint>
#include <string>

class CFFmpegApi {
public:
    CFFmpegApi() = default;
    CFFmpegApi(const CFFmpegApi&) = delete;
    CFFmpegApi& operator=(const CFFmpegApi&) = delete;

    // Loads both libraries from the folder (a native path) and resolves the entries. The table
    // counts as loaded when every entry below was found; otherwise whatever was loaded is freed
    // again and the table is left empty. The folder must be private to the user
    // (IsPrivateFFmpegFolder); otherwise nothing is loaded from it.
    BOOL Load(const std::string& folder);

    // libavutil
    AVFrame* (*av_frame_alloc)() = nullptr;
    void (*av_frame_free)(AVFrame** frame) = nullptr;
    int (*av_frame_ref)(AVFrame* target, const AVFrame* source) = nullptr; // target must be empty
    void (*av_frame_unref)(AVFrame* frame) = nullptr;
    void (*av_frame_move_ref)(AVFrame* target, AVFrame* source) = nullptr; // target must be empty

    // libavcodec
    const AVCodec* (*avcodec_find_decoder)(enum AVCodecID id) = nullptr;
    AVCodecContext* (*avcodec_alloc_context3)(const AVCodec* codec) = nullptr;
    int (*avcodec_open2)(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) = nullptr;
    void (*avcodec_free_context)(AVCodecContext** context) = nullptr; // closes and frees
    AVPacket* (*av_packet_alloc)() = nullptr;
    void (*av_packet_free)(AVPacket** packet) = nullptr;
    int (*avcodec_send_packet)(AVCodecContext* context, const AVPacket* packet) = nullptr;
    int (*avcodec_receive_frame)(AVCodecContext* context, AVFrame* frame) = nullptr;

    HMODULE m_avutil = nullptr;
    HMODULE m_avcodec = nullptr;
    int32_t m_loaded = 0;
};

// The table, or null when FFmpeg is not available (yet). Thread-safe. Loads from GetFFmpegFolder
// when the table has not been made; a failed load is tried again at the next call.
CFFmpegApi* GetFFmpegApi();

// The process-wide FFmpeg lock (the table, and every codec open and close).
CRITICAL_SECTION* GetFFmpegLock();

// The folder the libraries are loaded from: the newest folder handed over by an installer and not
// taken back; empty when there is none.
std::string GetFFmpegFolder();
// An installer hands over its folder once both libraries are in it, and takes it back before it
// removes the folder. Handing over a folder again keeps its place.
void RegisterFFmpegFolder(const std::string& folder);
void UnregisterFFmpegFolder(const std::string& folder);

// The file names of the two libraries inside the folder, after the libraries' major versions (the
// names FFmpeg's own Windows builds use, with the shared-object extension of this system).
std::string GetFFmpegAvutilFileName();  // "avutil-57.so" for libavutil 57
std::string GetFFmpegAvcodecFileName(); // "avcodec-59.so" for libavcodec 59

// True when the path is a real directory (not a symbolic link) owned by the effective user that
// no one else may enter or change (no group or other permission bits). Code is loaded only from
// such a folder: the temporary folder is shared with every other user of the machine.
bool IsPrivateFFmpegFolder(const std::string& folder);

// FFmpeg's own messages at warning level and above (errors and warnings) go to the event log, as
// error or warning events of source 0, a repeat of the same message suppressed for a minute; the
// rest (information, such as an encoder's notes on clipped coefficients, and debugging output) is
// dropped. Nothing reaches the terminal. This covers the FFmpeg libraries the platform layer links
// (video compressors, audio compression manager); the binding's own copies are routed as they
// load. Called at start-up and by the exports; later calls change nothing.
void RouteFFmpegLogToEventLog();

namespace ffmpeg_binding_detail {

// The callback that takes FFmpeg's messages (see RouteFFmpegLogToEventLog).
void LogFFmpegMessage(void* context, int level, const char* format, va_list arguments);

// Sets the table aside, so that the next GetFFmpegApi loads again. Tables set aside stay valid (and
// their libraries loaded) for decoders that still use them. For tests.
void ResetFFmpegApiForTests();

} // namespace ffmpeg_binding_detail
