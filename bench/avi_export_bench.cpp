// Exporting a range of decoded frames to an AVI file with huffyuv (the AVI writer: frame copy,
// compressor, caption stream, RIFF file) against encoding the same frames with bare libavcodec
// huffyuv (pixel conversion and encoding only, nothing written).
#include "bench_ratio.h"
#include "player/export/avi_writer.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

// Each iteration handles kFrames pictures of 640 x 480, so the items per second that both
// benchmarks report are frames per second.
constexpr LONG kWidth = 640;
constexpr LONG kHeight = 480;
constexpr int kFrames = 25;

// Bottom-up 24-bit pictures with gradients and edges, as a decoder hands them out.
const std::vector<std::vector<BYTE>>& Frames()
{
    // Built once, on the first call, as a function-local static, so making the pictures stays
    // outside the timed loops. Each picture is 640 * 480 * 3 = 921,600 bytes.
    static const std::vector<std::vector<BYTE>> frames = [] {
        std::vector<std::vector<BYTE>> made;
        for (int f = 0; f < kFrames; ++f) {
            std::vector<BYTE> bits(static_cast<size_t>(kWidth) * kHeight * 3);
            for (LONG y = 0; y < kHeight; ++y) {
                for (LONG x = 0; x < kWidth; ++x) {
                    BYTE* p = bits.data() + (static_cast<size_t>(y) * kWidth + x) * 3;
                    // The BYTE casts wrap at 256. Blue moves by 3 per frame and green by 1, so no
                    // two frames match. Red is a 32-pixel checkerboard (0 or 90) plus a diagonal
                    // ramp; at x = 40, y = 10 that gives 1 * 90 + 50 / 8 = 96.
                    p[0] = static_cast<BYTE>(x + f * 3);
                    p[1] = static_cast<BYTE>(y * 2 + f);
                    p[2] = static_cast<BYTE>(((x / 32 + y / 32) % 2) * 90 + (x + y) / 8);
                }
            }
            made.push_back(std::move(bits));
        }
        return made;
    }();
    return frames;
}

// A positive biHeight marks bottom-up rows, as Frames() lays them out. Rows need no padding
// because 640 * 3 is a multiple of 4.
BITMAPINFOHEADER FrameHeader()
{
    BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = kWidth;
    header.biHeight = kHeight;
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biSizeImage = static_cast<DWORD>(kWidth * kHeight * 3);
    return header;
}

void BM_AviExportHuffyuv(benchmark::State& state)
{
    const auto& frames = Frames();
    const BITMAPINFOHEADER header = FrameHeader();
    // A random suffix keeps separate runs from sharing one file. Every iteration rewrites the same
    // path, and the file is removed once, after the loop.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("avi_export_bench_" + std::to_string(std::random_device{}()) + ".avi"))
                                 .string();
    for (auto _ : state) {
        CStringArray names;
        names.Add(path.c_str());
        // The writer is made inside the loop, so the timing covers file creation, every frame and
        // completion.
        CAVISplitWriter writer(&names, -1, -1, 25.0);
        writer.SetCodec(mmioFOURCC('H', 'F', 'Y', 'U'), 100);
        for (const auto& bits : frames) {
            // The caption text given with each frame feeds the caption stream, so that part of the
            // writer's cost is timed too.
            writer.AddVideoFrame(&header, bits.data(), "[Site Name] Site      [Camera] Camera", 0, TRUE);
        }
        // A failed export ends the loop. The iterations already run still count in the items
        // processed.
        if (writer.HasFailed() || !writer.Complete()) {
            state.SkipWithError("the export failed");
            break;
        }
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_AviExportHuffyuv)->Unit(benchmark::kMillisecond);

void BM_LibavcodecHuffyuv(benchmark::State& state)
{
    const auto& frames = Frames();
    // A libavcodec build without huffyuv skips this benchmark, and RunWithRatios then prints no
    // AviExport line, because skipped runs are not collected.
    const AVCodec* codec = avcodec_find_encoder_by_name("huffyuv");
    if (codec == nullptr) {
        state.SkipWithError("no huffyuv encoder");
        return;
    }
    // Picks the format in the encoder's list that loses least from BGR24; the frame and the scaler
    // both use it.
    const AVPixelFormat format =
        avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, AV_PIX_FMT_BGR24, 0, nullptr);
    for (auto _ : state) {
        // The codec, frame, packet and scaler are made and freed in every iteration, so their
        // setup is timed, as the writer's is.
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->width = kWidth;
        context->height = kHeight;
        context->pix_fmt = format;
        context->time_base = AVRational{1, 25};
        context->thread_count = 1;
        avcodec_open2(context, codec, nullptr);
        AVFrame* frame = av_frame_alloc();
        frame->format = format;
        frame->width = kWidth;
        frame->height = kHeight;
        av_frame_get_buffer(frame, 0);
        AVPacket* packet = av_packet_alloc();
        SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR24, kWidth, kHeight, format,
                                         SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        int64_t pts = 0;
        for (const auto& bits : frames) {
            // Starting at the last row in memory with a negative stride makes sws_scale read the
            // bottom-up picture top row first. The first row starts at (480 - 1) * 1920 = 919,680
            // bytes.
            const uint8_t* source[4] = {bits.data() + static_cast<size_t>(kHeight - 1) * kWidth * 3, nullptr,
                                        nullptr, nullptr};
            const int stride[4] = {-kWidth * 3, 0, 0, 0};
            // The encoder may still hold a reference to the frame's buffer from the previous send;
            // this gives the frame a buffer it can write before sws_scale fills it.
            av_frame_make_writable(frame);
            sws_scale(sws, source, stride, 0, kHeight, frame->data, frame->linesize);
            frame->pts = pts++;
            avcodec_send_frame(context, frame);
            // Drains every packet ready after each frame. The data goes through DoNotOptimize so
            // the encoding cannot be dropped.
            while (avcodec_receive_packet(context, packet) == 0) {
                benchmark::DoNotOptimize(packet->data);
                av_packet_unref(packet);
            }
        }
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_LibavcodecHuffyuv)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Prints one ratio, export frames per second over bare-encoding frames per second.
    return reelo::bench::RunWithRatios(argc, argv,
                                       {{"AviExport", "BM_AviExportHuffyuv", "BM_LibavcodecHuffyuv"}});
}
