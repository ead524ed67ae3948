// The analytics overlay of one scripted frame drawn into a recording DC: each rule, object, trace,
// text, status line, skeleton and face label is checked as the drawing call that made it, with its
// pen, colour, text and place in a window one and a half times the picture's size.
#include "analytics/face/va_face.h"
#include "analytics/model/va_painter.h"
#include "analytics/overlay/va_overlay.h"
#include "analytics/rules/va_rule.h"
#include "analytics/rules/va_rule_set.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace va_overlay_recording_test {

// The picture is 704 x 480; the window 1056 x 720 at (16, 8): x' = 16 + 1.5x, y' = 8 + 1.5y.
constexpr int kPictureWidth = 704;
constexpr int kPictureHeight = 480;
const RECT kWindow{16, 8, 16 + 1056, 8 + 720};

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kStatusGreen = 0x00FF00;
constexpr COLORREF kTracePenColour = 0xFFFF00;

// A tripwire across the lower half, a dwell area around the object, and a face rule with one
// labelled face; one person object whose trace started 60 seconds before the frame.
std::string Tripwire(int alarmed)
{
    return "<Rule N=\"Door\" RT=\"1\" OT=\"1\" A=\"" + std::to_string(alarmed) +
           "\" D=\"In 5 Out 2\" E=\"1\"><Regions><Region PR=\"0\" PD=\"0\" Points=\"100,300;600,300\"/>"
           "</Regions><Data Entry=\"5\" Exit=\"2\"/></Rule>";
}

const char* const kDwellArea =
    "<Rule N=\"Yard\" RT=\"11\" OT=\"3\" A=\"0\" D=\"Avg:12s Max:40s (Dwells: 12s)\" E=\"1\"><Regions>"
    "<Region PR=\"0\" PD=\"0\" Points=\"400,100;600,100;600,200;400,200\"/></Regions>"
    "<Data C=\"12\" M=\"40\"/></Rule>";

const char* const kFaces =
    "<Rule N=\"Faces\" RT=\"14\" OT=\"1\" A=\"0\" D=\"Male(31)\" E=\"1\"><Regions/><Data><FaceDataSet>"
    "<FaceData ID=\"7\" Gender=\"1\" Age=\"31.00000000\" Left=\"40\" Top=\"20\" Right=\"100\" Bottom=\"80\" "
    "LeftEyeX=\"55.00000000\" RightEyeX=\"85.00000000\"/></FaceDataSet></Data></Rule>";

// Boxes as left,right,top,bottom; times in milliseconds.
const char* const kPerson =
    "<Region con=\"8\" T=\"1\" P=\"1\" C=\"0\" mt=\"2\" clr=\"2\"><Trace>"
    "<start rt=\"420,460,120,180\" ts=\"5000\"/><pos rt=\"420,460,120,180\" ts=\"63000\"/>"
    "<pos rt=\"440,480,130,190\" ts=\"64000\"/><pos rt=\"460,500,140,196\" ts=\"65000\"/></Trace></Region>";

std::string Document(const std::string& config, const std::string& rules, const std::string& objects,
                     int fps = 10)
{
    return "<VA v=\"0\"><State w=\"704\" h=\"480\" FPS=\"" + std::to_string(fps) + "\" ts=\"65000\"/>" +
           config + "<Landscape/><RuleSet>" + rules + "</RuleSet><RegionSet>" + objects + "</RegionSet></VA>";
}

const char* const kConfig =
    "<Config Seg=\"0\" DetectTy=\"1\" Mature=\"500\" MissTh=\"3000\" LightTh=\"20\" SizeTh=\"30\"/>";

std::string SceneDocument(int alarmed = 0)
{
    return Document(kConfig, Tripwire(alarmed) + kDwellArea + kFaces, kPerson);
}

// A recording DC over a black bitmap large enough for the window.
class RecordingSurface {
public:
    RecordingSurface()
    {
        reelo::test::EnsureQtApp();
        m_dc = CreateRecordingDC();
        m_bitmap = CreateCompatibleBitmap(m_dc, kWindow.right + 16, kWindow.bottom + 8);
        m_old = SelectObject(m_dc, m_bitmap);
    }
    ~RecordingSurface()
    {
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    RecordingSurface(const RecordingSurface&) = delete;
    RecordingSurface& operator=(const RecordingSurface&) = delete;

    std::vector<GdiRecord> Draw(CVAOverlay& overlay)
    {
        TakeGdiRecords(m_dc);
        overlay.Draw(m_dc, &kWindow);
        return TakeGdiRecords(m_dc);
    }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
};

// Hands the overlay a ready analytics text (the 0xFFFFFFFF marker, then the XML).
BOOL GiveText(CVAOverlay& overlay, const std::string& xml)
{
    std::vector<BYTE> data = {0xFF, 0xFF, 0xFF, 0xFF};
    data.insert(data.end(), xml.begin(), xml.end());
    return overlay.SetFrameData(data.data(), static_cast<DWORD>(data.size()), kPictureWidth, kPictureHeight,
                                TRUE);
}

// Turns the given settings on and the others of `off` off.
void ChangeSettings(CVAOverlay& overlay, std::vector<int> on, std::vector<int> off = {})
{
    int32_t settings[CVAOverlay::kSettingCount];
    ASSERT_TRUE(overlay.ExchangeSettings(FALSE, settings));
    for (int i : on) {
        settings[i] = 1;
    }
    for (int i : off) {
        settings[i] = 0;
    }
    ASSERT_TRUE(overlay.ExchangeSettings(TRUE, settings));
}

// The texts fonts of the overlay are made for: 1/100 of the window's width in points at the
// screen's resolution.
int FontHeight()
{
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return -MulDiv((kWindow.right - kWindow.left) / 100, dpi, 72);
}

bool At(const GdiRecord& record, std::vector<POINT> points)
{
    if (record.points.size() != points.size()) {
        return false;
    }
    for (size_t i = 0; i < points.size(); ++i) {
        if (record.points[i].x != points[i].x || record.points[i].y != points[i].y) {
            return false;
        }
    }
    return true;
}

std::string Describe(const GdiRecord& record)
{
    std::string text = record.call;
    for (const POINT& point : record.points) {
        text += " (" + std::to_string(point.x) + "," + std::to_string(point.y) + ")";
    }
    text += " rect " + std::to_string(record.rect.left) + "," + std::to_string(record.rect.top) + "," +
            std::to_string(record.rect.right) + "," + std::to_string(record.rect.bottom);
    char colour[16];
    std::snprintf(colour, sizeof colour, " %06X", static_cast<unsigned>(record.colour));
    return text + colour + " w" + std::to_string(record.penWidth) + " \"" + record.text + "\"";
}

std::string DescribeAll(const std::vector<GdiRecord>& records)
{
    std::string text;
    for (const GdiRecord& record : records) {
        text += Describe(record) + "\n";
    }
    return text;
}

// The index of the first record of the call in the colour (and with the text, when given) from
// `from` on; -1 when there is none.
int Find(const std::vector<GdiRecord>& records, const std::string& call, COLORREF colour,
         const std::string* text = nullptr, size_t from = 0)
{
    for (size_t i = from; i < records.size(); ++i) {
        if (records[i].call == call && records[i].colour == colour &&
            (text == nullptr || records[i].text == *text)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Text drawn with a black outline: three black copies at (x, y + 1), (x + 1, y) and (x + 1, y + 1),
// transparent, then the text in its colour at (x, y). Returns the index of the coloured copy.
int ExpectOutlinedText(const std::vector<GdiRecord>& records, const std::string& text, COLORREF colour,
                       POINT at, LONG fontHeight)
{
    const int index = Find(records, "TextOutA", colour, &text);
    EXPECT_GE(index, 3) << text << "\n" << DescribeAll(records);
    if (index < 3) {
        return index;
    }
    const std::vector<POINT> outline = {{at.x, at.y + 1}, {at.x + 1, at.y}, {at.x + 1, at.y + 1}};
    for (int i = 0; i < 3; ++i) {
        const GdiRecord& copy = records[static_cast<size_t>(index - 3 + i)];
        EXPECT_EQ(copy.call, "TextOutA") << text;
        EXPECT_EQ(copy.text, text);
        EXPECT_EQ(copy.colour, kBlack) << text;
        EXPECT_EQ(copy.bkMode, TRANSPARENT) << text;
        EXPECT_TRUE(At(copy, {outline[static_cast<size_t>(i)]})) << Describe(copy);
    }
    const GdiRecord& shown = records[static_cast<size_t>(index)];
    EXPECT_TRUE(At(shown, {at})) << Describe(shown);
    EXPECT_EQ(shown.bkMode, TRANSPARENT) << text;
    EXPECT_EQ(shown.fontHeight, fontHeight) << text;
    return index;
}

// The record's rectangle is exactly this one.
void ExpectRect(const GdiRecord& record, const RECT& expected)
{
    EXPECT_EQ(record.rect.left, expected.left) << Describe(record);
    EXPECT_EQ(record.rect.top, expected.top) << Describe(record);
    EXPECT_EQ(record.rect.right, expected.right) << Describe(record);
    EXPECT_EQ(record.rect.bottom, expected.bottom) << Describe(record);
}

// The line from `from` to `to` as MoveToEx and LineTo with the pen.
void ExpectLine(const std::vector<GdiRecord>& records, POINT from, POINT to, COLORREF colour, int width,
                int style = PS_SOLID)
{
    for (size_t i = 1; i < records.size(); ++i) {
        const GdiRecord& line = records[i];
        if (line.call == "LineTo" && At(line, {from, to})) {
            EXPECT_EQ(line.colour, colour) << Describe(line);
            EXPECT_EQ(line.penWidth, width) << Describe(line);
            EXPECT_EQ(line.penStyle, style) << Describe(line);
            return;
        }
    }
    ADD_FAILURE() << "no line (" << from.x << "," << from.y << ") to (" << to.x << "," << to.y << ")\n"
                  << DescribeAll(records);
}

TEST(VAOverlayRecording, DrawsTheRulesObjectsFaceAndStatusLinesOfAFrame)
{
    RecordingSurface surface;
    CVAOverlay overlay;
    ASSERT_TRUE(GiveText(overlay, SceneDocument()));
    ChangeSettings(overlay, {CVAOverlay::kSettingShowStatus});
    const std::vector<GdiRecord> records = surface.Draw(overlay);
    ASSERT_FALSE(records.empty());
    const LONG font = FontHeight();

    // The person: its current box with its colour's 3-pixel pen, then its trace through the
    // centres of its points with the same pen.
    const COLORREF person = kObjectColours[2];
    const int box = Find(records, "Rectangle", person);
    ASSERT_GE(box, 0) << DescribeAll(records);
    const GdiRecord& rectangle = records[static_cast<size_t>(box)];
    ExpectRect(rectangle, {706, 218, 766, 302});
    EXPECT_EQ(rectangle.penWidth, 3);
    EXPECT_EQ(rectangle.brushStyle, static_cast<UINT>(BS_NULL));
    ASSERT_LT(static_cast<size_t>(box) + 2, records.size());
    const GdiRecord& trace = records[static_cast<size_t>(box) + 1];
    EXPECT_EQ(trace.call, "Polyline");
    EXPECT_TRUE(At(trace, {{676, 233}, {706, 248}, {736, 260}})) << Describe(trace);
    EXPECT_EQ(trace.colour, person);
    EXPECT_EQ(trace.penWidth, 3);
    // The current position is left at the trace's end, as a line drawn to it would leave it.
    EXPECT_EQ(records[static_cast<size_t>(box) + 2].call, "MoveToEx");
    EXPECT_TRUE(At(records[static_cast<size_t>(box) + 2], {{736, 260}}));
    // Its dwell time in seconds, white on black at the box's corner + (2, 2).
    const std::string dwell = "60";
    const int dwellText = Find(records, "TextOutA", kWhite, &dwell);
    ASSERT_GE(dwellText, 0) << DescribeAll(records);
    EXPECT_TRUE(At(records[static_cast<size_t>(dwellText)], {{708, 220}}));
    EXPECT_EQ(records[static_cast<size_t>(dwellText)].bkMode, OPAQUE);
    EXPECT_EQ(records[static_cast<size_t>(dwellText)].bkColour, kBlack);

    // The tripwire: its line in the first rule colour, 2 pixels wide, and its label at the point
    // nearest the picture's origin.
    const COLORREF door = CVARuleSet::GetRuleColour(0);
    ExpectLine(records, {166, 458}, {916, 458}, door, 2);
    const int moveTo = Find(records, "MoveToEx", door);
    ASSERT_GE(moveTo, 0);
    EXPECT_TRUE(At(records[static_cast<size_t>(moveTo)], {{166, 458}}));
    ExpectOutlinedText(records, "[Door - Active] In 5 Out 2", door, {166, 458}, font);

    // The dwell area: its outline framed 2 x 2 in the second rule colour, its label (the recorded
    // dwell description) at its corner nearest the origin.
    const COLORREF yard = CVARuleSet::GetRuleColour(1);
    const int frame = Find(records, "FrameRgn", yard);
    ASSERT_GE(frame, 0) << DescribeAll(records);
    const GdiRecord& outline = records[static_cast<size_t>(frame)];
    EXPECT_EQ(outline.frame.cx, 2);
    EXPECT_EQ(outline.frame.cy, 2);
    ExpectRect(outline, {616, 158, 916, 308});
    ExpectOutlinedText(records, "[Yard - Active] Avg:12s Max:40s (Dwells: 12s)", yard, {616, 158}, font);

    // The face: its box with the labelled pen and its label at the box's corner.
    const int faceBox = Find(records, "Rectangle", CVAFace::kLabelledColor);
    ASSERT_GE(faceBox, 0) << DescribeAll(records);
    ExpectRect(records[static_cast<size_t>(faceBox)], {76, 38, 166, 128});
    EXPECT_EQ(records[static_cast<size_t>(faceBox)].penWidth, 2);
    ExpectOutlinedText(records, "ID:7 Gender:Male Age:31.00 Eyes Distance:30", CVAFace::kLabelledTextColor,
                       {76, 38}, font);

    // The status lines, bottom up from twice the font's height above the window's bottom: first the
    // face rule's status (it has no region to carry a label), then the configuration.
    const int h = -font;
    const int step = h + std::max(2, h / 4);
    const std::vector<std::pair<std::string, COLORREF>> lines = {
        {"[Faces - Active] Male(31)", CVARuleSet::GetRuleColour(2)},
        {"Segmentation Method: Advanced (Fast)", kStatusGreen},
        {"Detection Method: Person Only", kStatusGreen},
        {"Drop objects after missing 3000 ms", kStatusGreen},
        {"Detect object after exist 500 ms", kStatusGreen},
        {"Object size threshold 30 %", kStatusGreen},
        {"Light change threshold 20 %", kStatusGreen},
        {"Kernel Resolution: 704x480", kStatusGreen},
        {"Processed FPS: 10", kStatusGreen},
    };
    int previous = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].first);
        const POINT at{h, kWindow.bottom - 2 * h - static_cast<int>(i) * step};
        const int index = ExpectOutlinedText(records, lines[i].first, lines[i].second, at, font);
        EXPECT_GT(index, previous);
        previous = index;
    }
}

TEST(VAOverlayRecording, TheFrameRateLineWarnsInRedBelowFiveFramesASecond)
{
    RecordingSurface surface;
    const LONG font = FontHeight();
    const int h = -font;
    const int step = h + std::max(2, h / 4);
    // The frame rate is the ninth line: after the face rule's status and seven configuration lines.
    const POINT at{h, kWindow.bottom - 2 * h - 8 * step};
    struct Case {
        int fps;
        const char* line;
        COLORREF colour;
    };
    const Case cases[] = {
        {4, "Processed FPS: 4 Frame rate is too low ...", CVARule::kAlarmColour},
        {5, "Processed FPS: 5", kStatusGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        CVAOverlay overlay;
        ASSERT_TRUE(GiveText(overlay, Document(kConfig, Tripwire(0) + kDwellArea + kFaces, kPerson, c.fps)));
        ChangeSettings(overlay, {CVAOverlay::kSettingShowStatus});
        ExpectOutlinedText(surface.Draw(overlay), c.line, c.colour, at, font);
    }
}

TEST(VAOverlayRecording, AnAlarmedTripwireStaysInTheAlarmColourUntilAFrameClearsIt)
{
    RecordingSurface surface;
    CVAOverlay overlay;
    const COLORREF door = CVARuleSet::GetRuleColour(0);
    const LONG font = FontHeight();
    // A rule read from a frame does not blink: every paint of the alarmed frame, and of the next
    // frame that still has the alarm, shows it steadily in the alarm colour.
    ASSERT_TRUE(GiveText(overlay, SceneDocument(1)));
    for (int paint = 0; paint < 4; ++paint) {
        SCOPED_TRACE(paint);
        if (paint == 2) {
            ASSERT_TRUE(GiveText(overlay, SceneDocument(1)));
        }
        const std::vector<GdiRecord> records = surface.Draw(overlay);
        ExpectLine(records, {166, 458}, {916, 458}, CVARule::kAlarmColour, 2);
        EXPECT_EQ(Find(records, "LineTo", door), -1);
        ExpectOutlinedText(records, "[Door - Alarmed] In 5 Out 2", CVARule::kAlarmColour, {166, 458}, font);
        // The other rules keep their colours.
        EXPECT_GE(Find(records, "FrameRgn", CVARuleSet::GetRuleColour(1)), 0);
    }
    // A frame without the alarm brings the rule's colour back.
    ASSERT_TRUE(GiveText(overlay, SceneDocument(0)));
    const std::vector<GdiRecord> records = surface.Draw(overlay);
    ExpectLine(records, {166, 458}, {916, 458}, door, 2);
    EXPECT_EQ(Find(records, "LineTo", CVARule::kAlarmColour), -1);
    ExpectOutlinedText(records, "[Door - Active] In 5 Out 2", door, {166, 458}, font);
}

TEST(VAOverlayRecording, ObjectTextsAndTracesFollowTheSettings)
{
    RecordingSurface surface;
    CVAOverlay overlay;
    ASSERT_TRUE(GiveText(overlay, SceneDocument()));
    const COLORREF person = kObjectColours[2];

    // Object information replaces the dwell time: count, age, life and missing countdown.
    ChangeSettings(overlay, {CVAOverlay::kSettingShowObjectInformation});
    std::vector<GdiRecord> records = surface.Draw(overlay);
    const std::string information = "1 Dwell 60, Con = 8 Miss = 2";
    const int text = Find(records, "TextOutA", kWhite, &information);
    ASSERT_GE(text, 0) << DescribeAll(records);
    EXPECT_TRUE(At(records[static_cast<size_t>(text)], {{708, 220}}));
    const std::string dwell = "60";
    EXPECT_EQ(Find(records, "TextOutA", kWhite, &dwell), -1);

    // Without either, and without traces: the box alone.
    ChangeSettings(overlay, {},
                   {CVAOverlay::kSettingShowObjectInformation, CVAOverlay::kSettingShowDwellTime,
                    CVAOverlay::kSettingShowTrace});
    records = surface.Draw(overlay);
    EXPECT_GE(Find(records, "Rectangle", person), 0);
    EXPECT_EQ(Find(records, "Polyline", person), -1);
    EXPECT_EQ(Find(records, "LineTo", person), -1);
    EXPECT_EQ(Find(records, "TextOutA", kWhite), -1);
    // No status lines while setting 5 is off: only the face rule's own message is shown.
    const std::string fps = "Processed FPS: 10";
    EXPECT_EQ(Find(records, "TextOutA", kStatusGreen, &fps), -1);

    // With the rules off the lines, labels and face are gone, the person stays.
    ChangeSettings(overlay, {}, {CVAOverlay::kSettingShowRules});
    records = surface.Draw(overlay);
    EXPECT_GE(Find(records, "Rectangle", person), 0);
    EXPECT_EQ(Find(records, "LineTo", CVARuleSet::GetRuleColour(0)), -1);
    EXPECT_EQ(Find(records, "FrameRgn", CVARuleSet::GetRuleColour(1)), -1);
    EXPECT_EQ(Find(records, "Rectangle", CVAFace::kLabelledColor), -1);

    // Setting 0 off: nothing at all.
    ChangeSettings(overlay, {}, {CVAOverlay::kSettingEnabled});
    EXPECT_TRUE(surface.Draw(overlay).empty());
}

// A skeleton of four tracked joints (0 to 3, a vertical chain) as the newest of two skeletons.
std::string SkeletonObject()
{
    std::string joints;
    const int ys[] = {300, 250, 200, 170};
    for (int i = 0; i < 20; ++i) {
        const bool tracked = i < 4;
        joints += " c" + std::to_string(i) + "x=\"" + std::to_string(tracked ? 300 : 0) + "\" c" +
                  std::to_string(i) + "y=\"" + std::to_string(tracked ? ys[i] : 0) + "\" ts" +
                  std::to_string(i) + "=\"" + std::to_string(tracked ? 2 : 0) + "\"";
    }
    return "<Region con=\"8\" T=\"1\" P=\"1\"><SkeTrace><ske s=\"2\" i=\"4\" cx=\"300\" cy=\"240\"" + joints +
           "/><ske s=\"2\" i=\"4\" cx=\"280\" cy=\"240\"/></SkeTrace></Region>";
}

TEST(VAOverlayRecording, DrawsTheNewestSkeletonAndTheMarkersPath)
{
    RecordingSurface surface;
    CVAOverlay overlay;
    ASSERT_TRUE(GiveText(overlay, Document("<Config Seg=\"10\" ShowSke=\"1\"/>", "", SkeletonObject())));
    const std::vector<GdiRecord> records = surface.Draw(overlay);

    // The bones between tracked joints, 2-pixel dash-dot-dot lines, joint 3 to 2 to 1 to 0 (bones
    // to joints not tracked are left out).
    constexpr COLORREF kBone = 0x00FFFF;
    ExpectLine(records, {466, 263}, {466, 308}, kBone, 2, PS_DASHDOTDOT);
    ExpectLine(records, {466, 308}, {466, 383}, kBone, 2, PS_DASHDOTDOT);
    ExpectLine(records, {466, 383}, {466, 458}, kBone, 2, PS_DASHDOTDOT);
    int bones = 0;
    for (const GdiRecord& record : records) {
        bones += record.call == "LineTo" && record.colour == kBone ? 1 : 0;
    }
    EXPECT_EQ(bones, 3) << DescribeAll(records);
    // A circle of radius 3 on each tracked joint.
    constexpr COLORREF kTrackedJoint = 0xFF0000;
    const int ys[] = {458, 383, 308, 263};
    for (int y : ys) {
        bool found = false;
        for (const GdiRecord& record : records) {
            if (record.call == "Ellipse" && record.rect.left == 463 && record.rect.top == y - 3 &&
                record.rect.right == 469 && record.rect.bottom == y + 3) {
                found = true;
                EXPECT_EQ(record.colour, kTrackedJoint);
                EXPECT_EQ(record.penStyle, PS_DASHDOTDOT);
            }
        }
        EXPECT_TRUE(found) << y << "\n" << DescribeAll(records);
    }
    // The path of the markers, oldest to newest, with the trace pen; no box for a skeleton.
    ExpectLine(records, {436, 368}, {466, 368}, kTracePenColour, 2);
    for (const GdiRecord& record : records) {
        EXPECT_NE(record.call, "Rectangle") << Describe(record);
    }
}

} // namespace va_overlay_recording_test
