/*
 * Tests for the motion segmenters made by CreateSegmenter and for CVALightChangeDetector. They run
 * on a VASegmentRig that feeds synthetic YV12 frames and frame times into a context. Each test
 * pushes frames with rig.Next and calls Process once per frame. It then inspects the output mask,
 * the block picture of block methods, or the depth mask. AllSegmenters lists the covered
 * segmenters by name so the generic tests run over all of them, and CountingSadSegmenter counts
 * Relearn calls to show when a light change or a dwell change restarts learning.
 */
#include "analytics/detect/va_change_detectors.h"
#include "analytics/detect/va_colour_mixture_segmenter.h"
#include "analytics/detect/va_depth_head_segmenter.h"
#include "analytics/detect/va_mixture_segmenter.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/detect/va_segmenter_factory.h"
#include "analytics/detect/va_segmenters.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_light_change_detector.h"
#include "core/shared_image.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace va_segmenter_test {

// A grey mask of width x height whose first `foreground` pixels are 255.
CVAImage MaskWithForeground(int width, int height, int foreground)
{
    // The mask is zero-filled and row-major, so Fill from offset 0 marks the first `foreground`
    // pixels of the top rows.
    CVAImage mask(CVAImage::FormatGrey, width, height, BYTE(0));
    if (foreground > 0) { // a length of 0 fills to the end
        mask.Fill(255, 0, foreground);
    }
    return mask;
}

// Every segmenter this file covers, by name, with how to make it.
struct Maker {
    const char* name;
    std::function<std::unique_ptr<CVASegmenter>(CVAContext*)> make;
};

std::vector<Maker> AllSegmenters()
{
    std::vector<Maker> makers;
    // Factory methods 0 to 3 and 5 to 8 are covered here; methods 4 and 9 are checked only for
    // their types in the factory test.
    for (int method : {0, 1, 2, 3, 5, 6, 7, 8}) {
        makers.push_back({nullptr, [method](CVAContext* c) { return CreateSegmenter(c, method); }});
    }
    // Names are set in a second pass in the same order as the methods above. They label failures
    // and pick method-specific checks by string comparison.
    const char* names[] = {"0", "1", "2", "3", "5", "6", "7", "8"};
    for (size_t i = 0; i < makers.size(); ++i) {
        makers[i].name = names[i];
    }
    makers.push_back({"gaussian", [](CVAContext* c) { return std::make_unique<CVAGaussianSegmenter>(c); }});
    makers.push_back({"histogram", [](CVAContext* c) { return std::make_unique<CVAHistogramSegmenter>(c); }});
    return makers;
}

// The output a method reports: the block picture of the block methods, else the output mask.
const CVAImage* Result(const CVASegmenter& segmenter)
{
    return segmenter.GetBlockPicture() != nullptr ? segmenter.GetBlockPicture() : segmenter.GetOutputMask();
}

// The box of the moving scene shrunk by one pixel a side (its 3 x 3 erosion).
RECT Eroded(const RECT& box)
{
    return RECT{box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
}

// Counts relearns of the method-0 segmenter.
class CountingSadSegmenter : public CVASadSegmenter {
public:
    using CVASadSegmenter::CVASadSegmenter;
    void Relearn() override
    {
        ++relearns;
        // The base Relearn still runs, so the segmenter behaves as method 0 and only the counter
        // is added.
        CVASadSegmenter::Relearn();
    }
    int relearns = 0;
};

} // namespace va_segmenter_test

TEST(VALightChangeDetectorTest, ReportsOnlyAboveThresholdPercentOfTheMask)
{
    using va_segmenter_test::MaskWithForeground;
    struct Case {
        int threshold, width, height, foreground;
        BOOL change;
    };
    // A change is reported only when the foreground exceeds threshold percent of the pixel count.
    // 30% of 10000 is 3000, so 3000 is not a change and 3001 is, and 1% of 100 is 1, so one pixel
    // is not and two are. A threshold of 0 or below never fires, and at 100% even a full mask does
    // not.
    const Case cases[] = {
        {30, 100, 100, 3000, FALSE},  {30, 100, 100, 3001, TRUE}, {0, 100, 100, 10000, FALSE},
        {-5, 100, 100, 10000, FALSE}, {100, 10, 10, 100, FALSE},  {1, 10, 10, 1, FALSE},
        {1, 10, 10, 2, TRUE},         {50, 3, 3, 4, FALSE},       {50, 3, 3, 5, TRUE}, // 9 x 50 / 100 = 4
    };
    for (const Case& c : cases) {
        const CVAImage mask = MaskWithForeground(c.width, c.height, c.foreground);
        CVALightChangeDetector detector(c.threshold);
        EXPECT_EQ(detector.Detect(&mask), c.change) << c.threshold << " " << c.foreground;
    }
    CVALightChangeDetector detector(30);
    // A null image and an image with no buffer both report no change.
    EXPECT_FALSE(detector.Detect(nullptr));
    const CVAImage empty(CVAImage::FormatGrey, 0, 0); // no buffer
    EXPECT_FALSE(detector.Detect(&empty));
}

TEST(VASegmenterTest, FactoryMakesTheSegmenterOfEachMethod)
{
    reelo::test::VASegmentRig rig(64, 48);
    // Methods 0 to 9 produce a segmenter; -1, 10 and 11 return null.
    for (int method = -1; method <= 11; ++method) {
        auto segmenter = CreateSegmenter(rig.Context(), method);
        const bool made = method >= 0 && method <= 9;
        EXPECT_EQ(segmenter != nullptr, made) << method;
    }
    EXPECT_NE(dynamic_cast<CVAMixtureSegmenter*>(CreateSegmenter(rig.Context(), 4).get()), nullptr);
    EXPECT_NE(dynamic_cast<CVAPixelModeSegmenter*>(CreateSegmenter(rig.Context(), 6).get()), nullptr);
    EXPECT_NE(dynamic_cast<CVADepthHeadSegmenter*>(CreateSegmenter(rig.Context(), 9).get()), nullptr);
    auto blocks = CreateSegmenter(rig.Context(), 7);
    ASSERT_NE(blocks->GetBlockPicture(), nullptr);
    // Method 7 works on 4 x 4 blocks, so its block picture of a 64-wide frame is 16 wide.
    EXPECT_EQ(blocks->GetBlockPicture()->GetWidth(), 16); // 64 / 4
    EXPECT_EQ(blocks->GetDepthMask(), nullptr);
    EXPECT_EQ(CreateSegmenter(rig.Context(), 1)->GetBlockPicture(), nullptr);
    // Method 1 has no block picture and a default dwell of 5.
    EXPECT_EQ(CreateSegmenter(rig.Context(), 1)->GetDwell(), 5);
}

TEST(VASegmenterTest, FlatGreyAndNoiseBelowTheThresholdGiveNoForeground)
{
    for (const auto& maker : va_segmenter_test::AllSegmenters()) {
        for (int amplitude : {0, 3}) { // T is 15: two noisy frames differ by at most 6
            reelo::test::VASegmentRig rig(96, 64);
            auto segmenter = maker.make(rig.Context());
            for (int frame = 0; frame < 30; ++frame) {
                auto picture = rig.Flat(64);
                reelo::test::AddLumaNoise(picture, 96, 64, 1000 + frame, amplitude);
                rig.Next(picture);
                segmenter->Process();
                // The first frames are skipped so that learning methods can settle before the mask
                // is checked.
                if (frame > 5) {
                    EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 0)
                        << maker.name << " frame " << frame;
                }
            }
            // Method 8's block picture holds distances rather than a 0/255 mask, so it is compared
            // with the threshold instead of counted.
            if (std::string(maker.name) == "8") {
                // The block distances stay below the threshold.
                const CVAImage* distance = segmenter->GetBlockPicture();
                for (int i = 0; i < distance->GetSize(); ++i) {
                    ASSERT_LT(*distance->GetAt(i), 15) << i;
                }
            } else {
                EXPECT_EQ(reelo::test::CountSet(va_segmenter_test::Result(*segmenter)), 0)
                    << maker.name << " " << amplitude;
            }
        }
    }
}

TEST(VASegmenterTest, FrameDifferenceMarksWhereTheBoxCameAndWent)
{
    reelo::test::MovingBoxScene scene; // 352 x 288, box 40 x 80 moving 4 px a frame, 64 and 200
    reelo::test::VASegmentRig rig(scene.width, scene.height);
    auto segmenter = CreateSegmenter(rig.Context(), 1);
    for (int frame = 0; frame < 6; ++frame) {
        rig.Next(scene.FrameAt(frame));
        segmenter->Process();
    }
    // Box at frame 4: x 36..76, frame 5: x 40..80, rows 100..180: the union minus the intersection.
    const CVAImage* mask = segmenter->GetOutputMask();
    const RECT box = scene.BoxAt(5);
    int expected = 0;
    for (int y = 0; y < scene.height; ++y) {
        for (int x = 0; x < scene.width; ++x) {
            const bool inside =
                y >= box.top && y < box.bottom && ((x >= 36 && x < 40) || (x >= 76 && x < 80));
            expected += inside ? 1 : 0;
            ASSERT_EQ(*mask->GetAt(x, y), inside ? 255 : 0) << x << "," << y;
        }
    }
    EXPECT_EQ(reelo::test::CountSet(mask), expected);
    // Two strips, each 4 pixels wide and 80 rows high: 640 pixels.
    EXPECT_EQ(expected, 2 * 4 * 80);
}

TEST(VASegmenterTest, LearnedBackgroundGivesTheErodedBox)
{
    // Twenty frames of empty scene, then the box moving 8 px a frame: it never stays on a block long
    // enough to become background, so the mask is the box's 3 x 3 erosion.
    reelo::test::MovingBoxScene scene;
    scene.step = 8;
    reelo::test::VASegmentRig rig(scene.width, scene.height);
    auto segmenter = CreateSegmenter(rig.Context(), 0);
    for (int frame = 0; frame < 20; ++frame) {
        rig.Next(rig.Flat(scene.background));
        segmenter->Process();
        // During the empty scene no method-0 pixel is ever foreground.
        EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 0);
    }
    for (int frame = 0; frame < 8; ++frame) {
        rig.Next(scene.FrameAt(frame));
        segmenter->Process();
        EXPECT_EQ(reelo::test::CountMismatchWithBox(segmenter->GetOutputMask(),
                                                    va_segmenter_test::Eroded(scene.BoxAt(frame))),
                  0)
            << frame;
    }
    // The last box, 40 x 80, eroded by one pixel on each side: 38 x 78 pixels.
    EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 38 * 78);
}

TEST(VASegmenterTest, EveryMethodFindsTheMovingBox)
{
    reelo::test::MovingBoxScene scene;
    scene.step = 8;
    for (const auto& maker : va_segmenter_test::AllSegmenters()) {
        reelo::test::VASegmentRig rig(scene.width, scene.height);
        auto segmenter = maker.make(rig.Context());
        for (int frame = 0; frame < 20; ++frame) {
            rig.Next(rig.Flat(scene.background));
            segmenter->Process();
        }
        for (int frame = 0; frame < 4; ++frame) {
            rig.Next(scene.FrameAt(frame));
            segmenter->Process();
        }
        const RECT box = scene.BoxAt(3); // x 44..84, y 100..180
        const CVAImage* result = va_segmenter_test::Result(*segmenter);
        const std::string name = maker.name;
        if (name == "7" || name == "8") {
            // One byte per 4 x 4 block: the box centre's block is marked, a far block is not.
            const int centre = *result->GetAt(64 / 4, 140 / 4);
            // Method 8 reports a distance, which must exceed 60 at the box centre; method 7 need
            // only mark the block nonzero.
            EXPECT_GT(centre, name == "7" ? 0 : 60) << name;
            EXPECT_EQ(*result->GetAt(300 / 4, 40 / 4), 0) << name;
        } else {
            // The part of the box new in this frame (x 76..84) is foreground for every method;
            // the frame difference also sees where the box left (x 36..44).
            EXPECT_EQ(*result->GetAt(80, 140), 255) << name;
            if (name == "1") {
                EXPECT_EQ(*result->GetAt(40, 140), 255) << name;
            }
        }
        EXPECT_EQ(*result->GetAt(0, 0), 0) << name;
        if (name != "7" && name != "8") {
            EXPECT_EQ(*result->GetAt(300, 40), 0) << name;
            // Nothing far from the box.
            int outside = 0;
            for (int y = 0; y < scene.height; ++y) {
                for (int x = 0; x < scene.width; ++x) {
                    // The allowed window reaches 40 pixels left of the box to take in the trail
                    // where the box came from (x 36..44), with a 2-pixel margin on the other
                    // sides.
                    const bool near =
                        x >= box.left - 40 && x < box.right + 2 && y >= box.top - 2 && y < box.bottom + 2;
                    outside += !near && *result->GetAt(x, y) != 0 ? 1 : 0;
                }
            }
            EXPECT_EQ(outside, 0) << name;
        }
    }
}

TEST(VASegmenterTest, HistoryDifferenceNeedsAChangeAgainstEachOfTheLastFiveFrames)
{
    reelo::test::VASegmentRig rig(64, 48);
    // Method 5 is the history-difference segmenter, whose history length is read through the cast.
    auto segmenter = CreateSegmenter(rig.Context(), 5);
    auto* history = dynamic_cast<CVAHistoryDiffSegmenter*>(segmenter.get());
    ASSERT_NE(history, nullptr);
    auto boxed = rig.Flat(64);
    const RECT box = {10, 10, 30, 20};
    reelo::test::PaintLumaBox(boxed, 64, 48, box, 200);

    rig.Next(boxed); // the first frame: nothing to compare with
    segmenter->Process();
    EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 0);
    for (int frame = 0; frame < 5; ++frame) {
        rig.Next(rig.Flat(64));
        segmenter->Process();
    }
    // The history keeps five earlier frames and no more.
    EXPECT_EQ(history->GetHistoryLength(), 5);
    // The box differs from frames 1..4 but not from frame 0, which is still in the history.
    EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 0);
    rig.Next(boxed); // now differs from each of the five flat frames
    segmenter->Process();
    EXPECT_EQ(reelo::test::CountMismatchWithBox(segmenter->GetOutputMask(), box), 0);
    rig.Next(boxed); // equal to the previous frame
    segmenter->Process();
    // A pixel is foreground only if it differs from every one of the five stored frames. The boxed
    // frame just stored now matches, so nothing is marked.
    EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 0);
    EXPECT_EQ(history->GetHistoryLength(), 5);
}

TEST(VASegmenterTest, LightChangeFiresAboveThresholdPercentOfTheMask)
{
    // 100 x 100 frames, "LightChangeThreshold" 30: 3000 changed pixels are motion, 3001 a light
    // change.
    for (int changed : {3000, 3001}) {
        reelo::test::VASegmentRig rig(100, 100, {{"LightChangeThreshold", 30}});
        auto segmenter = CreateSegmenter(rig.Context(), 1);
        rig.Next(rig.Flat(64));
        segmenter->Process();
        auto step = rig.Flat(64);
        // Rows 0..29 of a 100 x 100 frame change, which is 3000 pixels. The extra pixel at row 30
        // makes 3001.
        reelo::test::PaintLumaBox(step, 100, 100, RECT{0, 0, 100, 30}, 128);
        if (changed == 3001) {
            reelo::test::PaintLumaBox(step, 100, 100, RECT{0, 30, 1, 31}, 128);
        }
        rig.Next(step);
        segmenter->Process();
        if (changed == 3000) {
            EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 3000);
            // GetQuietUntil stays 0 when no light change fired.
            EXPECT_EQ(segmenter->GetQuietUntil(), 0);
        } else {
            EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 0);
            // A light change empties the mask and sets the quiet end 40000000 units past the frame
            // time. That is four seconds in the context's 100 ns units.
            EXPECT_EQ(segmenter->GetQuietUntil(), rig.Context()->GetFrameTime() + 40000000);
        }
    }
}

TEST(VASegmenterTest, LightChangeEmptiesMasksForFourSecondsAndRelearnsOnce)
{
    reelo::test::MovingBoxScene scene;
    scene.width = 96;
    scene.height = 64;
    scene.start = RECT{0, 10, 16, 30};
    reelo::test::VASegmentRig rig(96, 64, {{"LightChangeThreshold", 50}});
    va_segmenter_test::CountingSadSegmenter segmenter(rig.Context());
    for (int frame = 0; frame < 20; ++frame) {
        rig.Next(rig.Flat(64));
        segmenter.Process();
    }
    EXPECT_EQ(segmenter.relearns, 0);
    // The whole picture brightens by 60 and stays so.
    auto bright = rig.Flat(124);
    rig.Next(bright);
    const LONGLONG changeTime = rig.Context()->GetFrameTime();
    segmenter.Process();
    // The light change triggers exactly one relearn, and the mask of that frame is empty.
    EXPECT_EQ(segmenter.relearns, 1);
    EXPECT_EQ(reelo::test::CountSet(segmenter.GetOutputMask()), 0);
    // A box moves through the bright scene: masks stay empty until 4 s after the change.
    int frame = 0;
    while (rig.Time() < changeTime + 40000000) {
        // The box scene repeats every 20 frames and is brightened by 60 to match the new
        // background.
        auto picture = scene.FrameAt(frame++ % 20);
        reelo::test::AddLumaOffset(picture, 96, 64, 60);
        rig.Next(picture);
        segmenter.Process();
        ASSERT_EQ(reelo::test::CountSet(segmenter.GetOutputMask()), 0) << frame;
    }
    // The rig advances 100 ms per frame, so 39 frames fit inside the quiet period and the 40th
    // lands exactly on its end.
    EXPECT_EQ(frame, 39);
    // Frames inside the quiet period cause no further relearn, even though the box moves through
    // them.
    EXPECT_EQ(segmenter.relearns, 1);
    auto picture = scene.FrameAt(frame % 20);
    reelo::test::AddLumaOffset(picture, 96, 64, 60);
    rig.Next(picture); // exactly 4 s after the change
    segmenter.Process();
    // At exactly the quiet end segmentation resumes, so the quiet period does not include its end
    // time.
    EXPECT_GT(reelo::test::CountSet(segmenter.GetOutputMask()), 0);
    EXPECT_EQ(segmenter.relearns, 1);
}

TEST(VASegmenterTest, WithoutLightChangeThresholdNothingIsRelearned)
{
    reelo::test::VASegmentRig rig(96, 64);
    va_segmenter_test::CountingSadSegmenter segmenter(rig.Context());
    for (int frame = 0; frame < 10; ++frame) {
        // Every pixel jumps between 10 and 240 on every frame. With no LightChangeThreshold set
        // this never counts as a light change.
        rig.Next(rig.Flat(frame % 2 == 0 ? 10 : 240));
        segmenter.Process();
    }
    EXPECT_EQ(segmenter.relearns, 0);
    EXPECT_EQ(segmenter.GetQuietUntil(), 0);
}

TEST(VASegmenterTest, MaskedPictureKeepsTheForegroundOnly)
{
    reelo::test::VASegmentRig rig(64, 48);
    auto segmenter = CreateSegmenter(rig.Context(), 1);
    // No masked picture is made until it is enabled.
    EXPECT_EQ(segmenter->MakeMaskedPicture(), nullptr);
    segmenter->SetMaskedPicture(TRUE);
    auto picture = rig.Flat(64);
    const RECT box = {10, 10, 13, 14}; // odd right edge: chroma column 6 covers x 12..13
    reelo::test::PaintLumaBox(picture, 64, 48, box, 200);
    // Offsets of the U and V planes: the chroma planes are 32 x 24, a quarter of the luma plane
    // each.
    const size_t u = 64 * 48;
    const size_t v = u + 32 * 24;
    // Both chroma planes are set to 90, so kept chroma can be told apart from cleared chroma.
    for (size_t i = u; i < picture.size(); ++i) {
        picture[i] = 90;
    }
    rig.Next(picture);
    segmenter->Process();
    const CVAImage* masked = segmenter->MakeMaskedPicture();
    ASSERT_NE(masked, nullptr);
    // Pixel (12, 13) lies inside the box and keeps its luma; (13, 13) lies just outside it.
    EXPECT_EQ(*masked->GetAt(10, 10), 200);
    EXPECT_EQ(*masked->GetAt(12, 13), 200);
    EXPECT_EQ(*masked->GetAt(13, 13), 0);
    EXPECT_EQ(*masked->GetAt(0, 0), 0);
    EXPECT_EQ(*masked->GetUAt(5, 5), 90);
    // Chroma sample (6, 6) covers luma x 12..13, y 12..13, which the box touches at x 12, so it
    // keeps 90. Sample (7, 5) covers x 14..15 and lies wholly outside.
    EXPECT_EQ(*masked->GetUAt(6, 6), 90);
    EXPECT_EQ(*masked->GetVAt(6, 6), 90);
    EXPECT_EQ(*masked->GetUAt(7, 5), 0);
    EXPECT_EQ(*masked->GetVAt(7, 5), 128);
    EXPECT_EQ(*masked->GetUAt(0, 0), 0);
    EXPECT_EQ(masked->GetBuffer()[v], 128);
    segmenter->SetMaskedPicture(FALSE);
    EXPECT_EQ(segmenter->MakeMaskedPicture(), nullptr);
}

TEST(VASegmenterTest, ColourMixtureLearnsAPixelSeenOnce)
{
    reelo::test::VASegmentRig rig(16, 16);
    CVAColourMixtureSegmenter segmenter(rig.Context());
    // The default threshold is 15; a rate of 100 sets the new-mode weight and the learning step
    // used below.
    EXPECT_EQ(segmenter.GetThreshold(), 15);
    segmenter.SetRate(100);
    CVAColourMixtureSegmenter::Mode modes[4] = {};
    BYTE count = 0;
    // With no modes yet, the pixel is foreground and founds the first mode with weight 1000,
    // variance 11 and its own colour.
    EXPECT_EQ(segmenter.UpdatePixel(modes, count, 100, 120, 140), 255); // no mode yet
    ASSERT_EQ(count, 1);
    EXPECT_EQ(modes[0].weight, 1000u);
    EXPECT_EQ(modes[0].variance, 11);
    EXPECT_EQ(modes[0].b, 100);
    EXPECT_EQ(modes[0].g, 120);
    EXPECT_EQ(modes[0].r, 140);
    // Within three standard deviations (d^2 = 75 < 9 x 11): background, the same mode.
    CVAColourMixtureSegmenter::Mode copy[4];
    std::copy(modes, modes + 4, copy);
    BYTE copyCount = count;
    const int near = segmenter.UpdatePixel(copy, copyCount, 105, 125, 145);
    EXPECT_EQ(near, 128 - 9); // 128 - sqrt(|75 - 15 x 11|)
    EXPECT_EQ(copyCount, 1);
    EXPECT_EQ(copy[0].weight, 1000u);
    // l = 100 x 1000 / 1000 = 100: each mean moves a tenth of the way, in integer steps.
    EXPECT_EQ(copy[0].b, 100);       // 100 - (100 x -5 + 500) / 1000
    EXPECT_EQ(copy[0].variance, 17); // 11 + (100 x 64 + 500) / 1000
    // Far away: foreground, and a second mode of weight alpha.
    const int far = segmenter.UpdatePixel(modes, count, 200, 200, 200);
    EXPECT_EQ(far, 128 + 129 > 255 ? 255 : 128 + 86); // sqrt(10000 + 6400 + 3600 - 165) = 140
    EXPECT_EQ(count, 2);
    // The new mode takes weight 100, the rate, and the existing mode loses the same amount,
    // keeping the total at 1000.
    EXPECT_EQ(modes[0].weight, 900u);
    EXPECT_EQ(modes[1].weight, 100u);
    EXPECT_EQ(modes[1].variance, 11);
    // A darker copy of the mode's colour is a shadow.
    EXPECT_TRUE(segmenter.IsShadow(modes, count, 80, 96, 112));
    EXPECT_FALSE(segmenter.IsShadow(modes, count, 140, 96, 40));
}

TEST(VASegmenterTest, DepthHeadsForASensorAt290cm)
{
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    reelo::test::VASegmentRig rig(kWidth, kHeight);
    CVADepthHeadSegmenter segmenter(rig.Context());
    EXPECT_EQ(segmenter.GetSensorHeight(), 290);
    EXPECT_EQ(segmenter.GetMinimumHeadSize(), 25);
    EXPECT_EQ(segmenter.GetMaximumHeadSize(), 60);
    // A head top 120 cm below the sensor (value 135), the floor at 290 cm (value 0).
    auto depthWith = [&](const RECT& region, int millimetres) {
        // Samples are millimetres times 8, and the whole frame starts at the floor distance of
        // 2900 mm.
        std::vector<WORD> samples(static_cast<size_t>(kWidth) * kHeight, 2900 * 8);
        for (int y = region.top; y < region.bottom; ++y) {
            for (int x = region.left; x < region.right; ++x) {
                // Regions are written 40 samples to the right of their RECT, while the mask centre
                // is checked at the RECT's own coordinates.
                samples[static_cast<size_t>(y) * kWidth + x + 40] = static_cast<WORD>(millimetres * 8);
            }
        }
        return samples;
    };
    struct Case {
        int width, height;
        bool head;
    };
    // The 25 and 61 squares fail while 26 and 60 pass. A 20-high region passes up to 49 wide and
    // fails at 50; 80 x 10 and 30 x 1 fail.
    const Case cases[] = {
        {25, 25, false}, {26, 26, true},  {60, 60, true},  {61, 61, false}, {40, 20, true},
        {49, 20, true},  {50, 20, false}, {80, 10, false}, {30, 1, false},
    };
    for (const Case& c : cases) {
        const RECT region = {20, 20, 20 + c.width, 20 + c.height};
        const auto samples = depthWith(region, 1200);
        segmenter.ProcessDepth(samples.data(), static_cast<int>(samples.size()));
        const CVAImage* mask = segmenter.GetDepthMask();
        // Each head found marks a single mask pixel, at the region centre rounded down: (width -
        // 1) / 2.
        EXPECT_EQ(reelo::test::CountSet(mask), c.head ? 1 : 0) << c.width << "x" << c.height;
        if (c.head) {
            EXPECT_EQ(*mask->GetAt(20 + (c.width - 1) / 2, 20 + (c.height - 1) / 2), 255) << c.width;
        }
    }
    // Points nearer than 250 cm above the floor are dropped; too few samples change nothing.
    auto low = depthWith(RECT{20, 20, 50, 50}, 2000); // 90 cm above the floor
    segmenter.ProcessDepth(low.data(), static_cast<int>(low.size()));
    EXPECT_EQ(reelo::test::CountSet(segmenter.GetDepthMask()), 0);
    // A buffer one sample short, a null buffer and a null shared picture are all ignored, leaving
    // the mask empty from the previous call.
    segmenter.ProcessDepth(low.data(), kWidth * kHeight - 1);
    segmenter.ProcessDepth(nullptr, 0);
    segmenter.ProcessDepth(static_cast<CSharedImage*>(nullptr));
    EXPECT_EQ(reelo::test::CountSet(segmenter.GetDepthMask()), 0);

    // A head in the sensor's shared picture; a picture one sample short is not read.
    const auto head = depthWith(RECT{20, 20, 50, 50}, 1200);
    // The first size is one 2-byte sample short of a full frame and must yield no head; the full
    // size yields one.
    for (size_t bytes : {head.size() * 2 - 2, head.size() * 2}) {
        CSharedImage* holder = nullptr;
        CSharedImage* shared = AcquireSharedImage(holder, bytes, nullptr);
        ASSERT_NE(shared, nullptr);
        std::memcpy(shared->GetBits(), head.data(), bytes);
        segmenter.ProcessDepth(shared);
        ReleaseSharedImage(holder);
        EXPECT_EQ(reelo::test::CountSet(segmenter.GetDepthMask()), bytes == head.size() * 2 ? 1 : 0) << bytes;
    }
}

TEST(VASegmenterTest, DepthFrameWithMoreThan255RegionsHasNoHead)
{
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    reelo::test::VASegmentRig rig(kWidth, kHeight);
    CVADepthHeadSegmenter segmenter(rig.Context());
    for (int dots : {200, 256}) {
        std::vector<WORD> samples(static_cast<size_t>(kWidth) * kHeight, 0);
        auto set = [&](int x, int y) { samples[static_cast<size_t>(y) * kWidth + x + 40] = 1200 * 8; };
        for (int d = 0; d < dots; ++d) {
            set(2 + (d % 16) * 3, 2 + (d / 16) * 3); // single points 3 px apart
        }
        // A 30 x 30 block at head distance, well clear of the dots.
        for (int y = 70; y < 100; ++y) {
            for (int x = 100; x < 130; ++x) {
                set(x, y);
            }
        }
        segmenter.ProcessDepth(samples.data(), static_cast<int>(samples.size()));
        int heads = 0;
        const CVAImage* mask = segmenter.GetDepthMask();
        for (int i = 0; i < mask->GetSize(); ++i) {
            heads += *mask->GetAt(i) == 255 ? 1 : 0;
        }
        // Each dot is its own region. With 200 dots plus the block there are 201 regions and one
        // head; with 256 dots there are 257, over 255, and no head.
        EXPECT_EQ(heads, dots == 200 ? 1 : 0) << dots;
    }
}

TEST(VASegmenterTest, PicturesOfAnotherSizeOrNoneAreNeverRead)
{
    // Segmenters built for 64 x 48 see a 32 x 24 frame, a context without pictures, and a frame
    // smaller than a block.
    for (const auto& maker : va_segmenter_test::AllSegmenters()) {
        reelo::test::VASegmentRig rig(64, 48);
        auto segmenter = maker.make(rig.Context());
        rig.Next(rig.Flat(64));
        segmenter->Process();
        rig.Push(reelo::test::MakeFlatYV12(32, 24, 200), 32, 24);
        // The smaller frame is started 100 ms later. Segmenters built for 64 x 48 must skip it and
        // leave the mask empty.
        rig.Context()->BeginFrame(rig.Time() + 1000000);
        segmenter->Process();
        EXPECT_EQ(reelo::test::CountSet(segmenter->GetOutputMask()), 0) << maker.name;

        // A context with no pictures: Process must cope, and a masked picture is still produced.
        CVAContext bare(reelo::test::VASegmentRig::kChannel, nullptr, nullptr);
        auto lonely = maker.make(&bare);
        lonely->Process();
        lonely->SetMaskedPicture(TRUE);
        EXPECT_NE(lonely->MakeMaskedPicture(), nullptr);

        // A 2 x 2 frame is smaller than a 4 x 4 block. The loop has no checks; it only has to run
        // to the end.
        reelo::test::VASegmentRig tiny(2, 2);
        auto small = maker.make(tiny.Context());
        for (int frame = 0; frame < 8; ++frame) {
            tiny.Next(tiny.Flat(frame % 2 == 0 ? 0 : 255));
            small->Process();
        }
    }
    reelo::test::VASegmentRig rig(64, 48);
    CVADepthHeadSegmenter depth(rig.Context());
    depth.Process();
    // 16 samples are far fewer than a 64 x 48 frame, so the depth mask stays empty.
    std::vector<WORD> samples(16, 100);
    depth.ProcessDepth(samples.data(), 16);
    EXPECT_EQ(reelo::test::CountSet(depth.GetDepthMask()), 0);
}

TEST(VASegmenterTest, BlockModelDistancesAndTheirDebugPictures)
{
    reelo::test::VASegmentRig rig(64, 48);
    // One mask byte per 4 x 4 block of a 64 x 48 frame gives 16 x 12.
    CVAImage blockMask(CVAImage::FormatGrey, 16, 12, BYTE(255));
    *blockMask.GetAt(15, 11) = 0; // the bottom-right block is not examined
    CVABlockModelSegmenter segmenter(rig.Context(), -1, &blockMask);
    EXPECT_EQ(segmenter.GetBlockSize(), 4);
    // With debug picture 3 the block picture shows the 3 x 3 mean of the raw distances.
    rig.Context()->m_displayFlags.debugPicture = 3;
    // Every block 80 against the learned 64: (80 - 64) x 3.2 = 51.
    rig.Next(rig.Flat(80));
    segmenter.Process();
    const CVAImage* raw = segmenter.GetRawDistance();
    EXPECT_EQ(*raw->GetAt(3, 3), 51);
    EXPECT_EQ(*raw->GetAt(15, 11), 0);
    EXPECT_EQ(*segmenter.GetBlockPicture()->GetAt(3, 3), 51);
    // Block (14, 10)'s neighbourhood includes the unexamined corner at 0: (8 x 51 + 4) / 9 = 45.
    EXPECT_EQ(*segmenter.GetBlockPicture()->GetAt(14, 10), (51 * 8 + 4) / 9); // the 3 x 3 mean
    // The output mask is the foreground whatever the debug picture: the pixels of the blocks whose
    // smoothed distance exceeds 4 x "Threshold" (60): none at 51, all but the unexamined corner's
    // neighbourhood at 255 (a jump from 64 to 160).
    EXPECT_EQ(reelo::test::CountSet(segmenter.GetOutputMask()), 0);
    // Debug pictures 3 and 0 must give the same mask rule.
    for (int debug : {3, 0}) {
        rig.Context()->m_displayFlags.debugPicture = debug;
        rig.Next(rig.Flat(160));
        segmenter.Process();
        const CVAImage* blocks = segmenter.GetBlockPicture();
        const CVAImage* mask = segmenter.GetOutputMask();
        int wrong = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Each pixel's mask value must be 255 exactly when its block's value exceeds 60.
                wrong += *mask->GetAt(x, y) != (*blocks->GetAt(x / 4, y / 4) > 60 ? 255 : 0) ? 1 : 0;
            }
        }
        EXPECT_EQ(wrong, 0) << "debug picture " << debug;
        EXPECT_EQ(*mask->GetAt(20, 20), 255) << "debug picture " << debug;
        // Pixel (63, 47) lies in the unexamined bottom-right block, which stays 0.
        EXPECT_EQ(*mask->GetAt(63, 47), 0) << "debug picture " << debug;
    }

    // Debug picture 4: the detector publishes the learned background.
    rig.Context()->SetDebugImage(nullptr);
    rig.Context()->m_displayFlags.debugPicture = 4;
    rig.Next(rig.Flat(80));
    segmenter.Process();
    ASSERT_NE(segmenter.GetDetector()->GetWorkPicture(), nullptr);
    EXPECT_EQ(rig.Context()->GetDebugImage(), segmenter.GetDetector()->GetWorkPicture());
    EXPECT_EQ(*segmenter.GetDetector()->GetWorkPicture()->GetAt(10, 10), 80); // first candidates
}

TEST(VASegmenterTest, SetDwellRelearns)
{
    reelo::test::VASegmentRig rig(64, 48);
    va_segmenter_test::CountingSadSegmenter segmenter(rig.Context());
    // Changing the dwell causes one relearn.
    segmenter.SetDwell(3);
    EXPECT_EQ(segmenter.GetDwell(), 3);
    EXPECT_EQ(segmenter.relearns, 1);
    // The second argument is read back as the detector's sensitivity, 9, and SetDwell is passed
    // through to the detector.
    CVABlockSegmenter blocks(rig.Context(), 9, nullptr);
    blocks.SetDwell(7);
    EXPECT_EQ(blocks.GetDetector()->GetDwell(), 7);
    EXPECT_EQ(blocks.GetDetector()->GetSensitivity(), 9);
}
