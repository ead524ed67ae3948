/*
 * Tests for CVAOverlay that feed it analytics XML and check the results. Document builds the XML,
 * and GiveFrame, GivePlainFrame or SetFrameData pass it in. The tests then check the menu texts
 * and settings, pixel counts on a Surface painted at the picture's size, and GDI calls recorded by
 * RecordDrawing. Settings exist only after a frame with analytics has been given, and later frames
 * keep them. Changing them through ExchangeSettings(TRUE) reaches the current context, the
 * registry of a channel or a saved XML file, depending on the setting and how the overlay was set
 * up. Rule counts are checked both statically on a parsed document and through a live overlay.
 */
#include "analytics/overlay/va_overlay.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_set.h"
#include "core/registry_key.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "platform/gdi/surface_internal.h"
#include "platform/registry/registry.h"
#include "tests/analytics/va_rule_fixtures.h"
#include "tests/support/qt_app.h"
#include "tests/support/test_environment.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_frames.h"
#include "tests/support/va_overlay_probe.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace va_overlay_test {

// The picture's size serves both as the State size in every document and as the size passed to
// SetFrameData. Surface is made the same size and painted whole, so rule and object coordinates in
// the XML are also pixel positions on the surface.
constexpr int kWidth = 704;
constexpr int kHeight = 480;

// A tripwire across the full width at y = 400, with Entry 5 and Exit 2. The rule-count test
// compares these two values.
const char* const kTripwire =
    "<Rule N=\"Door\" RT=\"1\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" "
    "PD=\"0\" Points=\"0,400;704,400\" /></Regions><Data Entry=\"5\" Exit=\"2\" /></Rule>";
// The loitering area spans x 400..600 and y 100..200. Its count C="3" is what
// CheckRuleCount("Yard") compares, and the same-length edit later changes it to 4.
const char* const kLoitering =
    "<Rule N=\"Yard\" RT=\"3\" OT=\"1\" A=\"0\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" "
    "PD=\"0\" Points=\"400,100;600,100;600,200;400,200\" /></Regions><Data C=\"3\" /></Rule>";
// One object inside the loitering area (left, right, top, bottom).
const char* const kObject =
    "<Region T=\"1\" P=\"1\"><Trace><start/><pos rt=\"420,460,120,180\"/></Trace></Region>";

// Each default can be replaced on its own. The document tests use this to drop the version, give
// another version, or leave out the Config or Landscape element while keeping the rest.
std::string Document(const std::string& rules = std::string(kTripwire) + kLoitering,
                     const std::string& objects = kObject, const std::string& version = " v=\"0\"",
                     const std::string& parts = "<Config/><Landscape/>")
{
    return "<VA" + version + "><State w=\"" + std::to_string(kWidth) + "\" h=\"" + std::to_string(kHeight) +
           "\" FPS=\"10\"/>" + parts + "<RuleSet>" + rules + "</RuleSet><RegionSet>" + objects +
           "</RegionSet></VA>";
}

// Gives the overlay a stored frame that carries the document.
BOOL GiveFrame(CVAOverlay& overlay, const std::string& xml)
{
    std::vector<BYTE> frame = va_frames::MakeFrameWithXml(xml);
    return overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), kWidth, kHeight);
}

// Sixty-four bytes with no analytics block in them. SetFrameData returns FALSE for this and drops
// the current context.
BOOL GivePlainFrame(CVAOverlay& overlay)
{
    std::vector<BYTE> frame = va_frames::MakeChunk(64, 0x5A);
    return overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), kWidth, kHeight);
}

// A black memory surface of the picture's size, cleared before each paint of the overlay.
class Surface : public va_rule_fixtures::DrawingSurface {
public:
    Surface() : DrawingSurface(kWidth, kHeight) {}
    void Draw(CVAOverlay& overlay)
    {
        const RECT whole = Rect();
        FillRect(dc(), &whole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        overlay.Draw(dc(), &whole);
    }
    // Counts the pixels in the area minus the black ones. For the 20 x 9 tripwire band that is 180
    // pixels, so 150 black pixels give 30.
    int NotBlack(const RECT& area) const
    {
        return (area.right - area.left) * (area.bottom - area.top) -
               DrawingSurface::Count(RGB(0, 0, 0), &area);
    }
    int Count(const RECT& area, COLORREF colour) const { return DrawingSurface::Count(colour, &area); }
};

// The tripwire band is 20 pixels wide and spans y 396..405 around the line at y = 400. The
// loitering edge straddles the area's left side at x = 400. The object edge is the box 420..460 x
// 120..180 with a 5-pixel margin.
const RECT kTripwireBand{340, 396, 360, 405};
const RECT kLoiteringEdge{396, 140, 405, 160};
const RECT kObjectEdge{415, 115, 465, 185};
const RECT kWhole{0, 0, kWidth, kHeight};

// Pre-filled with -1, so any slot the overlay does not write stays -1. Without analytics every
// slot stays -1, as the menu test shows.
std::vector<int32_t> Settings(CVAOverlay& overlay)
{
    std::vector<int32_t> settings(CVAOverlay::kSettingCount, -1);
    overlay.ExchangeSettings(FALSE, settings.data());
    return settings;
}

// Sets "VADebug" of the recorder's root key for the overlays made while it lives.
class ScopedDebugValue {
public:
    // The value is written when this object is made and deleted when it goes, so the debug value
    // of one pass does not reach overlays made later.
    explicit ScopedDebugValue(DWORD value) : m_path(CRegistryKey::GetKeyPath(2).GetString())
    {
        CRegistryKey key(m_path.c_str());
        key.WriteDWord("VADebug", value);
    }
    ~ScopedDebugValue()
    {
        CRegistryKey key(m_path.c_str());
        key.DeleteValue("VADebug");
    }

private:
    std::string m_path;
};

TEST(VAOverlay, MenuTextsFollowTheAnalyticsAndTheDebugValue)
{
    const char* const names[CVAOverlay::kSettingCount] = {"Enabled",
                                                          "Show Rules",
                                                          "Show Objects",
                                                          "Show Trace",
                                                          "Show Dwell Time",
                                                          "Show Status",
                                                          "Show Object Information",
                                                          "Show Object Min/Max Size",
                                                          "Show Invalid Region",
                                                          "Show Landscape",
                                                          "Save Meta Information"};
    // Each pass makes its own overlay inside the value's scope, because the value only affects
    // overlays made while it is set.
    for (DWORD debug : {0u, 1u}) {
        SCOPED_TRACE(debug);
        ScopedDebugValue value(debug);
        CVAOverlay overlay;
        EXPECT_EQ(overlay.IsDebugEnabled(), debug != 0);
        // Without analytics: one item, and no settings to exchange.
        EXPECT_STREQ(overlay.GetSettingText(0).GetString(), "No Analytics Information");
        for (int i = 1; i < CVAOverlay::kSettingCount; ++i)
            EXPECT_TRUE(overlay.GetSettingText(i).IsEmpty()) << i;
        EXPECT_EQ(Settings(overlay), std::vector<int32_t>(CVAOverlay::kSettingCount, -1));

        ASSERT_TRUE(GiveFrame(overlay, Document()));
        for (int i = 0; i < CVAOverlay::kSettingCount; ++i) {
            // Items before kFirstDebugSetting are always named. The debug items have text only
            // while the debug value is nonzero.
            const bool shown = i < CVAOverlay::kFirstDebugSetting || debug != 0;
            EXPECT_STREQ(overlay.GetSettingText(i).GetString(), shown ? names[i] : "") << i;
        }
        // Indices outside 0..kSettingCount-1 give empty text instead of failing.
        EXPECT_TRUE(overlay.GetSettingText(-1).IsEmpty());
        EXPECT_TRUE(overlay.GetSettingText(CVAOverlay::kSettingCount).IsEmpty());
        // The starting values turn on Enabled, rules, objects, trace and dwell time, and leave
        // status and every later setting off.
        EXPECT_EQ(Settings(overlay), (std::vector<int32_t>{1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0}));
    }
}

TEST(VAOverlay, DrawsTheRecordedRulesAndObjectsAndClearsOnAFrameWithoutAnalytics)
{
    reelo::test::EnsureQtApp();
    CVAOverlay overlay;
    Surface surface;
    ASSERT_TRUE(GiveFrame(overlay, Document()));
    EXPECT_TRUE(overlay.HasAnalytics());
    surface.Draw(overlay);
    ASSERT_NE(overlay.GetContext(), nullptr);
    ASSERT_NE(overlay.GetRuleSet(), nullptr);
    EXPECT_EQ(overlay.GetRuleSet()->GetCount(), 2);
    EXPECT_EQ(overlay.GetContext()->GetCurrentObjects()->GetCount(), 1);
    // The thresholds only need the rule colour or some non-black pixels to show up in each band,
    // not exact shapes.
    EXPECT_GT(surface.Count(kTripwireBand, CVARuleSet::GetRuleColour(0)), 20);
    EXPECT_GT(surface.Count(kLoiteringEdge, CVARuleSet::GetRuleColour(1)), 20);
    EXPECT_GT(surface.NotBlack(kObjectEdge), 40);

    // The settings reach the new context.
    int32_t settings[CVAOverlay::kSettingCount];
    // Read, change two settings, then write back. The context's display flags and configuration
    // must show the change at once.
    ASSERT_TRUE(overlay.ExchangeSettings(FALSE, settings));
    settings[CVAOverlay::kSettingShowStatus] = 1;
    settings[CVAOverlay::kSettingShowTrace] = 0;
    ASSERT_TRUE(overlay.ExchangeSettings(TRUE, settings));
    EXPECT_EQ(overlay.GetContext()->m_displayFlags.showStatus, 1);
    EXPECT_EQ(overlay.GetContext()->GetConfig()->m_showTrace, 0);
    EXPECT_EQ(overlay.GetContext()->GetConfig()->m_showDwell, 1);
    // A new frame builds a new context, and the settings written before must carry over into it.
    ASSERT_TRUE(GiveFrame(overlay, Document()));
    surface.Draw(overlay);
    EXPECT_EQ(overlay.GetContext()->m_displayFlags.showStatus, 1);
    EXPECT_EQ(overlay.GetContext()->GetConfig()->m_showTrace, 0);

    // A frame without a block drops everything at once.
    EXPECT_FALSE(GivePlainFrame(overlay));
    EXPECT_FALSE(overlay.HasAnalytics());
    EXPECT_EQ(overlay.GetContext(), nullptr);
    surface.Draw(overlay);
    EXPECT_EQ(surface.NotBlack(kWhole), 0);
    EXPECT_STREQ(overlay.GetSettingText(0).GetString(), "No Analytics Information");
    EXPECT_TRUE(overlay.GetSettingText(1).IsEmpty());
}

// Every frame's document makes a new context, painter and rules; the pens, brushes and fonts they
// draw with are made once, so the frames of a feed after its first make none.
TEST(VAOverlay, FramesAfterTheFirstMakeNoPensBrushesOrFonts)
{
    reelo::test::EnsureQtApp();
    CVAOverlay overlay;
    Surface surface;
    const std::string objects =
        std::string(kObject) +
        "<Region T=\"1\" P=\"2\" C=\"3\"><Trace><start/><pos rt=\"100,140,300,380\"/></Trace></Region>";
    // A tripwire (line pens) and a loitering area (area brushes), each with its label.
    const std::string document = Document(std::string(kTripwire) + kLoitering, objects);
    ASSERT_TRUE(GiveFrame(overlay, document));
    int32_t settings[CVAOverlay::kSettingCount];
    ASSERT_TRUE(overlay.ExchangeSettings(FALSE, settings));
    settings[CVAOverlay::kSettingShowStatus] = 1; // the status lines, in the paint's fonts
    ASSERT_TRUE(overlay.ExchangeSettings(TRUE, settings));
    surface.Draw(overlay);
    // These counts are taken after the first paint, so pens, brushes and fonts made once for the
    // feed are already included. Later frames must add nothing to them.
    const uint64_t pens = CountGdiObjectsMade(OBJ_PEN);
    const uint64_t brushes = CountGdiObjectsMade(OBJ_BRUSH);
    const uint64_t fonts = CountGdiObjectsMade(OBJ_FONT);
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(GiveFrame(overlay, document));
        surface.Draw(overlay);
        ASSERT_NE(overlay.GetContext(), nullptr);
        EXPECT_EQ(overlay.GetContext()->GetCurrentObjects()->GetCount(), 2);
        ASSERT_NE(overlay.GetRuleSet(), nullptr);
        EXPECT_EQ(overlay.GetRuleSet()->GetCount(), 2);
    }
    EXPECT_EQ(CountGdiObjectsMade(OBJ_PEN) - pens, 0u);
    EXPECT_EQ(CountGdiObjectsMade(OBJ_BRUSH) - brushes, 0u);
    EXPECT_EQ(CountGdiObjectsMade(OBJ_FONT) - fonts, 0u);
    EXPECT_GT(surface.NotBlack(kWhole), 100);
}

// What one paint of the overlay drew, told from the drawing calls.
struct Drawn {
    bool rules = false;     // the tripwire or the loitering area, in their rule colours
    bool box = false;       // the walker's box, in its object colour
    bool trace = false;     // the walker's trace, in its object colour
    bool dwell = false;     // the walker's dwell time alone ("9" seconds)
    bool info = false;      // the walker's information line
    bool infoDwell = false; // that line with the dwell time
    bool stray = false;     // the box of the object outside every rule region
    bool sizes = false;     // the size window at the walker (thin green boxes)
    bool status = false;    // the configuration's status lines (green messages)
    bool landscape = false; // the perspective calibration boxes (cyan)
    // The defaulted comparison checks every flag, so one EXPECT_EQ covers the whole paint. The
    // operator<< below prints which flags differ.
    bool operator==(const Drawn&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Drawn& d)
{
    return out << "rules " << d.rules << " box " << d.box << " trace " << d.trace << " dwell " << d.dwell
               << " info " << d.info << " infoDwell " << d.infoDwell << " stray " << d.stray << " sizes "
               << d.sizes << " status " << d.status << " landscape " << d.landscape;
}

// These are the clr attributes of the two objects in SettingsDocument, used as indices into
// kObjectColours.
constexpr int kWalkerColour = 3;
constexpr int kStrayColour = 5;

// The tripwire and the loitering area; a walker inside the area that came from the left over nine
// seconds; a stray object outside every rule region; a perspective calibration.
std::string SettingsDocument()
{
    // The walker starts at ts 0 and its last position is at the State's ts of 9000, so its dwell
    // time reads "9". Its box 420..460 x 120..180 lies inside the loitering area. The stray object
    // at 40..80 x 20..70 is outside both rule regions.
    return "<VA v=\"0\"><State w=\"704\" h=\"480\" FPS=\"10\" ts=\"9000\"/><Config/>"
           "<Landscape><Region Max=\"100,60,300,120\" Min=\"500,20,40,40\"/></Landscape><RuleSet>" +
           std::string(kTripwire) + kLoitering +
           "</RuleSet><RegionSet>"
           "<Region con=\"40\" T=\"1\" P=\"1\" clr=\"3\"><Trace><start ts=\"0\"/>"
           "<pos rt=\"300,340,120,180\" ts=\"1000\"/><pos rt=\"420,460,120,180\" "
           "ts=\"9000\"/></Trace></Region>"
           "<Region con=\"40\" T=\"1\" P=\"1\" clr=\"5\"><Trace><start ts=\"0\"/>"
           "<pos rt=\"40,80,20,70\" ts=\"9000\"/></Trace></Region>"
           "</RegionSet></VA>";
}

// A fresh overlay for each call, so no case inherits the settings of the one before.
Drawn DrawWithSettings(const std::vector<std::pair<int, int32_t>>& changes)
{
    CVAOverlay overlay;
    EXPECT_TRUE(GiveFrame(overlay, SettingsDocument()));
    int32_t settings[CVAOverlay::kSettingCount];
    EXPECT_TRUE(overlay.ExchangeSettings(FALSE, settings));
    for (const auto& [setting, value] : changes)
        settings[setting] = value;
    EXPECT_TRUE(overlay.ExchangeSettings(TRUE, settings));
    const std::vector<GdiRecord> records = reelo::test::RecordDrawing(kWidth, kHeight, [&](HDC dc) {
        const RECT whole{0, 0, kWidth, kHeight};
        overlay.Draw(dc, &whole);
    });
    Drawn drawn;
    const COLORREF walker = kObjectColours[kWalkerColour];
    for (const GdiRecord& r : records) {
        const bool ruleColour =
            r.colour == CVARuleSet::GetRuleColour(0) || r.colour == CVARuleSet::GetRuleColour(1);
        // Text is left out here, so only the tripwire line or the area's outline counts as rules
        // being drawn, not their labels.
        drawn.rules |= ruleColour && r.call != "TextOutA";
        // The left edge of 420 singles out the walker's current box among rectangles drawn with
        // the same pen.
        drawn.box |= r.call == "Rectangle" && r.penColour == walker && r.rect.left == 420;
        drawn.trace |= r.call == "Polyline" && r.penColour == walker;
        drawn.stray |= r.call == "Rectangle" && r.penColour == kObjectColours[kStrayColour];
        drawn.sizes |= r.call == "Rectangle" && r.penColour == RGB(0, 255, 0) && r.penWidth == 1;
        drawn.landscape |= r.call == "Rectangle" && r.penColour == RGB(0, 255, 255);
        // White text is the object text. "9" alone is the dwell time; "Con = 40" marks the
        // information line; "Dwell 9," shows that the line carries the dwell time.
        if (r.call == "TextOutA" && r.colour == RGB(255, 255, 255)) {
            drawn.dwell |= r.text == "9";
            drawn.info |= r.text.find("Con = 40") != std::string::npos;
            drawn.infoDwell |= r.text.find("Dwell 9,") != std::string::npos;
        }
        drawn.status |= r.call == "TextOutA" && r.colour == RGB(0, 255, 0);
    }
    return drawn;
}

TEST(VAOverlay, EachSettingDrawsWhatItNamesWhateverTheOthers)
{
    using O = CVAOverlay;
    struct Case {
        const char* name;
        std::vector<std::pair<int, int32_t>> changes; // from the start values
        Drawn drawn;
    };
    Drawn start;
    start.rules = start.box = start.trace = start.dwell = true;
    // Copies the start values and applies one change, so each case states only how it differs from
    // the start.
    const auto with = [&](auto change) {
        Drawn d = start;
        change(d);
        return d;
    };
    const Case cases[] = {
        {"start values", {}, start},
        {"not enabled", {{O::kSettingEnabled, 0}}, Drawn{}},
        {"no rules", {{O::kSettingShowRules, 0}}, with([](Drawn& d) { d.rules = false; })},
        // The boxes go, and only they: the traces and dwell times stay.
        {"no objects", {{O::kSettingShowObjects, 0}}, with([](Drawn& d) { d.box = false; })},
        {"no trace", {{O::kSettingShowTrace, 0}}, with([](Drawn& d) { d.trace = false; })},
        {"no dwell time", {{O::kSettingShowDwellTime, 0}}, with([](Drawn& d) { d.dwell = false; })},
        {"no objects, trace or dwell time",
         {{O::kSettingShowObjects, 0}, {O::kSettingShowTrace, 0}, {O::kSettingShowDwellTime, 0}},
         with([](Drawn& d) { d.box = d.trace = d.dwell = false; })},
        {"status", {{O::kSettingShowStatus, 1}}, with([](Drawn& d) { d.status = true; })},
        // The information line replaces the dwell time and carries it while dwell times are shown.
        {"information", {{O::kSettingShowObjectInformation, 1}}, with([](Drawn& d) {
             // The comma operator makes both assignments within one expression statement.
             d.dwell = false, d.info = d.infoDwell = true;
         })},
        {"information without dwell time",
         {{O::kSettingShowObjectInformation, 1}, {O::kSettingShowDwellTime, 0}},
         with([](Drawn& d) { d.dwell = false, d.info = true; })},
        {"size window", {{O::kSettingShowObjectMinMaxSize, 1}}, with([](Drawn& d) { d.sizes = true; })},
        {"size window alone",
         {{O::kSettingShowObjectMinMaxSize, 1},
          {O::kSettingShowObjects, 0},
          {O::kSettingShowTrace, 0},
          {O::kSettingShowDwellTime, 0}},
         with([](Drawn& d) { d.box = d.trace = d.dwell = false, d.sizes = true; })},
        // Objects outside every rule region are drawn as well.
        {"invalid region", {{O::kSettingShowInvalidRegion, 1}}, with([](Drawn& d) { d.stray = true; })},
        {"landscape", {{O::kSettingShowLandscape, 1}}, with([](Drawn& d) { d.landscape = true; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DrawWithSettings(c.changes), c.drawn);
    }
}

// Four rules whose labels start close together, with long descriptions, and a person with a dwell
// time beside them, drawn over pictures from a sixteenth of a window to a quarter: every label lies
// whole inside the picture (nothing is drawn beside it) and clear of the other labels and the
// person's text, in a smaller font where the picture is too crowded for the label font.
TEST(VAOverlay, CrowdedLabelsStayWholeInsideThePictureAndClearOfEachOther)
{
    // The four rules' first points, (280,245), (300,250), (260,240) and (290,260), lie within 40
    // pixels of each other, so their labels compete for the same place. No Parking Zone has A="1".
    // Car Park Area reaches the picture's right and bottom edges.
    const std::string rules =
        "<Rule N=\"Barrier Line\" RT=\"1\" OT=\"2\" A=\"0\" D=\"2 in 3 out  since 2024-03-05 08:59:59\" "
        "E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" Points=\"280,245;280,446\" /></Regions><Data Entry=\"0\" "
        "Exit=\"0\" /></Rule>"
        "<Rule N=\"No Parking Zone\" RT=\"4\" OT=\"3\" A=\"1\" D=\"\" E=\"1\"><Regions><Region PR=\"0\" "
        "PD=\"0\" Points=\"300,250;650,250;650,430;300,430\" /></Regions><Data C=\"1\" /></Rule>"
        "<Rule N=\"Car Park Area\" RT=\"11\" OT=\"3\" A=\"0\" D=\"Avg:4s Max:6s (Dwells: 2s 6s)\" "
        "E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" Points=\"260,240;704,240;704,480;260,480\" "
        "/></Regions><Data C=\"4\" M=\"6\" /></Rule>"
        "<Rule N=\"Queue\" RT=\"2\" OT=\"1\" A=\"0\" D=\"Count: 2 Average 2 objects in last 5 seconds\" "
        "E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" Points=\"290,260;400,260;400,400;290,400\" "
        "/></Regions><Data C=\"2\" /></Rule>";
    const std::string person = "<Region T=\"1\" P=\"1\" d=\"12\"><Trace><start/><pos "
                               "rt=\"300,340,250,330\"/></Trace></Region>";
    CVAOverlay overlay;
    ASSERT_TRUE(GiveFrame(overlay, Document(rules, person)));
    Surface surface;
    // The four pictures are 154 x 116, 200 x 150, 320 x 240 and 640 x 440, some placed away from
    // the surface's origin.
    const RECT pictures[] = {{8, 4, 162, 120}, {20, 30, 220, 180}, {0, 0, 320, 240}, {40, 20, 680, 460}};
    for (const RECT& picture : pictures) {
        SCOPED_TRACE(std::to_string(picture.right - picture.left) + " x " +
                     std::to_string(picture.bottom - picture.top));
        const RECT whole = surface.Rect();
        FillRect(surface.dc(), &whole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        overlay.Draw(surface.dc(), &picture);
        // Equal counts over the whole surface and over the picture mean that no pixel outside the
        // picture was painted.
        EXPECT_EQ(surface.NotBlack(whole), surface.NotBlack(picture)) << "drawn beside the picture";
        // The labels of the paint just made, each with its text, its box on the surface and
        // whether it belongs to a rule.
        const VAPaintLabels drawn = overlay.GetLastDrawnLabels();
        EXPECT_EQ(drawn.picture.right, picture.right);
        int ruleLabels = 0;
        for (size_t a = 0; a < drawn.labels.size(); ++a) {
            const VADrawnLabel& label = drawn.labels[a];
            if (!label.ruleLabel)
                continue;
            ++ruleLabels;
            SCOPED_TRACE(label.text.GetString());
            EXPECT_TRUE(label.box.left >= picture.left && label.box.top >= picture.top &&
                        label.box.right <= picture.right && label.box.bottom <= picture.bottom);
            for (size_t b = 0; b < drawn.labels.size(); ++b) {
                const RECT& other = drawn.labels[b].box;
                // Two boxes overlap when each starts before the other ends on both axes. Boxes
                // that only touch at an edge pass.
                EXPECT_FALSE(b != a && label.box.left < other.right && other.left < label.box.right &&
                             label.box.top < other.bottom && other.top < label.box.bottom)
                    << drawn.labels[b].text.GetString();
            }
        }
        // Exactly one label per rule, in every picture size.
        EXPECT_EQ(ruleLabels, 4);
    }
}

TEST(VAOverlay, DocumentsThatAreNotVersionZeroOrLackPartsBuildNoContext)
{
    struct Case {
        const char* name;
        std::string xml;
        bool context;
    };
    // A document with no rules and no objects still builds a context. A zero frame width does not.
    const Case cases[] = {
        {"version 0", Document(), true},
        {"no version", Document(kTripwire, kObject, ""), false},
        {"version 1", Document(kTripwire, kObject, " v=\"1\""), false},
        {"no configuration", Document(kTripwire, kObject, " v=\"0\"", "<Landscape/>"), false},
        {"no landscape", Document(kTripwire, kObject, " v=\"0\"", "<Config/>"), false},
        {"frame size out of range", "<VA v=\"0\"><State w=\"0\" h=\"480\"/><Config/><Landscape/></VA>",
         false},
        {"no rules or objects", "<VA v=\"0\"><State w=\"704\" h=\"480\"/><Config/><Landscape/></VA>", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVAOverlay overlay;
        ASSERT_TRUE(GiveFrame(overlay, c.xml));
        Surface surface;
        surface.Draw(overlay);
        EXPECT_EQ(overlay.GetContext() != nullptr, c.context);
    }

    // A document without "State" or one that does not parse keeps what the frame before showed;
    // a document of another version clears it.
    CVAOverlay overlay;
    Surface surface;
    ASSERT_TRUE(GiveFrame(overlay, Document()));
    surface.Draw(overlay);
    ASSERT_NE(overlay.GetContext(), nullptr);
    // The first document has no State element, and the second is cut off and does not parse. After
    // either one, the context of the frame before stays.
    for (const std::string& kept :
         {std::string("<VA v=\"0\"><Config/><Landscape/></VA>"), std::string("<VA v=\"0\"><")}) {
        ASSERT_TRUE(GiveFrame(overlay, kept));
        surface.Draw(overlay);
        EXPECT_NE(overlay.GetContext(), nullptr) << kept;
    }
    // Version 2 clears the context, and the next paint leaves the surface black.
    ASSERT_TRUE(GiveFrame(overlay, Document(kTripwire, kObject, " v=\"2\"")));
    surface.Draw(overlay);
    EXPECT_EQ(overlay.GetContext(), nullptr);
    EXPECT_EQ(surface.NotBlack(kWhole), 0);
}

TEST(VAOverlay, TextGivenDirectlyIsTakenAsAnalyticsData)
{
    CVAOverlay overlay;
    const std::vector<BYTE> data = va_frames::MakeXmlData(Document());
    // With the last argument TRUE, the data is taken as analytics text as it stands, not as a
    // stored frame.
    EXPECT_TRUE(overlay.SetFrameData(data.data(), static_cast<DWORD>(data.size()), kWidth, kHeight, TRUE));
    Surface surface;
    surface.Draw(overlay);
    EXPECT_NE(overlay.GetContext(), nullptr);
    // Data without the leading marker word is not analytics.
    const std::string plain = Document();
    EXPECT_FALSE(overlay.SetFrameData(reinterpret_cast<const BYTE*>(plain.data()),
                                      static_cast<DWORD>(plain.size()), kWidth, kHeight, TRUE));
    // No data and zero length are not analytics.
    EXPECT_FALSE(overlay.SetFrameData(nullptr, 0, kWidth, kHeight));
}

TEST(VAOverlay, SaveMetaInformationWritesTheFramesXmlAndTurnsItselfOff)
{
    // REELO_PREFIX is pointed at a scratch folder, so the save writes va.xml there and not into
    // the user's data.
    const std::string folder = reelo::test::UniqueScratchSubfolder("va_overlay_save_") + "/reelo-player";
    const std::string saved = std::getenv("REELO_PREFIX");
    setenv("REELO_PREFIX", folder.c_str(), 1);
    CVAOverlay overlay;
    const std::string xml = Document();
    ASSERT_TRUE(GiveFrame(overlay, xml));
    EXPECT_FALSE(overlay.WasLastSaveAttempted());
    int32_t settings[CVAOverlay::kSettingCount];
    ASSERT_TRUE(overlay.ExchangeSettings(FALSE, settings));
    settings[CVAOverlay::kSettingSaveMetaInformation] = 1;
    ASSERT_TRUE(overlay.ExchangeSettings(TRUE, settings));
    // Reading the settings back shows the save setting at 0 right after the write that set it.
    EXPECT_EQ(Settings(overlay)[CVAOverlay::kSettingSaveMetaInformation], 0);
    EXPECT_TRUE(overlay.WasLastSaveAttempted());
    EXPECT_EQ(std::string(overlay.GetLastSavedPath().GetString()), folder + "/va.xml");
    std::ifstream in(folder + "/va.xml", std::ios::binary);
    // The file must hold the frame's XML byte for byte.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), xml);

    // A data folder that cannot be made: attempted, nothing saved, no path.
    setenv("REELO_PREFIX", "/proc/reelo-player-cannot-be-made", 1);
    // The settings array still has the save setting at 1, so this exchange tries to save again
    // into the new prefix.
    ASSERT_TRUE(overlay.ExchangeSettings(TRUE, settings));
    EXPECT_TRUE(overlay.WasLastSaveAttempted());
    EXPECT_TRUE(overlay.GetLastSavedPath().IsEmpty());
    setenv("REELO_PREFIX", saved.c_str(), 1);
}

TEST(VAOverlay, SettingsOfARegistryChannelAreReadAndKept)
{
    const std::string path = "SOFTWARE\\QRD Tech\\Novik DVR\\Channel3\\VideoAnalytics";
    // Cleared first, so only the two values written below are found.
    RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());
    {
        CRegistryKey key(path.c_str(), KEY_ALL_ACCESS, HKEY_CURRENT_USER);
        // Values named "Setttings" plus the setting's index: 5 (status) on and 0 (Enabled) off.
        key.WriteDWord("Setttings5", 1);
        key.WriteDWord("Setttings0", 0);
    }
    CVAOverlay overlay;
    // Channel 2 reads the Channel3 key written above, as the settings read back below show.
    overlay.SetRegistryChannel(2, nullptr, 0);
    ASSERT_TRUE(GiveFrame(overlay, Document()));
    std::vector<int32_t> settings = Settings(overlay);
    // The starting values, except that Enabled is off and status is on, as stored.
    EXPECT_EQ(settings, (std::vector<int32_t>{0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    settings[CVAOverlay::kSettingShowLandscape] = 1;
    ASSERT_TRUE(overlay.ExchangeSettings(TRUE, settings.data()));
    CRegistryKey key(path.c_str(), KEY_ALL_ACCESS, HKEY_CURRENT_USER);
    // ReadDWord's default of 7 is returned only when the value is absent, so reading 1 and 0
    // proves the exchange wrote both values.
    EXPECT_EQ(key.ReadDWord("Setttings9", 7), 1u);
    EXPECT_EQ(key.ReadDWord("Setttings10", 7), 0u);
    RegDeleteTreeA(HKEY_CURRENT_USER, path.c_str());

    // The player's overlays keep nothing.
    CVAOverlay player;
    ASSERT_TRUE(GiveFrame(player, Document()));
    ASSERT_TRUE(player.ExchangeSettings(TRUE, settings.data()));
    // An overlay without a registry channel leaves the deleted key uncreated after its exchange.
    HKEY none = nullptr;
    EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &none), ERROR_SUCCESS);
}

// The overlay parses a text once while the frames bring it again byte for byte: a frame whose
// text changed, even in a few bytes at the same length, is read anew, and the same text again draws
// what a fresh overlay draws from it. The counts compared follow the frame given last, whether
// they are asked before or after its paint.
TEST(VAOverlay, AChangedTextIsReadAnewAndTheSameTextAgainDrawsAsAFreshOverlay)
{
    reelo::test::EnsureQtApp();
    const std::string here = Document();
    // The walker moved 300 to the left and the loitering count 4: a text of the same length.
    std::string moved = here;
    // Both replacements keep the length: "420,460" becomes "120,160" and C="3" becomes C="4", so
    // only the bytes differ.
    moved.replace(moved.find("420,460"), 7, "120,160");
    moved.replace(moved.find("C=\"3\""), 5, "C=\"4\"");
    ASSERT_EQ(moved.size(), here.size());
    // Paints a text on a fresh overlay and surface, giving the image that a repeat of the same
    // text on the shared overlay must match.
    auto drawAlone = [](const std::string& text) {
        CVAOverlay overlay;
        Surface surface;
        EXPECT_TRUE(GiveFrame(overlay, text));
        surface.Draw(overlay);
        return platform::gdi::GrabDCImage(surface.dc());
    };
    const QImage hereAlone = drawAlone(here);
    const QImage movedAlone = drawAlone(moved);
    // The two images must differ, or the image checks below could not tell the texts apart.
    ASSERT_NE(hereAlone, movedAlone);

    struct Step {
        const std::string* text;
        bool countFirst;
        int count; // of "Yard"
        LONG left; // of the walker's box
    };
    // The texts alternate and repeat, and the count is sometimes asked before the paint. This
    // checks that counts and boxes follow the frame given last, whether or not it was painted yet.
    const Step steps[] = {
        {&here, true, 3, 420},  {&moved, true, 4, 120}, {&moved, false, 4, 120}, {&moved, true, 4, 120},
        {&here, false, 3, 420}, {&here, true, 3, 420},  {&moved, false, 4, 120}, {&here, true, 3, 420},
    };
    CVAOverlay overlay;
    Surface surface;
    int index = 0;
    for (const Step& step : steps) {
        ASSERT_TRUE(GiveFrame(overlay, *step.text)) << index;
        if (step.countFirst) {
            EXPECT_TRUE(overlay.CheckRuleCount("Yard", CVAOverlay::kEqual, step.count)) << index;
        }
        surface.Draw(overlay);
        EXPECT_TRUE(overlay.CheckRuleCount("Yard", CVAOverlay::kEqual, step.count)) << index;
        ASSERT_NE(overlay.GetContext(), nullptr) << index;
        ASSERT_EQ(overlay.GetContext()->GetCurrentObjects()->GetCount(), 1) << index;
        EXPECT_EQ(overlay.GetContext()->GetCurrentObjects()->GetAt(0).GetBox().left, step.left) << index;
        EXPECT_TRUE(platform::gdi::GrabDCImage(surface.dc()) == (step.text == &here ? hereAlone : movedAlone))
            << index;
        ++index;
    }
}

TEST(VAOverlay, RuleCountsAreComparedAsRecorded)
{
    struct Compare {
        int comparison, limit, count;
        BOOL result;
    };
    // For the cases here: 1 needs the count to equal the limit; 2 and 3 accept 3 and reject 4
    // against 3; 4 needs a count above the limit; 5 needs one below it. The codes 0 and 6 always
    // give FALSE.
    const Compare compares[] = {{1, 3, 3, TRUE}, {1, 3, 2, FALSE}, {2, 3, 3, TRUE},  {2, 3, 4, FALSE},
                                {3, 3, 3, TRUE}, {3, 3, 4, FALSE}, {4, 3, 5, TRUE},  {4, 3, 3, FALSE},
                                {5, 3, 2, TRUE}, {5, 3, 3, FALSE}, {0, 3, 3, FALSE}, {6, 3, 3, FALSE}};
    for (const Compare& c : compares)
        EXPECT_EQ(CVAOverlay::CompareCount(c.comparison, c.limit, c.count), c.result)
            << c.comparison << " " << c.limit << " " << c.count;

    CXmlDocument document;
    ASSERT_TRUE(document.Parse(Document().c_str()));
    // Tripwire "Door": Entry 5, Exit 2; a negative limit compares the exits with its magnitude.
    EXPECT_TRUE(CVAOverlay::MatchRuleCount(document, "door", CVAOverlay::kEqual, 5));
    // A limit of -2 compares the Exit of 2 with 2.
    EXPECT_TRUE(CVAOverlay::MatchRuleCount(document, "Door", CVAOverlay::kEqual, -2));
    EXPECT_FALSE(CVAOverlay::MatchRuleCount(document, "Door", CVAOverlay::kEqual, -5));
    // The test expects FALSE for INT_MIN.
    EXPECT_FALSE(CVAOverlay::MatchRuleCount(document, "Door", CVAOverlay::kEqual, INT_MIN));
    // Other rules compare "C".
    EXPECT_TRUE(CVAOverlay::MatchRuleCount(document, "YARD", CVAOverlay::kMoreThan, 2));
    // A name with no rule gives FALSE, even against a limit of 0 that any count would meet.
    EXPECT_FALSE(CVAOverlay::MatchRuleCount(document, "Gate", CVAOverlay::kAtLeast, 0));

    CVAOverlay overlay;
    EXPECT_FALSE(overlay.CheckRuleCount("Yard", CVAOverlay::kEqual, 3)); // no analytics yet
    ASSERT_TRUE(GiveFrame(overlay, Document()));
    EXPECT_TRUE(overlay.CheckRuleCount("Yard", CVAOverlay::kEqual, 3));
}

} // namespace va_overlay_test
