// Every segmentation method against a plain absolute-difference pass over the same frame: the
// per-frame time of each method's Process at 704 x 480 on a noisy scene crossed by a moving box,
// fed through the recorder's frame pair and context as the engine feeds them. One line a method
// with its time and the ratio (plain pass time / method time), then
// "RATIO SegmentAll <ratio of the slowest integer method>". Each line also gives the share of the
// processor's cores that sixteen channels analysed at 10 frames a second would take.
//
// The channel settings live in a scratch registry folder made for the run.
#include "analytics/detect/va_depth_head_segmenter.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/detect/va_segmenter_factory.h"
#include "analytics/detect/va_segmenters.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_image.h"
#include "core/registry_key.h"
#include "core/shared_image.h"
#include "tests/support/va_synthetic_frames.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 480;
constexpr int kSceneFrames = 32;
constexpr int kWarmUp = 30;
constexpr int kTimed = 60;
constexpr int kChannel = -1;

using Clock = std::chrono::steady_clock;

std::vector<std::vector<BYTE>> MakeScene()
{
    reelo::test::MovingBoxScene scene;
    scene.width = kWidth;
    scene.height = kHeight;
    scene.background = 90;
    scene.start = RECT{40, 160, 120, 340};
    scene.step = 16;
    std::vector<std::vector<BYTE>> frames;
    for (int f = 0; f < kSceneFrames; ++f) {
        auto frame = scene.FrameAt(f % 36);
        reelo::test::AddLumaNoise(frame, kWidth, kHeight, 77 + f, 4);
        frames.push_back(std::move(frame));
    }
    return frames;
}

void PushFrame(CVAFramePair& pair, const std::vector<BYTE>& frame)
{
    CSharedImage* shared = reelo::test::MakeSharedYV12(frame, kWidth, kHeight);
    if (shared != nullptr) {
        pair.SetFrame(kChannel, shared);
    }
}

// Milliseconds a frame of the plain absolute-difference pass over the luma of two frames.
double PlainPassMs(const std::vector<std::vector<BYTE>>& frames)
{
    std::vector<BYTE> out(static_cast<size_t>(kWidth) * kHeight);
    const size_t n = out.size();
    const int rounds = 400;
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        const BYTE* a = frames[static_cast<size_t>(r) % frames.size()].data();
        const BYTE* b = frames[static_cast<size_t>(r + 1) % frames.size()].data();
        for (size_t i = 0; i < n; ++i) {
            out[i] = static_cast<BYTE>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
        }
        asm volatile("" : : "r"(out.data()) : "memory");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

struct Method {
    std::string name;
    bool integer;
    std::function<std::unique_ptr<CVASegmenter>(CVAContext*)> make;
};

// The marked pixels (or blocks) of a method's result; hash folds the result's bytes in (FNV-1a).
int CountMarked(const CVASegmenter& segmenter, uint32_t* hash)
{
    const CVAImage* result = segmenter.GetDepthMask() != nullptr      ? segmenter.GetDepthMask()
                             : segmenter.GetBlockPicture() != nullptr ? segmenter.GetBlockPicture()
                                                                      : segmenter.GetOutputMask();
    int count = 0;
    for (int i = 0; result != nullptr && result->GetBuffer() != nullptr && i < result->GetSize(); ++i) {
        count += result->GetBuffer()[i] != 0 ? 1 : 0;
        *hash = (*hash ^ result->GetBuffer()[i]) * 16777619u;
    }
    return count;
}

// Milliseconds a frame of one method's Process (frame pair and context work not counted); marked
// gets the sum of the marked pixels or blocks of the timed frames (results must not change when a
// method is made faster).
double MethodMs(const Method& method, const std::vector<std::vector<BYTE>>& frames, int* marked,
                uint32_t* hash)
{
    CVAFramePair pair;
    PushFrame(pair, frames[0]);
    CVAContext context(kChannel, &pair, nullptr);
    auto segmenter = method.make(&context);
    auto* depth = dynamic_cast<CVADepthHeadSegmenter*>(segmenter.get());
    // Depth frames: the luma as depth: the floor 290 cm below the sensor, the box about 125 cm.
    std::vector<WORD> samples(static_cast<size_t>(kWidth) * kHeight);
    LONGLONG time = 132000000000000000LL;
    double total = 0.0;
    for (int f = 0; f < kWarmUp + kTimed; ++f) {
        const auto& frame = frames[static_cast<size_t>(f) % frames.size()];
        PushFrame(pair, frame);
        context.BeginFrame(time);
        time += 1000000;
        if (depth != nullptr) {
            for (size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<WORD>((2900 - (frame[i] - 90) * 15) * 8);
            }
        }
        const auto start = Clock::now();
        if (depth != nullptr) {
            depth->ProcessDepth(samples.data(), static_cast<int>(samples.size()));
        } else {
            segmenter->Process();
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (f >= kWarmUp) {
            total += ms;
            *marked += CountMarked(*segmenter, hash);
        }
    }
    return total / kTimed;
}

} // namespace

int main(int argc, char** argv)
{
    // An argument keeps only the methods whose name holds it ("method 3"); options of the benchmark
    // runner ("--benchmark_min_time=...", as scripts/bench passes them) are not filters.
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--", 0) != 0) {
            only = argv[i];
        }
    }
    // A scratch registry for the channel's settings.
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("reelo-va-segment-bench-" + std::to_string(static_cast<long long>(::getpid())));
    std::filesystem::create_directories(folder, error);
    ::setenv("REELO_REGISTRY_DIR", folder.c_str(), 1);
    {
        CRegistryKey key(GetChannelAnalyticsKeyPath(kChannel).GetString());
        key.WriteDWord("Predefine", 0);
        key.WriteDWord("KernelResolution", 1);
        key.WriteDWord("Threshold", 15);
        key.WriteDWord("LightChangeThreshold", 0);
    }

    const auto frames = MakeScene();
    std::vector<Method> methods;
    // Method 4 works in floating point; the others are the integer methods the ratio speaks of.
    for (int number : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        methods.push_back({"method " + std::to_string(number), number != 4,
                           [number](CVAContext* c) { return CreateSegmenter(c, number); }});
    }
    methods.push_back(
        {"gaussian model", false, [](CVAContext* c) { return std::make_unique<CVAGaussianSegmenter>(c); }});
    methods.push_back(
        {"histogram model", false, [](CVAContext* c) { return std::make_unique<CVAHistogramSegmenter>(c); }});

    const double plain = PlainPassMs(frames);
    std::printf("plain absolute difference %dx%d: %.3f ms a frame\n", kWidth, kHeight, plain);
    double slowest = 0.0;
    bool any = false;
    for (const Method& method : methods) {
        if (!only.empty() && method.name.find(only) == std::string::npos) {
            continue;
        }
        int marked = 0;
        uint32_t hash = 2166136261u;
        const double ms = MethodMs(method, frames, &marked, &hash);
        const double ratio = ms > 0.0 ? plain / ms : 0.0;
        // Sixteen channels analysed at 10 frames a second each.
        const double cores = ms * 16 * 10 / 1000.0;
        std::printf("%-16s %8.3f ms a frame  ratio %.4f  16 channels at 10 fps: %.2f cores  (%d marked, "
                    "results %08x)\n",
                    method.name.c_str(), ms, ratio, cores, marked, static_cast<unsigned>(hash));
        if (method.integer && (!any || ratio < slowest)) {
            slowest = ratio;
            any = true;
        }
    }
    std::printf("RATIO SegmentAll %.4f\n", slowest);
    std::filesystem::remove_all(folder, error);
    return 0;
}
