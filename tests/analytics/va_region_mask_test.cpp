#include "analytics/rules/va_gdi_region.h"
#include "analytics/rules/va_region_mask_builder.h"
#include "analytics/rules/va_rule_region.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "core/registry_key.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace va_region_mask_test {

constexpr int kTestChannel = -1;
constexpr int kAreaType = 2; // an occupancy rule: its regions are polygons

// A recorder-side context whose frame is the reference plane, so picture points are plane points.
std::unique_ptr<CVAContext> PlaneContext()
{
    CRegistryKey key(GetChannelAnalyticsKeyPath(kTestChannel).GetString());
    key.DeleteAllValues();
    return std::make_unique<CVAContext>(kTestChannel, kReferenceWidth, kReferenceHeight);
}

// The region set of one "Regions" element with one region per points text.
std::unique_ptr<CVARuleRegionSet> RegionsOf(CVAContext* context, std::initializer_list<const char*> polygons)
{
    std::string text = "<Regions>";
    for (const char* points : polygons) {
        text += std::string("<Region Points=\"") + points + "\"/>";
    }
    text += "</Regions>";
    auto parsed = va_fixtures::Parse(text, "/Regions");
    auto regions = std::make_unique<CVARuleRegionSet>(context, kAreaType);
    if (parsed != nullptr) {
        regions->Load(parsed->element.get());
    }
    return regions;
}

// Every pixel of the window (0, 0) .. (size, size) is 255 exactly where inside says so, and the
// mask holds nothing else outside that window.
void ExpectMask(const CVAImage& mask, int size, const std::function<bool(int, int)>& inside)
{
    int expected = 0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const BYTE want = inside(x, y) ? 255 : 0;
            expected += want != 0 ? 1 : 0;
            ASSERT_EQ(*mask.GetAt(x, y), want) << "pixel " << x << ", " << y;
        }
    }
    int total = 0;
    for (int y = 0; y < mask.GetHeight(); ++y) {
        for (int x = 0; x < mask.GetWidth(); ++x) {
            total += *mask.GetAt(x, y) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(total, expected);
}

} // namespace va_region_mask_test

TEST(VARegionMaskTest, EdgePixelsOfRulePolygons)
{
    auto context = va_region_mask_test::PlaneContext();
    struct Case {
        const char* name;
        const char* points;
        std::function<bool(int, int)> inside;
    };
    // A pixel is inside when its top-left corner is: rows from an edge's upper end up to, not
    // including, its lower end; along a row from the left crossing (rounded up) up to, not
    // including, the right crossing (rounded up).
    const Case cases[] = {
        {"rectangle: left and top edges in, right and bottom out", "10,10;20,10;20,20;10,20",
         [](int x, int y) { return x >= 10 && x < 20 && y >= 10 && y < 20; }},
        {"triangle with fractional crossings (7, 4.67, 2.33)", "0,0;7,0;0,3",
         [](int x, int y) {
             return y >= 0 && y < 3 && x >= 0 && x < (y == 0 ? 7 : y == 1 ? 5 : 3);
         }},
        {"concave U", "0,0;12,0;12,12;8,12;8,4;4,4;4,12;0,12",
         [](int x, int y) { return x >= 0 && x < 12 && y >= 0 && y < 12 && (y < 4 || x < 4 || x >= 8); }},
        // Twice round the square: winding number 2 inside, which winding fill covers (alternate
        // fill would leave it empty).
        {"twice round a square", "2,2;14,2;14,14;2,14;2,2;14,2;14,14;2,14",
         [](int x, int y) { return x >= 2 && x < 14 && y >= 2 && y < 14; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto regions = va_region_mask_test::RegionsOf(context.get(), {c.points});
        ASSERT_EQ(regions->GetCount(), 1);
        auto mask = MakeRegionMask(regions.get(), 40, 40);
        ASSERT_NE(mask, nullptr);
        EXPECT_EQ(mask->GetFormat(), CVAImage::FormatGrey);
        EXPECT_EQ(mask->GetWidth(), 40);
        va_region_mask_test::ExpectMask(*mask, 40, c.inside);
    }
}

TEST(VARegionMaskTest, StarUnderWindingFillAndTheUnionMask)
{
    auto context = va_region_mask_test::PlaneContext();
    // A pentagram: its centre pentagon has winding number 2 and is covered.
    auto star = va_region_mask_test::RegionsOf(context.get(), {"50,10;74,80;12,36;88,36;26,80"});
    auto mask = MakeRegionMask(star.get(), 100, 100);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(*mask->GetAt(50, 45), 255); // the centre
    EXPECT_EQ(*mask->GetAt(50, 12), 255); // the top arm
    EXPECT_EQ(*mask->GetAt(50, 75), 0);   // between the two lower arms
    EXPECT_EQ(*mask->GetAt(5, 5), 0);

    // The union of two rule region sets gives the same pixels as the two masks together.
    auto first = va_region_mask_test::RegionsOf(context.get(), {"10,10;20,10;20,20;10,20"});
    auto second = va_region_mask_test::RegionsOf(context.get(), {"15,15;30,15;30,30;15,30", "0,0;7,0;0,3"});
    CVAGdiRegion area(context.get());
    area.AddRegions(first.get());
    area.AddRegions(second.get());
    auto union_ = MakeGdiRegionMask(&area, 40, 40);
    auto firstMask = MakeRegionMask(first.get(), 40, 40);
    auto secondMask = MakeRegionMask(second.get(), 40, 40);
    ASSERT_NE(union_, nullptr);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const BYTE either = (*firstMask->GetAt(x, y) | *secondMask->GetAt(x, y));
            ASSERT_EQ(*union_->GetAt(x, y), either) << x << ", " << y;
        }
    }
    // Empty inputs give empty masks; a size no picture can have gives none.
    auto none = MakeRegionMask(nullptr, 8, 8);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Sum(), 0);
    CVAGdiRegion empty(context.get());
    EXPECT_EQ(MakeGdiRegionMask(&empty, 8, 8)->Sum(), 0);
    EXPECT_EQ(MakeRegionMask(star.get(), 0, 8), nullptr);
}

TEST(VARegionMaskTest, BlockMaskOfRegionsWithoutInvalidBlocks)
{
    // 352 x 240: mask blocks of 4 pixels, 88 x 60 of them. The plane rectangle (0, 0)-(64, 32) is
    // the frame rectangle (0, 0)-(32, 16): block columns 0..7, rows 0..3.
    {
        CRegistryKey key(GetChannelAnalyticsKeyPath(va_region_mask_test::kTestChannel).GetString());
        key.DeleteAllValues();
    }
    CVAContext context(va_region_mask_test::kTestChannel, nullptr, nullptr);
    auto regions = va_region_mask_test::RegionsOf(&context, {"0,0;64,0;64,32;0,32"});
    CVARegionMaskBuilder builder(&context);
    auto blocks = builder.BuildMask(regions.get());
    ASSERT_NE(blocks, nullptr);
    ASSERT_EQ(blocks->GetWidth(), 88);
    ASSERT_EQ(blocks->GetHeight(), 60);
    EXPECT_EQ(blocks->Sum(), 8 * 4 * 255.0);
    EXPECT_EQ(*blocks->GetAt(7, 3), 0xFF);
    EXPECT_EQ(*blocks->GetAt(8, 3), 0);
    EXPECT_EQ(*blocks->GetAt(7, 4), 0);

    // With the plane's first block (the frame's 8 x 8 corner) invalid, the 2 x 2 blocks there drop.
    {
        CRegistryKey key(GetChannelAnalyticsKeyPath(va_region_mask_test::kTestChannel).GetString());
        key.WriteString("Mask", (std::string("T") + std::string(kBlockCount - 1, 'F')).c_str());
    }
    CVAContext masked(va_region_mask_test::kTestChannel, nullptr, nullptr);
    auto maskedRegions = va_region_mask_test::RegionsOf(&masked, {"0,0;64,0;64,32;0,32"});
    CVARegionMaskBuilder maskedBuilder(&masked);
    auto maskedBlocks = maskedBuilder.BuildMask(maskedRegions.get());
    ASSERT_NE(maskedBlocks, nullptr);
    EXPECT_EQ(maskedBlocks->Sum(), (8 * 4 - 4) * 255.0);
    EXPECT_EQ(*maskedBlocks->GetAt(1, 1), 0);
    EXPECT_EQ(*maskedBlocks->GetAt(2, 1), 0xFF);
    CRegistryKey(GetChannelAnalyticsKeyPath(va_region_mask_test::kTestChannel).GetString()).DeleteAllValues();
}
