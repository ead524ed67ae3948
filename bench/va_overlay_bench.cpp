// One feed's analytics overlay on its own: a frame carrying the recorder's document (4 rules, 20
// objects with 30-position traces) handed to the overlay, parsed and drawn over a 480 x 360 surface,
// as the feed's paint does for every frame. Measured on one thread and on sixteen at once (each with
// its own overlay and surface, as sixteen feeds), so the cost of one frame's analytics and what the
// feeds pay for sharing the drawing layer show apart from decoding.
#include "bench_wall.h"
#include "va_bench_document.h"

#include "analytics/overlay/va_overlay.h"
#include "platform/ui/gui_application.h"
#include "tests/support/footage_offscreen_surface.h"
#include "tests/support/va_frames.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace reelo::bench;

std::vector<BYTE>* g_frame = nullptr;

struct OverlayOnSurface {
    bool Frame()
    {
        if (!overlay.SetFrameData(g_frame->data(), static_cast<DWORD>(g_frame->size()), kPictureWidth,
                                  kPictureHeight))
            return false;
        const RECT picture = {0, 0, kWindowWidth, kWindowHeight};
        overlay.Draw(surface.dc(), &picture);
        return true;
    }

    reelo::test::OffscreenSurface surface{kWindowWidth, kWindowHeight};
    CVAOverlay overlay;
};

void BM_OverlayFrame(benchmark::State& state)
{
    OverlayOnSurface feed;
    for (auto _ : state) {
        if (!feed.Frame()) {
            state.SkipWithError("the frame carried no analytics");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMicrosecond);

// Sixteen overlays, each on its own thread and surface, 100 frames each per iteration.
void BM_OverlayFrame16(benchmark::State& state)
{
    constexpr int kFrames = 100;
    std::vector<std::unique_ptr<OverlayOnSurface>> feeds;
    for (int i = 0; i < kFeeds; ++i)
        feeds.push_back(std::make_unique<OverlayOnSurface>());
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (auto& feed : feeds)
            threads.emplace_back([&feed] {
                for (int f = 0; f < kFrames; ++f)
                    feed->Frame();
            });
        for (std::thread& t : threads)
            t.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFeeds * kFrames);
}
BENCHMARK(BM_OverlayFrame16)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ui::GuiApplication app(argc, argv);
    std::vector<BYTE> frame = va_frames::MakeFrameWithXml(AnalyticsDocument(), 4096);
    g_frame = &frame;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_frame = nullptr;
    return 0;
}
