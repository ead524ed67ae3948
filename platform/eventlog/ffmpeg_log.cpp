/*
 * Forwards a log callback to av_log_set_callback and logs one text through av_log, with a null
 * text logged as empty.
 */
#include "platform/eventlog/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

namespace platform::eventlog {

void SetLinkedFFmpegLogCallback(FFmpegLogCallback callback)
{
    av_log_set_callback(callback);
}

void LogThroughLinkedFFmpeg(int level, const char* text)
{
    av_log(nullptr, level, "%s", text != nullptr ? text : "");
}

} // namespace platform::eventlog
