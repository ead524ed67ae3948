// The floating-point colour mixture background (segmentation method 4) against OpenCV's adaptive
// mixture of Gaussians (MOG2) on one thread, at 352 x 288 on the same B, G, R frames, with the same
// parameters (4 modes, Tb 16, Tg 9, TB 0.9, CT 0.05, initial variance 11 in [4, 55], shadows with
// tau 0.5) and the same learning rate every frame (1/n until it reaches 0.001).
//
// The frames: a textured, noisy still scene (sky, wall and road in colour) crossed by two coloured
// boxes and a soft shadow, so that the models keep several modes in places, as in recorded video.
#include "bench_ratio.h"

#include "analytics/detect/va_mixture_background.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#if REELO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/video/background_segm.hpp>
#endif

namespace {

constexpr int kWidth = 352;
constexpr int kHeight = 288;
constexpr int kFrames = 50;
constexpr int kWarmUp = 60;

using Frame = std::vector<BYTE>;

uint32_t NextRandom(uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

BYTE Clamp(int v)
{
    return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v);
}

std::vector<Frame> MakeFrames()
{
    std::vector<Frame> frames;
    uint32_t seed = 12345;
    for (int f = 0; f < kFrames; ++f) {
        Frame frame(static_cast<size_t>(kWidth) * kHeight * 3);
        const int boxA = (f * 6) % kWidth, boxB = kWidth - 1 - (f * 4) % kWidth;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                int b, g, r;
                if (y < kHeight / 3) { // sky
                    b = 200 - y / 2, g = 160, r = 120;
                } else if (y < 2 * kHeight / 3) { // wall with bricks
                    const bool joint = y % 12 == 0 || (x + (y / 12) * 9) % 24 == 0;
                    b = joint ? 90 : 60, g = joint ? 100 : 70, r = joint ? 110 : 140;
                } else { // road
                    b = g = r = 90 + (x / 16) % 3 * 5;
                }
                if (x >= boxA && x < boxA + 40 && y >= 120 && y < 220) { // a red box
                    b = 40, g = 40, r = 200;
                } else if (x >= boxB - 60 && x < boxB && y >= 200 && y < 260) { // a blue box
                    b = 210, g = 80, r = 50;
                } else if (x >= boxB && x < boxB + 30 && y >= 230 && y < 260) { // its shadow
                    b = b * 6 / 10, g = g * 6 / 10, r = r * 6 / 10;
                }
                const int noise = static_cast<int>(NextRandom(seed) % 9) - 4;
                BYTE* p = &frame[(static_cast<size_t>(y) * kWidth + x) * 3];
                p[0] = Clamp(b + noise), p[1] = Clamp(g + noise), p[2] = Clamp(r + noise);
            }
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

const std::vector<Frame>& Frames()
{
    static const std::vector<Frame> frames = MakeFrames();
    return frames;
}

void BM_MixtureBackground(benchmark::State& state)
{
    auto model = CreateMixtureBackground(kWidth, kHeight);
    std::vector<Frame> frames = Frames();
    Frame mask(static_cast<size_t>(kWidth) * kHeight);
    int n = 0;
    auto step = [&] {
        model->alpha = NextMixtureRate(model->alpha, ++n);
        UpdateMixtureBackground(model.get(), frames[n % kFrames].data(), mask.data());
    };
    for (int i = 0; i < kWarmUp; ++i) {
        step();
    }
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(mask.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_MixtureBackground)->Apply(reelo::bench::ComparedRuns);

#if REELO_HAVE_OPENCV
void BM_OpenCvMog2(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog = cv::createBackgroundSubtractorMOG2(500, 16.0, true);
    mog->setVarThresholdGen(9.0);
    mog->setBackgroundRatio(0.9);
    mog->setComplexityReductionThreshold(0.05);
    mog->setNMixtures(4);
    mog->setVarInit(11.0);
    mog->setVarMin(4.0);
    mog->setVarMax(55.0);
    mog->setShadowThreshold(0.5);
    mog->setShadowValue(0);
    std::vector<Frame> frames = Frames();
    cv::Mat mask;
    float alpha = 1.0f;
    int n = 0;
    auto step = [&] {
        alpha = NextMixtureRate(alpha, ++n);
        cv::Mat input(kHeight, kWidth, CV_8UC3, frames[n % kFrames].data());
        mog->apply(input, mask, alpha);
    };
    for (int i = 0; i < kWarmUp; ++i) {
        step();
    }
    for (auto _ : state) {
        step();
        benchmark::DoNotOptimize(mask.data);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvMog2)->Apply(reelo::bench::ComparedRuns);
#endif

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunComparedRuns(argc, argv, "GmmSegment", "BM_MixtureBackground", "BM_OpenCvMog2");
}
