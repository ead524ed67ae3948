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
#include "tests/support/va_object_boxes.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace va_detection_pipeline_test {

std::string Describe(const CVAObjectSet& set)
{
    return reelo::test::BoxesText(reelo::test::CurrentBoxes(set));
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

// One channel of a method: segmenter and detector stage over the rig's frame pair and context.
struct Channel {
    Channel(const reelo::test::MovingBoxScene& scene, int method)
        : rig(scene.width, scene.height, {{"SegmentationMethod", static_cast<DWORD>(method)}}),
          segmenter(CreateSegmenter(rig.Context(), method)), selector(rig.Context())
    {
        selector.SetSegmenter(segmenter.get());
    }
    // One analysed frame, as the engine runs it.
    void Analyse(const std::vector<BYTE>& picture)
    {
        rig.Next(picture);
        segmenter->Process();
        selector.DetectFrame();
    }
    const CVAObjectSet& Found() const { return *rig.Context()->GetSecondObjects(); }

    reelo::test::VASegmentRig rig;
    std::unique_ptr<CVASegmenter> segmenter;
    CVADetectorSelector selector;
};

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
        Channel channel(scene, c.method);
        ASSERT_NE(channel.segmenter, nullptr);
        // The background alone first: nothing is found while the models learn it.
        const std::vector<BYTE> background =
            reelo::test::MakeFlatYV12(scene.width, scene.height, scene.background);
        for (int i = 0; i < 30; ++i) {
            channel.Analyse(background);
            ASSERT_EQ(channel.Found().GetCount(), 0) << "frame " << i << ": " << Describe(channel.Found());
        }
        for (int i = 0; i < kFrames; ++i) {
            channel.Analyse(scene.FrameAt(i));
        }
        EXPECT_EQ(Describe(channel.Found()), reelo::test::BoxesText(c.boxes));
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
        Channel channel(scene, method);
        ASSERT_EQ(channel.rig.Context()->GetBlockMode(), 1);
        ASSERT_NE(channel.segmenter, nullptr);
        const CVAObjectSet& found = channel.Found();
        const std::vector<BYTE> background =
            reelo::test::MakeFlatYV12(scene.width, scene.height, scene.background);
        for (int i = 0; i < 30; ++i) {
            channel.Analyse(background);
        }
        EXPECT_EQ(found.GetCount(), 0) << Describe(found);
        for (int i = 0; i < kFrames; ++i) {
            channel.Analyse(scene.FrameAt(i));
        }
        ASSERT_EQ(found.GetCount(), 1) << Describe(found);
        const RECT& r = found.GetAt(0).GetCurrentPoint()->GetRect();
        const CVADetectSize* size = channel.rig.Context()->GetDetectSizeAt(0, 0);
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
