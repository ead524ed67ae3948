/*
 * Opens an audio file with libavformat and reports on its first stream: the duration, the
 * decoder's name, rate and channel count, and, by decoding every packet of that stream, the total
 * samples produced and the number of packets the decoder refused. Any step that fails leaves the
 * later fields at their defaults, and opened stays false when the file or its stream info cannot
 * be read.
 */
#include "tests/player/export/wav_probe.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace reelo::test {

ProbedAudio ProbeAudioFile(const std::string& path)
{
    ProbedAudio result;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) {
        return result;
    }
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams < 1) {
        avformat_close_input(&format);
        return result;
    }
    result.opened = true;
    AVStream* stream = format->streams[0];
    // The stream's own duration, in its time base, is preferred; otherwise the container's, which
    // is in AV_TIME_BASE units.
    if (stream->duration != AV_NOPTS_VALUE) {
        result.durationSeconds = static_cast<double>(stream->duration) * av_q2d(stream->time_base);
    } else if (format->duration != AV_NOPTS_VALUE) {
        result.durationSeconds = static_cast<double>(format->duration) / AV_TIME_BASE;
    }
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec != nullptr) {
        result.codecName = codec->name;
        AVCodecContext* context = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context, stream->codecpar);
        if (avcodec_open2(context, codec, nullptr) == 0) {
            result.sampleRate = context->sample_rate;
            result.channels = context->ch_layout.nb_channels;
            AVPacket* packet = av_packet_alloc();
            AVFrame* frame = av_frame_alloc();
            auto drain = [&]() {
                while (avcodec_receive_frame(context, frame) == 0) {
                    result.decodedSamples += frame->nb_samples;
                    av_frame_unref(frame);
                }
            };
            while (av_read_frame(format, packet) == 0) {
                // Packets of other streams are skipped; a refused packet is counted, but reading
                // goes on.
                if (packet->stream_index == 0 && avcodec_send_packet(context, packet) != 0) {
                    ++result.decodeErrors;
                }
                av_packet_unref(packet);
                drain();
            }
            // An empty packet flushes the decoder, so frames it still holds are counted too.
            avcodec_send_packet(context, nullptr);
            drain();
            av_frame_free(&frame);
            av_packet_free(&packet);
        }
        avcodec_free_context(&context);
    }
    avformat_close_input(&format);
    return result;
}

} // namespace reelo::test
