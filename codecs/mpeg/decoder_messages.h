// The one-line failure messages of the built-in MPEG decoders.
//
// The decoders report each failure as one English line. The lines go to a sink that the program
// may replace (tests capture them); the default sink writes them to the standard output as they
// are.
#pragma once

// Receives one message, a complete line with its trailing "\n".
using DecoderMessageSink = void (*)(const char* message);

// Installs sink (null restores the standard-output sink) and returns the one it replaces. Safe from
// any thread.
DecoderMessageSink SetDecoderMessageSink(DecoderMessageSink sink);

// Formats a message (printf rules; longer texts are cut at 255 characters) and hands it to the
// sink.
void ReportDecoderMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
