// The two depth-sensor stages: the overhead detector's person boxes round marked points, and the
// skeleton tracker's people matched by tracking id, dropped when no longer reported, parked while
// standing still and forgotten 30 seconds after their last report.
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_skeleton.h"
#include "analytics/track/va_overhead_blob_detector.h"
#include "analytics/track/va_skeleton_tracker.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_skeleton_frames.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace va_depth_tracking_test {

using reelo::test::MakeSkeletonFrame;
using reelo::test::SkeletonSpec;

constexpr LONGLONG kStep = 1000000; // 100 ms of frame time

TEST(VAOverheadBlobDetector, OneExpectedSizeBoxPerMarkedPoint)
{
    auto context = va_fixtures::MakeContext(160, 120, 10, "<Config Seg=\"9\"/>");
    ASSERT_NE(context, nullptr);
    CVAOverheadBlobDetector detector(context.get());
    const int w = detector.GetExpectedWidth();
    const int h = detector.GetExpectedHeight();
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);

    CVAObjectSet objects(context.get());
    CVAImage mask(CVAImage::FormatGrey, 160, 120, 0);
    EXPECT_EQ(detector.DetectObjects(&mask, &objects, 1), 0); // an empty mask: no object
    *mask.GetAt(10, 10) = 255;
    *mask.GetAt(100, 50) = 255;
    *mask.GetAt(20, 50) = 255;
    *mask.GetAt(30, 30) = 254;                                                    // only 255 marks a person
    objects.Append(std::make_unique<CVAObject>(context.get(), RECT{0, 0, 5, 5})); // replaced
    ASSERT_EQ(detector.DetectObjects(&mask, &objects, 1), 3);
    const POINT points[] = {{10, 10}, {20, 50}, {100, 50}}; // row by row
    for (int i = 0; i < 3; ++i) {
        const RECT box = objects.GetAt(i).GetBox();
        const RECT expected{points[i].x - w / 2, points[i].y - h / 2, points[i].x - w / 2 + w,
                            points[i].y - h / 2 + h};
        EXPECT_TRUE(EqualRect(&box, &expected)) << i << ": " << box.left << "," << box.top;
    }
    EXPECT_EQ(detector.DetectObjects(nullptr, &objects, 1), 0);
    EXPECT_EQ(objects.GetCount(), 0);
    EXPECT_EQ(detector.DetectObjects(&mask, nullptr, 1), 0);
}

class VASkeletonTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        context = va_fixtures::MakeContext(640, 480, 10, "<Config Seg=\"10\"/>");
        ASSERT_NE(context, nullptr);
        context->SetFrameTime(132000000000000000LL);
        tracker = CVASkeletonTracker::Create(context.get());
        ASSERT_NE(tracker, nullptr);
    }

    void Frame(const std::vector<SkeletonSpec>& people)
    {
        context->SetFrameTime(context->GetFrameTime() + kStep);
        const std::vector<BYTE> bytes = MakeSkeletonFrame(people);
        tracker->ProcessSkeletonFrame(bytes.data());
    }

    std::vector<UINT> CurrentIds() const
    {
        std::vector<UINT> ids;
        const CVAObjectSet& current = *context->GetCurrentObjects();
        for (int i = 0; i < current.GetCount(); ++i) {
            ids.push_back(current.GetAt(i).GetSkeletonTrace().GetNewest().GetTrackingId());
        }
        return ids;
    }

    std::unique_ptr<CVAContext> context;
    std::unique_ptr<CVASkeletonTracker> tracker;
};

TEST_F(VASkeletonTrackerTest, PeopleAreMatchedByTrackingId)
{
    Frame({{2, 7}, {0, 9}, {1, 8}}); // state 0 is no person
    ASSERT_EQ(CurrentIds(), (std::vector<UINT>{7, 8}));
    const CVAObject* seven = &context->GetCurrentObjects()->GetAt(0);
    Frame({{2, 8}, {2, 7}, {2, 11}});
    ASSERT_EQ(CurrentIds(), (std::vector<UINT>{8, 7, 11}));
    EXPECT_EQ(&context->GetCurrentObjects()->GetAt(1), seven); // the same object, its trace grown
    EXPECT_EQ(seven->GetSkeletonTrace().GetCount(), 2);
    EXPECT_EQ(context->GetCurrentObjects()->GetAt(2).GetSkeletonTrace().GetCount(), 1);

    // 8 is not reported: gone from the current set at once, kept aside for one frame, then deleted.
    Frame({{2, 7}, {2, 11}});
    EXPECT_EQ(CurrentIds(), (std::vector<UINT>{7, 11}));
    ASSERT_EQ(context->GetPreviousObjects()->GetCount(), 1);
    EXPECT_EQ(context->GetPreviousObjects()->GetAt(0).GetSkeletonTrace().GetNewest().GetTrackingId(), 8u);
    Frame({{2, 7}, {2, 11}});
    EXPECT_EQ(context->GetPreviousObjects()->GetCount(), 0);
    // Reported again later, 8 is a new person.
    Frame({{2, 8}});
    ASSERT_EQ(CurrentIds(), (std::vector<UINT>{8}));
    EXPECT_EQ(context->GetCurrentObjects()->GetAt(0).GetSkeletonTrace().GetCount(), 1);

    // A null frame only empties the sets.
    EXPECT_FALSE(tracker->ProcessSkeletonFrame(nullptr));
    EXPECT_EQ(context->GetCurrentObjects()->GetCount(), 0);
}

TEST_F(VASkeletonTrackerTest, StillPeopleAreParkedAndForgottenThirtySecondsAfterTheLastReport)
{
    context->GetConfig()->m_stationaryObjectSeconds = 5;
    context->GetConfig()->m_stationaryObjectDistance = 80;
    // 5 standing still, 6 walking away along x.
    for (int i = 0; i < 70; ++i) {
        Frame({{2, 5}, {2, 6, 320, 240, 0.1f * static_cast<float>(i)}});
    }
    EXPECT_EQ(CurrentIds(), (std::vector<UINT>{6}));
    ASSERT_EQ(tracker->GetParkedObjects().GetCount(), 1);
    const CVAObject* parked = &tracker->GetParkedObjects().GetAt(0);
    const int skeletons = parked->GetSkeletonTrace().GetCount();
    // Still reported, still parked: matched by tracking id and its trace goes on.
    Frame({{2, 5}});
    ASSERT_EQ(tracker->GetParkedObjects().GetCount(), 1);
    EXPECT_EQ(&tracker->GetParkedObjects().GetAt(0), parked);
    EXPECT_GE(parked->GetSkeletonTrace().GetCount(), skeletons);
    EXPECT_EQ(CurrentIds(), std::vector<UINT>{});
    // Not reported any more: kept for 30,000 ms after its last skeleton, deleted after that.
    for (int i = 0; i < 300; ++i) {
        Frame({});
    }
    EXPECT_EQ(tracker->GetParkedObjects().GetCount(), 1); // exactly 30,000 ms
    Frame({});
    EXPECT_EQ(tracker->GetParkedObjects().GetCount(), 0);
}

TEST_F(VASkeletonTrackerTest, WithoutHidingStillPeopleStayCurrent)
{
    context->GetConfig()->m_stationaryObjectSeconds = 5;
    context->GetConfig()->m_hideStationaryObjects = 0;
    for (int i = 0; i < 70; ++i) {
        Frame({{2, 5}});
    }
    EXPECT_EQ(CurrentIds(), (std::vector<UINT>{5}));
    EXPECT_EQ(tracker->GetParkedObjects().GetCount(), 0);
}

TEST(VASkeletonRecordBytes, FieldsAreReadAtTheirOffsets)
{
    SkeletonSpec spec;
    spec.state = 1;
    spec.trackingId = 0x01020304;
    spec.centreX = 123;
    spec.centreY = -4;
    spec.x = 1.5f;
    spec.z = -2.25f;
    const std::vector<BYTE> frame = MakeSkeletonFrame({{}, spec});
    const SkeletonRecord record =
        ReadSkeletonRecord(frame.data() + kSkeletonFrameHeaderSize + kSkeletonRecordSize);
    EXPECT_EQ(record.state, 1u);
    EXPECT_EQ(record.trackingId, 0x01020304u);
    EXPECT_EQ(record.centreX, 123);
    EXPECT_EQ(record.centreY, -4);
    EXPECT_EQ(record.positionX, 1.5f);
    EXPECT_EQ(record.positionZ, -2.25f);
    EXPECT_EQ(record.joints[19].x, 123);
    EXPECT_EQ(record.joints[19].y, -4 - 100 + 190);
    EXPECT_EQ(record.jointStates[0], 2);
    EXPECT_EQ(static_cast<int>(frame.size()), kSkeletonFrameSize);
}

} // namespace va_depth_tracking_test
