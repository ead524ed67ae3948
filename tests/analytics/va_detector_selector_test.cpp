// The detector stage: the node it picks by block mode and method, what it feeds the node, that the
// segmenter's pictures survive, and the debugging picture it leaves in the segmenter's output mask.
#include "analytics/detect/va_detector_selector.h"

#include "analytics/detect/va_detector_nodes.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object_set.h"
#include "analytics/track/va_overhead_blob_detector.h"
#include "tests/support/va_test_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace va_detector_selector_test {

// A segmenter whose pictures the test paints.
class PaintedSegmenter : public CVASegmenter {
public:
    explicit PaintedSegmenter(CVAContext* context)
        : CVASegmenter(context),
          blocks(std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width / 4, m_height / 4, 0)),
          depth(std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, 0))
    {
    }
    void Process() override {}
    CVAImage* GetBlockPicture() const override { return blocks.get(); }
    CVAImage* GetDepthMask() const override { return depth.get(); }

    std::unique_ptr<CVAImage> blocks;
    std::unique_ptr<CVAImage> depth;
};

void PaintBox(CVAImage& picture, const RECT& box, BYTE value)
{
    for (int y = box.top; y < box.bottom; ++y) {
        std::memset(picture.GetAt(box.left, y), value, static_cast<size_t>(box.right - box.left));
    }
}

RECT CurrentBox(const CVAObjectSet& set, int index)
{
    return set.GetAt(index).GetCurrentPoint()->GetRect();
}

} // namespace va_detector_selector_test

using namespace va_detector_selector_test;

TEST(VADetectorSelector, BlobsOfTheOutputMaskOutsideBlockMode)
{
    reelo::test::ScopedTestChannelSettings settings{{{"Predefine", 0}, {"SegmentationMethod", 1}}};
    CVAContext context(-1, 352, 288);
    ASSERT_EQ(context.GetBlockMode(), 0);
    CVADetectorSelector selector(&context);
    EXPECT_EQ(selector.DetectFrame(), 0); // no segmenter yet
    ASSERT_EQ(typeid(*selector.GetNode()), typeid(CVARuleDetectorNode));
    PaintedSegmenter segmenter(&context);
    PaintBox(*segmenter.GetOutputMask(), {100, 100, 140, 150}, 255);
    selector.SetSegmenter(&segmenter);
    EXPECT_EQ(selector.DetectFrame(), 1);
    ASSERT_EQ(context.GetSecondObjects()->GetCount(), 1);
    const RECT box = CurrentBox(*context.GetSecondObjects(), 0);
    EXPECT_EQ(box.left, 100);
    EXPECT_EQ(box.top, 100);
    EXPECT_EQ(box.right, 140);
    EXPECT_EQ(box.bottom, 150);
    // The segmenter's mask is left as it was.
    EXPECT_EQ(segmenter.GetOutputMask()->Sum(), 40.0 * 50 * 255);
}

TEST(VADetectorSelector, DensityPeaksOfTheBlockPictureInBlockMode)
{
    reelo::test::ScopedTestChannelSettings settings{{}}; // method 8, no perspective
    CVAContext context(-1, 352, 288);
    ASSERT_EQ(context.GetBlockMode(), 1);
    CVADetectorSelector selector(&context);
    auto* density = dynamic_cast<CVABlockDensityDetector*>(selector.GetNode());
    ASSERT_NE(density, nullptr);
    PaintedSegmenter segmenter(&context);
    selector.SetSegmenter(&segmenter);
    const int ww = density->GetWindowWidth(), wh = density->GetWindowHeight();
    PaintBox(*segmenter.blocks, {40, 30, 40 + ww, 30 + wh}, 255);
    EXPECT_EQ(selector.DetectFrame(), 1);
    EXPECT_EQ(segmenter.GetOutputMask()->Sum(), 0.0); // no debugging picture asked for

    // With the debugging picture the occupancy, scaled to the frame, lands in the output mask.
    context.m_displayFlags.debugPicture = 3;
    EXPECT_EQ(selector.DetectFrame(), 1);
    const int peakX = 40 + ww / 2, peakY = 30 + wh / 2;
    EXPECT_EQ(*segmenter.GetOutputMask()->GetAt(peakX * 4 + 1, peakY * 4 + 1), 255);
    EXPECT_EQ(*segmenter.GetOutputMask()->GetAt(5, 5), 0);
    EXPECT_EQ(*segmenter.blocks->GetAt(40, 30), 255);
}

TEST(VADetectorSelector, DepthMethodInBlockModeUsesTheOverheadDetector)
{
    reelo::test::ScopedTestChannelSettings settings{{{"Predefine", 0}, {"SegmentationMethod", 9}}};
    CVAContext context(-1, 64, 48);
    ASSERT_EQ(context.GetBlockMode(), 1);
    CVADetectorSelector selector(&context);
    EXPECT_NE(dynamic_cast<CVAOverheadBlobDetector*>(selector.GetNode()), nullptr);
    PaintedSegmenter segmenter(&context);
    selector.SetSegmenter(&segmenter);
    // One marked point per person: one object each.
    PaintBox(*segmenter.depth, {10, 10, 11, 11}, 255);
    PaintBox(*segmenter.depth, {30, 20, 31, 21}, 255);
    context.GetSecondObjects()->Append(std::make_unique<CVAObject>(&context, RECT{1, 1, 5, 5}));
    EXPECT_EQ(selector.DetectFrame(), 2);
    EXPECT_EQ(context.GetSecondObjects()->GetCount(), 2);
    // The debugging picture is the depth mask itself.
    context.m_displayFlags.debugPicture = 3;
    selector.DetectFrame();
    EXPECT_EQ(0, std::memcmp(segmenter.GetOutputMask()->GetBuffer(), segmenter.depth->GetBuffer(), 64 * 48));
}
