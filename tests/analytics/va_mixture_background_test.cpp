// The floating-point colour mixture model: bit for bit against a plain per-pixel transcription of
// the update, against OpenCV's adaptive mixture (MOG2) with the same parameters, and on the cases
// of the update rules (rate, fit and background distances, shadows, variance limits, first frame).
#include "analytics/detect/va_mixture_background.h"

#include "decode/picture_utilities.h"
#include "tests/support/va_sample_scene.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#if REELO_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>
#endif

namespace va_mixture_background_test {

using Frame = std::vector<BYTE>;

// The update written out step by step over a mode list per pixel, as the reference of the model's
// optimised loop.
struct ReferenceMode {
    // Variance, per-channel mean in the frame's B, G, R order, and weight of one Gaussian mode.
    float variance = 0, m[3] = {0, 0, 0}, weight = 0;
};

// Starts at a rate of 1, the value a new model also has, so both sides take the same rate
// sequence.
struct ReferenceModel {
    float alpha = 1.0f;
    std::vector<std::vector<ReferenceMode>> pixels; // the used modes of each pixel, strongest first
};

// Runs one frame through the reference model. Each pixel reads three bytes from bgr and writes one
// mask byte: 0 if a background mode or a shadow explains the sample, 255 otherwise. The pixel
// count is the size of model.pixels.
void ReferenceUpdate(ReferenceModel& model, const BYTE* bgr, BYTE* mask)
{
    // These are the same values the OpenCV agreement test gives MOG2: distance thresholds 16
    // (background) and 9 (fit), background ratio 0.9, initial variance 11, complexity reduction
    // 0.05 and shadow threshold 0.5.
    const float Tb = 16.0f, Tg = 9.0f, TB = 0.9f, var0 = 11.0f, CT = 0.05f, tau = 0.5f;
    const float alpha = model.alpha;
    // Every weight loses alpha*CT per frame, and a weight that ends below alpha*CT is dropped. At
    // alpha 0.01 that is 0.0005.
    const float prune = -alpha * CT;
    for (size_t i = 0; i < model.pixels.size(); ++i) {
        // Works on a copy padded to four slots, so a new mode can go at index n without growing
        // the list.
        std::vector<ReferenceMode> modes = model.pixels[i];
        modes.resize(4);
        // Dropping a mode lowers n, so the loop stops one slot sooner and the final resize cuts
        // the last slot. A dropped mode earlier in the list stays listed with weight 0.
        int n = static_cast<int>(model.pixels[i].size());
        const float x[3] = {static_cast<float>(bgr[3 * i]), static_cast<float>(bgr[3 * i + 1]),
                            static_cast<float>(bgr[3 * i + 2])};
        float total = 0;
        bool fitted = false, background = false;
        // Only the first mode the sample fits is learnt. Modes after it just decay.
        for (int k = 0; k < n; ++k) {
            float w = modes[k].weight;
            int at = k;
            if (!fitted) {
                const float v = modes[k].variance;
                float d = 0;
                for (int c = 0; c < 3; ++c) {
                    d += (modes[k].m[c] - x[c]) * (modes[k].m[c] - x[c]);
                }
                // total holds the updated weights of the stronger modes, so only modes inside the
                // first 90% of weight can call the sample background.
                if (total < TB && d < Tb * v) {
                    background = true;
                }
                // Tg*v is below Tb*v, so a sample can be background without fitting. With variance
                // 16, a squared distance of 196 is under 256 but over 144, which gives background
                // plus a new mode.
                if (d < Tg * v) {
                    // A mode listed with weight 0 learns at rate 1 instead of dividing by zero, so
                    // its mean jumps to the sample.
                    const float r = w > 0 ? alpha / w : 1.0f;
                    for (int c = 0; c < 3; ++c) {
                        modes[k].m[c] = modes[k].m[c] - r * (modes[k].m[c] - x[c]);
                    }
                    // Variance is kept in [4, 55], the upper end being 5 * var0. At r = 1 it would
                    // become the squared distance d.
                    modes[k].variance = std::min(std::max(v + r * (d - v), 4.0f), 5 * var0);
                    // A fitted mode decays, loses the pruning share and gains alpha. A weight of 1
                    // at alpha 0.01 becomes 0.9895 before normalising.
                    w = w * (1 - alpha) + prune + alpha;
                    // Moves the fitted mode ahead of earlier modes whose updated weight is no
                    // larger, keeping the list strongest first.
                    for (; at > 0 && modes[at - 1].weight <= w; --at) {
                        std::swap(modes[at], modes[at - 1]);
                    }
                    fitted = true;
                } else {
                    // A missed mode decays. At alpha 1 its weight goes straight to -CT, below the
                    // limit, so it is zeroed.
                    w = w * (1 - alpha) + prune;
                    if (w < -prune) {
                        w = 0;
                        --n;
                    }
                }
            } else {
                w = w * (1 - alpha) + prune;
                if (w < -prune) {
                    w = 0;
                    --n;
                }
            }
            // The sum of updated weights serves both the later background tests and the
            // normalisation below.
            total += w;
            modes[at].weight = w;
        }
        // Skips normalising when every weight was zeroed, as at rate 1, so no division by an empty
        // total happens.
        for (int k = 0; k < n && total > 0; ++k) {
            modes[k].weight /= total;
        }
        // No mode fitted, so a mode is made at the sample. It is appended while fewer than four
        // are listed; otherwise it replaces the weakest slot.
        if (!fitted) {
            int at = n < 4 ? n++ : 3;
            // n == 1 here means the pixel had no modes, as on the first frame, so the new mode
            // takes all the weight. Otherwise it gets alpha and the others shrink by 1 - alpha.
            modes[at].weight = n == 1 ? 1.0f : alpha;
            for (int k = 0; k < n - 1 && n != 1; ++k) {
                modes[k].weight *= 1 - alpha;
            }
            modes[at].variance = var0;
            std::copy(x, x + 3, modes[at].m);
            // Moves the new mode ahead of modes of weight no greater than alpha. At rate 1 with
            // every old weight zeroed, it reaches slot 0.
            for (; at > 0 && modes[at - 1].weight <= alpha; --at) {
                std::swap(modes[at], modes[at - 1]);
            }
        }
        // Drops the padding and the slots cut by pruning before storing the pixel back.
        modes.resize(n);
        model.pixels[i] = modes;
        bool shadow = false;
        // A sample that is not background may still be a darker copy of a background mode. Only
        // modes within the first TB of weight are tried.
        if (!background) {
            float passed = 0;
            for (int k = 0; k < n; ++k) {
                const ReferenceMode& md = modes[k];
                const float norm = md.m[0] * md.m[0] + md.m[1] * md.m[1] + md.m[2] * md.m[2];
                // A black mode cannot scale to the sample, so the search stops. On the first frame
                // a black pixel's only mode is black and the pixel stays 255, while any other
                // pixel matches its own new mode at a = 1.
                if (norm == 0) {
                    break;
                }
                // a is the brightness ratio that best scales the mode's mean onto the sample. Mean
                // (100, 120, 140) against sample (70, 84, 98) gives a = 0.7 and e = 0.
                const float a = (x[0] * md.m[0] + x[1] * md.m[1] + x[2] * md.m[2]) / norm;
                float e = 0;
                for (int c = 0; c < 3; ++c) {
                    e += (a * md.m[c] - x[c]) * (a * md.m[c] - x[c]);
                }
                // The ratio must lie in [0.5, 1], and the colour left after scaling must fall
                // within the background distance scaled by a squared. For sample (70, 84, 140), a
                // ≈ 0.834 and e ≈ 978, above 16*11*0.695 ≈ 122, so it is not a shadow.
                if (tau <= a && a <= 1 && e < Tb * md.variance * a * a) {
                    shadow = true;
                    break;
                }
                passed += md.weight;
                if (passed > TB) {
                    break;
                }
            }
        }
        // Shadows are written as 0, like background, which matches setShadowValue(0) on the OpenCV
        // side.
        mask[i] = background || shadow ? 0 : 255;
    }
}

// Converts a YV12 picture into packed three-byte pixels for the models.
Frame ToBgr(const Frame& yv12, int width, int height)
{
    Frame bgr(static_cast<size_t>(width) * height * 3);
    ConvertYUV420ToBGR24(width, height, yv12.data(), bgr.data(), FALSE);
    return bgr;
}

enum class Scene { MovingBox, NoisyBox, BrightnessStep, Indoor, Outdoor };

// Gives each scene a label for SCOPED_TRACE, so a failure names the scene.
const char* SceneName(Scene scene)
{
    switch (scene) {
    case Scene::MovingBox:
        return "moving box";
    case Scene::NoisyBox:
        return "noisy box";
    case Scene::BrightnessStep:
        return "brightness step";
    case Scene::Indoor:
        return "indoor";
    case Scene::Outdoor:
        return "outdoor";
    }
    return "";
}

// count frames of a scene of width x height as B, G, R.
std::vector<Frame> SceneFrames(Scene scene, int width, int height, int count)
{
    std::vector<Frame> frames;
    reelo::test::MovingBoxScene box;
    box.width = width;
    box.height = height;
    // The box starts a sixteenth of the width in, spans an eighth of the width and covers the
    // middle third of the height. At 96 x 72 that is (6, 24) to (18, 48).
    box.start = {width / 16, height / 3, width / 16 + width / 8, 2 * height / 3};
    // Keeps the per-frame step at least one pixel on narrow frames. At 352 it is 4.
    box.step = std::max(1, width / 88);
    if (scene == Scene::Indoor || scene == Scene::Outdoor) {
        reelo::test::SampleScene sample(scene == Scene::Indoor ? reelo::test::SampleSceneKind::Indoor
                                                               : reelo::test::SampleSceneKind::Outdoor,
                                        width, height, 10.0);
        const int luma = width * height;
        for (int i = 0; i < count; ++i) {
            // Holds a luma plane plus two quarter-size chroma planes, so 1.5 bytes per pixel.
            Frame yv12(static_cast<size_t>(luma) * 3 / 2);
            // YV12: the Cr plane comes before the Cb plane.
            sample.Paint(i, yv12.data(), width, yv12.data() + luma + luma / 4, yv12.data() + luma, width / 2);
            frames.push_back(ToBgr(yv12, width, height));
        }
        return frames;
    }
    for (int i = 0; i < count; ++i) {
        // The box path repeats every 60 frames.
        Frame yv12 = box.FrameAt(i % 60);
        if (scene == Scene::NoisyBox) {
            // A seed per frame gives different but repeatable noise on each frame.
            reelo::test::AddLumaNoise(yv12, width, height, 1234u + static_cast<uint32_t>(i), 6);
        }
        // From halfway on, every frame is brighter, which tests a sudden global change.
        if (scene == Scene::BrightnessStep && i >= count / 2) {
            reelo::test::AddLumaOffset(yv12, width, height, 40);
        }
        frames.push_back(ToBgr(yv12, width, height));
    }
    return frames;
}

// The rate the segmenter gives frame n (1-based): 1/n until it first reaches 0.001.
float RateAt(float alpha, int frame)
{
    // Gives frame n, counted from 1, the rate NextMixtureRate derives from the previous rate.
    return NextMixtureRate(alpha, frame);
}

// Holds a model whose pixel 0 tests can set by hand and feed one sample at a time.
struct ModelFixture {
    std::unique_ptr<CVAMixtureBackground> model;
    ModelFixture(int width, int height) : model(CreateMixtureBackground(width, height)) {}
    BYTE Update1(BYTE b, BYTE g, BYTE r)
    {
        BYTE pixel[3] = {b, g, r};
        // Starts at a value that is neither 0 nor 255, so an unwritten mask byte shows up.
        BYTE out = 77;
        UpdateMixtureBackground(model.get(), pixel, &out);
        return out;
    }
    // Replaces pixel 0's mode list with one mode of weight 1.
    void SetSingleMode(float variance, float b, float g, float r)
    {
        model->modes[0] = CVAMixtureMode{variance, {b, g, r}, 1.0f};
        model->modeCounts[0] = 1;
    }
};

} // namespace va_mixture_background_test

using namespace va_mixture_background_test;

TEST(VAMixtureBackground, MatchesThePlainUpdateBitForBit)
{
    const int width = 96, height = 72;
    // These scenes cover noise, a global brightness change and a textured scene.
    for (Scene scene : {Scene::NoisyBox, Scene::BrightnessStep, Scene::Outdoor}) {
        SCOPED_TRACE(SceneName(scene));
        std::vector<Frame> frames = SceneFrames(scene, width, height, 80);
        auto model = CreateMixtureBackground(width, height);
        ASSERT_NE(model, nullptr);
        ReferenceModel reference;
        reference.pixels.resize(static_cast<size_t>(width) * height);
        Frame mask(static_cast<size_t>(width) * height), expected(mask.size());
        for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
            // Both sides get the same rate before each frame, starting from 1 at frame 1.
            model->alpha = RateAt(model->alpha, i + 1);
            reference.alpha = model->alpha;
            // The model is given its own copy, and the reference reads frames[i] directly.
            Frame colour = frames[i];
            UpdateMixtureBackground(model.get(), colour.data(), mask.data());
            ReferenceUpdate(reference, frames[i].data(), expected.data());
            ASSERT_EQ(mask, expected) << "frame " << i;
            for (size_t p = 0; p < reference.pixels.size(); ++p) {
                const auto& modes = reference.pixels[p];
                ASSERT_EQ(model->modeCounts[p], modes.size()) << "frame " << i << " pixel " << p;
                for (size_t k = 0; k < modes.size(); ++k) {
                    // Modes are stored kMaxModes per pixel, strongest first, with the first
                    // modeCounts[p] in use.
                    const CVAMixtureMode& m = model->modes[p * CVAMixtureBackground::kMaxModes + k];
                    // memcmp compares the floats bit for bit, so values that are equal but differ
                    // in their bits, such as 0 and -0, still fail.
                    ASSERT_EQ(0, std::memcmp(&m.variance, &modes[k].variance, sizeof(float)));
                    ASSERT_EQ(0, std::memcmp(&m.weight, &modes[k].weight, sizeof(float)));
                    ASSERT_EQ(0, std::memcmp(m.mean, modes[k].m, sizeof m.mean))
                        << "frame " << i << " pixel " << p << " mode " << k;
                }
            }
        }
    }
}

TEST(VAMixtureBackground, AgreesWithOpenCvMixtureOnScenes)
{
#if REELO_HAVE_OPENCV
    const int width = 352, height = 288, learning = 10;
    for (Scene scene :
         {Scene::MovingBox, Scene::NoisyBox, Scene::BrightnessStep, Scene::Indoor, Scene::Outdoor}) {
        SCOPED_TRACE(SceneName(scene));
        std::vector<Frame> frames = SceneFrames(scene, width, height, 70);
        auto model = CreateMixtureBackground(width, height);
        // History 500, background distance 16 and shadow detection on. The rate passed to apply
        // below sets the actual learning.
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
        Frame mask(static_cast<size_t>(width) * height);
        cv::Mat theirs;
        double worst = 1.0;
        for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
            model->alpha = RateAt(model->alpha, i + 1);
            // Wraps the frame's bytes as an 8-bit three-channel image without copying them.
            cv::Mat input(height, width, CV_8UC3, frames[i].data());
            mog->apply(input, theirs, model->alpha);
            UpdateMixtureBackground(model.get(), frames[i].data(), mask.data());
            // The first frames are still learning, so they are not compared.
            if (i < learning) {
                continue;
            }
            // A continuous mask lets row 0's pointer walk the whole mask as one array.
            ASSERT_TRUE(theirs.isContinuous());
            const BYTE* other = theirs.ptr<BYTE>(0);
            int same = 0;
            for (size_t p = 0; p < mask.size(); ++p) {
                same += mask[p] == other[p];
            }
            // Keeps the lowest fraction of equal mask bytes over the compared frames, so a single
            // bad frame fails the scene.
            worst = std::min(worst, static_cast<double>(same) / static_cast<double>(mask.size()));
        }
        EXPECT_GE(worst, 0.98);
    }
#else
    GTEST_SKIP() << "OpenCV is not available";
#endif
}

TEST(VAMixtureBackground, RateFollowsOneOverNUntilAThousandth)
{
    float alpha = 1.0f;
    for (int n = 1; n <= 1000; ++n) {
        alpha = NextMixtureRate(alpha, n);
        // Exact equality holds, since the rate is exactly 1/n in float.
        ASSERT_EQ(alpha, 1.0f / static_cast<float>(n)) << n;
    }
    const float settled = alpha;
    EXPECT_LE(settled, 0.001f);
    for (int n = 1001; n < 3000; ++n) {
        alpha = NextMixtureRate(alpha, n);
    }
    // Once at or below a thousandth, the rate stays fixed.
    EXPECT_EQ(alpha, settled);
}

TEST(VAMixtureBackground, FitAndBackgroundDistances)
{
    // One mode of variance 16 (four levels a standard deviation) at (100, 100, 100).
    struct Case {
        int step;       // added to the blue byte
        BYTE mask;      // expected mask byte
        int modes;      // mode count afterwards
        bool meanMoves; // the mode learnt the sample
    } const cases[] = {
        {0, 0, 1, false},    // on the mean
        {11, 0, 1, true},    // within 3 deviations: updates the mode, background
        {14, 0, 2, false},   // between 3 and 4 deviations: background, but a new mode
        {17, 255, 2, false}, // beyond 4 deviations (and brighter, so no shadow): foreground
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        ModelFixture f(1, 1);
        f.model->alpha = 0.01f;
        // Variance 16 puts the fit limit at squared distance 144 and the background limit at 256.
        // Steps 11, 14 and 17 give 121, 196 and 289.
        f.SetSingleMode(16.0f, 100, 100, 100);
        EXPECT_EQ(f.Update1(static_cast<BYTE>(100 + c.step), 100, 100), c.mask);
        EXPECT_EQ(f.model->modeCounts[0], c.modes);
        const CVAMixtureMode* strongest = &f.model->modes[0];
        EXPECT_EQ(strongest->mean[0] != 100.0f, c.meanMoves);
        if (c.modes == 2) {
            // A mode made beside an existing one gets weight alpha and sits behind the stronger
            // mode.
            EXPECT_EQ(f.model->modes[1].weight, 0.01f);
            EXPECT_EQ(f.model->modes[1].variance, 11.0f);
        }
    }
}

TEST(VAMixtureBackground, DarkerCopyOfTheBackgroundIsShadow)
{
    struct Case {
        BYTE b, g, r;
        BYTE mask;
    } const cases[] = {
        {70, 84, 98, 0},    // 0.7 of the background colour: shadow
        {50, 60, 70, 0},    // 0.5: the darkest shadow
        {30, 36, 42, 255},  // 0.3: too dark for a shadow
        {70, 84, 140, 255}, // darker but with another hue: foreground
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.b));
        ModelFixture f(1, 1);
        f.model->alpha = 0.01f;
        // A background colour with different channels, so a change of hue is distinct from a
        // change of brightness.
        f.SetSingleMode(11.0f, 100, 120, 140);
        EXPECT_EQ(f.Update1(c.b, c.g, c.r), c.mask);
    }
    // With shadow detection off the darker copy is foreground.
    ModelFixture off(1, 1);
    off.model->alpha = 0.01f;
    // With this field at 0, the shadow test is turned off.
    off.model->shadowDetection = 0;
    off.SetSingleMode(11.0f, 100, 120, 140);
    EXPECT_EQ(off.Update1(70, 84, 98), 255);
}

TEST(VAMixtureBackground, VariancesStayBetweenFourAndFiftyFive)
{
    // A learning step of 1 (alpha equal to the weight) would take the variance to the squared
    // distance: 0 on the mean, 400 at twenty levels from a mode of variance 50.
    struct Case {
        float variance;
        int step;
        float expected;
    } const cases[] = {{4.5f, 0, 4.0f}, {50.0f, 20, 55.0f}, {11.0f, 3, 9.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variance);
        ModelFixture f(1, 1);
        // Rate 0.5 on a weight of 0.5 gives a learning step r of 1, so the new variance is the
        // squared distance before clamping: 0 becomes 4, 400 becomes 55, and 9 is kept.
        f.model->alpha = 0.5f;
        f.model->modes[0] = CVAMixtureMode{c.variance, {100, 100, 100}, 0.5f};
        f.model->modeCounts[0] = 1;
        f.Update1(static_cast<BYTE>(100 + c.step), 100, 100);
        EXPECT_EQ(f.model->modes[0].variance, c.expected);
    }

    // Noisy then still frames never leave the range.
    const int width = 64, height = 48;
    auto model = CreateMixtureBackground(width, height);
    Frame mask(static_cast<size_t>(width) * height);
    float minimum = 1e9f, maximum = 0;
    for (int i = 0; i < 150; ++i) {
        // Noise of amplitude 20 for 75 frames spreads the variances; still frames then shrink them
        // toward the floor.
        Frame yv12 = reelo::test::MakeFlatYV12(width, height, 120);
        if (i < 75) {
            reelo::test::AddLumaNoise(yv12, width, height, 99u + static_cast<uint32_t>(i), 20);
        }
        Frame bgr = ToBgr(yv12, width, height);
        model->alpha = NextMixtureRate(model->alpha, i + 1);
        UpdateMixtureBackground(model.get(), bgr.data(), mask.data());
        for (int p = 0; p < width * height; ++p) {
            for (int k = 0; k < model->modeCounts[p]; ++k) {
                const float v = model->modes[p * CVAMixtureBackground::kMaxModes + k].variance;
                minimum = std::min(minimum, v);
                maximum = std::max(maximum, v);
            }
        }
    }
    EXPECT_GE(minimum, 4.0f);
    EXPECT_LE(maximum, 55.0f);
}

TEST(VAMixtureBackground, FirstFrameMarksOnlyBlackPixels)
{
    const int width = 4, height = 1;
    auto model = CreateMixtureBackground(width, height);
    // Black, a colour, nearly black with one channel at 1, and white.
    BYTE bgr[12] = {0, 0, 0, 10, 200, 30, 0, 0, 1, 255, 255, 255};
    BYTE mask[4] = {9, 9, 9, 9};
    model->alpha = NextMixtureRate(model->alpha, 1);
    UpdateMixtureBackground(model.get(), bgr, mask);
    EXPECT_EQ(mask[0], 255);
    EXPECT_EQ(mask[1], 0);
    EXPECT_EQ(mask[2], 0);
    EXPECT_EQ(mask[3], 0);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(model->modeCounts[p], 1);
        EXPECT_EQ(model->modes[p * CVAMixtureBackground::kMaxModes].weight, 1.0f);
        EXPECT_EQ(model->modes[p * CVAMixtureBackground::kMaxModes].variance, 11.0f);
    }
}

TEST(VAMixtureBackground, EmptiedModeThatFitsTakesTheSample)
{
    // A listed mode of weight 0 (pruned while a weaker one behind it was dropped) that the next
    // sample fits must not divide by its weight.
    ModelFixture f(1, 1);
    f.model->alpha = 0.01f;
    // At distance 190 from the sample, the strong mode misses and only decays to 0.9895.
    f.model->modes[0] = CVAMixtureMode{11.0f, {10, 10, 10}, 1.0f};
    f.model->modes[1] = CVAMixtureMode{11.0f, {200, 200, 200}, 0.0f};
    f.model->modeCounts[0] = 2;
    // The squared distance 1 is under 9*11, so mode 1 fits with r = 1. Its mean becomes the
    // sample, its variance becomes 1 and is raised to 4, and its weight becomes 0.0095.
    f.Update1(201, 200, 200);
    const CVAMixtureMode& m = f.model->modes[1];
    EXPECT_EQ(m.mean[0], 201.0f);
    EXPECT_EQ(m.mean[1], 200.0f);
    EXPECT_EQ(m.variance, 4.0f);
    EXPECT_GT(m.weight, 0.0f);
}

TEST(VAMixtureBackground, AllModesPrunedLeavesNoInvalidWeight)
{
    // At a rate of 1 every mode that misses the sample is pruned: the weights are not divided by
    // the empty total, and the new mode takes all the weight.
    ModelFixture f(1, 1);
    // At rate 1 the first missed mode is zeroed and n drops to 1, so the loop ends and the new
    // mode is written over slot 1, then moved ahead of the zeroed mode.
    f.model->alpha = 1.0f;
    f.model->modes[0] = CVAMixtureMode{11.0f, {10, 10, 10}, 0.5f};
    f.model->modes[1] = CVAMixtureMode{11.0f, {90, 90, 90}, 0.5f};
    f.model->modeCounts[0] = 2;
    f.Update1(200, 200, 200);
    ASSERT_EQ(f.model->modeCounts[0], 2);
    EXPECT_EQ(f.model->modes[0].mean[0], 200.0f);
    EXPECT_EQ(f.model->modes[0].weight, 1.0f);
    EXPECT_EQ(f.model->modes[1].weight, 0.0f);
    // The emptied mode is pruned on the next frame; the pixel keeps learning.
    f.model->alpha = 0.1f;
    EXPECT_EQ(f.Update1(200, 200, 200), 0);
    EXPECT_EQ(f.model->modeCounts[0], 1);
    EXPECT_EQ(f.model->modes[0].weight, 1.0f);
}

TEST(VAMixtureBackground, RefusesSizesOutsideTheLimits)
{
    // A zero or negative size gives no model.
    EXPECT_EQ(CreateMixtureBackground(0, 10), nullptr);
    EXPECT_EQ(CreateMixtureBackground(10, -1), nullptr);
    auto model = CreateMixtureBackground(3, 2);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->pixelCount, 6);
    EXPECT_EQ(model->alpha, 1.0f);
    // Deleting also sets the caller's pointer to null.
    DeleteMixtureBackground(model);
    EXPECT_EQ(model, nullptr);
}
