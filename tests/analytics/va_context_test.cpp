/*
 * Checks how an analytics context is built and what its parts compute. XML text is parsed into a
 * CXmlDocument, and CreateContextFromDocument turns it into a CVAContext that holds a CVAConfig
 * and a CVALandscape; the registry tests instead build CVAConfig and CVAContext for channel -1
 * from that channel's analytics key. The landscape interpolates an expected object size between
 * two boxes and hands out per-cell CVADetectSize objects, whose windows and scores decide whether
 * a blob fits. Each registry test first empties the test channel's key, writes its values in a
 * closed scope and only then constructs the object that reads them.
 */
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"

#include "analytics/model/va_component.h"
#include "core/heap.h"
#include "core/registry_key.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

namespace {

// Returns null both when the text does not parse and when CreateContextFromDocument refuses the
// document, so callers tell acceptance apart with a single null check.
std::unique_ptr<CVAContext> ContextFromText(const std::string& xml)
{
    CXmlDocument document;
    if (!document.Parse(xml.c_str())) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

// The State element alone is enough to build a context; width, height, interval and timestamp are
// read from its attributes.
TEST(VAContextTest, StateIsReadFromTheDocument)
{
    auto context =
        ContextFromText("<VA v=\"0\"><State w=\"704\" h=\"480\" interval=\"100\" ts=\"1234\"/></VA>");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->GetFrameWidth(), 704);
    EXPECT_EQ(context->GetFrameHeight(), 480);
    EXPECT_EQ(context->GetFpsField(), 0); // missing: the integer exchange stores 0
    // With no FPS attribute the stored field is 0, yet the rate reported to callers is 1, so code
    // that divides by the rate never sees zero.
    EXPECT_EQ(context->GetFps(), 1);
    EXPECT_EQ(context->GetInterval(), 100);
    // The timestamp is scaled by ten thousand: ts 1234 becomes 12340000, and the round-trip test
    // shows ts -5 becoming -50000.
    EXPECT_EQ(context->GetFrameTime(), 12340000);
    ASSERT_NE(context->GetConfig(), nullptr);
    ASSERT_NE(context->GetLandscape(), nullptr);
    EXPECT_EQ(context->GetConfig()->m_maxAnalyzeFps, 10); // no "Config": start values
}

TEST(VAContextTest, DocumentsThatCannotBeShownAreRefused)
{
    struct Case {
        const char* xml;
        bool accepted;
    };
    // Refused: a version other than 0 (a missing v is accepted), no State, a root other than VA,
    // and a width that is missing, zero, negative or above 25600, or a height above 9600. The last
    // case shows that 25600 by 9600 itself is accepted, so both limits are inclusive.
    const Case cases[] = {
        {"<VA v=\"0\"><State w=\"352\" h=\"240\"/></VA>", true},
        {"<VA><State w=\"352\" h=\"240\"/></VA>", true},
        {"<VA v=\"1\"><State w=\"352\" h=\"240\"/></VA>", false},
        {"<VA v=\"0\"/>", false},
        {"<Other><State w=\"352\" h=\"240\"/></Other>", false},
        {"<VA v=\"0\"><State h=\"240\"/></VA>", false},
        {"<VA v=\"0\"><State w=\"0\" h=\"240\"/></VA>", false},
        {"<VA v=\"0\"><State w=\"-352\" h=\"240\"/></VA>", false},
        {"<VA v=\"0\"><State w=\"25601\" h=\"240\"/></VA>", false},
        {"<VA v=\"0\"><State w=\"352\" h=\"9601\"/></VA>", false},
        {"<VA v=\"0\"><State w=\"25600\" h=\"9600\"/></VA>", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContextFromText(c.xml) != nullptr, c.accepted) << c.xml;
    }
}

TEST(VAContextTest, StateRoundTrips)
{
    auto context =
        ContextFromText("<VA><State w=\"640\" h=\"360\" FPS=\"7\" interval=\"140\" ts=\"-5\"/></VA>");
    ASSERT_NE(context, nullptr);
    // Writing with TRUE and no parent yields a State element whose text, including attribute order
    // and the space before the closing slash, must match exactly for the document to read back the
    // same.
    const std::string xml = "<VA>" + va_fixtures::ToText(context->ExchangeState(TRUE, nullptr)) + "</VA>";
    EXPECT_EQ(xml, "<VA><State w=\"640\" h=\"360\" FPS=\"7\" interval=\"140\" ts=\"-5\" /></VA>");
    auto again = ContextFromText(xml);
    ASSERT_NE(again, nullptr);
    // The reread context takes FPS 7 from the written text rather than falling back to 1.
    EXPECT_EQ(again->GetFps(), 7);
    EXPECT_EQ(again->GetFrameTime(), -50000);
}

TEST(VAContextTest, BlockModeFollowsMethodAndModel)
{
    // Boxes are written x,width,y,height. The minimum box is 20 x 40 centred at (130, 320) and the
    // maximum box is 60 x 120 centred at (130, 160); a non-empty minimum box is what gives the
    // landscape a model.
    const std::string model = "<Landscape><Region Max=\"100,60,100,120\" Min=\"120,20,300,40\"/></Landscape>";
    struct Case {
        int method;
        bool withModel;
        int blockMode;
    };
    // Method 8 gives block mode 0 with a model and 1 without. Methods 7 and 9 without a model also
    // give 1, and methods 1 and 0 give 0.
    const Case cases[] = {
        {8, true, 0}, {8, false, 1}, {7, false, 1}, {9, false, 1}, {1, false, 0}, {0, false, 0},
    };
    for (const Case& c : cases) {
        const std::string xml = "<VA><State w=\"704\" h=\"480\"/><Config Seg=\"" + std::to_string(c.method) +
                                "\"/>" + (c.withModel ? model : "") + "</VA>";
        auto context = ContextFromText(xml);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->GetLandscape()->HasModel() != FALSE, c.withModel);
        EXPECT_EQ(context->GetBlockMode(), c.blockMode) << c.method << " " << c.withModel;
    }
}

// Only the first non-null image is kept. Setting null clears it, and the next call then takes its
// image. The two pointers are only compared, so any distinct values serve.
TEST(VAContextTest, FirstDebugImageWins)
{
    auto context = ContextFromText("<VA><State w=\"352\" h=\"240\"/></VA>");
    ASSERT_NE(context, nullptr);
    auto* a = reinterpret_cast<CVAImage*>(0x10);
    auto* b = reinterpret_cast<CVAImage*>(0x20);
    context->SetDebugImage(a);
    context->SetDebugImage(b);
    EXPECT_EQ(context->GetDebugImage(), a);
    context->SetDebugImage(nullptr);
    context->SetDebugImage(b);
    EXPECT_EQ(context->GetDebugImage(), b);
}

// Every config field is set before writing, so the exact text compared below fixes both the
// attribute names and their order.
TEST(VAConfigTest, ConfigElementRoundTripsAndMissingAttributesBecomeZero)
{
    CVAConfig written(nullptr);
    written.m_segmentationMethod = 8;
    written.m_detectionType = 3;
    written.m_matureTimeMs = 2000;
    written.m_subtractionThreshold = 15;
    written.m_missThresholdMs = 1000;
    written.m_maxAnalyzeFps = 30;
    written.m_lightChangeThreshold = 50;
    written.m_objectSizeThreshold = 30;
    written.m_recountObjects = 0;
    written.m_strictSizeCheck = 0;
    written.m_strictTraceCheck = 1;
    written.m_sensorHeight = 250;
    written.m_showSkeleton = 1;
    const std::string xml = va_fixtures::ToText(written.XmlExchange(TRUE, nullptr));
    EXPECT_EQ(xml,
              "<Config Seg=\"8\" DetectTy=\"3\" Mature=\"2000\" SubTh=\"15\" MissTh=\"1000\" MaxFPS=\"30\" "
              "LightTh=\"50\" SizeTh=\"30\" Recount=\"0\" StrictSize=\"0\" StrictTrack=\"0\" "
              "SenseorHeight=\"250\" ShowSke=\"1\" />");
    // The element returned by FindElement is kept in a local so the pointer handed to the
    // CVAConfig constructor stays valid while it reads.
    CXmlDocument document;
    ASSERT_TRUE(document.Parse(xml.c_str()));
    auto element = document.FindElement("/Config");
    CVAConfig read(element.get());
    EXPECT_EQ(read.m_segmentationMethod, 8);
    EXPECT_EQ(read.m_detectionType, 3);
    EXPECT_EQ(read.m_matureTimeMs, 2000);
    EXPECT_EQ(read.m_maxAnalyzeFps, 30);
    EXPECT_EQ(read.m_objectSizeThreshold, 30);
    EXPECT_EQ(read.m_recountObjects, 0);
    EXPECT_EQ(read.m_strictTraceCheck, 0); // not carried
    EXPECT_EQ(read.m_sensorHeight, 250);
    EXPECT_EQ(read.m_showSkeleton, 1);

    // "StrictTrack" is read last and wins; absent attributes store 0.
    ASSERT_TRUE(document.Parse("<Config StrictSize=\"1\" StrictTrack=\"0\"/>"));
    // StrictSize is 1 here but ends as 0, because the StrictTrack attribute drives the same field
    // and is read after it.
    auto sparse = document.FindElement("/Config");
    CVAConfig partial(sparse.get());
    EXPECT_EQ(partial.m_strictSizeCheck, 0);
    EXPECT_EQ(partial.m_maxAnalyzeFps, 0);
    EXPECT_EQ(partial.m_segmentationMethod, 0);
    EXPECT_EQ(partial.m_objectSizeThreshold, 0);
    EXPECT_EQ(partial.m_showObjects, 1); // not in the element: start value
}

TEST(VAConfigTest, MaskTextsMarkBlocks)
{
    // Each 'F' clears a block and each 'T' marks one. "FFT" marks block 2 only, every later block
    // is cleared, and present becomes 1.
    BYTE mask[kBlockCount];
    int present = 0;
    CVAConfig::ParseMask("FFT", mask, &present);
    EXPECT_EQ(present, 1);
    EXPECT_EQ(mask[0] + mask[1], 0);
    EXPECT_EQ(mask[2], 1);
    // ASSERT stops at the first uncleared block rather than reporting hundreds of failures.
    for (int i = 3; i < kBlockCount; ++i) {
        ASSERT_EQ(mask[i], 0);
    }
    // A text longer than kBlockCount, with its only T characters past the end, leaves present at
    // 0. So does a null text.
    const std::string longText = std::string(kBlockCount, 'F') + "TTTT";
    CVAConfig::ParseMask(longText.c_str(), mask, &present);
    EXPECT_EQ(present, 0);
    CVAConfig::ParseMask(nullptr, mask, &present);
    EXPECT_EQ(present, 0);
}

TEST(VAConfigTest, BlockMethods)
{
    CVAConfig config(nullptr);
    // Among methods -1 to 11, only 0, 7 and 8 count as block methods; 9 does not, although without
    // a model it still gives block mode 1 above.
    for (int method = -1; method <= 11; ++method) {
        config.m_segmentationMethod = method;
        EXPECT_EQ(config.IsBlockMethod() != FALSE, method == 0 || method == 7 || method == 8) << method;
    }
}

std::unique_ptr<CVAContext> LandscapeContext(int width, int height, const std::string& landscape,
                                             const std::string& config = "")
{
    // The config element is placed before the landscape, so a landscape that uses DetectTy or
    // SizeTh has them in the same document.
    return ContextFromText("<VA><State w=\"" + std::to_string(width) + "\" h=\"" + std::to_string(height) +
                           "\"/>" + config + landscape + "</VA>");
}

TEST(VALandscapeTest, ExpectedSizeFollowsTheCentreLine)
{
    // Minimum box (120, 300, 20, 40), maximum box (100, 100, 60, 120), written x,width,y,height.
    auto context = LandscapeContext(
        704, 480, "<Landscape><Region Max=\"100,60,100,120\" Min=\"120,20,300,40\"/></Landscape>");
    ASSERT_NE(context, nullptr);
    CVALandscape* landscape = context->GetLandscape();
    ASSERT_TRUE(landscape->HasModel());
    struct Case {
        double x, y;
        double width, height;
    };
    // The expected size depends on y only and is interpolated linearly between the two centres. At
    // y 240, midway between 160 and 320, it is 40 x 80. Beyond either centre it is clamped to that
    // box's size: y 400 gives 20 x 40, y 0 gives 60 x 120. x 500 gives the same as x 130.
    const Case cases[] = {
        {130, 320, 20, 40}, {130, 160, 60, 120}, {130, 240, 40, 80},
        {130, 400, 20, 40}, {130, 0, 60, 120},   {500, 240, 40, 80},
    };
    for (const Case& c : cases) {
        double width = 0;
        double height = 0;
        landscape->ExpectedSize(c.x, c.y, &width, &height);
        EXPECT_DOUBLE_EQ(width, c.width) << c.x << "," << c.y;
        EXPECT_DOUBLE_EQ(height, c.height) << c.x << "," << c.y;
    }
    // Every index from 0 to kBlockCount - 1 has a cell; indexes outside that range give null
    // instead of reading past the array.
    for (int i = 0; i < kBlockCount; ++i) {
        ASSERT_NE(landscape->GetCell(i), nullptr);
    }
    EXPECT_EQ(landscape->GetCell(kBlockCount), nullptr);
    EXPECT_EQ(landscape->GetCell(-1), nullptr);
    // Points outside the frame are clamped to its edge cells.
    EXPECT_EQ(landscape->GetDetectSizeAt(-50, -50), landscape->GetCell(0));
    EXPECT_EQ(landscape->GetDetectSizeAt(100000, 100000), landscape->GetCell(kBlockCount - 1));
    // 44 cells over 704 pixels are 16 pixels wide: x 703 lies in column 43 of row 0. The point
    // (16, 16) falls in column 1 of row 1, giving index 44 + 1 = 45.
    EXPECT_EQ(landscape->GetDetectSizeAt(703, 0), landscape->GetCell(43));
    EXPECT_EQ(landscape->GetDetectSizeAt(16, 16), landscape->GetCell(45));
    // Cell 5 x 10 lies at (80, 160): expected 60 x 120.
    CVADetectSize* cell = landscape->GetCell(10 * 44 + 5);
    // Row 10 starts at y 160, the maximum box's centre, so this cell expects that box's 60 x 120.
    EXPECT_EQ(cell->GetExpectedWidth(), 60);
    EXPECT_EQ(cell->GetExpectedHeight(), 120);
}

// A document's landscape makes its cells on first use: whatever changes the landscape afterwards,
// each cell is the one it would have been had all been made with the landscape.
TEST(VALandscapeTest, CellsMadeOnFirstUseMatchCellsMadeAtOnce)
{
    const std::string landscapeText =
        "<Landscape><Region Max=\"100,60,100,120\" Min=\"120,20,300,40\"/>"
        "<DetectSize Max=\"100,80,100,160\" Min=\"120,10,300,20\"/></Landscape>";
    struct Change {
        const char* name;
        std::function<void(CVALandscape&)> apply;
    };
    // The second change writes the same two boxes as the SetupModel arguments, as RECT fields
    // (left x, top y, right width, bottom height), and rebuilds from them. So both ways of
    // replacing the model must leave cells matching a landscape built afresh.
    const Change changes[] = {
        {"nothing", [](CVALandscape&) {}},
        {"another model", [](CVALandscape& l) { l.SetupModel(10, 400, 5, 10, 300, 10, 200, 300); }},
        {"model rebuilt from other boxes",
         [](CVALandscape& l) {
             l.m_regionMin = RECT{10, 5, 400, 10};
             l.m_regionMax = RECT{300, 200, 10, 300};
             l.BuildModel();
         }},
        {"size filter", [](CVALandscape& l) { l.ApplyDetectSizeFilter(); }},
    };
    struct Cell {
        int expectedWidth, expectedHeight, minWidth, maxWidth, minHeight, maxHeight, largeWidth, largeHeight,
            speed, filter;
        // The defaulted comparison lets a single ASSERT_EQ check all ten values of a cell.
        bool operator==(const Cell&) const = default;
    };
    auto read = [](CVALandscape& landscape, int index) {
        const CVADetectSize* c = landscape.GetCell(index);
        return Cell{c->GetExpectedWidth(), c->GetExpectedHeight(), c->GetMinWidth(),   c->GetMaxWidth(),
                    c->GetMinHeight(),     c->GetMaxHeight(),      c->GetLargeWidth(), c->GetLargeHeight(),
                    c->GetSpeedFactor(),   c->HasSizeFilter()};
    };
    // Two identical contexts per change: "early" makes every cell before the change, "late" makes
    // none until after it.
    for (const Change& change : changes) {
        // Every cell asked for before the change, and none.
        auto early = LandscapeContext(704, 480, landscapeText);
        auto late = LandscapeContext(704, 480, landscapeText);
        ASSERT_NE(early, nullptr);
        ASSERT_NE(late, nullptr);
        // GetCell is called only to make each cell now; its result is discarded.
        for (int i = 0; i < kBlockCount; ++i)
            early->GetLandscape()->GetCell(i);
        change.apply(*early->GetLandscape());
        change.apply(*late->GetLandscape());
        // Read back to front, as objects ask in any order.
        for (int i = kBlockCount - 1; i >= 0; --i)
            ASSERT_EQ(read(*late->GetLandscape(), i), read(*early->GetLandscape(), i))
                << change.name << " cell " << i;
    }
}

TEST(VALandscapeTest, WithoutAModelEveryPointGivesCellZero)
{
    // A minimum box of all zeros leaves no model, so the landscape falls back to the maximum box's
    // size and a single cell.
    auto context =
        LandscapeContext(704, 480, "<Landscape><Region Max=\"100,60,100,120\" Min=\"0,0,0,0\"/></Landscape>");
    ASSERT_NE(context, nullptr);
    CVALandscape* landscape = context->GetLandscape();
    EXPECT_FALSE(landscape->HasModel());
    double width = 0;
    double height = 0;
    landscape->ExpectedSize(300, 10, &width, &height);
    // 60 x 120 is the maximum box's size, given regardless of the point.
    EXPECT_EQ(width, 60);
    EXPECT_EQ(height, 120);
    EXPECT_EQ(landscape->GetDetectSizeAt(600, 400), landscape->GetCell(0));
    EXPECT_EQ(landscape->GetDetectSizeAt(0, 0), landscape->GetCell(0));
}

TEST(VALandscapeTest, DetectSizeLimits)
{
    // With no Landscape element and SizeTh 50, the cells below are built directly from an expected
    // size and the model flag.
    auto context = LandscapeContext(352, 240, "", "<Config SizeTh=\"50\"/>");
    ASSERT_NE(context, nullptr);
    struct Case {
        int width, height, noModel;
        int minWidth, maxWidth, minHeight, maxHeight, speed, largeWidth, largeHeight;
    };
    // First row: 40 x 80 with tolerance 50 gives widths 20 to 60 and heights 40 to 120, and a
    // speed factor of 240, six times the smaller side. Large thresholds are 80 x 60 with a model
    // and 80 x 80 without. Windows never go below 4 or their maxima below 8. In the last row they
    // are capped at 176 x 120, half the 352 x 240 frame.
    const Case cases[] = {
        {40, 80, 0, 20, 60, 40, 120, 240, 80, 60},
        {40, 80, 1, 20, 60, 40, 120, 240, 80, 80},
        {4, 4, 0, 4, 8, 4, 8, 24, 8, 3},
        {0, -3, 0, 4, 8, 4, 8, 6, 2, 0},
        {1000, 1000, 1, 176, 176, 120, 120, 6000, 2000, 2000},
    };
    for (const Case& c : cases) {
        // The fourth argument is the no-model flag: 0 means a model is present.
        CVADetectSize cell(context.get(), c.width, c.height, c.noModel);
        EXPECT_EQ(cell.GetMinWidth(), c.minWidth) << c.width;
        EXPECT_EQ(cell.GetMaxWidth(), c.maxWidth) << c.width;
        EXPECT_EQ(cell.GetMinHeight(), c.minHeight) << c.width;
        EXPECT_EQ(cell.GetMaxHeight(), c.maxHeight) << c.width;
        EXPECT_EQ(cell.GetSpeedFactor(), c.speed) << c.width;
        EXPECT_EQ(cell.GetLargeWidth(), c.largeWidth) << c.width;
        EXPECT_EQ(cell.GetLargeHeight(), c.largeHeight) << c.width;
    }
}

TEST(VALandscapeTest, DetectionBySizeWithoutModelUsesTheBoxes)
{
    // Detection boxes on the reference plane, scaled to 352 x 240 by halves.
    auto context = LandscapeContext(
        352, 240, "<Landscape><DetectSize Max=\"362,120,180,120\" Min=\"292,4,220,40\"/></Landscape>",
        "<Config DetectTy=\"4\"/>");
    ASSERT_NE(context, nullptr);
    CVADetectSize* cell = context->GetLandscape()->GetCell(0);
    ASSERT_TRUE(cell->HasSizeFilter());
    EXPECT_EQ(cell->GetMinWidth(), 4); // 2 raised to 4
    // The maximum box is 120 x 120 on the reference plane, so halving gives 60 for both width and
    // height.
    EXPECT_EQ(cell->GetMaxWidth(), 60);
    EXPECT_EQ(cell->GetMinHeight(), 20);
    EXPECT_EQ(cell->GetMaxHeight(), 60);
    EXPECT_TRUE(cell->FitsSize(30, 30));
    EXPECT_FALSE(cell->FitsSize(61, 30));
    // Without a model the large-object width is the frame's own 352.
    EXPECT_EQ(cell->GetLargeWidth(), 352);
}

TEST(VALandscapeTest, DetectionBySizeScalesWithTheModel)
{
    // Model as in the centre-line example; detection boxes centred on the two model centres with
    // twice the model sizes, so every cell's window is twice its expected size.
    auto context = LandscapeContext(704, 480,
                                    "<Landscape><Region Max=\"100,60,100,120\" Min=\"120,20,300,40\"/>"
                                    "<DetectSize Max=\"70,120,40,240\" Min=\"110,40,280,80\"/></Landscape>",
                                    "<Config DetectTy=\"4\"/>");
    ASSERT_NE(context, nullptr);
    CVALandscape* landscape = context->GetLandscape();
    for (int index : {0, 10 * 44 + 5, 15 * 44 + 8, kBlockCount - 1}) {
        CVADetectSize* cell = landscape->GetCell(index);
        // The detection boxes here are exactly twice the model boxes, so minimum and maximum both
        // equal twice the expected size, still floored at 4 and 8.
        EXPECT_EQ(cell->GetMinWidth(), std::max(2 * cell->GetExpectedWidth(), 4)) << index;
        EXPECT_EQ(cell->GetMaxWidth(), std::max(2 * cell->GetExpectedWidth(), 8)) << index;
        EXPECT_EQ(cell->GetMinHeight(), std::max(2 * cell->GetExpectedHeight(), 4)) << index;
    }
    // A model whose maximum box is empty gives no size at the maximum centre: the boxes apply
    // unscaled instead of dividing by zero.
    auto flat = LandscapeContext(704, 480,
                                 "<Landscape><Region Max=\"0,0,0,0\" Min=\"120,20,300,40\"/>"
                                 "<DetectSize Max=\"-10,20,-10,20\" Min=\"110,40,280,80\"/></Landscape>",
                                 "<Config DetectTy=\"4\"/>");
    ASSERT_NE(flat, nullptr);
    // Cell 100 takes the detection boxes' own widths: 20 from Max and 40 from Min.
    CVADetectSize* cell = flat->GetLandscape()->GetCell(100);
    EXPECT_EQ(cell->GetMaxWidth(), 20);
    EXPECT_EQ(cell->GetMinWidth(), 40);
}

TEST(VALandscapeTest, LandscapeElementRoundTripsAndToleratesDamage)
{
    // The comment node and the unknown Other element are skipped. Region is still read in
    // x,width,y,height order into left, right, top and bottom.
    auto context = LandscapeContext(
        704, 480, "<Landscape><!-- c --><Other/><Region Max=\"1,2,3,4\" Min=\"5,6,7,8\"/></Landscape>");
    ASSERT_NE(context, nullptr);
    CVALandscape* landscape = context->GetLandscape();
    EXPECT_EQ(landscape->m_regionMax.left, 1);
    EXPECT_EQ(landscape->m_regionMax.right, 2);
    EXPECT_EQ(landscape->m_regionMax.top, 3);
    EXPECT_EQ(landscape->m_regionMax.bottom, 4);
    // The OR is zero only if all three fields are zero: the absent DetectSize leaves its boxes
    // empty.
    EXPECT_EQ(landscape->m_detectMax.left | landscape->m_detectMax.right | landscape->m_detectMin.top, 0);
    // Writing back puts Region first and always adds a DetectSize element, here with zeros.
    EXPECT_EQ(
        va_fixtures::ToText(landscape->XmlExchange(TRUE, nullptr)),
        "<Landscape><Region Max=\"1,2,3,4\" Min=\"5,6,7,8\" /><DetectSize Max=\"0,0,0,0\" Min=\"0,0,0,0\" "
        "/></Landscape>");

    // Extreme boxes and thresholds build without overflow.
    auto extreme =
        LandscapeContext(25600, 9600,
                         "<Landscape><Region Max=\"-2147483648,2147483647,2147483647,-2147483648\" "
                         "Min=\"2147483647,2147483647,-2147483648,2147483647\"/>"
                         "<DetectSize Max=\"2147483647,2147483647,2147483647,2147483647\" "
                         "Min=\"1,-2147483648,1,1\"/></Landscape>",
                         "<Config DetectTy=\"4\" SizeTh=\"2147483647\"/>");
    ASSERT_NE(extreme, nullptr);
    // The frame is at the accepted size limit, and the boxes and SizeTh sit at the int limits; a
    // cell must still be found at the frame's centre.
    EXPECT_NE(extreme->GetDetectSizeAt(12800, 4800), nullptr);
}

} // namespace

namespace {

TEST(VALandscapeTest, SizeScoresOfACell)
{
    // Expected 40 x 80 on a 704 x 480 frame with tolerance 50: window 20..60 x 40..120, large-object
    // thresholds 80 x 60 (with a model).
    auto context = LandscapeContext(704, 480, "", "<Config SizeTh=\"50\"/>");
    ASSERT_NE(context, nullptr);
    // Expected size 40 x 80 with a model, so the case notes below use a window of 20 to 60 by 40
    // to 120.
    CVADetectSize cell(context.get(), 40, 80, 0);
    struct Case {
        int width, height;
        double match;
        double group;
        BOOL fits;
        BOOL tooSmall;
    };
    const Case cases[] = {
        {40, 80, 1, 0, TRUE, FALSE},    // the expected size
        {80, 50, 2, 0, TRUE, FALSE},    // twice as wide, tall enough
        {25, 160, 2, 0, FALSE, FALSE},  // twice as tall
        {75, 100, 2, 0, TRUE, FALSE},   // wider than 1.2 x maximum, area above 2
        {60, 120, 1.5, 0, TRUE, FALSE}, // at the maximum
        {30, 30, 0.5, 0, TRUE, FALSE},  // only the width above the minimum
        {15, 35, 0, 0, TRUE, FALSE},    {10, 80, 0.5, 0, FALSE, TRUE}, // width at half the minimum
        {200, 300, 2, 1, FALSE, FALSE},                                // a group: area 18.75, aspect 0.67
        {400, 900, 2, 0, FALSE, FALSE},                                // too large for a group
        {0, 0, 0, 0, FALSE, TRUE},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(cell.MatchScore(c.width, c.height), c.match) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(cell.GroupScore(c.width, c.height), c.group) << c.width << "x" << c.height;
        EXPECT_EQ(cell.FitsSize(c.width, c.height), c.fits) << c.width << "x" << c.height;
        EXPECT_EQ(cell.IsTooSmall(c.width, c.height), c.tooSmall) << c.width << "x" << c.height;
    }

    // With the strict size check a blob that does not fit scores 0.
    auto strict = LandscapeContext(704, 480, "", "<Config SizeTh=\"50\" StrictTrack=\"1\"/>");
    CVADetectSize strictCell(strict.get(), 40, 80, 0);
    // Without the strict check, a blob 150 wide but only 50 tall still scores 2.
    EXPECT_EQ(cell.MatchScore(150, 50), 2);
    EXPECT_EQ(strictCell.MatchScore(150, 50), 0); // 150 is not below 3 x 40
    EXPECT_EQ(strictCell.MatchScore(40, 80), 1);
}

TEST(VALandscapeTest, StepToleranceFollowsTheInterval)
{
    struct Case {
        int interval;
        int speedSide; // the smaller expected side: speed factor 6 x side
        int tolerance;
    };
    // Speed factor 6 x 40 = 240. At interval 100 the step is 240 x 100 / 1000 = 24; at 10 it would
    // be 2.4, raised to 5; at 1000 it would be 240, capped at 704 / 10 = 70.
    const Case cases[] = {
        {100, 40, 24},  // 100 x 240 / 1000
        {10, 40, 5},    // at least 5
        {1000, 40, 70}, // at most frame width / 10
    };
    for (const Case& c : cases) {
        auto context = ContextFromText("<VA><State w=\"704\" h=\"480\" interval=\"" +
                                       std::to_string(c.interval) + "\"/></VA>");
        ASSERT_NE(context, nullptr);
        // Height is twice the side, so the smaller expected side, which sets the speed factor, is
        // speedSide.
        CVADetectSize cell(context.get(), c.speedSide, 2 * c.speedSide, 0);
        EXPECT_EQ(cell.GetStepTolerance(), c.tolerance) << c.interval;
    }
}

} // namespace

namespace {

// The test channel's analytics key, emptied.
CString FreshTestChannelKey()
{
    // Channel -1 is the test channel. Only that key's values are deleted here; its Region0 and
    // DetectSize sub-keys are cleared separately.
    const CString path = GetChannelAnalyticsKeyPath(-1);
    CRegistryKey key(path.GetString());
    key.DeleteAllValues();
    return path;
}

TEST(VAConfigTest, AnalyticsKeyPaths)
{
    // Channel 0's path names Channel1, so channel indexes count from zero while key names count
    // from one. Out-of-range channels give an empty path.
    EXPECT_EQ(GetChannelAnalyticsKeyPath(-1), CString(CRegistryKey::GetKeyPath(293).GetString()));
    EXPECT_EQ(GetChannelAnalyticsKeyPath(0), CString(CRegistryKey::GetKeyPath(3).GetString()) + "Analytics");
    EXPECT_NE(GetChannelAnalyticsKeyPath(0).Find("Channel1\\Analytics"), -1);
    EXPECT_TRUE(GetChannelAnalyticsKeyPath(100000).IsEmpty());
    EXPECT_TRUE(GetChannelAnalyticsKeyPath(INT_MAX).IsEmpty());
}

TEST(VAConfigTest, PresetsReplaceTheDetectionSettings)
{
    struct Case {
        int preset; // -1: no "Predefine" value
        int method, threshold, mature, maxFps, miss, light, size, recount, strictSize, strictTrace, interval;
    };
    // A missing Predefine behaves as preset 8, and preset 1000 gives the same settings as preset
    // 10. The expected intervals equal 1000 / rate - 10 in whole milliseconds: 90 at 10 frames a
    // second, 23 at 30.
    const Case cases[] = {
        {-1, 8, 15, 500, 10, 1000, 0, 50, 1, 0, 0, 90}, {1, 1, 15, 500, 10, 500, 0, 50, 1, 0, 0, 90},
        {2, 1, 15, 500, 10, 10000, 0, 50, 0, 0, 0, 90}, {3, 0, 15, 500, 10, 1000, 50, 50, 1, 0, 0, 90},
        {4, 0, 15, 2000, 10, 500, 50, 30, 1, 1, 1, 90}, {5, 2, 15, 500, 10, 1000, 50, 50, 1, 0, 0, 90},
        {6, 2, 15, 2000, 10, 500, 50, 30, 1, 1, 1, 90}, {7, 1, 15, 500, 30, 500, 0, 50, 1, 0, 0, 23},
        {8, 8, 15, 500, 10, 1000, 0, 50, 1, 0, 0, 90},  {9, 9, 15, 500, 30, 500, 50, 30, 1, 0, 0, 23},
        {10, 1, 15, 500, 10, 5000, 0, 50, 1, 0, 0, 90}, {1000, 1, 15, 500, 10, 5000, 0, 50, 1, 0, 0, 90},
    };
    for (const Case& c : cases) {
        // Each case starts from an empty key, so a Predefine written by the previous case is not
        // read.
        const CString path = FreshTestChannelKey();
        {
            // The key is scoped to this block, so the writing object is gone before the config
            // below reads the same key.
            CRegistryKey key(path.GetString());
            if (c.preset >= 0) {
                key.WriteDWord("Predefine", static_cast<DWORD>(c.preset));
            }
            // Ignored under a preset.
            key.WriteDWord("SegmentationMethod", 5);
            key.WriteDWord("MaxAnalyzeFPS", 3);
        }
        // Constructing with a channel reads that channel's registry key. The SegmentationMethod 5
        // and MaxAnalyzeFPS 3 written above must not appear in any case.
        CVAConfig config(-1);
        EXPECT_EQ(config.m_segmentationMethod, c.method) << c.preset;
        EXPECT_EQ(config.m_subtractionThreshold, c.threshold) << c.preset;
        EXPECT_EQ(config.m_matureTimeMs, c.mature) << c.preset;
        EXPECT_EQ(config.m_maxAnalyzeFps, c.maxFps) << c.preset;
        EXPECT_EQ(config.m_missThresholdMs, c.miss) << c.preset;
        EXPECT_EQ(config.m_lightChangeThreshold, c.light) << c.preset;
        EXPECT_EQ(config.m_objectSizeThreshold, c.size) << c.preset;
        EXPECT_EQ(config.m_recountObjects, c.recount) << c.preset;
        EXPECT_EQ(config.m_strictSizeCheck, c.strictSize) << c.preset;
        EXPECT_EQ(config.m_strictTraceCheck, c.strictTrace) << c.preset;
        EXPECT_EQ(config.m_analysisIntervalMs, c.interval) << c.preset;
        EXPECT_EQ(config.m_channel, -1);
    }
}

TEST(VAConfigTest, WithoutPresetEachSettingIsRead)
{
    const CString path = FreshTestChannelKey();
    {
        CRegistryKey key(path.GetString());
        // Predefine 0 means no preset, so each value below is read as written.
        key.WriteDWord("Predefine", 0);
        key.WriteDWord("SegmentationMethod", 4);
        key.WriteDWord("Threshold", 0x1234);
        key.WriteDWord("MaxAnalyzeFPS", 0);
        key.WriteDWord("KinectStationeryObjectDist", 5000);
        key.WriteDWord("DetectionType", 3);
        key.WriteString("Mask", "FFT");
        key.WriteString("ObstacleMask", "FFFF");
    }
    CVAConfig config(-1);
    EXPECT_EQ(config.m_segmentationMethod, 4);
    // Only the low byte of Threshold is kept: 0x1234 becomes 0x34.
    EXPECT_EQ(config.m_subtractionThreshold, 0x34); // low 8 bits
    EXPECT_EQ(config.m_maxAnalyzeFps, 0);
    EXPECT_EQ(config.m_analysisIntervalMs, 990); // a rate of 0 is not divided by
    EXPECT_EQ(config.m_stationaryObjectDistance, 2);
    EXPECT_EQ(config.m_detectionType, 3);
    EXPECT_EQ(config.m_missThresholdMs, 5000);
    // "FFT" marks block 2, so the mask is present; an obstacle mask of only F marks nothing and
    // stays absent.
    EXPECT_EQ(config.m_maskPresent, 1);
    EXPECT_EQ(config.m_mask[2], 1);
    EXPECT_EQ(config.m_obstacleMaskPresent, 0);

    // The same path, emptied again, so only the stationary distance is set for the reads below.
    const CString again = FreshTestChannelKey();
    {
        CRegistryKey key(again.GetString());
        key.WriteDWord("KinectStationeryObjectDist", 1000);
    }
    // Without a KernelResolution value the result is 0; once 2 is written it is read back
    // directly.
    EXPECT_EQ(CVAConfig::ReadKernelResolution(-1), 0);
    {
        CRegistryKey key(again.GetString());
        key.WriteDWord("KernelResolution", 2);
    }
    EXPECT_EQ(CVAConfig::ReadKernelResolution(-1), 2);
    // With no Predefine value the preset defaults to 8, and the detection type falls back to 1.
    CVAConfig kept(-1);
    EXPECT_EQ(kept.m_stationaryObjectDistance, 1000);
    EXPECT_EQ(kept.m_detectionType, 1);
    EXPECT_EQ(kept.m_preset, 8);
}

} // namespace

namespace {

// Deletes the values of any key path, including sub-keys that FreshTestChannelKey leaves alone.
void ClearKey(const CString& path)
{
    CRegistryKey key(path.GetString());
    key.DeleteAllValues();
}

// Writes a box as four values named prefix + X, Y, Width and Height; negative numbers keep their
// bit pattern through the DWORD cast.
void WriteBox(CRegistryKey& key, const char* prefix, LONG x, LONG y, LONG width, LONG height)
{
    const std::string p(prefix);
    key.WriteDWord((p + "X").c_str(), static_cast<DWORD>(x));
    key.WriteDWord((p + "Y").c_str(), static_cast<DWORD>(y));
    key.WriteDWord((p + "Width").c_str(), static_cast<DWORD>(width));
    key.WriteDWord((p + "Height").c_str(), static_cast<DWORD>(height));
}

// The landscape keeps x, y, width and height in the left, top, right and bottom fields, not
// corners, so those are the fields compared.
void ExpectBox(const RECT& box, LONG x, LONG y, LONG width, LONG height, const char* what)
{
    EXPECT_EQ(box.left, x) << what;
    EXPECT_EQ(box.top, y) << what;
    EXPECT_EQ(box.right, width) << what;
    EXPECT_EQ(box.bottom, height) << what;
}

TEST(VALandscapeTest, RegistryBoxesAndTheirDefaults)
{
    const CString path = FreshTestChannelKey();
    // The test channel's path ends in a backslash: the sub-keys are still single components.
    const CString region = path + "Region0";
    const CString detect = path + "DetectSize";
    ClearKey(region);
    ClearKey(detect);
    {
        // A context built from a channel reads the landscape from the registry; every value is
        // cleared here, so all boxes take their defaults.
        auto context = std::make_unique<CVAContext>(-1, 704, 480);
        CVALandscape* landscape = context->GetLandscape();
        // With the region minimum empty there is no model.
        ExpectBox(landscape->m_regionMax, 312, 190, 100, 100, "region max default");
        ExpectBox(landscape->m_regionMin, 0, 0, 0, 0, "region min");
        ExpectBox(landscape->m_detectMax, 362, 180, 120, 120, "detect max default");
        ExpectBox(landscape->m_detectMin, 292, 220, 40, 40, "detect min default");
        EXPECT_FALSE(landscape->HasModel());
        EXPECT_EQ(context->GetBlockMode(), 1); // preset 8: method 8 without a model
    }
    {
        CRegistryKey key(region.GetString());
        // Writing both region boxes gives a model, which turns block mode to 0 under preset 8.
        WriteBox(key, "Min", 120, 300, 20, 40);
        WriteBox(key, "Max", 100, 100, 60, 120);
        CRegistryKey sizes(detect.GetString());
        // These Min values are discarded: because the Max box has no height, both detection boxes
        // fall back to their defaults.
        WriteBox(sizes, "Min", 1, 2, 3, 4);
        WriteBox(sizes, "Max", 5, 6, 7, 0); // no height: the defaults
    }
    {
        auto context = std::make_unique<CVAContext>(-1, 704, 480);
        CVALandscape* landscape = context->GetLandscape();
        ExpectBox(landscape->m_regionMin, 120, 300, 20, 40, "region min");
        ExpectBox(landscape->m_regionMax, 100, 100, 60, 120, "region max");
        ExpectBox(landscape->m_detectMax, 362, 180, 120, 120, "detect max default");
        ExpectBox(landscape->m_detectMin, 292, 220, 40, 40, "detect min default");
        EXPECT_TRUE(landscape->HasModel());
        EXPECT_EQ(context->GetBlockMode(), 0);
    }
    {
        CRegistryKey key(path.GetString());
        key.WriteDWord("Predefine", 0);
        // Method 10 under preset 0 changes the defaults: a 64 x 64 region maximum at the origin
        // and empty detection boxes.
        key.WriteDWord("SegmentationMethod", 10);
    }
    {
        auto context = std::make_unique<CVAContext>(-1, 704, 480);
        CVALandscape* landscape = context->GetLandscape();
        ExpectBox(landscape->m_regionMax, 0, 0, 64, 64, "skeleton region max");
        ExpectBox(landscape->m_regionMin, 0, 0, 0, 0, "skeleton region min");
        ExpectBox(landscape->m_detectMax, 0, 0, 0, 0, "skeleton detect max");
    }
    // A document without "Landscape" does not read the registry.
    auto fromDocument = ContextFromText("<VA><State w=\"704\" h=\"480\"/></VA>");
    ASSERT_NE(fromDocument, nullptr);
    // The document-built context leaves every box at zero even though the registry holds region
    // boxes at this point.
    ExpectBox(fromDocument->GetLandscape()->m_regionMax, 0, 0, 0, 0, "document without landscape");
    // Sub-keys and the channel key are emptied last, so later tests start from an empty key.
    ClearKey(region);
    ClearKey(detect);
    FreshTestChannelKey();
}

} // namespace
