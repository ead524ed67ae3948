// Drawing through device contexts into images, checked at sampled pixels.
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/ui/window_class_internal.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using platform::gdi::ImageSurface;

// Pure primaries compared exactly against Px, which drops the alpha byte.
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kRed = RGB(255, 0, 0);
constexpr COLORREF kGreen = RGB(0, 255, 0);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kYellow = RGB(255, 255, 0);

// Each test draws through a DC made by CreateSurfaceDC straight into m_surface->image, a 100 x 80
// white RGB32 image, and reads the result back pixel by pixel.
class GdiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        m_surface = std::make_shared<ImageSurface>();
        // GetDeviceCaps later reports this 100 x 80 size as HORZRES and VERTRES.
        m_surface->image = QImage(100, 80, QImage::Format_RGB32);
        m_surface->image.fill(Qt::white);
        m_dc = platform::gdi::CreateSurfaceDC(m_surface);
        ASSERT_NE(m_dc, nullptr);
    }
    void TearDown() override { DeleteDC(m_dc); }

    // Builds a COLORREF from the red, green and blue channels, so the alpha byte of the image
    // never takes part in a comparison.
    COLORREF Px(int x, int y) const
    {
        QRgb rgb = m_surface->image.pixel(x, y);
        return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
    }
    // The bounding box of pixels that differ from white (empty when none).
    QRect InkBox() const
    {
        // An empty QRect united with a 1 x 1 rectangle gives that rectangle, so the box grows from
        // nothing; ink at (3, 4) and (7, 9) gives QRect(3, 4, 5, 6), and an all-white image gives
        // an empty box.
        QRect box;
        for (int y = 0; y < m_surface->image.height(); ++y) {
            for (int x = 0; x < m_surface->image.width(); ++x) {
                if (Px(x, y) != kWhite) {
                    box = box.united(QRect(x, y, 1, 1));
                }
            }
        }
        return box;
    }
    // Counts exact matches only, so blended edge pixels are left out.
    int CountColor(COLORREF color) const
    {
        int n = 0;
        for (int y = 0; y < m_surface->image.height(); ++y) {
            for (int x = 0; x < m_surface->image.width(); ++x) {
                n += Px(x, y) == color ? 1 : 0;
            }
        }
        return n;
    }
    // NONANTIALIASED_QUALITY keeps glyph pixels in the pure text colour, which CountColor depends
    // on; the font is selected into m_dc at once.
    HFONT SelectFont(int height, int weight = FW_NORMAL)
    {
        HFONT font = CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, 0, 0, NONANTIALIASED_QUALITY,
                                 FF_SWISS, "Tahoma");
        SelectObject(m_dc, font);
        return font;
    }

    std::shared_ptr<ImageSurface> m_surface;
    HDC m_dc = nullptr;
};

TEST_F(GdiTest, RectangleUsesPenOutlineAndBrushInteriorWithExclusiveEdges)
{
    RECT all{0, 0, 100, 80};
    // A black background keeps the pixels the rectangle must not touch distinguishable from white.
    ASSERT_EQ(FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    HPEN pen = CreatePen(PS_SOLID, 1, kRed);
    HBRUSH brush = CreateSolidBrush(kBlue);
    SelectObject(m_dc, pen);
    SelectObject(m_dc, brush);
    // The edges 30 are exclusive: the outline covers columns and rows 10 to 29, so (29, 29) is red
    // and (30, 30) keeps the black background.
    ASSERT_TRUE(Rectangle(m_dc, 10, 10, 30, 30));
    EXPECT_EQ(Px(10, 10), kRed);
    EXPECT_EQ(Px(29, 29), kRed);
    EXPECT_EQ(Px(29, 15), kRed);
    EXPECT_EQ(Px(20, 20), kBlue);
    EXPECT_EQ(Px(30, 30), kBlack);
    EXPECT_EQ(Px(30, 15), kBlack);

    // A 3-pixel frame with no fill (the slot frame of the player).
    HPEN wide = CreatePen(PS_SOLID, 3, kGreen);
    SelectObject(m_dc, wide);
    SelectObject(m_dc, GetStockObject(NULL_BRUSH));
    // (50, 30) and (51, 30) both lie on the 3-pixel frame, while (70, 30) keeps the black
    // background because NULL_BRUSH paints no interior.
    ASSERT_TRUE(Rectangle(m_dc, 50, 10, 90, 50));
    EXPECT_EQ(Px(50, 30), kGreen);
    EXPECT_EQ(Px(51, 30), kGreen);
    EXPECT_EQ(Px(70, 10), kGreen);
    EXPECT_EQ(Px(70, 30), kBlack);
    // Deleting objects still selected leaves the DC working.
    EXPECT_TRUE(DeleteObject(pen));
    EXPECT_TRUE(DeleteObject(wide));
    EXPECT_TRUE(DeleteObject(brush));
    EXPECT_TRUE(Rectangle(m_dc, 0, 60, 10, 70));
    EXPECT_EQ(Px(0, 65), kGreen);
}

TEST_F(GdiTest, LineToLeavesOutItsEndPointAndMovesThePosition)
{
    ASSERT_TRUE(MoveToEx(m_dc, 5, 5, nullptr));
    ASSERT_TRUE(LineTo(m_dc, 50, 5));
    // The DC starts with a black pen, so the drawn segment is black from (5, 5) to (49, 5).
    EXPECT_EQ(Px(5, 5), kBlack);
    EXPECT_EQ(Px(49, 5), kBlack);
    EXPECT_EQ(Px(50, 5), kWhite);
    POINT pos{};
    // The current position is now the excluded end point, (50, 5), so the next LineTo starts there
    // and reaches (50, 20).
    ASSERT_TRUE(GetCurrentPositionEx(m_dc, &pos));
    EXPECT_EQ(pos.x, 50);
    ASSERT_TRUE(LineTo(m_dc, 50, 40));
    EXPECT_EQ(Px(50, 20), kBlack);

    POINT poly[] = {{60, 60}, {90, 60}, {90, 75}};
    // With NULL_PEN the Polyline still succeeds but leaves the image untouched.
    SelectObject(m_dc, GetStockObject(NULL_PEN));
    ASSERT_TRUE(Polyline(m_dc, poly, 3));
    EXPECT_EQ(Px(70, 60), kWhite);
}

TEST_F(GdiTest, TextColourAndBackgroundModes)
{
    SelectFont(-24, FW_BOLD);
    SetTextColor(m_dc, kRed);
    SetBkMode(m_dc, TRANSPARENT);
    ASSERT_TRUE(TextOutA(m_dc, 5, 5, "HHH", 3));
    SIZE extent{};
    // The extent of "HHH" is its cell size; all red ink must fall inside the cell placed at (5,
    // 5).
    ASSERT_TRUE(GetTextExtentPoint32A(m_dc, "HHH", 3, &extent));
    QRect ink = InkBox();
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GT(CountColor(kRed), 20);
    EXPECT_TRUE(QRect(5, 5, extent.cx, extent.cy).contains(ink)) << ink.x() << "," << ink.y();
    EXPECT_EQ(Px(5, 5), kWhite); // transparent: the cell's corner stays

    // In OPAQUE mode the whole cell is filled with the background colour, so both corners of the
    // cell are blue and one pixel beyond its right edge is still white.
    SetBkMode(m_dc, OPAQUE);
    SetBkColor(m_dc, kBlue);
    ASSERT_TRUE(TextOutA(m_dc, 5, 45, "HHH", 3));
    EXPECT_EQ(Px(5, 45), kBlue);
    EXPECT_EQ(Px(5 + extent.cx - 1, 45 + extent.cy - 1), kBlue);
    EXPECT_EQ(Px(5 + extent.cx + 1, 45), kWhite);
}

TEST_F(GdiTest, DrawTextAlignsWithinTheRectangle)
{
    SelectFont(-16);
    SetBkMode(m_dc, TRANSPARENT);
    struct Case {
        UINT format;
        const char* what;
    };
    const Case cases[] = {
        {DT_LEFT | DT_TOP | DT_SINGLELINE, "left top"},
        {DT_CENTER | DT_VCENTER | DT_SINGLELINE, "centre"},
        {DT_RIGHT | DT_BOTTOM | DT_SINGLELINE, "right bottom"},
    };
    const RECT rect{10, 10, 90, 70};
    for (const Case& c : cases) {
        // Each case starts on a white image so InkBox sees only that case's text.
        m_surface->image.fill(Qt::white);
        RECT r = rect;
        int height = DrawTextA(m_dc, "IIIIII", -1, &r, c.format | DT_NOPREFIX);
        EXPECT_GT(height, 0) << c.what;
        QRect ink = InkBox();
        ASSERT_FALSE(ink.isEmpty()) << c.what;
        EXPECT_TRUE(QRect(10, 10, 80, 60).contains(ink)) << c.what;
        // The centre of (10, 10, 90, 70) is (50, 40); the tolerances allow for the glyph ink not
        // filling its text cell evenly.
        if (c.format & DT_CENTER) {
            EXPECT_NEAR(ink.center().x(), 50, 3) << c.what;
            EXPECT_NEAR(ink.center().y(), 40, 4) << c.what;
        } else if (c.format & DT_RIGHT) {
            // The rectangle's right and bottom edges are 90 and 70, so the ink must end within 6
            // and 8 pixels of them.
            EXPECT_GE(ink.right(), 84) << c.what;
            EXPECT_GE(ink.bottom(), 62) << c.what;
        } else {
            EXPECT_LE(ink.left(), 13) << c.what;
            EXPECT_LE(ink.top(), 16) << c.what;
        }
    }
}

TEST_F(GdiTest, DrawTextCalcRectMeasuresWithoutDrawing)
{
    // At 96 pixels per inch, MulDiv(8, 96, 72) gives 11, so this is an 8-point font asked for as
    // -11 pixels.
    SelectFont(-MulDiv(8, GetDeviceCaps(m_dc, LOGPIXELSY), 72));
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(m_dc, &tm));
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32A(m_dc, "Camera 1", 8, &extent));

    // With DT_CALCRECT the rectangle's right and bottom are set from the text, here to 5 +
    // extent.cx and 7 + h, and the returned height equals one line.
    RECT single{5, 7, 500, 7};
    int h = DrawTextA(m_dc, "Camera 1", -1, &single, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(h, extent.cy);
    EXPECT_EQ(single.left, 5);
    EXPECT_EQ(single.right, 5 + extent.cx);
    EXPECT_EQ(single.bottom, 7 + h);

    // Word breaking inside a narrow rectangle gives several lines, none wider than the rectangle
    // unless a single word is.
    RECT wrapped{0, 0, 60, 0};
    // Word breaking at 60 pixels gives at least three whole lines, so the height is a multiple of
    // the line height and the rectangle grows downward from 0.
    int wrappedHeight =
        DrawTextA(m_dc, "one two three four five six", -1, &wrapped, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GE(wrappedHeight, 3 * extent.cy);
    EXPECT_EQ(wrappedHeight % extent.cy, 0);
    EXPECT_LE(wrapped.right, 60);
    EXPECT_EQ(wrapped.bottom, wrappedHeight);

    // One word wider than the rectangle is not broken: right grows past 10 and the height stays
    // one line.
    RECT word{0, 0, 10, 0};
    DrawTextA(m_dc, "Unbreakable", -1, &word, DT_CALCRECT | DT_WORDBREAK);
    EXPECT_GT(word.right, 10);
    EXPECT_EQ(word.bottom, extent.cy);

    // Prefix characters take no room unless DT_NOPREFIX.
    RECT withPrefix{0, 0, 0, 0};
    RECT plain{0, 0, 0, 0};
    // & marks the next character as a prefix and takes no width itself, so both measurements end
    // at the same right edge.
    DrawTextA(m_dc, "&Camera 1", -1, &withPrefix, DT_CALCRECT | DT_SINGLELINE);
    DrawTextA(m_dc, "Camera 1", -1, &plain, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(withPrefix.right, plain.right);
    // None of the DT_CALCRECT calls above left ink on the image.
    EXPECT_EQ(InkBox(), QRect());
}

TEST_F(GdiTest, FontHeightsFollowTheSignRule)
{
    // Negative: character height; positive: cell height (ascent + descent).
    SelectFont(-11);
    TEXTMETRICA tm{};
    ASSERT_TRUE(GetTextMetricsA(m_dc, &tm));
    // For -11 the character height, cell height minus internal leading, is exactly 11.
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, 11);
    SelectFont(20);
    ASSERT_TRUE(GetTextMetricsA(m_dc, &tm));
    EXPECT_NEAR(tm.tmHeight, 20, 1);
    EXPECT_EQ(GetDeviceCaps(m_dc, LOGPIXELSY), 96);
    EXPECT_EQ(GetDeviceCaps(m_dc, HORZRES), 100);
    EXPECT_EQ(GetDeviceCaps(m_dc, VERTRES), 80);
}

TEST_F(GdiTest, ClipRegionLimitsDrawingAndDrawTextClipsUnlessNoClip)
{
    HRGN clip = CreateRectRgn(20, 20, 40, 40);
    // SelectClipRgn keeps its own copy, so the region can be deleted at once, and the fill of the
    // whole image reaches only 20..39 in both directions.
    ASSERT_EQ(SelectClipRgn(m_dc, clip), SIMPLEREGION);
    DeleteObject(clip); // the DC keeps its own copy
    RECT all{0, 0, 100, 80};
    FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(InkBox(), QRect(20, 20, 20, 20));
    RECT box{};
    EXPECT_EQ(GetClipBox(m_dc, &box), SIMPLEREGION);
    EXPECT_EQ(box.left, 20);
    EXPECT_EQ(box.right, 40);
    // A null region removes the clip, so the text below is limited only by DrawTextA itself.
    SelectClipRgn(m_dc, nullptr);

    m_surface->image.fill(Qt::white);
    SelectFont(-30);
    SetBkMode(m_dc, TRANSPARENT);
    // A 4 x 4 rectangle with 30-pixel text: without DT_NOCLIP the ink stays inside it or is
    // absent, and with DT_NOCLIP it spreads wider than 10 pixels.
    RECT tiny{10, 10, 14, 14};
    DrawTextA(m_dc, "WWW", -1, &tiny, DT_SINGLELINE | DT_NOPREFIX);
    QRect clipped = InkBox();
    EXPECT_TRUE(QRect(10, 10, 4, 4).contains(clipped) || clipped.isEmpty());
    DrawTextA(m_dc, "WWW", -1, &tiny, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    EXPECT_GT(InkBox().width(), 10);
}

TEST_F(GdiTest, RegionsCombineAndFrame)
{
    // a covers 0..9 and b covers 5..14 in both directions, their overlap being 5..9.
    HRGN a = CreateRectRgn(0, 0, 10, 10);
    HRGN b = CreateRectRgn(5, 5, 15, 15);
    HRGN result = CreateRectRgn(0, 0, 0, 0);
    struct Case {
        int mode;
        int kind;
        POINT in;
        POINT out;
    };
    // AND leaves the overlap square; OR is an L shape that misses (2, 12); DIFF removes the
    // overlap from a; XOR keeps (12, 12) but not the overlap; COPY copies a alone, and its edge 10
    // is exclusive.
    const Case cases[] = {
        {RGN_AND, SIMPLEREGION, {7, 7}, {2, 2}},    {RGN_OR, COMPLEXREGION, {2, 2}, {2, 12}},
        {RGN_DIFF, COMPLEXREGION, {2, 2}, {7, 7}},  {RGN_XOR, COMPLEXREGION, {12, 12}, {7, 7}},
        {RGN_COPY, SIMPLEREGION, {9, 9}, {10, 10}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CombineRgn(result, a, b, c.mode), c.kind) << c.mode;
        EXPECT_TRUE(PtInRegion(result, c.in.x, c.in.y)) << c.mode;
        EXPECT_FALSE(PtInRegion(result, c.out.x, c.out.y)) << c.mode;
    }
    // A null second source for RGN_AND gives ERROR.
    EXPECT_EQ(CombineRgn(result, a, nullptr, RGN_AND), ERROR);

    // A band around a diagonal segment, as the line rules build it.
    POINT band[] = {{10, 20}, {20, 10}, {70, 60}, {60, 70}};
    HRGN polygon = CreatePolygonRgn(band, 4, WINDING);
    EXPECT_TRUE(PtInRegion(polygon, 40, 40));
    EXPECT_FALSE(PtInRegion(polygon, 60, 20));

    HBRUSH red = CreateSolidBrush(kRed);
    HRGN square = CreateRectRgn(30, 30, 60, 60);
    // A 2 x 2 frame on a square covering 30..59 paints columns 30, 31, 58 and 59, leaving 32 and
    // 60 white.
    ASSERT_TRUE(FrameRgn(m_dc, square, red, 2, 2));
    EXPECT_EQ(Px(30, 45), kRed);
    EXPECT_EQ(Px(31, 45), kRed);
    EXPECT_EQ(Px(32, 45), kWhite);
    EXPECT_EQ(Px(59, 45), kRed);
    EXPECT_EQ(Px(60, 45), kWhite);
    for (HGDIOBJ object :
         {static_cast<HGDIOBJ>(a), static_cast<HGDIOBJ>(b), static_cast<HGDIOBJ>(result),
          static_cast<HGDIOBJ>(polygon), static_cast<HGDIOBJ>(red), static_cast<HGDIOBJ>(square)}) {
        EXPECT_TRUE(DeleteObject(object));
        EXPECT_FALSE(DeleteObject(object)); // a second delete finds no object
    }
}

// A 3 x 2 24-bit DIB: rows are 9 bytes of pixels padded to 12. Top row red, green, blue; bottom
// row white, black, yellow.
std::vector<uint8_t> SmallDib(bool bottomUp)
{
    // Pixels are stored blue, green, red, so {0, 0, 255} is red and {0, 255, 255} is yellow.
    const uint8_t top[9] = {0, 0, 255, 0, 255, 0, 255, 0, 0};
    const uint8_t bottom[9] = {255, 255, 255, 0, 0, 0, 0, 255, 255};
    std::vector<uint8_t> bits(24, 0xEE); // the padding holds junk that must be skipped
    // A bottom-up DIB stores the bottom picture row first, so the top row goes to offset 12;
    // top-down is the reverse.
    std::memcpy(bits.data() + (bottomUp ? 12 : 0), top, 9);
    std::memcpy(bits.data() + (bottomUp ? 0 : 12), bottom, 9);
    return bits;
}

// A positive height gives a bottom-up DIB and a negative one a top-down DIB; callers change other
// fields to build refused headers.
BITMAPINFO SmallDibHeader(LONG height)
{
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 3;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

TEST_F(GdiTest, StretchDibitsScalesPaddedRowsBothOrientations)
{
    // COLORONCOLOR keeps whole source pixels rather than blending them, so the scaled cells keep
    // exact colours.
    SetStretchBltMode(m_dc, COLORONCOLOR);
    for (bool bottomUp : {true, false}) {
        m_surface->image.fill(Qt::white);
        std::vector<uint8_t> bits = SmallDib(bottomUp);
        BITMAPINFO info = SmallDibHeader(bottomUp ? 2 : -2);
        // The 3 x 2 source becomes 30 x 20 at (10, 10), so each pixel fills a 10 x 10 cell and
        // (15, 15), (25, 15) and (35, 15) fall in the three top cells; 2 is the number of scan
        // lines.
        ASSERT_EQ(
            StretchDIBits(m_dc, 10, 10, 30, 20, 0, 0, 3, 2, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY), 2);
        EXPECT_EQ(Px(15, 15), kRed) << bottomUp;
        EXPECT_EQ(Px(25, 15), kGreen) << bottomUp;
        EXPECT_EQ(Px(35, 15), kBlue) << bottomUp;
        EXPECT_EQ(Px(15, 25), kWhite) << bottomUp;
        EXPECT_EQ(Px(25, 25), kBlack) << bottomUp;
        EXPECT_EQ(Px(35, 25), kYellow) << bottomUp;
        EXPECT_EQ(Px(40, 15), kWhite) << bottomUp;
        EXPECT_EQ(InkBox(), QRect(10, 10, 30, 20)) << bottomUp;
    }
    // A negative destination height (y at the bottom edge) turns the picture upside down.
    std::vector<uint8_t> bits = SmallDib(true);
    BITMAPINFO info = SmallDibHeader(2);
    m_surface->image.fill(Qt::white);
    // With y 30 and height -20 the target still spans rows 10 to 29 but upside down, so the bottom
    // row (white, black, yellow) lands on top and red at (15, 25).
    ASSERT_NE(StretchDIBits(m_dc, 10, 30, 30, -20, 0, 0, 3, 2, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY),
              0);
    EXPECT_EQ(Px(15, 15), kWhite);
    EXPECT_EQ(Px(25, 15), kBlack);
    EXPECT_EQ(Px(15, 25), kRed);
    // A bottom-up source rectangle counts from the lowest row: row 0 is white, black, yellow.
    m_surface->image.fill(Qt::white);
    // Source row 0 of a bottom-up DIB is its lowest picture row, so one row copied to (0, 0) gives
    // black at x 1 and yellow at x 2.
    ASSERT_NE(StretchDIBits(m_dc, 0, 0, 3, 1, 0, 0, 3, 1, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(Px(1, 0), kBlack);
    EXPECT_EQ(Px(2, 0), kYellow);

    // Bad headers are refused without drawing.
    BITMAPINFO bad = SmallDibHeader(2);
    bad.bmiHeader.biCompression = BI_BITFIELDS;
    EXPECT_EQ(StretchDIBits(m_dc, 0, 0, 3, 2, 0, 0, 3, 2, bits.data(), &bad, DIB_RGB_COLORS, SRCCOPY), 0);
    bad = SmallDibHeader(2);
    bad.bmiHeader.biWidth = 0;
    EXPECT_EQ(StretchDIBits(m_dc, 0, 0, 3, 2, 0, 0, 3, 2, bits.data(), &bad, DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(StretchDIBits(m_dc, 0, 0, 3, 2, 0, 0, 3, 2, nullptr, &info, DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST_F(GdiTest, MemoryDcBitmapReadsBackThroughGetDibits)
{
    HDC memory = CreateCompatibleDC(m_dc);
    ASSERT_NE(memory, nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(m_dc, 5, 3);
    ASSERT_NE(bitmap, nullptr);
    HGDIOBJ old = SelectObject(memory, bitmap);
    ASSERT_NE(old, nullptr);
    RECT all{0, 0, 5, 3};
    FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetPixel(memory, 0, 0, kRed);
    SetPixel(memory, 4, 2, kBlue);
    SetPixel(memory, 1, 2, RGB(1, 2, 3));

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    // With null bits GetDIBits only fills the header: width 5, height 3 and 32 bits per pixel.
    ASSERT_NE(GetDIBits(memory, bitmap, 0, 3, nullptr, &info, DIB_RGB_COLORS), 0);
    EXPECT_EQ(info.bmiHeader.biWidth, 5);
    EXPECT_EQ(info.bmiHeader.biHeight, 3);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);

    // 24-bit bottom-up: rows of 15 bytes padded to 16, the last picture row first.
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<uint8_t> rows(48, 0xAA);
    ASSERT_EQ(GetDIBits(memory, bitmap, 0, 3, rows.data(), &info, DIB_RGB_COLORS), 3);
    EXPECT_EQ(info.bmiHeader.biSizeImage, 48u);
    const uint8_t* bottom = rows.data();
    // The bottom stored row is picture row 2, and pixel x 1 sits at bytes 3 to 5.
    EXPECT_EQ(bottom[3], 3); // (1, 2) is B=3 G=2 R=1
    EXPECT_EQ(bottom[4], 2);
    EXPECT_EQ(bottom[5], 1);
    // Pixel x 4 sits at bytes 12 to 14, so blue has 255 first and red 0 last.
    EXPECT_EQ(bottom[12], 255); // (4, 2) blue
    EXPECT_EQ(bottom[14], 0);
    EXPECT_EQ(bottom[15], 0); // padding cleared
    // Picture row 0 is stored last, at offset 32.
    const uint8_t* top = rows.data() + 32;
    EXPECT_EQ(top[0], 0); // (0, 0) red
    EXPECT_EQ(top[2], 255);

    // 32-bit top-down, then written back with SetDIBits into a second bitmap and compared.
    info.bmiHeader.biBitCount = 32;
    // A negative height asks for top-down rows; at 32 bits each row is 20 bytes with no padding,
    // 60 in all, and byte 2 is the red of (0, 0).
    info.bmiHeader.biHeight = -3;
    std::vector<uint8_t> pixels(60);
    ASSERT_EQ(GetDIBits(memory, bitmap, 0, 3, pixels.data(), &info, DIB_RGB_COLORS), 3);
    EXPECT_EQ(pixels[2], 255);
    HBITMAP copy = CreateCompatibleBitmap(m_dc, 5, 3);
    // Writing the rows into a second bitmap and reading them back must give the same bytes.
    ASSERT_EQ(SetDIBits(m_dc, copy, 0, 3, pixels.data(), &info, DIB_RGB_COLORS), 3);
    std::vector<uint8_t> again(60);
    ASSERT_EQ(GetDIBits(m_dc, copy, 0, 3, again.data(), &info, DIB_RGB_COLORS), 3);
    EXPECT_EQ(pixels, again);

    // And onto the screen image with BitBlt.
    ASSERT_TRUE(BitBlt(m_dc, 50, 50, 5, 3, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(Px(50, 50), kRed);
    EXPECT_EQ(Px(54, 52), kBlue);
    // Doubling in both directions puts source (0, 0) on 10..11 and source (4, 2) on 18..19 by
    // 14..15.
    ASSERT_TRUE(StretchBlt(m_dc, 10, 10, 10, 6, memory, 0, 0, 5, 3, SRCCOPY));
    EXPECT_EQ(Px(11, 11), kRed);
    EXPECT_EQ(Px(19, 15), kBlue);

    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteObject(copy);
    EXPECT_TRUE(DeleteDC(memory));
    // The second DeleteDC fails because the DC is already gone.
    EXPECT_FALSE(DeleteDC(memory));
}

TEST_F(GdiTest, DibSectionRowsAndDrawingStayInStep)
{
    // Width 4 at 24 bits makes each row exactly 12 bytes, with no padding.
    BITMAPINFO info = SmallDibHeader(2);
    info.bmiHeader.biWidth = 4;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(m_dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(section, nullptr);
    ASSERT_NE(bits, nullptr);
    auto* rows = static_cast<uint8_t*>(bits);
    // Byte 2 is the red of the first pixel of the first stored row.
    rows[2] = 255; // bottom-left pixel red (the first stored row is the bottom one)
    HDC memory = CreateCompatibleDC(m_dc);
    SelectObject(memory, section);
    ASSERT_TRUE(BitBlt(m_dc, 0, 0, 4, 2, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(Px(0, 1), kRed);
    // The untouched top-left pixel comes out black.
    EXPECT_EQ(Px(0, 0), kBlack);
    SetPixel(memory, 3, 0, kGreen); // top-right: the second stored row, bytes 12.. (stride 12)
    EXPECT_EQ(rows[12 + 9 + 1], 255);
    BITMAP desc{};
    // GetObjectA on a DIB section reports the same bits pointer CreateDIBSection handed back, so
    // drawing and direct row access share one buffer.
    ASSERT_EQ(GetObjectA(section, sizeof(desc), &desc), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(desc.bmBits, bits);
    EXPECT_EQ(desc.bmBitsPixel, 24);
    DeleteDC(memory);
    DeleteObject(section);
}

TEST_F(GdiTest, OutlinedTextThroughAPath)
{
    SelectFont(-40, FW_BOLD);
    HPEN pen = CreatePen(PS_SOLID, 2, kRed);
    HGDIOBJ oldPen = SelectObject(m_dc, pen);
    SetBkMode(m_dc, TRANSPARENT);
    // Inside BeginPath the text adds glyph outlines to the path instead of drawing.
    ASSERT_TRUE(BeginPath(m_dc));
    ASSERT_TRUE(TextOutA(m_dc, 5, 5, "OX", 2));
    EXPECT_EQ(InkBox(), QRect()); // recorded, not drawn
    ASSERT_TRUE(EndPath(m_dc));
    // StrokePath draws the outlines with the red 2-pixel pen and uses the path up, so a second
    // call fails.
    ASSERT_TRUE(StrokePath(m_dc));
    EXPECT_GT(CountColor(kRed), 30);
    EXPECT_FALSE(StrokePath(m_dc)); // the path was used up
    SetTextColor(m_dc, kYellow);
    // An ordinary TextOutA in yellow then fills the glyphs over the same place.
    ASSERT_TRUE(TextOutA(m_dc, 5, 5, "OX", 2));
    EXPECT_GT(CountColor(kYellow), 30);
    EXPECT_GT(CountColor(kRed), 0); // the outline still shows around the glyphs
    SelectObject(m_dc, oldPen);
    DeleteObject(pen);
}

TEST_F(GdiTest, ObjectsAndStockAnswers)
{
    HPEN pen = CreatePen(PS_SOLID, 3, RGB(1, 2, 3));
    LOGPEN log{};
    // GetObjectA fills a LOGPEN with the width and colour given; after DeleteObject, GetObjectType
    // returns 0.
    ASSERT_EQ(GetObjectA(pen, sizeof(log), &log), static_cast<int>(sizeof(LOGPEN)));
    EXPECT_EQ(log.lopnWidth.x, 3);
    EXPECT_EQ(log.lopnColor, RGB(1, 2, 3));
    EXPECT_EQ(GetObjectType(pen), static_cast<DWORD>(OBJ_PEN));
    DeleteObject(pen);
    EXPECT_EQ(GetObjectType(pen), 0u);

    HFONT font = CreateFontA(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, HEBREW_CHARSET, 0, 0, 0, 0, "Tahoma");
    LOGFONTA lf{};
    ASSERT_EQ(GetObjectA(font, sizeof(lf), &lf), static_cast<int>(sizeof(LOGFONTA)));
    EXPECT_STREQ(lf.lfFaceName, "Tahoma");
    EXPECT_EQ(lf.lfCharSet, HEBREW_CHARSET);
    DeleteObject(font);

    // Deleting a stock object reports success, yet the object stays a brush and usable.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), static_cast<DWORD>(OBJ_BRUSH));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
    RECT all{0, 0, 100, 80};
    // COLOR_BTNFACE + 1 in place of a brush handle fills with that system colour, 192 grey.
    FillRect(m_dc, &all, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    EXPECT_EQ(Px(50, 50), RGB(192, 192, 192));
    // An unknown handle and a null DC are both refused with nullptr.
    EXPECT_EQ(SelectObject(m_dc, reinterpret_cast<HGDIOBJ>(0x1234)), nullptr);
    EXPECT_EQ(SelectObject(nullptr, GetStockObject(BLACK_PEN)), nullptr);

    struct MulDivCase {
        int a, b, c, expected;
    };
    // MulDiv rounds to nearest: 768 / 72 is 10.67, giving 11; 30 / 4 is 7.5, giving 8, and -7.5
    // gives -8. A zero divisor and 2^30 * 4 = 2^32, too big for int, both give -1.
    const MulDivCase cases[] = {
        {8, 96, 72, 11}, {10, 3, 4, 8}, {-10, 3, 4, -8}, {1, 1, 0, -1}, {0x40000000, 4, 1, -1}};
    for (const MulDivCase& c : cases) {
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
    }
}

// Stock objects are handed to every DC that selects them without a share of their ownership: they
// must outlive any DC that selected them and any DeleteObject, on every thread.
TEST_F(GdiTest, StockObjectsOutliveTheirDCsAndDeletion)
{
    struct Stock {
        int index;
        DWORD type;
    };
    const Stock stock[] = {{WHITE_BRUSH, OBJ_BRUSH},  {NULL_BRUSH, OBJ_BRUSH},     {BLACK_PEN, OBJ_PEN},
                           {NULL_PEN, OBJ_PEN},       {DC_PEN, OBJ_PEN},           {SYSTEM_FONT, OBJ_FONT},
                           {ANSI_VAR_FONT, OBJ_FONT}, {DEFAULT_GUI_FONT, OBJ_FONT}};
    std::vector<std::thread> threads;
    // Four threads, 50 rounds each, select every stock object into a new DC, delete it and delete
    // the DC.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&stock] {
            for (int round = 0; round < 50; ++round) {
                HDC dc = CreateCompatibleDC(nullptr);
                for (const Stock& s : stock) {
                    SelectObject(dc, GetStockObject(s.index));
                    DeleteObject(GetStockObject(s.index));
                }
                DeleteDC(dc);
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const Stock& s : stock) {
        EXPECT_EQ(GetObjectType(GetStockObject(s.index)), s.type) << s.index;
        // A non-null result means the stock object was accepted again after all that deletion.
        EXPECT_NE(SelectObject(m_dc, GetStockObject(s.index)), nullptr) << s.index;
    }
    RECT all{0, 0, 100, 80};
    ASSERT_EQ(FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 1);
    EXPECT_EQ(Px(50, 50), RGB(255, 255, 255));
    SelectObject(m_dc, GetStockObject(BLACK_PEN));
    SelectObject(m_dc, GetStockObject(NULL_BRUSH));
    Rectangle(m_dc, 10, 10, 30, 30);
    // (10, 20) is on the black outline and (20, 20) stays white under NULL_BRUSH.
    EXPECT_EQ(Px(10, 20), RGB(0, 0, 0));
    EXPECT_EQ(Px(20, 20), RGB(255, 255, 255));
}

TEST_F(GdiTest, MfcWrappersSelectAndRestore)
{
    CDC dc;
    dc.Attach(m_dc);
    CPen red(PS_SOLID, 1, kRed);
    // The wrapper returned stands for the DC's previous pen, the stock black pen, and is what
    // restores it below.
    CPen* old = dc.SelectObject(&red);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->m_hObject, GetStockObject(BLACK_PEN));
    CRect rect(10, 10, 20, 20);
    EXPECT_EQ(rect.Width(), 10);
    rect.OffsetRect(5, 5);
    EXPECT_EQ(rect.TopLeft(), CPoint(15, 15));
    // CRect(15, 15, 25, 25) after the offset, with exclusive right and bottom: (24, 24) blue, (25,
    // 25) white.
    dc.FillSolidRect(&rect, kBlue);
    EXPECT_EQ(Px(15, 15), kBlue);
    EXPECT_EQ(Px(24, 24), kBlue);
    EXPECT_EQ(Px(25, 25), kWhite);
    dc.MoveTo(0, 0);
    dc.LineTo(10, 0);
    EXPECT_EQ(Px(5, 0), kRed);
    dc.SelectObject(old);
    EXPECT_EQ(GetCurrentObject(m_dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    // & intersects two rectangles; disjoint ones give an empty rectangle.
    CRect overlap = CRect(0, 0, 10, 10) & CRect(5, 5, 20, 20);
    EXPECT_EQ(overlap, CRect(5, 5, 10, 10));
    EXPECT_TRUE((CRect(0, 0, 10, 10) & CRect(20, 20, 30, 30)).IsRectEmpty());
    dc.Detach(); // the fixture deletes the DC
}

// Window DCs come through the hook the window layer installs.
std::shared_ptr<ImageSurface> g_windowSurface;
// The hook lambdas capture nothing, so what they share with the test lives in these globals.
std::atomic<int> g_changes{0};
std::atomic<int> g_releases{0};

TEST_F(GdiTest, WindowDcsDrawIntoTheBackingImageAndStopWhenTheWindowGoes)
{
    g_windowSurface = std::make_shared<ImageSurface>();
    g_windowSurface->image = QImage(40, 30, QImage::Format_RGB32);
    g_windowSurface->image.fill(Qt::white);
    g_windowSurface->changed = [] { ++g_changes; };
    HWND window = reinterpret_cast<HWND>(0x1000);
    platform::gdi::WindowSurfaceHooks hooks;
    hooks.GetWindowSurface = [](HWND hwnd) {
        return hwnd == reinterpret_cast<HWND>(0x1000) ? g_windowSurface : nullptr;
    };
    hooks.ReleaseWindowSurface = [](HWND) { ++g_releases; };
    platform::gdi::SetWindowSurfaceHooks(hooks);

    // The hook returns no surface for any other handle, so GetDC fails for it.
    EXPECT_EQ(GetDC(reinterpret_cast<HWND>(0x2000)), nullptr);
    HDC hdc = GetDC(window);
    ASSERT_NE(hdc, nullptr);
    RECT all{0, 0, 40, 30};
    ASSERT_EQ(FillRect(hdc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))), 1);
    // The mask drops the alpha byte; 0 is black.
    EXPECT_EQ(g_windowSurface->image.pixel(20, 20) & 0xFFFFFFu, 0u);
    EXPECT_GE(g_changes.load(), 1);

    {
        std::lock_guard lock(g_windowSurface->lock);
        // Once alive is false, drawing through the outstanding DC is refused and FillRect returns
        // 0.
        g_windowSurface->alive = false; // the window is destroyed while the DC is out
    }
    EXPECT_EQ(FillRect(hdc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))), 0);
    // Releasing a window DC returns 1 and calls ReleaseWindowSurface once; a surface DC is not a
    // window DC, so releasing it returns 0.
    EXPECT_EQ(ReleaseDC(window, hdc), 1);
    EXPECT_EQ(g_releases.load(), 1);
    EXPECT_EQ(ReleaseDC(window, m_dc), 0); // not a window DC

    // A null window gives a screen DC at 96 pixels per inch.
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(GetDeviceCaps(screen, LOGPIXELSY), 96);
    EXPECT_GT(GetDeviceCaps(screen, HORZRES), 0);
    ReleaseDC(nullptr, screen);
    // Give the window layer its hooks back: other tests of this program may have set it up.
    platform::gdi::WindowSurfaceHooks windowHooks;
    windowHooks.GetWindowSurface = [](HWND hwnd) -> std::shared_ptr<ImageSurface> {
        return hwnd ? platform::ui::GetWindowSurface(hwnd) : nullptr;
    };
    platform::gdi::SetWindowSurfaceHooks(windowHooks);
    g_windowSurface.reset();
}

// Text is drawn as a painter draws it in the same font, whether its glyphs are laid out for the
// call or were laid out by an earlier call of the thread (each case draws twice, on a fresh image,
// and on another thread as well).
TEST_F(GdiTest, TextDrawsAsAPainterDrawsItFirstAndLaterTimes)
{
    struct Case {
        const char* name;
        const char* face;
        int pixels;
        int weight;
        bool antialiased;
        bool aliasedSurface;
        POINT origin; // the viewport origin
        const char* text;
    };
    const Case cases[] = {
        {"plain", "DejaVu Sans", 13, FW_NORMAL, false, false, {0, 0}, "Door: in 4 out 2"},
        {"bold", "DejaVu Sans", 11, FW_BOLD, false, false, {0, 0}, "Area11 3 (12) loitering"},
        {"antialiased", "DejaVu Sans", 16, FW_NORMAL, true, false, {0, 0}, "Wy 12:34:56 gj"},
        {"aliased surface", "DejaVu Sans", 16, FW_NORMAL, true, true, {0, 0}, "Wy 12:34:56 gj"},
        {"moved origin", "DejaVu Sans", 12, FW_BOLD, false, false, {7, 5}, "ID 17 person 3.2 s"},
        {"fixed face", "DejaVu Sans Mono", 12, FW_NORMAL, true, false, {0, 0}, "0123 ABCD wxyz"},
        {"latin-1",
         "DejaVu Sans",
         14,
         FW_NORMAL,
         false,
         false,
         {0, 0},
         "Caf\xE9 \xC4nderung 20\xB0"
         "C"},
    };
    constexpr int kLeft = 3;
    constexpr int kTop = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The picture a painter makes of the text, at the same place.
        QFont font(QString::fromLatin1(c.face));
        font.setPixelSize(c.pixels);
        font.setWeight(static_cast<QFont::Weight>(c.weight));
        font.setKerning(false);
        // Both cases with aliased output turn antialiasing off in the reference: a font created
        // without it, and an antialiased font drawn onto a surface whose aliasedText is set.
        if (!c.antialiased || c.aliasedSurface) {
            font.setStyleStrategy(QFont::NoAntialias);
        }
        const QString text = QString::fromLatin1(c.text);
        QImage expected(m_surface->image.size(), QImage::Format_RGB32);
        expected.fill(Qt::white);
        {
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::TextAntialiasing, c.antialiased && !c.aliasedSurface);
            painter.setFont(font);
            painter.setPen(QColor(200, 0, 0));
            // TextOutA places the top of the cell at y, so the painter's baseline is that top plus
            // the ascent, and both are shifted by the viewport origin.
            painter.drawText(QPointF(c.origin.x + kLeft, c.origin.y + kTop + QFontMetrics(font).ascent()),
                             text);
        }
        QImage blank(expected.size(), QImage::Format_RGB32);
        blank.fill(Qt::white);
        // A reference that came out blank, such as one from a missing face, would make two blank
        // images match, so it stops the case.
        ASSERT_FALSE(expected == blank);
        auto drawn = [&] {
            auto surface = std::make_shared<ImageSurface>();
            surface->image = QImage(m_surface->image.size(), QImage::Format_RGB32);
            surface->image.fill(Qt::white);
            // aliasedText on the surface overrides the font's ANTIALIASED_QUALITY, as in the
            // aliased-surface case.
            surface->aliasedText = c.aliasedSurface;
            HDC dc = platform::gdi::CreateSurfaceDC(surface);
            HFONT gdiFont =
                CreateFontA(-c.pixels, 0, 0, 0, c.weight, 0, 0, 0, ANSI_CHARSET, 0, 0,
                            c.antialiased ? ANTIALIASED_QUALITY : NONANTIALIASED_QUALITY, 0, c.face);
            SelectObject(dc, gdiFont);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(200, 0, 0));
            SetViewportOrgEx(dc, c.origin.x, c.origin.y, nullptr);
            // The bytes above 0x7F in the Latin-1 case are read as Latin-1 on both sides:
            // fromLatin1 here and ANSI_CHARSET in the font.
            EXPECT_TRUE(TextOutA(dc, kLeft, kTop, c.text, static_cast<int>(std::strlen(c.text))));
            DeleteDC(dc);
            DeleteObject(gdiFont);
            return surface->image;
        };
        EXPECT_TRUE(drawn() == expected) << "first";
        EXPECT_TRUE(drawn() == expected) << "again";
        QImage onThread;
        // The third drawing runs on a new thread, whose earlier glyph layouts are not those of
        // this one.
        std::thread([&] { onThread = drawn(); }).join();
        EXPECT_TRUE(onThread == expected) << "another thread";
    }
}

TEST_F(GdiTest, ThreadsDrawThroughTheirOwnDcsAtOnce)
{
    constexpr int kThreads = 4;
    // Each thread has its own image, and all of them also draw into one shared image (their own
    // column of it) through their own DCs.
    auto shared = std::make_shared<ImageSurface>();
    // The shared image has one 10-pixel column per thread; each thread fills only its own column
    // through its own DC.
    shared->image = QImage(kThreads * 10, 20, QImage::Format_RGB32);
    shared->image.fill(Qt::white);
    std::vector<std::shared_ptr<ImageSurface>> own(kThreads);
    std::vector<std::thread> threads;
    // Each thread counts its failures in its own slot, so the counters need no lock.
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        own[t] = std::make_shared<ImageSurface>();
        own[t]->image = QImage(64, 32, QImage::Format_RGB32);
        own[t]->image.fill(Qt::white);
        threads.emplace_back([&, t] {
            HDC mine = platform::gdi::CreateSurfaceDC(own[t]);
            HDC common = platform::gdi::CreateSurfaceDC(shared);
            // Red is 10, 20, 30 or 40 by thread, so each thread's pixels can be told apart.
            COLORREF color = RGB(10 * (t + 1), 20, 30);
            HBRUSH brush = CreateSolidBrush(color);
            HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Tahoma");
            SelectObject(mine, font);
            SetBkMode(mine, TRANSPARENT);
            for (int i = 0; i < 100; ++i) {
                RECT r{0, 0, 64, 32};
                failures[t] += FillRect(mine, &r, brush) == 1 ? 0 : 1;
                failures[t] += DrawTextA(mine, "12:34:56", -1, &r, DT_SINGLELINE | DT_CENTER) > 0 ? 0 : 1;
                RECT column{t * 10, 0, t * 10 + 10, 20};
                failures[t] += FillRect(common, &column, brush) == 1 ? 0 : 1;
            }
            RECT r{0, 0, 64, 32};
            // One last fill covers the text, so the sampled centre pixel holds only the brush
            // colour.
            FillRect(mine, &r, brush);
            DeleteDC(mine);
            DeleteDC(common);
            DeleteObject(brush);
            DeleteObject(font);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(failures[t], 0) << t;
        QRgb expected = qRgb(10 * (t + 1), 20, 30);
        EXPECT_EQ(own[t]->image.pixel(32, 16), expected) << t;
        // Column t covers x from t * 10 to t * 10 + 9, and x t * 10 + 5 is inside it.
        EXPECT_EQ(shared->image.pixel(t * 10 + 5, 10), expected) << t;
    }
}

} // namespace
