/*
 * Routes formatted decoder messages to a replaceable sink, held in an atomic function pointer that
 * starts at the standard-output writer.
 */
#include "codecs/mpeg/decoder_messages.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

void WriteToStandardOutput(const char* message)
{
    std::fputs(message, stdout);
}

std::atomic<DecoderMessageSink> g_sink{&WriteToStandardOutput};

} // namespace

DecoderMessageSink SetDecoderMessageSink(DecoderMessageSink sink)
{
    return g_sink.exchange(sink != nullptr ? sink : &WriteToStandardOutput);
}

void ReportDecoderMessage(const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf keeps at most 255 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    g_sink.load()(text);
}
