// The overlap tracker's per-frame update against a plain nearest-neighbour assignment of the same
// boxes in the same run: people on a grid of a 704 x 480 frame, each stepping one pixel a frame to
// and fro, detected every frame. The tracker's frame is collecting candidates, matching, collecting
// into the next set and every object's own update (trace, prediction, classification); the
// reference assigns each track the nearest detection by centre distance and moves the track there.
// Benchmarks for 16, 64 and 256 people show how the update grows with the number of objects; the
// RATIO line compares the two at 64.
#include "bench_ratio.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/xml_element.h"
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

// A channel at 10 frames a second where every place expects a 10 x 20 object.
std::unique_ptr<CVAContext> MakeContext()
{
    CXmlDocument document;
    const std::string xml =
        "<VA v=\"0\"><State w=\"" + std::to_string(kWidth) + "\" h=\"" + std::to_string(kHeight) +
        "\" FPS=\"10\" interval=\"100\"/><Config Seg=\"1\" Mature=\"500\" SizeTh=\"50\" "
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

void BM_ObjectTracker(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    auto context = MakeContext();
    if (context == nullptr) {
        state.SkipWithError("no analytics context");
        return;
    }
    CVAObjectTracker tracker(context.get());
    LONGLONG time = 0;
    int frame = 0;
    auto detect = [&] {
        time += 1000000;
        context->SetFrameTime(time);
        for (const RECT& box : GridBoxes(n, frame++)) {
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

// Nearest-neighbour assignment: every track takes the detection whose centre is nearest its own.
void BM_NearestNeighbour(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    struct Track {
        double x, y;
        int age;
    };
    std::vector<Track> tracks;
    for (const RECT& box : GridBoxes(n, 0)) {
        tracks.push_back(Track{(box.left + box.right) / 2.0, (box.top + box.bottom) / 2.0, 1});
    }
    int frame = 1;
    std::vector<RECT> boxes;
    for (auto _ : state) {
        state.PauseTiming();
        boxes = GridBoxes(n, frame++);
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

void Sizes(benchmark::internal::Benchmark* run)
{
    reelo::bench::ComparedRuns(run);
    run->Unit(benchmark::kMicrosecond)->Arg(16)->Arg(64)->Arg(256);
}

BENCHMARK(BM_ObjectTracker)->Apply(Sizes);
BENCHMARK(BM_NearestNeighbour)->Apply(Sizes);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatios(argc, argv,
                                       {{"Track64", "BM_ObjectTracker/64/min_time:0.500/repeats:3",
                                         "BM_NearestNeighbour/64/min_time:0.500/repeats:3"}});
}
