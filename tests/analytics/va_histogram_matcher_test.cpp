// The histogram matcher over the previous and current picture of a recorder channel: box
// histograms and their normalised difference (also for boxes partly outside the picture and
// boxes too small to normalise), the block size, the foreground test against the context's block
// mask, and the search with its range, order and early stop.
#include "analytics/track/va_histogram_matcher.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_trace.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

namespace va_histogram_matcher_test {

using reelo::test::MakeFlatYV12;
using reelo::test::PaintLumaBox;
using reelo::test::VASegmentRig;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
// 160 x 120 works in 4 x 4 blocks: a 40 x 30 block mask.
constexpr int kBlock = 4;
constexpr RECT kBox = {60, 40, 100, 80};

RECT Moved(const RECT& box, int dx, int dy)
{
    return RECT{box.left + dx, box.top + dy, box.right + dx, box.bottom + dy};
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A 40 x 40 box of four flat quadrants (grey 40, 100, 160, 220) on black: its inner box holds 100
// pixels of each, and moving the box by one block or more changes at least two of those counts by
// 40, so only the exact position matches within the default sensitivity.
std::vector<BYTE> Quadrants(const RECT& box)
{
    std::vector<BYTE> picture = MakeFlatYV12(kWidth, kHeight, 0);
    const int cx = (box.left + box.right) / 2;
    const int cy = (box.top + box.bottom) / 2;
    PaintLumaBox(picture, kWidth, kHeight, {box.left, box.top, cx, cy}, 40);
    PaintLumaBox(picture, kWidth, kHeight, {cx, box.top, box.right, cy}, 100);
    PaintLumaBox(picture, kWidth, kHeight, {box.left, cy, cx, box.bottom}, 160);
    PaintLumaBox(picture, kWidth, kHeight, {cx, cy, box.right, box.bottom}, 220);
    return picture;
}

// A channel whose previous picture is before and whose current picture is after.
struct Pictures {
    Pictures(const std::vector<BYTE>& before, const std::vector<BYTE>& after) : rig(kWidth, kHeight)
    {
        rig.Push(before);
        rig.Push(after);
    }
    CVAContext* Context() { return rig.Context(); }
    VASegmentRig rig;
};

// A block mask of the 160 x 120 picture, every block foreground or none.
std::unique_ptr<CVAImage> BlockMask(BYTE value)
{
    return std::make_unique<CVAImage>(CVAImage::FormatGrey, kWidth / kBlock, kHeight / kBlock, value);
}

TEST(VAHistogramMatcher, AnUnchangedBoxDiffersByNothing)
{
    Pictures pictures(Quadrants(kBox), Quadrants(kBox));
    CVAHistogramMatcher matcher(pictures.Context());
    EXPECT_EQ(matcher.Compare(kBox), 0);
    EXPECT_EQ(matcher.Compare(Moved(kBox, 7, -3)), 0);
}

TEST(VAHistogramMatcher, InnerBoxTurningFromOneGreyToAnotherScores512)
{
    std::vector<BYTE> after = MakeFlatYV12(kWidth, kHeight, 10);
    // The inner box of the 40 x 40 box: a quarter in from every side.
    PaintLumaBox(after, kWidth, kHeight, {70, 50, 90, 70}, 200);
    Pictures pictures(MakeFlatYV12(kWidth, kHeight, 10), after);
    CVAHistogramMatcher matcher(pictures.Context());

    const auto before = matcher.HistogramOf(pictures.Context()->GetPreviousImage(), kBox);
    const auto now = matcher.HistogramOf(pictures.Context()->GetCurrentImage(), kBox);
    EXPECT_EQ(before[10 / 16], 400);
    EXPECT_EQ(now[200 / 16], 400);
    EXPECT_EQ(CVAHistogramMatcher::Difference(before, now), 800);
    EXPECT_EQ(matcher.Compare(kBox), 800 * 256 / 400);
}

// Boxes reaching out of the picture count only their inner pixels inside it; boxes under 4 pixels
// are normalised by a quarter area of 1.
TEST(VAHistogramMatcher, BoxesAtTheEdgesAndTinyBoxesGiveDefinedScores)
{
    Pictures pictures(MakeFlatYV12(kWidth, kHeight, 10), MakeFlatYV12(kWidth, kHeight, 200));
    CVAHistogramMatcher matcher(pictures.Context());
    struct Case {
        RECT box;
        int insidePixels; // of the inner box
    };
    const Case cases[] = {
        {{-20, -20, 20, 20}, 10 * 10},                                     // inner -10..10, kept from 0
        {{kWidth - 20, kHeight - 20, kWidth + 20, kHeight + 20}, 10 * 10}, // inner to W, H
        {{-100, -100, -20, -20}, 0},                                       // wholly outside
        {{0, 0, kWidth, kHeight}, (kWidth / 2) * (kHeight / 2)},
    };
    for (const Case& c : cases) {
        const auto before = matcher.HistogramOf(pictures.Context()->GetPreviousImage(), c.box);
        EXPECT_EQ(before[0], c.insidePixels) << c.box.left;
        const LONGLONG quarter =
            static_cast<LONGLONG>(c.box.right - c.box.left) * (c.box.bottom - c.box.top) / 4;
        EXPECT_EQ(matcher.Compare(c.box), 2 * c.insidePixels * 256 / quarter) << c.box.left;
    }
    // Two pixels (too small to shrink) that change bin: 4 x 256 / 1.
    EXPECT_EQ(matcher.Compare({5, 5, 6, 7}), 1024);
    EXPECT_EQ(matcher.Compare({5, 5, 5, 5}), 0);
    EXPECT_EQ(matcher.Compare({9, 9, 5, 5}), 0); // inverted: no inner pixels
}

TEST(VAHistogramMatcher, BlockSizeIsEightOnlyWhenBothSidesExceed1600By1200)
{
    struct Case {
        int width;
        int height;
        int blockSize;
    };
    const Case cases[] = {{1920, 1080, 4}, {1601, 1201, 8}, {1601, 1200, 4}, {1600, 1201, 4}, {704, 480, 4}};
    for (const Case& c : cases) {
        auto context = va_fixtures::MakeContext(c.width, c.height);
        ASSERT_NE(context, nullptr);
        CVAHistogramMatcher matcher(context.get());
        EXPECT_EQ(matcher.GetBlockSize(), c.blockSize) << c.width << " x " << c.height;
    }
}

TEST(VAHistogramMatcher, ForegroundIsTheBlockMaskAtTheCentreBlock)
{
    Pictures pictures(MakeFlatYV12(kWidth, kHeight, 10), MakeFlatYV12(kWidth, kHeight, 10));
    CVAHistogramMatcher matcher(pictures.Context());
    EXPECT_EQ(matcher.IsForegroundAt(kBox), 0); // no block mask

    auto mask = BlockMask(0);
    *mask->GetAt(20, 15) = 7; // the block of (80, 60), kBox's centre
    pictures.Context()->SetThirdImage(mask.get());
    EXPECT_EQ(matcher.IsForegroundAt(kBox), 7);
    EXPECT_EQ(matcher.IsForegroundAt(Moved(kBox, 3, 3)), 7); // centre (83, 63): the same block
    EXPECT_EQ(matcher.IsForegroundAt(Moved(kBox, 4, 0)), 0); // the next block
    *mask->GetAt(0, 0) = 9;
    EXPECT_EQ(matcher.IsForegroundAt({0, 0, 6, 6}), 9);         // centre (3, 3): the first block
    EXPECT_EQ(matcher.IsForegroundAt({-10, -10, 6, 6}), 0);     // centre (-2, -2): outside
    EXPECT_EQ(matcher.IsForegroundAt({150, 110, 180, 140}), 0); // centre block (41, 31): outside
    pictures.Context()->SetThirdImage(nullptr);
}

// The content of kBox moved by whole blocks; the search range decides how far it looks (range / 4
// rings: 1 the centre only, 2 the 9 nearest positions, 3 the 25, 4 and more the 49).
TEST(VAHistogramMatcher, SearchFindsTheMovedBoxWithinItsRange)
{
    struct Case {
        int dx;
        int dy;
        int range;
        bool found;
    };
    const Case cases[] = {
        {8, -4, kBlock - 1, false},  {8, -4, 2 * kBlock, false},
        {8, -4, 3 * kBlock, true},   {8, -4, 4 * kBlock, true},
        {12, 12, 3 * kBlock, false}, {12, 12, 4 * kBlock, true},
        {12, 12, 1000, true},        {0, 0, 0, true},
    };
    for (const Case& c : cases) {
        const RECT moved = Moved(kBox, c.dx, c.dy);
        Pictures pictures(Quadrants(kBox), Quadrants(moved));
        auto mask = BlockMask(0xFF);
        pictures.Context()->SetThirdImage(mask.get());
        CVAHistogramMatcher matcher(pictures.Context());
        CVATracePoint out(pictures.Context(), 5, 6, nullptr, FALSE);

        const int result = matcher.Search(kBox, &out, c.range);
        if (c.found) {
            EXPECT_EQ(result, 0) << c.dx << "," << c.dy << " range " << c.range;
            EXPECT_TRUE(SameRect(out.GetRect(), moved)) << c.dx << "," << c.dy << " range " << c.range;
        } else {
            EXPECT_GT(result, 0) << c.dx << "," << c.dy << " range " << c.range;
            EXPECT_FALSE(SameRect(out.GetRect(), moved)) << c.dx << "," << c.dy << " range " << c.range;
        }
        if (c.range < kBlock) {
            // Only the centre was measured: the best box is the box itself.
            EXPECT_TRUE(SameRect(out.GetRect(), kBox));
            EXPECT_EQ(result, matcher.Compare(kBox));
        }
        EXPECT_EQ(out.GetTime(), 5);
        EXPECT_EQ(out.GetId(), 6);
        pictures.Context()->SetThirdImage(nullptr);
    }
}

TEST(VAHistogramMatcher, SearchMeasuresOnlyForegroundPositions)
{
    const RECT corner = Moved(kBox, 12, 12);
    Pictures pictures(Quadrants(kBox), Quadrants(corner));
    CVAHistogramMatcher matcher(pictures.Context());
    CVATracePoint out(pictures.Context(), 0, 0, &kBox, FALSE);

    // Without a block mask, and with one that marks nothing, no position qualifies.
    EXPECT_EQ(matcher.Search(kBox, &out, 100), CVAHistogramMatcher::kNoMatch);
    auto mask = BlockMask(0);
    pictures.Context()->SetThirdImage(mask.get());
    EXPECT_EQ(matcher.Search(kBox, &out, 100), CVAHistogramMatcher::kNoMatch);
    EXPECT_TRUE(SameRect(out.GetRect(), kBox));

    // Only the block of the corner position's centre (92, 72): the 49-position search reaches it,
    // the 25-position one does not.
    *mask->GetAt(92 / kBlock, 72 / kBlock) = 0xFF;
    EXPECT_EQ(matcher.Search(kBox, &out, 3 * kBlock), CVAHistogramMatcher::kNoMatch);
    EXPECT_EQ(matcher.Search(kBox, &out, 4 * kBlock), 0);
    EXPECT_TRUE(SameRect(out.GetRect(), corner));
    pictures.Context()->SetThirdImage(nullptr);
}

// A 16 x 16 box of grey 100 before; after, grey 100 only at the inner boxes of the positions one
// block down-left (-1, 1) and one block up-right (1, -1). Both match exactly; the search order
// visits (-1, 1) first and stops there.
TEST(VAHistogramMatcher, SearchStopsAtTheFirstMatchInItsOrder)
{
    const RECT box = {60, 40, 76, 56};
    std::vector<BYTE> after = MakeFlatYV12(kWidth, kHeight, 10);
    PaintLumaBox(after, kWidth, kHeight, {60, 48, 68, 56}, 100); // inner box of box + (-4, 4)
    PaintLumaBox(after, kWidth, kHeight, {68, 40, 76, 48}, 100); // inner box of box + (4, -4)
    Pictures pictures(MakeFlatYV12(kWidth, kHeight, 100), after);
    auto mask = BlockMask(0xFF);
    pictures.Context()->SetThirdImage(mask.get());
    CVAHistogramMatcher matcher(pictures.Context());
    CVATracePoint out(pictures.Context(), 0, 0, nullptr, FALSE);

    EXPECT_EQ(matcher.Search(box, &out, 4 * kBlock), 0);
    EXPECT_TRUE(SameRect(out.GetRect(), Moved(box, -4, 4)));

    // The order itself: the centre, the eight neighbours column by column, then the rings at
    // distance 2 (16 positions) and 3 (24), each position once.
    const auto& order = CVAHistogramMatcher::GetSearchOrder();
    const int ring1[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 0}, {1, 1}};
    EXPECT_EQ(order[0].dx, 0);
    EXPECT_EQ(order[0].dy, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(order[1 + i].dx, ring1[i][0]) << i;
        EXPECT_EQ(order[1 + i].dy, ring1[i][1]) << i;
    }
    bool seen[7][7] = {};
    for (int i = 0; i < CVAHistogramMatcher::kMaxSearchPositions; ++i) {
        const int ring = std::max(std::abs(order[i].dx), std::abs(order[i].dy));
        EXPECT_EQ(ring, i == 0 ? 0 : i < 9 ? 1 : i < 25 ? 2 : 3) << i;
        EXPECT_FALSE(seen[order[i].dx + 3][order[i].dy + 3]) << i;
        seen[order[i].dx + 3][order[i].dy + 3] = true;
    }
    pictures.Context()->SetThirdImage(nullptr);
}

// A 16 x 16 box of grey 100 before (threshold (50 x 64) >> 8 = 12 raw counts). After: the inner
// box of the position (1, 1) all grey 100 (an exact match), and that of (-1, -1), visited before
// it, grey 100 but for 5 pixels (a difference of 10). The first is taken at the default
// sensitivity; with sensitivity 0 no position ends the search and the best one wins.
TEST(VAHistogramMatcher, SearchStopsBelowTheSensitivityThreshold)
{
    const RECT box = {60, 40, 76, 56};
    std::vector<BYTE> after = MakeFlatYV12(kWidth, kHeight, 10);
    PaintLumaBox(after, kWidth, kHeight, {68, 48, 76, 56}, 100); // inner box of box + (4, 4)
    PaintLumaBox(after, kWidth, kHeight, {60, 40, 68, 48}, 100); // inner box of box + (-4, -4)
    PaintLumaBox(after, kWidth, kHeight, {60, 40, 65, 41}, 10);
    struct Case {
        int sensitivity;
        RECT best;
        int result;
    };
    const Case cases[] = {{50, Moved(box, -4, -4), 10 * 256 / 64}, {0, Moved(box, 4, 4), 0}};
    for (const Case& c : cases) {
        Pictures pictures(MakeFlatYV12(kWidth, kHeight, 100), after);
        pictures.Context()->GetConfig()->m_histogramSensitivity = c.sensitivity;
        auto mask = BlockMask(0xFF);
        pictures.Context()->SetThirdImage(mask.get());
        CVAHistogramMatcher matcher(pictures.Context());
        CVATracePoint out(pictures.Context(), 0, 0, nullptr, FALSE);

        EXPECT_EQ(matcher.Search(box, &out, 4 * kBlock), c.result) << c.sensitivity;
        EXPECT_TRUE(SameRect(out.GetRect(), c.best)) << c.sensitivity;
        pictures.Context()->SetThirdImage(nullptr);
    }
}

} // namespace va_histogram_matcher_test
