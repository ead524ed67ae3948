/*
 * Unit tests for CVATrace and CVATracePoint. They cover box geometry and mapping onto a display,
 * measures between two boxes, a trace's recent extent, growth and preference, XML round trips and
 * damaged input, the point limit, whether points keep their addresses, saturating age and
 * duration, and the steps used for drawing. Most traces are filled by XmlExchange(FALSE, element)
 * from XML text. XmlExchange(TRUE, nullptr) writes an element, which Reparse turns back into a
 * parsed document. Times in the XML are in milliseconds, while points hold them multiplied by
 * 10000, so the expectations scale by 10000.
 */
#include "analytics/model/va_trace.h"

#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace va_trace_test {

// Every test uses a 352 x 240 frame, which is the same frame size later passed to MapRect,
// MapCentre, Inflate and GetDrawSteps.
std::unique_ptr<CVAContext> MakeContext()
{
    return va_fixtures::MakeContext(352, 240);
}

using Reparsed = va_fixtures::ParsedElement;

// Serialises an element and parses it back as the root of a document.
std::unique_ptr<Reparsed> Reparse(std::unique_ptr<CXmlElement> element, const char* rootName)
{
    // The root name is prefixed with "/" to form the path of the root element. The returned object
    // owns the parsed element that XmlExchange reads.
    return va_fixtures::Parse(va_fixtures::ToText(std::move(element)), (std::string("/") + rootName).c_str());
}

// Parses trace text with "/Trace" as the root path. Tests check the result for null before using
// its element.
std::unique_ptr<Reparsed> ParseTrace(const std::string& xml)
{
    return va_fixtures::Parse(xml, "/Trace");
}

TEST(VATrace, PointGeometryAndMapping)
{
    // Width is 31 - 10 = 21 and height is 61 - 20 = 41. The centre uses integer halves, so (10 +
    // 31) / 2 = 20 and (20 + 61) / 2 = 40.
    const RECT box = {10, 20, 31, 61};
    const CVATracePoint point(nullptr, 5, 7, &box, FALSE);
    EXPECT_EQ(point.Width(), 21);
    EXPECT_EQ(point.Height(), 41);
    EXPECT_EQ(point.Area(), 21 * 41);
    EXPECT_EQ(point.GetCentre().x, 20);
    EXPECT_EQ(point.GetCentre().y, 40);
    EXPECT_FALSE(point.IsEmpty());
    EXPECT_TRUE(CVATracePoint(nullptr, 0, 0, nullptr, FALSE).IsEmpty());
    // The display is 704 x 480, twice the 352 x 240 frame. Each coordinate is doubled and offset:
    // left 10 * 2 + 100 = 120, bottom 61 * 2 + 50 = 172, centre x 20 * 2 + 100 = 140.
    const RECT display = {100, 50, 804, 530};
    const RECT mapped = point.MapRect(display, 352, 240);
    EXPECT_EQ(mapped.left, 120);
    EXPECT_EQ(mapped.top, 90);
    EXPECT_EQ(mapped.right, 162);
    EXPECT_EQ(mapped.bottom, 172);
    EXPECT_EQ(point.MapCentre(display, 352, 240).x, 140);
    EXPECT_EQ(point.MapCentre(display, 352, 240).y, 130);
    // A degenerate frame size maps onto the display origin instead of dividing by zero.
    EXPECT_EQ(point.MapCentre(display, 0, 0).x, 100);
    // Extreme boxes from a document do not overflow.
    const RECT wide = {INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    // INT_MAX - INT_MIN does not fit in an int, so the expected width is clamped to INT_MAX. The
    // expected centre is left plus half of that clamped width.
    const CVATracePoint huge(nullptr, 0, 0, &wide, TRUE);
    EXPECT_EQ(huge.Width(), INT_MAX);
    EXPECT_EQ(huge.GetCentre().x, INT_MIN + INT_MAX / 2);
}

// Builds a point with no context and id 0, passing FALSE as the last argument. The time defaults
// to 0 so that most measures ignore it.
CVATracePoint Box(int l, int t, int r, int b, LONGLONG time = 0)
{
    const RECT box = {l, t, r, b};
    return CVATracePoint(nullptr, time, 0, &box, FALSE);
}

TEST(VATrace, PointMeasures)
{
    const CVATracePoint a = Box(0, 0, 10, 20);
    const CVATracePoint b = Box(5, 10, 25, 30);
    const CVATracePoint far = Box(30, 40, 40, 60);
    // Edge shifts: the nearer of right/left (bottom/top).
    EXPECT_EQ(a.EdgeShiftX(b), 5);  // right +15, left +5
    EXPECT_EQ(a.EdgeShiftY(b), 10); // bottom +10, top +10: the second when equal
    // a's right edge is 10 and far's left edge is 30, giving a gap of 20 in either order.
    // Vertically, a's bottom 20 and far's top 40 also give 20. a and b overlap horizontally, so
    // their gap is 0.
    EXPECT_EQ(a.GapX(far), 20);
    EXPECT_EQ(far.GapX(a), 20);
    EXPECT_EQ(a.GapY(far), 20);
    EXPECT_EQ(a.GapX(b), 0);
    // The 40 equals the two gaps added, 20 + 20. The 30 equals width plus height of either box,
    // since both are 10 x 20.
    EXPECT_DOUBLE_EQ(a.GapRatio(far), 40.0 / (10 + 20));
    EXPECT_DOUBLE_EQ(Box(0, 0, 0, 0).GapRatio(Box(0, 0, 0, 0)), 0.0); // no size: no division
    int dx = 0;
    int dy = 0;
    // The centres are (5,10) and (35,50). dx = 30 and dy = 40 give the 3-4-5 distance of 50, which
    // is also reported through the out parameters.
    EXPECT_DOUBLE_EQ(a.CentreDistance(far, &dx, &dy), 50.0);
    EXPECT_EQ(dx, 30);
    EXPECT_EQ(dy, 40);
    EXPECT_NEAR(a.BoxDistance(far), (50.0 + 0.0) * 0.3536067892503536, 1e-12);
    // Overlap: intersection 5 x 10 = 50 over b's 400, over a's (the smaller) 200.
    EXPECT_DOUBLE_EQ(a.Overlap(b), 50.0 / 400.0);
    EXPECT_DOUBLE_EQ(a.OverlapOfSmaller(b), 50.0 / 200.0);
    EXPECT_DOUBLE_EQ(a.Overlap(far), 0.0);
    EXPECT_DOUBLE_EQ(a.Overlap(Box(5, 5, 5, 5)), 0.0); // the other has no area: no division
    EXPECT_TRUE(a.Intersects(b));
    EXPECT_FALSE(a.Intersects(far));
    EXPECT_TRUE(Box(2, 2, 4, 4).IsInside(a));
    // b reaches past a's right and bottom edges, so it is not inside a.
    EXPECT_FALSE(b.IsInside(a));
    // Match scores: overlapping boxes score above 10000; apart, by the edge shifts within tolerance.
    EXPECT_DOUBLE_EQ(a.MatchScore(b, 5), 10000.0 + 50.0 / 400.0);
    const CVATracePoint near = Box(12, 0, 22, 20); // shifts 12 and 0
    // near starts at 12, past a's right edge at 10, so the boxes do not overlap. The shifts are 12
    // across and 0 down. With tolerance 20 the score drops by 12. With tolerance 11 the shift of
    // 12 is over the limit, and the test expects exactly 10000.
    EXPECT_DOUBLE_EQ(a.MatchScore(near, 20), 10000.0 - 12.0);
    EXPECT_DOUBLE_EQ(a.MatchScore(near, 11), 10000.0);

    CVATracePoint joined = Box(0, 0, 0, 0);
    // MakeUnion writes into its out argument. It takes the later of the two times (70) and the
    // bounding box (right 30, bottom 40), and the result is not flagged merged.
    Box(0, 0, 10, 10, 50).MakeUnion(Box(20, 5, 30, 40, 70), &joined);
    EXPECT_EQ(joined.GetTime(), 70);
    EXPECT_FALSE(joined.IsMerged());
    EXPECT_EQ(joined.GetRect().right, 30);
    EXPECT_EQ(joined.GetRect().bottom, 40);
    CVATracePoint grown = a;
    grown.ExtendBy(far);
    EXPECT_EQ(grown.GetRect().right, 40);
    // SetUnion replaces the box, including the growth from ExtendBy, with the union of a and b.
    // That gives right 25 and top 0.
    grown.SetUnion(a, b);
    EXPECT_EQ(grown.GetRect().right, 25);
    EXPECT_EQ(grown.GetRect().top, 0);

    CVATracePoint blended = Box(0, 0, 10, 10);
    // Each edge moves 25 percent of the way toward the target. The work is done in hundredths with
    // +50 for rounding, so bottom is (25 * 30 + 75 * 10 + 50) / 100 = 15.
    blended.BlendTowards(Box(10, 10, 21, 30), 25);
    EXPECT_EQ(blended.GetRect().left, 3);   // (250 + 0 + 50) / 100
    EXPECT_EQ(blended.GetRect().right, 13); // (525 + 750 + 50) / 100
    EXPECT_EQ(blended.GetRect().bottom, 15);

    CVATracePoint inflated = Box(2, 3, 340, 230);
    // Growing by 5 would put left and top at -3 and -2, so they are clamped to 0. Right 345 and
    // bottom 235 still fit inside the 352 x 240 frame.
    inflated.Inflate(5, 352, 240);
    EXPECT_EQ(inflated.GetRect().left, 0);
    EXPECT_EQ(inflated.GetRect().top, 0);
    EXPECT_EQ(inflated.GetRect().right, 345);
    EXPECT_EQ(inflated.GetRect().bottom, 235);

    // The box (0,0,10,10) has its centre at (5,5), inside the region, while far's centre (35,50)
    // is outside. The region is a GDI object and is released with DeleteObject.
    HRGN region = CreateRectRgn(0, 0, 10, 10);
    EXPECT_TRUE(Box(0, 0, 10, 10).IsCentreInRegion(region));
    EXPECT_FALSE(far.IsCentreInRegion(region));
    DeleteObject(region);
}

TEST(VATrace, RecentExtentGrowthAndPreference)
{
    auto context = MakeContext(); // 10 frames per second: growth compares 5 and 5 points
    ASSERT_NE(context, nullptr);
    // Every trace read here starts with W = 4, H = 4 and an empty start, followed by the given
    // points.
    auto read = [&context](const std::string& points) {
        auto trace = std::make_unique<CVATrace>(context.get());
        auto xml = ParseTrace("<Trace W=\"4\" H=\"4\"><start/>" + points + "</Trace>");
        trace->XmlExchange(FALSE, xml->element.get());
        return trace;
    };
    auto single = read("<pos rt=\"0,10,0,10\" ts=\"1\"/>");
    // A single point has no span to measure, so its extent is INT_MAX.
    EXPECT_EQ(single->GetRecentExtent(1000), INT_MAX);
    EXPECT_DOUBLE_EQ(single->GetGrowthRatio(), 1.0);
    // Centres (5,5) at 0 ms, (35,45) at 500 ms, (65,5) at 900 ms, (95,45) at 1000 ms.
    auto moving = read("<pos rt=\"0,10,0,10\" ts=\"0\"/><pos rt=\"30,40,40,50\" ts=\"500\"/>"
                       "<pos rt=\"60,70,0,10\" ts=\"900\"/><pos rt=\"90,100,40,50\" ts=\"1000\"/>");
    // The window counts back from the newest point's time (1000 ms) and includes its lower edge.
    // The extent is the diagonal of the bounding box of the centres in the window, truncated to an
    // int.
    EXPECT_EQ(moving->GetRecentExtent(100), 50); // (65,5)-(95,45): 30 x 40
    EXPECT_EQ(moving->GetRecentExtent(500), 72); // (35,5)-(95,45): 60 x 40 -> 72.1
    EXPECT_EQ(moving->GetRecentExtent(0), 0);
    EXPECT_EQ(moving->GetRecentExtent(INT_MAX), 98); // all: (5,5)-(95,45), 90 x 40 -> 98.5
    std::string growing;
    for (int i = 0; i < 10; ++i) {
        const int side = i < 5 ? 10 : 20;
        growing += "<pos rt=\"0," + std::to_string(side) + ",0," + std::to_string(side) + "\"/>";
    }
    // The first five points are 10 x 10 (area 100) and the last five are 20 x 20 (area 400), so
    // the ratio is 400 / 100 = 4.
    EXPECT_DOUBLE_EQ(read(growing)->GetGrowthRatio(), 4.0);
    std::string fromNothing;
    for (int i = 0; i < 10; ++i) {
        fromNothing += i < 5 ? "<pos/>" : "<pos rt=\"0,10,0,10\"/>";
    }
    EXPECT_DOUBLE_EQ(read(fromNothing)->GetGrowthRatio(), 1.0); // no division by an empty history

    std::string tenPoints;
    for (int i = 0; i < 10; ++i) {
        tenPoints += "<pos/>";
    }
    auto mature = read(tenPoints);
    // The one-point trace is preferred over the ten-point trace, and not the other way round.
    EXPECT_TRUE(single->PrefersTrace(*mature));
    EXPECT_FALSE(mature->PrefersTrace(*single));
    auto larger = read("<pos/>");
    auto xml = ParseTrace("<Trace W=\"5\" H=\"5\"/>");
    // Reading an element with no children changes only the attributes, so larger keeps its one
    // point but now has W and H of 5.
    larger->XmlExchange(FALSE, xml->element.get());
    EXPECT_TRUE(single->PrefersTrace(*larger));
    EXPECT_FALSE(larger->PrefersTrace(*single));
}

TEST(VATrace, WrittenTraceReadsBack)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    CVATrace source(context.get());
    auto xml = ParseTrace("<Trace P=\"1\" C=\"0\" W=\"30\" H=\"60\" FW=\"31\" FH=\"61\">"
                          "<start rt=\"1,11,2,22\" id=\"3\" ts=\"100\"/>"
                          "<pos rt=\"1,11,2,22\" id=\"3\" ts=\"100\"/>"
                          "<pos rt=\"5,15,6,26\" id=\"4\" ts=\"200\"/></Trace>");
    ASSERT_NE(xml, nullptr);
    source.XmlExchange(FALSE, xml->element.get());
    ASSERT_EQ(source.GetCount(), 2);

    auto reparsed = Reparse(source.XmlExchange(TRUE, nullptr), "Trace");
    ASSERT_NE(reparsed, nullptr);
    CVATrace copy(context.get());
    // Reading returns null. Only writing produces an element.
    EXPECT_EQ(copy.XmlExchange(FALSE, reparsed->element.get()), nullptr);
    EXPECT_EQ(copy.GetPersonClass(), 1);
    EXPECT_EQ(copy.GetVehicleFlag(), 0);
    EXPECT_EQ(copy.GetWidth(), 30);
    EXPECT_EQ(copy.GetHeight(), 60);
    EXPECT_EQ(copy.GetFullWidth(), 31);
    EXPECT_EQ(copy.GetFullHeight(), 61);
    EXPECT_EQ(copy.GetStart().GetTime(), 100 * 10000LL);
    EXPECT_EQ(copy.GetStart().GetId(), 3);
    ASSERT_EQ(copy.GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const RECT& a = source.GetPoint(i).GetRect();
        const RECT& b = copy.GetPoint(i).GetRect();
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.top, b.top);
        EXPECT_EQ(a.right, b.right);
        EXPECT_EQ(a.bottom, b.bottom);
        EXPECT_EQ(source.GetPoint(i).GetTime(), copy.GetPoint(i).GetTime());
        EXPECT_EQ(source.GetPoint(i).GetId(), copy.GetPoint(i).GetId());
        // Every point read back from XML is flagged merged.
        EXPECT_TRUE(copy.GetPoint(i).IsMerged());
    }
    EXPECT_EQ(copy.GetNewest().GetRect().left, 5);
    EXPECT_EQ(copy.GetNewest().GetRect().right, 15);
    EXPECT_EQ(copy.GetNewest().GetRect().top, 6);
    // The start and first point are at 100 ms and the newest is at 200 ms, giving a duration of
    // 100 ms.
    EXPECT_EQ(copy.GetDurationMs(), 100);
    context->SetFrameTime(350 * 10000LL);
    // The age runs from the 100 ms start to the 350 ms frame time, not from the newest point at
    // 200 ms.
    EXPECT_EQ(copy.GetAgeMs(), 250);
}

TEST(VATrace, ReadingOddOrDamagedTraces)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    struct Case {
        const char* xml;
        int count;          // points after reading into a trace that held one point
        LONGLONG startTime; // ms
    };
    const Case cases[] = {
        // No children: the points stay as they were.
        {"<Trace P=\"2\"/>", 1, 7},
        // No start: every "pos" is a point, the start point stays.
        {"<Trace><pos ts=\"1\"/><pos ts=\"2\"/></Trace>", 2, 7},
        // Only the first child is taken as the start point; other elements are skipped.
        {"<Trace><start ts=\"5\"/><other/><pos ts=\"1\"/><start ts=\"9\"/></Trace>", 1, 5},
        {"<Trace><start ts=\"5\"/></Trace>", 0, 5},
        // A box of other than four numbers reads as empty.
        {"<Trace><pos rt=\"1,2,3\"/></Trace>", 1, 7},
    };
    // Each case is read on top of a seed trace with start 7 and one point. The counts therefore
    // show whether a read keeps the earlier points or replaces them.
    for (const Case& c : cases) {
        CVATrace trace(context.get());
        auto seed = ParseTrace("<Trace><start ts=\"7\"/><pos rt=\"1,2,3,4\" ts=\"7\"/></Trace>");
        ASSERT_NE(seed, nullptr);
        trace.XmlExchange(FALSE, seed->element.get());
        auto xml = ParseTrace(c.xml);
        ASSERT_NE(xml, nullptr) << c.xml;
        trace.XmlExchange(FALSE, xml->element.get());
        EXPECT_EQ(trace.GetCount(), c.count) << c.xml;
        EXPECT_EQ(trace.GetStart().GetTime(), c.startTime * 10000) << c.xml;
    }
    auto bad = ParseTrace("<Trace><pos rt=\"1,2,3\"/></Trace>");
    CVATrace trace(context.get());
    trace.XmlExchange(FALSE, bad->element.get());
    // A box with three numbers gives an empty newest point rather than a partly filled one.
    EXPECT_TRUE(trace.GetNewest().IsEmpty());
}

TEST(VATrace, ReadingKeepsTheNewestPointsOnly)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    std::string xml = "<Trace><start ts=\"0\"/>";
    // Thirty more points than the limit. Only the newest kMaxPoints of them may remain after the
    // read.
    const int total = CVATrace::kMaxPoints + 30;
    for (int i = 0; i < total; ++i) {
        xml += "<pos id=\"" + std::to_string(i) + "\"/>";
    }
    xml += "</Trace>";
    auto parsed = ParseTrace(xml);
    ASSERT_NE(parsed, nullptr);
    CVATrace trace(context.get());
    trace.XmlExchange(FALSE, parsed->element.get());
    ASSERT_EQ(trace.GetCount(), CVATrace::kMaxPoints);
    // The 30 oldest ids, 0 to 29, are dropped, so the oldest kept point has id 30.
    EXPECT_EQ(trace.GetPoint(0).GetId(), 30);
    EXPECT_EQ(trace.GetNewest().GetId(), total - 1);
}

// Callers keep pointers to a trace's points (above all its newest) while the trace grows, is
// trimmed, compacted and takes over other histories: every point still in the trace keeps its place
// and its content, and no two points share one.
TEST(VATrace, PointsKeepTheirPlaceWhileTheTraceChanges)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    struct Seen {
        const CVATracePoint* at;
        LONGLONG time;
        RECT box;
        BOOL merged;
    };
    std::map<int, Seen> seen; // by id; merged points are new points
    auto check = [&](const CVATrace& trace, const char* step) {
        std::set<const CVATracePoint*> places;
        std::map<int, Seen> now;
        for (int i = 0; i < trace.GetCount(); ++i) {
            const CVATracePoint& point = trace.GetPoint(i);
            EXPECT_TRUE(places.insert(&point).second) << step << " point " << i;
            now[point.GetId()] = {&point, point.GetTime(), point.GetRect(), point.IsMerged()};
        }
        for (const auto& [id, was] : seen) {
            auto it = now.find(id);
            // Points that left the trace, changed their merged flag or were already merged are
            // skipped. Only a plain point that stays plain must keep its address, time and box.
            if (it == now.end() || it->second.merged != was.merged || was.merged)
                continue;
            EXPECT_EQ(it->second.at, was.at) << step << " id " << id;
            EXPECT_EQ(it->second.time, was.time) << step << " id " << id;
            EXPECT_EQ(std::memcmp(&it->second.box, &was.box, sizeof(RECT)), 0) << step << " id " << id;
        }
        // The snapshot is replaced after each step, so each check compares a step only with the
        // one before it.
        seen = std::move(now);
    };

    // Read: more points than a read makes room for at once.
    std::string xml = "<Trace><start ts=\"0\"/>";
    for (int i = 0; i < 50; ++i)
        xml += "<pos rt=\"" + std::to_string(i) + "," + std::to_string(i + 20) + ",10,40\" id=\"" +
               std::to_string(i) + "\" ts=\"" + std::to_string(i * 100) + "\"/>";
    xml += "</Trace>";
    auto parsed = ParseTrace(xml);
    ASSERT_NE(parsed, nullptr);
    CVATrace trace(context.get());
    trace.XmlExchange(FALSE, parsed->element.get());
    ASSERT_EQ(trace.GetCount(), 50);
    check(trace, "read");

    // Grow past the limit with raw points, compacting now and then.
    for (int i = 50; i < 50 + 2 * CVATrace::kMaxPoints; ++i) {
        const RECT box = {i % 300, 10, i % 300 + 20, 40};
        const CVATracePoint* newest = &trace.GetNewest();
        trace.AddPoint(CVATracePoint(context.get(), i * 1000000LL, i, &box, FALSE));
        ASSERT_LE(trace.GetCount(), CVATrace::kMaxPoints);
        if (trace.GetCount() > 1) {
            // After an add, the previous newest point must sit at the second-newest index at the
            // same address.
            EXPECT_EQ(&trace.GetPoint(trace.GetCount() - 2), newest) << "add " << i;
        }
        check(trace, "add");
        if (i % 7 == 0) {
            // Predict is called every seventh add, and the test expects it to compact the history
            // while leaving the newest point (id i) in place.
            trace.Predict();
            EXPECT_EQ(trace.GetNewest().GetId(), i);
            check(trace, "compact");
        }
    }

    int merged = 0;
    for (int i = 0; i < trace.GetCount(); ++i)
        merged += trace.GetPoint(i).IsMerged() && trace.GetPoint(i).GetId() >= 50 ? 1 : 0;
    // At least one merged point must exist among the ids added in the loop, which shows that
    // compaction actually ran.
    EXPECT_GT(merged, 0) << "nothing was compacted";

    // Taking over a longer history keeps the newest point where it was.
    CVATrace young(context.get());
    const RECT box = {1, 2, 3, 4};
    // Time 2^40 is later than every point in trace, and id -1 matches none of its ids.
    young.AddPoint(CVATracePoint(context.get(), 1LL << 40, -1, &box, FALSE));
    const CVATracePoint* youngNewest = &young.GetNewest();
    young.AdoptHistory(trace);
    // The adopted points go before young's own point, and the total is capped at kMaxPoints.
    ASSERT_EQ(young.GetCount(), std::min(trace.GetCount() + 1, CVATrace::kMaxPoints));
    EXPECT_EQ(&young.GetNewest(), youngNewest);
    EXPECT_EQ(young.GetNewest().GetId(), -1);
    // offset is the number of trace's oldest points that did not fit in young.
    const int offset = trace.GetCount() + 1 - young.GetCount();
    for (int i = 0; i + 1 < young.GetCount(); ++i) {
        // The adopted points are copies: the ids and times match, but the addresses differ.
        EXPECT_NE(&young.GetPoint(i), &trace.GetPoint(i + offset));
        EXPECT_EQ(young.GetPoint(i).GetId(), trace.GetPoint(i + offset).GetId());
        EXPECT_EQ(young.GetPoint(i).GetTime(), trace.GetPoint(i + offset).GetTime());
    }
    // Ids taken from trace now live at new addresses in young, so the old snapshot is dropped
    // before checking.
    seen.clear();
    check(young, "adopt");
    // Points freed by the takeover are used again without disturbing the kept ones.
    for (int i = 0; i < 40; ++i) {
        const RECT grown = {i, 2, i + 3, 4};
        young.AddPoint(CVATracePoint(context.get(), (1LL << 40) + i, 1000 + i, &grown, FALSE));
        check(young, "after adopt");
    }
}

TEST(VATrace, AgeAndDurationSaturate)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    CVATrace trace(context.get());
    // A trace with no points has a duration of 0.
    EXPECT_EQ(trace.GetDurationMs(), 0);
    const CVATracePoint start(context.get(), LLONG_MIN, 0, nullptr, FALSE);
    trace.SetStart(&start);
    context->SetFrameTime(LLONG_MAX);
    // LLONG_MAX - LLONG_MIN overflows, so the age saturates at LLONG_MAX in 100 ns units, which is
    // LLONG_MAX / 10000 ms.
    EXPECT_EQ(trace.GetAgeMs(), LLONG_MAX / 10000);
    trace.SetStart(nullptr); // no point: unchanged
    EXPECT_EQ(trace.GetStart().GetTime(), LLONG_MIN);
}

TEST(VATrace, DrawStartsANewPolylineWhereTimeJumpsBack)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // The times are 10, 20, 20, 5 and 6. Equal times continue the line, and the drop from 20 to 5
    // starts a new one.
    auto xml = ParseTrace("<Trace><start/>"
                          "<pos rt=\"0,2,0,2\" ts=\"10\"/><pos rt=\"10,12,0,2\" ts=\"20\"/>"
                          "<pos rt=\"20,22,0,2\" ts=\"20\"/><pos rt=\"30,32,10,12\" ts=\"5\"/>"
                          "<pos rt=\"40,42,10,12\" ts=\"6\"/></Trace>");
    ASSERT_NE(xml, nullptr);
    CVATrace trace(context.get());
    trace.XmlExchange(FALSE, xml->element.get());
    // The display is twice the frame size, so the centre (1,1) maps to (2,2) and the centre
    // (41,11) maps to (82,22).
    const RECT display = {0, 0, 704, 480};
    const auto steps = trace.GetDrawSteps(display, 352, 240);
    struct Expected {
        int x, y;
        BOOL line;
    };
    const Expected expected[] = {
        {2, 2, FALSE}, {22, 2, TRUE}, {42, 2, TRUE}, {62, 22, FALSE}, {82, 22, TRUE}};
    ASSERT_EQ(steps.size(), std::size(expected));
    for (size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].at.x, expected[i].x) << i;
        EXPECT_EQ(steps[i].at.y, expected[i].y) << i;
        EXPECT_EQ(steps[i].line, expected[i].line) << i;
    }
    // Draw leaves the DC's pen at the last point.
    HDC dc = CreateCompatibleDC(nullptr);
    trace.Draw(dc, display, 352, 240);
    POINT last = {};
    MoveToEx(dc, 0, 0, &last);
    EXPECT_EQ(last.x, 82);
    EXPECT_EQ(last.y, 22);
    DeleteDC(dc);
}

} // namespace va_trace_test
