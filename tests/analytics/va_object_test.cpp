/*
 * Tests how a CVAObject is read from a Region element and written back, including attribute
 * defaults and colour wrapping. It also covers how drawing choices follow the configuration and
 * the overlay switches, and the missing-style count for lost objects. For CVAObjectSet it covers
 * reading order, the read limit and painting. Each test builds its own context with MakeContext,
 * parses fixture XML with Parse and compares written text through ToText. Round trips compare a
 * second write with the first, so written output only has to be stable, not equal to the source
 * text.
 */
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_gdi_region.h"
#include "analytics/rules/va_rule_region.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"

#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace va_object_test {

// Builds a context for a 352 x 240 frame at 10 FPS with frame time 5000 and the given Seg value.
// It returns nullptr if the document fails to parse, which is why every test asserts the result
// first.
std::unique_ptr<CVAContext> MakeContext(int seg = 1)
{
    CXmlDocument document;
    const std::string xml = "<VA v=\"0\"><State w=\"352\" h=\"240\" FPS=\"10\" ts=\"5000\"/><Config Seg=\"" +
                            std::to_string(seg) + "\"/></VA>";
    if (!document.Parse(xml.c_str())) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

using va_fixtures::Parse;
using va_fixtures::ToText;

// Shared fixture read by several tests: con becomes life 40, T kind 1, P person count 3, d display
// countdown 12 and clr colour index 5. Its mt of 0 means no missing countdown. The trace holds one
// point whose box is left 100, right 150, top 60, bottom 160, and the trace starts at 2000.
const char* kRegion = "<Region con=\"40\" T=\"1\" P=\"3\" C=\"0\" d=\"12\" mt=\"0\" me=\"0\" clr=\"5\">"
                      "<Trace P=\"1\"><start ts=\"2000\"/><pos rt=\"100,150,60,160\" ts=\"4000\"/></Trace>"
                      "</Region>";

TEST(VAObject, RegionReadsWritesAndReadsBack)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    auto parsed = Parse(kRegion, "/Region");
    ASSERT_NE(parsed, nullptr);
    CVAObject object(context.get(), parsed->element.get());
    EXPECT_EQ(object.GetLife(), 40);
    EXPECT_EQ(object.GetKind(), 1);
    EXPECT_EQ(object.GetPersonCount(), 3);
    EXPECT_EQ(object.GetDisplayCountdown(), 12);
    EXPECT_EQ(object.GetColourIndex(), 5);
    ASSERT_EQ(object.GetTrace().GetCount(), 1);
    // For this object, count indexes 0 and 3 report the person count of 3, while index 2 reports
    // nothing.
    EXPECT_EQ(object.GetCount(0), 3);
    EXPECT_EQ(object.GetCount(3), 3);
    EXPECT_EQ(object.GetCount(2), 0);

    // XmlExchange with TRUE and no element writes a new element. The copy is read from that text
    // and must write the identical text.
    const std::string written = ToText(object.XmlExchange(TRUE, nullptr));
    auto again = Parse(written, "/Region");
    ASSERT_NE(again, nullptr);
    CVAObject copy(context.get(), again->element.get());
    EXPECT_EQ(ToText(copy.XmlExchange(TRUE, nullptr)), written);
}

TEST(VAObject, MissingAndOutOfRangeAttributes)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    struct Case {
        const char* xml;
        int life;
        int colour;
    };
    // The overflowing cases show the value saturates to the int range before wrapping. 99999999999
    // becomes 2147483647, and 2147483647 % 16 is 15. -99999999999 becomes -2147483648, which wraps
    // to 0. Likewise -1 wraps to 15.
    const Case cases[] = {
        {"<Region/>", 0, 0},
        {"<Region con=\"7\" clr=\"15\"/>", 7, 15},
        // The colour index picks one of 16 pens: other values wrap round.
        {"<Region clr=\"16\"/>", 0, 0},
        {"<Region clr=\"-1\"/>", 0, 15},
        {"<Region clr=\"99999999999\"/>", 0, 2147483647 % 16},
        {"<Region clr=\"-99999999999\"/>", 0, ((-2147483647 - 1) % 16 + 16) % 16},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.xml, "/Region");
        ASSERT_NE(parsed, nullptr) << c.xml;
        CVAObject object(context.get(), parsed->element.get());
        EXPECT_EQ(object.GetLife(), c.life) << c.xml;
        EXPECT_EQ(object.GetColourIndex(), c.colour) << c.xml;
        // Without a trace point there is no current point, so callers must handle a null result.
        EXPECT_EQ(object.GetCurrentPoint(), nullptr);
    }
}

TEST(VAObject, DrawingFollowsCountsFlagsAndPens)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    CVAPainter painter(context.get());
    // The window is twice the 352 x 240 frame, so box and text positions below are the frame
    // values doubled.
    const RECT window = {0, 0, 704, 480};
    auto parsed = Parse(kRegion, "/Region");
    CVAObject object(context.get(), parsed->element.get());
    CVAConfig* config = context->GetConfig();
    // Objects are shown where an object rule watches: here the whole frame.
    auto watched = Parse("<Regions><Region Points=\"0,0;704,0;704,480;0,480\"/></Regions>", "/Regions");
    // A single region spanning the full 704 x 480 window is added to the context's region union,
    // so the object counts as watched wherever it is.
    CVARuleRegionSet regions(context.get(), 2);
    regions.Load(watched->element.get());
    context->GetRegionUnion()->AddRegions(&regions);

    // With object colouring on, the pen comes from m_objectPens at the colour index (5 here). Off,
    // the person pen is used instead.
    config->m_coloringObjects = 1;
    config->m_showTrace = 1;
    config->m_showDwell = 1;
    auto drawing = object.GetDrawing(painter, window, FALSE);
    ASSERT_TRUE(drawing.visible);
    // The frame box is scaled by 2: left 100 becomes 200, right 150 becomes 300, top 60 becomes
    // 120 and bottom 160 becomes 320.
    EXPECT_EQ(drawing.box.left, 200);
    EXPECT_EQ(drawing.box.right, 300);
    EXPECT_EQ(drawing.box.top, 120);
    EXPECT_EQ(drawing.box.bottom, 320);
    EXPECT_EQ(drawing.pen, painter.m_objectPens[5]);
    EXPECT_TRUE(drawing.trace);
    EXPECT_STREQ(drawing.text.GetString(), "3"); // dwell: frame time 5 s, start 2 s
    // The text sits 2 pixels inside the box's top-left corner: (200 + 2, 120 + 2).
    EXPECT_EQ(drawing.textAt.x, 202);
    EXPECT_EQ(drawing.textAt.y, 122);

    config->m_coloringObjects = 0;
    EXPECT_EQ(object.GetDrawing(painter, window, FALSE).pen, painter.m_personPen);

    // The overlay's switches replace the configuration's once any is on.
    context->m_displayFlags.showObjectInformation = 1;
    drawing = object.GetDrawing(painter, window, FALSE);
    EXPECT_FALSE(drawing.trace);
    // The information text adds the dwell, the life from con and the missing countdown after the
    // person count.
    EXPECT_STREQ(drawing.text.GetString(), "3 Dwell 3, Con = 40 Miss = 0");
    context->m_displayFlags.Clear();

    // The missing style draws only lost objects still counting down.
    EXPECT_FALSE(object.GetDrawing(painter, window, TRUE).visible);

    // An object without a count is drawn only with the invalid-region switch.
    auto empty = Parse("<Region><Trace><start/><pos rt=\"100,150,60,160\"/></Trace></Region>", "/Region");
    CVAObject uncounted(context.get(), empty->element.get());
    EXPECT_FALSE(uncounted.GetDrawing(painter, window, FALSE).visible);
    context->m_displayFlags.showInvalidRegion = 1;
    drawing = uncounted.GetDrawing(painter, window, FALSE);
    EXPECT_TRUE(drawing.visible);
    EXPECT_EQ(drawing.pen, painter.m_unclassifiedPen);
    context->m_displayFlags.Clear();

    // Draw is expected to restore whichever pen the DC had before. Selecting the old object back
    // must return the thin blue pen that was put in first.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ before = SelectObject(dc, painter.m_thinBluePen);
    object.Draw(painter, dc, window, FALSE);
    EXPECT_EQ(SelectObject(dc, before), painter.m_thinBluePen); // the DC's pen is given back
    DeleteDC(dc);
}

TEST(VAObject, LostObjectsInTheMissingStyle)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    struct Case {
        int countdown;
        const char* box; // left,right,top,bottom in the 352 x 240 frame
        int missing;
    };
    // Only a Lost object with a positive countdown that does not touch the frame border reports
    // its person count of 3. A countdown of 0, or a box at x 0 or x 352, reports 0.
    const Case cases[] = {
        {5, "100,150,60,160", 3},
        {0, "100,150,60,160", 0},
        // At the frame border the object is at an obstacle.
        {5, "0,50,60,160", 0},
        {5, "300,352,60,160", 0},
    };
    for (const Case& c : cases) {
        const std::string xml = std::string("<Region T=\"1\" P=\"3\" mt=\"") + std::to_string(c.countdown) +
                                "\"><Trace><start/><pos rt=\"" + c.box + "\"/></Trace></Region>";
        auto parsed = Parse(xml, "/Region");
        CVAObject object(context.get(), parsed->element.get());
        object.SetClassification(CVAObject::Lost);
        EXPECT_EQ(object.GetMissingCount(0), c.missing) << xml;
        // A Confirmed object reports no missing count, whatever its countdown or box.
        object.SetClassification(CVAObject::Confirmed);
        EXPECT_EQ(object.GetMissingCount(0), 0) << xml;
    }
}

TEST(VAObject, SkeletonDataObjects)
{
    // Seg 10 is passed for this skeleton-data test, in place of the default 1.
    auto context = MakeContext(10);
    ASSERT_NE(context, nullptr);
    CVAPainter painter(context.get());
    auto parsed =
        Parse("<Region><SkeTrace><ske s=\"1\" cx=\"50\" cy=\"60\"/></SkeTrace></Region>", "/Region");
    CVAObject object(context.get(), parsed->element.get());
    // The skeleton point's s value is reported as count index 2, and its cx gives the current
    // point's centre.
    EXPECT_EQ(object.GetCount(2), 1);
    ASSERT_NE(object.GetCurrentPoint(), nullptr);
    EXPECT_EQ(object.GetCurrentPoint()->GetCentre().x, 50);
    const auto drawing = object.GetDrawing(painter, RECT{0, 0, 352, 240}, FALSE);
    EXPECT_TRUE(drawing.skeleton);
    HDC dc = CreateCompatibleDC(nullptr);
    // Drawing a skeleton object has no expectation here. Only that the call completes is checked.
    object.Draw(painter, dc, RECT{0, 0, 352, 240}, FALSE);
    DeleteDC(dc);
}

TEST(VAObject, ColourIndexAdvancesPerObjectAndWraps)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // Each test starts with the counter at 0.
    for (int i = 0; i < 20; ++i) {
        CVAObject object(context.get());
        // Objects built without XML take successive colour indexes modulo 16, so the 17th object
        // (i = 16) gets 0 again. They also start with a life of 10.
        EXPECT_EQ(object.GetColourIndex(), i % 16) << i;
        EXPECT_EQ(object.GetLife(), 10);
    }
}

TEST(VAObjectSet, PainterDrawsCurrentAndMissingObjects)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    auto parsed = Parse(std::string("<RegionSet>") + kRegion + "</RegionSet>", "/RegionSet");
    CVAObjectSet current(context.get());
    // Both sets read the same RegionSet, so each holds one copy of kRegion.
    current.XmlExchange(FALSE, parsed->element.get());
    CVAObjectSet missing(context.get());
    missing.XmlExchange(FALSE, parsed->element.get());
    // Marking this copy Lost puts it in the missing path, but its mt of 0 keeps it from being
    // drawn.
    missing.GetAt(0).SetClassification(CVAObject::Lost);
    CVAPainter painter(context.get());
    HDC dc = CreateCompatibleDC(nullptr);
    painter.BeginPaint(dc, RECT{0, 0, 704, 480});
    // The lost object has no missing countdown: only the current one is drawn. Both leave the
    // painter's trace pen selected.
    painter.DrawObjects(&current, &missing);
    // Passing null sets must not fail, and it leaves the same pen state as the call with sets.
    painter.DrawObjects(nullptr, nullptr);
    // SelectObject returns the pen that was selected before, which is how the test sees that the
    // trace pen was left in the DC.
    EXPECT_EQ(SelectObject(dc, painter.m_alarmPen), painter.m_tracePen);
    painter.EndPaint();
    DeleteDC(dc);
}

TEST(VAObjectSet, ContextHoldsFourSetsAndAPainter)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->GetPainter(), nullptr);
    CVAObjectSet* sets[] = {context->GetCurrentObjects(), context->GetSecondObjects(),
                            context->GetPreviousObjects(), context->GetMissingObjects()};
    for (CVAObjectSet* set : sets) {
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->GetCount(), 0);
    }
    auto parsed = Parse(std::string("<RegionSet>") + kRegion + "</RegionSet>", "/RegionSet");
    context->GetCurrentObjects()->XmlExchange(FALSE, parsed->element.get());
    CVAObjectSet* current = context->GetCurrentObjects();
    // Swapping makes the old current set the previous set (the same pointer) and leaves an empty
    // current set. The second swap's result is not checked.
    context->SwapObjectSets();
    EXPECT_EQ(context->GetPreviousObjects(), current);
    EXPECT_EQ(context->GetPreviousObjects()->GetCount(), 1);
    EXPECT_EQ(context->GetCurrentObjects()->GetCount(), 0);
    context->SwapObjectSets();
    // The context's painter draws the context's sets.
    HDC dc = CreateCompatibleDC(nullptr);
    CVAPainter* painter = context->GetPainter();
    painter->BeginPaint(dc, RECT{0, 0, 704, 480});
    // Called without arguments, DrawObjects uses the context's own sets.
    painter->DrawObjects();
    EXPECT_EQ(SelectObject(dc, painter->m_alarmPen), painter->m_tracePen);
    painter->EndPaint();
    DeleteDC(dc);
}

TEST(VAObjectSet, RegionSetReadsRegionsInOrderAndIgnoresOthers)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // Children that are not Region are skipped, and the order of the Regions is kept. The con
    // values of 1, 2 and 3 show up as lives i + 1.
    auto parsed = Parse("<RegionSet><Region con=\"1\"/><Comment/><Region con=\"2\"/><Region con=\"3\"/>"
                        "</RegionSet>",
                        "/RegionSet");
    ASSERT_NE(parsed, nullptr);
    CVAObjectSet set(context.get());
    set.XmlExchange(FALSE, parsed->element.get());
    ASSERT_EQ(set.GetCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(set.GetAt(i).GetLife(), i + 1);
    }
    const std::string written = ToText(set.XmlExchange(TRUE, nullptr));
    auto again = Parse(written, "/RegionSet");
    CVAObjectSet copy(context.get());
    copy.XmlExchange(FALSE, again->element.get());
    EXPECT_EQ(ToText(copy.XmlExchange(TRUE, nullptr)), written);

    CVAPainter painter(context.get());
    HDC dc = CreateCompatibleDC(nullptr);
    // Drawing the set has no expectation. Only that the call completes is checked.
    set.Draw(painter, dc, RECT{0, 0, 352, 240}, FALSE);
    DeleteDC(dc);
}

TEST(VAObjectSet, ReadingStopsAtTheObjectLimit)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    std::string xml = "<RegionSet>";
    // The document holds 10 Regions more than the limit, with con equal to each Region's position.
    for (int i = 0; i < CVAObjectSet::kMaxReadObjects + 10; ++i) {
        xml += "<Region con=\"" + std::to_string(i) + "\"/>";
    }
    xml += "</RegionSet>";
    auto parsed = Parse(xml, "/RegionSet");
    ASSERT_NE(parsed, nullptr);
    CVAObjectSet set(context.get());
    set.XmlExchange(FALSE, parsed->element.get());
    ASSERT_EQ(set.GetCount(), CVAObjectSet::kMaxReadObjects);
    // The last kept object has con kMaxReadObjects - 1, so reading keeps the first kMaxReadObjects
    // Regions and drops the extra ones at the end.
    EXPECT_EQ(set.GetAt(CVAObjectSet::kMaxReadObjects - 1).GetLife(), CVAObjectSet::kMaxReadObjects - 1);
}

} // namespace va_object_test
