// The analytics pixel primitives against OpenCV on a 704 x 480 picture pair:
// - BlockSad16: the 16 x 16 sum of absolute differences of every block (44 x 30 blocks), by the
//   form chosen at start-up and by the plain form, against OpenCV's L1 norm of the difference of
//   the same two block views (cv::norm(a, b, NORM_L1), the library's own block SAD), and (as
//   information) against the whole frame's cv::absdiff and cv::integral with four sums a block;
// - VaPixelOps: absolute difference, threshold and 3 x 3 erosion of a grey picture against
//   cv::absdiff, cv::threshold (binary, 255) and cv::erode with a 3 x 3 square.
#include "analytics/image/va_pixel_ops.h"
#include "analytics/model/va_image.h"
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#if defined(REELO_HAVE_OPENCV)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 480;
constexpr int kBlock = 16;

// Two frames of moving texture: a pattern and the same pattern moved with some noise.
std::vector<BYTE> MakeFrame(uint32_t seed)
{
    std::vector<BYTE> picture(static_cast<size_t>(kWidth) * kHeight);
    uint32_t x = seed;
    for (int y = 0; y < kHeight; ++y) {
        for (int i = 0; i < kWidth; ++i) {
            x = x * 1103515245u + 12345u;
            picture[static_cast<size_t>(y) * kWidth + i] =
                static_cast<BYTE>(((i + y) * 3 + seed) % 200 + ((x >> 24) & 31));
        }
    }
    return picture;
}

const std::vector<BYTE>& FrameA()
{
    static const std::vector<BYTE> frame = MakeFrame(1);
    return frame;
}

const std::vector<BYTE>& FrameB()
{
    static const std::vector<BYTE> frame = MakeFrame(9);
    return frame;
}

int64_t BlockSadsWith(int (*sad)(const BYTE*, int, const BYTE*, int))
{
    const BYTE* a = FrameA().data();
    const BYTE* b = FrameB().data();
    int64_t total = 0;
    for (int y = 0; y + kBlock <= kHeight; y += kBlock) {
        for (int x = 0; x + kBlock <= kWidth; x += kBlock) {
            const size_t offset = static_cast<size_t>(y) * kWidth + x;
            total += sad(a + offset, kWidth, b + offset, kWidth);
        }
    }
    return total;
}

void BM_BlockSad16(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(BlockSadsWith(&va_pixel::Sad16x16));
    }
    state.SetItemsProcessed(state.iterations() * (kWidth / kBlock) * (kHeight / kBlock));
    state.SetLabel(va_pixel::GetVaPixelOps(va_pixel::GetBestVaPixelForm())->name);
}
BENCHMARK(BM_BlockSad16)->Apply(reelo::bench::ComparedRuns);

void BM_BlockSad16Plain(benchmark::State& state)
{
    const auto sad = va_pixel::GetVaPixelOps(va_pixel::Form::Plain)->sad16x16;
    for (auto _ : state) {
        benchmark::DoNotOptimize(BlockSadsWith(sad));
    }
    state.SetItemsProcessed(state.iterations() * (kWidth / kBlock) * (kHeight / kBlock));
}
BENCHMARK(BM_BlockSad16Plain)->Unit(benchmark::kMillisecond);

// AbsDiff, Threshold and Erode3x3Into of CVAImage, as the change detectors run them.
void BM_VaPixelOps(benchmark::State& state)
{
    CVAImage a(CVAImage::FormatGrey, kWidth, kHeight);
    CVAImage b(CVAImage::FormatGrey, kWidth, kHeight);
    std::memcpy(a.GetBuffer(), FrameA().data(), FrameA().size());
    std::memcpy(b.GetBuffer(), FrameB().data(), FrameB().size());
    CVAImage difference(CVAImage::FormatGrey, kWidth, kHeight, 0);
    CVAImage eroded(CVAImage::FormatGrey, kWidth, kHeight, 0);
    for (auto _ : state) {
        difference.AbsDiff(&a, &b);
        difference.Threshold(20);
        difference.Erode3x3Into(&eroded);
        benchmark::DoNotOptimize(eroded.GetBuffer());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VaPixelOps)->Apply(reelo::bench::ComparedRuns);

#if defined(REELO_HAVE_OPENCV)
void BM_OpenCvBlockSad16(benchmark::State& state)
{
    const cv::Mat a(kHeight, kWidth, CV_8UC1, const_cast<BYTE*>(FrameA().data()));
    const cv::Mat b(kHeight, kWidth, CV_8UC1, const_cast<BYTE*>(FrameB().data()));
    // The sums agree with ours; checked once.
    double check = 0;
    for (auto _ : state) {
        double total = 0;
        for (int y = 0; y + kBlock <= kHeight; y += kBlock) {
            for (int x = 0; x + kBlock <= kWidth; x += kBlock) {
                const cv::Rect block(x, y, kBlock, kBlock);
                total += cv::norm(a(block), b(block), cv::NORM_L1);
            }
        }
        check = total;
        benchmark::DoNotOptimize(total);
    }
    if (static_cast<int64_t>(check) != BlockSadsWith(&va_pixel::Sad16x16)) {
        state.SkipWithError("OpenCV's block sums differ from ours");
    }
    state.SetItemsProcessed(state.iterations() * (kWidth / kBlock) * (kHeight / kBlock));
}
BENCHMARK(BM_OpenCvBlockSad16)->Apply(reelo::bench::ComparedRuns);

// The whole frame at once instead: cv::absdiff, cv::integral, then four sums a block.
void BM_OpenCvBlockSad16WholeFrame(benchmark::State& state)
{
    const cv::Mat a(kHeight, kWidth, CV_8UC1, const_cast<BYTE*>(FrameA().data()));
    const cv::Mat b(kHeight, kWidth, CV_8UC1, const_cast<BYTE*>(FrameB().data()));
    cv::Mat difference;
    cv::Mat sums;
    int64_t check = 0;
    for (auto _ : state) {
        cv::absdiff(a, b, difference);
        cv::integral(difference, sums, CV_32S);
        int64_t total = 0;
        for (int y = 0; y + kBlock <= kHeight; y += kBlock) {
            for (int x = 0; x + kBlock <= kWidth; x += kBlock) {
                total += sums.at<int>(y + kBlock, x + kBlock) - sums.at<int>(y, x + kBlock) -
                         sums.at<int>(y + kBlock, x) + sums.at<int>(y, x);
            }
        }
        check = total;
        benchmark::DoNotOptimize(total);
    }
    if (check != BlockSadsWith(&va_pixel::Sad16x16)) {
        state.SkipWithError("OpenCV's block sums differ from ours");
    }
    state.SetItemsProcessed(state.iterations() * (kWidth / kBlock) * (kHeight / kBlock));
}
BENCHMARK(BM_OpenCvBlockSad16WholeFrame)->Apply(reelo::bench::ComparedRuns);

void BM_OpenCvPixelOps(benchmark::State& state)
{
    const cv::Mat a(kHeight, kWidth, CV_8UC1, const_cast<BYTE*>(FrameA().data()));
    const cv::Mat b(kHeight, kWidth, CV_8UC1, const_cast<BYTE*>(FrameB().data()));
    cv::Mat difference(kHeight, kWidth, CV_8UC1);
    cv::Mat eroded(kHeight, kWidth, CV_8UC1);
    const cv::Mat square = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    for (auto _ : state) {
        cv::absdiff(a, b, difference);
        cv::threshold(difference, difference, 20, 255, cv::THRESH_BINARY);
        cv::erode(difference, eroded, square);
        benchmark::DoNotOptimize(eroded.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvPixelOps)->Apply(reelo::bench::ComparedRuns);
#endif

} // namespace

int main(int argc, char** argv)
{
#if defined(REELO_HAVE_OPENCV)
    // OpenCV on one thread, as our primitives run.
    cv::setNumThreads(1);
#endif
    return reelo::bench::RunWithRatios(argc, argv,
                                       {{"BlockSad16", "BM_BlockSad16/min_time:0.500/repeats:3",
                                         "BM_OpenCvBlockSad16/min_time:0.500/repeats:3"},
                                        {"BlockSad16WholeFrame", "BM_BlockSad16/min_time:0.500/repeats:3",
                                         "BM_OpenCvBlockSad16WholeFrame/min_time:0.500/repeats:3"},
                                        {"VaPixelOps", "BM_VaPixelOps/min_time:0.500/repeats:3",
                                         "BM_OpenCvPixelOps/min_time:0.500/repeats:3"}});
}
