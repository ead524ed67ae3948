/*
 * Tests the video-analytics overlay painter in several areas: stacking and expiry of messages,
 * message activity at the ends of its time range, and how painting selects its own GDI objects and
 * restores the device context afterwards. They also cover label placement, wrapping, shrinking and
 * shortening inside the picture, pen colours and widths, and the configuration description lines.
 * Each test builds a context from a small XML document through MakeContext, then drives the
 * painter through BeginPaint, its drawing or placing calls and EndPaint, in that order. Output is
 * checked either through RecordingPainter, which keeps message lines instead of rasterising them,
 * or by scanning a black BitmapTarget for lit pixels with PainterInkBox.
 */
#include "analytics/model/va_painter.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "platform/gdi/gdi.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace va_painter_test {

// One recorded message line: where it starts, its text and colour, and whether the painter's
// message font was the DC's current font when it was drawn.
struct DrawnText {
    int x;
    int y;
    std::string text;
    COLORREF colour;
    bool inMessageFont;
};

// Records every message line instead of rasterising it.
class RecordingPainter : public CVAPainter {
public:
    using CVAPainter::CVAPainter;
    // Lines in the order DrawMessageText was called; the first test expects index 0 lowest on
    // screen and each later line one step higher.
    std::vector<DrawnText> drawn;

protected:
    // Finds the current font without changing it: selecting a throwaway font returns whatever was
    // selected, and that is put straight back before the throwaway is deleted.
    void DrawMessageText(int x, int y, const CString& text, COLORREF colour) override
    {
        HFONT current = CreateFont(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, "probe");
        HGDIOBJ selected = SelectObject(GetDC(), current);
        // Reselecting first matters because GDI will not delete a font that is still selected into
        // a DC.
        SelectObject(GetDC(), selected);
        DeleteObject(current);
        drawn.push_back({x, y, text.GetString(), colour, selected == GetMessageFont()});
    }
};

// Returns null when the document does not parse, which every caller asserts against. With the
// defaults the XML reads <VA v="0"><State w="704" h="480" FPS="10"/></VA>.
std::unique_ptr<CVAContext> MakeContext(int width = 704, int height = 480, int fps = 10)
{
    CXmlDocument document;
    const std::string xml = "<VA v=\"0\"><State w=\"" + std::to_string(width) + "\" h=\"" +
                            std::to_string(height) + "\" FPS=\"" + std::to_string(fps) + "\"/></VA>";
    if (!document.Parse(xml.c_str())) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

// Owns a memory DC compatible with the screen and deletes it on destruction. Only a new memory
// DC's default bitmap is selected, so it suits tests that inspect DC state or recorded calls
// rather than pixels.
class PaintTarget {
public:
    PaintTarget() : dc(CreateCompatibleDC(nullptr)) {}
    ~PaintTarget() { DeleteDC(dc); }
    HDC dc;
};

// A memory DC drawing into a bitmap of its own.
class BitmapTarget : public PaintTarget {
public:
    // The base class has already made dc, since bases are constructed before members. The new
    // bitmap is selected and the object it replaces is kept to be put back.
    BitmapTarget(int width, int height)
        : m_bitmap(CreateCompatibleBitmap(dc, width, height)), m_old(SelectObject(dc, m_bitmap))
    {
    }
    // Reselects the original bitmap before deleting this one, because a bitmap still selected into
    // a DC cannot be deleted; the base destructor then deletes the DC.
    ~BitmapTarget()
    {
        SelectObject(dc, m_old);
        DeleteObject(m_bitmap);
    }
    // Copying is deleted so two objects never deselect and delete the same bitmap.
    BitmapTarget(const BitmapTarget&) = delete;
    BitmapTarget& operator=(const BitmapTarget&) = delete;

private:
    // Declared before m_old so it is initialised first, since m_old's initialiser selects it.
    HBITMAP m_bitmap;
    HGDIOBJ m_old;
};

TEST(VAPainter, MessagesStackUpwardsAndZeroDurationOnesAreShownOnce)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // Time values use 10000 units per millisecond, as the expiry checks below confirm, so this is
    // 1000 ms.
    context->SetFrameTime(1000 * 10000LL);
    RecordingPainter painter(context.get());
    PaintTarget target;
    const RECT rect = {0, 0, 100, 400};
    painter.BeginPaint(target.dc, rect);
    // GetVAFontHeight gives a negative value, a character height in the LOGFONT sense, so it is
    // negated to get pixels.
    const int h = -GetVAFontHeight(rect, 100);
    ASSERT_GT(h, 0);
    for (int i = 0; i < 17; ++i) {
        CString text;
        text.Format("m%d", i);
        // Only m0 has a duration (500 ms); every other message has zero, so it is drawn on one
        // paint and then removed.
        painter.AddMessage(text, RGB(0, i, 0), i == 0 ? 500 : 0);
    }
    EXPECT_EQ(painter.GetMessageCount(), CVAPainter::kMaxMessages); // the 17th is dropped
    painter.EndPaint();

    // Line pitch is the font height plus a gap of a quarter of it, at least 2 pixels. With h = 12
    // the gap is 3 and the step 15; with h = 6 it is max(2, 1) = 2.
    const int step = h + std::max(2, h / 4);
    // Only the lines whose top stays above 0 are drawn.
    size_t expected = 0;
    // Counts lines from the first at 400 - 2h, moving up a step at a time while the top stays
    // above 0, and at most 16. If h were 12, y would run 376, 361, … 1, which is 26 places, so the
    // cap of 16 would decide.
    for (int y = 400 - 2 * h; y > 0 && expected < 16; y -= step) {
        ++expected;
    }
    ASSERT_EQ(painter.drawn.size(), expected);
    for (size_t i = 0; i < painter.drawn.size(); ++i) {
        // Every line starts h pixels from the rectangle's left edge.
        EXPECT_EQ(painter.drawn[i].x, h);
        EXPECT_EQ(painter.drawn[i].y, 400 - 2 * h - static_cast<int>(i) * step);
        EXPECT_EQ(painter.drawn[i].text, "m" + std::to_string(i));
        EXPECT_EQ(painter.drawn[i].colour, RGB(0, i, 0));
        EXPECT_TRUE(painter.drawn[i].inMessageFont);
    }
    // Only the message with a duration is left, until the frame time passes its end.
    ASSERT_EQ(painter.GetMessageCount(), 1);
    EXPECT_STREQ(painter.GetMessage(0).m_text.GetString(), "m0");
    // 1499 ms is before m0's end at 1000 + 500 ms, so it is kept; at exactly 1500 it is removed,
    // so the end is exclusive.
    context->SetFrameTime(1499 * 10000LL);
    painter.BeginPaint(target.dc, rect);
    painter.EndPaint();
    EXPECT_EQ(painter.GetMessageCount(), 1);
    context->SetFrameTime(1500 * 10000LL);
    painter.BeginPaint(target.dc, rect);
    painter.EndPaint();
    EXPECT_EQ(painter.GetMessageCount(), 0);
}

TEST(VAPainter, MessageActivityAtTheEndsOfTheTimeRange)
{
    struct Case {
        LONGLONG start;
        int durationMs;
        LONGLONG time;
        BOOL active;
    };
    // Activity covers [start, start + duration). Start 100 with 1 ms ends at 100 + 10000, which is
    // already inactive, and 99 is before the start. A zero or negative duration is never active.
    const Case cases[] = {
        {100, 1, 100, TRUE},
        {100, 1, 100 + 10000, FALSE},
        {100, 1, 99, FALSE},
        {100, 0, 100, FALSE},
        {100, -5, 100, FALSE},
        // A start close to the end of the range does not wrap round.
        {LLONG_MAX - 5, 1000, LLONG_MAX, TRUE},
        {LLONG_MIN, 1, LLONG_MAX, FALSE},
    };
    for (const Case& c : cases) {
        // The colour is 0 throughout; only start, duration and time bear on IsActive.
        const CVAOverlayMessage message(CString("x"), 0, c.start, c.durationMs);
        // The last case expects inactive even though LLONG_MAX - LLONG_MIN does not fit in a
        // LONGLONG.
        EXPECT_EQ(message.IsActive(c.time), c.active) << c.start << " " << c.durationMs << " " << c.time;
    }
}

TEST(VAPainter, PaintSelectsItsObjectsAndRestoresTheDc)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    PaintTarget target;
    // The DC first gets its own pen, background mode and text colour, so both the painter's
    // changes and their undoing can be seen.
    HPEN ownPen = CreatePen(PS_SOLID, 1, RGB(9, 9, 9));
    SelectObject(target.dc, ownPen);
    SetBkMode(target.dc, OPAQUE);
    SetTextColor(target.dc, RGB(1, 2, 3));
    {
        CVAPainter painter(context.get());
        const RECT rect = {0, 0, 1600, 1200};
        painter.BeginPaint(target.dc, rect);
        EXPECT_EQ(GetBkMode(target.dc), TRANSPARENT);
        LOGFONT font = {};
        ASSERT_GT(GetObject(painter.GetNormalFont(), sizeof(font), &font), 0);
        EXPECT_EQ(font.lfWeight, FW_NORMAL);
        ASSERT_GT(GetObject(painter.GetMessageFont(), sizeof(font), &font), 0);
        EXPECT_EQ(font.lfWeight, FW_BOLD);
        // The trace pen is current: selecting another gives it back.
        HGDIOBJ current = SelectObject(target.dc, painter.m_alarmPen);
        EXPECT_EQ(current, painter.m_tracePen);
        painter.EndPaint();
        // After EndPaint the painter holds neither fonts nor the DC handle.
        EXPECT_EQ(painter.GetNormalFont(), nullptr);
        EXPECT_EQ(painter.GetDC(), nullptr);
    }
    EXPECT_EQ(GetBkMode(target.dc), OPAQUE);
    EXPECT_EQ(GetTextColor(target.dc), RGB(1, 2, 3));
    // Selecting a brush leaves the pen alone. Selecting ownPen then returns the pen that was
    // current, so getting ownPen back shows EndPaint restored it.
    HGDIOBJ current = SelectObject(target.dc, GetStockObject(NULL_BRUSH));
    (void)current;
    EXPECT_EQ(SelectObject(target.dc, ownPen), ownPen);
    DeleteObject(ownPen);
}

TEST(VAPainter, LabelsAreKeptInsideThePictureAndClearOfEachOther)
{
    reelo::test::EnsureQtApp();
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    BitmapTarget target(400, 300);
    CVAPainter painter(context.get());
    // A picture letterboxed in a 400 x 300 window.
    const RECT picture{40, 20, 360, 260};
    const CString text("[Queue - Active]");
    // Right and bottom may equal the picture's edges, since a RECT's right and bottom lie just
    // outside it.
    const auto inside = [&](const RECT& box) {
        return box.left >= picture.left && box.top >= picture.top && box.right <= picture.right &&
               box.bottom <= picture.bottom;
    };
    // Strict comparisons, so boxes that only share an edge do not count as overlapping.
    const auto overlap = [](const RECT& a, const RECT& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };

    // Outside a paint nothing moves.
    EXPECT_EQ(painter.PlaceLabel(POINT{390, 5}, text).at.x, 390);

    painter.BeginPaint(target.dc, picture);
    // The box of the text drawn at the origin; its right edge is the label width, required to
    // exceed 20 so the edge cases below really push labels.
    const RECT size = OutlinedTextBox(target.dc, POINT{0, 0}, text);
    ASSERT_GT(size.right, 20);
    struct Case {
        const char* name;
        POINT asked;
    };
    // Each asks for a place; every label ends inside the picture and on none of the others.
    const Case cases[] = {
        {"well inside stays", {100, 100}},
        {"past the right edge", {350, 60}},
        {"past the bottom right corner", {355, 255}},
        {"left of and above the picture", {0, 0}},
        {"on the first label", {100, 100}},
        {"on the first two labels", {101, 102}},
        {"on the one moved into the corner", {355, 255}},
    };
    // Boxes of the labels placed so far in this paint; each new box is checked against all of
    // them.
    std::vector<RECT> placed;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VALabelLayout layout = painter.PlaceLabel(c.asked, text);
        ASSERT_EQ(layout.lines.size(), 1u);
        // Measuring the text again at the chosen point must give the same right and bottom as the
        // layout's own box.
        const RECT box = OutlinedTextBox(target.dc, layout.at, text);
        EXPECT_EQ(box.right, layout.box.right);
        EXPECT_EQ(box.bottom, layout.box.bottom);
        EXPECT_TRUE(inside(box)) << box.left << "," << box.top << "," << box.right << "," << box.bottom;
        for (const RECT& other : placed)
            EXPECT_FALSE(overlap(box, other)) << box.left << "," << box.top;
        placed.push_back(box);
    }
    // The first label, asked for well inside, stays exactly where asked.
    EXPECT_EQ(placed.front().left, 100);
    EXPECT_EQ(placed.front().top, 100);
    // An object's text noted in the paint is kept clear of as well.
    const RECT objectText{200, 200, 260, 215};
    // NoteLabel records a box the painter must keep labels clear of, as if another text were
    // already drawn there.
    painter.NoteLabel(objectText);
    const RECT box = OutlinedTextBox(target.dc, painter.PlaceLabel(POINT{205, 203}, text).at, text);
    EXPECT_FALSE(overlap(box, objectText));
    EXPECT_TRUE(inside(box));
    painter.EndPaint();

    // A new paint starts with no label placed.
    painter.BeginPaint(target.dc, picture);
    // Had the earlier labels carried over into this paint, a request at 100,100 would have been
    // moved off the first one.
    EXPECT_EQ(painter.PlaceLabel(POINT{100, 100}, text).at.y, 100);
    painter.EndPaint();
}

// The box of the pixels inside within that are not black (right and bottom outside); empty when
// none is.
// A rectangle as "left,top,right,bottom", for failure messages.
std::string PainterRectText(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Whether box lies whole within bounds.
bool PainterRectInside(const RECT& box, const RECT& bounds)
{
    return box.left >= bounds.left && box.top >= bounds.top && box.right <= bounds.right &&
           box.bottom <= bounds.bottom;
}

// Starts from an inverted box, left at within.right and right at within.left, so the first
// non-black pixel becomes both corners. One lit pixel at 5,7 gives 5,7,6,8, and with none lit
// right never passes left.
RECT PainterInkBox(HDC dc, const RECT& within)
{
    RECT box{within.right, within.bottom, within.left, within.top};
    for (int y = within.top; y < within.bottom; ++y) {
        for (int x = within.left; x < within.right; ++x) {
            if (GetPixel(dc, x, y) != 0) {
                box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                           std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
            }
        }
    }
    return box.right > box.left ? box : RECT{0, 0, 0, 0};
}

TEST(VAPainter, LabelsWiderThanThePictureAreWrappedOrDrawnSmallerAndNeverCut)
{
    reelo::test::EnsureQtApp();
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    BitmapTarget target(400, 300);
    const RECT whole{0, 0, 400, 300};
    struct Case {
        const char* name;
        RECT picture;
        const char* text;
        size_t minLines; // at the label font
        bool smaller;    // drawn in a smaller font
    };
    // minLines is only a lower bound, since the width each line needs depends on the font.
    const Case cases[] = {
        {"fits on one line", {40, 20, 360, 260}, "[Queue - Active]", 1, false},
        {"wrapped at spaces",
         {40, 20, 200, 260},
         "[Doorway Line - Active] 0 in 0 out  since 2024-03-05 08:59:59",
         2,
         false},
        {"a word wider than the picture",
         {40, 20, 90, 260},
         "[Doorway-Line-Active-since-2024-03-05]",
         1,
         true},
        {"lines taller than the picture",
         {40, 20, 160, 44},
         "[Car Park Area - Active] Avg:3s Max:5s",
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an all-black bitmap so that the label's ink is the only non-black
        // area.
        FillRect(target.dc, &whole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        CVAPainter painter(context.get());
        painter.BeginPaint(target.dc, c.picture);
        // The label font is selected only for placing and drawing, then restored, and deleted once
        // it is no longer selected.
        HFONT font = CreateVAFont(c.picture, 0, TRUE);
        HGDIOBJ oldFont = SelectObject(target.dc, font);
        const VALabelLayout layout =
            painter.PlaceLabel(POINT{c.picture.left + 20, c.picture.top + 10}, c.text);
        DrawLabelLayout(target.dc, layout, RGB(255, 255, 255), -1);
        SelectObject(target.dc, oldFont);
        DeleteObject(font);
        painter.EndPaint();

        EXPECT_GE(layout.lines.size(), c.minLines);
        // A fontHeight of 0 means the layout kept the label font; any other value means it chose a
        // smaller one.
        EXPECT_EQ(layout.fontHeight != 0, c.smaller) << layout.fontHeight;
        std::string joined;
        for (const CString& line : layout.lines)
            joined += (joined.empty() ? "" : " ") + std::string(line.GetString());
        // Wrapping only breaks the runs of spaces.
        const auto collapse = [](const std::string& text) {
            // Merges each run of spaces into one, so "out  since" matches "out since" after a
            // break at that run joins back with a single space.
            std::string collapsed;
            for (const char ch : text) {
                if (ch != ' ' || collapsed.empty() || collapsed.back() != ' ')
                    collapsed += ch;
            }
            return collapsed;
        };
        // Text is compared only when the label font was kept.
        if (!c.smaller) {
            EXPECT_EQ(collapse(joined), collapse(c.text));
        }
        EXPECT_TRUE(PainterRectInside(layout.box, c.picture)) << PainterRectText(layout.box);
        // Every pixel drawn lies in the label's box, which lies in the picture.
        const RECT ink = PainterInkBox(target.dc, whole);
        EXPECT_GT(ink.right, ink.left);
        EXPECT_TRUE(PainterRectInside(ink, layout.box))
            << PainterRectText(ink) << " in " << PainterRectText(layout.box);
        // GetLastPaintLabels still holds the ended paint's labels, and a label from PlaceLabel is
        // marked as a rule label.
        const VAPaintLabels& last = painter.GetLastPaintLabels();
        ASSERT_EQ(last.labels.size(), 1u);
        EXPECT_EQ(last.labels[0].box.left, layout.box.left);
        EXPECT_EQ(last.labels[0].box.bottom, layout.box.bottom);
        EXPECT_TRUE(last.labels[0].ruleLabel);
    }
}

TEST(VAPainter, LabelsAreNeverDrawnBelowAReadableSizeButWrappedAndThenShortened)
{
    reelo::test::EnsureQtApp();
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    BitmapTarget target(400, 300);
    const RECT whole{0, 0, 400, 300};
    // The smallest character height at which a label's letters and digits stay apart on a screen.
    constexpr int kReadablePixels = 10;
    const std::string text = "[Car Park Area - Active] Avg:4s Max:6s (Dwells: 2s 6s)";
    const auto overlap = [](const RECT& a, const RECT& b) {
        return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    };
    struct Case {
        const char* name;
        RECT picture;
        RECT otherText; // a text drawn before the label (empty: none)
        bool shortened;
    };
    // Pictures as small as a feed's among many: each too small for the label on one line at the
    // label font.
    const Case cases[] = {
        {"room for the wrapped lines", {40, 20, 180, 120}, {0, 0, 0, 0}, false},
        {"too low for the wrapped lines", {40, 20, 180, 46}, {0, 0, 0, 0}, true},
        {"too narrow and low for even a word", {40, 20, 70, 34}, {0, 0, 0, 0}, true},
        {"lines as wide as the picture would cover another text",
         {40, 20, 240, 120},
         {130, 20, 240, 120},
         false},
        {"the wrapped lines would cover another text", {40, 20, 180, 120}, {40, 50, 180, 120}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FillRect(target.dc, &whole, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        CVAPainter painter(context.get());
        painter.BeginPaint(target.dc, c.picture);
        // An all-zero otherText has right equal to left, which marks a case with no other text.
        const bool other = c.otherText.right > c.otherText.left;
        if (other)
            painter.NoteLabel(c.otherText);
        HFONT font = CreateVAFont(c.picture, 0, TRUE);
        HGDIOBJ oldFont = SelectObject(target.dc, font);
        const VALabelLayout layout =
            painter.PlaceLabel(POINT{c.picture.left + 10, c.picture.top + 5}, text.c_str());
        DrawLabelLayout(target.dc, layout, RGB(255, 255, 255), -1);
        SelectObject(target.dc, oldFont);
        DeleteObject(font);
        painter.EndPaint();

        // No layout drops below kReadablePixels; when the text still does not fit at that size, it
        // is shortened rather than shrunk further.
        EXPECT_GE(layout.fontSize, kReadablePixels);
        EXPECT_EQ(layout.shortened, c.shortened);
        EXPECT_TRUE(PainterRectInside(layout.box, c.picture)) << PainterRectText(layout.box);
        if (other) {
            EXPECT_FALSE(overlap(layout.box, c.otherText)) << PainterRectText(layout.box);
        }
        const RECT ink = PainterInkBox(target.dc, whole);
        EXPECT_TRUE(PainterRectInside(ink, layout.box))
            << PainterRectText(ink) << " in " << PainterRectText(layout.box);
        // The size recorded for the paint must be the size the layout chose.
        const int drawnSize = painter.GetLastPaintLabels().labels.back().fontSize;
        EXPECT_EQ(drawnSize, layout.fontSize);

        // The lines read as the text, or as its start with an ellipsis after it.
        ASSERT_FALSE(layout.lines.empty());
        std::string joined;
        for (const CString& line : layout.lines)
            joined += (joined.empty() ? "" : " ") + std::string(line.GetString());
        // Unshortened lines join back into the exact text and span at least two lines, because
        // every picture here is too small for one.
        if (!c.shortened) {
            EXPECT_EQ(joined, text);
            EXPECT_GE(layout.lines.size(), 2u);
            continue;
        }
        // A shortened label ends in three dots. Without its spaces, the rest must be a proper
        // prefix of the spaceless text, since a word may be broken across lines.
        ASSERT_GE(joined.size(), 3u);
        EXPECT_EQ(joined.substr(joined.size() - 3), "...") << joined;
        const std::string start = joined.substr(0, joined.size() - 3);
        // Words broken between lines read on without the space.
        std::string unbroken;
        std::string textUnbroken;
        std::copy_if(start.begin(), start.end(), std::back_inserter(unbroken),
                     [](char ch) { return ch != ' '; });
        std::copy_if(text.begin(), text.end(), std::back_inserter(textUnbroken),
                     [](char ch) { return ch != ' '; });
        // rfind from position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(textUnbroken.rfind(unbroken, 0), 0u) << joined;
        EXPECT_LT(unbroken.size(), textUnbroken.size()) << joined;
    }
}

TEST(VAPainter, PensHaveTheirColoursAndWidths)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    CVAPainter painter(context.get());
    struct Case {
        HPEN pen;
        int width;
        COLORREF colour;
    };
    // COLORREF literals are laid out as 0x00BBGGRR, so these read blue first and red last.
    std::vector<Case> cases = {
        {painter.m_tracePen, 2, 0xFFFF00},    {painter.m_unclassifiedPen, 2, 0xFFFF00},
        {painter.m_personPen, 3, 0x00FF00},   {painter.m_carPen, 3, 0xFF0000},
        {painter.m_maxSizePen, 1, 0x00FF00},  {painter.m_minSizePen, 1, 0x00FF00},
        {painter.m_thinBluePen, 1, 0xFF0000}, {painter.m_alarmPen, 3, 0x0100FF},
    };
    // One object pen for each entry of kObjectColours, all 3 pixels wide.
    for (int i = 0; i < kObjectColourCount; ++i) {
        cases.push_back({painter.m_objectPens[i], 3, kObjectColours[i]});
    }
    for (const Case& c : cases) {
        LOGPEN pen = {};
        ASSERT_GT(GetObject(c.pen, sizeof(pen), &pen), 0);
        EXPECT_EQ(pen.lopnWidth.x, c.width);
        EXPECT_EQ(pen.lopnColor, c.colour);
    }
}

TEST(VAPainter, ConfigDescriptionLinesAndTheFrameRateWarning)
{
    struct Case {
        int fps;
        BOOL warning;
        const char* lastLine;
        COLORREF lastColour;
    };
    // Only 4 fps with the warning on appends the low-rate note, in the alarm pen's colour; with
    // the warning off, or at 5 fps, the last line is plain and coloured like the rest.
    const Case cases[] = {
        {4, TRUE, "Processed FPS: 4 Frame rate is too low ...", 0x0100FF},
        {4, FALSE, "Processed FPS: 4", 0x00FF00},
        {5, TRUE, "Processed FPS: 5", 0x00FF00},
    };
    for (const Case& c : cases) {
        auto context = MakeContext(352, 240, c.fps);
        ASSERT_NE(context, nullptr);
        CVAConfig* config = context->GetConfig();
        // Each setting is chosen so its description line has a known text; segmentation method 7,
        // for instance, reads "Advanced (Fast Block)".
        config->m_segmentationMethod = 7;
        config->m_detectionType = 2;
        config->m_missThresholdMs = 1000;
        config->m_matureTimeMs = 500;
        config->m_objectSizeThreshold = 50;
        config->m_lightChangeThreshold = 30;
        config->m_recountObjects = 1;
        config->m_strictSizeCheck = 0;
        config->m_strictTraceCheck = 1;
        CVAPainter painter(context.get());
        painter.DrawConfigDescription(c.warning);
        const std::vector<std::string> expected = {
            "Segmentation Method: Advanced (Fast Block)",
            "Detection Method: Car Only",
            "Drop objects after missing 1000 ms",
            "Detect object after exist 500 ms",
            "Object size threshold 50 %",
            "Light change threshold 30 %",
            "Kernel Resolution: 352x240",
            "Two pass object count",
            "Count by Trace",
            c.lastLine,
        };
        // DrawConfigDescription adds its lines as messages, so they are read back through
        // GetMessage.
        ASSERT_EQ(painter.GetMessageCount(), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(painter.GetMessage(static_cast<int>(i)).m_text.GetString(), expected[i]);
            // Only the last line's colour depends on the case.
            const COLORREF colour = i + 1 == expected.size() ? c.lastColour : 0x00FF00;
            EXPECT_EQ(painter.GetMessage(static_cast<int>(i)).m_colour, colour) << i;
        }
    }
}

TEST(VAPainter, SegmentationMethodNames)
{
    // Codes 11 and -1 both give "Unknown", so values on either side of the listed ones fall back
    // to it.
    const std::pair<int, const char*> names[] = {
        {0, "Advanced (Fast)"},
        {1, "Simple (Fast)"},
        {4, "Advanced with color and float point precision (Slowest)"},
        {5, "Simple with noise removal (Fast)"},
        {8, "Advanced (Multiple background)"},
        {10, "Kinect (Skeleton Data)"},
        {11, "Unknown"},
        {-1, "Unknown"}};
    for (const auto& [method, name] : names) {
        EXPECT_STREQ(GetSegmentationMethodName(method).GetString(), name) << method;
    }
}

} // namespace va_painter_test
