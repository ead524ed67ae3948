// Detector nodes: blob detection with the size and merge clean-up of the object set, the merge
// against a search that restarts from the front after every merge, and the block density detector's
// window means, peak order and suppression.
#include "analytics/detect/va_detector_nodes.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object_set.h"
#include "tests/support/va_test_channel.h"

#include "tests/support/va_object_boxes.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <vector>

namespace va_detector_nodes_test {

void FillBox(CVAImage& picture, const RECT& box, BYTE value)
{
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            *picture.GetAt(x, y) = value;
        }
    }
}

// The merge as a search that starts from the front again after each merge.
void MergeByRestarting(CVAObjectSet& set)
{
    for (bool merged = true; merged;) {
        merged = false;
        for (int a = 0; a < set.GetCount() && !merged; ++a) {
            for (int b = a + 1; b < set.GetCount() && !merged; ++b) {
                if (set.GetAt(a).IsSimilar(set.GetAt(b))) {
                    set.GetAt(a).UnionWith(set.GetAt(b));
                    set.RemoveAt(b);
                    merged = true;
                }
            }
        }
    }
}

} // namespace va_detector_nodes_test

using namespace va_detector_nodes_test;

TEST(VARuleDetectorNode, DropsSmallBlobsAndMergesPartsOfOneObject)
{
    reelo::test::ScopedTestChannelSettings settings{{{"Predefine", 0}, {"SegmentationMethod", 1}}};
    CVAContext context(-1, 352, 288);
    ASSERT_EQ(context.GetBlockMode(), 0);
    const CVADetectSize* cell = context.GetDetectSizeAt(0, 0);
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->GetExpectedWidth(), 50);
    ASSERT_EQ(cell->GetExpectedHeight(), 60);
    CVAImage mask(CVAImage::FormatGrey, 352, 288, 0);
    FillBox(mask, {100, 100, 140, 150}, 255); // an object
    FillBox(mask, {300, 20, 303, 23}, 255);   // too small here
    FillBox(mask, {200, 150, 230, 200}, 255); // two parts of one object, two columns apart
    FillBox(mask, {232, 150, 250, 200}, 255);
    CVAImage original(mask);
    CVARuleDetectorNode node(&context);
    CVAObjectSet objects(&context);
    EXPECT_EQ(node.DetectObjects(&mask, &objects, 1), 2);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(objects),
                             {{100, 100, 140, 150}, {200, 150, 250, 200}});
    EXPECT_EQ(0, std::memcmp(mask.GetBuffer(), original.GetBuffer(), static_cast<size_t>(mask.GetSize())));
    // A fresh detection's point: the frame count as its id.
    EXPECT_EQ(objects.GetAt(0).GetTrace().GetCount(), 1);
    EXPECT_EQ(objects.GetAt(0).GetCurrentPoint()->GetId(), context.GetProcessedFrames());
}

TEST(VARuleDetectorNode, MergeSimilarEqualsRestartingTheSearch)
{
    reelo::test::ScopedTestChannelSettings settings{{{"Predefine", 0}, {"SegmentationMethod", 1}}};
    CVAContext context(-1, 352, 288);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> px(0, 330), py(0, 260), size(3, 40);
    for (int round = 0; round < 30; ++round) {
        CVAObjectSet fast(&context), slow(&context);
        const int count = 2 + round;
        for (int i = 0; i < count; ++i) {
            const int x = px(rng), y = py(rng);
            const RECT box = {x, y, x + size(rng), y + size(rng)};
            fast.Append(std::make_unique<CVAObject>(&context, box));
            slow.Append(std::make_unique<CVAObject>(&context, box));
        }
        fast.MergeSimilar();
        MergeByRestarting(slow);
        SCOPED_TRACE(round);
        reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(fast), reelo::test::CurrentBoxes(slow));
    }
    // Two nearly coincident boxes become one with the union box.
    CVAObjectSet pair(&context);
    pair.Append(std::make_unique<CVAObject>(&context, RECT{50, 60, 90, 120}));
    pair.Append(std::make_unique<CVAObject>(&context, RECT{51, 61, 92, 121}));
    pair.MergeSimilar();
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(pair), {{50, 60, 92, 121}});
}

namespace va_detector_nodes_test {

// The default test channel: segmentation method 8 (block model) without perspective, so block mode,
// and an expected object of 50 x 60 pixels at 352 x 288.
struct DensityFixture {
    reelo::test::ScopedTestChannelSettings settings{{}};
    CVAContext context{-1, 352, 288};
    CVAObjectSet objects{&context};
};

} // namespace va_detector_nodes_test

TEST(VABlockDensityDetector, SizesFollowTheExpectedObject)
{
    DensityFixture f;
    ASSERT_EQ(f.context.GetBlockMode(), 1);
    CVABlockDensityDetector detector(&f.context);
    EXPECT_EQ(detector.GetBlockSize(), 4);
    EXPECT_EQ(detector.GetGridWidth(), 88);
    EXPECT_EQ(detector.GetGridHeight(), 72);
    EXPECT_EQ(detector.GetObjectWidth(), 13);  // (4 + 50 - 1) / 4
    EXPECT_EQ(detector.GetObjectHeight(), 15); // (4 + 60 - 1) / 4
    EXPECT_EQ(detector.GetWindowWidth(), 8);
    EXPECT_EQ(detector.GetWindowHeight(), 10);
    EXPECT_EQ(detector.GetSuppressionX(), 19);
    EXPECT_EQ(detector.GetSuppressionY(), 22);
    detector.SetSuppression(0);
    EXPECT_EQ(detector.GetSuppressionX(), 13);
}

TEST(VABlockDensityDetector, OccupancyIsTheChannelsBlockMaskWhileTheDetectorLives)
{
    DensityFixture f;
    {
        CVABlockDensityDetector detector(&f.context);
        EXPECT_EQ(f.context.GetThirdImage(), detector.GetOccupancyPicture());
    }
    EXPECT_EQ(f.context.GetThirdImage(), nullptr);
}

TEST(VABlockDensityDetector, WindowMeanMustExceedFortyEight)
{
    DensityFixture f;
    CVABlockDensityDetector detector(&f.context);
    CVAImage blocks(CVAImage::FormatGrey, 88, 72, 48);
    detector.DetectObjects(&blocks, &f.objects, 1);
    EXPECT_EQ(f.objects.GetCount(), 0);
    EXPECT_EQ(detector.GetOccupancyPicture()->Sum(), 0.0);

    blocks.Fill(49);
    detector.DetectObjects(&blocks, &f.objects, 1);
    EXPECT_GT(f.objects.GetCount(), 0);
    EXPECT_EQ(*detector.GetOccupancyPicture()->GetAt(40, 30), 49);
}

TEST(VABlockDensityDetector, PeaksByScoreThenRowOrderWithSuppression)
{
    DensityFixture f;
    CVABlockDensityDetector detector(&f.context);
    const int ww = detector.GetWindowWidth(), wh = detector.GetWindowHeight();
    const int ow = detector.GetObjectWidth(), oh = detector.GetObjectHeight(), b = detector.GetBlockSize();
    CVAImage blocks(CVAImage::FormatGrey, 88, 72, 0);
    // Window-sized squares; the peak of a square at (x, y) is the cell (x + ww / 2, y + wh / 2).
    struct Square {
        int x, y;
        BYTE value;
    } const squares[] = {
        {4, 4, 200},   // weakest
        {60, 50, 255}, // ties with the next, one row lower
        {30, 30, 255},
        {70, 50, 230}, // within the suppression of the square at (60, 50)
    };
    for (const Square& s : squares) {
        FillBox(blocks, {s.x, s.y, s.x + ww, s.y + wh}, s.value);
    }
    auto expectedBox = [&](const Square& s) {
        const int left = s.x + ww / 2 - ow / 2, top = s.y + wh / 2 - oh / 2;
        return RECT{left * b, top * b, (left + ow) * b, (top + oh) * b};
    };
    detector.DetectObjects(&blocks, &f.objects, 0);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects),
                             {expectedBox(squares[2]), expectedBox(squares[1]), expectedBox(squares[0])});
    EXPECT_EQ(*detector.GetOccupancyPicture()->GetAt(30 + ww / 2, 30 + wh / 2), 255);

    // Blocks the mask leaves out are not examined.
    CVAImage mask(CVAImage::FormatGrey, 88, 72, 255);
    FillBox(mask, {20, 20, 50, 50}, 0);
    detector.SetBlockMask(&mask);
    detector.DetectObjects(&blocks, &f.objects, 0);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects),
                             {expectedBox(squares[1]), expectedBox(squares[0])});
}

// A peak near the picture's edge gets the part of its object box that lies inside the picture.
TEST(VABlockDensityDetector, BoxesOfPeaksAtTheEdgesStayInsideThePicture)
{
    DensityFixture f;
    CVABlockDensityDetector detector(&f.context);
    const int ww = detector.GetWindowWidth(), wh = detector.GetWindowHeight();
    const int ow = detector.GetObjectWidth(), oh = detector.GetObjectHeight(), b = detector.GetBlockSize();
    CVAImage blocks(CVAImage::FormatGrey, 88, 72, 0);
    // Squares in the top-left and bottom-right corners: their peaks lie less than half an object
    // from the edges.
    FillBox(blocks, {0, 0, ww, wh}, 255);
    FillBox(blocks, {88 - ww, 72 - wh, 88, 72}, 250);
    detector.DetectObjects(&blocks, &f.objects, 0);
    const int topLeftX = ww / 2 - ow / 2, topLeftY = wh / 2 - oh / 2;
    ASSERT_LT(topLeftX, 0);
    const int right = 88 - ww + ww / 2 - ow / 2 + ow, bottom = 72 - wh + wh / 2 - oh / 2 + oh;
    ASSERT_GT(right, 88);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(f.objects),
                             {RECT{0, 0, (topLeftX + ow) * b, (topLeftY + oh) * b},
                              RECT{(88 - ww + ww / 2 - ow / 2) * b, (72 - wh + wh / 2 - oh / 2) * b, 88 * b,
                                   std::min(bottom, 72) * b}});
}

TEST(VABlockDensityDetector, ObjectOfOneBlockStillHasAWindow)
{
    DensityFixture f;
    f.settings.SetRegionMaxBox(0, 0, 4, 4);
    CVAContext context(-1, 352, 288);
    CVAObjectSet objects(&context);
    CVABlockDensityDetector detector(&context);
    EXPECT_EQ(detector.GetObjectWidth(), 1);
    EXPECT_EQ(detector.GetWindowWidth(), 1);
    EXPECT_EQ(detector.GetWindowHeight(), 1);
    CVAImage blocks(CVAImage::FormatGrey, 88, 72, 0);
    *blocks.GetAt(10, 12) = 255;
    detector.DetectObjects(&blocks, &objects, 0);
    reelo::test::ExpectBoxes(reelo::test::CurrentBoxes(objects), {{40, 48, 44, 52}});
}
