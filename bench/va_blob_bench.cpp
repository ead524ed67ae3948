// Blob extraction (CVABlobList::ExtractBlobs: byte search and 8-connected flood fill per blob, one
// detected object per blob) against OpenCV's connectedComponentsWithStats, 8-connected, on the same
// 704 x 480 foreground masks: people-sized boxes crossing the picture, ragged at their edges, with
// speckles of noise, as a segmenter leaves them. Ours works on a copy of the mask (as the detector
// stage does), so the masks stay the same for every run.
#include "bench_ratio.h"

#include "analytics/detect/va_blob_list.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object_set.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#if REELO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 480;
constexpr int kMasks = 20;

uint32_t NextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::vector<std::unique_ptr<CVAImage>> MakeMasks()
{
    std::vector<std::unique_ptr<CVAImage>> masks;
    uint32_t seed = 99;
    for (int f = 0; f < kMasks; ++f) {
        auto mask = std::make_unique<CVAImage>(CVAImage::FormatGrey, kWidth, kHeight, 0);
        // Six walkers and two cars on lanes, moving a few pixels a frame.
        struct Shape {
            int x, y, w, h, step;
        } const shapes[] = {{20, 60, 40, 100, 7},    {400, 80, 36, 96, -5},  {100, 200, 44, 110, 4},
                            {600, 220, 40, 104, -6}, {250, 300, 48, 120, 3}, {500, 330, 38, 100, -4},
                            {0, 380, 160, 80, 11},   {540, 20, 150, 70, -9}};
        for (const Shape& s : shapes) {
            const int left = ((s.x + s.step * f) % kWidth + kWidth) % kWidth;
            for (int y = s.y; y < s.y + s.h && y < kHeight; ++y) {
                // Ragged edges: each row a little shorter or longer.
                const int jitter = static_cast<int>(NextRandom(seed) % 7) - 3;
                for (int x = left + (jitter > 0 ? jitter : 0); x < left + s.w + jitter && x < kWidth; ++x) {
                    *mask->GetAt(x, y) = 255;
                }
            }
        }
        // Speckles: noise pixels and small clusters.
        for (int i = 0; i < 400; ++i) {
            const int x = static_cast<int>(NextRandom(seed) % (kWidth - 2));
            const int y = static_cast<int>(NextRandom(seed) % (kHeight - 2));
            *mask->GetAt(x, y) = 255;
            if (i % 4 == 0) {
                *mask->GetAt(x + 1, y + 1) = 255;
            }
        }
        masks.push_back(std::move(mask));
    }
    return masks;
}

const std::vector<std::unique_ptr<CVAImage>>& Masks()
{
    static const std::vector<std::unique_ptr<CVAImage>> masks = MakeMasks();
    return masks;
}

void BM_ExtractBlobs(benchmark::State& state)
{
    // A context built from no document: no registry, the default frame and settings.
    CVAContext context(nullptr, nullptr, nullptr);
    CVABlobList blobs(&context, 1);
    CVAObjectSet objects(&context);
    const auto& masks = Masks();
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        blobs.ExtractBlobs(masks[i++ % kMasks].get(), &objects, 1);
        found += objects.GetCount();
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_ExtractBlobs)->Apply(reelo::bench::ComparedRuns);

#if REELO_HAVE_OPENCV
void BM_OpenCvConnectedComponents(benchmark::State& state)
{
    cv::setNumThreads(1);
    const auto& masks = Masks();
    cv::Mat labels, stats, centroids;
    size_t i = 0;
    int64_t found = 0;
    for (auto _ : state) {
        CVAImage* mask = masks[i++ % kMasks].get();
        const cv::Mat input(kHeight, kWidth, CV_8UC1, mask->GetBuffer());
        found += cv::connectedComponentsWithStats(input, labels, stats, centroids, 8, CV_32S);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvConnectedComponents)->Apply(reelo::bench::ComparedRuns);
#endif

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunComparedRuns(argc, argv, "BlobExtract", "BM_ExtractBlobs",
                                         "BM_OpenCvConnectedComponents");
}
