#include "analytics/model/va_label_placement.h"

#include "analytics/model/va_label_metrics.h"
#include "analytics/model/va_painter.h"
#include "analytics/overlay/va_overlay.h"
#include "tests/support/footage_offscreen_surface.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_crowd_document.h"
#include "tests/support/va_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace va_label_placement_test {

// The straightforward search the placement must agree with: every place of the grid (origin moved
// inside bounds, the edges of bounds, against either side of every box, each moved inside bounds),
// each against every box; the least covered wins, then the nearest, then the first tried.
LONG End(LONG start, LONGLONG extent)
{
    return static_cast<LONG>(std::clamp<LONGLONG>(start + extent, INT_MIN, INT_MAX));
}

LONG Inside(LONGLONG start, LONG low, LONG high, LONG extent)
{
    return static_cast<LONG>(
        std::max<LONGLONG>(std::min<LONGLONG>(start, static_cast<LONGLONG>(high) - extent), low));
}

LONGLONG Overlap(const RECT& a, const RECT& b)
{
    const LONGLONG width = static_cast<LONGLONG>(std::min(a.right, b.right)) - std::max(a.left, b.left);
    const LONGLONG height = static_cast<LONGLONG>(std::min(a.bottom, b.bottom)) - std::max(a.top, b.top);
    return width > 0 && height > 0 ? width * height : 0;
}

POINT TryEveryPlace(LONG width, LONG height, const POINT& origin, const RECT& bounds,
                    const std::vector<RECT>& avoid, LONGLONG& covered)
{
    const POINT fitted{Inside(origin.x, bounds.left, bounds.right, width),
                       Inside(origin.y, bounds.top, bounds.bottom, height)};
    std::vector<LONGLONG> xs{fitted.x, bounds.left, static_cast<LONGLONG>(bounds.right) - width};
    std::vector<LONGLONG> ys{fitted.y, bounds.top, static_cast<LONGLONG>(bounds.bottom) - height};
    for (const RECT& box : avoid) {
        xs.push_back(box.right);
        xs.push_back(static_cast<LONGLONG>(box.left) - width);
        ys.push_back(box.bottom);
        ys.push_back(static_cast<LONGLONG>(box.top) - height);
    }
    POINT best = fitted;
    LONGLONG bestCovered = -1;
    double bestDistance = 0;
    for (const LONGLONG x : xs) {
        for (const LONGLONG y : ys) {
            const POINT at{Inside(x, bounds.left, bounds.right, width),
                           Inside(y, bounds.top, bounds.bottom, height)};
            const RECT box{at.x, at.y, End(at.x, width), End(at.y, height)};
            LONGLONG area = 0;
            for (const RECT& other : avoid) {
                const LONGLONG part = Overlap(box, other);
                area = part > LLONG_MAX - area ? LLONG_MAX : area + part;
            }
            const double dx = static_cast<double>(at.x) - fitted.x;
            const double dy = static_cast<double>(at.y) - fitted.y;
            const double distance = dx * dx + dy * dy;
            if (bestCovered < 0 || area < bestCovered || (area == bestCovered && distance < bestDistance)) {
                best = at;
                bestCovered = area;
                bestDistance = distance;
            }
        }
    }
    covered = bestCovered;
    return best;
}

struct Scene {
    RECT bounds;
    POINT origin;
    std::vector<RECT> avoid;
    std::vector<SIZE> sizes; // the boxes placed, in turn
};

std::string Describe(const Scene& scene, const SIZE& size)
{
    std::string text = "bounds " + std::to_string(scene.bounds.left) + "," +
                       std::to_string(scene.bounds.top) + "," + std::to_string(scene.bounds.right) + "," +
                       std::to_string(scene.bounds.bottom) + " origin " + std::to_string(scene.origin.x) +
                       "," + std::to_string(scene.origin.y) + " size " + std::to_string(size.cx) + "x" +
                       std::to_string(size.cy) + " avoid";
    for (const RECT& r : scene.avoid) {
        text += " " + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
                "," + std::to_string(r.bottom);
    }
    return text;
}

// Places every size of the scene on its own and with one placer (sizes asked for again included),
// and expects the place and the area covered of the straightforward search; then the first size
// covering the least of all, as a placer finds it on its own and after the sizes were placed.
// Returns how many of the places were clear, and whether none was.
struct Outcome {
    int clear = 0;
    bool noneClear = false;
};
Outcome ExpectSameAsEveryPlace(const Scene& scene)
{
    int clear = 0;
    CVALabelPlacer placer(scene.origin, scene.bounds, scene.avoid);
    size_t firstLeast = 0;
    POINT firstLeastAt{0, 0};
    LONGLONG least = -1;
    for (size_t i = 0; i < scene.sizes.size(); ++i) {
        const SIZE& size = scene.sizes[i];
        LONGLONG expectedCovered = -2;
        const POINT expected =
            TryEveryPlace(size.cx, size.cy, scene.origin, scene.bounds, scene.avoid, expectedCovered);
        if (least < 0 || expectedCovered < least) {
            firstLeast = i;
            firstLeastAt = expected;
            least = expectedCovered;
        }
        LONGLONG covered = -2;
        const POINT at = PlaceLabelBox(size.cx, size.cy, scene.origin, scene.bounds, scene.avoid, covered);
        LONGLONG placerCovered = -2;
        const POINT placed = placer.Place(size.cx, size.cy, placerCovered);
        EXPECT_TRUE(at.x == expected.x && at.y == expected.y && covered == expectedCovered)
            << "placed at " << at.x << "," << at.y << " covering " << covered << ", expected " << expected.x
            << "," << expected.y << " covering " << expectedCovered << "\n"
            << Describe(scene, size);
        EXPECT_TRUE(placed.x == expected.x && placed.y == expected.y && placerCovered == expectedCovered)
            << "the placer: " << placed.x << "," << placed.y << " covering " << placerCovered << "\n"
            << Describe(scene, size);
        clear += expectedCovered == 0 ? 1 : 0;
    }
    for (const bool fresh : {true, false}) {
        CVALabelPlacer freshPlacer(scene.origin, scene.bounds, scene.avoid);
        POINT at{0, 0};
        LONGLONG covered = -2;
        const size_t first = (fresh ? freshPlacer : placer).PlaceFirstLeastCovering(scene.sizes, at, covered);
        EXPECT_TRUE(first == firstLeast && at.x == firstLeastAt.x && at.y == firstLeastAt.y &&
                    covered == least)
            << "first covering the least: size " << first << " at " << at.x << "," << at.y << " covering "
            << covered << ", expected size " << firstLeast << " at " << firstLeastAt.x << ","
            << firstLeastAt.y << " covering " << least << (fresh ? "" : " (the sizes placed before)") << "\n"
            << Describe(scene, scene.sizes[firstLeast]);
    }
    return Outcome{clear, least > 0};
}

// Whole numbers drawn evenly from [low, high], the same sequence for the same seed.
class RandomBetween {
public:
    explicit RandomBetween(unsigned seed) : m_random(seed) {}
    int operator()(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

private:
    std::mt19937 m_random;
};

// Random pictures from a wall's slot to full screen, with up to 42 boxes (texts of objects and
// labels placed before), some reaching out of the picture, some empty, some as large as it; boxes
// larger than the picture; origins inside and outside it.
TEST(VALabelPlacement, SameAsTryingEveryPlaceInRandomPictures)
{
    RandomBetween between(20240305);
    int clear = 0;
    int sizes = 0;
    int noneClear = 0;
    for (int i = 0; i < 32; ++i) {
        Scene scene;
        const int width = std::vector<int>{240, 480, 1920, 60}[static_cast<size_t>(i % 4)];
        const int height = width * 3 / 4;
        const int left = between(-20, 40);
        const int top = between(-20, 40);
        scene.bounds = RECT{left, top, left + width, top + height};
        scene.origin = POINT{between(left - 30, left + width + 30), between(top - 30, top + height + 30)};
        const int count = between(0, i % 2 == 1 ? 6 : 30);
        const int scale = std::max(4, width / 10);
        for (int b = 0; b < count; ++b) {
            const int x = between(left - scale, left + width + scale / 2);
            const int y = between(top - scale, top + height + scale / 2);
            scene.avoid.push_back(RECT{x, y, x + between(-2, scale * 2), y + between(-2, scale)});
        }
        if (i % 2 == 1) {
            // Packed: boxes on a grid over the whole picture, touching, overlapping or leaving
            // narrow gaps.
            const int cellWidth = std::max(2, width / 6);
            const int cellHeight = std::max(2, height / 6);
            for (int x = left; x < left + width; x += cellWidth) {
                for (int y = top; y < top + height; y += cellHeight) {
                    const int jx = x + between(-2, 2);
                    const int jy = y + between(-2, 2);
                    scene.avoid.push_back(
                        RECT{jx, jy, jx + cellWidth + between(-1, 4), jy + cellHeight + between(-1, 4)});
                }
            }
        }
        for (int s = 0; s < 3; ++s) {
            scene.sizes.push_back(SIZE{between(0, width + 20), between(0, height / 2 + 10)});
        }
        scene.sizes.push_back(scene.sizes.front());
        // Sizes that hold each other, as a label's narrower and shortened forms do: a pixel or a
        // few wider or higher than a small one, before it and after it.
        const SIZE small{between(1, width / 3), between(1, height / 6)};
        for (const SIZE grown : {SIZE{1, 0}, SIZE{0, 1}, SIZE{between(0, 9), between(0, 9)}}) {
            scene.sizes.insert(scene.sizes.begin() + between(0, static_cast<int>(scene.sizes.size())),
                               SIZE{small.cx + grown.cx, small.cy + grown.cy});
        }
        scene.sizes.push_back(small);
        sizes += static_cast<int>(scene.sizes.size());
        const Outcome outcome = ExpectSameAsEveryPlace(scene);
        clear += outcome.clear;
        noneClear += outcome.noneClear ? 1 : 0;
    }
    // Both ways were taken often: a clear place found, and the least covered one; and pictures
    // where no size had a clear place, so that the first size covering the least was looked for.
    EXPECT_GT(clear, sizes / 5);
    EXPECT_LT(clear, sizes * 9 / 10);
    EXPECT_GT(noneClear, 5) << clear << " of " << sizes << " clear";
}

// Pictures where places tie: boxes on a regular grid, and boxes set symmetrically about the origin,
// so that several places cover as little or lie as near as each other and the order they are tried
// in decides; a picture packed so full that nothing is clear; boxes placed outside it; and
// coordinates too far out for exact sums, which every place decides.
TEST(VALabelPlacement, SameAsTryingEveryPlaceWhenPlacesTie)
{
    std::vector<Scene> scenes;
    {
        Scene grid{{0, 0, 240, 180}, {100, 80}, {}, {{30, 12}, {60, 24}, {20, 10}, {240, 12}, {11, 11}}};
        for (int x = 0; x < 240; x += 30) {
            for (int y = 0; y < 180; y += 24) {
                grid.avoid.push_back(RECT{x + 4, y + 4, x + 20, y + 14});
            }
        }
        scenes.push_back(grid);
        Scene packed = grid;
        packed.avoid.clear();
        for (int x = -5; x < 240; x += 26) {
            for (int y = -5; y < 180; y += 24) {
                packed.avoid.push_back(RECT{x, y, x + 28, y + 26});
            }
        }
        scenes.push_back(packed);
    }
    {
        // Mirror images about the origin in x, in y and in both.
        Scene mirrored{{0, 0, 400, 300}, {200, 150}, {}, {{40, 20}, {20, 40}, {10, 10}, {100, 60}}};
        for (const RECT& r : {RECT{180, 130, 220, 170}, RECT{150, 140, 170, 160}, RECT{230, 140, 250, 160},
                              RECT{190, 100, 210, 120}, RECT{190, 180, 210, 200}, RECT{120, 90, 140, 110},
                              RECT{260, 190, 280, 210}, RECT{260, 90, 280, 110}, RECT{120, 190, 140, 210}}) {
            mirrored.avoid.push_back(r);
        }
        scenes.push_back(mirrored);
        Scene everywhere = mirrored;
        everywhere.avoid.push_back(RECT{-10, -10, 410, 310});
        scenes.push_back(everywhere);
    }
    // Two clear places as near as each other on either side of a box over the origin: the one
    // against the right edge of the picture comes before the one against the first box, although
    // later boxes (one beyond the picture) reach the same place.
    scenes.push_back(Scene{
        {0, 0, 200, 100}, {100, 50}, {{20, 0, 40, 10}, {80, 0, 160, 100}, {300, 0, 310, 10}}, {{40, 10}}});
    scenes.push_back(
        Scene{{40, 20, 360, 260},
              {355, 255},
              {{-100, -100, -50, -50}, {500, 10, 600, 400}, {30, 200, 45, 240}, {50, 50, 40, 60}},
              {{60, 14}, {400, 20}, {30, 300}}});
    scenes.push_back(Scene{{0, 0, 1 << 22, 1 << 21},
                           {5, 5},
                           {{0, 0, 1 << 21, 1 << 20}, {INT_MIN, 0, INT_MAX, 10}, {10, 20, 30, 40}},
                           {{100, 40}, {1 << 22, 8}}});
    scenes.push_back(Scene{{INT_MIN, INT_MIN, INT_MAX, INT_MAX},
                           {0, 0},
                           {{-5, -5, 5, 5}, {INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX}},
                           {{10, 10}, {INT_MAX, 3}}});
    for (const Scene& scene : scenes) {
        ExpectSameAsEveryPlace(scene);
    }
}

// A memory DC with the labels' bold font of height pixels selected.
struct LabelFontDC {
    explicit LabelFontDC(int height)
    {
        reelo::test::EnsureQtApp();
        dc = CreateCompatibleDC(nullptr);
        font = CreateFont(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Tahoma");
        previous = SelectObject(dc, font);
    }
    ~LabelFontDC()
    {
        SelectObject(dc, previous);
        DeleteObject(font);
        DeleteDC(dc);
    }
    LabelFontDC(const LabelFontDC&) = delete;
    LabelFontDC& operator=(const LabelFontDC&) = delete;

    HDC dc;
    HFONT font;
    HGDIOBJ previous;
};

// A label with room only for one line at the top of its picture: its lines as wide as the picture,
// narrower lines and its shortened forms on two lines all cover the text below; the first form with
// a clear place, its first line shortened, goes there, although forms before it with no clear place
// are as wide or wider.
TEST(VALabelPlacement, TheFirstFormWithAClearPlaceIsTakenAfterLargerOnesWithNone)
{
    const LabelFontDC labelDc(10);
    HDC dc = labelDc.dc;
    const RECT picture{0, 0, 200, 100};
    const CString text("[Platform 07 north stairway queue counter - Active] in 4 out 2");
    const VALabelLayout alone = LayOutLabel(dc, POINT{10, 5}, text, picture, {});
    ASSERT_GE(alone.lines.size(), 2u);
    ASSERT_GT(alone.lineStep, 0);
    // Below a strip one line high, another text.
    const LONG stripBottom = picture.top + 1 + alone.lineStep;
    const std::vector<RECT> below{RECT{picture.left, stripBottom, picture.right, picture.bottom}};
    const VALabelLayout layout = LayOutLabel(dc, POINT{10, 5}, text, picture, below);
    EXPECT_TRUE(layout.clear);
    EXPECT_TRUE(layout.shortened);
    EXPECT_EQ(layout.lines.size(), 1u);
    EXPECT_LE(layout.box.bottom, stripBottom);
    // The first shortened form: as wide as the picture allows, not one of the narrower ones.
    EXPECT_GT(layout.box.right - layout.box.left, (picture.right - picture.left) * 3 / 4);
}

// A label covered wherever it goes, a word short enough for one line at every size: it takes the
// size that covers the least, its word on its one line (its narrower forms, the same line, come after
// it and cover as much).
TEST(VALabelPlacement, ALabelWithNoClearPlaceKeepsItsLines)
{
    const LabelFontDC labelDc(16);
    HDC dc = labelDc.dc;
    const RECT picture{0, 0, 200, 100};
    const CString text("Door");
    const VALabelLayout layout = LayOutLabel(dc, POINT{10, 5}, text, picture, {RECT{-5, -5, 205, 105}});
    EXPECT_FALSE(layout.clear);
    EXPECT_FALSE(layout.shortened);
    ASSERT_EQ(layout.lines.size(), 1u);
    EXPECT_STREQ(layout.lines[0].GetString(), "Door");
    EXPECT_LT(layout.fontSize, 16);
}

// Pictures so packed that no size has a clear place, with boxes of a size tried before boxes a pixel
// wider and a pixel higher than it, and after them: the first size covering the least, where a box
// a pixel larger covers no more than the smaller one at some place (and so comes first) and where
// every place of it covers more, as the straightforward search finds it. Small pictures, so that
// many places tie.
TEST(VALabelPlacement, BoxesAPixelLargerCoverAsTheStraightforwardSearchFinds)
{
    RandomBetween between(20261217);
    int grownFirst = 0;
    int smallerFirst = 0;
    for (int i = 0; i < 60; ++i) {
        Scene scene;
        const int width = between(12, 32);
        const int height = between(9, 24);
        scene.bounds = RECT{0, 0, width, height};
        scene.origin = POINT{between(-4, width + 4), between(-4, height + 4)};
        // Boxes over the whole picture, a few pixels each, on a grid so that no place is left clear
        // for the sizes tried, some leaving gaps a pixel narrower than them.
        const int step = between(3, 6);
        for (int x = 0; x < width; x += step) {
            for (int y = 0; y < height; y += step) {
                scene.avoid.push_back(RECT{x + between(0, 1), y + between(0, 1), x + step + between(-1, 1),
                                           y + step + between(-1, 1)});
            }
        }
        const SIZE small{between(step, std::min(width, 3 * step)), between(step, std::min(height, 3 * step))};
        scene.sizes = {SIZE{small.cx + 1, small.cy}, SIZE{small.cx, small.cy + 1}, small};
        if (i % 3 == 0) {
            std::swap(scene.sizes[0], scene.sizes[1]);
        }
        if (i % 5 == 0) {
            scene.sizes.push_back(SIZE{small.cx + 1, small.cy});
        }
        SCOPED_TRACE(Describe(scene, small));
        const Outcome outcome = ExpectSameAsEveryPlace(scene);
        if (!outcome.noneClear) {
            continue;
        }
        CVALabelPlacer placer(scene.origin, scene.bounds, scene.avoid);
        POINT at{0, 0};
        LONGLONG covered = -1;
        (placer.PlaceFirstLeastCovering(scene.sizes, at, covered) + 1 < scene.sizes.size() ? grownFirst
                                                                                           : smallerFirst)++;
    }
    EXPECT_GT(grownFirst, 5);
    EXPECT_GT(smallerFirst, 5);
}

// Crowded pictures as a wall's slot shows them: texts of every height, lower and higher than the
// boxes placed, piled over each other and over a packed layer so that nothing is clear, and each
// picture's boxes avoided again with the labels placed since added (by a placer that takes the
// edges of those before from another). From one column of places to the next the areas fall by up
// to what the boxes leaving or narrowing covered; the least covered place is the straightforward
// search's however close the fall comes to that. Also with a placer given as before one whose
// boxes are not the first of its own (others, or more), which is then not drawn on.
TEST(VALabelPlacement, LeastCoveredPlacesInCrowdedPicturesAreTheStraightforwardSearchs)
{
    // A box between the origin and the picture's left edge, under all of the box placed at every
    // row (as high as the picture, or as high as the box placed can hold): the areas fall by the
    // whole of its overlap where it ends, to the least. (The box before it only makes a column of
    // places over it.)
    for (const RECT& tall : {RECT{50, 0, 60, 40}, RECT{50, 2, 60, 8}}) {
        ExpectSameAsEveryPlace(Scene{{0, 0, 100, tall.top == 0 ? 40 : 12},
                                     {62, 1},
                                     {{-10, -10, 110, 50}, {45, 0, 52, 1}, tall},
                                     {{10, 10}}});
    }
    RandomBetween between(1712);
    int noneClear = 0;
    for (int i = 0; i < 24; ++i) {
        Scene scene;
        const int width = std::vector<int>{40, 60, 120}[static_cast<size_t>(i % 3)];
        const int height = width * 3 / 4;
        scene.bounds = RECT{0, 0, width, height};
        scene.origin = POINT{between(0, width), between(0, height)};
        const int step = width / 5;
        for (int x = 0; x < width; x += step) {
            for (int y = 0; y < height; y += step) {
                scene.avoid.push_back(RECT{x, y, x + step + between(-1, 1), y + step + between(-1, 1)});
            }
        }
        for (int b = between(4, 16); b > 0; --b) {
            const int x = between(-4, width);
            const int y = between(-4, height);
            scene.avoid.push_back(RECT{x, y, x + between(1, width / 2), y + between(1, height / 3)});
        }
        const SIZE small{between(2, width / 2), between(2, height / 3)};
        scene.sizes = {SIZE{small.cx + 1, small.cy}, small, SIZE{between(2, width), between(2, height)}};
        SCOPED_TRACE(Describe(scene, small));
        noneClear += ExpectSameAsEveryPlace(scene).noneClear ? 1 : 0;

        // The same boxes, and labels since placed, avoided by placers given the first boxes' edges.
        const std::vector<RECT> first = scene.avoid;
        const std::vector<RECT> others{RECT{0, 0, 1, 1}};
        std::vector<RECT> moreBoxes = first;
        moreBoxes.push_back(RECT{0, 0, width, height});
        const std::vector<RECT>& more = moreBoxes;
        for (int label = 0; label < 2; ++label) {
            for (const SIZE& size : scene.sizes) {
                LONGLONG expectedCovered = -2;
                const POINT expected =
                    TryEveryPlace(size.cx, size.cy, scene.origin, scene.bounds, scene.avoid, expectedCovered);
                for (const std::vector<RECT>* given : {&first, &others, &more}) {
                    CVALabelPlacer before(POINT{0, 0}, scene.bounds, *given);
                    CVALabelPlacer placer(scene.origin, scene.bounds, scene.avoid, before);
                    LONGLONG covered = -2;
                    const POINT at = placer.Place(size.cx, size.cy, covered);
                    EXPECT_TRUE(at.x == expected.x && at.y == expected.y && covered == expectedCovered)
                        << "placed at " << at.x << "," << at.y << " covering " << covered << ", expected "
                        << expected.x << "," << expected.y << " covering " << expectedCovered << " with "
                        << scene.avoid.size() - first.size() << " labels after the boxes given "
                        << (given == &first    ? "first"
                            : given == &others ? "other"
                                               : "more");
                }
            }
            const int x = between(0, width);
            const int y = between(0, height);
            scene.avoid.push_back(RECT{x, y, x + between(1, width / 2), y + between(1, height / 4)});
        }
    }
    EXPECT_GT(noneClear, 12);
}

// Whether a box of a size has a clear place inside the picture, every place tried pixel by pixel.
bool ClearPlaceExists(const RECT& bounds, const std::vector<RECT>& boxes, LONG width, LONG height)
{
    for (LONG x = bounds.left; x + width <= bounds.right; ++x) {
        for (LONG y = bounds.top; y + height <= bounds.bottom; ++y) {
            const RECT place{x, y, x + width, y + height};
            if (std::none_of(boxes.begin(), boxes.end(),
                             [&](const RECT& box) { return Overlap(place, box) > 0; })) {
                return true;
            }
        }
    }
    return false;
}

// The room left clear as boxes are added one at a time, in small pictures (boxes reaching out of
// them, empty ones, ones sharing edges): it tells for every size whether a clear place exists as
// trying every place does, and its rectangles are clear and each as large as it can be.
TEST(VALabelPlacement, ClearRoomTellsTheSizesWithAClearPlace)
{
    RandomBetween between(1217);
    int clear = 0;
    int none = 0;
    for (int i = 0; i < 40; ++i) {
        const int left = between(-5, 5);
        const int top = between(-5, 5);
        const RECT bounds{left, top, left + between(1, 24), top + between(1, 18)};
        const LONG width = bounds.right - bounds.left;
        const LONG height = bounds.bottom - bounds.top;
        CVAClearRoom room(bounds);
        std::vector<RECT> boxes;
        for (int b = 0; b < 14; ++b) {
            const int x = between(bounds.left - 4, bounds.right);
            const int y = between(bounds.top - 4, bounds.bottom);
            // Now and then a box sharing an edge with the one before.
            const RECT box = b > 0 && b % 4 == 0 ? RECT{boxes.back().right, boxes.back().top,
                                                        boxes.back().right + between(1, 6), y + between(1, 6)}
                                                 : RECT{x, y, x + between(-1, 9), y + between(-1, 7)};
            boxes.push_back(box);
            room.Add(box);
            SCOPED_TRACE("picture " + std::to_string(i) + " box " + std::to_string(b));
            for (LONG w = 1; w <= width; ++w) {
                for (LONG h = 1; h <= height; ++h) {
                    bool told = false;
                    ASSERT_TRUE(room.Knows(w, h, told));
                    const bool exists = ClearPlaceExists(bounds, boxes, w, h);
                    ASSERT_EQ(told, exists) << w << " x " << h;
                    (exists ? clear : none)++;
                }
            }
            bool told = false;
            EXPECT_FALSE(room.Knows(width + 1, 1, told));
            EXPECT_FALSE(room.Knows(0, 1, told));
            for (const RECT& r : room.GetRects()) {
                ASSERT_TRUE(r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
                            r.bottom <= bounds.bottom && r.left < r.right && r.top < r.bottom);
                ASSERT_TRUE(std::none_of(boxes.begin(), boxes.end(),
                                         [&](const RECT& box) { return Overlap(r, box) > 0; }));
                // No side can move out a pixel and stay clear.
                for (const RECT grown :
                     {RECT{r.left - 1, r.top, r.right, r.bottom}, RECT{r.left, r.top - 1, r.right, r.bottom},
                      RECT{r.left, r.top, r.right + 1, r.bottom},
                      RECT{r.left, r.top, r.right, r.bottom + 1}}) {
                    const bool inside = grown.left >= bounds.left && grown.top >= bounds.top &&
                                        grown.right <= bounds.right && grown.bottom <= bounds.bottom;
                    EXPECT_FALSE(inside && std::none_of(boxes.begin(), boxes.end(), [&](const RECT& box) {
                                     return Overlap(grown, box) > 0;
                                 }));
                }
            }
        }
    }
    EXPECT_GT(clear, 1000);
    EXPECT_GT(none, 1000);
}

// The room keeps exactly the maximal clear rectangles, found by trying every rectangle, when the
// boxes' edges often line up (boxes on a coarse lattice, many sharing an edge with a clear rectangle
// that is not beside them).
TEST(VALabelPlacement, ClearRoomKeepsEveryMaximalRectangleAndNoOther)
{
    RandomBetween between(3107);
    const auto sorted = [](std::vector<RECT> rects) {
        std::sort(rects.begin(), rects.end(), [](const RECT& a, const RECT& b) {
            return std::tie(a.left, a.top, a.right, a.bottom) < std::tie(b.left, b.top, b.right, b.bottom);
        });
        return rects;
    };
    for (int i = 0; i < 30; ++i) {
        const RECT bounds{0, 0, 3 * between(2, 5), 3 * between(2, 4)};
        CVAClearRoom room(bounds);
        std::vector<RECT> boxes;
        for (int b = 0; b < 7; ++b) {
            const int x = 3 * between(-1, 4) + between(0, 1);
            const int y = 3 * between(-1, 3) + between(0, 1);
            boxes.push_back(RECT{x, y, x + 3 * between(1, 2) - between(0, 1), y + 3 * between(1, 2)});
            room.Add(boxes.back());
            const auto clear = [&](const RECT& r) {
                return r.left >= bounds.left && r.top >= bounds.top && r.right <= bounds.right &&
                       r.bottom <= bounds.bottom &&
                       std::none_of(boxes.begin(), boxes.end(),
                                    [&](const RECT& box) { return Overlap(r, box) > 0; });
            };
            std::vector<RECT> maximal;
            for (LONG left = bounds.left; left < bounds.right; ++left) {
                for (LONG top = bounds.top; top < bounds.bottom; ++top) {
                    for (LONG right = left + 1; right <= bounds.right; ++right) {
                        for (LONG bottom = top + 1; bottom <= bounds.bottom; ++bottom) {
                            const RECT r{left, top, right, bottom};
                            if (clear(r) && !clear(RECT{left - 1, top, right, bottom}) &&
                                !clear(RECT{left, top - 1, right, bottom}) &&
                                !clear(RECT{left, top, right + 1, bottom}) &&
                                !clear(RECT{left, top, right, bottom + 1})) {
                                maximal.push_back(r);
                            }
                        }
                    }
                }
            }
            const std::vector<RECT> kept = sorted(room.GetRects());
            ASSERT_EQ(kept.size(), maximal.size()) << "picture " << i << " box " << b;
            for (size_t k = 0; k < kept.size(); ++k) {
                ASSERT_TRUE(std::tie(kept[k].left, kept[k].top, kept[k].right, kept[k].bottom) ==
                            std::tie(maximal[k].left, maximal[k].top, maximal[k].right, maximal[k].bottom))
                    << "picture " << i << " box " << b;
            }
        }
    }
}

// The clear place the room tells is the sweep's, in pictures with many places as near as each
// other (boxes on a grid, set symmetrically about the origin) and in random ones; and when no place
// is clear, neither finds one.
TEST(VALabelPlacement, ClearPlacesFromTheRoomAreTheSweeps)
{
    RandomBetween between(171217);
    int clear = 0;
    int none = 0;
    for (int i = 0; i < 150; ++i) {
        const int width = between(20, 120);
        const int height = between(15, 90);
        const RECT bounds{0, 0, width, height};
        const POINT origin{between(-10, width + 10), between(-10, height + 10)};
        std::vector<RECT> avoid;
        if (i % 2 == 0) {
            const int step = between(6, 20);
            const int size = between(2, step);
            for (int x = between(-3, 3); x < width; x += step) {
                for (int y = between(-3, 3); y < height; y += step) {
                    avoid.push_back(RECT{x, y, x + size, y + size});
                }
            }
        } else {
            for (int b = between(0, 25); b > 0; --b) {
                const int x = between(-10, width);
                const int y = between(-10, height);
                avoid.push_back(RECT{x, y, x + between(-1, 30), y + between(-1, 20)});
            }
            // Mirror images about the origin.
            for (size_t b = 0, count = avoid.size() / 2; b < count; ++b) {
                const RECT& r = avoid[b];
                avoid.push_back(RECT{2 * origin.x - r.right, r.top, 2 * origin.x - r.left, r.bottom});
            }
        }
        CVAClearRoom room(bounds);
        for (const RECT& box : avoid) {
            room.Add(box);
        }
        for (int s = 0; s < 4; ++s) {
            const SIZE size{between(1, width), between(1, height / 2)};
            CVALabelPlacer swept(origin, bounds, avoid);
            CVALabelPlacer told(origin, bounds, avoid);
            POINT sweptAt{-1, -1};
            POINT toldAt{-2, -2};
            const bool sweptClear = swept.PlaceClear(size.cx, size.cy, sweptAt);
            const bool toldClear = told.PlaceClear(size.cx, size.cy, toldAt, room);
            ASSERT_EQ(toldClear, sweptClear) << i << " size " << size.cx << "x" << size.cy;
            if (sweptClear) {
                ASSERT_TRUE(toldAt.x == sweptAt.x && toldAt.y == sweptAt.y)
                    << i << " size " << size.cx << "x" << size.cy << ": " << toldAt.x << "," << toldAt.y
                    << " against " << sweptAt.x << "," << sweptAt.y;
            }
            // Asked again, the place kept.
            POINT again{-3, -3};
            EXPECT_EQ(told.PlaceClear(size.cx, size.cy, again, room), sweptClear);
            (sweptClear ? clear : none)++;
        }
    }
    EXPECT_GT(clear, 150);
    EXPECT_GT(none, 100);
}

bool SameLabels(const VAPaintLabels& a, const VAPaintLabels& b)
{
    return std::equal(a.labels.begin(), a.labels.end(), b.labels.begin(), b.labels.end(),
                      [](const VADrawnLabel& x, const VADrawnLabel& y) {
                          return x.box.left == y.box.left && x.box.top == y.box.top &&
                                 x.box.right == y.box.right && x.box.bottom == y.box.bottom &&
                                 x.text == y.text && x.ruleLabel == y.ruleLabel && x.fontSize == y.fontSize;
                      });
}

// A picture as crowded as a shop floor (60 people with their dwell times, 12 rules with long names)
// in a wall's slot of sixteen feeds and full screen, drawn frame after frame: each rule's
// label lies inside the picture and clear of every text drawn before it, unless no place of its
// size is clear of them; the next frame draws the same labels without measuring any text again,
// and the same as when every text is measured afresh (not with what was measured for the other
// window's fonts).
TEST(VALabelPlacement, CrowdedFrameLabelsClearWhereTheyCanBeAndTextsMeasuredOnce)
{
    reelo::test::EnsureQtApp();
    const std::vector<BYTE> frame = va_frames::MakeFrameWithXml(va_crowd::CrowdDocument(60, 12), 4096);
    int clear = 0;
    int covering = 0;
    CVALabelMetrics& metrics = CVALabelMetrics::ForThisThread();
    metrics.Clear();
    // Full screen first lays its labels out with the sizes measured for the slot's fonts kept.
    for (const SIZE window : {SIZE{240, 180}, SIZE{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(window.cx) + " x " + std::to_string(window.cy));
        reelo::test::OffscreenSurface surface(window.cx, window.cy);
        CVAOverlay overlay;
        const RECT picture{0, 0, window.cx, window.cy};
        const auto paint = [&] {
            EXPECT_TRUE(overlay.SetFrameData(frame.data(), static_cast<DWORD>(frame.size()), 704, 480));
            overlay.Draw(surface.dc(), &picture);
            return overlay.GetLastDrawnLabels();
        };
        const size_t keptBefore = metrics.GetKeptCount();
        const VAPaintLabels first = paint();
        const size_t measured = metrics.GetKeptCount();
        EXPECT_GT(measured, keptBefore);
        const VAPaintLabels next = paint();
        EXPECT_EQ(metrics.GetKeptCount(), measured) << "texts measured again";
        EXPECT_TRUE(SameLabels(next, first));
        metrics.Clear();
        EXPECT_TRUE(SameLabels(paint(), first)) << "measured afresh";
        // Nothing laid out from the sizes cleared is kept either: every text is measured again.
        EXPECT_GE(metrics.GetKeptCount(), measured - keptBefore);

        std::vector<RECT> before;
        int ruleLabels = 0;
        for (const VADrawnLabel& label : first.labels) {
            if (label.ruleLabel) {
                ++ruleLabels;
                SCOPED_TRACE(label.text.GetString());
                const RECT& box = label.box;
                EXPECT_TRUE(box.left >= picture.left && box.top >= picture.top &&
                            box.right <= picture.right && box.bottom <= picture.bottom);
                LONGLONG covers = 0;
                for (const RECT& other : before) {
                    covers += Overlap(box, other);
                }
                if (covers == 0) {
                    ++clear;
                } else {
                    // Covering something: no place of the grid for a box of its size is clear.
                    ++covering;
                    LONGLONG least = -1;
                    TryEveryPlace(box.right - box.left, box.bottom - box.top, POINT{box.left, box.top},
                                  picture, before, least);
                    EXPECT_GT(least, 0);
                }
            }
            before.push_back(label.box);
        }
        EXPECT_EQ(ruleLabels, 12);
    }
    // The crowd leaves some labels a clear place, and none to others.
    EXPECT_GT(clear, 0);
    EXPECT_GT(covering, 0);
}

} // namespace va_label_placement_test
