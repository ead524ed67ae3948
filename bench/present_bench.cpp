// Presenting 16 feeds: each of 16 video windows (480 x 360) gets a 704 x 480 YV12 picture through
// its renderer (CopyRawVideo into the video surface, then Present composing the picture and overlay
// surfaces into the window), against the bare libyuv work on the same pictures (conversion to 32-bit
// RGB and a bilinear scale to the letterboxed size). RATIO Present16 is bare time / renderer time.
#include "bench_ratio.h"
#include "bench_wall.h"

#include "decode/direct_draw_renderer.h"
#include "decode/video_placement.h"
#include "platform/ui/gui_application.h"
#include "platform/ui/window_api.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace reelo::bench; // the wall: kFeeds, kPictureWidth ... kWindowHeight

// A YV12 picture with a different gradient per feed.
std::vector<uint8_t> MakePicture(int seed)
{
    // YV12 holds a full-size luma plane and two quarter-size chroma planes, so a 704 x 480 picture
    // takes 704 x 480 x 3/2 = 506,880 bytes.
    std::vector<uint8_t> picture(static_cast<size_t>(kPictureWidth) * kPictureHeight * 3 / 2);
    uint8_t* y = picture.data();
    for (int row = 0; row < kPictureHeight; ++row) {
        for (int col = 0; col < kPictureWidth; ++col) {
            // Luma stays within 16 to 235 (16 plus 0 to 219), and each feed's seed shifts the
            // gradient by 13 steps so no two feeds show the same picture.
            y[row * kPictureWidth + col] = static_cast<uint8_t>(16 + (row + col + seed * 13) % 220);
        }
    }
    // The chroma planes start right after the luma plane; the loop fills the first quarter-size
    // plane and the one after it with different patterns.
    uint8_t* chroma = y + kPictureWidth * kPictureHeight;
    const size_t chromaSize = static_cast<size_t>(kPictureWidth / 2) * (kPictureHeight / 2);
    for (size_t i = 0; i < chromaSize; ++i) {
        // The first chroma plane (V in YV12 order) gets 64 to 191, and the second (U) gets 65 to
        // 192.
        chroma[i] = static_cast<uint8_t>(64 + (i + seed * 7) % 128);
        chroma[chromaSize + i] = static_cast<uint8_t>(192 - (i + seed * 3) % 128);
    }
    return picture;
}

// Index i ties together a feed's child window, its renderer and its picture; top is the parent
// that holds all sixteen windows.
struct Feeds {
    HWND top = nullptr;
    HWND windows[kFeeds] = {};
    std::unique_ptr<CDirectDrawRenderer> renderers[kFeeds];
    std::vector<uint8_t> pictures[kFeeds];
};

// Benchmark functions take only their State, so they reach the feeds through this pointer; main
// sets it before running them and clears it afterwards.
Feeds* g_feeds = nullptr;

// The surfaces a feed's video source makes: picture, video, colour-keyed overlay.
void SetUpFeeds(Feeds& feeds)
{
    // The top window is four feed windows wide and four high, so it holds the sixteen windows as a
    // 4 x 4 grid.
    feeds.top = CreateWindowExA(0, "ReeloBenchMain", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 4 * kWindowWidth,
                                4 * kWindowHeight, nullptr, nullptr, nullptr, nullptr);
    for (int i = 0; i < kFeeds; ++i) {
        // Feed i sits in column i % 4 and row i / 4; feed 6, for example, is at x = 2 x 480 = 960
        // and y = 1 x 360 = 360.
        feeds.windows[i] = CreateWindowExA(0, "ReeloVideoWindow", "", WS_CHILD | WS_VISIBLE,
                                           (i % 4) * kWindowWidth, (i / 4) * kWindowHeight, kWindowWidth,
                                           kWindowHeight, feeds.top, nullptr, nullptr, nullptr);
        auto renderer = std::make_unique<CDirectDrawRenderer>();
        renderer->Create(feeds.windows[i], kWindowWidth, kWindowHeight);
        renderer->AddSurface(kWindowWidth, kWindowHeight, FALSE);
        renderer->AddSurface(kPictureWidth, kPictureHeight, TRUE);
        // The overlay's surface index is taken from what AddSurface returns rather than assumed
        // from the call order.
        int overlay = renderer->AddSurface(kWindowWidth, kWindowHeight, FALSE);
        renderer->SetSurfaceColorKey(overlay, 0xFF0000);
        renderer->ClearSurface(overlay);
        renderer->SetSurfaceTransparent(overlay, TRUE);
        feeds.renderers[i] = std::move(renderer);
        feeds.pictures[i] = MakePicture(i);
    }
    // Handles the messages that window creation queued, so they don't land in the first timed
    // iteration.
    platform::ui::PumpPendingMessages();
}

void BM_Present16(benchmark::State& state)
{
    Feeds& feeds = *g_feeds;
    for (auto _ : state) {
        for (int i = 0; i < kFeeds; ++i) {
            feeds.renderers[i]->CopyRawVideo(0, 1, feeds.pictures[i].data(), nullptr, kPictureWidth,
                                             kPictureHeight);
            // DoNotOptimize keeps Present's result, so the call can't be dropped.
            benchmark::DoNotOptimize(feeds.renderers[i]->Present());
        }
        // Pausing the timer leaves the paints that Present caused out of the renderer's time, as
        // the comment on the next line says.
        state.PauseTiming();
        platform::ui::PumpPendingMessages(); // the GUI thread's paints, outside the measured time
        state.ResumeTiming();
    }
    // Each iteration presents every feed once, so items are iterations times kFeeds.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFeeds);
}
BENCHMARK(BM_Present16)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

void BM_BareConvertScale16(benchmark::State& state)
{
    Feeds& feeds = *g_feeds;
    RECT destination = {0, 0, 0, 0};
    RECT source = {0, 0, 0, 0};
    // This fills destination with the letterboxed rectangle inside the window; only its size and
    // offset are used below.
    ComputeVideoRects(&destination, &source, nullptr, kPictureWidth, kPictureHeight, kWindowWidth,
                      kWindowHeight, TRUE, FALSE, TRUE);
    const int dw = destination.right - destination.left;
    const int dh = destination.bottom - destination.top;
    std::vector<uint8_t> converted(static_cast<size_t>(kPictureWidth) * kPictureHeight * 4);
    std::vector<uint8_t> window(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
    // out points at the destination rectangle's top-left pixel in the 4-byte-per-pixel window
    // buffer; ARGBScale then writes dh rows there, using the full window stride.
    uint8_t* out =
        window.data() + static_cast<size_t>(destination.top) * kWindowWidth * 4 + destination.left * 4;
    for (auto _ : state) {
        for (int i = 0; i < kFeeds; ++i) {
            const uint8_t* y = feeds.pictures[i].data();
            const uint8_t* v = y + kPictureWidth * kPictureHeight;
            // YV12 stores V before U, so u is the second chroma plane; I420ToARGB still gets them
            // in U, V order.
            const uint8_t* u = v + (kPictureWidth / 2) * (kPictureHeight / 2);
            libyuv::I420ToARGB(y, kPictureWidth, u, kPictureWidth / 2, v, kPictureWidth / 2, converted.data(),
                               kPictureWidth * 4, kPictureWidth, kPictureHeight);
            libyuv::ARGBScale(converted.data(), kPictureWidth * 4, kPictureWidth, kPictureHeight, out,
                              kWindowWidth * 4, dw, dh, libyuv::kFilterBilinear);
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFeeds);
}
BENCHMARK(BM_BareConvertScale16)->Unit(benchmark::kMillisecond)->MinTime(1.0)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        // With neither an X11 nor a Wayland display, Qt is told to run offscreen; the last
        // argument, 0, keeps a platform that was already set.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    platform::ui::GuiApplication app(argc, argv);
    Feeds feeds;
    g_feeds = &feeds;
    SetUpFeeds(feeds);
    // These names must match the registered ones, including the MinTime and Repetitions suffixes;
    // changing those options changes the names.
    int result = reelo::bench::RunWithRatios(argc, argv,
                                             {{"Present16", "BM_Present16/min_time:1.000/repeats:3",
                                               "BM_BareConvertScale16/min_time:1.000/repeats:3"}});
    // The renderers are destroyed while their windows still exist, and only then is the top window
    // destroyed with its children.
    for (auto& renderer : feeds.renderers) {
        renderer.reset();
    }
    DestroyWindow(feeds.top);
    g_feeds = nullptr;
    return result;
}
