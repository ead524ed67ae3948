// The overlap tracker's per-frame update against a plain nearest-neighbour assignment of the same
// boxes in the same run: people on a grid of a 704 x 480 frame, each stepping one pixel a frame to
// and fro, detected every frame. The tracker's frame is collecting candidates, matching, collecting
// into the next set and every object's own update (trace, prediction, classification); the
// reference assigns each track the nearest detection by centre distance and moves the track there.
// Benchmarks for 16, 64 and 256 people show how the update grows with the number of objects; the
// RATIO line Track64 compares the two at 64.
//
// The block-mode tracker (nearest distance) in a standing crowd: rows of people 12 pixels apart
// whose detections sway 6 pixels to and fro, beyond the match distance (5), so that no detection is
// claimed outright and every one lies equally near two people who could go on in it; all of them
// are paired as a whole each frame. RATIO HistogramTrack64 compares its frame with the
// nearest-neighbour assignment of the same boxes.
#include "bench_ratio.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/xml_element.h"
#include "analytics/track/va_histogram_tracker.h"
#include "analytics/track/va_object_tracker.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 480;
constexpr int kBoxWidth = 10;
constexpr int kBoxHeight = 20;
constexpr int kWarmUp = 40;

// A channel at 10 frames a second where every place expects a 10 x 20 object, segmented by
// method 1 (the overlap tracker's) or 8 (block mode: the landscape has no perspective model).
std::unique_ptr<CVAContext> MakeContext(int segmentation = 1)
{
    CXmlDocument document;
    const std::string xml =
        "<VA v=\"0\"><State w=\"" + std::to_string(kWidth) + "\" h=\"" + std::to_string(kHeight) +
        "\" FPS=\"10\" interval=\"100\"/><Config Seg=\"" + std::to_string(segmentation) +
        "\" Mature=\"500\" SizeTh=\"50\" "
        "MissTh=\"3000\"/><Landscape><Region Max=\"0," +
        std::to_string(kBoxWidth) + ",0," + std::to_string(kBoxHeight) + "\"/></Landscape></VA>";
    if (!document.Parse(xml.c_str())) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

// The boxes of frame `frame`: n people on a grid, each one pixel further right, back after 10 frames.
std::vector<RECT> GridBoxes(int n, int frame)
{
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
    const int stepX = (kWidth - 32) / side;
    const int stepY = (kHeight - 32) / side;
    const int shift = frame % 20 < 10 ? frame % 20 : 20 - frame % 20;
    std::vector<RECT> boxes;
    for (int i = 0; i < n; ++i) {
        const int x = 16 + (i % side) * stepX + shift;
        const int y = 16 + (i / side) * stepY;
        boxes.push_back(RECT{x, y, x + kBoxWidth, y + kBoxHeight});
    }
    return boxes;
}

// The boxes of frame `frame`: n people standing in rows 12 pixels apart (28 between rows), every
// detection 6 pixels to the right in odd frames.
std::vector<RECT> CrowdBoxes(int n, int frame)
{
    const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(n))));
    const int shift = frame % 2 == 0 ? 0 : 6;
    std::vector<RECT> boxes;
    for (int i = 0; i < n; ++i) {
        const int x = 16 + (i % side) * 12 + shift;
        const int y = 16 + (i / side) * 28;
        boxes.push_back(RECT{x, y, x + kBoxWidth, y + kBoxHeight});
    }
    return boxes;
}

template <typename Tracker>
void RunTracker(benchmark::State& state, int segmentation, std::vector<RECT> (*boxes)(int, int))
{
    const int n = static_cast<int>(state.range(0));
    auto context = MakeContext(segmentation);
    if (context == nullptr) {
        state.SkipWithError("no analytics context");
        return;
    }
    Tracker tracker(context.get());
    LONGLONG time = 0;
    int frame = 0;
    auto detect = [&] {
        time += 1000000;
        context->SetFrameTime(time);
        for (const RECT& box : boxes(n, frame++)) {
            context->GetSecondObjects()->Append(std::make_unique<CVAObject>(context.get(), box));
        }
    };
    for (int i = 0; i < kWarmUp; ++i) {
        detect();
        tracker.Process();
    }
    if (context->GetCurrentObjects()->GetCount() != n) {
        state.SkipWithError("the tracker does not hold one object per person");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        detect();
        state.ResumeTiming();
        tracker.Process();
        benchmark::DoNotOptimize(context->GetCurrentObjects()->GetCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_ObjectTracker(benchmark::State& state)
{
    RunTracker<CVAObjectTracker>(state, 1, GridBoxes);
}

void BM_HistogramTracker(benchmark::State& state)
{
    RunTracker<CVAHistogramTracker>(state, 8, CrowdBoxes);
}

// Nearest-neighbour assignment: every track takes the detection whose centre is nearest its own.
void NearestNeighbour(benchmark::State& state, std::vector<RECT> (*boxesOf)(int, int))
{
    const int n = static_cast<int>(state.range(0));
    struct Track {
        double x, y;
        int age;
    };
    std::vector<Track> tracks;
    for (const RECT& box : boxesOf(n, 0)) {
        tracks.push_back(Track{(box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0, 1});
    }
    int frame = 1;
    std::vector<RECT> boxes;
    for (auto _ : state) {
        state.PauseTiming();
        boxes = boxesOf(n, frame++);
        state.ResumeTiming();
        for (Track& track : tracks) {
            size_t best = 0;
            double bestDistance = 0;
            for (size_t d = 0; d < boxes.size(); ++d) {
                const double dx = (boxes[d].left + boxes[d].right) / 2.0 - track.x;
                const double dy = (boxes[d].top + boxes[d].bottom) / 2.0 - track.y;
                const double distance = std::sqrt(dx * dx + dy * dy);
                if (d == 0 || distance < bestDistance) {
                    best = d;
                    bestDistance = distance;
                }
            }
            track.x = (boxes[best].left + boxes[best].right) / 2.0;
            track.y = (boxes[best].top + boxes[best].bottom) / 2.0;
            ++track.age;
        }
        benchmark::DoNotOptimize(tracks.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}

void BM_NearestNeighbour(benchmark::State& state)
{
    NearestNeighbour(state, GridBoxes);
}

void BM_CrowdNearestNeighbour(benchmark::State& state)
{
    NearestNeighbour(state, CrowdBoxes);
}

void Sizes(benchmark::internal::Benchmark* run)
{
    reelo::bench::ComparedRuns(run);
    run->Unit(benchmark::kMicrosecond)->Arg(16)->Arg(64)->Arg(256);
}

BENCHMARK(BM_ObjectTracker)->Apply(Sizes);
BENCHMARK(BM_NearestNeighbour)->Apply(Sizes);
BENCHMARK(BM_HistogramTracker)->Apply(Sizes);
BENCHMARK(BM_CrowdNearestNeighbour)->Apply(Sizes);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatios(
        argc, argv,
        {{"Track64", "BM_ObjectTracker/64/min_time:0.500/repeats:3",
          "BM_NearestNeighbour/64/min_time:0.500/repeats:3"},
         {"HistogramTrack64", "BM_HistogramTracker/64/min_time:0.500/repeats:3",
          "BM_CrowdNearestNeighbour/64/min_time:0.500/repeats:3"}});
}
