// Scaling a YV12 picture into a smaller one, as the renderer does for every frame shown in a wall
// cell (704 x 480 into 480 x 326) and for a large picture in a quarter of a screen (1920 x 1080
// into 960 x 540): CropResizeYV12 against libyuv's bilinear I420Scale of the same planes.
#include "bench_ratio.h"
#include "decode/picture_utilities.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <vector>

namespace {

std::vector<BYTE> MakePicture(int width, int height)
{
    std::vector<BYTE> picture(static_cast<size_t>(width) * height * 3 / 2);
    uint32_t x = 7;
    for (size_t i = 0; i < picture.size(); ++i) {
        x = x * 1103515245u + 12345u;
        picture[i] = static_cast<BYTE>((i % 251) + ((x >> 24) & 7));
    }
    return picture;
}

// The benchmark's arguments: a source picture of the first two's size and the buffer of the scaled
// picture of the last two's.
struct ScaleCase {
    explicit ScaleCase(const benchmark::State& state)
        : width(static_cast<int>(state.range(0))), height(static_cast<int>(state.range(1))),
          newWidth(static_cast<int>(state.range(2))), newHeight(static_cast<int>(state.range(3))),
          picture(MakePicture(width, height)), scaled(static_cast<size_t>(newWidth) * newHeight * 3 / 2)
    {
    }
    const int width;
    const int height;
    const int newWidth;
    const int newHeight;
    const std::vector<BYTE> picture;
    std::vector<BYTE> scaled;
};

void BM_CropResizeYV12(benchmark::State& state)
{
    ScaleCase c(state);
    for (auto _ : state) {
        benchmark::DoNotOptimize(CropResizeYV12(c.picture.data(), c.width, c.height, nullptr, c.scaled.data(),
                                                c.newWidth, c.newHeight));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CropResizeYV12)->Args({704, 480, 480, 326})->Args({1920, 1080, 960, 540});

void BM_LibyuvI420Scale(benchmark::State& state)
{
    ScaleCase c(state);
    const BYTE* y = c.picture.data();
    const BYTE* v = y + static_cast<size_t>(c.width) * c.height;
    const BYTE* u = v + static_cast<size_t>(c.width / 2) * (c.height / 2);
    BYTE* dy = c.scaled.data();
    BYTE* dv = dy + static_cast<size_t>(c.newWidth) * c.newHeight;
    BYTE* du = dv + static_cast<size_t>(c.newWidth / 2) * (c.newHeight / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(libyuv::I420Scale(
            y, c.width, u, c.width / 2, v, c.width / 2, c.width, c.height, dy, c.newWidth, du, c.newWidth / 2,
            dv, c.newWidth / 2, c.newWidth, c.newHeight, libyuv::kFilterBilinear));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvI420Scale)->Args({704, 480, 480, 326})->Args({1920, 1080, 960, 540});

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatios(
        argc, argv,
        {{"CropResizeYV12", "BM_CropResizeYV12/704/480/480/326", "BM_LibyuvI420Scale/704/480/480/326"},
         {"CropResizeYV12_1080p", "BM_CropResizeYV12/1920/1080/960/540",
          "BM_LibyuvI420Scale/1920/1080/960/540"}});
}
