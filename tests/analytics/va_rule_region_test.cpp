/*
 * Checks how a rule region turns a points text into a capped list of integer points, closes areas
 * and picks a label point, and how it maps those points into image and window coordinates with GDI
 * regions built from them. It also checks how a region set reads, writes, counts, labels and draws
 * its regions. ParsePoints needs no context, but Load needs one to map plane points onto the
 * context's image: plane point 704,480 lands on 352,240. ScaleToWindow must follow Load before
 * window points or the window region are read, and the set's drawing calls use those window
 * points.
 */
#include "analytics/rules/va_rule_region.h"

#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"

#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace va_rule_region_test {

// Types given to the constructors. An area of type 2 is closed back to its first point when it has
// three or more points; a line of type 1 is left open, and so is a two-point area.
constexpr int kAreaType = 2;
constexpr int kLineType = 1;

// Every context-bound test here uses a 352 by 240 image, so plane points are halved on their way
// to image points.
std::unique_ptr<CVAContext> MakeContext()
{
    return va_fixtures::MakeContext(352, 240);
}

using va_fixtures::Parse;
using va_fixtures::ToText;

TEST(VARuleRegion, ParsesPointsText)
{
    // One case per points text, giving the points expected after parsing in order and the index of
    // the label point.
    struct Case {
        const char* text;
        int type;
        std::vector<POINT> points;
        int labelIndex;
    };
    // Parsing stops at the first segment with no comma or nothing before the comma, and keeps the
    // points before it. Spaces around numbers are allowed, and a field that starts with a letter,
    // as in x1, reads as 0. The clamp keeps x within -176..880 and y within -120..600. The label
    // goes to the point nearest the origin, and a tie goes to the first: 3,4 beats the equally
    // near 4,3.
    const Case cases[] = {
        {"10,10;100,10;100,100", kAreaType, {{10, 10}, {100, 10}, {100, 100}, {10, 10}}, 0},
        {"10,10;100,10;100,100;10,10", kAreaType, {{10, 10}, {100, 10}, {100, 100}, {10, 10}}, 0},
        {"10,10;100,10;100,100", kLineType, {{10, 10}, {100, 10}, {100, 100}}, 0},
        {"100,50;300,50", kAreaType, {{100, 50}, {300, 50}}, 0},
        {",5;1,2", kAreaType, {}, 0},
        {"", kAreaType, {}, 0},
        {"5,5;;6,6", kLineType, {{5, 5}}, 0},
        {"5,5;abc;6,6", kLineType, {{5, 5}}, 0},
        {"5,5;7", kLineType, {{5, 5}}, 0},
        {"50,50;3,4;4,3;9,9", kLineType, {{50, 50}, {3, 4}, {4, 3}, {9, 9}}, 1},
        // Points are kept within the plane grown by a quarter plane on every side.
        {"99999999999,-99999999999;1,1", kLineType, {{880, -120}, {1, 1}}, 1},
        {"-5000,700;800,-9", kLineType, {{-176, 600}, {800, -9}}, 0},
        {" 7 , 8 ;x1,2", kLineType, {{7, 8}, {0, 2}}, 1},
    };
    for (const Case& c : cases) {
        // A null context is enough for ParsePoints and for the getters used in this loop.
        CVARuleRegion region(nullptr, c.type);
        // ParsePoints returns the number of points kept, which must equal GetPointCount.
        EXPECT_EQ(region.ParsePoints(c.text), static_cast<int>(c.points.size())) << c.text;
        // Asserted because the loop below indexes GetPoints up to the expected count.
        ASSERT_EQ(region.GetPointCount(), static_cast<int>(c.points.size())) << c.text;
        for (size_t i = 0; i < c.points.size(); ++i) {
            EXPECT_EQ(region.GetPoints()[i].x, c.points[i].x) << c.text << " " << i;
            EXPECT_EQ(region.GetPoints()[i].y, c.points[i].y) << c.text << " " << i;
        }
        EXPECT_EQ(region.GetLabelIndex(), c.labelIndex) << c.text;
    }
}

TEST(VARuleRegion, KeepsAtMostTwentyFourPoints)
{
    // Thirty points, from 10,20 up to 39,49, each followed by a semicolon.
    std::string text;
    for (int i = 0; i < 30; ++i) {
        text += std::to_string(10 + i) + "," + std::to_string(20 + i) + ";";
    }
    CVARuleRegion line(nullptr, kLineType);
    // Only the first 24 are kept, so the last is point 23, with x = 10 + 23 = 33.
    EXPECT_EQ(line.ParsePoints(text.c_str()), 24);
    EXPECT_EQ(line.GetPoints()[23].x, 33);
    // An unclosed 24-point polygon keeps 24 points, the last replaced by the first.
    CVARuleRegion area(nullptr, kAreaType);
    EXPECT_EQ(area.ParsePoints(text.c_str()), 24);
    // The closing copy of 10,20 takes the 24th slot instead of 33,43.
    EXPECT_EQ(area.GetPoints()[23].x, 10);
    EXPECT_EQ(area.GetPoints()[23].y, 20);
    // A very long text of points is read no further than needed.
    std::string longText;
    for (int i = 0; i < 100000; ++i) {
        longText += "1,1;";
    }
    // The cap also holds for 100000 pairs: the call returns 24.
    EXPECT_EQ(line.ParsePoints(longText.c_str()), 24);
}

TEST(VARuleRegion, ScalesToImageAndWindow)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // PR and PD fill the position register and dwell; the points are the four corners of the 704
    // by 480 plane.
    auto parsed = Parse("<Region PR=\"3\" PD=\"7\" Points=\"0,0;704,0;704,480;0,480\"/>", "/Region");
    ASSERT_NE(parsed, nullptr);
    CVARuleRegion region(context.get(), kAreaType);
    EXPECT_TRUE(region.Load(parsed->element.get()));
    EXPECT_EQ(region.GetPosRegister(), 3);
    EXPECT_EQ(region.GetPosDwell(), 7);
    // Four corners plus the closing copy of the first.
    ASSERT_EQ(region.GetPointCount(), 5);
    // Plane point 704,480 is halved onto the 352 by 240 image.
    EXPECT_EQ(region.GetImagePoints()[2].x, 352);
    EXPECT_EQ(region.GetImagePoints()[2].y, 240);
    ASSERT_NE(region.GetImageRegion(), nullptr);
    // 100,100 lies inside the image region, while 400,100 lies past its right edge at 352.
    EXPECT_TRUE(PtInRegion(region.GetImageRegion(), 100, 100));
    EXPECT_FALSE(PtInRegion(region.GetImageRegion(), 400, 100));
    // A window 176 by 120 at offset 10,20: image point 0,0 maps to the window's top left, and
    // 352,240 maps to its bottom right, 186,140.
    const RECT window{10, 20, 186, 140};
    region.ScaleToWindow(&window);
    EXPECT_EQ(region.GetWindowPoints()[0].x, 10);
    EXPECT_EQ(region.GetWindowPoints()[0].y, 20);
    EXPECT_EQ(region.GetWindowPoints()[2].x, 186);
    EXPECT_EQ(region.GetWindowPoints()[2].y, 140);
    ASSERT_NE(region.GetWindowRegion(), nullptr);
    EXPECT_TRUE(PtInRegion(region.GetWindowRegion(), 50, 50));
    // Extreme plane coordinates and rectangles are clamped, not overflowed.
    CVARuleRegion extreme(context.get(), kLineType);
    // SetPointsText stores the text, and Load(nullptr) parses it instead of reading an element.
    extreme.SetPointsText(CString("2147483647,-2147483648;1,1"));
    EXPECT_TRUE(extreme.Load(nullptr));
    const RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    extreme.ScaleToWindow(&huge);
    // The points are kept within the plane grown by a quarter plane on every side, so the regions
    // built from them stay small: an area of such points and a huge window build at once.
    EXPECT_EQ(extreme.GetPoints()[0].x, 880);
    EXPECT_EQ(extreme.GetPoints()[0].y, -120);
    CVARuleRegion area(context.get(), kAreaType);
    area.SetPointsText(CString("-2147483648,-2147483648;2147483647,-2147483648;2147483647,2147483647"));
    ASSERT_TRUE(area.Load(nullptr));
    RECT box;
    // The clamped plane, -176..880 by -120..600, halved gives -88..440 by -60..300; one is added
    // for the exclusive right and bottom. A width above 500 (here up to 528) shows the clamp kept
    // most of the span.
    GetRgnBox(area.GetImageRegion(), &box);
    EXPECT_GE(box.left, -88);
    EXPECT_GE(box.top, -60);
    EXPECT_LE(box.right, 440 + 1);
    EXPECT_LE(box.bottom, 300 + 1);
    EXPECT_GT(box.right - box.left, 500);
    // The window region must still be built from these points into an INT_MIN..INT_MAX window.
    area.ScaleToWindow(&huge);
    ASSERT_NE(area.GetWindowRegion(), nullptr);
}

TEST(VARuleRegion, LoadResultByTypeAndPoints)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    struct Case {
        int type;
        const char* points;
        bool loaded;
    };
    // A line loads from two points, while an area needs three; an empty text loads neither.
    const Case cases[] = {
        {kLineType, "10,10", false},
        {kLineType, "10,10;20,20", true},
        {kAreaType, "10,10;20,20", false},
        {kAreaType, "10,10;20,20;10,30", true},
        {kAreaType, "", false},
        {kLineType, "", false},
    };
    for (const Case& c : cases) {
        CVARuleRegion region(context.get(), c.type);
        // Load(nullptr) parses the stored text.
        region.SetPointsText(CString(c.points));
        EXPECT_EQ(region.Load(nullptr) != FALSE, c.loaded) << c.type << " " << c.points;
    }
}

TEST(VARuleRegionSet, XmlRoundTrip)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // The Other child is not a Region and is skipped, and the second Region has a single point.
    const char* text = "<Regions><Region PR=\"1\" PD=\"2\" Points=\"10,10;100,10;100,100\"/>"
                       "<Other/><Region PR=\"0\" PD=\"5\" Points=\"5,5\"/></Regions>";
    auto parsed = Parse(text, "/Regions");
    ASSERT_NE(parsed, nullptr);
    CVARuleRegionSet set(context.get(), kAreaType);
    // FALSE reads from the element; TRUE writes a new element and returns it.
    set.XmlExchange(FALSE, parsed->element.get());
    // The unusable region read from XML stays in the set.
    ASSERT_EQ(set.GetCount(), 2);
    const std::string written = ToText(set.XmlExchange(TRUE, nullptr));
    // Each region is written with PR, PD and Points in that order and a space before the
    // self-closing slash, and the Other child is gone.
    EXPECT_EQ(written, "<Regions><Region PR=\"1\" PD=\"2\" Points=\"10,10;100,10;100,100\" />"
                       "<Region PR=\"0\" PD=\"5\" Points=\"5,5\" /></Regions>");
    auto reparsed = Parse(written, "/Regions");
    ASSERT_NE(reparsed, nullptr);
    CVARuleRegionSet again(context.get(), kAreaType);
    // Load succeeds even with the one-point region present, and the area's three points come back
    // as four.
    EXPECT_TRUE(again.Load(reparsed->element.get()));
    ASSERT_EQ(again.GetCount(), 2);
    EXPECT_EQ(again.GetAt(0)->GetPointCount(), 4);
    EXPECT_EQ(again.GetAt(0)->GetPosDwell(), 2);
    EXPECT_EQ(again.GetAt(1)->GetPosDwell(), 5);
}

TEST(VARuleRegionSet, BoundsAndEmptyInput)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // A thousand regions, far beyond the set's cap.
    std::string many = "<Regions>";
    for (int i = 0; i < 1000; ++i) {
        many += "<Region Points=\"1,1;2,2;3,1\"/>";
    }
    many += "</Regions>";
    struct Case {
        std::string text;
        int count;
    };
    // Text and comment nodes add nothing, while a bare Region with no points still counts. Load's
    // result follows whether any region was kept.
    const Case cases[] = {
        {"<Regions/>", 0},
        {"<Regions>text<!-- c --></Regions>", 0},
        {"<Regions><Region/></Regions>", 1},
        {many, CVARuleRegionSet::kMaxRegions},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text, "/Regions");
        ASSERT_NE(parsed, nullptr);
        CVARuleRegionSet set(context.get(), kAreaType);
        EXPECT_EQ(set.Load(parsed->element.get()) != FALSE, c.count > 0);
        EXPECT_EQ(set.GetCount(), c.count);
        // The label point exists exactly when the set holds a region.
        EXPECT_EQ(set.GetLabelPoint() == nullptr, c.count == 0);
    }
    CVARuleRegionSet none(context.get(), kAreaType);
    // A null element loads nothing, and the label angle of an empty set is 0.
    EXPECT_FALSE(none.Load(nullptr));
    EXPECT_EQ(none.GetLabelAngle(), 0);
}

TEST(VARuleRegionSet, ScaleOnlyOnNewRectangleAndLabel)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    auto parsed = Parse("<Regions><Region Points=\"704,480;0,0;0,480\"/></Regions>", "/Regions");
    ASSERT_NE(parsed, nullptr);
    CVARuleRegionSet set(context.get(), kLineType);
    ASSERT_TRUE(set.Load(parsed->element.get()));
    // The label sits at the point nearest the origin. The segment back to the previous point is
    // flatter than the one down to the next and longer than it, so the label follows it.
    EXPECT_EQ(set.GetAt(0)->GetLabelIndex(), 1);
    // -342 fits the slope 480/704 of that segment, about 34.3 degrees, counted in tenths.
    EXPECT_EQ(set.GetLabelAngle(), -342);
    const RECT window{0, 0, 352, 240};
    // ScaleToWindow returns TRUE only when the rectangle differs from the last one scaled to, so
    // the repeat returns FALSE.
    EXPECT_TRUE(set.ScaleToWindow(&window));
    EXPECT_FALSE(set.ScaleToWindow(&window));
    ASSERT_NE(set.GetLabelPoint(), nullptr);
    // The label point is plane point 0,0, which stays at x 0 in a window the size of the image.
    EXPECT_EQ(set.GetLabelPoint()->x, 0);
    const RECT other{0, 0, 704, 480};
    // A new rectangle rescales: a 704 by 480 window maps plane point 704,480 back to 704.
    EXPECT_TRUE(set.ScaleToWindow(&other));
    EXPECT_EQ(set.GetAt(0)->GetWindowPoints()[0].x, 704);
}

TEST(VARuleRegionSet, DrawsLinesAndFrames)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // A 100 by 100 memory bitmap to draw into, with the stock black pen selected so that its
    // return can be checked.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 100, 100);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HBRUSH brush = CreateSolidBrush(RGB(0, 255, 0));
    HGDIOBJ before = SelectObject(dc, GetStockObject(BLACK_PEN));

    // A horizontal line at plane y 96, which is 96 * 100 / 480 = 20 in the window, plus a
    // one-point region.
    auto lines =
        Parse("<Regions><Region Points=\"0,96;704,96\"/><Region Points=\"5,5\"/></Regions>", "/Regions");
    CVARuleRegionSet lineSet(context.get(), kLineType);
    lineSet.Load(lines->element.get());
    const RECT window{0, 0, 100, 100};
    lineSet.ScaleToWindow(&window);
    lineSet.DrawPolylines(dc, pen);
    // Pixel 50,20 lies on the drawn line.
    EXPECT_EQ(GetPixel(dc, 50, 20), RGB(255, 0, 0));
    EXPECT_EQ(SelectObject(dc, before), GetStockObject(BLACK_PEN)); // the DC's pen is given back

    // The rectangle 140..560 by 96..384 maps to about 20..80 on both axes of the window.
    auto areas = Parse("<Regions><Region Points=\"140,96;560,96;560,384;140,384\"/></Regions>", "/Regions");
    CVARuleRegionSet areaSet(context.get(), kAreaType);
    areaSet.Load(areas->element.get());
    areaSet.ScaleToWindow(&window);
    areaSet.FrameRegions(dc, brush);
    // FrameRegions only outlines with the brush: the left edge near x 20 is green, but the inside
    // at 50,50 is not filled.
    EXPECT_EQ(GetPixel(dc, 20, 50), RGB(0, 255, 0));
    EXPECT_NE(GetPixel(dc, 50, 50), RGB(0, 255, 0));

    // The original bitmap goes back into the DC before the bitmap and DC are deleted.
    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteObject(pen);
    DeleteObject(brush);
    DeleteDC(dc);
}

} // namespace va_rule_region_test
