// The picture side of a recorder channel end to end: synthetic frames through the frame pair and
// the context, the segmenter of each method, then the detector stage, as the engine runs them per
// frame. After the models have learned the flat background, a bright box moving across it must
// come out as one detection on the box.
#include "analytics/detect/va_detector_selector.h"
#include "analytics/detect/va_segmenter.h"
#include "analytics/detect/va_segmenter_factory.h"
#include "analytics/detect/va_segmenters.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace va_detection_pipeline_test {

std::string Text(const std::vector<RECT>& boxes);

// The current boxes of a set's objects, as text.
std::string Describe(const CVAObjectSet& set)
{
    std::vector<RECT> boxes;
    for (int i = 0; i < set.GetCount(); ++i) {
        boxes.push_back(set.GetAt(i).GetCurrentPoint()->GetRect());
    }
    return Text(boxes);
}

constexpr int kFrames = 8;

reelo::test::MovingBoxScene Scene()
{
    reelo::test::MovingBoxScene scene;
    scene.width = 352;
    scene.height = 144;
    scene.start = {10, 40, 34, 100};
    scene.step = 30; // wider than the box: each frame's box lies clear of the last
    return scene;
}

// Boxes as text, "(left,top,right,bottom) " each, for comparing lists of them.
std::string Text(const std::vector<RECT>& boxes)
{
    std::string text;
    for (const RECT& r : boxes) {
        text += "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                "," + std::to_string(r.bottom) + ") ";
    }
    return text;
}

} // namespace va_detection_pipeline_test

using namespace va_detection_pipeline_test;

TEST(VADetectionPipeline, EveryPixelMethodFindsTheMovingBox)
{
    // The box moves further than its width each frame. What each method makes of the last frame:
    // the 3 x 3 erosion of methods 0, 2 and 6 takes a pixel off each side; the frame difference
    // (1) finds the box where it was and where it is; the five-frame difference (5) and the colour
    // mixtures (3, 4), which never saw a box pixel before, find the box itself.
    const reelo::test::MovingBoxScene scene = Scene();
    const RECT box = scene.BoxAt(kFrames - 1);
    const RECT before = scene.BoxAt(kFrames - 2);
    const RECT eroded = {box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
    const struct {
        int method;
        std::vector<RECT> boxes;
    } cases[] = {
        {0, {eroded}}, {1, {before, box}}, {2, {eroded}}, {3, {box}}, {4, {box}}, {5, {box}}, {6, {eroded}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("method " + std::to_string(c.method));
        reelo::test::VASegmentRig rig(scene.width, scene.height,
                                      {{"SegmentationMethod", static_cast<DWORD>(c.method)}});
        auto segmenter = CreateSegmenter(rig.Context(), c.method);
        ASSERT_NE(segmenter, nullptr);
        CVADetectorSelector selector(rig.Context());
        selector.SetSegmenter(segmenter.get());
        const CVAObjectSet& found = *rig.Context()->GetSecondObjects();
        // The background alone first: nothing is found while the models learn it.
        const std::vector<BYTE> background =
            reelo::test::MakeFlatYV12(scene.width, scene.height, scene.background);
        for (int i = 0; i < 30; ++i) {
            rig.Next(background);
            segmenter->Process();
            selector.DetectFrame();
            ASSERT_EQ(found.GetCount(), 0) << "frame " << i << ": " << Describe(found);
        }
        for (int i = 0; i < kFrames; ++i) {
            rig.Next(scene.FrameAt(i));
            segmenter->Process();
            selector.DetectFrame();
        }
        EXPECT_EQ(Describe(found), Text(c.boxes));
    }
}

TEST(VADetectionPipeline, BlockMethodsFindTheMovingBoxAsDensityPeaks)
{
    // Without a perspective model the block methods run in block mode: a box of about the expected
    // object size (the landscape's at the origin) gives one detection of that size around it, found
    // on the block grid.
    reelo::test::MovingBoxScene scene = Scene();
    scene.start = {10, 40, 58, 72};
    scene.step = 35;
    const RECT box = scene.BoxAt(kFrames - 1);
    for (int method : {7, 8}) {
        SCOPED_TRACE("method " + std::to_string(method));
        reelo::test::VASegmentRig rig(scene.width, scene.height,
                                      {{"SegmentationMethod", static_cast<DWORD>(method)}});
        ASSERT_EQ(rig.Context()->GetBlockMode(), 1);
        auto segmenter = CreateSegmenter(rig.Context(), method);
        ASSERT_NE(segmenter, nullptr);
        CVADetectorSelector selector(rig.Context());
        selector.SetSegmenter(segmenter.get());
        const CVAObjectSet& found = *rig.Context()->GetSecondObjects();
        const std::vector<BYTE> background =
            reelo::test::MakeFlatYV12(scene.width, scene.height, scene.background);
        for (int i = 0; i < 30; ++i) {
            rig.Next(background);
            segmenter->Process();
            selector.DetectFrame();
        }
        EXPECT_EQ(found.GetCount(), 0) << Describe(found);
        for (int i = 0; i < kFrames; ++i) {
            rig.Next(scene.FrameAt(i));
            segmenter->Process();
            selector.DetectFrame();
        }
        ASSERT_EQ(found.GetCount(), 1) << Describe(found);
        const RECT& r = found.GetAt(0).GetCurrentPoint()->GetRect();
        const CVADetectSize* size = rig.Context()->GetDetectSizeAt(0, 0);
        ASSERT_NE(size, nullptr);
        // The detection is the expected size rounded up to whole 4 x 4 blocks.
        EXPECT_EQ(r.right - r.left, (size->GetExpectedWidth() + 3) / 4 * 4);
        EXPECT_EQ(r.bottom - r.top, (size->GetExpectedHeight() + 3) / 4 * 4);
        const int centreX = (r.left + r.right) / 2;
        const int centreY = (r.top + r.bottom) / 2;
        EXPECT_TRUE(centreX >= box.left && centreX < box.right && centreY >= box.top && centreY < box.bottom)
            << Describe(found);
    }
}
