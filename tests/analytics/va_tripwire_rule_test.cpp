#include "analytics/rules/va_tripwire_rule.h"

#include "analytics/model/va_painter.h"
#include "analytics/rules/va_gdi_region.h"
#include "analytics/rules/va_rule_region.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/tick.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace va_tripwire_rule_test {

using va_fixtures::MakeContext;
using va_fixtures::Parse;
using va_fixtures::ToText;

std::string TripwireText(const std::string& regions, const std::string& data = "", int type = 1,
                         const std::string& extra = "")
{
    return "<Rule N=\"Door\" RT=\"" + std::to_string(type) + "\" OT=\"1\" A=\"0\" D=\"3 in\" E=\"1\"" +
           extra + "><Regions>" + regions + "</Regions>" + data + "</Rule>";
}

std::unique_ptr<CVATripwireRule> ReadTripwire(CVAContext* context, const std::string& text, int type = 1)
{
    auto parsed = Parse(text, "/Rule");
    if (parsed == nullptr || parsed->element == nullptr) {
        return nullptr;
    }
    auto rule = std::make_unique<CVATripwireRule>(context, type);
    rule->LoadXml(parsed->element.get());
    return rule;
}

// Which zones hold the point: bit k for zone k.
int ZonesAt(const CVATripwireRule& rule, int x, int y)
{
    int zones = 0;
    for (int k = 0; k < CVATripwireRule::kZoneCount; ++k) {
        if (PtInRegion(rule.GetZone(k), x, y)) {
            zones |= 1 << k;
        }
    }
    return zones;
}

TEST(VATripwireRule, XmlRoundTripWithCountsAndPointOfSaleRegions)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    const std::string text =
        TripwireText("<Region PR=\"0\" PD=\"0\" Points=\"100,240;600,240\" />",
                     "<Data Entry=\"4\" Exit=\"2\"><POS ST=\"POS Data | a - b at register 1\">"
                     "<Regions><Region PR=\"1\" PD=\"2\" Points=\"10,10;90,10;90,90\" />"
                     "</Regions></POS></Data>");
    auto rule = ReadTripwire(context.get(), text);
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->GetEntryCount(), 4);
    EXPECT_EQ(rule->GetExitCount(), 2);
    ASSERT_NE(rule->GetPosRegion(), nullptr);
    EXPECT_STREQ(rule->GetPosRegion()->GetText().GetString(), "POS Data | a - b at register 1");
    ASSERT_EQ(rule->GetPosRegion()->GetRegions()->GetCount(), 1);
    EXPECT_EQ(rule->GetPosRegion()->GetRegions()->GetAt(0)->GetPosRegister(), 1);
    // A text just made is written back; the tick count of the text read is 0, so mark it as new.
    rule->GetPosRegion()->SetText(rule->GetPosRegion()->GetText(), GetTickCount());
    EXPECT_EQ(ToText(rule->XmlExchange(TRUE, nullptr)), text);

    // Without point-of-sale regions the "Data" element holds the two counts only.
    const std::string plain =
        TripwireText("<Region PR=\"0\" PD=\"0\" Points=\"1,2;3,4\" />", "<Data Entry=\"0\" Exit=\"7\" />", 9);
    auto multiple = ReadTripwire(context.get(), plain, 9);
    ASSERT_NE(multiple, nullptr);
    EXPECT_EQ(multiple->GetPosRegion(), nullptr);
    EXPECT_EQ(ToText(multiple->XmlExchange(TRUE, nullptr)), plain);
}

TEST(VATripwireRule, PointOfSaleTextIsWrittenOnlyWhileFresh)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    CVAPosRegion pos(context.get());
    pos.SetText(CString("POS Data"), 10000);
    EXPECT_EQ(ToText(pos.XmlExchangeAt(TRUE, nullptr, 13999)), "<POS ST=\"POS Data\"><Regions /></POS>");
    EXPECT_EQ(ToText(pos.XmlExchangeAt(TRUE, nullptr, 14000)), "<POS ST=\"\"><Regions /></POS>");
    EXPECT_TRUE(pos.GetText().IsEmpty());
}

TEST(VATripwireRule, OneLineMakesTwoSidesAndTheLineBand)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    struct Case {
        const char* points;
        int aboveZone; // the zone a point 3w above the line lies in
        int belowZone;
    };
    // Zone 0 lies to the left of the line as drawn, zone 1 to its right.
    const Case cases[] = {
        {"100,240;600,240", 0, 1},
        {"600,240;100,240", 1, 0},
        {"100,240;100,240;600,240", 0, 1}, // a repeated point leaves a segment of no length out
        {"100,240;350,240;350,240;600,240", 0, 1},
    };
    for (const Case& c : cases) {
        auto rule =
            ReadTripwire(context.get(), TripwireText(std::string("<Region Points=\"") + c.points + "\"/>"));
        ASSERT_NE(rule, nullptr) << c.points;
        const int w = rule->GetZoneWidth();
        ASSERT_GE(w, 5) << c.points;
        EXPECT_EQ(ZonesAt(*rule, 350, 240), 1 << 2) << c.points;
        EXPECT_EQ(ZonesAt(*rule, 350, 240 - 3 * w), 1 << c.aboveZone) << c.points;
        EXPECT_EQ(ZonesAt(*rule, 350, 240 + 3 * w), 1 << c.belowZone) << c.points;
        EXPECT_EQ(ZonesAt(*rule, 350, 240 - 8 * w), 0) << c.points;
        EXPECT_EQ(ZonesAt(*rule, 350, 240 + 8 * w), 0) << c.points;
        // The line's picture region becomes the line band: it joins the region union.
        HRGN image = rule->GetRegionSet()->GetAt(0)->GetImageRegion();
        ASSERT_NE(image, nullptr) << c.points;
        EXPECT_TRUE(EqualRgn(image, rule->GetZone(2))) << c.points;
    }
}

TEST(VATripwireRule, SeveralLinesMakeOneZoneEach)
{
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    auto rule =
        ReadTripwire(context.get(),
                     TripwireText("<Region Points=\"100,100;600,100\"/><Region Points=\"100,300;600,300\"/>"
                                  "<Region Points=\"5,5\"/><Region Points=\"100,450;600,450\"/>",
                                  "", 9),
                     9);
    ASSERT_NE(rule, nullptr);
    const int w = rule->GetZoneWidth();
    EXPECT_EQ(ZonesAt(*rule, 350, 100 + w), 1 << 0);
    EXPECT_EQ(ZonesAt(*rule, 350, 300 - w), 1 << 1);
    EXPECT_EQ(ZonesAt(*rule, 350, 200), 0);
    // The third region has a single point: zone 2 stays empty; lines after the third make no zone.
    EXPECT_EQ(ZonesAt(*rule, 5, 5), 0);
    EXPECT_EQ(ZonesAt(*rule, 350, 450), 0);
    EXPECT_TRUE(EqualRgn(rule->GetRegionSet()->GetAt(1)->GetImageRegion(), rule->GetZone(1)));
    EXPECT_EQ(rule->GetRegionSet()->GetAt(3)->GetImageRegion(), nullptr);
}

TEST(VATripwireRule, DegenerateAndExtremeLinesBuildBoundedZones)
{
    auto context = MakeContext(1920, 1080);
    ASSERT_NE(context, nullptr);
    const char* cases[] = {
        "10,10;10,10",
        "10,10",
        "",
        "2147483647,2147483647;-2147483648,-2147483648",
        "-2147483648,0;2147483647,0;2147483647,2147483647;-2147483648,-2147483648",
    };
    for (const char* points : cases) {
        auto rule =
            ReadTripwire(context.get(), TripwireText(std::string("<Region Points=\"") + points + "\"/>"));
        ASSERT_NE(rule, nullptr) << points;
        RECT box;
        for (int k = 0; k < CVATripwireRule::kZoneCount; ++k) {
            ASSERT_NE(rule->GetZone(k), nullptr) << points;
            GetRgnBox(rule->GetZone(k), &box);
            // Points stay within the plane grown by a quarter plane on every side, and the zones
            // reach at most 7w, w no larger than the frame, beyond.
            EXPECT_GE(box.left, -8 * 1920) << points;
            EXPECT_LE(box.right, 9 * 1920) << points;
        }
        HDC dc = CreateCompatibleDC(nullptr);
        const RECT window{0, 0, 100, 100};
        rule->Draw(dc, &window);
        DeleteDC(dc);
    }
    // A line of one repeated point makes no zone.
    auto repeated = ReadTripwire(context.get(), TripwireText("<Region Points=\"10,10;10,10\"/>"));
    RECT box;
    for (int k = 0; k < CVATripwireRule::kZoneCount; ++k) {
        EXPECT_EQ(GetRgnBox(repeated->GetZone(k), &box), NULLREGION) << k;
    }
}

// A memory DC over a bitmap of the window's size, read back pixel by pixel.
class Surface {
public:
    Surface(int width, int height)
        : dc(CreateCompatibleDC(nullptr)), bitmap(CreateCompatibleBitmap(dc, width, height))
    {
        old = SelectObject(dc, bitmap);
    }
    ~Surface()
    {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    int Count(const RECT& area, COLORREF colour) const { return va_fixtures::CountColour(dc, area, colour); }
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
};

TEST(VATripwireRule, DrawsItsLineLabelAndPointOfSaleRegionsInItsColour)
{
    reelo::test::EnsureQtApp(); // text needs the application object
    auto context = MakeContext(704, 480);
    ASSERT_NE(context, nullptr);
    const COLORREF colour = RGB(0x80, 0xDF, 0xFF);
    const RECT window{0, 0, 704, 480};
    const std::string pos = "<Data Entry=\"1\" Exit=\"0\"><POS ST=\"POS Data | x\"><Regions>"
                            "<Region Points=\"400,100;600,100;600,200;400,200\"/></Regions></POS></Data>";
    struct Case {
        const char* alarmed;
        COLORREF expected;
    };
    // An alarm read from a frame shows steadily in the alarm colour.
    const Case cases[] = {{"0", colour}, {"1", CVARule::kAlarmColour}};
    for (const Case& c : cases) {
        const std::string text =
            "<Rule N=\"Door\" RT=\"1\" A=\"" + std::string(c.alarmed) +
            "\" D=\"2 in\" E=\"1\"><Regions><Region Points=\"0,400;704,400\"/></Regions>" + pos + "</Rule>";
        auto rule = ReadTripwire(context.get(), text);
        ASSERT_NE(rule, nullptr);
        rule->SetColor(colour);
        Surface surface(704, 480);
        CVAPainter* painter = context->GetPainter();
        const int messages = painter->GetMessageCount();
        for (int draw = 0; draw < 2; ++draw) {
            rule->Draw(surface.dc, &window);
            // The line, 2 pixels wide, across the window.
            EXPECT_GE(surface.Count(RECT{300, 398, 400, 403}, c.expected), 200) << c.alarmed;
            // The status text at the line's first point, below the line, with a black outline.
            EXPECT_GT(surface.Count(RECT{0, 403, 250, 425}, c.expected), 20) << c.alarmed;
            EXPECT_GT(surface.Count(RECT{0, 403, 250, 425}, RGB(0, 0, 0)), 20) << c.alarmed;
        }
        // The point-of-sale region is framed in the rule's own colour, whatever the alarm, and its
        // text becomes a green on-screen message at every draw.
        EXPECT_EQ(GetPixel(surface.dc, 400, 150), colour) << c.alarmed;
        EXPECT_EQ(GetPixel(surface.dc, 500, 150), RGB(0, 0, 0)) << c.alarmed;
        ASSERT_EQ(painter->GetMessageCount(), messages + 2) << c.alarmed;
        EXPECT_STREQ(painter->GetMessage(messages).m_text.GetString(), "POS Data | x");
        EXPECT_EQ(painter->GetMessage(messages).m_colour, 0x00FF00u);
        // A paint shows the messages once and drops them.
        painter->BeginPaint(surface.dc, window);
        painter->EndPaint();
    }
}

} // namespace va_tripwire_rule_test
