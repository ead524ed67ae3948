#include "analytics/rules/va_customer_presence_rule.h"
#include "analytics/rules/va_detector_rules.h"
#include "analytics/rules/va_occupancy_rules.h"
#include "tests/analytics/va_rule_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace va_counting_rules_test {

using namespace va_rule_fixtures;

using RuleFactory = std::function<std::unique_ptr<CVARule>(CVAContext*)>;

template <typename Rule> RuleFactory Make(int type)
{
    return [type](CVAContext* context) { return std::make_unique<Rule>(context, type); };
}

const std::string kRegions =
    "<Regions><Region PR=\"0\" PD=\"0\" Points=\"10,10;300,10;300,200;10,10\"/></Regions>";

std::string RuleText(int type, const std::string& data, const std::string& extra = "")
{
    return "<Rule N=\"R" + std::to_string(type) + "\" RT=\"" + std::to_string(type) +
           "\" OT=\"1\" A=\"1\" D=\"Count: 3\" E=\"1\">" + kRegions + data + extra + "</Rule>";
}

// The number each class reads from its "Data" element.
int DataValue(const CVARule& rule)
{
    if (auto* occupancy = dynamic_cast<const CVAOccupancyCountRule*>(&rule)) {
        return occupancy->GetCount();
    }
    if (auto* people = dynamic_cast<const CVAPersonCountingRule*>(&rule)) {
        return people->GetCount();
    }
    if (auto* density = dynamic_cast<const CVADensityRule*>(&rule)) {
        return density->GetDensity();
    }
    if (auto* scene = dynamic_cast<const CVASceneChangeRule*>(&rule)) {
        return scene->GetChanged();
    }
    if (auto* appearing = dynamic_cast<const CVAAppearingObjectRule*>(&rule)) {
        return appearing->GetCount();
    }
    if (auto* presence = dynamic_cast<const CVACustomerPresenceRule*>(&rule)) {
        return presence->GetTriggered();
    }
    return -1;
}

// Each class reads its rule element and writes the same text back.
TEST(VACountingRules, XmlRoundTripPerClass)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    struct Case {
        const char* name;
        RuleFactory make;
        std::string text;
        int value;
    };
    const Case cases[] = {
        {"occupancy", Make<CVAOccupancyCountRule>(2), RuleText(2, "<Data C=\"3\"/>"), 3},
        {"density", Make<CVADensityRule>(5), RuleText(5, "<Data C=\"41\"/>"), 41},
        {"disappearing", Make<CVASceneChangeRule>(7), RuleText(7, "<Data C=\"25\"/>"), 25},
        {"scene change", Make<CVASceneChangeRule>(8), RuleText(8, "<Data C=\"100\"/>"), 100},
        {"person counting", Make<CVAPersonCountingRule>(10), RuleText(10, "<Data C=\"2\"/>", "<RegionSet/>"),
         2},
        {"appearing", Make<CVAAppearingObjectRule>(6), RuleText(6, "<Data C=\"1\"/>", "<RegionSet/>"), 1},
        {"presence", Make<CVACustomerPresenceRule>(16), RuleText(16, "<Data C=\"0\" A=\"4\" B=\"2\"/>"), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = ParseXml(c.text, "/Rule");
        ASSERT_NE(parsed, nullptr);
        auto rule = c.make(context.get());
        rule->LoadXml(parsed->element.get());
        EXPECT_EQ(DataValue(*rule), c.value);
        EXPECT_TRUE(rule->IsAlarmed());
        EXPECT_STREQ(rule->GetDescription().GetString(), "Count: 3");
        ASSERT_NE(rule->GetRegionSet(), nullptr);
        EXPECT_EQ(rule->GetRegionSet()->GetCount(), 1);
        EXPECT_EQ(ToText(rule->XmlExchange(TRUE, nullptr)), AsWritten(c.text));
    }
}

TEST(VACountingRules, MissingDataAndAttributesReadAsZero)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    const std::string texts[] = {"<Rule RT=\"2\"/>", "<Rule RT=\"2\"><Data/></Rule>",
                                 "<Rule RT=\"2\"><Data C=\"many\"/></Rule>"};
    for (const std::string& text : texts) {
        auto parsed = ParseXml(text, "/Rule");
        ASSERT_NE(parsed, nullptr);
        CVAOccupancyCountRule rule(context.get(), 2);
        rule.SetCount(9);
        rule.LoadXml(parsed->element.get());
        // Without a "Data" element the count keeps its value; a "Data" element without a number
        // reads 0.
        EXPECT_EQ(rule.GetCount(), text == texts[0] ? 9 : 0) << text;
    }
}

// "C" of the customer presence rule is written from the presence judged at the last evaluation; a
// value read from a document is dropped.
TEST(VACountingRules, CustomerPresenceDropsTheReadPresence)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    auto parsed = ParseXml(RuleText(16, "<Data C=\"1\" A=\"3\" B=\"2\"/>"), "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVACustomerPresenceRule rule(context.get(), 16);
    rule.LoadXml(parsed->element.get());
    EXPECT_EQ(rule.GetTriggered(), 3);
    EXPECT_EQ(rule.GetTriggerBlocks(), 2);
    EXPECT_FALSE(rule.IsPresent());
    EXPECT_EQ(ToText(rule.XmlExchange(TRUE, nullptr)),
              AsWritten(RuleText(16, "<Data C=\"0\" A=\"3\" B=\"2\"/>")));
}

// Reading and drawing never make a detector; the person counting rule's first evaluation tries and
// reports that none is available, leaving what the rule shows as it was.
TEST(VACountingRules, DetectorsAreMadeOnlyWhenEvaluating)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    DrawingSurface surface(352, 240);
    const RECT window = surface.Rect();

    auto presenceText = ParseXml(RuleText(16, "<Data C=\"1\" A=\"3\" B=\"2\"/>"), "/Rule");
    ASSERT_NE(presenceText, nullptr);
    CVACustomerPresenceRule presence(context.get(), 16);
    presence.LoadXml(presenceText->element.get());
    presence.Draw(surface.dc(), &window);
    EXPECT_EQ(presence.GetDetector(), nullptr);
    // Evaluated (the recorder's road), the rule makes its detector; a player's context has no
    // picture, so nothing is measured.
    presence.Evaluate();
    EXPECT_NE(presence.GetDetector(), nullptr);
    EXPECT_EQ(presence.GetTriggered(), 0);
    EXPECT_STREQ(presence.GetDescription().GetString(), "Triggered Blocks Count: 0/2 - Customer Not Present");

    auto peopleText = ParseXml(RuleText(10, "<Data C=\"2\"/>"), "/Rule");
    ASSERT_NE(peopleText, nullptr);
    CVAPersonCountingRule people(context.get(), 10);
    people.LoadXml(peopleText->element.get());
    people.Draw(surface.dc(), &window);
    people.ProcessFrame();
    EXPECT_FALSE(people.IsDetectorReady());
    EXPECT_EQ(people.GetCount(), 2);
}

// A rule draws the boxes of the objects it found: the person counting rule always, the
// appearing-object rule while alarmed. An alarm read from a document shows steadily in the alarm
// colour, and so do the boxes; a quiet rule draws them in the unclassified-object colour.
TEST(VACountingRules, RulesDrawTheObjectsTheyFound)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    const std::string person =
        "<RegionSet><Region con=\"40\" T=\"1\" P=\"1\" C=\"0\" d=\"12\" mt=\"0\" me=\"0\" "
        "clr=\"4\"><Trace P=\"1\"><start ts=\"2000\"/><pos rt=\"100,150,60,160\" "
        "ts=\"4000\"/></Trace></Region><Comment/></RegionSet>";
    constexpr COLORREF kQuiet = 0xFFFF00;
    constexpr COLORREF kAlarm = 0x0100FF;
    struct Case {
        const char* name;
        RuleFactory make;
        int type;
        const char* alarmed;
        COLORREF colour; // 0: no box
    };
    const Case cases[] = {
        {"quiet person counting", Make<CVAPersonCountingRule>(10), 10, "0", kQuiet},
        {"alarmed person counting", Make<CVAPersonCountingRule>(10), 10, "1", kAlarm},
        {"quiet appearing object", Make<CVAAppearingObjectRule>(6), 6, "0", 0},
        {"alarmed appearing object", Make<CVAAppearingObjectRule>(6), 6, "1", kAlarm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "<Rule N=\"P\" RT=\"" + std::to_string(c.type) + "\" A=\"" + c.alarmed +
                                 "\" E=\"1\"><Data C=\"1\"/>" + person + "</Rule>";
        auto parsed = ParseXml(text, "/Rule");
        ASSERT_NE(parsed, nullptr);
        auto rule = c.make(context.get());
        rule->LoadXml(parsed->element.get());
        DrawingSurface surface(352, 240);
        const RECT window = surface.Rect();
        context->GetPainter()->BeginPaint(surface.dc(), window);
        rule->Draw(surface.dc(), &window);
        context->GetPainter()->EndPaint();
        // The box left 100, right 150, top 60, bottom 160 in frame pixels, above the status text
        // at the bottom of the picture.
        const RECT above{0, 0, 352, 190};
        const RECT quiet = surface.Bounds(kQuiet, &above);
        const RECT alarm = surface.Bounds(kAlarm, &above);
        const RECT& bounds = c.colour == kQuiet ? quiet : alarm;
        if (c.colour != 0) {
            EXPECT_NEAR(bounds.left, 100, 2);
            EXPECT_NEAR(bounds.top, 60, 2);
            EXPECT_NEAR(bounds.right, 149, 2);
            EXPECT_NEAR(bounds.bottom, 159, 2);
        }
        EXPECT_EQ(c.colour == kQuiet ? alarm.left : quiet.left, -1);
        if (c.colour == 0) {
            EXPECT_EQ(alarm.left, -1);
        }
    }

    // The objects read are written back as the rule's "RegionSet"; a second read gives the same.
    auto parsed = ParseXml("<Rule RT=\"10\" E=\"1\">" + person + "</Rule>", "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVAPersonCountingRule first(context.get(), 10);
    first.LoadXml(parsed->element.get());
    ASSERT_EQ(first.GetPeople().GetCount(), 1);
    EXPECT_EQ(first.GetPeople().GetAt(0).GetColourIndex(), 4);
    const std::string written = ToText(first.XmlExchange(TRUE, nullptr));
    auto again = ParseXml(written, "/Rule");
    ASSERT_NE(again, nullptr);
    CVAPersonCountingRule second(context.get(), 10);
    second.LoadXml(again->element.get());
    EXPECT_EQ(second.GetPeople().GetCount(), 1);
    EXPECT_EQ(ToText(second.XmlExchange(TRUE, nullptr)), written);
}

} // namespace va_counting_rules_test
