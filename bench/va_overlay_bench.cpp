// One feed's analytics overlay on its own: a frame carrying the recorder's document (4 rules, 20
// objects with 30-position traces) handed to the overlay, parsed and drawn over a 480 x 360 surface,
// as the feed's paint does for every frame. Measured on one thread and on sixteen at once (each with
// its own overlay and surface, as sixteen feeds), so the cost of one frame's analytics and what the
// feeds pay for sharing the drawing layer show apart from decoding. BM_OverlayFrame hands the same
// frame every time, as when a paused picture is drawn again: the overlay parses its text once and
// reads it anew every frame. BM_OverlayFrameChanging and the sixteen feeds hand two documents in turn
// that differ in the state's time, as in playback, so that every frame's text is parsed as well.
//
// Then crowded pictures (two frames in turn, parsed every time): objects packed over the picture and
// rules with long names, in a wall's slot of sixteen feeds (240 x 180), a 480 x 360 window and full
// screen (1920 x 1080), with 20 objects and 4 rules, twice and three times as many. "RATIO
// OverlayCrowd<width>x<height>" is the cost of the ordinary frame times 3 over that of the frame
// three times as crowded: 1 when the cost grows with what is drawn, lower the faster it grows. The
// two are timed in turn inside one benchmark (BM_OverlayCrowdRatio), a few frames of each at a time,
// so that a change in the machine's speed during the run falls on both.
#include "bench_ratio.h"
#include "bench_wall.h"
#include "va_bench_document.h"

#include "analytics/overlay/va_overlay.h"
#include "platform/ui/gui_application.h"
#include "tests/support/footage_offscreen_surface.h"
#include "tests/support/va_crowd_document.h"
#include "tests/support/va_frames.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace reelo::bench;

std::vector<BYTE>* g_frame = nullptr;
// The frame after it: the same document but for the state's time.
std::vector<BYTE>* g_nextFrame = nullptr;

struct OverlayOnSurface {
    bool Frame(const std::vector<BYTE>& frame = *g_frame)
    {
        if (!overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), kPictureWidth,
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

// As BM_OverlayFrame, but each frame's document differs from the one before, as in playback where
// every analysed frame carries its own state: nothing read from the previous frame's text applies.
void BM_OverlayFrameChanging(benchmark::State& state)
{
    OverlayOnSurface feed;
    bool next = false;
    for (auto _ : state) {
        if (!feed.Frame(next ? *g_nextFrame : *g_frame)) {
            state.SkipWithError("the frame carried no analytics");
            break;
        }
        next = !next;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_OverlayFrameChanging)->Unit(benchmark::kMicrosecond);

// Sixteen overlays, each on its own thread and surface, 100 frames each per iteration (the two
// frames in turn).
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
                    feed->Frame(f % 2 == 0 ? *g_frame : *g_nextFrame);
            });
        for (std::thread& t : threads)
            t.join();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFeeds * kFrames);
}
BENCHMARK(BM_OverlayFrame16)->Unit(benchmark::kMillisecond)->UseRealTime();

// The crowded frames, made once by main: objects x rules, two frames of each in a row.
std::map<std::pair<int, int>, std::array<std::vector<BYTE>, 2>>* g_crowds = nullptr;

// Parses and draws one crowded frame a iteration, the two frames in turn (as in playback, each
// frame's text is read anew); args: objects, rules, window width and height. Its items are the
// objects, so that throughputs compare per object drawn.
void BM_OverlayCrowd(benchmark::State& state)
{
    const int objects = static_cast<int>(state.range(0));
    const int rules = static_cast<int>(state.range(1));
    const int width = static_cast<int>(state.range(2));
    const int height = static_cast<int>(state.range(3));
    const std::array<std::vector<BYTE>, 2>& frames = g_crowds->at({objects, rules});
    reelo::test::OffscreenSurface surface(width, height);
    CVAOverlay overlay;
    const RECT picture = {0, 0, width, height};
    size_t next = 0;
    for (auto _ : state) {
        const std::vector<BYTE>& frame = frames[next];
        next ^= 1;
        if (!overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), kPictureWidth,
                                  kPictureHeight)) {
            state.SkipWithError("the frame carried no analytics");
            break;
        }
        overlay.Draw(surface.dc(), &picture);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * objects);
}

constexpr int kCrowdSizes[][2] = {{240, 180}, {480, 360}, {1920, 1080}};
constexpr int kCrowds[][2] = {{20, 4}, {40, 8}, {60, 12}};

void CrowdArgs(benchmark::internal::Benchmark* run)
{
    for (const auto& size : kCrowdSizes)
        for (const auto& crowd : kCrowds)
            run->Args({crowd[0], crowd[1], size[0], size[1]});
    ComparedRuns(run);
}
BENCHMARK(BM_OverlayCrowd)->Apply(CrowdArgs);

// The ordinary frames (20 objects, 4 rules) and those three times as crowded in a window of the
// size given, each on its own overlay and surface as two feeds, timed in turn: kBlock frames of one
// (the two frames of each in turn), then kBlock of the other. Counters: each one's cost a frame
// (milliseconds) and "ratio", the ordinary cost times 3 over the crowded one.
void BM_OverlayCrowdRatio(benchmark::State& state)
{
    constexpr int kBlock = 64;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const RECT picture = {0, 0, width, height};
    struct Feed {
        const std::array<std::vector<BYTE>, 2>& frames;
        reelo::test::OffscreenSurface surface;
        CVAOverlay overlay;
        std::chrono::steady_clock::duration spent{};
    };
    Feed ordinary{g_crowds->at({20, 4}), reelo::test::OffscreenSurface(width, height), {}, {}};
    Feed crowded{g_crowds->at({60, 12}), reelo::test::OffscreenSurface(width, height), {}, {}};
    const auto block = [&](Feed& feed) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBlock; ++i) {
            const std::vector<BYTE>& frame = feed.frames[static_cast<size_t>(i % 2)];
            if (!feed.overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), kPictureWidth,
                                           kPictureHeight))
                return false;
            feed.overlay.Draw(feed.surface.dc(), &picture);
        }
        feed.spent += std::chrono::steady_clock::now() - start;
        return true;
    };
    for (auto _ : state) {
        if (!block(ordinary) || !block(crowded)) {
            state.SkipWithError("the frame carried no analytics");
            return;
        }
    }
    const double frames = static_cast<double>(state.iterations()) * kBlock;
    const auto milliseconds = [&](const Feed& feed) {
        return std::chrono::duration<double, std::milli>(feed.spent).count() / frames;
    };
    state.counters["ordinary_ms"] = milliseconds(ordinary);
    state.counters["crowded_ms"] = milliseconds(crowded);
    state.counters["ratio"] = 3 * milliseconds(ordinary) / milliseconds(crowded);
}

void CrowdRatioArgs(benchmark::internal::Benchmark* run)
{
    for (const auto& size : kCrowdSizes)
        run->Args({size[0], size[1]});
    ComparedRuns(run);
}
BENCHMARK(BM_OverlayCrowdRatio)->Apply(CrowdRatioArgs);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ui::GuiApplication app(argc, argv);
    std::vector<BYTE> frame = va_frames::MakeFrameWithXml(AnalyticsDocument(), 4096);
    g_frame = &frame;
    std::vector<BYTE> nextFrame = va_frames::MakeFrameWithXml(AnalyticsDocument(1), 4096);
    g_nextFrame = &nextFrame;
    std::map<std::pair<int, int>, std::array<std::vector<BYTE>, 2>> crowds;
    for (const auto& crowd : kCrowds)
        for (int i = 0; i < 2; ++i)
            crowds[{crowd[0], crowd[1]}][static_cast<size_t>(i)] =
                va_frames::MakeFrameWithXml(va_crowd::CrowdDocument(crowd[0], crowd[1], i), 4096);
    g_crowds = &crowds;
    // The ordinary frame (20 objects, 4 rules) times 3 over the frame three times as crowded.
    std::vector<RatioCounter> ratios;
    for (const auto& size : kCrowdSizes) {
        const std::string at = std::to_string(size[0]) + "/" + std::to_string(size[1]);
        ratios.push_back({"OverlayCrowd" + std::to_string(size[0]) + "x" + std::to_string(size[1]),
                          "BM_OverlayCrowdRatio/" + at + "/min_time:0.500/repeats:3", "ratio"});
    }
    const int result = RunWithRatios(argc, argv, {}, ratios);
    g_crowds = nullptr;
    g_nextFrame = nullptr;
    g_frame = nullptr;
    return result;
}
