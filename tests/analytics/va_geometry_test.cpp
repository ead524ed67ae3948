/*
 * Checks the analytics helpers for rectangles, points and segments, GDI line regions, rule-type
 * predicates, picture-size limits, font sizing from picture width, outlined text, byte-buffer
 * blending and comparison, YV12 shrinking and chroma clearing in shared images. Most checks are
 * tables of cases, each with its expected result. Every GDI object and DC a test creates is
 * deleted or released in that same test, and every shared image is released after its case.
 */
#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "core/shared_image.h"
#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace va_geometry_test {

RECT Rect(int l, int t, int r, int b)
{
    return RECT{l, t, r, b};
}
POINT Pt(int x, int y)
{
    return POINT{x, y};
}

TEST(VAGeometry, RectUnionIntersectionAndEmptiness)
{
    RECT out;
    // The union takes the smaller left and top and the larger right and bottom: left min(5, 0) =
    // 0, bottom max(30, 25) = 30. The intersection at the next call takes the opposite of each.
    UnionRectLRTB(&out, Rect(5, 10, 20, 30), Rect(0, 15, 25, 25));
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 10);
    EXPECT_EQ(out.right, 25);
    EXPECT_EQ(out.bottom, 30);
    IntersectRectLRTB(&out, Rect(5, 10, 20, 30), Rect(0, 15, 25, 25));
    EXPECT_EQ(out.left, 5);
    EXPECT_EQ(out.top, 15);
    EXPECT_EQ(out.right, 20);
    EXPECT_EQ(out.bottom, 25);

    struct Case {
        RECT rect;
        BOOL empty;
    };
    // Per these cases, a zero width alone does not make a rectangle empty, unlike Win32
    // IsRectEmpty. Only an inverted side, or zero size on both axes, counts as empty.
    const Case cases[] = {{Rect(5, 5, 5, 10), FALSE}, {Rect(0, 0, 0, 0), TRUE},  {Rect(10, 0, 5, 10), TRUE},
                          {Rect(0, 10, 5, 0), TRUE},  {Rect(0, 0, 0, 1), FALSE}, {Rect(1, 1, 2, 2), FALSE}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsRectEmptyLRTB(c.rect), c.empty)
            << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom;
    }
}

TEST(VAGeometry, DistancesAnglesAndPoints)
{
    EXPECT_DOUBLE_EQ(Hypot(3, 4), 5.0);
    const POINT q = Pt(1, 1);
    // (4, 5) − (1, 1) is (3, 4), so the distance is 5. Without the second point, as on the next
    // line, the distance is measured from the origin.
    EXPECT_DOUBLE_EQ(PointDistance(Pt(4, 5), &q), 5.0);
    EXPECT_DOUBLE_EQ(PointDistance(Pt(3, 4)), 5.0);
    // The true distance is about 2.83, so the integer form truncates it to 2.
    EXPECT_EQ(PointDistanceInt(Pt(0, 0), Pt(2, 2)), 2);
    // The farthest points of the int plane are further apart than an int counts.
    EXPECT_EQ(PointDistanceInt(Pt(INT_MIN, INT_MIN), Pt(INT_MAX, INT_MAX)), INT_MAX);
    const POINT d = PointDifference(Pt(7, 3), Pt(2, 5));
    EXPECT_EQ(d.x, 5);
    EXPECT_EQ(d.y, -2);
    EXPECT_TRUE(PointsEqual(Pt(1, 2), Pt(1, 2)));
    EXPECT_FALSE(PointsEqual(Pt(1, 2), Pt(2, 1)));
    POINT made;
    MakePoint(-3, 9, &made);
    EXPECT_EQ(made.x, -3);
    EXPECT_EQ(made.y, 9);

    struct Case {
        POINT p, q;
        int angle;
    };
    // Angles are in tenths of a degree with y growing downwards. A q above p, with a smaller y,
    // gives a positive angle: (0, 10) to (0, 0) is 900, and (10, −10) is 450.
    const Case cases[] = {{Pt(0, 0), Pt(10, 0), 0},
                          {Pt(0, 10), Pt(0, 0), 900},
                          {Pt(0, 0), Pt(-10, 0), 1800},
                          {Pt(0, 0), Pt(0, 10), -900},
                          {Pt(0, 0), Pt(10, -10), 450}};
    for (const Case& c : cases) {
        EXPECT_EQ(PointAngle(c.p, c.q), c.angle) << c.q.x << "," << c.q.y;
    }
}

TEST(VAGeometry, OffsetSegmentMovesSidewaysAndKeepsAPoint)
{
    struct Case {
        POINT p, q;
        int d;
        POINT p2, q2;
    };
    // The shift is perpendicular to p→q, taking direction (dx, dy) to (dy, −dx) scaled to d. For
    // (0, 0)–(10, 0) with d 5 this gives (0, −5). On the diagonal, 6 / √2 ≈ 4.24 per axis lands as
    // 4.
    const Case cases[] = {
        {Pt(0, 0), Pt(10, 0), 5, Pt(0, -5), Pt(10, -5)},
        {Pt(0, 0), Pt(0, 10), 5, Pt(5, 0), Pt(5, 10)},
        // The half is added before truncating towards zero, so a shift to the other side is one
        // pixel shorter.
        {Pt(0, 0), Pt(10, 0), -5, Pt(0, 4), Pt(10, 4)},
        {Pt(0, 0), Pt(10, 10), 6, Pt(4, -4), Pt(14, 6)},
        // A segment of one point has no side; it stays.
        {Pt(4, 4), Pt(4, 4), 5, Pt(4, 4), Pt(4, 4)},
    };
    for (const Case& c : cases) {
        POINT p2;
        POINT q2;
        // Both end points move by the same offset, so the segment keeps its length and direction.
        OffsetSegment(c.p, c.q, c.d, &p2, &q2);
        EXPECT_EQ(p2.x, c.p2.x);
        EXPECT_EQ(p2.y, c.p2.y);
        EXPECT_EQ(q2.x, c.q2.x);
        EXPECT_EQ(q2.y, c.q2.y);
    }
}

TEST(VAGeometry, LineRegionCoversTheBandAroundTheSegment)
{
    // Per the checks below, the band of width 4 covers at least rows 17 to 22 at x 30. It does not
    // reach row 30, nor x 60 past the segment's end.
    HRGN region = CreateLineRegion(Pt(10, 20), Pt(50, 20), 4);
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(PtInRegion(region, 30, 20));
    EXPECT_TRUE(PtInRegion(region, 30, 17));
    EXPECT_TRUE(PtInRegion(region, 30, 22));
    EXPECT_FALSE(PtInRegion(region, 30, 30));
    EXPECT_FALSE(PtInRegion(region, 60, 20));
    DeleteObject(region);
}

TEST(VAGeometry, RuleTypesFiltersAndLimits)
{
    // Every type from 0 to 20 is an area type except 1 and 9. Types 2, 3, 4 and 11 count as both
    // area and object types.
    for (int type = 0; type <= 20; ++type) {
        EXPECT_EQ(IsAreaRuleType(type), type != 1 && type != 9) << type;
        const bool object = type == 1 || type == 2 || type == 3 || type == 4 || type == 9 || type == 11;
        EXPECT_EQ(IsObjectRuleType(type), object) << type;
    }
    struct Name {
        int type;
        const char* text;
    };
    // Only filters 1 to 4 have names; 0 and 5 give "Unknown".
    const Name names[] = {{1, "Person Only"},    {2, "Car Only"}, {3, "Person and Car"},
                          {4, "Object by Size"}, {0, "Unknown"},  {5, "Unknown"}};
    for (const Name& n : names) {
        EXPECT_STREQ(GetObjectFilterName(n.type).GetString(), n.text) << n.type;
    }
    VADisplayFlags flags;
    // A default-constructed set of flags turns nothing on. debugPicture is not among the switches
    // HasAnyDisplayFlag looks at, so setting it changes nothing.
    EXPECT_FALSE(HasAnyDisplayFlag(flags));
    flags.debugPicture = 3;
    EXPECT_FALSE(HasAnyDisplayFlag(flags));
    // Member pointers let each switch be set on its own in a fresh set of flags, so each one is
    // shown to count by itself.
    int VADisplayFlags::*switches[] = {
        &VADisplayFlags::showLandscape,         &VADisplayFlags::showMinMaxSize,
        &VADisplayFlags::showInvalidRegion,     &VADisplayFlags::showTrace,
        &VADisplayFlags::showObjectInformation, &VADisplayFlags::showStatus};
    for (auto member : switches) {
        VADisplayFlags one;
        one.*member = 1;
        EXPECT_TRUE(HasAnyDisplayFlag(one));
    }
    // Each row holds a key and the limit expected for it. Keys 0 and 3 both give the same 101376.
    const int limits[][2] = {{1, 405504}, {2, 1048576}, {10, 41943040}, {0, 101376}, {3, 101376}};
    for (const auto& l : limits) {
        EXPECT_EQ(GetAnalysisPixelLimit(l[0]), l[1]) << l[0];
    }
    // Per these three cases, the block is 8 only when the width is over 1600 and the height is
    // over 1200 together. If either side stays within its bound, the block is 4.
    EXPECT_EQ(GetMaskBlockSize(1600, 2000), 4);
    EXPECT_EQ(GetMaskBlockSize(2000, 1200), 4);
    EXPECT_EQ(GetMaskBlockSize(1601, 1201), 8);
}

TEST(VADrawing, FontHeightAndFontRecord)
{
    const int dpi = GetScreenDpiY();
    ASSERT_GT(dpi, 0);
    // The point size is the width divided by the divisor, raised to at least 8: 704 / 100 = 7
    // becomes 8, and 2000 / 100 stays 20. The height is the negative of that size at the screen's
    // vertical DPI.
    EXPECT_EQ(GetVAFontHeight(Rect(0, 0, 704, 480), 100), -MulDiv(8, dpi, 72));
    EXPECT_EQ(GetVAFontHeight(Rect(0, 0, 2000, 480), 100), -MulDiv(20, dpi, 72));
    // A divisor of 0 counts as 1 instead of dividing by zero.
    EXPECT_EQ(GetVAFontHeight(Rect(0, 0, 30, 10), 0), -MulDiv(30, dpi, 72));

    // 1600 / 100 gives 16 pt. The escapement of 900 is passed straight into the LOGFONT in tenths
    // of a degree, and TRUE gives the bold weight.
    HFONT font = CreateVAFont(Rect(0, 0, 1600, 1200), 900, TRUE);
    ASSERT_NE(font, nullptr);
    LOGFONT record = {};
    ASSERT_EQ(GetObject(font, sizeof(record), &record), static_cast<int>(sizeof(record)));
    EXPECT_EQ(record.lfHeight, -MulDiv(16, dpi, 72));
    EXPECT_EQ(record.lfEscapement, 900);
    EXPECT_EQ(record.lfWeight, FW_BOLD);
    EXPECT_EQ(record.lfItalic, 0);
    EXPECT_EQ(record.lfQuality, NONANTIALIASED_QUALITY);
    EXPECT_STREQ(record.lfFaceName, "Tahoma");
    DeleteObject(font);
}

TEST(VADrawing, OutlinedTextRestoresTheDcState)
{
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // A background of −1 and one of 0 are both drawn. In each case the text colour, background
    // colour and background mode must match what was set before the call.
    for (LONG background : {-1L, 0L}) {
        SetTextColor(dc, RGB(1, 2, 3));
        SetBkColor(dc, RGB(4, 5, 6));
        SetBkMode(dc, OPAQUE);
        DrawOutlinedTextAt(dc, Pt(0, 0), CString("label"), RGB(255, 255, 255), background);
        EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
        EXPECT_EQ(GetBkColor(dc), RGB(4, 5, 6));
        EXPECT_EQ(GetBkMode(dc), OPAQUE);
    }
    DeleteDC(dc);
}

TEST(VAPixels, BlendMixCompareAndResize)
{
    std::vector<BYTE> d = {100, 200, 0};
    const std::vector<BYTE> s = {0, 100, 255};
    // A weight of 75 keeps 75 % of d and takes 25 % of s, truncated: 0 × 0.75 + 255 × 0.25 =
    // 63.75, giving 63.
    BlendBuffers(d.data(), s.data(), 3, 75);
    EXPECT_EQ(d, (std::vector<BYTE>{75, 175, 63}));
    d = {100, 200, 0};
    // Full weights on both sides add the bytes and hold each sum at 255: 200 + 100 = 300 becomes
    // 255.
    MixBuffers(d.data(), s.data(), 3, 100, 100);
    EXPECT_EQ(d, (std::vector<BYTE>{100, 255, 255})); // saturated
    std::vector<BYTE> square = {0, 0, 9, 0, 0, 9};
    const std::vector<BYTE> ones = {100, 100, 100, 100, 100, 100};
    // Only the first two bytes of each three-byte row are blended at 50 %, so the third byte in
    // each row stays 9.
    BlendSquare(square.data(), ones.data(), 2, 3, 50);
    EXPECT_EQ(square, (std::vector<BYTE>{50, 50, 9, 50, 50, 9}));

    const std::vector<BYTE> a = {10, 200, 5, 5};
    const std::vector<BYTE> b = {20, 100, 5, 4};
    std::vector<BYTE> out(4);
    // AbsDiffImages gives |a − b| per byte. CompareImages gives 255 where a is greater than b and
    // 0 where a is less than or equal to b, so 5 against 4 gives 255 and 5 against 5 gives 0.
    AbsDiffImages(a.data(), b.data(), out.data(), 2, 2);
    EXPECT_EQ(out, (std::vector<BYTE>{10, 100, 0, 1}));
    CompareImages(a.data(), b.data(), out.data(), 2, 2);
    EXPECT_EQ(out, (std::vector<BYTE>{0, 255, 0, 255}));
    // Bytes above the threshold become 255. A byte equal to it, like 5 against 5, becomes 0.
    CompareImageWith(a.data(), 5, out.data(), 2, 2);
    EXPECT_EQ(out, (std::vector<BYTE>{255, 255, 0, 0}));
    CompareImageWith(a.data(), -1, out.data(), 2, 2); // thresholds outside the byte range
    EXPECT_EQ(out, (std::vector<BYTE>{255, 255, 255, 255}));
    CompareImageWith(a.data(), 300, out.data(), 2, 2);
    EXPECT_EQ(out, (std::vector<BYTE>{0, 0, 0, 0}));
    std::vector<BYTE> m = {10, 100, 0, 200};
    // Each byte is multiplied by 2 and held at 255, so 200 becomes 255.
    MultiplyImage(m.data(), 2, 2, 2);
    EXPECT_EQ(m, (std::vector<BYTE>{20, 200, 0, 255}));

    // 4 x 2 YV12 (8 luma, 2 + 2 chroma) to 2 x 2: every second column.
    const std::vector<BYTE> yv12 = {1, 2, 3, 4, 5, 6, 7, 8, 50, 60, 70, 80};
    std::vector<BYTE> small(6, 0xEE);
    // The output is 4 luma bytes followed by one byte for each chroma plane. Each chroma plane
    // keeps its first sample: 50 from {50, 60} and 70 from {70, 80}.
    ResizeYV12(yv12.data(), 4, 2, small.data(), 2, 2, TRUE);
    EXPECT_EQ(small, (std::vector<BYTE>{1, 3, 5, 7, 50, 70}));
    std::vector<BYTE> untouched(6, 0xEE);
    // A target width of 0 writes nothing, which leaves every 0xEE in place.
    ResizeYV12(yv12.data(), 4, 2, untouched.data(), 0, 2, TRUE);
    EXPECT_EQ(untouched, std::vector<BYTE>(6, 0xEE));
}

TEST(VAPixels, ClearChromaFillsBothChromaPlanesWithinThePicture)
{
    // The luma plane takes width × |height| bytes. Both chroma planes together take half that
    // again, and only within the block. For 4 × 2 in 10 bytes, luma ends at 8 and the chroma fill
    // stops at 10 instead of 12.
    struct Case {
        int width;
        int height; // negative: a top-down header
        size_t size;
        size_t firstCleared; // bytes before stay, bytes from here to clearedEnd become 128
        size_t clearedEnd;
    };
    const Case cases[] = {
        {4, 2, 12, 8, 12},  // 8 luma bytes, 2 + 2 chroma
        {4, -2, 12, 8, 12}, // the height's sign only gives the row order
        {4, 2, 10, 8, 10},  // a short block is filled as far as it reaches
        {4, 2, 16, 8, 12},  // bytes behind the picture stay
        {4, 4, 12, 12, 12}, // luma alone fills the block: nothing to clear
        {0, 2, 12, 12, 12}, // no width: left alone
    };
    for (const Case& c : cases) {
        CSharedImage* picture = nullptr;
        // The shared image is sized to the case's block size. Filling it with 7 lets every byte
        // left alone be told apart from the 128 written into chroma.
        ASSERT_NE(AcquireSharedImage(picture, c.size, nullptr), nullptr);
        std::fill(picture->GetBits(), picture->GetBits() + c.size, static_cast<BYTE>(7));
        BITMAPINFOHEADER header = {};
        header.biSize = sizeof(header);
        header.biWidth = c.width;
        header.biHeight = c.height;
        picture->SetHeader(&header);
        ClearChroma(picture);
        for (size_t i = 0; i < c.size; ++i) {
            const BYTE expected = i >= c.firstCleared && i < c.clearedEnd ? 128 : 7;
            EXPECT_EQ(picture->GetBits()[i], expected) << c.width << "x" << c.height << " byte " << i;
        }
        ReleaseSharedImage(picture);
    }
    // A null picture is passed last. The test only needs the call to return.
    ClearChroma(nullptr);
}

} // namespace va_geometry_test
