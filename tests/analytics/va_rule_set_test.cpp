/*
 * Exercises a rule set read from an XML document: which class the factory makes for each type, the
 * display names of types, and the order, colours and cap of rules read from RuleSet children,
 * along with how they are written back. Drawing then goes through the context's painter, which
 * draws only between BeginPaint and EndPaint. The tests also check the context's region union,
 * which each loaded set feeds with its rules' regions and which decides whether an object touches
 * a watched area and is therefore drawn. Extreme coordinates are checked to stay near the picture,
 * and object boxes are checked pixel by pixel.
 */
#include "analytics/rules/va_rule_set.h"

#include "analytics/external/va_external_rule.h"
#include "analytics/face/va_face_rule.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/rules/va_customer_presence_rule.h"
#include "analytics/rules/va_detector_rules.h"
#include "analytics/rules/va_dwell_rules.h"
#include "analytics/rules/va_gdi_region.h"
#include "analytics/rules/va_occupancy_rules.h"
#include "analytics/rules/va_rule_region.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "platform/gdi/gdi.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <string>

namespace va_rule_set_test {

using va_fixtures::CountColour;
using va_fixtures::MakeContext;
using va_fixtures::Parse;
using va_fixtures::ToText;

// Builds one Rule element in exactly the form the writer produces: name R plus the type, the type
// in RT, one Region with the given points, then any extra children such as Data. The write-back
// test compares against this text character by character.
std::string RuleText(int type, const std::string& points, const std::string& rest = "")
{
    return "<Rule N=\"R" + std::to_string(type) + "\" RT=\"" + std::to_string(type) +
           "\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" Points=\"" + points +
           "\" /></Regions>" + rest + "</Rule>";
}

// Rules are read through the constructor that takes an element; the result is null when the text
// does not parse.
std::unique_ptr<CVARuleSet> ReadRuleSet(CVAContext* context, const std::string& children)
{
    auto parsed = Parse("<RuleSet>" + children + "</RuleSet>", "/RuleSet");
    if (parsed == nullptr || parsed->element == nullptr) {
        return nullptr;
    }
    return std::make_unique<CVARuleSet>(context, parsed->element.get());
}

// Each table entry checks the dynamic type of a factory rule, so a null rule fails the check.
template <typename Rule> bool IsRuleOf(CVARule* rule)
{
    return dynamic_cast<Rule*>(rule) != nullptr;
}

// The class the factory makes for each rule type of this build.
const std::map<int, bool (*)(CVARule*)> kRuleClasses = {
    {1, IsRuleOf<CVATripwireRule>},    {2, IsRuleOf<CVAOccupancyCountRule>},
    {3, IsRuleOf<CVALoiteringRule>},   {4, IsRuleOf<CVAAdvancedMotionRule>},
    {5, IsRuleOf<CVADensityRule>},     {6, IsRuleOf<CVAAppearingObjectRule>},
    {7, IsRuleOf<CVASceneChangeRule>}, {8, IsRuleOf<CVASceneChangeRule>},
    {9, IsRuleOf<CVATripwireRule>},    {10, IsRuleOf<CVAPersonCountingRule>},
    {11, IsRuleOf<CVADwellRule>},      {12, IsRuleOf<CVAExternalRule>},
    {14, IsRuleOf<CVAFaceRule>},       {16, IsRuleOf<CVACustomerPresenceRule>},
};

TEST(VARuleSet, FactoryMakesTheClassesOfThisBuild)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    CVARuleSet set(context.get(), nullptr); // the registry road keeps nothing
    EXPECT_EQ(set.GetCount(), 0);
    // The sweep goes past both ends of the table so that types without a class are covered too.
    for (int type = -1; type <= 20; ++type) {
        std::unique_ptr<CVARule> rule = set.CreateRule(type);
        const auto made = kRuleClasses.find(type);
        if (made == kRuleClasses.end()) {
            // 0, 13, 15, 17 and every number outside the table have no class.
            EXPECT_EQ(rule, nullptr) << type;
            continue;
        }
        // This is checked before the null assertion, so a wrong class and a missing rule both
        // report the type.
        EXPECT_TRUE(made->second(rule.get())) << type;
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->GetType(), type);
        // Every rule the factory makes starts with an empty region set rather than a null one.
        ASSERT_NE(rule->GetRegionSet(), nullptr);
        EXPECT_EQ(rule->GetRegionSet()->GetCount(), 0);
    }
}

TEST(VARuleSet, RuleTypeNames)
{
    // Indexed by type from 0 to 17, so kRuleTypeCount must match these 18 names.
    const char* names[] = {"Unknown",
                           "Tripwire",
                           "Occupancy Count",
                           "Loitering Alarm",
                           "Advanced Motion Alarm",
                           "Density Alarm",
                           "Appearing Object",
                           "Disappearing Object",
                           "Scene Change",
                           "Multiple Tripwire",
                           "Overhead Person Counting",
                           "Advanced Dwell/Loitering",
                           "External",
                           "Heatmap",
                           "Face Recognition",
                           "Edge Analytics",
                           "Customer Not Present (Simple)",
                           "Hybrid Alarm"};
    for (int type = 0; type < CVARuleSet::kRuleTypeCount; ++type) {
        EXPECT_STREQ(GetRuleTypeName(type).GetString(), names[type]) << type;
    }
    // Types past the table, and negative ones, fall back to Unknown.
    EXPECT_STREQ(GetRuleTypeName(18).GetString(), "Unknown");
    EXPECT_STREQ(GetRuleTypeName(-1).GetString(), "Unknown");
}

TEST(VARuleSet, ReadsKnownRulesInOrderWithTheirColours)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    // A heat map (13) and an edge-analytics rule (15) have no class, a rule without "RT" is
    // type 0: all are skipped, as are children of other names.
    auto set = ReadRuleSet(context.get(), RuleText(1, "100,240;600,240") + RuleText(13, "1,1;9,9;1,9") +
                                              "<Comment/>" + RuleText(15, "1,1;9,9;1,9") + "<Rule N=\"x\"/>" +
                                              RuleText(3, "10,10;100,10;100,100"));
    ASSERT_NE(set, nullptr);
    // Only types 1 and 3 survive, and colours go by position among the kept rules: the type 3
    // rule, fifth child, still takes colour 1.
    ASSERT_EQ(set->GetCount(), 2);
    EXPECT_EQ(set->GetAt(0)->GetType(), 1);
    EXPECT_EQ(set->GetAt(0)->GetColor(), 0xFFDF80u);
    EXPECT_EQ(set->GetAt(1)->GetType(), 3);
    EXPECT_EQ(set->GetAt(1)->GetColor(), 0x80FF9Fu);
    // These two rules make the set ask for object tracking and count as visible.
    EXPECT_TRUE(set->NeedsObjectTracking());
    EXPECT_TRUE(set->IsAnyRuleVisible());
    // Rules read from a document carry no alarm until evaluated.
    EXPECT_EQ(set->TickRules(), 0);
    EXPECT_EQ(set->GetAlarmFlag(0), 0);
}

TEST(VARuleSet, KeepsAtMostSixteenRulesAndCyclesNoColour)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    std::string children;
    // Twenty identical rules, four over the cap.
    for (int i = 0; i < 20; ++i) {
        children += RuleText(4, "1,1;50,1;50,50");
    }
    auto set = ReadRuleSet(context.get(), children);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetCount(), CVARuleSet::kMaxRules);
    for (int i = 0; i < CVARuleSet::kMaxRules; ++i) {
        // Each kept rule takes the colour of its own index, from 0 to 15.
        EXPECT_EQ(set->GetAt(i)->GetColor(), CVARuleSet::GetRuleColour(i)) << i;
    }
    EXPECT_EQ(CVARuleSet::GetRuleColour(15), 0x80FFDFu);
}

TEST(VARuleSet, WritesEveryRuleBackElementByElement)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    // Each Data child fills the values of its rule type: Entry and Exit for tripwires, C for
    // loitering and motion, and C and M for dwell.
    const std::string rules[] = {
        RuleText(1, "100,240;600,240", "<Data Entry=\"3\" Exit=\"1\" />"),
        RuleText(3, "10,10;100,10;100,100;10,10", "<Data C=\"45\" />"),
        RuleText(4, "10,10;100,10;100,100;10,10", "<Data C=\"2\" />"),
        RuleText(9, "1,1;200,1", "<Data Entry=\"0\" Exit=\"0\" />"),
        RuleText(11, "10,10;100,10;100,100;10,10", "<Data C=\"12\" M=\"40\" />"),
    };
    std::string children;
    for (const std::string& rule : rules) {
        children += rule;
    }
    auto set = ReadRuleSet(context.get(), children);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetCount(), 5);
    // The cast to a reference throws if the factory made another class, which fails the test.
    EXPECT_EQ(dynamic_cast<CVALoiteringRule&>(*set->GetAt(1)).GetDensity(), 45);
    EXPECT_EQ(dynamic_cast<CVAAdvancedMotionRule&>(*set->GetAt(2)).GetCount(), 2);
    EXPECT_EQ(dynamic_cast<CVADwellRule&>(*set->GetAt(4)).GetAverageDwell(), 12);
    EXPECT_EQ(dynamic_cast<CVADwellRule&>(*set->GetAt(4)).GetMaximumDwell(), 40);

    for (int i = 0; i < set->GetCount(); ++i) {
        // Each rule writes an element equal to its source text, with attributes and children in
        // the same order.
        EXPECT_EQ(ToText(set->GetAt(i)->XmlExchange(TRUE, nullptr)), rules[i]) << i;
    }
    // The whole set writes a RuleSet that wraps the rules in their read order.
    EXPECT_EQ(ToText(set->XmlExchange(TRUE, nullptr)), "<RuleSet>" + children + "</RuleSet>");
}

TEST(VARuleSet, RulesWithoutRegionsDrawAndWriteAnEmptySet)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    // Rules with no Regions child: a tripwire, a dwell rule, and a motion rule that has only Data.
    auto set = ReadRuleSet(context.get(), "<Rule N=\"a\" RT=\"1\" E=\"1\"/><Rule N=\"b\" RT=\"11\" E=\"1\"/>"
                                          "<Rule N=\"c\" RT=\"4\" E=\"1\"><Data C=\"1\"/></Rule>");
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetCount(), 3);
    for (int i = 0; i < set->GetCount(); ++i) {
        ASSERT_NE(set->GetAt(i)->GetRegionSet(), nullptr);
        // A missing Regions child leaves an empty set rather than none.
        EXPECT_EQ(set->GetAt(i)->GetRegionSet()->GetCount(), 0);
    }
    // Each draws only its status text, as an on-screen message.
    CVAPainter* painter = context->GetPainter();
    HDC dc = CreateCompatibleDC(nullptr);
    painter->BeginPaint(dc, RECT{0, 0, 704, 480});
    painter->DrawRules(set.get());
    // One message per rule, in rule order; the second carries rule colour 1.
    EXPECT_EQ(painter->GetMessageCount(), 3);
    EXPECT_STREQ(painter->GetMessage(0).m_text.GetString(), "[a - Active] ");
    EXPECT_EQ(painter->GetMessage(1).m_colour, CVARuleSet::GetRuleColour(1));
    painter->EndPaint();
    DeleteDC(dc);
    // Writing back fills in absent values: OT 0, an empty Regions element and a Data with zero
    // Entry and Exit.
    EXPECT_EQ(ToText(set->GetAt(0)->XmlExchange(TRUE, nullptr)),
              "<Rule N=\"a\" RT=\"1\" OT=\"0\" A=\"0\" D=\"\" E=\"1\"><Regions /><Data Entry=\"0\" "
              "Exit=\"0\" /></Rule>");
}

TEST(VARuleSet, PainterDrawsTheVisibleRulesOnItsPaint)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    auto set = ReadRuleSet(context.get(),
                           RuleText(1, "0,400;704,400") + RuleText(3, "400,100;600,100;600,200;400,200"));
    ASSERT_NE(set, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    // A 704 by 480 bitmap matching the context's image size; it reads black where nothing is
    // drawn.
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 704, 480);
    HGDIOBJ old = SelectObject(dc, bitmap);
    CVAPainter* painter = context->GetPainter();

    // Outside a paint nothing is drawn.
    painter->DrawRules(set.get());
    // The tripwire's line would pass through 350,400, yet that pixel stays black.
    EXPECT_EQ(GetPixel(dc, 350, 400), RGB(0, 0, 0));

    painter->BeginPaint(dc, RECT{0, 0, 704, 480});
    // A null set is accepted.
    painter->DrawRules(nullptr);
    painter->DrawRules(set.get());
    // The tripwire's line in colour 0, the loitering area framed in colour 1.
    EXPECT_GT(CountColour(dc, RECT{340, 396, 360, 405}, CVARuleSet::GetRuleColour(0)), 20);
    EXPECT_GT(CountColour(dc, RECT{396, 140, 405, 160}, CVARuleSet::GetRuleColour(1)), 20);
    EXPECT_GT(CountColour(dc, RECT{595, 140, 604, 160}, CVARuleSet::GetRuleColour(1)), 20);
    EXPECT_EQ(GetPixel(dc, 500, 150), RGB(0, 0, 0));
    // Both labels sit at their regions: no message is left for the bottom of the picture.
    EXPECT_EQ(painter->GetMessageCount(), 0);
    // The painter's trace pen is still the DC's pen.
    EXPECT_EQ(SelectObject(dc, painter->m_alarmPen), painter->m_tracePen);
    painter->EndPaint();
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

// An object touches the union when its box, held to the frame's neighbourhood, shares a pixel with
// it: the same answer as intersecting a region made of the box with the union, at every edge.
TEST(VARuleSet, ObjectTouchesTheUnionWhereItsBoxSharesAPixel)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    auto set = ReadRuleSet(context.get(), RuleText(3, "400,100;600,100;600,200;400,200") +
                                              RuleText(4, "100,300;200,420;50,420"));
    ASSERT_EQ(set->GetCount(), 2);
    // The union of both rules' areas, filled in when the set was read.
    const CVAGdiRegion& gate = *context->GetRegionUnion();
    // Boxes are given as left, right, top, bottom, as the drawing test below shows. Pairs differ
    // by one pixel on either side of an edge, and a few boxes are reversed, empty, far off or span
    // the whole int range.
    const char* const boxes[] = {"380,400,120,180",     "380,401,120,180",
                                 "599,620,120,180",     "600,620,120,180",
                                 "450,460,80,100",      "450,460,80,101",
                                 "450,460,199,230",     "450,460,200,230",
                                 "460,450,180,120",     "450,450,120,180",
                                 "450,460,150,150",     "0,99,0,480",
                                 "120,130,395,400",     "60,70,300,330",
                                 "-900,-800,-900,-800", "-2147483648,2147483647,-2147483648,2147483647",
                                 "3000,4000,100,150"};
    int touching = 0;
    for (const char* box : boxes) {
        auto parsed = Parse(std::string("<Region><Trace><start/><pos rt=\"") + box + "\"/></Trace></Region>",
                            "/Region");
        ASSERT_NE(parsed, nullptr) << box;
        CVAObject object(context.get(), parsed->element.get());
        RECT r = object.GetCurrentPoint()->GetRect();
        // Each coordinate is held to the frame grown by its own size on each side: for x that is
        // -704 to 1408, so -2147483648 becomes -704.
        auto clamp = [](LONG v, LONG extent) { return std::clamp<LONG>(v, -extent, 2 * extent); };
        HRGN boxRegion =
            CreateRectRgn(clamp(r.left, 704), clamp(r.top, 480), clamp(r.right, 704), clamp(r.bottom, 480));
        // GDI's intersection of the clamped box with the union gives the reference answer;
        // NULLREGION and ERROR mean no contact.
        const int kind = CombineRgn(boxRegion, boxRegion, gate.GetRegion(), RGN_AND);
        DeleteObject(boxRegion);
        const BOOL expected = kind != NULLREGION && kind != ERROR;
        EXPECT_EQ(gate.IntersectsObject(object), expected) << box;
        touching += expected ? 1 : 0;
    }
    // The boxes must give both answers several times, so a check that always answers the same way
    // cannot pass.
    EXPECT_GT(touching, 3);
    EXPECT_LT(touching, static_cast<int>(std::size(boxes)) - 3);
}

// The objects a frame shows are those that touch a region of an object rule.
TEST(VARuleSet, ObjectRuleRegionsGateTheObjectsDrawn)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    CVAPainter painter(context.get());
    const RECT window{0, 0, 704, 480};
    // Each object holds a single traced box, read from a Region element.
    auto object = [&](const char* box) {
        auto parsed = Parse(std::string("<Region T=\"1\" P=\"1\"><Trace><start/><pos rt=\"") + box +
                                "\"/></Trace></Region>",
                            "/Region");
        return std::make_unique<CVAObject>(context.get(), parsed->element.get());
    };
    auto inside = object("420,460,120,180");
    auto outside = object("10,50,300,380");
    auto extreme = object("-2147483648,2147483647,-2147483648,2147483647");

    // No rule: nothing is watched, nothing is shown.
    EXPECT_TRUE(context->GetRegionUnion()->IsEmpty());
    // GetDrawing hides every object while the union is empty.
    EXPECT_FALSE(inside->GetDrawing(painter, window, FALSE).visible);

    // An object rule's regions join the union.
    auto set = ReadRuleSet(context.get(), RuleText(3, "400,100;600,100;600,200;400,200"));
    ASSERT_EQ(set->GetCount(), 1);
    EXPECT_TRUE(inside->GetDrawing(painter, window, FALSE).visible);
    EXPECT_FALSE(outside->GetDrawing(painter, window, FALSE).visible);
    // The extreme box, once clamped, still overlaps the area, so it is shown.
    EXPECT_TRUE(extreme->GetDrawing(painter, window, FALSE).visible);
    EXPECT_TRUE(context->GetRegionUnion()->IntersectsObject(*extreme));
    // The invalid-region switch shows every object.
    context->m_displayFlags.showInvalidRegion = 1;
    EXPECT_TRUE(outside->GetDrawing(painter, window, FALSE).visible);
    context->m_displayFlags.Clear();

    // A tripwire watches the band along its line.
    auto line = ReadRuleSet(context.get(), RuleText(1, "0,340;704,340"));
    EXPECT_TRUE(outside->GetDrawing(painter, window, FALSE).visible);

    // An object built with no trace has no box, so it touches nothing.
    CVAObject noBox(context.get());
    EXPECT_FALSE(context->GetRegionUnion()->IntersectsObject(noBox));
    // Clear empties the union, which hides the objects again.
    context->GetRegionUnion()->Clear();
    EXPECT_TRUE(context->GetRegionUnion()->IsEmpty());
    EXPECT_FALSE(inside->GetDrawing(painter, window, FALSE).visible);
}

TEST(VAGdiRegion, ExtremeAreaPointsMakeSmallRegions)
{
    // A 1920 by 1080 picture, with an occupancy area and a dwell triangle built from the extreme
    // int values.
    auto context = MakeContext(1920, 1080);
    ASSERT_NE(context, nullptr);
    auto set = ReadRuleSet(context.get(),
                           RuleText(2, "-2147483648,-2147483648;2147483647,-2147483648;2147483647,2147483647;"
                                       "-2147483648,2147483647") +
                               RuleText(11, "2147483647,2147483647;-2147483648,2147483647;0,-2147483648"));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->GetCount(), 2);
    RECT box;
    // The union is not empty, and its box stays within the clamped neighbourhood.
    ASSERT_NE(GetRgnBox(context->GetRegionUnion()->GetRegion(), &box), NULLREGION);
    // The plane grown by a quarter plane on every side, in picture pixels.
    EXPECT_GE(box.left, -1920 / 4);
    EXPECT_LE(box.right, 1920 + 1920 / 4 + 1);
    EXPECT_GE(box.top, -1080 / 4);
    EXPECT_LE(box.bottom, 1080 + 1080 / 4 + 1);
    // Drawn into a huge window, the window region stays bounded too.
    HDC dc = CreateCompatibleDC(nullptr);
    const RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX};
    // The test passes if drawing into the INT_MIN..INT_MAX window and filling the union both
    // return.
    set->DrawRules(dc, &huge);
    context->GetRegionUnion()->Fill(dc);
    DeleteDC(dc);
}

TEST(VAObject, DrawBoxHighlightsAndMarksTheCentre)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    CVAPainter painter(context.get());
    // One traced region whose box is x 100 to 200 by y 100 to 140, plus an empty Region.
    auto parsed = Parse("<RegionSet><Region><Trace><start/><pos rt=\"100,200,100,140\"/></Trace></Region>"
                        "<Region/></RegionSet>",
                        "/RegionSet");
    CVAObjectSet set(context.get());
    set.XmlExchange(FALSE, parsed->element.get());
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 704, 480);
    HGDIOBJ old = SelectObject(dc, bitmap);
    painter.BeginPaint(dc, RECT{0, 0, 704, 480}); // boxes are outlines: the painter's null brush
    // With both switches off, the box is an outline in the unclassified pen and nothing is drawn
    // inside it.
    set.DrawBoxes(painter, dc, RECT{0, 0, 704, 480}, FALSE, FALSE);
    EXPECT_EQ(GetPixel(dc, 100, 120), 0xFFFF00u); // unclassified pen (cyan)
    EXPECT_EQ(GetPixel(dc, 150, 120), RGB(0, 0, 0));
    // With both switches on, the box uses the alarm pen and gains a cross at its centre.
    set.DrawBoxes(painter, dc, RECT{0, 0, 704, 480}, TRUE, TRUE);
    EXPECT_EQ(GetPixel(dc, 100, 120), 0x0100FFu); // alarm pen
    // The cross's arms reach a quarter of the smaller side (40 / 4) from the centre (150, 120).
    EXPECT_EQ(GetPixel(dc, 142, 120), 0x0100FFu);
    EXPECT_EQ(GetPixel(dc, 150, 112), 0x0100FFu);
    // 135 is 15 from the centre, past the arm's reach of 10.
    EXPECT_EQ(GetPixel(dc, 135, 120), RGB(0, 0, 0));
    painter.EndPaint();
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

} // namespace va_rule_set_test
