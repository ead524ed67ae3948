/*
 * Unit tests for CVARule. Most tests build a rule against a 352 x 240 fixture context, or against
 * no context at all, and load it from parsed XML with LoadXml. They then check its accessors,
 * status text, visibility, alarm dwell, blink phase and drawing. XmlExchange(TRUE, nullptr) must
 * write back text identical to what was loaded. A subclass shows that a Data child element reaches
 * the rule class through DataXmlExchange.
 */
#include "analytics/rules/va_rule.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"

#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace va_rule_test {

// Each test builds its own context through this, so painter message counts and other context state
// do not carry from one test to the next.
std::unique_ptr<CVAContext> MakeContext()
{
    return va_fixtures::MakeContext(352, 240);
}

using va_fixtures::Parse;
using va_fixtures::ToText;

TEST(VARule, XmlRoundTrip)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    const std::string text = "<Rule N=\"Door\" RT=\"1\" OT=\"3\" A=\"1\" D=\"2 in\" E=\"1\">"
                             "<Regions><Region PR=\"0\" PD=\"0\" Points=\"0,0;704,480\" /></Regions>"
                             "</Rule>";
    auto parsed = Parse(text, "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVARule rule(context.get(), 0);
    // A freshly constructed rule blinks; loading it from XML turns blinking off, and the Blink
    // test relies on this too.
    EXPECT_TRUE(rule.IsBlinking());
    rule.LoadXml(parsed->element.get());
    EXPECT_EQ(rule.GetType(), 1);
    EXPECT_EQ(rule.GetDetectionType(), 3);
    EXPECT_TRUE(rule.IsAlarmed());
    EXPECT_TRUE(rule.IsEnabled());
    EXPECT_FALSE(rule.IsBlinking());
    EXPECT_STREQ(rule.GetName().GetString(), "Door");
    ASSERT_NE(rule.GetRegionSet(), nullptr);
    EXPECT_EQ(rule.GetRegionSet()->GetCount(), 1);
    // Saving must reproduce the attribute order N, RT, OT, A, D, E and the Region's PR and PD, so
    // the output matches the input byte for byte.
    EXPECT_EQ(ToText(rule.XmlExchange(TRUE, nullptr)), text);
}

TEST(VARule, MissingAndDamagedAttributes)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    struct Case {
        const char* text;
        int type;
        bool alarmed;
        bool enabled;
        int regions;
    };
    // A non-numeric RT leaves type 0. A="7" and E="-1" still read as true. An overflowing RT gets
    // no type check. An empty Regions element followed by a second one yields no regions. An
    // unknown Data element is skipped while the three-point region still loads.
    const Case cases[] = {
        {"<Rule/>", 0, false, false, 0},
        {"<Rule RT=\"x\" A=\"7\" E=\"-1\"/>", 0, true, true, 0},
        {"<Rule RT=\"99999999999\"><Regions/><Regions><Region/></Regions></Rule>", INT_MAX, false, false, 0},
        {"<Rule RT=\"2\"><Data/><Regions><Region Points=\"1,1;9,1;9,9\"/></Regions></Rule>", 2, false, false,
         1},
    };
    for (const Case& c : cases) {
        auto parsed = Parse(c.text, "/Rule");
        ASSERT_NE(parsed, nullptr) << c.text;
        CVARule rule(context.get(), 0);
        rule.LoadXml(parsed->element.get());
        EXPECT_EQ(rule.IsAlarmed() != FALSE, c.alarmed) << c.text;
        EXPECT_EQ(rule.IsEnabled() != FALSE, c.enabled) << c.text;
        const int regions = rule.GetRegionSet() != nullptr ? rule.GetRegionSet()->GetCount() : 0;
        EXPECT_EQ(regions, c.regions) << c.text;
        // INT_MAX marks a case whose type is not asserted, because the overflowing RT gives no
        // defined expectation.
        if (c.type != INT_MAX) {
            EXPECT_EQ(rule.GetType(), c.type) << c.text;
        }
    }
}

TEST(VARule, DisabledAlarmedRuleShowsInactiveAndClears)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    auto parsed = Parse("<Rule N=\"Gate\" RT=\"2\" A=\"1\" D=\"busy\" E=\"0\"/>", "/Rule");
    CVARule rule(context.get(), 0);
    rule.LoadXml(parsed->element.get());
    EXPECT_TRUE(rule.IsAlarmed());
    // Reading the status text of a disabled rule reports it as Inactive and also clears its alarm,
    // as the next check shows.
    EXPECT_STREQ(rule.GetStatusText().GetString(), "[Gate - Inactive] busy");
    EXPECT_FALSE(rule.IsAlarmed());

    auto active = Parse("<Rule N=\"Gate\" RT=\"2\" A=\"1\" D=\"busy\" E=\"1\"/>", "/Rule");
    CVARule alarmed(context.get(), 0);
    alarmed.LoadXml(active->element.get());
    EXPECT_STREQ(alarmed.GetStatusText().GetString(), "[Gate - Alarmed] busy");
    // Clearing the alarm with zero dwell arguments drops it at once, so the label changes from
    // Alarmed to Active.
    alarmed.SetAlarmState(FALSE, 0, 0);
    EXPECT_STREQ(alarmed.GetStatusText().GetString(), "[Gate - Active] busy");
}

TEST(VARule, Visibility)
{
    struct Case {
        int visibility;
        bool alarmed;
        bool override;
        bool visible;
    };
    // Visibility 1 is always shown, and 2 is shown only when alarmed or overridden. Visibility 0
    // and 3 stay hidden even when both alarmed and overridden.
    const Case cases[] = {
        {1, false, false, true}, {2, false, false, false}, {2, true, false, true},
        {2, false, true, true},  {0, true, true, false},   {3, true, true, false},
    };
    for (const Case& c : cases) {
        // Visibility, alarm state and blinking need no context, so a null one is passed.
        CVARule rule(nullptr, 2);
        rule.SetVisibility(c.visibility);
        if (c.alarmed) {
            rule.SetAlarmState(TRUE, 0, 0);
        }
        EXPECT_EQ(rule.IsVisible(c.override) != FALSE, c.visible) << c.visibility;
    }
}

TEST(VARule, AlarmSurvivesDwellQuietEvaluations)
{
    CVARule rule(nullptr, 2);
    // With arguments 4 and 5 the alarm outlasts exactly five quiet evaluations: each of the next
    // five FALSE calls still returns TRUE, and the sixth returns FALSE.
    EXPECT_TRUE(rule.SetAlarmState(TRUE, 4, 5));
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(rule.SetAlarmState(FALSE, 0, 0)) << i;
    }
    EXPECT_FALSE(rule.SetAlarmState(FALSE, 0, 0));
}

TEST(VARule, Blink)
{
    CVARule rule(nullptr, 2);
    rule.UpdateBlinkAt(1000);
    EXPECT_FALSE(rule.GetBlinkPhase()); // not alarmed
    rule.SetAlarmState(TRUE, 0, 0);
    struct Step {
        DWORD now;
        bool phase;
    };
    // Blinking on: the first step after a long pause shows the alarm colour, then toggles from
    // 60 ms on.
    const Step steps[] = {{5000, true}, {5059, true}, {5060, false}, {5100, false},
                          {5120, true}, {6000, true}, {6070, false}};
    // Traced: 5060 is 60 ms after 5000 and turns the phase off, and 5120 is 60 ms later and turns
    // it on. 6000 follows a long pause and so shows the alarm colour, and 6070 is 70 ms on, so
    // off.
    for (const Step& s : steps) {
        rule.UpdateBlinkAt(s.now);
        EXPECT_EQ(rule.GetBlinkPhase() != FALSE, s.phase) << s.now;
    }
    // A rule read from XML does not blink.
    auto parsed = Parse("<Rule RT=\"2\" A=\"1\" E=\"1\"/>", "/Rule");
    CVARule read(nullptr, 0);
    read.LoadXml(parsed->element.get());
    // Gaps of 70 to 130 ms would toggle a blinking rule, yet the phase of a rule read from XML
    // stays on throughout.
    for (DWORD now : {100u, 200u, 270u, 400u}) {
        read.UpdateBlinkAt(now);
        EXPECT_TRUE(read.GetBlinkPhase()) << now;
    }
}

TEST(VARule, DrawsRegionsAndStatusText)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // GetPixel reads the bitmap selected into this memory DC. The old bitmap is restored before
    // both objects are deleted at the end.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, 100, 100);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    const RECT window{0, 0, 100, 100};
    CVAPainter* painter = context->GetPainter();
    ASSERT_NE(painter, nullptr);

    // Without regions the status text becomes an on-screen message.
    auto bare = Parse("<Rule N=\"R\" RT=\"2\" E=\"1\"/>", "/Rule");
    CVARule textOnly(context.get(), 0);
    textOnly.LoadXml(bare->element.get());
    // The painter belongs to the context, so the count is taken relative to its current value
    // rather than zero.
    const int before = painter->GetMessageCount();
    textOnly.Draw(dc, &window);
    EXPECT_EQ(painter->GetMessageCount(), before + 1);

    // An alarmed line rule draws its line in the alarm colour; a quiet one in its own colour.
    auto line = Parse("<Rule N=\"L\" RT=\"1\" A=\"1\" E=\"1\"><Regions>"
                      "<Region Points=\"0,96;704,96\"/></Regions></Rule>",
                      "/Rule");
    CVARule alarmed(context.get(), 0);
    alarmed.LoadXml(line->element.get());
    alarmed.SetColor(RGB(0, 200, 0));
    alarmed.Draw(dc, &window);
    // The line at y 96 is expected at row 20 of the 100-pixel window, and the quiet rule's line at
    // y 192 at row 40. That is region coordinates scaled by 100/480.
    EXPECT_EQ(GetPixel(dc, 60, 20), CVARule::kAlarmColour);
    EXPECT_NE(alarmed.GetLabelFont(), nullptr);
    // A rule with regions draws them instead of adding an on-screen message, so the count is
    // unchanged.
    EXPECT_EQ(painter->GetMessageCount(), before + 1);

    auto quietLine = Parse("<Rule N=\"L\" RT=\"1\" A=\"0\" E=\"1\"><Regions>"
                           "<Region Points=\"0,192;704,192\"/></Regions></Rule>",
                           "/Rule");
    CVARule quiet(context.get(), 0);
    quiet.LoadXml(quietLine->element.get());
    quiet.SetColor(RGB(0, 200, 0));
    quiet.Draw(dc, &window);
    EXPECT_EQ(GetPixel(dc, 60, 40), RGB(0, 200, 0));

    SelectObject(dc, oldBitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

} // namespace va_rule_test

namespace va_rule_test {

// A rule class with a "Data" element of its own.
class DataRule : public CVARule {
public:
    using CVARule::CVARule;
    // Saving creates a new Data element holding m_count as attribute C and passes its ownership to
    // the caller. Loading reads C from the element it is given and returns nullptr.
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override
    {
        if (save) {
            auto created = std::make_unique<CXmlElement>("Data");
            created->ExchangeInt(TRUE, "C", m_count);
            return created;
        }
        element->ExchangeInt(FALSE, "C", m_count);
        return nullptr;
    }
    int m_count = 0;
};

TEST(VARule, DataElementGoesToTheRuleClass)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // The extreme int values in Points must survive the round trip unchanged, and the empty N and
    // D attributes are still written out.
    const std::string text = "<Rule N=\"\" RT=\"9\" OT=\"1\" A=\"0\" D=\"\" E=\"1\">"
                             "<Regions><Region PR=\"0\" PD=\"0\" "
                             "Points=\"2147483647,-2147483648;-2147483648,2147483647\" /></Regions>"
                             "<Data C=\"12\" /></Rule>";
    auto parsed = Parse(text, "/Rule");
    ASSERT_NE(parsed, nullptr);
    DataRule rule(context.get(), 0);
    rule.LoadXml(parsed->element.get());
    EXPECT_EQ(rule.m_count, 12);
    // The subclass's Data element is written after Regions, matching its place in the input.
    EXPECT_EQ(ToText(rule.XmlExchange(TRUE, nullptr)), text);
}

} // namespace va_rule_test
