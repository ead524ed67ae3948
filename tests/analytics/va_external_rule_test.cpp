#include "analytics/external/va_external_rule.h"
#include "analytics/model/va_config.h"
#include "tests/analytics/va_rule_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

namespace va_external_rule_test {

using namespace va_rule_fixtures;

const std::string kObjects =
    "<ExternalObjects>"
    "<ExternalObject objectClass=\"3\" top=\"20\" left=\"10\" bottom=\"60\" right=\"50\" scaleWidth=\"100\" "
    "scaleHeight=\"100\"><Trail><Point x=\"10\" y=\"20\"/><Point x=\"12\" y=\"24\"/><Point x=\"15\" "
    "y=\"30\"/>"
    "</Trail></ExternalObject>"
    "<ExternalObject objectClass=\"-1\" top=\"0\" left=\"0\" bottom=\"5\" right=\"5\" scaleWidth=\"0\" "
    "scaleHeight=\"100\"/>"
    "</ExternalObjects>"
    "<RuleSettings><RuleSettings objectClass=\"7\" scaleWidth=\"200\" scaleHeight=\"100\"><Trail>"
    "<Point x=\"150\" y=\"10\"/><Point x=\"150\" y=\"90\"/></Trail></RuleSettings></RuleSettings>";

std::string RuleText(const std::string& children)
{
    return "<Rule N=\"Ext\" RT=\"12\" OT=\"1\" A=\"0\" D=\"client\" E=\"1\"><Regions/>" + children +
           "</Rule>";
}

TEST(VAExternalRule, XmlRoundTrip)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    const std::string texts = "<CustomTexts><CustomText key=\"a\" value=\"first\"/>"
                              "<CustomText key=\"b\" value=\"second\"/></CustomTexts>";
    const std::string text = RuleText(kObjects + texts);
    auto parsed = ParseXml(text, "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVAExternalRule rule(context.get(), 12);
    rule.LoadXml(parsed->element.get());

    ASSERT_EQ(rule.GetMetaObjectCount(), 2);
    const CExternalObject& first = rule.GetMetaObject(0);
    EXPECT_EQ(first.GetClass(), 3);
    EXPECT_EQ(first.GetBox().left, 10);
    EXPECT_EQ(first.GetBox().top, 20);
    EXPECT_EQ(first.GetBox().right, 50);
    EXPECT_EQ(first.GetBox().bottom, 60);
    EXPECT_EQ(first.GetScaleWidth(), 100);
    ASSERT_EQ(first.GetTrail().size(), 3u);
    EXPECT_EQ(first.GetTrail()[2].x, 15);
    EXPECT_EQ(first.GetTrail()[2].y, 30);
    EXPECT_EQ(rule.GetMetaObject(1).GetClass(), -1);
    ASSERT_EQ(rule.GetSettingsObjectCount(), 1);
    EXPECT_EQ(rule.GetSettingsObject(0).GetScaleWidth(), 200);
    EXPECT_EQ(rule.GetSettingsObject(0).GetTrail().size(), 2u);
    ASSERT_EQ(rule.GetCustomTexts().size(), 2u);
    EXPECT_STREQ(rule.GetCustomTexts().at("b").GetString(), "second");

    EXPECT_EQ(ToText(rule.XmlExchange(TRUE, nullptr)), AsWritten(text));
}

// IDs and settings boxes are read but not written; "CustomTexts" is written only when there is a
// text, and a document without it leaves the texts as they were.
TEST(VAExternalRule, WhatIsNotCarried)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    auto parsed =
        ParseXml(RuleText("<ExternalObjects><ExternalObject objectID=\"car-7\" left=\"4\"/>"
                          "</ExternalObjects><RuleSettings><RuleSettings objectID=\"zone\" left=\"9\" "
                          "top=\"9\"/></RuleSettings>"),
                 "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVAExternalRule rule(context.get(), 12);
    rule.SetCustomText("kept", "still here");
    rule.LoadXml(parsed->element.get());
    EXPECT_STREQ(rule.GetMetaObject(0).GetId().GetString(), "car-7");
    EXPECT_STREQ(rule.GetSettingsObject(0).GetId().GetString(), "zone");
    EXPECT_EQ(rule.GetSettingsObject(0).GetBox().left, 0);
    ASSERT_EQ(rule.GetCustomTexts().size(), 1u);

    rule.SetCustomText("kept", "");
    EXPECT_TRUE(rule.GetCustomTexts().empty());
    EXPECT_EQ(ToText(rule.XmlExchange(TRUE, nullptr)),
              AsWritten(RuleText(
                  "<ExternalObjects><ExternalObject objectClass=\"0\" top=\"0\" left=\"4\" bottom=\"0\" "
                  "right=\"0\" scaleWidth=\"0\" scaleHeight=\"0\"/></ExternalObjects><RuleSettings>"
                  "<RuleSettings objectClass=\"0\" scaleWidth=\"0\" scaleHeight=\"0\"/></RuleSettings>")));
}

TEST(VAExternalRule, ClassColours)
{
    const struct {
        int objectClass;
        COLORREF colour;
    } cases[] = {{0, 0x00FEFE00}, {1, 0x000000FE}, {2, 0x00FE0000},  {3, 0x0000C8C8},      {4, 0x00FE0000},
                 {5, 0x0000FE00}, {7, 0x0000FE00}, {-1, 0x0000FE00}, {INT_MIN, 0x0000FE00}};
    for (const auto& c : cases) {
        EXPECT_EQ(CExternalObject::GetClassColor(c.objectClass), c.colour) << c.objectClass;
    }
}

// A documented frame: the object's box and trail scaled from its 100 x 100 reference frame into a
// 200 x 200 window, the settings trail in the settings colour, the object with a zero scale not
// drawn, and each custom text as an on-screen message.
TEST(VAExternalRule, DrawsObjectsTrailsAndTexts)
{
    auto context = MakePlayerContext(352, 240, "<Config/>");
    ASSERT_NE(context, nullptr);
    context->GetConfig()->m_showObjects = 1;
    context->GetConfig()->m_showTrace = 1;
    const std::string texts = "<CustomTexts><CustomText key=\"z\" value=\"Door open\"/>"
                              "<CustomText key=\"a\" value=\"Queue 3\"/></CustomTexts>";
    auto parsed = ParseXml(RuleText(kObjects + texts), "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVAExternalRule rule(context.get(), 12);
    rule.LoadXml(parsed->element.get());

    DrawingSurface surface(200, 200);
    const RECT window = surface.Rect();
    CVAPainter* painter = context->GetPainter();
    painter->BeginPaint(surface.dc(), window);
    const int before = painter->GetMessageCount();
    rule.Draw(surface.dc(), &window);
    // The status text (no regions) and then the texts in key order, in green.
    ASSERT_EQ(painter->GetMessageCount(), before + 3);
    EXPECT_STREQ(painter->GetMessage(before + 1).m_text.GetString(), "[Queue 3]");
    EXPECT_STREQ(painter->GetMessage(before + 2).m_text.GetString(), "[Door open]");
    EXPECT_EQ(painter->GetMessage(before + 1).m_colour, CVAExternalRule::kCustomTextColor);
    painter->EndPaint();

    // Box (10, 20)-(50, 60) at twice the size: (20, 40)-(100, 120), right and bottom outside.
    const RECT box = surface.Bounds(0x0000C8C8);
    EXPECT_EQ(box.left, 20);
    EXPECT_EQ(box.top, 40);
    EXPECT_EQ(box.right, 99);
    EXPECT_EQ(box.bottom, 119);
    // The trail (10, 20), (12, 24), (15, 30) becomes (20, 40) to (30, 60), inside the box's corner.
    EXPECT_EQ(surface.Pixel(24, 48), 0x0000C8C8u);
    // The settings trail (150, 10)-(150, 90) of a 200 x 100 frame: x 150, y 20 to 180.
    const RECT settings = surface.Bounds(CVAExternalRule::kSettingsColor);
    EXPECT_NEAR(settings.left, 150, 1);
    EXPECT_NEAR(settings.top, 20, 1);
    EXPECT_NEAR(settings.bottom, 179, 1);
    // The object of class -1 has a zero scale width: nothing green.
    EXPECT_EQ(surface.Count(0x0000FE00), 0);

    // Without "ShowObjects" and "ShowTrace" only the settings objects' trails are left out too.
    context->GetConfig()->m_showObjects = 0;
    context->GetConfig()->m_showTrace = 0;
    DrawingSurface bare(200, 200);
    painter->BeginPaint(bare.dc(), window);
    rule.Draw(bare.dc(), &window);
    painter->EndPaint();
    EXPECT_EQ(bare.Count(0x0000C8C8), 0);
    EXPECT_EQ(bare.Count(CVAExternalRule::kSettingsColor), 0);
}

// Counts and coordinates come from recorded documents: what a document holds is bounded, and
// coordinates far outside the window draw without failing.
TEST(VAExternalRule, DocumentLimits)
{
    auto context = MakePlayerContext(352, 240, "<Config/>");
    ASSERT_NE(context, nullptr);
    context->GetConfig()->m_showObjects = 1;
    context->GetConfig()->m_showTrace = 1;
    std::string points;
    for (int i = 0; i < CVAExternalRule::kMaxTrailPoints + 10; ++i) {
        points += "<Point x=\"" + std::to_string(i) + "\" y=\"2147483647\"/>";
    }
    std::string objects = "<ExternalObjects>";
    for (int i = 0; i < CVAExternalRule::kMaxObjects + 5; ++i) {
        objects +=
            "<ExternalObject left=\"-2147483648\" right=\"2147483647\" scaleWidth=\"1\" scaleHeight=\"-1\">";
        if (i == 0) {
            objects += "<Trail>" + points + "</Trail>";
        }
        objects += "</ExternalObject>";
    }
    objects += "</ExternalObjects>";
    std::string texts = "<CustomTexts>";
    for (int i = 0; i < CVAExternalRule::kMaxCustomTexts + 5; ++i) {
        texts += "<CustomText key=\"k" + std::to_string(i) + "\" value=\"v\"/>";
    }
    texts += "</CustomTexts>";
    auto parsed = ParseXml(RuleText(objects + texts), "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVAExternalRule rule(context.get(), 12);
    rule.LoadXml(parsed->element.get());
    EXPECT_EQ(rule.GetMetaObjectCount(), CVAExternalRule::kMaxObjects);
    EXPECT_EQ(rule.GetMetaObject(0).GetTrail().size(), static_cast<size_t>(CVAExternalRule::kMaxTrailPoints));
    EXPECT_EQ(rule.GetCustomTexts().size(), static_cast<size_t>(CVAExternalRule::kMaxCustomTexts));

    DrawingSurface surface(64, 64);
    const RECT window = surface.Rect();
    context->GetPainter()->BeginPaint(surface.dc(), window);
    rule.Draw(surface.dc(), &window);
    EXPECT_EQ(context->GetPainter()->GetMessageCount(), CVAPainter::kMaxMessages);
    context->GetPainter()->EndPaint();
}

// What clients give a rule is bounded in the bytes it takes in the frame's XML, escapes included,
// so that every rule of a channel fits one document: objects of the widest numbers with the
// longest trails, and texts of nothing but quotes, are kept only while their kind's share holds;
// a text is cut to the longest kept and a key longer than that is refused. The XML written stays
// within the share and reads back whole. Left out for a frame, the data leaves empty lists.
TEST(VAExternalRule, OutsideDataStaysWithinItsShareOfTheDocument)
{
    auto context = MakePlayerContext(352, 240);
    ASSERT_NE(context, nullptr);
    CVAExternalRule rule(context.get(), 12);
    const RECT widest = {INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    auto worstObject = [&widest] {
        auto object = std::make_unique<CExternalObject>("id", INT_MIN, widest, INT_MIN, INT_MIN);
        for (int i = 0; i < CVAExternalRule::kMaxTrailPoints; ++i) {
            object->AddTrailPoint(INT_MIN, INT_MIN);
        }
        return object;
    };
    int meta = 0;
    while (rule.AddMetaObject(worstObject())) {
        ++meta;
    }
    int settings = 0;
    while (rule.AddSettingsObject(worstObject())) {
        ++settings;
    }
    EXPECT_GT(meta, 0);
    EXPECT_LT(meta, CVAExternalRule::kMaxObjects);
    EXPECT_GT(settings, 0);
    EXPECT_EQ(rule.GetMetaObjectCount(), meta);

    const CString quotes(std::string(CVAExternalRule::kMaxTextLength + 100, '"').c_str());
    EXPECT_FALSE(rule.SetCustomText(std::string(CVAExternalRule::kMaxTextLength + 1, 'k').c_str(), "v"));
    int texts = 0;
    while (rule.SetCustomText(("k" + std::to_string(texts)).c_str(), quotes)) {
        ++texts;
    }
    EXPECT_GT(texts, 0);
    EXPECT_LT(texts, CVAExternalRule::kMaxCustomTexts);
    EXPECT_EQ(rule.GetCustomTexts().at("k0").GetLength(), CVAExternalRule::kMaxTextLength);
    // A text removed makes room for another; a short one still fits the last room.
    EXPECT_TRUE(rule.SetCustomText("k0", ""));
    EXPECT_TRUE(rule.SetCustomText("other", quotes));
    EXPECT_TRUE(rule.SetCustomText("short", "s"));
    EXPECT_LE(rule.GetOutsideDataBytes(), CVAExternalRule::kMaxOutsideDataBytes);

    const std::string full = ToText(rule.XmlExchange(TRUE, nullptr));
    rule.SetOutsideDataWritten(FALSE);
    const std::string bare = ToText(rule.XmlExchange(TRUE, nullptr));
    rule.SetOutsideDataWritten(TRUE);
    EXPECT_LE(full.size() - bare.size(), CVAExternalRule::kMaxOutsideDataBytes);
    EXPECT_GT(full.size() - bare.size(), CVAExternalRule::kMaxOutsideDataBytes / 2);
    EXPECT_EQ(bare.find("<ExternalObject "), std::string::npos);
    EXPECT_EQ(bare.find("CustomText"), std::string::npos);
    EXPECT_NE(bare.find("<ExternalObjects"), std::string::npos);

    auto parsed = ParseXml(full, "/Rule");
    ASSERT_NE(parsed, nullptr);
    CVAExternalRule reread(context.get(), 12);
    reread.LoadXml(parsed->element.get());
    EXPECT_EQ(reread.GetMetaObjectCount(), meta);
    EXPECT_EQ(reread.GetSettingsObjectCount(), settings);
    EXPECT_EQ(reread.GetCustomTexts().size(), rule.GetCustomTexts().size());
}

} // namespace va_external_rule_test
