// Sixteen channels of a recorder analysed in real time: sixteen analytics engines, each with a
// tripwire and a loitering rule, fed 704 x 480 frames at 30 frames a second of frame time (as a
// recorder hands its decoded frames over, one thread a channel), at the default analysis rate (10
// frames a second: the engine skips the frames in between). The frames are fed as fast as the
// engines take them; the figure is the rate of analysed frames achieved over the rate that real
// time asks of the sixteen channels (16 x 10 a second):
//   RATIO EngineRealtime16     segmentation method 0 (block differences)
//   RATIO EngineRealtime16M4   method 4 (mixture of Gaussians)
//   RATIO EngineRealtime16M7   method 7 (block background)
// 1.0 or more means the channels keep up. The target is 1.0 on four cores, measured with the
// benchmark pinned to them:
//   taskset -c 0-3 build/release/bench/va_engine_bench
// Pinned so on a shared eight-core development machine (load about 18 from other jobs), runs
// gave EngineRealtime16 9 to 11, EngineRealtime16M4 5 to 9 and EngineRealtime16M7 7.5 to 11.
// Each channel analyses at its kernel resolution's default (frames above 352 x 288 are analysed
// at 352 x 240); a second line of each method gives the rate with the frames analysed at their full
// size ("KernelResolution" 1), for comparison.
//
// The channel settings live in a scratch registry folder made for the run.
#include "analytics/engine/va_engine.h"
#include "analytics/model/va_component.h"
#include "core/date_time_ms.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/va_synthetic_frames.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

constexpr int kChannels = 16;
constexpr int kWidth = 704;
constexpr int kHeight = 480;
constexpr int kRecordedFps = 30;
constexpr int kAnalysedFps = 10; // the default "MaxAnalyzeFPS"
constexpr int kSceneFrames = 60;
constexpr int kWarmUpSeconds = 2;
constexpr int kTimedSeconds = 20;

// The frames of the scene: two people-sized boxes crossing a noisy background, as shared pictures
// every channel hands over (each engine keeps its own reference while it works on one).
std::vector<CSharedImage*> MakeScene()
{
    std::vector<CSharedImage*> frames;
    for (int f = 0; f < kSceneFrames; ++f) {
        std::vector<BYTE> picture = reelo::test::MakeFlatYV12(kWidth, kHeight, 70);
        reelo::test::AddLumaNoise(picture, kWidth, kHeight, static_cast<uint32_t>(f), 3);
        reelo::test::PaintLumaBox(picture, kWidth, kHeight, RECT{40 + 8 * f, 100, 84 + 8 * f, 190}, 200);
        reelo::test::PaintLumaBox(picture, kWidth, kHeight, RECT{600 - 8 * f, 260, 644 - 8 * f, 350}, 30);
        frames.push_back(reelo::test::MakeSharedYV12(picture, kWidth, kHeight));
    }
    return frames;
}

void WriteChannel(int channel, int method, int kernelResolution)
{
    const std::string path = GetChannelAnalyticsKeyPath(channel).GetString();
    {
        CRegistryKey key(path.c_str());
        key.WriteDWord("Predefine", 0);
        key.WriteDWord("SegmentationMethod", static_cast<DWORD>(method));
        key.WriteDWord("KernelResolution", static_cast<DWORD>(kernelResolution));
        key.WriteDWord("SaveMeta", 1);
    }
    const std::string base = path.back() == '\\' ? path : path + "\\";
    struct Rule {
        int type;
        const char* points;
    };
    const Rule rules[] = {{1, "352,60;352,470"}, {3, "400,200;700,200;700,470;400,470"}};
    for (int i = 0; i < 2; ++i) {
        const std::string rulePath = base + "Rule" + std::to_string(i);
        CRegistryKey rule(rulePath.c_str());
        rule.WriteDWord("Type", static_cast<DWORD>(rules[i].type));
        rule.WriteDWord("Enabled", 1);
        rule.WriteDWord("ID", static_cast<DWORD>(i));
        CRegistryKey region((rulePath + "\\RuleRegion0").c_str());
        region.WriteString("Points", rules[i].points);
    }
}

// Seconds of frame time fed to every channel (warm-up first, untimed) and the analysed frames of
// the timed part; returns the achieved over the required analysed rate.
double RunChannels(const std::vector<CSharedImage*>& scene, int method, int kernelResolution)
{
    for (int c = 0; c < kChannels; ++c) {
        WriteChannel(c, method, kernelResolution);
    }
    std::vector<std::unique_ptr<CVAEngine>> engines;
    for (int c = 0; c < kChannels; ++c) {
        engines.push_back(std::make_unique<CVAEngine>(c));
    }
    const CDateTimeMs start(2025, 6, 2, 10, 0, 0, 0);
    auto feed = [&](int channel, int fromFrame, int toFrame, std::atomic<long>* analysed) {
        CVAEngine& engine = *engines[static_cast<size_t>(channel)];
        long count = 0;
        for (int f = fromFrame; f < toFrame; ++f) {
            // The channels' cameras are not in step: each starts at a frame of its own.
            CSharedImage* picture = scene[static_cast<size_t>((f + channel * 7) % kSceneFrames)];
            count +=
                engine.ProcessFrame(picture, start.AddMs64(static_cast<LONGLONG>(f) * 1000 / kRecordedFps))
                    ? 1
                    : 0;
            CSharedImage* block = engine.GetMetadataBlock(0);
            ReleaseSharedImage(block);
        }
        *analysed += count;
    };
    auto runAll = [&](int fromFrame, int toFrame, std::atomic<long>* analysed) {
        std::vector<std::thread> threads;
        for (int c = 0; c < kChannels; ++c) {
            threads.emplace_back(feed, c, fromFrame, toFrame, analysed);
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    };
    std::atomic<long> warmUp{0};
    runAll(0, kWarmUpSeconds * kRecordedFps, &warmUp);
    std::atomic<long> analysed{0};
    const auto begin = std::chrono::steady_clock::now();
    runAll(kWarmUpSeconds * kRecordedFps, (kWarmUpSeconds + kTimedSeconds) * kRecordedFps, &analysed);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    engines.clear();
    const double achieved = seconds > 0.0 ? static_cast<double>(analysed.load()) / seconds : 0.0;
    const double required = static_cast<double>(kChannels) * kAnalysedFps;
    std::printf("method %d, %s: %ld frames analysed in %.2f s: %.1f a second of %.0f required "
                "(%.1f of %d a channel in frame time)\n",
                method, kernelResolution == 0 ? "default analysis size" : "full-size analysis",
                analysed.load(), seconds, achieved, required,
                static_cast<double>(analysed.load()) / kChannels / kTimedSeconds, kAnalysedFps);
    return achieved / required;
}

} // namespace

int main(int argc, char** argv)
{
    // Options of the benchmark runner (as scripts/bench passes them) have no meaning here.
    (void)argc;
    (void)argv;
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("reelo-va-engine-bench-" + std::to_string(static_cast<long long>(::getpid())));
    std::filesystem::create_directories(folder, error);
    ::setenv("REELO_REGISTRY_DIR", folder.c_str(), 1);

    std::vector<CSharedImage*> scene = MakeScene();
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("%d processors to run on\n", available);
    struct Method {
        int number;
        const char* name;
    };
    for (const Method& method :
         {Method{0, "EngineRealtime16"}, Method{4, "EngineRealtime16M4"}, Method{7, "EngineRealtime16M7"}}) {
        const double ratio = RunChannels(scene, method.number, 0);
        RunChannels(scene, method.number, 1);
        std::printf("RATIO %s %.4f\n", method.name, ratio);
    }
    for (CSharedImage*& picture : scene) {
        ReleaseSharedImage(picture);
    }
    std::filesystem::remove_all(folder, error);
    return 0;
}
