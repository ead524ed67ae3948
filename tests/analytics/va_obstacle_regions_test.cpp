#include "analytics/model/va_obstacle_regions.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_invalid_region_mask.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_pair_measure.h"
#include "analytics/model/va_trace.h"
#include "core/registry_key.h"
#include "tests/analytics/va_recorder_fixtures.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace va_obstacle_regions_test {

constexpr int kTestChannel = -1;

// The test channel's analytics key with only the given values; mask values take block numbers.
void SetChannelValues(std::initializer_list<std::pair<const char*, DWORD>> values,
                      std::initializer_list<int> obstacleBlocks = {},
                      std::initializer_list<int> maskBlocks = {})
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(kTestChannel).GetString());
    key.DeleteAllValues();
    for (const auto& value : values) {
        key.WriteDWord(value.first, value.second);
    }
    auto text = [](std::initializer_list<int> blocks) {
        std::string mask(kBlockCount, 'F');
        for (int block : blocks) {
            mask[static_cast<size_t>(block)] = 'T';
        }
        return mask;
    };
    if (obstacleBlocks.size() > 0) {
        key.WriteString("ObstacleMask", text(obstacleBlocks).c_str());
    }
    if (maskBlocks.size() > 0) {
        key.WriteString("Mask", text(maskBlocks).c_str());
    }
}

CVATracePoint Point(CVAContext* context, int left, int top, int right, int bottom)
{
    const RECT box = {left, top, right, bottom};
    return CVATracePoint(context, 0, 0, &box, FALSE);
}

} // namespace va_obstacle_regions_test

TEST(VAObstacleRegionsTest, MarkedBlocksBecomeFrameRectangles)
{
    // Blocks 45 (column 1, row 1) and 1319 (the last) on a 352 x 240 frame.
    va_obstacle_regions_test::SetChannelValues({}, {45, 1319});
    CVAContext context(va_obstacle_regions_test::kTestChannel, nullptr, nullptr);
    ASSERT_NE(context.GetObstacleRegions(), nullptr);
    const auto& rects = context.GetObstacleRegions()->GetRects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].left, 8);
    EXPECT_EQ(rects[0].top, 8);
    EXPECT_EQ(rects[0].right, 16);
    EXPECT_EQ(rects[0].bottom, 16);
    EXPECT_EQ(rects[1].left, 344);
    EXPECT_EQ(rects[1].top, 232);
    EXPECT_EQ(rects[1].right, 352);
    EXPECT_EQ(rects[1].bottom, 240);

    va_obstacle_regions_test::SetChannelValues({});
    CVAContext clear(va_obstacle_regions_test::kTestChannel, nullptr, nullptr);
    EXPECT_TRUE(clear.GetObstacleRegions()->GetRects().empty());
}

TEST(VAObstacleRegionsTest, BoxesNearTheBorderOrAnObstacle)
{
    // Preset 1 segments by pixels (method 1): not in block mode.
    va_obstacle_regions_test::SetChannelValues({{"Predefine", 1}}, {45});
    CVAContext context(va_obstacle_regions_test::kTestChannel, nullptr, nullptr);
    ASSERT_EQ(context.GetBlockMode(), 0);
    const CVAObstacleRegions* obstacles = context.GetObstacleRegions();
    // No frame has been timed: the step tolerance is its smallest, 5 pixels.
    const CVATracePoint nearLeft = va_obstacle_regions_test::Point(&context, 5, 100, 40, 160);
    ASSERT_EQ(nearLeft.GetTolerance(), 5);
    struct Case {
        RECT box;
        int marginFactor;
        BOOL withMargin, withoutMargin;
    };
    const Case cases[] = {
        {{5, 100, 40, 160}, 0, FALSE, FALSE},      // 5 px from the left border
        {{5, 100, 40, 160}, 1, FALSE, FALSE},      // margin 5 reaches 0, not beyond
        {{5, 100, 40, 160}, 2, TRUE, FALSE},       // margin 10
        {{0, 100, 40, 160}, 0, FALSE, FALSE},      // on the border is inside the frame
        {{-1, 100, 40, 160}, 0, TRUE, TRUE},       //
        {{300, 100, 351, 160}, 0, FALSE, FALSE},   //
        {{300, 100, 352, 160}, 0, TRUE, TRUE},     // right reaches the frame width
        {{300, 100, 340, 239}, 0, FALSE, FALSE},   //
        {{300, 100, 340, 240}, 0, TRUE, TRUE},     //
        {{16, 16, 40, 40}, 0, FALSE, FALSE},       // touching the obstacle (8, 8, 16, 16)
        {{15, 15, 40, 40}, 0, TRUE, TRUE},         // overlapping it
        {{20, 20, 40, 40}, 1, TRUE, FALSE},        // within the margin of 5
        {{200, 100, 240, 160}, 100, FALSE, FALSE}, // margin capped at 352 / 15 = 23
        {{24, 100, 40, 160}, 100, FALSE, FALSE},   //
        {{22, 100, 40, 160}, 100, TRUE, FALSE},    //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.left << "," << c.box.top << "," << c.box.right << ","
                                        << c.box.bottom << " x" << c.marginFactor);
        const CVATracePoint point =
            va_obstacle_regions_test::Point(&context, c.box.left, c.box.top, c.box.right, c.box.bottom);
        EXPECT_EQ(obstacles->IsAtObstacle(&point, c.marginFactor), c.withMargin);
        EXPECT_EQ(obstacles->IsAtObstacleNoMargin(&point), c.withoutMargin);
        // Through an object and the context (not in block mode: with the margin).
        auto object =
            va_recorder_fixtures::ObjectAt(&context, {c.box.left, c.box.top, c.box.right, c.box.bottom});
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(context.IsAtObstacle(object.get(), c.marginFactor), c.withMargin);
    }
    EXPECT_FALSE(obstacles->IsAtObstacle(nullptr, 2));
    EXPECT_FALSE(obstacles->IsAtObstacleNoMargin(nullptr));
    EXPECT_FALSE(context.IsAtObstacle(nullptr, 2));
    CVAObject empty(&context);
    EXPECT_FALSE(context.IsAtObstacle(&empty, 2));
}

TEST(VAObstacleRegionsTest, BlockModeTestsWithoutMargin)
{
    // Segmentation method 8 without a perspective model: block mode.
    va_obstacle_regions_test::SetChannelValues({{"Predefine", 0}, {"SegmentationMethod", 8}});
    CVAContext context(va_obstacle_regions_test::kTestChannel, nullptr, nullptr);
    ASSERT_EQ(context.GetBlockMode(), 1);
    auto object = va_recorder_fixtures::ObjectAt(&context, {5, 100, 40, 160});
    ASSERT_NE(object, nullptr);
    EXPECT_FALSE(context.IsAtObstacle(object.get(), 2));
    auto onBorder = va_recorder_fixtures::ObjectAt(&context, {300, 100, 352, 160});
    EXPECT_TRUE(context.IsAtObstacle(onBorder.get(), 0));
    va_obstacle_regions_test::SetChannelValues({});
}

TEST(VAInvalidRegionMaskTest, MaskFollowsTheFrameSize)
{
    // Block 0 of the reference plane on a 352 x 240 frame: the top-left 8 x 8 pixels.
    va_obstacle_regions_test::SetChannelValues({}, {}, {0, 1319});
    CVAContext context(va_obstacle_regions_test::kTestChannel, nullptr, nullptr);
    CVAInvalidRegionMask* invalid = context.GetInvalidRegionMask();
    ASSERT_NE(invalid, nullptr);
    CVAImage* mask = invalid->GetMask();
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->GetWidth(), 352);
    EXPECT_EQ(mask->GetHeight(), 240);
    EXPECT_EQ(mask->GetFormat(), CVAImage::FormatYV12);
    EXPECT_EQ(*mask->GetAt(0, 0), 0);
    EXPECT_EQ(*mask->GetAt(7, 7), 0);
    EXPECT_EQ(*mask->GetAt(8, 0), 255);
    EXPECT_EQ(*mask->GetAt(0, 8), 255);
    EXPECT_EQ(*mask->GetAt(343, 231), 255);
    EXPECT_EQ(*mask->GetAt(344, 232), 0);
    EXPECT_EQ(*mask->GetAt(351, 239), 0);
    EXPECT_EQ(*mask->GetUAt(0, 0), 0);
    EXPECT_EQ(*mask->GetUAt(3, 3), 0);
    EXPECT_EQ(*mask->GetVAt(4, 0), 255);

    // One pixel per 4 x 4 block: the two masked corners are 0, everything else 0xFF.
    CVAImage* blocks = invalid->GetBlockMask();
    ASSERT_NE(blocks, nullptr);
    EXPECT_EQ(blocks, invalid->GetBlockMask()); // made once
    EXPECT_EQ(blocks->GetFormat(), CVAImage::FormatGrey);
    ASSERT_EQ(blocks->GetWidth(), 88);
    ASSERT_EQ(blocks->GetHeight(), 60);
    int zeros = 0;
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 88; ++x) {
            const BYTE value = *blocks->GetAt(x, y);
            EXPECT_TRUE(value == 0 || value == 0xFF);
            zeros += value == 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(zeros, 8);
    EXPECT_EQ(*blocks->GetAt(1, 1), 0);
    EXPECT_EQ(*blocks->GetAt(2, 1), 0xFF);
    EXPECT_EQ(*blocks->GetAt(87, 59), 0);
    va_obstacle_regions_test::SetChannelValues({});
}

TEST(VAObjectPairMeasureTest, ScoreByCoverOfThePredictedBox)
{
    va_obstacle_regions_test::SetChannelValues({});
    CVAContext context(va_obstacle_regions_test::kTestChannel, nullptr, nullptr);
    context.SetFrameTime(10000000);
    context.SetFrameTime(11000000); // 100 ms: a step tolerance above 10 pixels
    CVAObjectPairMeasure measure(&context);
    EXPECT_EQ(measure.GetDistance(), 0);
    EXPECT_EQ(measure.GetScore(), 0);

    const CVATracePoint predicted = va_obstacle_regions_test::Point(&context, 100, 100, 140, 180);
    // Overlapping: 1 + the half of the predicted box the candidate covers.
    measure.Measure(predicted, va_obstacle_regions_test::Point(&context, 120, 100, 160, 180));
    EXPECT_DOUBLE_EQ(measure.GetDistance(), 20);
    EXPECT_DOUBLE_EQ(measure.GetScore(), 1.5);
    // Inside it: 1 + its share of the predicted box.
    measure.Measure(predicted, va_obstacle_regions_test::Point(&context, 110, 110, 130, 150));
    EXPECT_DOUBLE_EQ(measure.GetScore(), 1.25);

    // Apart: the share of the predicted box grown by its tolerance that the candidate covers.
    const int tolerance = predicted.GetTolerance();
    ASSERT_GT(tolerance, 10);
    measure.Measure(predicted, va_obstacle_regions_test::Point(&context, 150, 100, 190, 180));
    const double grownArea = (40.0 + 2 * tolerance) * (80.0 + 2 * tolerance);
    const double covered = (140.0 + tolerance - 150) * 80;
    EXPECT_DOUBLE_EQ(measure.GetDistance(), 50);
    EXPECT_DOUBLE_EQ(measure.GetScore(), covered / grownArea);
    // Too far for the tolerance.
    measure.Measure(predicted, va_obstacle_regions_test::Point(&context, 200, 100, 240, 180));
    EXPECT_DOUBLE_EQ(measure.GetScore(), 0);
    // The grown box stays within the frame.
    const CVATracePoint corner = va_obstacle_regions_test::Point(&context, 0, 0, 20, 20);
    measure.Measure(corner, va_obstacle_regions_test::Point(&context, 22, 0, 30, 20));
    const int cornerTolerance = corner.GetTolerance();
    EXPECT_DOUBLE_EQ(measure.GetScore(), (std::min(8.0, cornerTolerance - 2.0) * 20) /
                                             ((20.0 + cornerTolerance) * (20.0 + cornerTolerance)));

    // Objects (MeasurePair, the object's match record): the tracked object's predicted point
    // (empty when never predicted) against the candidate's newest box; a candidate without points
    // leaves 0.
    auto candidate = va_recorder_fixtures::ObjectAt(&context, {120, 100, 160, 180});
    CVAObject tracked(&context);
    tracked.MeasurePair(*candidate);
    ASSERT_NE(tracked.GetMatchRecord(), nullptr);
    EXPECT_GT(tracked.GetMatchRecord()->GetDistance(), 0);
    CVAObject none(&context);
    candidate->MeasurePair(none);
    ASSERT_NE(candidate->GetMatchRecord(), nullptr);
    EXPECT_EQ(candidate->GetMatchRecord()->GetDistance(), 0);
    EXPECT_EQ(candidate->GetMatchRecord()->GetScore(), 0);
}
