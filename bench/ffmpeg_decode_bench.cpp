// Decoding a 1080p H.264 sequence through CFFmpegVideoDecoder (the FFmpeg libraries installed and
// bound at run time, stored frames in, YV12 pictures out) against libavcodec used directly on the
// same coded pictures. The sequence (30 pictures, one key picture, no B pictures, as cameras send
// it) is encoded once at start with libx264.
#include "bench_ratio.h"
#include "decode/ffmpeg_binding.h"
#include "decode/ffmpeg_install.h"
#include "decode/ffmpeg_video_decoder.h"
#include "decode/video_decoder.h"
#include "tests/support/encoded_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 30;

const std::vector<reelo::test::EncodedPicture>& Pictures()
{
    // The function-local static encodes the sequence once, on first use, and both benchmarks then
    // reuse the same coded pictures; an empty result means the encoder could not produce them.
    static const std::vector<reelo::test::EncodedPicture> pictures = reelo::test::EncodeTestSequence(
        reelo::test::TestCodec::H264, kWidth, kHeight, kPictures, kPictures, "veryfast");
    return pictures;
}

void BM_CFFmpegVideoDecoderH264(benchmark::State& state)
{
    // The wrapper needs the bound FFmpeg API, so it skips both when the libraries did not install
    // and when there is nothing to decode.
    if (GetFFmpegApi() == nullptr || Pictures().empty()) {
        state.SkipWithError("FFmpeg or the H.264 encoder is not available");
        return;
    }
    // Stored frames are built before the timed loop, so their wrapping is not measured; a key
    // picture is tagged "264K" and any other "264P".
    std::vector<std::vector<uint8_t>> frames;
    for (const auto& picture : Pictures()) {
        frames.push_back(
            reelo::test::MakeStoredFrame(picture.key ? "264K" : "264P", kWidth, kHeight, picture.data));
    }
    // One decoder serves every iteration, so each pass over the 30 frames continues from the
    // previous pass's state, restarting at the key picture.
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264);
    for (auto _ : state) {
        for (const auto& frame : frames) {
            // A return of 0 counts as a failed decode and ends the benchmark with an error rather
            // than timing a broken stream.
            if (decoder.Decode(frame.data(), static_cast<int>(frame.size())) == 0) {
                state.SkipWithError("decode failed");
                return;
            }
            benchmark::DoNotOptimize(decoder.GetOutput(nullptr));
        }
    }
    // Items are pictures: 30 per iteration, so the reported rate is decoded pictures per second.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPictures);
}
// MinTime and Repetitions add "min_time:2.000/repeats:3" to the run name, which the names passed
// to RunWithRatios in main must match.
BENCHMARK(BM_CFFmpegVideoDecoderH264)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

void BM_LibavcodecH264(benchmark::State& state)
{
    if (Pictures().empty()) {
        state.SkipWithError("the H.264 encoder is not available");
        return;
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // One decoding thread keeps the comparison with the wrapper's decoder fair; it must be set
    // before avcodec_open2.
    context->thread_count = 1;
    if (avcodec_open2(context, codec, nullptr) < 0) {
        state.SkipWithError("cannot open the H.264 decoder");
    } else {
        for (auto _ : state) {
            for (const auto& picture : Pictures()) {
                packet->data = const_cast<uint8_t*>(picture.data.data());
                packet->size = static_cast<int>(picture.data.size());
                // The send result is ignored; the receive loop drains every frame ready after each
                // packet, and pictures still held inside the decoder are not flushed out.
                avcodec_send_packet(context, packet);
                while (avcodec_receive_frame(context, frame) == 0) {
                    benchmark::DoNotOptimize(frame->data[0]);
                }
            }
        }
        state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPictures);
    }
    // The packet only borrowed the picture's bytes, so its pointer and size are cleared before it
    // is freed.
    packet->data = nullptr;
    packet->size = 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
}
BENCHMARK(BM_LibavcodecH264)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->Repetitions(3)
    ->ReportAggregatesOnly(false);

} // namespace

int main(int argc, char** argv)
{
    // The libraries are installed as at the player's start, into a private temporary folder.
    std::string base = std::string(std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp") +
                       "/reelo-bench-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, which is why the string's own writable buffer
    // is passed.
    if (mkdtemp(base.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    // Overwriting TMPDIR before installation makes the installed libraries land in the new folder.
    setenv("TMPDIR", base.c_str(), 1);
    CFFmpegInstaller installer;
    // A failed install is only reported; the run goes on, and the wrapper benchmark then skips
    // itself when GetFFmpegApi returns null.
    if (!InstallFFmpegLibraries(installer)) {
        std::fprintf(stderr, "%s\n", kFFmpegInstallFailedText);
    }
    int result =
        reelo::bench::RunWithRatios(argc, argv,
                                    {{"FFmpegH264", "BM_CFFmpegVideoDecoderH264/min_time:2.000/repeats:3",
                                      "BM_LibavcodecH264/min_time:2.000/repeats:3"}});
    installer.ScheduleRemoval();
    // std::remove deletes the folder only if it is already empty.
    std::remove(base.c_str());
    return result;
}
