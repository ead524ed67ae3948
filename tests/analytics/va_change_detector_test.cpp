#include "analytics/detect/va_change_detectors.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <vector>

namespace va_change_detector_test {

// A 64 x 64 picture of luma 64 whose 8 x 8 block (bx, by) has the given luma.
std::vector<BYTE> WithBlock(const reelo::test::VASegmentRig& rig, int bx, int by, BYTE luma, int size = 8)
{
    auto picture = rig.Flat(64);
    reelo::test::PaintLumaBox(picture, rig.Width(), rig.Height(),
                              RECT{bx * size, by * size, (bx + 1) * size, (by + 1) * size}, luma);
    return picture;
}

BYTE BlockValue(const CVAImage* picture, int bx, int by, int size = 8)
{
    return *picture->GetAt(bx * size + size / 2, by * size + size / 2);
}

} // namespace va_change_detector_test

TEST(VABlockSadDetectorTest, ResetValueFollowsHalfTheFramesUpToRateTimesDwell)
{
    reelo::test::VASegmentRig rig(64, 64);
    CVABlockSadDetector detector(rig.Context(), 8, nullptr);
    EXPECT_EQ(detector.GetGrid().GetBlockCount(), 64);
    EXPECT_EQ(detector.GetGrid().GetOffset(9), 8 * 64 + 8);
    detector.SetDwell(2);
    for (int frame = 1; frame <= 40; ++frame) {
        rig.Next(rig.Flat(64));
        detector.Process();
        // 10 frames a second x dwell 2 = 20 at most.
        const int most = rig.Context()->GetFps() * 2;
        EXPECT_EQ(detector.GetResetValue(), std::min(most, frame / 2)) << frame;
    }
    EXPECT_EQ(rig.Context()->GetFps(), 10);
}

TEST(VABlockSadDetectorTest, StillBlocksEnterTheBackgroundChangingOnesNever)
{
    using va_change_detector_test::BlockValue;
    reelo::test::VASegmentRig rig(64, 64);
    CVABlockSadDetector detector(rig.Context(), 8, nullptr);
    const BYTE cycle[3] = {0, 100, 255};
    int changeFrame = -1;
    int resetAtChange = 0;
    int entered = -1;
    for (int frame = 0; frame < 80; ++frame) {
        // Block (0, 0) changes every frame; block (2, 0) becomes 200 at frame 30 and stays.
        auto picture = va_change_detector_test::WithBlock(rig, 0, 0, cycle[frame % 3]);
        if (frame >= 30) {
            reelo::test::PaintLumaBox(picture, 64, 64, RECT{16, 0, 24, 8}, 200);
        }
        rig.Next(picture);
        if (frame == 30) {
            changeFrame = frame;
            resetAtChange = detector.GetResetValue();
        }
        detector.Process();
        const CVAImage* background = detector.GetWorkPicture();
        ASSERT_NE(background, nullptr);
        EXPECT_EQ(BlockValue(background, 0, 0), cycle[0]) << frame; // the first frame's, never replaced
        if (entered < 0 && BlockValue(background, 2, 0) == 200) {
            entered = frame;
        }
        EXPECT_EQ(BlockValue(background, 5, 5), 64);
    }
    // The countdown set at the change (the reset value of that frame) runs out after that many
    // still frames.
    ASSERT_GT(resetAtChange, 0);
    EXPECT_EQ(entered, changeFrame + std::min(rig.Context()->GetFps() * 5, 31 / 2));
    EXPECT_EQ(rig.Context()->GetDebugImage(), detector.GetWorkPicture());
}

TEST(VABlockSadDetectorTest, BlockMaskLimitsTheExaminedBlocks)
{
    reelo::test::VASegmentRig rig(64, 64);
    CVAImage mask(CVAImage::FormatGrey, 8, 8, BYTE(0));
    *mask.GetAt(1, 0) = 255;
    CVAImage small(CVAImage::FormatGrey, 2, 1, BYTE(255)); // covers blocks (0, 0) and (1, 0) only
    CVABlockSadDetector masked(rig.Context(), 8, &mask);
    CVABlockSadDetector partial(rig.Context(), 8, &small);
    EXPECT_FALSE(masked.GetGrid().IsExamined(0));
    EXPECT_TRUE(masked.GetGrid().IsExamined(1));
    EXPECT_TRUE(partial.GetGrid().IsExamined(1));
    EXPECT_FALSE(partial.GetGrid().IsExamined(2));
    EXPECT_FALSE(partial.GetGrid().IsExamined(8));
    rig.Next(rig.Flat(64));
    masked.Process();
    partial.Process();
    for (int frame = 0; frame < 30; ++frame) {
        rig.Next(rig.Flat(150));
        masked.Process();
        partial.Process();
    }
    EXPECT_EQ(*masked.GetWorkPicture()->GetAt(4, 4), 64);   // not examined: stays
    EXPECT_EQ(*masked.GetWorkPicture()->GetAt(12, 4), 150); // examined: learned
    EXPECT_EQ(*partial.GetWorkPicture()->GetAt(4, 4), 150);
    EXPECT_EQ(*partial.GetWorkPicture()->GetAt(20, 4), 64);
}

TEST(VABlockSadDetectorTest, ReplacedDetectorWithdrawsItsDebugPicture)
{
    reelo::test::VASegmentRig rig(64, 64);
    auto first = std::make_unique<CVABlockSadDetector>(rig.Context(), 8, nullptr);
    rig.Next(rig.Flat(64));
    first->Process();
    EXPECT_EQ(rig.Context()->GetDebugImage(), first->GetWorkPicture());
    first.reset();
    EXPECT_EQ(rig.Context()->GetDebugImage(), nullptr);
}

TEST(VABlockModelDetectorTest, NewAppearancesTakeTheNextCandidateThenTheFourth)
{
    using va_change_detector_test::WithBlock;
    reelo::test::VASegmentRig rig(64, 64);
    CVABlockModelDetector detector(rig.Context(), 8, nullptr);
    // The first candidate is the block at construction.
    EXPECT_EQ(detector.GetCandidate(0, 0).weight, 60000);
    EXPECT_EQ(detector.GetCandidate(0, 0).block[0], 64);
    EXPECT_EQ(detector.GetCandidate(0, 1).weight, 0);
    const BYTE looks[4] = {110, 150, 190, 230};
    for (int i = 0; i < 4; ++i) {
        rig.Push(WithBlock(rig, 0, 0, looks[i]));
        detector.Learn(0);
    }
    // 110, 150 and 190 took candidates 1 to 3; 230 replaced the fourth.
    EXPECT_EQ(detector.GetCandidate(0, 0).weight, 60000);
    const BYTE expected[4] = {64, 110, 150, 230};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(detector.GetCandidate(0, k).block[0], expected[k]) << k;
        EXPECT_EQ(detector.GetCandidate(0, k).block[63], expected[k]) << k;
        if (k > 0) {
            EXPECT_EQ(detector.GetCandidate(0, k).weight, 128) << k;
        }
    }
    // A match adds 128 and scales the weights to 60000; the matched entry moves up past smaller
    // weights only.
    rig.Push(WithBlock(rig, 0, 0, 150));
    detector.Learn(0);
    const int sum = 60000 + 128 * 4;
    EXPECT_EQ(detector.GetCandidate(0, 0).weight, static_cast<int>(60000LL * 60000 / sum));
    EXPECT_EQ(detector.GetCandidate(0, 1).block[0], 150);
    EXPECT_EQ(detector.GetCandidate(0, 1).weight, 256 * 60000 / sum);
    EXPECT_EQ(detector.GetCandidate(0, 2).block[0], 110);
    EXPECT_EQ(detector.GetCandidate(0, 3).block[0], 230);
    // Another block is untouched.
    EXPECT_EQ(detector.GetCandidate(1, 1).weight, 0);
}

TEST(VABlockModelDetectorTest, MinimumDistanceCountsOnlyCandidatesAboveTheLearningLevel)
{
    using va_change_detector_test::WithBlock;
    reelo::test::VASegmentRig rig(64, 64);
    CVABlockModelDetector detector(rig.Context(), 8, nullptr);
    EXPECT_EQ(detector.GetLearningLevel(), 256);
    rig.Push(WithBlock(rig, 0, 0, 74));
    // |74 - 64| x 3.2 = 32 against the one learned candidate.
    EXPECT_EQ(detector.GetMinDistance(0), 32);
    EXPECT_EQ(detector.GetMinDistance(1), 0);
    EXPECT_EQ(detector.GetMinDistance(-1), CVABlockModelDetector::kNoDistance);
    EXPECT_EQ(detector.GetMinDistance(64), CVABlockModelDetector::kNoDistance);
    detector.Learn(0); // a candidate of weight 128: below the level, not counted
    EXPECT_EQ(detector.GetMinDistance(0), 32);

    // A block still for a second (age reaching the frame rate) is learned; the level rises by one
    // a frame at 10 frames a second (128 / 10 < 8).
    for (int frame = 0; frame < 25; ++frame) {
        rig.Next(WithBlock(rig, 0, 0, 200));
        detector.Process();
    }
    EXPECT_EQ(detector.GetLearningLevel(), 256 + 25);
    EXPECT_EQ(detector.GetCandidate(0, 1).block[0], 200);
    EXPECT_GE(detector.GetCandidate(0, 1).weight, 128);
}

TEST(VAPixelModeDetectorTest, NoForegroundInTheFirstFramesThenNewValuesAreForeground)
{
    reelo::test::VASegmentRig rig(32, 32);
    CVAPixelModeDetector detector(rig.Context());
    EXPECT_EQ(detector.GetToleranceMinimum(), 11); // T = 15: 3T / 4
    EXPECT_EQ(detector.GetToleranceMaximum(), 33); // 9T / 4
    auto bright = rig.Flat(64);
    reelo::test::PaintLumaBox(bright, 32, 32, RECT{0, 0, 32, 16}, 200);
    for (int frame = 1; frame <= 5; ++frame) {
        rig.Next(frame % 2 == 0 ? bright : rig.Flat(64));
        detector.Process();
        EXPECT_EQ(reelo::test::CountSet(detector.GetOutput()), 0) << frame;
    }
    rig.Next(rig.Flat(64));
    detector.Process();
    EXPECT_EQ(reelo::test::CountSet(detector.GetOutput()), 0);
    rig.Next(rig.Flat(120));
    detector.Process();
    EXPECT_EQ(reelo::test::CountSet(detector.GetOutput()), 32 * 32);
    // The update window: a quarter of the pixels a frame.
    EXPECT_EQ(detector.GetWindowEnd() - detector.GetWindowStart(), 32 * 32 / 4);
}

TEST(VAPixelModeDetectorTest, MatchingModeBeyondTheFirst54000IsForeground)
{
    reelo::test::VASegmentRig rig(8, 8);
    CVAPixelModeDetector detector(rig.Context());
    for (int frame = 0; frame < 40; ++frame) {
        rig.Next(rig.Flat(64));
        detector.Process();
    }
    // A new value: foreground at once; some frames later it has a mode of its own that matches
    // it, but that mode lies beyond the first 54000 of the weight: still foreground.
    int frames = 0;
    bool sawMatchingMinorMode = false;
    while (frames < 2000) {
        rig.Next(rig.Flat(200));
        detector.Process();
        ++frames;
        const auto& first = detector.GetMode(0, 0);
        if (detector.GetModeCount(0) >= 2 && first.mean == 64 && first.weight >= 54000) {
            const auto& second = detector.GetMode(0, 1);
            if (second.mean == 200 && second.tolerance > 0) {
                sawMatchingMinorMode = true;
                EXPECT_EQ(*detector.GetOutput()->GetAt(0), 255) << frames;
            }
        }
        if (*detector.GetOutput()->GetAt(0) == 0) {
            break;
        }
    }
    EXPECT_TRUE(sawMatchingMinorMode);
    // Once the modes before it hold less than 54000, the new value's mode makes it background.
    EXPECT_LT(frames, 2000);
    EXPECT_LT(detector.GetMode(0, 0).weight, 54000u);
    EXPECT_EQ(detector.GetMode(0, 1).mean, 200);
}

TEST(VAForegroundModelTest, GaussianAndHistogramModelsSeparateANewObject)
{
    reelo::test::VASegmentRig rig(48, 32);
    CVAGaussianForegroundDetector gaussian(rig.Context());
    CVAHistogramForegroundDetector histogram(rig.Context());
    ASSERT_NE(gaussian.GetWorkPicture(), nullptr);
    EXPECT_EQ(rig.Context()->GetDebugImage(), gaussian.GetWorkPicture()); // the first publisher
    for (int frame = 0; frame < 30; ++frame) {
        auto picture = rig.Flat(64);
        reelo::test::AddLumaNoise(picture, 48, 32, 7 + frame, 3);
        rig.Next(picture);
        gaussian.Process();
        histogram.Process();
        EXPECT_EQ(reelo::test::CountSet(gaussian.GetOutput()), 0) << frame;
        EXPECT_EQ(reelo::test::CountSet(histogram.GetOutput()), 0) << frame;
    }
    // The background estimate is the scene.
    EXPECT_NEAR(*gaussian.GetWorkPicture()->GetAt(10, 10), 64, 3);
    auto boxed = rig.Flat(64);
    const RECT box = {8, 8, 24, 20};
    reelo::test::PaintLumaBox(boxed, 48, 32, box, 220);
    rig.Next(boxed);
    gaussian.Process();
    histogram.Process();
    EXPECT_EQ(reelo::test::CountMismatchWithBox(gaussian.GetOutput(), box), 0);
    EXPECT_EQ(reelo::test::CountMismatchWithBox(histogram.GetOutput(), box), 0);
    // An output set from outside is written instead of the owned one.
    CVAImage mine(CVAImage::FormatGrey, 48, 32, BYTE(0));
    gaussian.SetOutput(&mine);
    rig.Next(boxed);
    gaussian.Process();
    EXPECT_GT(reelo::test::CountSet(&mine), 0);
    gaussian.SetOutput(nullptr);
}

TEST(VAPixelModeDetectorTest, ToleranceLimitsFollowTheThreshold)
{
    struct Case {
        DWORD threshold;
        int minimum, maximum, newTolerance;
    };
    // A new mode's tolerance is 3T / 2, held at 255 where that exceeds a byte.
    const Case cases[] = {
        {15, 11, 33, 22}, {43, 32, 64, 64}, {44, 32, 64, 66}, {170, 32, 64, 255}, {200, 32, 64, 255}};
    for (const Case& c : cases) {
        reelo::test::VASegmentRig rig(8, 8, {{"Threshold", c.threshold}});
        CVAPixelModeDetector detector(rig.Context());
        EXPECT_EQ(detector.GetToleranceMinimum(), c.minimum) << c.threshold;
        EXPECT_EQ(detector.GetToleranceMaximum(), c.maximum) << c.threshold;
        rig.Next(rig.Flat(64));
        detector.Process();
        ASSERT_EQ(detector.GetModeCount(0), 1);
        EXPECT_EQ(detector.GetMode(0, 0).tolerance, c.newTolerance) << c.threshold;
        EXPECT_EQ(detector.GetMode(0, 0).weight, 60000u);
    }
}
