/*
 * Reads an AVI file back with libavformat and libavcodec so the tests can check what the writer
 * produced. ReadAviBack opens the file, summarises its streams and collects the packets of each
 * kind. DecodeAviPicture opens the file separately and decodes one picture of the video stream
 * into packed BGR24. PictureRatio compares two such pictures as a PSNR. Each function owns its own
 * format context through FormatCloser, so every early return closes what was opened.
 */
#include "tests/player/export/avi_read_back.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>

namespace reelo::test {

namespace {

// Closes the input in its destructor, so each return path of the readers below releases the format
// context.
struct FormatCloser {
    AVFormatContext* context = nullptr;
    ~FormatCloser() { avformat_close_input(&context); }
};

} // namespace

AviReadBack ReadAviBack(const std::string& path)
{
    AviReadBack result;
    FormatCloser format;
    if (avformat_open_input(&format.context, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format.context, nullptr) < 0) {
        // When opening or probing fails, opened stays false and every other field keeps its
        // default.
        return result;
    }
    result.opened = true;
    // This counts streams of every type, including ones the switch ignores.
    result.streamCount = static_cast<int>(format.context->nb_streams);
    int video = -1;
    for (unsigned i = 0; i < format.context->nb_streams; ++i) {
        const AVStream* stream = format.context->streams[i];
        switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // Only the first video stream is described and read; packets of any later video stream
            // fall through all the branches below and are skipped.
            if (video < 0) {
                video = static_cast<int>(i);
                result.hasVideo = true;
                result.videoCodec = stream->codecpar->codec_id;
                result.videoTag = stream->codecpar->codec_tag;
                result.width = stream->codecpar->width;
                result.height = stream->codecpar->height;
                result.frameRate = stream->avg_frame_rate;
                result.extradataSize = stream->codecpar->extradata_size;
                // When the stream states no duration, durationSeconds stays 0. For example, a
                // duration of 101 in a 1/25 time base gives 4.04 s.
                if (stream->duration != AV_NOPTS_VALUE) {
                    result.durationSeconds =
                        static_cast<double>(stream->duration) * av_q2d(stream->time_base);
                }
            }
            break;
        case AVMEDIA_TYPE_SUBTITLE:
        case AVMEDIA_TYPE_DATA:
            // Subtitle and data streams both count as text, and their packets both go to texts.
            result.hasText = true;
            break;
        case AVMEDIA_TYPE_AUDIO:
            result.hasAudio = true;
            // Packets of every audio stream are appended to the one audio vector, and audioRate is
            // that of the last audio stream listed.
            result.audioRate = stream->codecpar->sample_rate;
            break;
        default:
            break;
        }
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format.context, packet) >= 0) {
        const AVStream* stream = format.context->streams[packet->stream_index];
        // Packets without data are skipped for all streams, so videoPts lists only positions that
        // hold a picture. Empty gap positions therefore do not appear.
        if (packet->size > 0) {
            if (packet->stream_index == video) {
                // When the packet has no pts, its dts is used instead.
                const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
                // The time is rescaled from the stream's time base into frames, using 1 / average
                // frame rate as the target base. With base 1/1000 at 25/1, a pts of 4000 becomes
                // frame 100. A frame rate of 0 falls back to 1/1, which gives seconds.
                result.videoPts.push_back(av_rescale_q(
                    pts, stream->time_base,
                    av_inv_q(stream->avg_frame_rate.num != 0 ? stream->avg_frame_rate : AVRational{1, 1})));
                result.videoKey.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
                result.videoPackets.emplace_back(packet->data, packet->data + packet->size);
            } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
                result.audio.insert(result.audio.end(), packet->data, packet->data + packet->size);
            } else if (stream->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE ||
                       stream->codecpar->codec_type == AVMEDIA_TYPE_DATA) {
                // strnlen stops at the first NUL or at the packet's size, whichever comes first,
                // so the text never reads past the packet.
                result.texts.emplace_back(
                    reinterpret_cast<const char*>(packet->data),
                    strnlen(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size)));
            }
        }
        // Unreferencing lets av_read_frame refill the same packet on the next pass.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    return result;
}

std::vector<uint8_t> DecodeAviPicture(const std::string& path, size_t index)
{
    std::vector<uint8_t> picture;
    FormatCloser format;
    if (avformat_open_input(&format.context, path.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format.context, nullptr) < 0) {
        return picture;
    }
    // The stream chosen by av_find_best_stream decides which pictures are counted by index.
    const int video = av_find_best_stream(format.context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        return picture;
    }
    const AVCodecParameters* parameters = format.context->streams[video]->codecpar;
    // A missing decoder or a failed open skips decoding altogether, and picture is returned empty;
    // the allocations are still freed at the end.
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t decoded = 0;
    bool done = false;
    if (codec != nullptr && avcodec_parameters_to_context(context, parameters) >= 0 &&
        avcodec_open2(context, codec, nullptr) >= 0) {
        // Drains every frame the decoder has ready. index counts decoder output frames, not
        // packets, so a decoder that holds frames back still gets them counted in output order.
        auto take = [&]() {
            while (!done && avcodec_receive_frame(context, frame) >= 0) {
                // The post-increment compares the count before it rises, so index 0 takes the
                // first frame decoded.
                if (decoded++ == index) {
                    const int w = frame->width;
                    const int h = frame->height;
                    // The buffer is w * h * 3 bytes with a stride of exactly w * 3, so rows are
                    // packed top-down without padding, the same layout as TestFrame::topDown.
                    picture.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 3u, 0);
                    // The source and target sizes are the same, so only the pixel format is
                    // converted; point sampling with accurate rounding keeps lossless pictures
                    // byte-exact.
                    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                                     AV_PIX_FMT_BGR24, SWS_POINT | SWS_ACCURATE_RND, nullptr,
                                                     nullptr, nullptr);
                    uint8_t* to[4] = {picture.data(), nullptr, nullptr, nullptr};
                    int toStride[4] = {w * 3, 0, 0, 0};
                    sws_scale(sws, frame->data, frame->linesize, 0, h, to, toStride);
                    sws_freeContext(sws);
                    // done ends both this loop and the read loop, so no further packets are read
                    // once the picture is taken.
                    done = true;
                }
                av_frame_unref(frame);
            }
        };
        while (!done && av_read_frame(format.context, packet) >= 0) {
            // Packets from other streams, and empty ones, are released without being decoded.
            if (packet->stream_index == video && packet->size > 0) {
                avcodec_send_packet(context, packet);
                take();
            }
            av_packet_unref(packet);
        }
        if (!done) {
            // A null packet tells the decoder the stream has ended, so it hands out any frames it
            // still holds. This is only needed when index was not yet reached.
            avcodec_send_packet(context, nullptr);
            take();
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return picture;
}

// Returns the peak signal-to-noise ratio in dB for 8-bit samples.
double PictureRatio(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty()) {
        // Unequal sizes or empty pictures give 0, so a picture that failed to decode falls below
        // any positive minimum.
        return 0.0;
    }
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0.0) {
        // Identical pictures would divide by zero in the formula, so 1000 stands in for an exact
        // match, which the tests use as their exact-match threshold.
        return 1000.0;
    }
    const double mse = sum / static_cast<double>(a.size());
    // For example, an MSE of 1 gives 10 * log10(65025), about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace reelo::test
