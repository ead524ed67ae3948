// The recorder's side of skeleton traces: records from the depth sensor taken into the picture,
// thinning to about one skeleton a second, the length limit and the stationary test.
#include "analytics/model/va_skeleton.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace va_skeleton_recorder_test {

// Frame times count in units of which 10,000,000 make one second, so a step of kSecond / fps is
// one frame at fps frames a second.
constexpr LONGLONG kSecond = 10000000;

std::unique_ptr<CVAContext> MakeContext(int fps)
{
    // Every test here gets a 704 x 480 picture, so skeletons taken from the 640 x 480 sensor image
    // are scaled up in x and kept in y.
    return va_fixtures::MakeContext(704, 480, fps, "<Config Seg=\"10\"/>");
}

// Builds a tracked record (state 2) with the given id and sensor position, centred at 320, 240 of
// the sensor image; the caller overrides fields as a case needs.
SkeletonRecord Record(UINT id, float x = 0, float y = 0, float z = 0)
{
    SkeletonRecord record;
    record.state = 2;
    record.trackingId = id;
    record.positionX = x;
    record.positionY = y;
    record.positionZ = z;
    record.centreX = 320;
    record.centreY = 240;
    return record;
}

// Adds a skeleton at each of the frame times first + i x step.
void AddEvery(CVAContext* context, CVASkeletonTrace& trace, int count, LONGLONG step, UINT firstId = 1)
{
    for (int i = 0; i < count; ++i) {
        // The time moves before each addition, so the first skeleton lands one step after the
        // context's current time and never at it.
        context->SetFrameTime(context->GetFrameTime() + step);
        // Ids count up from firstId, so a test can tell from the ids which additions survived
        // thinning or the length limit.
        trace.AddSkeleton(Record(firstId + static_cast<UINT>(i)));
    }
}

std::vector<UINT> Ids(const CVASkeletonTrace& trace)
{
    // Collected oldest first: index 0 is the oldest skeleton kept, as the limit test shows when id
    // 1 gives way to id 2 there.
    std::vector<UINT> ids;
    for (int i = 0; i < trace.GetCount(); ++i) {
        ids.push_back(trace.GetSkeleton(i).GetTrackingId());
    }
    return ids;
}

TEST(VASkeletonRecorder, RecordsMapFromTheMirroredSensorImage)
{
    auto context = MakeContext(10);
    ASSERT_NE(context, nullptr);
    context->SetFrameTime(5 * kSecond);
    SkeletonRecord record = Record(3, 1.0f, 0.5f, 2.25f);
    record.centreX = 0;
    record.centreY = 0;
    record.status = 4;
    record.joints[0] = POINT{640, 480};
    record.joints[1] = POINT{320, 240};
    record.joints[19] = POINT{1, 1};
    record.jointStates[1] = 2;
    CVASkeleton skeleton(context.get());
    skeleton.SetFromRecord(record);
    const SkeletonRecord& mapped = skeleton.GetRecord();
    // The sensor x is mirrored and scaled: x' = ((640 - x) x 704 + 320) / 640, rounded to nearest,
    // so centre x 0 maps to 704 and joint x 640 to 0.
    EXPECT_EQ(mapped.centreX, 704);
    EXPECT_EQ(mapped.centreY, 0);
    EXPECT_EQ(mapped.joints[0].x, 0);
    EXPECT_EQ(mapped.joints[0].y, 480);
    // Joint x 320 gives (320 x 704 + 320) / 640 = 352; y keeps its scale, (y x 480 + 240) / 480,
    // so 240 stays 240.
    EXPECT_EQ(mapped.joints[1].x, (320 * 704 + 320) / 640);
    EXPECT_EQ(mapped.joints[1].y, 240);
    EXPECT_EQ(mapped.joints[19].x, (639 * 704 + 320) / 640);
    // Joint x 1 gives 703 and joint y 1 gives (480 + 240) / 480 = 1, showing the rounding of both
    // axes.
    EXPECT_EQ(mapped.joints[19].y, (480 + 240) / 480);
    EXPECT_EQ(mapped.jointStates[1], 2);
    EXPECT_EQ(mapped.status, 4);
    EXPECT_EQ(mapped.trackingId, 3U);
    EXPECT_EQ(skeleton.GetTime(), 5 * kSecond);
    ASSERT_NE(skeleton.GetMarker(), nullptr);
    // The marker is a box 5 either side of the mapped centre: 704 - 5 = 699 and 704 + 5 = 709,
    // stamped with the context's frame time.
    EXPECT_EQ(skeleton.GetMarker()->GetRect().left, 699);
    EXPECT_EQ(skeleton.GetMarker()->GetRect().right, 709);
    EXPECT_EQ(skeleton.GetMarker()->GetTime(), 5 * kSecond);
    // The distance is the record's z position, 2.25.
    EXPECT_FLOAT_EQ(skeleton.GetDistance(), 2.25f);

    // A record not tracked gives no marker.
    record.state = 0;
    // The same skeleton is set again, so the earlier marker and distance must be cleared, not
    // kept.
    skeleton.SetFromRecord(record);
    EXPECT_EQ(skeleton.GetMarker(), nullptr);
    EXPECT_FLOAT_EQ(skeleton.GetDistance(), 0.0f);
}

// At 1 fps each step is a second; at 10 fps ten additions span one second.
TEST(VASkeletonRecorder, ThinningKeepsAboutOneSkeletonASecond)
{
    struct Case {
        int fps, added;
        std::vector<UINT> ids;
    };
    // At 10 fps the eleventh addition leaves only id 11; ids 12 to 21 then stay, and the 22nd
    // drops them all to leave {11, 22}. At 1 fps the same happens every second addition.
    const Case cases[] = {
        {1, 1, {1}},
        {1, 2, {2}}, // the second addition already thins
        {1, 3, {2, 3}},
        {1, 4, {2, 4}},
        {1, 11, {2, 4, 6, 8, 10, 11}},
        {10, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {10, 11, {11}},
        {10, 21, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}},
        {10, 22, {11, 22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.added);
        // Each case gets a fresh context and trace, so no earlier case's skeletons or time carry
        // over.
        auto context = MakeContext(c.fps);
        CVASkeletonTrace trace(context.get());
        AddEvery(context.get(), trace, c.added, kSecond / c.fps);
        EXPECT_EQ(Ids(trace), c.ids);
    }
}

TEST(VASkeletonRecorder, TheOldestGoesPastTheLimit)
{
    // At 1000 fps a step of 10000 is one frame (1 ms).
    auto context = MakeContext(1000); // no thinning within 1000 skeletons
    CVASkeletonTrace trace(context.get());
    AddEvery(context.get(), trace, CVASkeletonTrace::kMaxSkeletons, 10000);
    ASSERT_EQ(trace.GetCount(), CVASkeletonTrace::kMaxSkeletons);
    EXPECT_EQ(trace.GetSkeleton(0).GetTrackingId(), 1U);
    // One skeleton past the limit, with the next id, pushes out the oldest (id 1) and becomes the
    // newest.
    AddEvery(context.get(), trace, 1, 10000, CVASkeletonTrace::kMaxSkeletons + 1);
    ASSERT_EQ(trace.GetCount(), CVASkeletonTrace::kMaxSkeletons);
    EXPECT_EQ(trace.GetSkeleton(0).GetTrackingId(), 2U);
    EXPECT_EQ(trace.GetNewest().GetTrackingId(), static_cast<UINT>(CVASkeletonTrace::kMaxSkeletons + 1));
}

TEST(VASkeletonRecorder, StationaryWithinTheDistanceForTheTime)
{
    // 12 skeletons a second apart, positions alternating along a diagonal of the given length.
    struct Case {
        const char* name;
        float diagonal;
        int seconds, distance;
        BOOL stationary;
    };
    // Distances are in centimetres and diagonals in metres: 0.79 m is 79 cm, inside 80. A
    // configured 0 counts as 5 cm, so 4 cm passes; 5000 counts as 2000 cm, so 21 m fails. A 20 s
    // window over a 12 s trace answers FALSE even with no movement.
    const Case cases[] = {
        {"0.79 m within 80 cm", 0.79f, 5, 80, TRUE},
        {"0.81 m beyond 80 cm", 0.81f, 5, 80, FALSE},
        {"distance raised to 5 cm", 0.04f, 5, 0, TRUE},
        {"distance limited to 2000 cm", 21.0f, 5, 5000, FALSE},
        {"the window longer than the trace", 0.0f, 20, 80, FALSE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext(1000);
        // The config is changed after the context is built but before the trace is, and the trace
        // reads it from the context.
        context->GetConfig()->m_stationaryObjectSeconds = c.seconds;
        context->GetConfig()->m_stationaryObjectDistance = c.distance;
        CVASkeletonTrace trace(context.get());
        // Only the diagonal's direction (3, 4, 12) / 13 matters.
        for (int i = 0; i < 12; ++i) {
            // The length of (3, 4, 12) is sqrt(9 + 16 + 144) = 13, so the odd skeletons sit
            // exactly the diagonal away from the even ones at the origin.
            const float s = (i % 2) != 0 ? c.diagonal / 13 : 0.0f;
            context->SetFrameTime(context->GetFrameTime() + kSecond);
            trace.AddSkeleton(Record(1, 3 * s, 4 * s, 12 * s));
        }
        // The trace holds both ends in any window, so the spread it sees equals the diagonal.
        EXPECT_EQ(trace.IsStationary(), c.stationary);
    }
}

TEST(VASkeletonRecorder, StationaryIsCheckedAtMostEveryTwoSeconds)
{
    auto context = MakeContext(1000);
    context->GetConfig()->m_stationaryObjectSeconds = 5;
    context->GetConfig()->m_stationaryObjectDistance = 80;
    CVASkeletonTrace trace(context.get());
    // Ten skeletons are too few to tell.
    for (int i = 0; i < 10; ++i) {
        context->SetFrameTime(context->GetFrameTime() + kSecond);
        trace.AddSkeleton(Record(1));
    }
    // Ten skeletons a second apart, with a 5 s window and 80 cm distance, are not enough for a
    // TRUE answer; the eleventh is.
    EXPECT_FALSE(trace.IsStationary());
    context->SetFrameTime(context->GetFrameTime() + kSecond);
    trace.AddSkeleton(Record(1));
    EXPECT_TRUE(trace.IsStationary());

    // The person walks off: within 2 s of the last check the old answer stands.
    context->SetFrameTime(context->GetFrameTime() + kSecond);
    // A 3 m move is far beyond 80 cm, yet the answer found at the eleventh skeleton is kept.
    trace.AddSkeleton(Record(1, 3.0f));
    EXPECT_TRUE(trace.IsStationary());
    context->SetFrameTime(context->GetFrameTime() + kSecond);
    trace.AddSkeleton(Record(1, 3.0f));
    // This skeleton is exactly 2 s after the last check, which still keeps the old answer.
    EXPECT_TRUE(trace.IsStationary());
    // One tick past 2 s, without a new skeleton: IsStationary reads the context's frame time, so
    // this alone makes it check again.
    context->SetFrameTime(context->GetFrameTime() + 1);
    EXPECT_FALSE(trace.IsStationary());

    // Time running backwards keeps the answer.
    context->SetFrameTime(0);
    trace.AddSkeleton(Record(1));
    EXPECT_FALSE(trace.IsStationary());
}

} // namespace va_skeleton_recorder_test
