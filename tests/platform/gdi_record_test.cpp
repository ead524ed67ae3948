// Recording DCs: each drawing call leaves a record of its coordinates and the pen, brush and text
// state it drew with, while the pixels still land on the selected bitmap.
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace gdi_record_test {

// The pen, brush and text colours differ from each other and from the white background, so each
// record field can only match the one object that should have set it.
constexpr COLORREF kPenColour = RGB(200, 10, 20);
constexpr COLORREF kBrushColour = RGB(10, 20, 200);
constexpr COLORREF kTextColour = RGB(30, 160, 40);

// Compares x and y of each pair in order, and fails at once on lists of different length, so {{1,
// 2}, {3, 4}} and {{3, 4}, {1, 2}} do not match.
bool SamePoints(const std::vector<POINT>& a, const std::vector<POINT>& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].x != b[i].x || a[i].y != b[i].y) {
            return false;
        }
    }
    return true;
}

// All four edges must be equal as stored, so an unordered rectangle such as {50, 40, 44, 30}
// matches only itself and not {44, 30, 50, 40}.
bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A recording DC over a white 64 x 48 bitmap, with a dashed 3-pixel pen, a solid brush and a
// 14-pixel font selected.
class GdiRecordTest : public ::testing::Test {
protected:
    // The bitmap is selected before the white fill so the fill lands on it, and the pen, brush and
    // font are selected last so every test starts with the same drawing state.
    void SetUp() override
    {
        reelo::test::EnsureQtApp();
        m_dc = CreateRecordingDC();
        ASSERT_NE(m_dc, nullptr);
        m_bitmap = CreateCompatibleBitmap(m_dc, 64, 48);
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        const RECT all{0, 0, 64, 48};
        FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        m_pen = CreatePen(PS_DASH, 3, kPenColour);
        m_brush = CreateSolidBrush(kBrushColour);
        m_font = CreateFontA(-14, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, 0, 0, 0, 0, "Arial");
        m_oldPen = SelectObject(m_dc, m_pen);
        m_oldBrush = SelectObject(m_dc, m_brush);
        m_oldFont = SelectObject(m_dc, m_font);
        // Throws away the record of the white FillRect above, so each test sees only the calls it
        // makes itself.
        TakeGdiRecords(m_dc);
    }
    // The saved objects are selected back before pen, brush, font and bitmap are deleted, so none
    // of them is deleted while the DC still holds it; the DC goes last.
    void TearDown() override
    {
        SelectObject(m_dc, m_oldPen);
        SelectObject(m_dc, m_oldBrush);
        SelectObject(m_dc, m_oldFont);
        SelectObject(m_dc, m_oldBitmap);
        DeleteObject(m_pen);
        DeleteObject(m_brush);
        DeleteObject(m_font);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }

    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HPEN m_pen = nullptr;
    HBRUSH m_brush = nullptr;
    HFONT m_font = nullptr;
    // The m_old members keep what each SelectObject in SetUp returned, for TearDown to select
    // back.
    HGDIOBJ m_oldBitmap = nullptr;
    HGDIOBJ m_oldPen = nullptr;
    HGDIOBJ m_oldBrush = nullptr;
    HGDIOBJ m_oldFont = nullptr;
};

TEST_F(GdiRecordTest, LinesAndShapesRecordTheirPointsPenAndBrush)
{
    const POINT line[] = {{1, 2}, {30, 2}, {30, 20}};
    const POINT triangle[] = {{5, 40}, {20, 30}, {35, 40}};
    // MoveToEx records one point, the new position; each LineTo records the segment from the
    // current position, so the second LineTo starts at (40, 4), where the first ended.
    ASSERT_TRUE(MoveToEx(m_dc, 3, 4, nullptr));
    ASSERT_TRUE(LineTo(m_dc, 40, 4));
    ASSERT_TRUE(LineTo(m_dc, 40, 30));
    ASSERT_TRUE(Polyline(m_dc, line, 3));
    ASSERT_TRUE(Polygon(m_dc, triangle, 3));
    ASSERT_TRUE(Rectangle(m_dc, 10, 12, 50, 40));
    ASSERT_TRUE(Ellipse(m_dc, 50, 40, 44, 30)); // edges as given, not put in order

    struct Expected {
        const char* call;
        std::vector<POINT> points;
        RECT rect;
    };
    // Line calls leave rect zero and rectangle calls leave points empty, so SameRect and
    // SamePoints also check that a call fills only the fields it uses.
    const Expected expected[] = {
        {"MoveToEx", {{3, 4}}, {}},
        {"LineTo", {{3, 4}, {40, 4}}, {}},
        {"LineTo", {{40, 4}, {40, 30}}, {}},
        {"Polyline", {{1, 2}, {30, 2}, {30, 20}}, {}},
        {"Polygon", {{5, 40}, {20, 30}, {35, 40}}, {}},
        {"Rectangle", {}, {10, 12, 50, 40}},
        {"Ellipse", {}, {50, 40, 44, 30}},
    };
    const std::vector<GdiRecord> records = TakeGdiRecords(m_dc);
    ASSERT_EQ(records.size(), std::size(expected));
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const GdiRecord& record = records[i];
        EXPECT_EQ(record.call, expected[i].call);
        EXPECT_TRUE(SamePoints(record.points, expected[i].points));
        EXPECT_TRUE(SameRect(record.rect, expected[i].rect));
        // Every call here, filled shapes included, reports the pen colour in colour, while the
        // brush appears only in brushColour and brushStyle.
        EXPECT_EQ(record.colour, kPenColour);
        EXPECT_EQ(record.penColour, kPenColour);
        EXPECT_EQ(record.penWidth, 3);
        EXPECT_EQ(record.penStyle, PS_DASH);
        EXPECT_EQ(record.brushColour, kBrushColour);
        EXPECT_EQ(record.brushStyle, static_cast<UINT>(BS_SOLID));
    }
    // Taking clears; the pixels are drawn as on any memory DC.
    EXPECT_TRUE(TakeGdiRecords(m_dc).empty());
    // (30, 25) is inside Rectangle(10, 12, 50, 40) and clear of its outline, the triangle, the
    // ellipse and every line, so only the brush can have painted it.
    EXPECT_EQ(GetPixel(m_dc, 30, 25), kBrushColour);       // inside the rectangle
    // The segment from (40, 4) to (40, 30) crosses this pixel; only a difference from white is
    // checked, not the pen colour.
    EXPECT_NE(GetPixel(m_dc, 40, 10), RGB(255, 255, 255)); // on the second line

    // A null pen and a hollow brush, and the DC pen with its colour.
    SelectObject(m_dc, GetStockObject(NULL_PEN));
    SelectObject(m_dc, GetStockObject(NULL_BRUSH));
    Rectangle(m_dc, 0, 0, 5, 5);
    // With DC_PEN selected, the colour given to SetDCPenColor afterwards is what the record
    // reports, in both penColour and colour, with a solid style.
    SelectObject(m_dc, GetStockObject(DC_PEN));
    SetDCPenColor(m_dc, RGB(1, 2, 3));
    LineTo(m_dc, 9, 9);
    // Two records: the rectangle drawn with the null pen and hollow brush, then the LineTo, which
    // starts from the current position left by the calls above.
    const std::vector<GdiRecord> styled = TakeGdiRecords(m_dc);
    ASSERT_EQ(styled.size(), 2u);
    EXPECT_EQ(styled[0].penStyle, PS_NULL);
    EXPECT_EQ(styled[0].brushStyle, static_cast<UINT>(BS_NULL));
    EXPECT_EQ(styled[1].penColour, RGB(1, 2, 3));
    EXPECT_EQ(styled[1].colour, RGB(1, 2, 3));
    EXPECT_EQ(styled[1].penStyle, PS_SOLID);
}

TEST_F(GdiRecordTest, FillsRegionsAndPixelsRecordTheirBrushAndBox)
{
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    const RECT area{4, 5, 20, 25};
    const POINT corners[] = {{10, 10}, {40, 12}, {30, 40}};
    HRGN region = CreatePolygonRgn(corners, 3, WINDING);
    RECT box{};
    // The region records carry this bounding box of the triangle, not its corners.
    GetRgnBox(region, &box);

    EXPECT_EQ(FillRect(m_dc, &area, green), 1);
    // COLOR_WINDOW + 1 in place of a brush handle selects a system colour, so the record's colour
    // is GetSysColor(COLOR_WINDOW) rather than anything taken from a real brush.
    EXPECT_EQ(FrameRect(m_dc, &area, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)), 1);
    EXPECT_TRUE(FillRgn(m_dc, region, green));
    // PaintRgn takes no brush and uses the one selected in the DC, hence kBrushColour in its
    // record.
    EXPECT_TRUE(PaintRgn(m_dc, region));
    // The 2 and 3 are the frame's width and height, kept in the record's frame.
    EXPECT_TRUE(FrameRgn(m_dc, region, green, 2, 3));
    // SetPixel returns the colour it actually set, which equals the one asked for on this 32-bit
    // image.
    EXPECT_EQ(SetPixel(m_dc, 60, 44, RGB(9, 8, 7)), RGB(9, 8, 7));

    const std::vector<GdiRecord> records = TakeGdiRecords(m_dc);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[0].call, "FillRect");
    EXPECT_TRUE(SameRect(records[0].rect, area));
    EXPECT_EQ(records[0].colour, RGB(0, 255, 0));
    EXPECT_EQ(records[0].brushColour, RGB(0, 255, 0));
    EXPECT_EQ(records[1].call, "FrameRect");
    EXPECT_EQ(records[1].colour, GetSysColor(COLOR_WINDOW));
    // Records 2 to 4 are the three region calls, each carrying the region's box.
    for (size_t i = 2; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameRect(records[i].rect, box));
    }
    EXPECT_EQ(records[2].call, "FillRgn");
    EXPECT_EQ(records[2].colour, RGB(0, 255, 0));
    EXPECT_EQ(records[3].call, "PaintRgn"); // with the selected brush
    EXPECT_EQ(records[3].colour, kBrushColour);
    EXPECT_EQ(records[4].call, "FrameRgn");
    EXPECT_EQ(records[4].colour, RGB(0, 255, 0));
    EXPECT_EQ(records[4].frame.cx, 2);
    EXPECT_EQ(records[4].frame.cy, 3);
    EXPECT_EQ(records[5].call, "SetPixel");
    EXPECT_TRUE(SamePoints(records[5].points, {{60, 44}}));
    EXPECT_EQ(records[5].colour, RGB(9, 8, 7));
    EXPECT_EQ(GetPixel(m_dc, 60, 44), RGB(9, 8, 7));
    // (8, 8) lies inside the FillRect area and outside the triangle, and FrameRect touched only
    // the area's border, so the green fill is still there.
    EXPECT_EQ(GetPixel(m_dc, 8, 8), RGB(0, 255, 0));

    // Calls refused for their arguments leave no record.
    EXPECT_EQ(FillRect(m_dc, nullptr, green), 0);
    EXPECT_FALSE(Polyline(m_dc, corners, 1));
    EXPECT_TRUE(TakeGdiRecords(m_dc).empty());
    DeleteObject(region);
    DeleteObject(green);
}

TEST_F(GdiRecordTest, TextRecordsTheStringColourModeFontAndPlacement)
{
    SetTextColor(m_dc, kTextColour);
    SetBkMode(m_dc, TRANSPARENT);
    SetTextAlign(m_dc, TA_CENTER | TA_BOTTOM);
    // Only the first 4 bytes are passed, so the record and the drawing hold just that much of the
    // string.
    ASSERT_TRUE(TextOutA(m_dc, 32, 40, "Gate 12", 4));
    // The alignment and background mode are changed again so the DrawTextA record can be told
    // apart from the TextOutA one.
    SetTextAlign(m_dc, TA_LEFT | TA_TOP);
    SetBkMode(m_dc, OPAQUE);
    RECT area{2, 3, 60, 30};
    // A length of -1 takes the string up to its terminating nul.
    ASSERT_GT(DrawTextA(m_dc, "Entry", -1, &area, DT_CENTER | DT_SINGLELINE), 0);
    // Measuring draws nothing, and is not recorded.
    RECT measured{0, 0, 0, 0};
    DrawTextA(m_dc, "Exit", -1, &measured, DT_CALCRECT);

    const std::vector<GdiRecord> records = TakeGdiRecords(m_dc);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].call, "TextOutA");
    EXPECT_EQ(records[0].text, "Gate"); // the length given
    EXPECT_TRUE(SamePoints(records[0].points, {{32, 40}}));
    EXPECT_EQ(records[0].colour, kTextColour);
    EXPECT_EQ(records[0].textColour, kTextColour);
    EXPECT_EQ(records[0].bkMode, TRANSPARENT);
    EXPECT_EQ(records[0].fontHeight, -14);
    // format holds the text-align flags for TextOutA and the DT_ flags for DrawTextA; the same
    // field serves both.
    EXPECT_EQ(records[0].format, static_cast<UINT>(TA_CENTER | TA_BOTTOM));
    EXPECT_EQ(records[1].call, "DrawTextA");
    EXPECT_EQ(records[1].text, "Entry");
    // The record keeps the rectangle as it was passed in.
    EXPECT_TRUE(SameRect(records[1].rect, RECT{2, 3, 60, 30}));
    EXPECT_EQ(records[1].bkMode, OPAQUE);
    EXPECT_EQ(records[1].format, DT_CENTER | DT_SINGLELINE);
    EXPECT_EQ(records[1].fontHeight, -14);
    // The text reached the bitmap.
    bool coloured = false;
    // Stops at the first non-white pixel inside the DrawTextA rectangle.
    for (int y = 3; y < 30 && !coloured; ++y) {
        for (int x = 2; x < 60 && !coloured; ++x) {
            coloured = GetPixel(m_dc, x, y) != RGB(255, 255, 255);
        }
    }
    EXPECT_TRUE(coloured);
}

TEST_F(GdiRecordTest, PathsAndOrdinaryDcsRecordNothing)
{
    // Between BeginPath and EndPath the calls build a path and leave no records.
    ASSERT_TRUE(BeginPath(m_dc));
    MoveToEx(m_dc, 1, 1, nullptr);
    LineTo(m_dc, 20, 20);
    Rectangle(m_dc, 2, 2, 10, 10);
    ASSERT_TRUE(EndPath(m_dc));
    EXPECT_TRUE(TakeGdiRecords(m_dc).empty());

    // A DC from CreateCompatibleDC does not record; TakeGdiRecords returns an empty list for it
    // and for a null DC instead of failing.
    HDC plain = CreateCompatibleDC(nullptr);
    ASSERT_NE(plain, nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(plain, 8, 8);
    HGDIOBJ old = SelectObject(plain, bitmap);
    MoveToEx(plain, 0, 0, nullptr);
    LineTo(plain, 7, 7);
    EXPECT_TRUE(TakeGdiRecords(plain).empty());
    EXPECT_TRUE(TakeGdiRecords(nullptr).empty());
    SelectObject(plain, old);
    DeleteObject(bitmap);
    DeleteDC(plain);
}

} // namespace gdi_record_test
