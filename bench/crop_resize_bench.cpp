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

void BM_CropResizeYV12(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int newWidth = static_cast<int>(state.range(2));
    const int newHeight = static_cast<int>(state.range(3));
    const std::vector<BYTE> picture = MakePicture(width, height);
    std::vector<BYTE> scaled(static_cast<size_t>(newWidth) * newHeight * 3 / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            CropResizeYV12(picture.data(), width, height, nullptr, scaled.data(), newWidth, newHeight));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CropResizeYV12)->Args({704, 480, 480, 326})->Args({1920, 1080, 960, 540});

void BM_LibyuvI420Scale(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const int newWidth = static_cast<int>(state.range(2));
    const int newHeight = static_cast<int>(state.range(3));
    const std::vector<BYTE> picture = MakePicture(width, height);
    std::vector<BYTE> scaled(static_cast<size_t>(newWidth) * newHeight * 3 / 2);
    const BYTE* y = picture.data();
    const BYTE* v = y + static_cast<size_t>(width) * height;
    const BYTE* u = v + static_cast<size_t>(width / 2) * (height / 2);
    BYTE* dy = scaled.data();
    BYTE* dv = dy + static_cast<size_t>(newWidth) * newHeight;
    BYTE* du = dv + static_cast<size_t>(newWidth / 2) * (newHeight / 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(libyuv::I420Scale(y, width, u, width / 2, v, width / 2, width, height, dy,
                                                   newWidth, du, newWidth / 2, dv, newWidth / 2, newWidth,
                                                   newHeight, libyuv::kFilterBilinear));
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
