// The messages of the FFmpeg libraries this program links (the codecs behind the installed video
// compressors and the audio compression manager). FFmpeg writes them to the terminal unless a
// callback takes them; the program hands them to its event log instead.
#pragma once

#include <cstdarg>

namespace platform::eventlog {

// FFmpeg's log callback: (context or null, FFmpeg log level, printf format, its arguments).
using FFmpegLogCallback = void (*)(void* context, int level, const char* format, va_list arguments);

// Makes the linked libavutil hand every message to the callback (av_log_set_callback).
void SetLinkedFFmpegLogCallback(FFmpegLogCallback callback);

// Sends one message through the linked libavutil's log (av_log with no context), as the codecs
// do. For tests.
void LogThroughLinkedFFmpeg(int level, const char* text);

} // namespace platform::eventlog
