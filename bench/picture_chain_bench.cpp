// YV12 to 24-bit BGR against libswscale on the same pictures, and the per-frame picture chain of a
// set of channels (image adjust, motion-zone outlines, top-down BGR output) against the bare
// YV12 to BGR conversion of the same pictures, by libswscale (Chain16) and by our own conversion
// (Chain16Own).
#include "bench_ratio.h"
#include "decode/picture_utilities.h"
#include "decode/post_processing_chain.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <vector>

namespace {

struct Picture {
    int width;
    int height;
    BITMAPINFOHEADER header{};
    std::vector<BYTE> data;
};

Picture MakePicture(int width, int height, uint32_t seed)
{
    // The buffer is a full Y plane plus V and U planes of a quarter of it each. For 704 x 480 that
    // is 337920 + 2 x 84480 = 506880 bytes.
    Picture p{width, height, {}, std::vector<BYTE>(static_cast<size_t>(width) * height * 3 / 2)};
    p.header.biSize = 40;
    p.header.biWidth = width;
    p.header.biHeight = height;
    p.header.biPlanes = 1;
    // Twelve bits a pixel: eight of luma and on average four of chroma, matching the 3/2 buffer
    // size.
    p.header.biBitCount = 12;
    p.header.biSizeImage = static_cast<DWORD>(p.data.size());
    uint32_t x = seed;
    for (size_t i = 0; i < p.data.size(); ++i) {
        // Each byte is its column within a row divided by 4, plus the top three bits of a linear
        // congruential sequence (0 to 7), masked to a byte. For column 100 that gives 25 to 32.
        // The chroma planes reuse the luma width for the column, so their gradient wraps
        // differently.
        x = x * 1103515245u + 12345u;
        // Smooth gradients with a little noise, like camera pictures.
        p.data[i] = static_cast<BYTE>(((i % static_cast<size_t>(width)) / 4 + (x >> 29)) & 0xFF);
    }
    return p;
}

// ---- (a) one conversion --------------------------------------------------------------------------

void BM_OursYV12ToBGR(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    // Seed 1 here and in BM_SwscaleYV12ToBGR gives both the same picture bytes, so their ratio
    // compares the conversions on identical input.
    const Picture p = MakePicture(w, h, 1);
    std::vector<BYTE> bgr(static_cast<size_t>(w) * h * 3);
    for (auto _ : state) {
        ConvertYUV420ToBGR24(w, h, p.data.data(), bgr.data(), FALSE);
        // Keeps the compiler from treating the stores into bgr as dead, so every iteration does
        // the full conversion.
        benchmark::ClobberMemory();
    }
    // One item per iteration: one whole picture converted.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OursYV12ToBGR)->Args({704, 480})->Args({1920, 1080});

void BM_SwscaleYV12ToBGR(benchmark::State& state)
{
    const int w = static_cast<int>(state.range(0));
    const int h = static_cast<int>(state.range(1));
    const Picture p = MakePicture(w, h, 1);
    std::vector<BYTE> bgr(static_cast<size_t>(w) * h * 3);
    // Source and destination sizes are equal, so the context only changes the pixel format.
    SwsContext* context = sws_getContext(w, h, AV_PIX_FMT_YUV420P, w, h, AV_PIX_FMT_BGR24, SWS_POINT, nullptr,
                                         nullptr, nullptr);
    if (context == nullptr) {
        state.SkipWithError("no swscale context");
        return;
    }
    // YV12: V before U.
    const uint8_t* planes[3] = {p.data.data(), p.data.data() + static_cast<size_t>(w) * h * 5 / 4,
                                p.data.data() + static_cast<size_t>(w) * h};
    // Chroma rows are half the luma width: 352 bytes at 704. With V at w x h and U at w x h x 5/4,
    // U starts at byte 422400 for 704 x 480.
    const int strides[3] = {w, w / 2, w / 2};
    uint8_t* out[1] = {bgr.data()};
    // Packed BGR with no row padding: 2112 bytes a row at 704.
    const int outStrides[1] = {w * 3};
    for (auto _ : state) {
        sws_scale(context, planes, strides, 0, h, out, outStrides);
        benchmark::ClobberMemory();
    }
    // Reached only when the context was made; the error path returned before the loop.
    sws_freeContext(context);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SwscaleYV12ToBGR)->Args({704, 480})->Args({1920, 1080});

// ---- (b) the chain of 16 D1 and 4 HD channels per frame -----------------------------------------

struct Channels {
    std::vector<Picture> pictures;
    std::vector<std::unique_ptr<CPostProcessingChain>> chains;
    std::vector<std::vector<BYTE>> bgr;
    Channels()
    {
        // Twenty channels: 16 at 704 x 480 followed by 4 at 1920 x 1080, all in one vector so
        // every benchmark walks them by the same index.
        for (int i = 0; i < 20; ++i) {
            const bool hd = i >= 16;
            // Seeds 7 to 26 give each channel its own noise.
            pictures.push_back(MakePicture(hd ? 1920 : 704, hd ? 1080 : 480, static_cast<uint32_t>(i + 7)));
            auto chain = std::make_unique<CPostProcessingChain>();
            chain->SetImageAdjustEnabled(1);
            chain->SetBrightness(10);
            chain->SetContrast(1.1);
            // Every fifth byte of the motion grid is set and the rest stay zero, so part of the
            // grid is marked for the zone display.
            std::vector<BYTE> grid(kMotionGridBytes, 0);
            for (int c = 0; c < kMotionGridBytes; c += 5) {
                grid[c] = 60;
            }
            chain->SetMotionGrid(grid.data());
            chain->SetMotionZoneDisplay(1, 50);
            chain->SetOutputFormat(kOutputFormatBgrTopDown);
            chains.push_back(std::move(chain));
            // Twice the YV12 size is exactly the BGR24 size: 506880 x 2 = 1013760 = 704 x 480 x 3.
            // It is shared by the bare and libswscale conversions.
            bgr.emplace_back(pictures.back().data.size() * 2);
        }
    }
};

void BM_Chain16(benchmark::State& state)
{
    // All channel setup happens before the timed loop.
    Channels channels;
    // A channel runs the chain on a stream of frames: its buffers are made by the first frames, so
    // two untimed frames come first.
    for (int warm = 0; warm < 2; ++warm) {
        for (size_t i = 0; i < channels.chains.size(); ++i) {
            const Picture& p = channels.pictures[i];
            channels.chains[i]->ProcessFrame(&p.header, p.data.data(), 5, FALSE);
        }
    }
    for (auto _ : state) {
        for (size_t i = 0; i < channels.chains.size(); ++i) {
            const Picture& p = channels.pictures[i];
            // DoNotOptimize on the result keeps each ProcessFrame call from being discarded.
            benchmark::DoNotOptimize(channels.chains[i]->ProcessFrame(&p.header, p.data.data(), 5, FALSE));
        }
        benchmark::ClobberMemory();
    }
    // One item is one frame through all twenty chains.
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Chain16);

void BM_BareConversion16(benchmark::State& state)
{
    Channels channels;
    for (auto _ : state) {
        for (size_t i = 0; i < channels.pictures.size(); ++i) {
            const Picture& p = channels.pictures[i];
            // No warm-up is needed here, because the conversion keeps no per-channel state between
            // calls.
            ConvertYUV420ToBGR24(p.width, p.height, p.data.data(), channels.bgr[i].data(), FALSE);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareConversion16);

void BM_SwscaleConversion16(benchmark::State& state)
{
    Channels channels;
    std::vector<SwsContext*> contexts;
    for (const Picture& p : channels.pictures) {
        contexts.push_back(sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height,
                                          AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr));
        // A failed context stops the setup, leaving contexts shorter than the picture list or
        // ending in null.
        if (contexts.back() == nullptr) {
            state.SkipWithError("no swscale context");
            break;
        }
    }
    // The timed loop runs only when all twenty contexts were made.
    if (contexts.size() == channels.pictures.size() && contexts.back() != nullptr) {
        for (auto _ : state) {
            for (size_t i = 0; i < channels.pictures.size(); ++i) {
                const Picture& p = channels.pictures[i];
                // Luma size per picture, since D1 and HD plane offsets differ.
                const size_t luma = static_cast<size_t>(p.width) * p.height;
                // YV12: V before U.
                const uint8_t* planes[3] = {p.data.data(), p.data.data() + luma * 5 / 4,
                                            p.data.data() + luma};
                const int strides[3] = {p.width, p.width / 2, p.width / 2};
                uint8_t* out[1] = {channels.bgr[i].data()};
                const int outStrides[1] = {p.width * 3};
                sws_scale(contexts[i], planes, strides, 0, p.height, out, outStrides);
            }
            benchmark::ClobberMemory();
        }
        state.SetItemsProcessed(state.iterations());
    }
    // Frees every pointer that was pushed, including a trailing null from a failed setup.
    for (SwsContext* context : contexts) {
        sws_freeContext(context);
    }
}
BENCHMARK(BM_SwscaleConversion16);

} // namespace

int main(int argc, char** argv)
{
    // Each entry names a ratio and the two runs it compares, by the names the benchmark library
    // gives them: the function name, then each argument after a slash.
    return reelo::bench::RunWithRatios(
        argc, argv,
        {{"YV12ToRGB", "BM_OursYV12ToBGR/704/480", "BM_SwscaleYV12ToBGR/704/480"},
         {"YV12ToRGB_1080p", "BM_OursYV12ToBGR/1920/1080", "BM_SwscaleYV12ToBGR/1920/1080"},
         {"Chain16", "BM_Chain16", "BM_SwscaleConversion16"},
         {"Chain16Own", "BM_Chain16", "BM_BareConversion16"}});
}
