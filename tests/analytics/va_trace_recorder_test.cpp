// The recorder's side of traces: points added frame by frame, the size figures, the jump check,
// classification, prediction, compaction, adopted histories and the step tolerances.
#include "analytics/model/va_trace.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/xml_element.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace va_trace_recorder_test {

// Frame n is placed at time n x kFrame, so with fps 10 a point's time matches its frame.
constexpr LONGLONG kFrame = 1000000; // 100 ms: one frame at 10 fps

// A 704 x 480 channel at fps frames a second and 100 ms intervals whose landscape has no model:
// every place expects a 40 x 80 object (window 20..60 x 40..120, step tolerance 24 at 100 ms).
std::unique_ptr<CVAContext> MakeContext(int fps = 10)
{
    // Returns null if the XML does not parse; tests assert on the context, or fail at first use.
    CXmlDocument document;
    // One Region gives every place the same expected size; the config sets Seg, Mature and SizeTh,
    // and each test changes further config fields on the context it gets.
    const std::string xml = "<VA v=\"0\"><State w=\"704\" h=\"480\" FPS=\"" + std::to_string(fps) +
                            "\" interval=\"100\"/><Config Seg=\"1\" Mature=\"500\" SizeTh=\"50\"/>"
                            "<Landscape><Region Max=\"300,40,200,80\"/></Landscape></VA>";
    if (!document.Parse(xml.c_str())) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

RECT Box(int left, int top, int width, int height)
{
    // Right and bottom are left + width and top + height, so Box(100, 100, 40, 80) spans 100..140
    // by 100..180.
    return RECT{left, top, left + width, top + height};
}

CVATracePoint Point(CVAContext* context, int frame, const RECT& box)
{
    // The frame number doubles as the point's id, which the tests read back with GetId, and sets
    // its time.
    return CVATracePoint(context, frame * kFrame, frame, &box, FALSE);
}

// Adds frames first .. first + count - 1 of a box of the size moving by (dx, dy) a frame.
void AddMoving(CVATrace& trace, CVAContext* context, int first, int count, const RECT& start, int dx, int dy)
{
    for (int i = 0; i < count; ++i) {
        const int frame = first + i;
        // Box i is start shifted by i x (dx, dy), so the first added box is start itself.
        trace.AddPoint(Point(
            context, frame,
            RECT{start.left + dx * i, start.top + dy * i, start.right + dx * i, start.bottom + dy * i}));
    }
}

TEST(VATraceRecorder, FirstPointStartsTheTraceAndTheOldestGoesPastTheLimit)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    CVATrace trace(context.get());
    // One point at frame 1 becomes both the start and the first point.
    AddMoving(trace, context.get(), 1, 1, Box(100, 100, 40, 80), 0, 0);
    EXPECT_EQ(trace.GetStart().GetId(), 1);
    EXPECT_EQ(trace.GetPoint(0).IsMerged(), FALSE);
    // kMaxPoints more give kMaxPoints + 1 in all, so the oldest (id 1) is dropped while the start
    // keeps id 1.
    AddMoving(trace, context.get(), 2, CVATrace::kMaxPoints, Box(100, 100, 40, 80), 0, 0);
    ASSERT_EQ(trace.GetCount(), CVATrace::kMaxPoints);
    EXPECT_EQ(trace.GetPoint(0).GetId(), 2);
    EXPECT_EQ(trace.GetNewest().GetId(), CVATrace::kMaxPoints + 1);
    EXPECT_EQ(trace.GetStart().GetId(), 1); // the start point is the first point ever received
}

TEST(VATraceRecorder, SizeFiguresOverTheLastSecondAndTheWholeTrace)
{
    // 15 frames at 10 fps: 5 boxes of 20 x 30, then 10 of 40 x 60. The last second reaches back to
    // the first point more than 1 s older than the newest (frame 3): 2 small and 10 large boxes.
    for (int strict = 0; strict <= 1; ++strict) {
        // Each pass uses a fresh context, with the strict check off (0) and then on (1).
        SCOPED_TRACE(strict);
        auto context = MakeContext();
        context->GetConfig()->m_strictTraceCheck = strict;
        CVATrace trace(context.get());
        AddMoving(trace, context.get(), 0, 5, Box(100, 100, 20, 30), 0, 0);
        AddMoving(trace, context.get(), 5, 10, Box(100, 100, 40, 60), 0, 0);
        if (strict) {
            // The step from 20 x 30 to 40 x 60 is a jump: the strict check cut the trace there.
            EXPECT_EQ(trace.GetCount(), 10);
            EXPECT_EQ(trace.GetWidth(), 40);
            EXPECT_EQ(trace.GetFullWidth(), 40);
            EXPECT_EQ(trace.GetStart().GetId(), 5);
            continue;
        }
        EXPECT_EQ(trace.GetCount(), 15);
        // Frames 3 to 14 are 12 points: 2 x 20 + 10 x 40 = 440, and 440 / 12 = 36; heights give
        // 660 / 12 = 55.
        EXPECT_EQ(trace.GetWidth(), 440 / 12);
        EXPECT_EQ(trace.GetHeight(), 660 / 12);
        // Without the strict check the whole-trace figures equal the last second's, not the
        // average of all 15 points (500 / 15 = 33).
        EXPECT_EQ(trace.GetFullWidth(), 440 / 12);
        EXPECT_EQ(trace.GetFullHeight(), 660 / 12);
    }
}

TEST(VATraceRecorder, WholeTraceFiguresWithTheStrictCheck)
{
    // Growth in steps of 4 keeps every step consistent: W, H cover the last second, FW, FH all.
    auto context = MakeContext();
    context->GetConfig()->m_strictTraceCheck = 1;
    CVATrace trace(context.get());
    LONGLONG all = 0;
    LONGLONG recent = 0;
    // Widths are 20, 24 .. 76; a step of 4 stays within the 16 the strict check allows.
    for (int i = 0; i < 15; ++i) {
        const int width = 20 + 4 * i;
        trace.AddPoint(Point(context.get(), i, Box(100, 100, width, 80)));
        all += width;
        if (i >= 3) {
            recent += width;
        }
    }
    ASSERT_EQ(trace.GetCount(), 15);
    // Frames 3 to 14 sum to 648, 648 / 12 = 54; all 15 sum to 720, 720 / 15 = 48.
    EXPECT_EQ(trace.GetWidth(), recent / 12);
    EXPECT_EQ(trace.GetFullWidth(), all / 15);
    EXPECT_EQ(trace.GetHeight(), 80);
    EXPECT_EQ(trace.GetFullHeight(), 80);
}

TEST(VATraceRecorder, SizesAreNormalisedToTheWindowAtTheNewestPoint)
{
    // With a model the expected size grows towards the bottom: a box far up counts larger.
    CXmlDocument document;
    ASSERT_TRUE(
        document.Parse("<VA v=\"0\"><State w=\"704\" h=\"480\" FPS=\"10\" interval=\"100\"/>"
                       "<Landscape><Region Min=\"120,20,0,40\" Max=\"100,60,400,80\"/></Landscape></VA>"));
    auto context = CreateContextFromDocument(document);
    ASSERT_NE(context, nullptr);
    // The far box sits near the top and the near box near the bottom, in cells with different
    // expected sizes.
    const RECT farBox = Box(120, 10, 20, 20);
    const RECT nearBox = Box(120, 400, 20, 20);
    const CVATracePoint far(context.get(), 0, 0, &farBox, FALSE);
    const CVATracePoint nearPoint(context.get(), 0, 0, &nearBox, FALSE);
    const CVADetectSize* nearCell = nearPoint.GetDetectSize();
    const CVADetectSize* farCell = far.GetDetectSize();
    ASSERT_NE(nearCell, nullptr);
    ASSERT_NE(farCell, nullptr);
    ASSERT_GT(nearCell->GetExpectedWidth(), farCell->GetExpectedWidth());
    // A width is scaled by the ratio of expected widths, the reference cell's over the point's
    // own: width x expected(near) / expected(far).
    EXPECT_EQ(far.GetNormalisedWidth(nearCell),
              nearCell->GetExpectedWidth() * 20 / farCell->GetExpectedWidth());
    EXPECT_EQ(far.GetNormalisedHeight(nearCell),
              nearCell->GetExpectedHeight() * 20 / farCell->GetExpectedHeight());
    EXPECT_EQ(nearPoint.GetNormalisedWidth(nearCell), 20);
    // With no reference cell the raw width 20 is returned; against its own cell it is also 20.
    EXPECT_EQ(far.GetNormalisedWidth(nullptr), 20);
}

TEST(VATraceRecorder, StrictCheckCutsTheTraceAtAJump)
{
    // Five steady frames, then one step; the step tolerance of a 40 x 80 box at 100 ms is 24.
    struct Case {
        const char* name;
        int dx, dw, dh;
        int count; // points after the step
    };
    // A move of 24 is within the step tolerance, 26 cuts; width or height may change by 16, and 17
    // either way cuts. A cut leaves only the new point.
    const Case cases[] = {
        {"within tolerance", 24, 0, 0, 6}, {"beyond tolerance", 26, 0, 0, 1}, {"width +16", 0, 16, 0, 6},
        {"width +17", 0, 17, 0, 1},        {"height -17", 0, 0, -17, 1},      {"height +16", 0, 0, 16, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext();
        context->GetConfig()->m_strictTraceCheck = 1;
        CVATrace trace(context.get());
        AddMoving(trace, context.get(), 0, 5, Box(100, 100, 40, 80), 0, 0);
        trace.AddPoint(Point(context.get(), 5, Box(100 + c.dx, 100, 40 + c.dw, 80 + c.dh)));
        EXPECT_EQ(trace.GetCount(), c.count);
        // After a cut the start and the bounds restart at the first point left.
        EXPECT_EQ(trace.GetStart().GetId(), trace.GetPoint(0).GetId());
        ASSERT_NE(trace.GetBounds(), nullptr);
        EXPECT_EQ(trace.GetBounds()->GetRect().left, trace.GetPoint(0).GetCentre().x);
    }
}

TEST(VATraceRecorder, JumpCheckStopsAtTheFirstMergedPoint)
{
    // Points read from a document count as merged: a jump behind them is never cut.
    auto context = MakeContext();
    context->GetConfig()->m_strictTraceCheck = 1;
    auto parsed =
        va_fixtures::Parse("<Trace><start rt=\"0,40,0,80\" ts=\"0\"/><pos rt=\"0,40,0,80\" ts=\"0\"/>"
                           "<pos rt=\"0,40,0,80\" ts=\"100\"/></Trace>",
                           "/Trace");
    ASSERT_NE(parsed, nullptr);
    CVATrace trace(context.get());
    trace.XmlExchange(FALSE, parsed->element.get());
    // A jump to 300, 300 is far beyond the tolerance, yet it is kept.
    trace.AddPoint(Point(context.get(), 2, Box(300, 300, 40, 80)));
    EXPECT_EQ(trace.GetCount(), 3);
}

TEST(VATraceRecorder, ClassifiesMatureMovingTraces)
{
    struct Case {
        const char* name;
        int width, height, dx, frames, detectionType;
        int persons, vehicle;
    };
    // Six frames span 500 ms, the Mature value, and four only 300 ms; a move of 6 a frame is 30
    // over the trace, against 50 at 10 a frame. A 130 x 100 box is a vehicle only with detection
    // type 2; with type 1 it counts as two persons.
    const Case cases[] = {
        {"one person", 40, 80, 10, 6, 0, 1, 0},
        {"a group", 90, 170, 10, 6, 0, 2, 0},
        {"too young", 40, 80, 10, 4, 0, 0, 0},
        {"standing still", 40, 80, 0, 12, 0, 0, 0},
        {"moved too little", 40, 80, 6, 6, 0, 0, 0},
        {"vehicle wanted", 130, 100, 10, 6, 2, 0, 1},
        {"vehicle not wanted", 130, 100, 10, 6, 1, 2, 0},
        {"a tiny blob", 10, 20, 10, 6, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext();
        context->GetConfig()->m_strictTraceCheck = 1;
        context->GetConfig()->m_detectionType = c.detectionType;
        CVATrace trace(context.get());
        AddMoving(trace, context.get(), 0, c.frames, Box(100, 100, c.width, c.height), c.dx, 0);
        // The steady steps never trip the strict check, so the classes are judged on every frame
        // added.
        ASSERT_EQ(trace.GetCount(), c.frames);
        EXPECT_EQ(trace.GetPersonClass(), c.persons);
        EXPECT_EQ(trace.GetVehicleFlag(), c.vehicle);
    }
}

TEST(VATraceRecorder, WithoutTheStrictCheckTheClassStays)
{
    auto context = MakeContext();
    // The class read from the document (P 2, C 1) is never recomputed without the strict check,
    // and no bounds are kept.
    auto parsed = va_fixtures::Parse("<Trace P=\"2\" C=\"1\"/>", "/Trace");
    CVATrace trace(context.get());
    trace.XmlExchange(FALSE, parsed->element.get());
    AddMoving(trace, context.get(), 0, 8, Box(100, 100, 40, 80), 10, 0);
    EXPECT_EQ(trace.GetPersonClass(), 2);
    EXPECT_EQ(trace.GetVehicleFlag(), 1);
    EXPECT_EQ(trace.GetBounds(), nullptr);
}

TEST(VATraceRecorder, PredictionFollowsTheAverageStep)
{
    struct Case {
        const char* name;
        int fps, frames;
        RECT start;
        int dx, dy;
        int expectDx, expectDy;
    };
    // Four points give no prediction at fps 10 and five do; fps 40 needs 11. A step that would
    // cross an edge is dropped, not clipped: with left 30 and steps of -4, the newest left is 2
    // and 2 - 4 < 0, so dx is 0; with top 15 and steps of -2, dy is 0.
    const Case cases[] = {
        {"four points stay", 10, 4, Box(100, 100, 40, 80), 5, 3, 0, 0},
        {"five points move", 10, 5, Box(100, 100, 40, 80), 5, 3, 5, 3},
        {"steps up and left", 10, 8, Box(100, 100, 40, 80), -4, -2, -4, -2},
        {"not over the top", 10, 8, Box(100, 15, 40, 80), 6, -2, 6, 0},
        {"not over the left", 10, 8, Box(30, 100, 40, 80), -4, 2, 0, 2},
        {"fps 40 needs 11", 40, 10, Box(100, 100, 40, 80), 5, 3, 0, 0},
        {"fps 40 with 11", 40, 11, Box(100, 100, 40, 80), 5, 3, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext(c.fps);
        CVATrace trace(context.get());
        AddMoving(trace, context.get(), 0, c.frames, c.start, c.dx, c.dy);
        trace.Predict();
        const RECT& newest = trace.GetNewest().GetRect();
        const RECT& predicted = trace.GetPredicted().GetRect();
        EXPECT_EQ(predicted.left, newest.left + c.expectDx);
        EXPECT_EQ(predicted.right, newest.right + c.expectDx);
        EXPECT_EQ(predicted.top, newest.top + c.expectDy);
        EXPECT_EQ(predicted.bottom, newest.bottom + c.expectDy);
        // The predicted point keeps the newest point's time; only its box is shifted.
        EXPECT_EQ(trace.GetPredicted().GetTime(), trace.GetNewest().GetTime());
    }
}

TEST(VATraceRecorder, PredictionAveragesOnlyTheLastSecondOfSteps)
{
    // fps 10: the steps among the newest 10 points; older steps of 20 do not count.
    auto context = MakeContext();
    CVATrace trace(context.get());
    // Lefts go 0, 20 .. 100, then 120, 122 .. 142 from frame 6; the newest 10 points, frames 8 to
    // 17, all step 2.
    AddMoving(trace, context.get(), 0, 6, Box(0, 100, 40, 80), 20, 0);
    AddMoving(trace, context.get(), 6, 12, Box(120, 100, 40, 80), 2, 0);
    trace.Predict();
    EXPECT_EQ(trace.GetPredicted().GetRect().left, trace.GetNewest().GetRect().left + 2);
}

TEST(VATraceRecorder, CompactionCollapsesOldRawRunsIntoOnePointASecond)
{
    // fps 10, mature time 500 (counted as 1 s): the newest 11 points stay raw.
    auto context = MakeContext();
    CVATrace trace(context.get());
    AddMoving(trace, context.get(), 0, 21, Box(0, 100, 40, 80), 2, 0);
    // With 21 points nothing is compacted yet.
    trace.Compact();
    EXPECT_EQ(trace.GetCount(), 21);

    trace.AddPoint(Point(context.get(), 21, Box(42, 100, 40, 80)));
    // The 22nd point lets frames 0 to 11 (12 points) collapse into one, leaving it and 10 raw
    // points.
    trace.Predict(); // compacts
    ASSERT_EQ(trace.GetCount(), 11);
    const CVATracePoint& merged = trace.GetPoint(0);
    EXPECT_TRUE(merged.IsMerged());
    // The merged point takes the id and time of the run's last point, frame 11.
    EXPECT_EQ(merged.GetId(), 11);
    EXPECT_EQ(merged.GetTime(), 11 * kFrame);
    // Its box is the mean of the run: lefts 0 .. 22 average 11, and rights 40 .. 62 average 51.
    EXPECT_EQ(merged.GetRect().left, (0 + 22) / 2); // lefts 0, 2, .. 22
    EXPECT_EQ(merged.GetRect().right, 40 + 11);
    EXPECT_EQ(merged.GetRect().top, 100);
    for (int i = 1; i < trace.GetCount(); ++i) {
        EXPECT_FALSE(trace.GetPoint(i).IsMerged());
    }
    // Compaction does not touch the start point.
    EXPECT_EQ(trace.GetStart().GetId(), 0);

    // The next run collapses behind the merged point.
    AddMoving(trace, context.get(), 22, 11, Box(44, 100, 40, 80), 2, 0);
    trace.Compact();
    // Eleven new points make 22; frames 12 to 22 (lefts 24 .. 44) collapse into one with id 22 and
    // left 34, leaving the earlier merged point, the new one and 10 raw points.
    ASSERT_EQ(trace.GetCount(), 12);
    EXPECT_EQ(trace.GetPoint(0).GetId(), 11);
    EXPECT_TRUE(trace.GetPoint(1).IsMerged());
    EXPECT_EQ(trace.GetPoint(1).GetId(), 22);
    EXPECT_EQ(trace.GetPoint(1).GetRect().left, (24 + 44) / 2); // lefts 24 .. 44
    EXPECT_FALSE(trace.GetPoint(2).IsMerged());
}

TEST(VATraceRecorder, CompactionNeedsAFullSecondOfRawPoints)
{
    // Fewer than fps raw points between the merged point and the run's end: nothing collapses.
    auto context = MakeContext();
    // Points read from the document count as merged, so a run may only start after the eight of
    // them.
    auto parsed =
        va_fixtures::Parse("<Trace><start/>"
                           "<pos rt=\"0,40,0,80\" ts=\"0\"/><pos rt=\"0,40,0,80\" ts=\"0\"/>"
                           "<pos rt=\"0,40,0,80\" ts=\"0\"/><pos rt=\"0,40,0,80\" ts=\"0\"/>"
                           "<pos rt=\"0,40,0,80\" ts=\"0\"/><pos rt=\"0,40,0,80\" ts=\"0\"/>"
                           "<pos rt=\"0,40,0,80\" ts=\"0\"/><pos rt=\"0,40,0,80\" ts=\"0\"/></Trace>",
                           "/Trace");
    CVATrace trace(context.get());
    trace.XmlExchange(FALSE, parsed->element.get());
    AddMoving(trace, context.get(), 1, 19, Box(0, 100, 40, 80), 1, 0);
    // 8 read points plus frames 1 to 19.
    ASSERT_EQ(trace.GetCount(), 27);
    trace.Compact(); // n = 16: points 8 .. 16 are 9 raw points
    EXPECT_EQ(trace.GetCount(), 27);
    trace.AddPoint(Point(context.get(), 20, Box(20, 100, 40, 80)));
    trace.Compact(); // n = 17: now 10
    // 28 points; the raw run at indexes 8 to 17 (frames 1 to 10) collapses into one with id 10,
    // giving 19.
    EXPECT_EQ(trace.GetCount(), 28 - 10 + 1);
    EXPECT_TRUE(trace.GetPoint(8).IsMerged());
    EXPECT_EQ(trace.GetPoint(8).GetId(), 10);
}

TEST(VATraceRecorder, AdoptingAHistory)
{
    auto context = MakeContext();
    CVATrace longer(context.get());
    AddMoving(longer, context.get(), 0, 12, Box(100, 100, 40, 80), 1, 0);

    // A single point takes any history, keeping its own point as the newest.
    CVATrace single(context.get());
    single.AddPoint(Point(context.get(), 20, Box(200, 100, 40, 80)));
    // The single point takes the 12 older points in front of its own; the return is 0 and the
    // donor keeps its 12.
    EXPECT_EQ(single.AdoptHistory(longer), 0);
    ASSERT_EQ(single.GetCount(), 13);
    EXPECT_EQ(single.GetPoint(0).GetId(), 0);
    EXPECT_EQ(single.GetPoint(11).GetId(), 11);
    EXPECT_EQ(single.GetNewest().GetId(), 20);
    EXPECT_EQ(single.GetStart().GetId(), 0);
    EXPECT_EQ(longer.GetCount(), 12);

    // A mature trace keeps its own history over a young one.
    CVATrace young(context.get());
    AddMoving(young, context.get(), 30, 3, Box(100, 100, 40, 80), 1, 0);
    // The young trace's three points are not taken, though the return is also 0.
    EXPECT_EQ(longer.AdoptHistory(young), 0);
    EXPECT_EQ(longer.GetCount(), 12);
    EXPECT_EQ(longer.GetStart().GetId(), 0);

    // A full history and one own point stay within the limit.
    CVATrace full(context.get());
    AddMoving(full, context.get(), 0, CVATrace::kMaxPoints, Box(100, 100, 40, 80), 0, 0);
    CVATrace fresh(context.get());
    fresh.AddPoint(Point(context.get(), 500, Box(100, 100, 40, 80)));
    fresh.AdoptHistory(full);
    // kMaxPoints history points plus its own exceed the limit, so the oldest history point goes
    // and its own stays newest.
    EXPECT_EQ(fresh.GetCount(), CVATrace::kMaxPoints);
    EXPECT_EQ(fresh.GetNewest().GetId(), 500);

    // Its own history: nothing changes.
    EXPECT_EQ(fresh.AdoptHistory(fresh), 0);
    EXPECT_EQ(fresh.GetCount(), CVATrace::kMaxPoints);
}

TEST(VATraceRecorder, StepTolerancesAndScoresOfAPoint)
{
    struct Case {
        const char* name;
        RECT box;
        int detectionType;
        int ms;
        int tolerance;
    };
    // Speed factor 240 (expected 40 x 80): d = ms x 240 / 1000.
    const Case cases[] = {
        {"person at the context's interval", Box(100, 100, 40, 80), 0, -1, 24},
        {"person, no time", Box(100, 100, 40, 80), 0, 0, 5},
        {"person, a second: frame width / 20", Box(100, 100, 40, 80), 0, 1000, 35},
        {"vehicle at 100 ms", Box(100, 100, 130, 100), 2, 100, 120},
        {"vehicle, no time", Box(100, 100, 130, 100), 2, 0, 5},
        {"vehicle, a second: frame width / 5", Box(100, 100, 130, 100), 2, 1000, 140},
        {"vehicle shape, cars not wanted", Box(100, 100, 130, 100), 1, 100, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext();
        context->GetConfig()->m_detectionType = c.detectionType;
        const CVATracePoint point(context.get(), 0, 0, &c.box, FALSE);
        EXPECT_EQ(point.GetToleranceFor(c.ms), c.tolerance);
        // GetTolerance gives 24 in every case, even where GetToleranceFor(100) gives 120 for a
        // vehicle.
        EXPECT_EQ(point.GetTolerance(), 24);
    }
    auto context = MakeContext();
    const RECT person = Box(100, 100, 40, 80);
    const RECT group = Box(100, 100, 130, 100);
    const CVATracePoint a(context.get(), 0, 0, &person, FALSE);
    const CVATracePoint b(context.get(), 0, 0, &group, FALSE);
    // A box of the expected person size scores 1 for size and 0 as a group; the 130 x 100 box
    // scores 1 as a group.
    EXPECT_EQ(a.GetSizeScore(), 1.0);
    EXPECT_EQ(a.GetGroupScore(), 0.0);
    EXPECT_EQ(b.GetGroupScore(), 1.0);
    // Without a context the tolerance falls to its floor of 5 and the size score to 0.
    const CVATracePoint none(nullptr, 0, 0, &person, FALSE);
    EXPECT_EQ(none.GetToleranceFor(100), 5);
    EXPECT_EQ(none.GetSizeScore(), 0.0);
}

} // namespace va_trace_recorder_test
