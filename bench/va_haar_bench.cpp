// The Haar-cascade face detector against OpenCV's cascade classifier (one thread) with the same
// cascade (opencv-data's frontal-face cascade, converted to the detector's text) on the same
// 704 x 480 picture of three drawn faces, over the same range of face sizes and the same scale step.
#include "analytics/detect/va_haar_detector.h"
#include "analytics/model/va_context.h"
#include "bench_ratio.h"
#include "tests/support/haar_cascade_text.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 480;

std::string g_base;
std::vector<BYTE> g_picture;

bool Prepare()
{
    g_base = std::filesystem::temp_directory_path().string() + "/va_haar_bench." + std::to_string(getpid());
    setenv("REELO_PREFIX", (g_base + "/prefix").c_str(), 1);
    setenv("REELO_REGISTRY_DIR", (g_base + "/registry").c_str(), 1);
    const std::string text = reelo::test::ConvertOpenCvHaarCascade(reelo::test::kFrontalFaceCascadeXml);
    const bool ok = !text.empty() && reelo::test::WriteHaarCascadeFile(text);
    g_picture =
        reelo::test::MakeFacePicture(kWidth, kHeight, {{180, 220, 60}, {500, 240, 70}, {360, 380, 50}});
    return ok;
}

void Cleanup()
{
    std::error_code error;
    std::filesystem::remove_all(g_base, error);
}

void BM_HaarDetector(benchmark::State& state)
{
    CVAContext context(-1, kWidth, kHeight);
    CVAHaarDetector detector(&context);
    if (!detector.HasCascade()) {
        state.SkipWithError("no cascade");
        return;
    }
    int faces = 0;
    for (auto _ : state) {
        detector.Detect(g_picture.data(), kWidth);
        faces = detector.GetClusters()->GetCount();
    }
    state.counters["faces"] = faces;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HaarDetector)->Unit(benchmark::kMillisecond);

void BM_OpenCvCascade(benchmark::State& state)
{
    cv::setNumThreads(1);
    cv::CascadeClassifier classifier(reelo::test::kFrontalFaceCascadeXml);
    const cv::Mat image(kHeight, kWidth, CV_8UC1, g_picture.data());
    // The detector's face sizes for 704 x 480: 6 % to 18 % of the height, the lower end at least the
    // window (28 and 86 pixels).
    std::vector<cv::Rect> found;
    for (auto _ : state) {
        classifier.detectMultiScale(image, found, 1.12, 3, 0, cv::Size(28, 28), cv::Size(86, 86));
    }
    state.counters["faces"] = static_cast<double>(found.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenCvCascade)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatiosOnFiles(argc, argv, Prepare, Cleanup,
                                              "cannot convert or write the frontal-face cascade",
                                              {{"HaarFaces", "BM_HaarDetector", "BM_OpenCvCascade"}});
}
