// Sixteen feeds playing at once: sixteen single-camera export files of 704 x 480 H.264 frames, each
// played by its playback feed into its own visible video window (the frame chain read from the file
// and checked against the stored byte sums, decoded, converted and scaled into the window), against
// the same decode and present work done in a bare loop per feed (libavcodec on the frames already in
// memory, then libyuv conversion to 32-bit RGB and a bilinear scale to the letterboxed size).
//
// RATIO Playback16 is bare time / feed time with both as fast as they go (the feeds at a user rate
// far above what they can reach). RATIO AnalyticsPlayback16 compares a second wall of the same
// footage whose frames also carry recorded analytics (4 rules and 20 objects with traces a frame),
// read and drawn over every picture by the feeds' overlays (each frame's document its own, with that
// frame's time), with the wall without analytics. RATIO AnalyticsPlayback16Slot compares the same two
// walls with each window the size of a feed's slot when sixteen feeds share the player's start window
// (1000 x 700: about 240 x 170), where the overlay's texts crowd the most. Also printed:
// the real-time factor (the footage's recorded duration over the time the sixteen feeds take to play it all
// as fast as they go; 1.0 or more means the wall plays in real time), the time of one run at the recorded
// rate, and the peak resident memory of that sixteen-feed run.
#include "bench_ratio.h"
#include "bench_wall.h"
#include "va_bench_document.h"

#include "decode/ffmpeg_install.h"
#include "decode/video_placement.h"
#include "footage/index/video_index.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "platform/ui/gui_application.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "player/playback/playback_feed.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/pump_until.h"
#include "tests/support/va_frames.h"

#include <benchmark/benchmark.h>
#include <libyuv.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace reelo::bench; // the wall: kFeeds, kPictureWidth ... kWindowHeight

constexpr int kFrames = 100;
// A feed's slot in the 4 x 4 layout of the player's 1000 x 700 start window.
constexpr int kSlotWidth = 240;
constexpr int kSlotHeight = 170;
constexpr double kRecordedRate = 25.0;
constexpr DWORD kGenerousMs = 600000;

struct Feed {
    reelo::test::FootageFixture fixture;
    std::vector<uint8_t> fileBytes; // for the bare loop
    CWnd video;
    std::unique_ptr<CVideoSource> source;
    std::unique_ptr<CPlaybackFeed> feed;
};

struct Wall {
    CWnd top;
    std::vector<std::unique_ptr<Feed>> feeds;
};

// The wall of plain footage and the wall whose frames carry analytics.
Wall* g_wall = nullptr;
Wall* g_analyticsWall = nullptr;

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

bool OpenFeed(Feed& f, int i, HWND parent, const std::vector<std::vector<BYTE>>* analytics)
{
    reelo::test::FootageFixtureOptions options;
    options.frames = reelo::test::FixtureFrames::H264;
    options.frameCount = kFrames;
    options.frameRate = kRecordedRate;
    options.keyInterval = 25;
    options.width = kPictureWidth;
    options.height = kPictureHeight;
    options.seed = static_cast<uint32_t>(i + 1);
    if (analytics != nullptr)
        options.frameMetadata = [analytics](int frame) { return (*analytics)[static_cast<size_t>(frame)]; };
    const std::string path = TempFolder() + "/playback16_bench_" + std::to_string(getpid()) + "_" +
                             (analytics != nullptr ? "va_" : "") + std::to_string(i) + ".mlhf";
    f.fixture = reelo::test::MakeMlhfFootage(path, options);
    if (!f.fixture.ok || f.fixture.frames.size() != static_cast<size_t>(kFrames))
        return false;
    std::ifstream in(f.fixture.path, std::ios::binary);
    f.fileBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    if (!f.video.CreateEx(0, "ReeloVideoWindow", "", WS_CHILD | WS_VISIBLE, (i % 4) * kWindowWidth,
                          (i / 4) * kWindowHeight, kWindowWidth, kWindowHeight, parent, nullptr))
        return false;
    f.source.reset(CreateFootageReader(f.fixture.fileType));
    if (!f.source)
        return false;
    f.source->SetNoWindowMode(TRUE);
    if (!f.source->Open(f.fixture.path.c_str()))
        return false;
    f.source->SetChannelView(&f.video, nullptr, CVideoSource::kRendererDefault, 0);
    if (!reelo::test::PumpUntil([&] { return !f.source->IsIndexLoading(); }, kGenerousMs))
        return false;
    f.feed = std::make_unique<CPlaybackFeed>();
    f.feed->SetVideoSource(f.source.get());
    f.feed->SetFileType(f.fixture.fileType);
    f.feed->SetFilePath(f.fixture.path.c_str());
    f.feed->SetChannel(0);
    f.feed->SetSynchronized(FALSE, FALSE);
    f.feed->DecodeFrame(0);
    return f.feed->GetIndex() != nullptr && f.feed->GetIndex()->GetCount() == kFrames;
}

// Seconds from the start of play to the last feed's end (the seeks to the first frame not
// counted); -1 when the feeds did not all get there.
double TimedPlay(Wall& wall, bool recordedRate)
{
    for (auto& f : wall.feeds) {
        f->feed->SetUseUserFPS(recordedRate ? FALSE : TRUE);
        f->feed->SetUserFPS(1000.0);
        f->feed->SeekToFrame(0);
    }
    platform::ui::PumpPendingMessages();
    const auto start = std::chrono::steady_clock::now();
    for (auto& f : wall.feeds)
        f->feed->SetPlaying(TRUE);
    const bool ended = reelo::test::PumpUntil(
        [&] {
            return std::all_of(wall.feeds.begin(), wall.feeds.end(), [](const auto& f) {
                return !f->feed->IsPlaying() && f->feed->GetCurrentFrame() == kFrames - 1;
            });
        },
        kGenerousMs);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ended ? seconds : -1.0;
}

// Plays the wall from its first frame to its last as fast as the feeds go, once per iteration.
void PlayWall(benchmark::State& state, Wall& wall)
{
    for (auto _ : state) {
        // The seeks back to the first frame are not played frames: not timed.
        state.PauseTiming();
        for (auto& f : wall.feeds) {
            f->feed->SetUseUserFPS(TRUE);
            f->feed->SetUserFPS(1000.0);
            f->feed->SeekToFrame(0);
        }
        platform::ui::PumpPendingMessages();
        state.ResumeTiming();
        for (auto& f : wall.feeds)
            f->feed->SetPlaying(TRUE);
        const bool ended = reelo::test::PumpUntil(
            [&wall] {
                return std::all_of(wall.feeds.begin(), wall.feeds.end(), [](const auto& f) {
                    return !f->feed->IsPlaying() && f->feed->GetCurrentFrame() == kFrames - 1;
                });
            },
            kGenerousMs);
        if (!ended) {
            state.SkipWithError("the feeds did not reach their ends");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFeeds * kFrames);
}
// Gives each video window of the wall the size, laid out 4 x 4 as in the wall.
void SizeWall(Wall& wall, int width, int height)
{
    for (size_t i = 0; i < wall.feeds.size(); ++i)
        wall.feeds[i]->video.MoveWindow(static_cast<int>(i % 4) * width, static_cast<int>(i / 4) * height,
                                        width, height, FALSE);
    platform::ui::PumpPendingMessages();
}

// PlayWall with the wall's windows the size of a slot of the start window, then their own size again.
void PlayWallInSlots(benchmark::State& state, Wall& wall)
{
    SizeWall(wall, kSlotWidth, kSlotHeight);
    PlayWall(state, wall);
    SizeWall(wall, kWindowWidth, kWindowHeight);
}

void BM_Playback16(benchmark::State& state)
{
    PlayWall(state, *g_wall);
}
BENCHMARK(BM_Playback16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_AnalyticsPlayback16(benchmark::State& state)
{
    PlayWall(state, *g_analyticsWall);
}
BENCHMARK(BM_AnalyticsPlayback16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Playback16Slot(benchmark::State& state)
{
    PlayWallInSlots(state, *g_wall);
}
BENCHMARK(BM_Playback16Slot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_AnalyticsPlayback16Slot(benchmark::State& state)
{
    PlayWallInSlots(state, *g_analyticsWall);
}
BENCHMARK(BM_AnalyticsPlayback16Slot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// One feed's frames decoded with libavcodec and shown as the renderer would: converted to 32-bit
// RGB at the picture's size and scaled into the letterboxed rectangle of a window-sized image.
bool BareFeed(const Feed& f)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (context == nullptr)
        return false;
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = avcodec_open2(context, codec, nullptr) == 0 && packet != nullptr && frame != nullptr;
    std::vector<uint8_t> converted(static_cast<size_t>(kPictureWidth) * kPictureHeight * 4);
    std::vector<uint8_t> window(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
    std::vector<uint8_t> padded;
    int shown = 0;
    auto show = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            RECT destination = {0, 0, 0, 0};
            RECT source = {0, 0, 0, 0};
            ComputeVideoRects(&destination, &source, nullptr, frame->width, frame->height, kWindowWidth,
                              kWindowHeight, TRUE, FALSE, TRUE);
            libyuv::I420ToARGB(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                               frame->data[2], frame->linesize[2], converted.data(), frame->width * 4,
                               frame->width, frame->height);
            uint8_t* out = window.data() + static_cast<size_t>(destination.top) * kWindowWidth * 4 +
                           static_cast<size_t>(destination.left) * 4;
            libyuv::ARGBScale(converted.data(), frame->width * 4, frame->width, frame->height, out,
                              kWindowWidth * 4, destination.right - destination.left,
                              destination.bottom - destination.top, libyuv::kFilterBilinear);
            benchmark::ClobberMemory();
            ++shown;
        }
    };
    for (const reelo::test::FixtureFrame& stored : f.fixture.frames) {
        if (!ok)
            break;
        padded.assign(f.fileBytes.begin() + stored.dataOffset,
                      f.fileBytes.begin() + stored.dataOffset + stored.length);
        padded.resize(padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        packet->data = padded.data();
        packet->size = static_cast<int>(stored.length);
        ok = avcodec_send_packet(context, packet) == 0;
        show();
    }
    if (ok && avcodec_send_packet(context, nullptr) == 0)
        show();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return ok && shown == kFrames;
}

void BM_BareDecodePresent16(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<std::thread> threads;
        std::vector<char> results(kFeeds, 0);
        for (int i = 0; i < kFeeds; ++i)
            threads.emplace_back([i, &results] {
                results[static_cast<size_t>(i)] = BareFeed(*g_wall->feeds[static_cast<size_t>(i)]) ? 1 : 0;
            });
        for (std::thread& t : threads)
            t.join();
        if (std::count(results.begin(), results.end(), 1) != kFeeds) {
            state.SkipWithError("a bare feed did not decode every frame");
            break;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFeeds * kFrames);
}
BENCHMARK(BM_BareDecodePresent16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// Sixteen feeds in a 4 x 4 wall, their frames carrying the analytics block when one is given.
bool OpenWall(Wall& wall, const std::vector<std::vector<BYTE>>* analytics)
{
    bool ready = wall.top.CreateEx(0, "ReeloBenchMain", "bench", WS_POPUP | WS_VISIBLE, 0, 0,
                                   4 * kWindowWidth, 4 * kWindowHeight, nullptr, nullptr) != FALSE;
    for (int i = 0; ready && i < kFeeds; ++i) {
        wall.feeds.push_back(std::make_unique<Feed>());
        ready = OpenFeed(*wall.feeds.back(), i, wall.top.GetSafeHwnd(), analytics);
    }
    return ready;
}

void CloseWall(Wall& wall)
{
    for (auto& f : wall.feeds) {
        f->feed.reset();
        f->source.reset();
        f->video.DestroyWindow();
        if (!f->fixture.path.empty())
            std::remove(f->fixture.path.c_str());
    }
    wall.feeds.clear();
    wall.top.DestroyWindow();
}

long PeakResidentKiB()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::ui::GuiApplication app(argc, argv);
    CFFmpegInstaller installer;
    if (!InstallFFmpegLibraries(installer) ||
        !reelo::test::IsFixtureFramesAvailable(reelo::test::FixtureFrames::H264)) {
        std::fprintf(stderr, "no H.264 decoding or encoding in this build of the libraries\n");
        return 1;
    }
    Wall wall;
    g_wall = &wall;
    Wall analyticsWall;
    g_analyticsWall = &analyticsWall;
    bool ready = OpenWall(wall, nullptr);
    int result = 1;
    if (!ready) {
        std::fprintf(stderr, "cannot make or open the footage files\n");
    } else {
        // The recorded-rate run first: the peak memory is that of the sixteen-feed wall.
        const double recorded = (kFrames - 1) / kRecordedRate;
        const double paced = TimedPlay(wall, true);
        const long peakKiB = PeakResidentKiB();
        // Then as fast as the feeds go: the real-time factor is the recorded duration over the time
        // the sixteen feeds took to play it all (1.0: exactly in real time).
        const double fastest = TimedPlay(wall, false);
        // The same footage with analytics in every frame, opened only now so that the peak above
        // stays that of one wall.
        std::vector<std::vector<BYTE>> analytics;
        for (int frame = 0; frame < kFrames; ++frame)
            analytics.push_back(va_frames::MakeBlock(AnalyticsDocument(frame)));
        if (std::any_of(analytics.begin(), analytics.end(),
                        [](const auto& block) { return block.empty(); }) ||
            !OpenWall(analyticsWall, &analytics)) {
            std::fprintf(stderr, "cannot make or open the footage files with analytics\n");
        } else {
            result = reelo::bench::RunWithRatios(
                argc, argv,
                {{"Playback16", "BM_Playback16/min_time:2.000/real_time",
                  "BM_BareDecodePresent16/min_time:2.000/real_time"},
                 {"AnalyticsPlayback16", "BM_AnalyticsPlayback16/min_time:2.000/real_time",
                  "BM_Playback16/min_time:2.000/real_time"},
                 {"AnalyticsPlayback16Slot", "BM_AnalyticsPlayback16Slot/min_time:2.000/real_time",
                  "BM_Playback16Slot/min_time:2.000/real_time"}});
        }
        std::printf("Playback16 real-time factor %.2f (%d feeds of %d frames at %.0f fps, verification on: "
                    "%.2f s of footage played in %.2f s)\n",
                    fastest > 0 ? recorded / fastest : 0.0, kFeeds, kFrames, kRecordedRate, recorded,
                    fastest);
        std::printf("Playback16 at the recorded rate: %.2f s of footage played in %.2f s%s\n", recorded,
                    paced, paced > 0 ? "" : " -- the feeds did not all reach their ends");
        std::printf("Playback16 peak resident memory %.1f MB (the sixteen feeds at the recorded rate; whole "
                    "process after every run %.1f MB)\n",
                    peakKiB / 1024.0, PeakResidentKiB() / 1024.0);
    }
    CloseWall(analyticsWall);
    CloseWall(wall);
    g_analyticsWall = nullptr;
    g_wall = nullptr;
    return result;
}
