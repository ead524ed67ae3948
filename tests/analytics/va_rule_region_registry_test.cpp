/*
 * Tests rule region sets read from a rule's registry key and from XML, the counting of objects
 * inside them, and the step tolerance and size match of a detection-size cell. Registry regions
 * live in sub-keys RuleRegion0, RuleRegion1 and so on, read in order until one is missing, with at
 * most sixteen read. A region with too few points for the rule type is skipped there but kept when
 * read from XML. Contexts are built at the reference size, so region points are used as given.
 */
#include "analytics/rules/va_rule_region.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "core/registry_key.h"
#include "tests/analytics/va_recorder_fixtures.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <string>

namespace va_rule_region_registry_test {

constexpr int kTestChannel = -1;
// Line regions need at least two points when read from the registry.
constexpr int kLineType = 1;
// Area regions need three points and are stored closed, with the first point repeated.
constexpr int kAreaType = 2;

// A rule key of the test channel with no region sub-keys.
CString FreshRuleKey()
{
    // The test channel's key path ends in a separator.
    const CString path = GetChannelAnalyticsKeyPath(kTestChannel) + "RegionTestRule";
    CRegistryKey key(path.GetString());
    // Clears leftover regions so earlier runs add nothing to the set.
    for (int i = 0; i < 16; ++i) {
        key.DeleteKey(("RuleRegion" + std::to_string(i)).c_str());
    }
    return path;
}

void WriteRegion(const CString& rulePath, int index, const char* points,
                 std::initializer_list<std::pair<const char*, DWORD>> values = {})
{
    // Each region is a sub-key of the rule key named RuleRegion plus its index; with null points,
    // Points is left unwritten.
    CRegistryKey key((std::string(rulePath.GetString()) + "\\RuleRegion" + std::to_string(index)).c_str());
    if (points != nullptr) {
        key.WriteString("Points", points);
    }
    for (const auto& value : values) {
        key.WriteDWord(value.first, value.second);
    }
}

std::unique_ptr<CVAContext> PlaneContext()
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(kTestChannel).GetString());
    key.DeleteAllValues();
    return std::make_unique<CVAContext>(kTestChannel, kReferenceWidth, kReferenceHeight);
}

} // namespace va_rule_region_registry_test

TEST(VARuleRegionRegistryTest, RegionSetFromTheRuleKey)
{
    auto context = va_rule_region_registry_test::PlaneContext();
    const CString rule = va_rule_region_registry_test::FreshRuleKey();
    // These are the region's position settings; region 1 below leaves them at their defaults.
    va_rule_region_registry_test::WriteRegion(rule, 0, "10,10;100,100;200,50",
                                              {{"POSRegister", 7}, {"POSDwell", 9}, {"POSDwellMax", 40}});
    va_rule_region_registry_test::WriteRegion(rule, 1, "300,300"); // one point: no line
    va_rule_region_registry_test::WriteRegion(rule, 2, "50,400;600,400");
    // 3 is missing: 4 is never reached.
    va_rule_region_registry_test::WriteRegion(rule, 4, "1,1;2,2");

    CVARuleRegionSet lines(context.get(), va_rule_region_registry_test::kLineType);
    // Regions 0 and 2 load: region 1 is dropped for having one point, and the missing 3 ends the
    // scan. Load reports true here but false for a key with no regions.
    EXPECT_TRUE(lines.Load(rule.GetString(), nullptr));
    ASSERT_EQ(lines.GetCount(), 2);
    const CVARuleRegion* first = lines.GetAt(0);
    EXPECT_EQ(first->GetPointCount(), 3);
    EXPECT_EQ(first->GetPosRegister(), 7);
    EXPECT_EQ(first->GetPosDwell(), 9);
    EXPECT_EQ(first->GetPosDwellMax(), 40);
    EXPECT_EQ(lines.GetAt(1)->GetPointCount(), 2);
    EXPECT_EQ(lines.GetAt(1)->GetPosDwell(), 2); // the defaults
    EXPECT_EQ(lines.GetAt(1)->GetPosDwellMax(), 300);
    EXPECT_EQ(lines.GetAt(1)->GetPosRegister(), 0);
    // The label point and angle are taken from the first region.
    ASSERT_NE(lines.GetLabelPoint(), nullptr);
    EXPECT_EQ(lines.GetLabelAngle(), first->ComputeLabelAngle());

    // Written as XML and read back: the same regions; the XML has no dwell maximum.
    auto written = lines.XmlExchange(TRUE, nullptr);
    ASSERT_NE(written, nullptr);
    const std::string text = va_fixtures::ToText(std::move(written));
    auto parsed = va_fixtures::Parse(text, "/Regions");
    ASSERT_NE(parsed, nullptr);
    CVARuleRegionSet copy(context.get(), va_rule_region_registry_test::kLineType);
    EXPECT_TRUE(copy.Load(parsed->element.get()));
    ASSERT_EQ(copy.GetCount(), 2);
    // Comparing the points text shows the round trip keeps every coordinate.
    EXPECT_EQ(copy.GetAt(0)->GetPointsText(), first->GetPointsText());
    EXPECT_EQ(copy.GetAt(0)->GetPosRegister(), 7);
    EXPECT_EQ(copy.GetAt(0)->GetPosDwell(), 9);

    // The one-point line is dropped from the registry but kept from XML.
    auto withPoint = va_fixtures::Parse(
        "<Regions><Region Points=\"300,300\"/><Region Points=\"1,1;5,5\"/></Regions>", "/Regions");
    CVARuleRegionSet fromXml(context.get(), va_rule_region_registry_test::kLineType);
    EXPECT_TRUE(fromXml.Load(withPoint->element.get()));
    EXPECT_EQ(fromXml.GetCount(), 2);

    // As an area rule the two-point region gives no polygon either.
    CVARuleRegionSet areas(context.get(), va_rule_region_registry_test::kAreaType);
    EXPECT_TRUE(areas.Load(rule.GetString(), nullptr));
    // Only region 0 remains, because region 1 has one point, region 2 has two, and the scan still
    // stops at 3; its three points become four once closed.
    EXPECT_EQ(areas.GetCount(), 1);
    EXPECT_EQ(areas.GetAt(0)->GetPointCount(), 4); // closed

    // A rule key without regions: an empty set, no label.
    const CString empty = va_rule_region_registry_test::FreshRuleKey();
    CVARuleRegionSet none(context.get(), va_rule_region_registry_test::kAreaType);
    EXPECT_FALSE(none.Load(empty.GetString(), nullptr));
    EXPECT_EQ(none.GetLabelPoint(), nullptr);
}

TEST(VARuleRegionRegistryTest, SixteenRegionsAtMost)
{
    auto context = va_rule_region_registry_test::PlaneContext();
    const CString rule = va_rule_region_registry_test::FreshRuleKey();
    for (int i = 0; i < 16; ++i) {
        // Sixteen valid regions fill every slot the loader reads.
        va_rule_region_registry_test::WriteRegion(rule, i, "10,10;20,10;20,20");
    }
    {
        CRegistryKey extra((std::string(rule.GetString()) + "\\RuleRegion16").c_str());
        // A seventeenth region, written directly, must be ignored.
        extra.WriteString("Points", "10,10;20,10;20,20");
    }
    CVARuleRegionSet set(context.get(), va_rule_region_registry_test::kAreaType);
    EXPECT_TRUE(set.Load(rule.GetString(), nullptr));
    EXPECT_EQ(set.GetCount(), 16);
    // FreshRuleKey clears only RuleRegion0 to RuleRegion15, so this sub-key is removed here.
    CRegistryKey(rule.GetString()).DeleteKey("RuleRegion16");
    va_rule_region_registry_test::FreshRuleKey();
}

TEST(VARuleRegionCountTest, ObjectsInsideAndOutside)
{
    auto context = va_rule_region_registry_test::PlaneContext();
    auto parsed = va_fixtures::Parse("<Regions><Region Points=\"0,0;100,0;100,100;0,100\"/>"
                                     "<Region Points=\"200,0;300,0;300,100;200,100\"/></Regions>",
                                     "/Regions");
    CVARuleRegionSet regions(context.get(), va_rule_region_registry_test::kAreaType);
    ASSERT_TRUE(regions.Load(parsed->element.get()));

    CVAObjectSet* current = context->GetCurrentObjects();
    // Centres (20, 20) and (250, 50) inside; (150, 50) between the regions; (99, 99) on the inner
    // side of the first region's corner, (100, 50) on its right edge (outside).
    current->Append(va_recorder_fixtures::ObjectAt(context.get(), {10, 10, 30, 30}, 1, 2, 0));
    current->Append(va_recorder_fixtures::ObjectAt(context.get(), {240, 40, 260, 60}, 2, 0, 1));
    current->Append(va_recorder_fixtures::ObjectAt(context.get(), {140, 40, 160, 60}, 1, 5, 0));
    current->Append(va_recorder_fixtures::ObjectAt(context.get(), {98, 98, 100, 100}, 1, 1, 0));
    current->Append(va_recorder_fixtures::ObjectAt(context.get(), {99, 40, 101, 60}, 1, 7, 0));
    current->Append(std::make_unique<CVAObject>(context.get())); // no point
    // Kind 1 sums the persons of objects inside: 2 from (20, 20) and 1 from (99, 99), while the 5
    // at (150, 50) and the 7 at (100, 50) stay out.
    EXPECT_EQ(regions.CountObjects(1), 3);                       // persons: 2 + 1
    EXPECT_EQ(regions.CountObjects(2), 1);                       // vehicles
    // Kind 3 gives 2 + 1 + 1, the persons and vehicles of the inside objects together.
    EXPECT_EQ(regions.CountObjects(3), 4);
    EXPECT_EQ(regions.CountObjects(0), 2 + 1 + 1); // each object's own kind
    // The first region holds both person-carrying objects, and the second holds only the vehicle.
    EXPECT_EQ(regions.GetAt(0)->CountObjects(1), 3);
    EXPECT_EQ(regions.GetAt(1)->CountObjects(1), 0);

    // A lost object still counting down counts in the region unless it is near the frame border.
    auto lost = va_recorder_fixtures::ObjectAt(context.get(), {40, 40, 60, 60}, 1, 4, 0, 3);
    // This one is marked Lost with countdown 3 and centre (50, 50), so its 4 persons count.
    lost->SetClassification(CVAObject::Lost);
    context->GetMissingObjects()->Append(std::move(lost));
    // Its centre (5, 10) is near the frame border, so its 8 persons are left out.
    auto atBorder = va_recorder_fixtures::ObjectAt(context.get(), {-5, 0, 15, 20}, 1, 8, 0, 3);
    atBorder->SetClassification(CVAObject::Lost);
    context->GetMissingObjects()->Append(std::move(atBorder));
    // It has the same place and countdown but is not marked Lost, so its 16 persons are left out;
    // using 4, 8 and 16 makes the sum show exactly which objects counted.
    auto notLost = va_recorder_fixtures::ObjectAt(context.get(), {40, 40, 60, 60}, 1, 16, 0, 3);
    context->GetMissingObjects()->Append(std::move(notLost));
    EXPECT_EQ(regions.CountObjects(1), 3 + 4);

    std::vector<bool> contained;
    for (int i = 0; i < current->GetCount(); ++i) {
        contained.push_back(regions.ContainsObject(current->GetAt(i)) != FALSE);
    }
    // The order is that of appending: the object between the regions, the one on the right edge
    // and the one with no point are outside.
    EXPECT_EQ(contained, (std::vector<bool>{true, true, false, true, false, false}));

    // A line rule's regions contain nothing.
    auto lineParsed = va_fixtures::Parse("<Regions><Region Points=\"0,0;100,100\"/></Regions>", "/Regions");
    CVARuleRegionSet line(context.get(), va_rule_region_registry_test::kLineType);
    ASSERT_TRUE(line.Load(lineParsed->element.get()));
    // A line has no inside, so even a box that the area regions contain is not contained, and
    // counts are 0.
    EXPECT_FALSE(line.ContainsObject(current->GetAt(0)));
    EXPECT_EQ(line.CountObjects(1), 0);
}

TEST(VADetectSizeObjectTest, StepToleranceAndMatchOfAnObject)
{
    // 704 x 480, interval 100 ms; a cell expecting 40 x 80 (speed factor 240, d = 24 at 100 ms) with
    // a model: large-object thresholds 80 x 60.
    struct Case {
        int detectionType;
        RECT box;
        int interval;
        int tolerance;
    };
    // With speed factor 240, 100 ms gives 240 x 0.1 = 24, 1000 ms is capped at 704 / 20 = 35, and
    // 10 ms (2.4) and 0 ms both come out as 5. For types 2 and 3, a 200 x 300 box, above the 80 x
    // 60 thresholds, gets 120 at 100 ms with a cap of 704 / 5 = 140; types 1 and 4, or a small
    // box, keep 24.
    const Case cases[] = {
        {1, {0, 0, 40, 80}, 100, 24},    {1, {0, 0, 40, 80}, 1000, 35},    // at most 704 / 20
        {1, {0, 0, 40, 80}, 10, 5},      {1, {0, 0, 200, 300}, 100, 24},   // persons: no vehicle rule
        {2, {0, 0, 200, 300}, 100, 120}, {2, {0, 0, 200, 300}, 1000, 140}, // at most 704 / 5
        {2, {0, 0, 200, 300}, 0, 5},     {3, {0, 0, 200, 300}, -1, 120},   // the context's interval
        {2, {0, 0, 40, 80}, 100, 24},    {4, {0, 0, 200, 300}, 100, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.detectionType << ", " << c.box.right << " x "
                                        << c.box.bottom << ", " << c.interval << " ms");
        CXmlDocument document;
        // State supplies the frame size and the 100 ms interval that an interval of -1 falls back
        // to, and DetectTy sets the case's detection type.
        const std::string text =
            "<VA v=\"0\"><State w=\"704\" h=\"480\" interval=\"100\"/><Config SizeTh=\"50\" "
            "DetectTy=\"" +
            std::to_string(c.detectionType) + "\"/></VA>";
        ASSERT_TRUE(document.Parse(text.c_str()));
        auto context = CreateContextFromDocument(document);
        ASSERT_NE(context, nullptr);
        CVADetectSize cell(context.get(), 40, 80, 0);
        auto object = va_recorder_fixtures::ObjectAt(context.get(), c.box, 0, 1, 0);
        EXPECT_EQ(cell.GetStepToleranceFor(object.get(), c.interval), c.tolerance);
    }
    CXmlDocument document;
    ASSERT_TRUE(document.Parse("<VA v=\"0\"><State w=\"704\" h=\"480\"/><Config SizeTh=\"50\"/></VA>"));
    auto context = CreateContextFromDocument(document);
    CVADetectSize cell(context.get(), 40, 80, 0);
    // This document has neither an interval nor a detection type, yet a null object at 100 ms
    // still gets the plain 24.
    EXPECT_EQ(cell.GetStepToleranceFor(nullptr, 100), 24);
    auto wide = va_recorder_fixtures::ObjectAt(context.get(), {10, 10, 90, 60}, 0, 1, 0);
    EXPECT_DOUBLE_EQ(cell.MatchObject(wide.get()), 2); // twice as wide, tall enough
    auto expected = va_recorder_fixtures::ObjectAt(context.get(), {10, 10, 50, 90}, 0, 1, 0);
    // A 40 x 80 box matches the cell's size exactly, which gives 1.
    EXPECT_DOUBLE_EQ(cell.MatchObject(expected.get()), 1);
    CVAObject empty(context.get());
    // An object with no trace point matches 0, and so does a null object.
    EXPECT_DOUBLE_EQ(cell.MatchObject(&empty), 0);
    EXPECT_DOUBLE_EQ(cell.MatchObject(nullptr), 0);
}
