/*
 * Exercises CTextOverlay, which keeps time-stamped text lines under an optional header and draws
 * them onto a device context. Lines are added with AddText at times relative to the fixed frame
 * time kT0. Composing or drawing at a later time first drops lines older than the dwell time and
 * then trims to the line count, so those calls change the overlay's state. Draw needs a target DC
 * from SetTargetDC; given a rectangle it only measures into it, otherwise it paints into the
 * rectangle set by SetDrawRect. Drawing tests paint onto Canvas, a DC over a Qt image whose pixels
 * are then counted, and one test reads font heights from a recording DC instead.
 */
#include "decode/text_overlay.h"

#include "core/registry_key.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "platform/gdi/surface_internal.h"
#include "platform/ui/window_api.h"
#include "platform/ui/wnd.h"
#include "platform/win32/time.h"
#include "tests/support/qt_app.h"

#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A fixed frame time; every line time in these tests is relative to it.
const CDateTimeMs kT0(2024, 5, 14, 12, 30, 0, 0);

// Negative offsets give times before kT0; the count test stamps its lines that way so that they
// are all due when drawn at kT0.
CDateTimeMs At(int milliseconds)
{
    return kT0.AddMs(milliseconds);
}

void Add(CTextOverlay& overlay, const char* text, int milliseconds)
{
    const CDateTimeMs time = At(milliseconds);
    overlay.AddText(text, &time);
}

// ComposeText also ages lines against the given time, so a Compose call can lower GetLineCount,
// which the dwell and count tests rely on.
std::string Compose(CTextOverlay& overlay, const CDateTimeMs& time)
{
    return overlay.ComposeText(&time).ToStdString();
}

TEST(TextOverlay, AddTextSplitsAtEachCrLf)
{
    struct Case {
        const char* text;
        int lines;
        const char* composed;
    };
    // Only the CR LF pair breaks a line, so the line count is the number of pairs plus one. A
    // trailing pair leaves an empty last line ("first\r\nsecond\r\n" gives 3), and empty text
    // still makes one line. Composing joins the lines with CR LF again, so each composed text
    // equals its input.
    const Case cases[] = {
        {"first\r\nsecond\r\n", 3, "first\r\nsecond\r\n"},
        {"one line", 1, "one line"},
        {"", 1, ""},
        {"\r\n", 2, "\r\n"},
        {"a\nb\rc", 1, "a\nb\rc"}, // a lone LF or CR does not split
        {"x\r\n\r\ny", 3, "x\r\n\r\ny"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CTextOverlay overlay;
        overlay.AddText(c.text, &kT0);
        EXPECT_EQ(overlay.GetLineCount(), c.lines);
        EXPECT_EQ(Compose(overlay, kT0), c.composed);
    }

    // Null text adds one empty line; null time stamps the line now.
    CTextOverlay overlay;
    overlay.AddText(nullptr, nullptr);
    overlay.AddText("now", nullptr);
    EXPECT_EQ(overlay.GetLineCount(), 2);
    // The empty first line shows up as the leading CR LF; composing with no time shows both lines,
    // since both were stamped now.
    EXPECT_EQ(overlay.ComposeText(nullptr).ToStdString(), "\r\nnow");
}

TEST(TextOverlay, OrderFollowsNewestAtBottomAndSwitchingClearsLines)
{
    CTextOverlay overlay;
    // The header always comes first and is not counted as a line; the two AddText calls make three
    // lines because "2\r\n3" splits.
    overlay.SetHeaderText("HEAD");
    overlay.AddText("1", &kT0);
    overlay.AddText("2\r\n3", &kT0);
    EXPECT_EQ(Compose(overlay, kT0), "HEAD\r\n1\r\n2\r\n3");

    overlay.SetNewestAtBottom(TRUE); // same value: lines stay
    EXPECT_EQ(overlay.GetLineCount(), 3);
    // Switching the order empties the lines but leaves the header.
    overlay.SetNewestAtBottom(FALSE);
    EXPECT_TRUE(overlay.IsEmpty());
    EXPECT_EQ(Compose(overlay, kT0), "HEAD");

    overlay.AddText("1", &kT0);
    overlay.AddText("2\r\n3", &kT0);
    // With the newest at the top the order reverses even within one AddText call: its later part
    // "3" counts as newer than "2".
    EXPECT_EQ(Compose(overlay, kT0), "HEAD\r\n3\r\n2\r\n1");

    // Clear(FALSE) empties the lines only; Clear(TRUE) also drops the header, leaving nothing.
    overlay.Clear(FALSE);
    EXPECT_TRUE(overlay.IsEmpty());
    EXPECT_EQ(Compose(overlay, kT0), "HEAD");
    overlay.Clear(TRUE);
    EXPECT_EQ(Compose(overlay, kT0), "");
}

TEST(TextOverlay, LinesLeaveByAgeAtTheDwellBoundary)
{
    // Both orders must age lines alike; only the composed order differs.
    for (const BOOL newestAtBottom : {TRUE, FALSE}) {
        SCOPED_TRACE(newestAtBottom ? "newest at bottom" : "newest at top");
        CTextOverlay overlay;
        overlay.SetNewestAtBottom(newestAtBottom);
        overlay.SetDwellTime(1000);
        overlay.AddText("old", &kT0);
        Add(overlay, "new", 500);

        // A line stays while its age is at most the dwell time: "old" at 0 is still shown at 1000
        // ms and gone at 1001 ms, and "new" at 500 ms lasts until 1500 ms.
        EXPECT_EQ(Compose(overlay, At(1000)),
                  newestAtBottom ? "old\r\nnew" : "new\r\nold"); // exactly 1000 ms
        EXPECT_EQ(Compose(overlay, At(1001)), "new");
        // The expired line is removed, not just hidden.
        EXPECT_EQ(overlay.GetLineCount(), 1);
        EXPECT_EQ(Compose(overlay, At(1500)), "new");
        EXPECT_EQ(Compose(overlay, At(1501)), "");
        EXPECT_TRUE(overlay.IsEmpty());
    }

    // Lines stamped later than the time drawn are not aged: the sweep stops at them.
    CTextOverlay overlay;
    overlay.SetDwellTime(1000);
    Add(overlay, "later", 60000);
    // At kT0 the line is 60000 ms in the future, so it is not shown but is kept; at 61000 ms its
    // age is exactly the 1000 ms dwell.
    EXPECT_EQ(Compose(overlay, kT0), "");
    EXPECT_EQ(overlay.GetLineCount(), 1);
    EXPECT_EQ(Compose(overlay, At(61000)), "later");
    EXPECT_EQ(Compose(overlay, At(61001)), "");
}

// Builds the composed form of consecutive numbered lines, for example Numbered(13, 15) is
// "13\r\n14\r\n15".
std::string Numbered(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i) {
        text += (i == first ? "" : "\r\n") + std::to_string(i);
    }
    return text;
}

TEST(TextOverlay, CountKeepsTheNewestDueLinesAndIgnoresFutureOnes)
{
    struct Case {
        const char* name;
        bool futureFirst;
    };
    for (const Case c : {Case{"future line added last", false}, Case{"future line added first", true}}) {
        SCOPED_TRACE(c.name);
        CTextOverlay overlay;
        // The default count of eight is what makes the expected tail 13 to 20.
        ASSERT_EQ(overlay.GetNumLines(), 8);
        if (c.futureFirst) {
            Add(overlay, "future", 60000);
        }
        for (int i = 1; i <= 20; ++i) {
            Add(overlay, std::to_string(i).c_str(), -1000 * (21 - i));
        }
        if (!c.futureFirst) {
            Add(overlay, "future", 60000);
        }
        EXPECT_EQ(Compose(overlay, kT0), Numbered(13, 20));
        EXPECT_EQ(overlay.GetLineCount(), 9); // the future line stays and is not counted

        // Once due, it counts and pushes out the oldest.
        const std::string later = Compose(overlay, At(60000));
        EXPECT_EQ(overlay.GetLineCount(), 8);
        if (!c.futureFirst) {
            EXPECT_EQ(later, Numbered(14, 20) + "\r\nfuture");
        }
    }

    // Adding never drops lines; the next expiry does.
    CTextOverlay overlay;
    overlay.SetNumLines(2);
    overlay.AddText("a\r\nb\r\nc\r\nd", &kT0);
    EXPECT_EQ(overlay.GetLineCount(), 4);
    // Expire trims to the newest NumLines lines without composing, here from 4 down to 2.
    overlay.Expire(&kT0);
    EXPECT_EQ(overlay.GetLineCount(), 2);
    EXPECT_EQ(Compose(overlay, kT0), "c\r\nd");
}

TEST(TextOverlay, HoldsAtMostMaxLinesWhateverTheSettings)
{
    // A text of any length, with NumLines as large as a setting can make it: the overlay keeps the
    // newest kMaxLines lines as they are added, before any draw, in either order.
    for (const BOOL newestAtBottom : {TRUE, FALSE}) {
        SCOPED_TRACE(newestAtBottom);
        CTextOverlay overlay;
        overlay.SetNewestAtBottom(newestAtBottom);
        // Both limits are set to INT_MAX, so only the kMaxLines cap can bound the list.
        overlay.SetNumLines(0x7FFFFFFF);
        overlay.SetDwellTime(0x7FFFFFFF);
        constexpr int kAdded = 20000;
        std::string text;
        for (int i = 1; i <= kAdded; ++i) {
            text += std::to_string(i);
            text += i < kAdded ? "\r\n" : "";
        }
        // One call adds 20000 lines; the loop below sees kMaxLines after each single add, so the
        // cap holds inside AddText as well.
        overlay.AddText(text.c_str(), &kT0);
        for (int i = kAdded + 1; i <= kAdded + 5; ++i) {
            Add(overlay, std::to_string(i).c_str(), 0);
            EXPECT_EQ(overlay.GetLineCount(), CTextOverlay::kMaxLines);
        }
        const std::string shown = Compose(overlay, kT0);
        const int newest = kAdded + 5;
        // The kMaxLines newest lines end at 20005, so the oldest one kept is 20005 - kMaxLines +
        // 1.
        const int oldest = newest - CTextOverlay::kMaxLines + 1;
        if (newestAtBottom) {
            EXPECT_EQ(shown, Numbered(oldest, newest));
        } else {
            // With the newest on top the text starts with "20005\r\n": five digits and CR LF make
            // seven characters. The oldest kept line ends the text.
            EXPECT_EQ(shown.substr(0, 7), std::to_string(newest) + "\r\n");
            EXPECT_EQ(shown.substr(shown.size() - std::to_string(oldest).size()), std::to_string(oldest));
        }
    }
}

TEST(TextOverlay, RemoveLinesFromDropsTheLinesStampedFromThatTimeOn)
{
    for (const BOOL newestAtBottom : {TRUE, FALSE}) {
        SCOPED_TRACE(newestAtBottom);
        CTextOverlay overlay;
        overlay.SetNewestAtBottom(newestAtBottom);
        overlay.SetHeaderText("HEAD");
        // Added out of time order, as after a seek back.
        Add(overlay, "b", 2000);
        Add(overlay, "c", 3000);
        Add(overlay, "a", 1000);
        Add(overlay, "b2", 2000);
        // RemoveLinesFrom goes by stamp, not by add order. Every line stamped at or after 2000 ms
        // ("b", "c", "b2") goes, leaving "a" at 1000 ms.
        overlay.RemoveLinesFrom(At(2000));
        EXPECT_EQ(overlay.GetLineCount(), 1);
        // At 5000 ms "a" is 4000 ms old, well inside the default dwell, so it is still shown under
        // the header.
        EXPECT_EQ(Compose(overlay, At(5000)), "HEAD\r\na");
        // 1001 ms is later than the stamp of "a", so nothing goes; at exactly 1000 ms it does go,
        // and the header stays.
        overlay.RemoveLinesFrom(At(1001));
        EXPECT_EQ(overlay.GetLineCount(), 1);
        overlay.RemoveLinesFrom(At(1000));
        EXPECT_TRUE(overlay.IsEmpty());
        EXPECT_EQ(overlay.GetHeaderText().ToStdString(), "HEAD");
    }
}

TEST(TextOverlay, SettersMarkTheOverlayChanged)
{
    using Change = std::function<void(CTextOverlay&)>;
    struct Case {
        const char* name;
        Change change;
        bool marks;
    };
    // Every setter that alters the text or its look marks the overlay changed; SetVisible and
    // SetTargetDC do not. SetNewestAtBottom(FALSE) counts because it differs from the default
    // TRUE, and Clear marks even on an empty overlay.
    const std::vector<Case> cases = {
        {"AddText", [](CTextOverlay& o) { o.AddText("x", &kT0); }, true},
        {"SetHeaderText", [](CTextOverlay& o) { o.SetHeaderText("h"); }, true},
        {"Clear", [](CTextOverlay& o) { o.Clear(FALSE); }, true},
        {"SetDwellTime", [](CTextOverlay& o) { o.SetDwellTime(5); }, true},
        {"SetNumLines", [](CTextOverlay& o) { o.SetNumLines(3); }, true},
        {"SetNewestAtBottom", [](CTextOverlay& o) { o.SetNewestAtBottom(FALSE); }, true},
        {"SetFontName", [](CTextOverlay& o) { o.SetFontName("Courier New"); }, true},
        {"SetFontSize", [](CTextOverlay& o) { o.SetFontSize(12); }, true},
        {"SetAutoSize", [](CTextOverlay& o) { o.SetAutoSize(TRUE); }, true},
        {"SetBackColor", [](CTextOverlay& o) { o.SetBackColor(0); }, true},
        {"SetFontColor", [](CTextOverlay& o) { o.SetFontColor(0xFF); }, true},
        {"SetFontBold", [](CTextOverlay& o) { o.SetFontBold(TRUE); }, true},
        {"SetXOffset", [](CTextOverlay& o) { o.SetXOffset(10); }, true},
        {"SetYOffset", [](CTextOverlay& o) { o.SetYOffset(10); }, true},
        {"SetVisible", [](CTextOverlay& o) { o.SetVisible(FALSE); }, false},
        {"SetTargetDC", [](CTextOverlay& o) { o.SetTargetDC(nullptr); }, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh overlay, which is unchanged when constructed.
        CTextOverlay overlay;
        ASSERT_FALSE(overlay.IsChanged());
        c.change(overlay);
        EXPECT_EQ(overlay.IsChanged() != FALSE, c.marks) << c.name;
    }

    CTextOverlay overlay;
    overlay.SetFontSize(14);
    EXPECT_EQ(overlay.GetFontSize(), 14);
    // Without auto size the effective size is the set size.
    EXPECT_EQ(overlay.GetEffectiveFontSize(), 14);
}

// A DC over a white-filled image.
struct Canvas {
    // The surface is shared with the DC made from it, so drawing through dc lands in
    // surface->image.
    std::shared_ptr<platform::gdi::ImageSurface> surface = std::make_shared<platform::gdi::ImageSurface>();
    HDC dc = nullptr;

    Canvas(int width, int height, QRgb fill)
    {
        reelo::test::EnsureQtApp();
        surface->image = QImage(width, height, QImage::Format_RGB32);
        surface->image.fill(fill);
        dc = platform::gdi::CreateSurfaceDC(surface);
    }
    // The destructor deletes the DC, so copying is deleted to keep two Canvas objects from
    // deleting the same handle.
    ~Canvas() { DeleteDC(dc); }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Reads the pixels back through the DC, showing whatever has been drawn so far.
    QImage Image() const { return platform::gdi::GrabDCImage(dc); }
};

// Pixels of exactly one colour in a rectangle of the image.
int CountColour(const QImage& image, const RECT& rect, QRgb colour)
{
    int count = 0;
    // The rectangle is clipped to the image, so an inverted or off-image rectangle counts zero.
    for (int y = std::max(0L, long(rect.top)); y < std::min(long(image.height()), long(rect.bottom)); ++y) {
        for (int x = std::max(0L, long(rect.left)); x < std::min(long(image.width()), long(rect.right));
             ++x) {
            // Only the RGB bits are compared, so the alpha byte that QImage::pixel returns does
            // not matter.
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) {
                ++count;
            }
        }
    }
    return count;
}

int CountNot(const QImage& image, QRgb colour)
{
    // Counts the pixels that differ from colour over the whole image.
    return image.width() * image.height() -
           CountColour(image, RECT{0, 0, image.width(), image.height()}, colour);
}

TEST(TextOverlay, DrawSkipsWithoutTargetOrWhenHidden)
{
    Canvas canvas(64, 32, qRgb(128, 128, 128));
    CTextOverlay overlay;
    overlay.AddText("text", &kT0);
    const RECT all{0, 0, 64, 32};
    overlay.SetDrawRect(&all);
    // Draw returns the number of characters drawn, "text" giving 4. With no target DC it returns 0
    // and the overlay stays marked changed.
    EXPECT_EQ(overlay.Draw(nullptr, &kT0, 0), 0);
    EXPECT_TRUE(overlay.IsChanged());

    overlay.SetTargetDC(canvas.dc);
    overlay.SetVisible(FALSE);
    // Hidden, it returns 0 and leaves the canvas untouched.
    EXPECT_EQ(overlay.Draw(nullptr, &kT0, 0), 0);
    EXPECT_EQ(CountNot(canvas.Image(), qRgb(128, 128, 128)), 0);

    overlay.SetVisible(TRUE);
    EXPECT_EQ(overlay.Draw(nullptr, &kT0, 0), 4);
    // A real draw clears the changed mark.
    EXPECT_FALSE(overlay.IsChanged());
    EXPECT_GT(CountNot(canvas.Image(), qRgb(128, 128, 128)), 0);
}

TEST(TextOverlay, MeasuringPlacesTheRectangleAtTheOffsetCorner)
{
    Canvas canvas(400, 300, qRgb(0, 0, 0));
    struct Case {
        const char* name;
        const char* header;
        LONG x, y;
        RECT expectedCorner; // left and top; right and bottom too when empty
        bool empty;
    };
    // Offsets are percentages of the rectangle's size, capped at 100. X 50 of width 200 moves left
    // from 10 to 110, and y 25 of height 80 moves top from 20 to 40. 150 and 400 cap at the right
    // and bottom edges, 210 and 100, and negative offsets count as 0.
    const Case cases[] = {
        {"nothing due, no offset", "", 0, 0, {10, 20, 10, 20}, true},
        {"nothing due, offsets", "", 50, 25, {110, 40, 110, 40}, true},
        {"nothing due, offsets capped at 100", "", 150, 400, {210, 100, 210, 100}, true},
        {"negative offsets move nothing", "", -30, -30, {10, 20, 10, 20}, true},
        {"header only", "HEADER", 50, 0, {110, 20, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextOverlay overlay;
        overlay.SetTargetDC(canvas.dc);
        overlay.SetHeaderText(c.header);
        // "later" is stamped 1000 ms after kT0, so at kT0 only the header is due and the returned
        // length is the header's.
        Add(overlay, "later", 1000);
        overlay.SetXOffset(c.x);
        overlay.SetYOffset(c.y);
        RECT rect{10, 20, 210, 100};
        // Passing a rectangle makes Draw measure into it. With nothing to show, the rectangle
        // shrinks to a point at the offset corner; otherwise it spans the measured text from that
        // corner.
        const int length = overlay.Draw(&rect, &kT0, 0);
        EXPECT_EQ(length, static_cast<int>(std::strlen(c.header)));
        EXPECT_EQ(rect.left, c.expectedCorner.left);
        EXPECT_EQ(rect.top, c.expectedCorner.top);
        if (c.empty) {
            EXPECT_EQ(rect.right, c.expectedCorner.right);
            EXPECT_EQ(rect.bottom, c.expectedCorner.bottom);
        } else {
            EXPECT_GT(rect.right, rect.left);
            EXPECT_GT(rect.bottom, rect.top);
        }
    }
    // Measuring draws nothing.
    EXPECT_EQ(CountNot(canvas.Image(), qRgb(0, 0, 0)), 0);
}

TEST(TextOverlay, AutoSizeFollowsTheMeasuredWidth)
{
    Canvas canvas(400, 300, qRgb(0, 0, 0));
    struct Case {
        LONG fontSize;
        RECT rect;
        LONG expected;
    };
    // Auto size scales the set size by the rectangle's width over 400, and the result is at least
    // 1. So 8 * 200 / 400 = 4; 8 * 40 / 400 falls to 0 and becomes 1; a width of -200 counts as
    // 200; and 10 * 800 / 400 = 20.
    const Case cases[] = {
        {8, {0, 0, 200, 50}, 4},
        {8, {0, 0, 40, 50}, 1},
        {8, {200, 0, 0, 50}, 4}, // the width counts by its size
        {10, {0, 0, 800, 50}, 20},
    };
    for (const Case& c : cases) {
        CTextOverlay overlay;
        overlay.SetTargetDC(canvas.dc);
        overlay.SetFontSize(c.fontSize);
        overlay.SetAutoSize(TRUE);
        overlay.AddText("line", &kT0);
        RECT rect = c.rect;
        overlay.Draw(&rect, &kT0, 0);
        EXPECT_EQ(overlay.GetEffectiveFontSize(), c.expected) << c.rect.left << ".." << c.rect.right;
        // The set size itself stays; only the effective size follows the width.
        EXPECT_EQ(overlay.GetFontSize(), c.fontSize);
    }

    // Larger size, taller measured text.
    auto measuredHeight = [&](LONG width) {
        CTextOverlay overlay;
        overlay.SetTargetDC(canvas.dc);
        overlay.SetAutoSize(TRUE);
        overlay.AddText("line", &kT0);
        RECT rect{0, 0, width, 50};
        overlay.Draw(&rect, &kT0, 0);
        return rect.bottom - rect.top;
    };
    EXPECT_GT(measuredHeight(1600), measuredHeight(200));
}

TEST(TextOverlay, DrawScaleSizesTheTextWithoutChangingTheLook)
{
    reelo::test::EnsureQtApp();
    // The font height of the text drawn at a scale, from the drawing calls.
    const auto drawnFontHeight = [](LONG fontSize, LONG scale) {
        HDC dc = CreateRecordingDC();
        HBITMAP bitmap = CreateCompatibleBitmap(dc, 400, 200);
        HGDIOBJ old = SelectObject(dc, bitmap);
        CTextOverlay overlay;
        overlay.SetTargetDC(dc);
        overlay.SetFontSize(fontSize);
        overlay.AddText("HIGH", &kT0);
        const RECT rect{0, 0, 400, 200};
        overlay.SetDrawRect(&rect);
        overlay.SetDrawScale(scale);
        overlay.Draw(nullptr, &kT0, 0);
        EXPECT_EQ(overlay.GetFontSize(), fontSize);
        LONG height = 0;
        for (const GdiRecord& record : TakeGdiRecords(dc)) {
            if (record.call == "DrawTextA")
                height = record.fontHeight;
        }
        // The old object is selected back before the bitmap and the DC are deleted.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        return height;
    };
    const LONG own = drawnFontHeight(10, 100);
    // The height is negative, as GDI gives a character height, and larger than 4 in size.
    ASSERT_LT(own, -4);
    // The scale is a percentage: 300 triples the height and 50 halves it, while the set font size
    // stays the same.
    EXPECT_EQ(drawnFontHeight(10, 300), 3 * own);
    EXPECT_EQ(drawnFontHeight(10, 50), own / 2);
    // A scale never takes the text away.
    EXPECT_EQ(drawnFontHeight(8, 1), -1);

    // The scale is not part of the look: setting it leaves the overlay unchanged, and it is at
    // least 1 percent.
    CTextOverlay overlay;
    overlay.AddText("line", &kT0);
    Canvas canvas(100, 50, qRgb(0, 0, 0));
    overlay.SetTargetDC(canvas.dc);
    overlay.Draw(nullptr, &kT0, 0);
    // The draw clears the changed mark, so the check after SetDrawScale sees only that call's
    // effect.
    ASSERT_FALSE(overlay.IsChanged());
    overlay.SetDrawScale(250);
    EXPECT_FALSE(overlay.IsChanged());
    EXPECT_EQ(overlay.GetDrawScale(), 250);
    overlay.SetDrawScale(0);
    // A scale of 0 is raised to 1, the least scale.
    EXPECT_EQ(overlay.GetDrawScale(), 1);
}

TEST(TextOverlay, DrawsOutlinedWhiteTextWithoutBackground)
{
    // Without a back colour (the default 0xFFFFFFFF), text is drawn white with a dark (16, 16, 16)
    // outline and the font colour is ignored.
    const QRgb grey = qRgb(128, 128, 128);
    Canvas canvas(300, 120, grey);
    CTextOverlay overlay;
    overlay.SetTargetDC(canvas.dc);
    overlay.SetFontSize(20);
    overlay.SetFontColor(RGB(255, 0, 0)); // not used in this form
    overlay.SetHeaderText("HEAD");
    overlay.AddText("LINE", &kT0);
    // "LATER" is 10 ms in the future, so it is not drawn and the returned count excludes it.
    Add(overlay, "LATER", 10);
    const RECT rect{20, 10, 280, 110};
    overlay.SetDrawRect(&rect);
    // The DC's text colour and background mode are set to odd values here so that the end of the
    // test can see Draw put them back.
    SetTextColor(canvas.dc, RGB(1, 2, 3));
    SetBkMode(canvas.dc, OPAQUE);

    // The header and the due line only.
    EXPECT_EQ(overlay.Draw(nullptr, &kT0, 0), static_cast<int>(std::strlen("HEAD\r\nLINE")));

    const QImage image = canvas.Image();
    RECT measured = rect;
    {
        // A second overlay measures the same due text in the same font, giving the extent of what
        // was drawn.
        CTextOverlay measure;
        measure.SetTargetDC(canvas.dc);
        measure.SetFontSize(20);
        measure.SetHeaderText("HEAD");
        measure.AddText("LINE", &kT0);
        measure.Draw(&measured, &kT0, 0);
    }
    // White and shadow pixels inside the text band, nothing outside the rectangle grown by one.
    const RECT band{rect.left - 1, rect.top - 1, measured.right + 2, measured.bottom + 2};
    EXPECT_GT(CountColour(image, band, qRgb(255, 255, 255)), 20);
    EXPECT_GT(CountColour(image, band, qRgb(16, 16, 16)), 5);
    // There is no red pixel anywhere: the font colour set above is unused in this form.
    EXPECT_EQ(CountColour(image, RECT{0, 0, 300, 120}, qRgb(255, 0, 0)), 0);
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const bool inBand = x >= band.left && x < band.right && y >= band.top && y < band.bottom;
            // QImage::pixel returns the alpha byte as 0xFF, so grey is compared with that byte
            // set.
            if (!inBand && image.pixel(x, y) != (grey | 0xFF000000u)) {
                ++outside;
            }
        }
    }
    EXPECT_EQ(outside, 0);

    // A shadow pixel up-left of the first white pixel of the top text row.
    bool found = false;
    for (int y = band.top; y < band.bottom && !found; ++y) {
        for (int x = band.left; x < band.right && !found; ++x) {
            if ((image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) {
                found = true;
                // The pixel diagonally up-left of the first white one must be dark, the corner of
                // the outline.
                EXPECT_LT(qGray(image.pixel(x - 1, y - 1)), 128) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(found);

    // The DC's state is put back.
    EXPECT_EQ(GetTextColor(canvas.dc), RGB(1, 2, 3));
    EXPECT_EQ(GetBkMode(canvas.dc), OPAQUE);
}

TEST(TextOverlay, TheDrawnBoxHoldsTheWholeOutlinedTextAsAligned)
{
    const QRgb grey = qRgb(128, 128, 128);
    // GetDrawnBox must hold every pixel Draw changed, outline included, for each alignment and
    // even when the draw rectangle is narrower than the text.
    struct Case {
        const char* name;
        UINT format;
        RECT rect;
        bool cut; // the rectangle is narrower than the text
    };
    const Case cases[] = {
        {"left", 0, {20, 10, 280, 110}, false},
        {"right to left", DT_RIGHT | DT_RTLREADING, {20, 10, 280, 110}, false},
        {"cut off at the right", 0, {20, 10, 60, 110}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas(300, 120, grey);
        CTextOverlay overlay;
        overlay.SetTargetDC(canvas.dc);
        overlay.SetFontSize(20);
        overlay.SetHeaderText("HEADING");
        overlay.AddText("ROW", &kT0);
        overlay.SetDrawRect(&c.rect);
        overlay.Draw(nullptr, &kT0, c.format);
        const RECT box = overlay.GetDrawnBox();

        const QImage image = canvas.Image();
        // The ink box starts inverted (left and top at the image size, right and bottom at 0), so
        // the first non-grey pixel sets all four edges.
        RECT ink{image.width(), image.height(), 0, 0};
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != (grey | 0xFF000000u)) {
                    ink = RECT{std::min<LONG>(ink.left, x), std::min<LONG>(ink.top, y),
                               std::max<LONG>(ink.right, x + 1), std::max<LONG>(ink.bottom, y + 1)};
                }
            }
        }
        ASSERT_GT(ink.right, ink.left);
        EXPECT_LE(box.left, ink.left);
        EXPECT_LE(box.top, ink.top);
        EXPECT_GE(box.right, ink.right);
        EXPECT_GE(box.bottom, ink.bottom);
        // It hugs the text: the widest line, its outline and a glyph's side bearings.
        EXPECT_LE(box.bottom - ink.bottom, 6);
        if (c.cut) {
            EXPECT_GT(box.right, c.rect.right + 20) << "the box holds what the rectangle cut off";
        } else if (c.format & DT_RIGHT) {
            // Right-aligned, the box ends one pixel past the rectangle for the outline;
            // left-aligned, it starts one pixel before it.
            EXPECT_EQ(box.right, c.rect.right + 1);
            EXPECT_LE(ink.left - box.left, 6);
        } else {
            EXPECT_EQ(box.left, c.rect.left - 1);
            EXPECT_LE(box.right - ink.right, 6);
        }
    }

    // Nothing drawn: an empty box.
    Canvas canvas(300, 120, grey);
    CTextOverlay overlay;
    overlay.SetTargetDC(canvas.dc);
    const RECT rect{20, 10, 280, 110};
    overlay.SetDrawRect(&rect);
    // The overlay holds no header and no lines, so nothing is drawn.
    overlay.Draw(nullptr, &kT0, 0);
    const RECT box = overlay.GetDrawnBox();
    EXPECT_TRUE(box.right <= box.left || box.bottom <= box.top);
}

TEST(TextOverlay, DrawsOnAFilledBackgroundInTheFontColour)
{
    const QRgb grey = qRgb(128, 128, 128);
    Canvas canvas(300, 120, grey);
    CTextOverlay overlay;
    overlay.SetTargetDC(canvas.dc);
    overlay.SetFontSize(20);
    overlay.SetBackColor(RGB(0, 0, 160));
    overlay.SetFontColor(RGB(255, 255, 0));
    overlay.AddText("MMMM", &kT0);
    const RECT rect{30, 40, 250, 100};
    overlay.SetDrawRect(&rect);
    // The format flags are passed through: DT_BOTTOM with DT_SINGLELINE puts the one line at the
    // bottom.
    EXPECT_EQ(overlay.Draw(nullptr, &kT0, DT_BOTTOM | DT_SINGLELINE), 4);

    const QImage image = canvas.Image();
    const int area = (rect.right - rect.left) * (rect.bottom - rect.top);
    // With a back colour set, the draw rectangle is filled with it and the text is drawn over it
    // in the font colour.
    const int background = CountColour(image, rect, qRgb(0, 0, 160));
    const int text = CountColour(image, rect, qRgb(255, 255, 0));
    EXPECT_GT(text, 20);
    EXPECT_GT(background, area / 2);
    // Bottom-aligned: the text lies in the lower half of the rectangle.
    EXPECT_EQ(CountColour(image, RECT{rect.left, rect.top, rect.right, rect.top + 10}, qRgb(255, 255, 0)), 0);
    // Every pixel in the rectangle changed and none outside it, so the fill covers exactly the
    // draw rectangle.
    EXPECT_EQ(CountNot(image, grey), area);
}

TEST(TextOverlay, LogFontDescribesTheFontForAWindow)
{
    reelo::test::EnsureQtApp();
    CWnd window;
    ASSERT_TRUE(window.CreateEx(0, "TextOverlayTestWindow", "", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr));
    RECT client{};
    ::GetClientRect(window.m_hWnd, &client);

    CTextOverlay overlay;
    overlay.SetFontName("A face name that is far longer than thirty-one characters");
    overlay.SetFontBold(TRUE);
    LOGFONTA font;
    // Every field is first filled with 0x5A, so a field the call leaves unset would show.
    std::memset(&font, 0x5A, sizeof(font));
    ASSERT_TRUE(overlay.GetLogFont(&font, window.m_hWnd));
    // The 8 point default at 96 dots per inch: MulDiv(8, 96, 72) rounds 10.67 to 11, negative as a
    // character height.
    EXPECT_EQ(font.lfHeight, -MulDiv(8, 96, 72));
    EXPECT_EQ(font.lfWeight, FW_BOLD);
    // The face name is cut to 31 characters, so it fits LOGFONT's 32-character buffer with its
    // terminator.
    EXPECT_EQ(std::string(font.lfFaceName), std::string("A face name that is far longer ", 31));
    EXPECT_EQ(font.lfWidth, 0);
    EXPECT_EQ(font.lfCharSet, 0);
    EXPECT_EQ(font.lfPitchAndFamily, 0);

    overlay.SetFontBold(FALSE);
    overlay.SetFontSize(10);
    overlay.SetAutoSize(TRUE);
    ASSERT_TRUE(overlay.GetLogFont(&font, window.m_hWnd));
    EXPECT_EQ(font.lfWeight, FW_NORMAL);
    // With auto size the height follows the window's client width, max(1, 10 * width / 400), as in
    // the auto-size test.
    const LONG autoSize = std::max<LONG>(1, 10 * (client.right - client.left) / 400);
    EXPECT_EQ(font.lfHeight, -MulDiv(autoSize, 96, 72));
    // A null LOGFONT pointer gives FALSE.
    EXPECT_FALSE(overlay.GetLogFont(nullptr, window.m_hWnd));
    window.DestroyWindow();
}

TEST(TextOverlay, LoadSettingsReadsTheLookWithDefaults)
{
    const char* path = "SOFTWARE\\TextOverlayTest\\Stored";
    {
        // Each value is stored under the name of its setter, and LoadSettings reads them back from
        // this key.
        CRegistryKey key(path, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
        ASSERT_NE(key.GetKey(), nullptr);
        key.WriteString("FontName", "DejaVu Sans Mono");
        key.WriteDWord("BackColor", 0x00123456);
        key.WriteDWord("DwellTime", 4000);
        key.WriteDWord("FontBold", 0);
        key.WriteDWord("FontColor", 0x0000FF00);
        key.WriteDWord("FontSize", 14);
        key.WriteDWord("NumLines", 3);
        key.WriteDWord("XOffset", 20);
        key.WriteDWord("YOffset", 70);
    }
    CTextOverlay stored;
    // LoadSettings returns TRUE for the key written above.
    EXPECT_TRUE(stored.LoadSettings(path, HKEY_CURRENT_USER));
    EXPECT_EQ(stored.GetFontName().ToStdString(), "DejaVu Sans Mono");
    EXPECT_EQ(stored.GetBackColor(), 0x00123456u);
    EXPECT_EQ(stored.GetDwellTime(), 4000);
    EXPECT_FALSE(stored.GetFontBold());
    EXPECT_EQ(stored.GetFontColor(), 0x0000FF00u);
    EXPECT_EQ(stored.GetFontSize(), 14);
    EXPECT_EQ(stored.GetEffectiveFontSize(), 14);
    EXPECT_EQ(stored.GetNumLines(), 3);
    EXPECT_EQ(stored.GetXOffset(), 20);
    EXPECT_EQ(stored.GetYOffset(), 70);

    const char* zeroPath = "SOFTWARE\\TextOverlayTest\\ZeroName";
    {
        CRegistryKey key(zeroPath, KEY_ALL_ACCESS, HKEY_CURRENT_USER);
        // This key holds only FontName "0"; every other value is missing and takes its default.
        key.WriteString("FontName", "0");
    }
    CTextOverlay defaults;
    defaults.LoadSettings(zeroPath, HKEY_CURRENT_USER);
    // A FontName of "0" loads as "Courier New", and the loaded defaults make the font bold, unlike
    // a newly constructed overlay.
    EXPECT_EQ(defaults.GetFontName().ToStdString(), "Courier New");
    EXPECT_EQ(defaults.GetBackColor(), 0xFFFFFFFFu);
    EXPECT_EQ(defaults.GetDwellTime(), 300000);
    EXPECT_TRUE(defaults.GetFontBold());
    EXPECT_EQ(defaults.GetFontColor(), 0xFFFFFFu);
    EXPECT_EQ(defaults.GetFontSize(), 8);
    EXPECT_EQ(defaults.GetNumLines(), 8);
    EXPECT_EQ(defaults.GetXOffset(), 0);
    EXPECT_EQ(defaults.GetYOffset(), 0);
}

TEST(TextOverlay, ConstructedWithTheDocumentedLook)
{
    CTextOverlay overlay;
    EXPECT_EQ(overlay.GetFontName().ToStdString(), "Lucida Console");
    EXPECT_EQ(overlay.GetDwellTime(), 300000);
    EXPECT_EQ(overlay.GetNumLines(), 8);
    EXPECT_EQ(overlay.GetFontSize(), 8);
    // 0xFFFFFFFF is the back colour with no background fill, the form the outlined-text test draws
    // in.
    EXPECT_EQ(overlay.GetBackColor(), 0xFFFFFFFFu);
    EXPECT_EQ(overlay.GetFontColor(), 0xFFFFFFu);
    EXPECT_FALSE(overlay.GetFontBold());
    EXPECT_FALSE(overlay.GetAutoSize());
    EXPECT_TRUE(overlay.GetNewestAtBottom());
    EXPECT_TRUE(overlay.GetVisible());
    EXPECT_TRUE(overlay.IsEmpty());
    EXPECT_FALSE(overlay.IsChanged());
    // The rectangle is pre-filled, so the test sees GetDrawRect write an empty one when none was
    // set.
    RECT rect{1, 2, 3, 4};
    overlay.GetDrawRect(&rect);
    EXPECT_TRUE(IsRectEmpty(&rect));
}

} // namespace
