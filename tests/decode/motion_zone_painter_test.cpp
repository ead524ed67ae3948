/*
 * Checks CMotionZonePainter, which turns a 22-column grid of per-cell motion levels into marked,
 * filled and empty cells and draws corner marks around each marked region onto a luma plane. The
 * helpers build grids in the 15-row and 18-row layouts and work out each corner mark's pixels
 * without using the painter. They then assemble the whole expected plane, so tests can compare it
 * with the painted one byte for byte. A painter keeps its row mode between Paint calls, so tests
 * that depend on the mode use a fresh instance or a fixed sequence of calls. Cell classes are read
 * back through GetCellMark after each Paint.
 */
#include "decode/motion_zone_painter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace {

// Grid width in cells. The row count is 15 or 18 depending on the painter's mode, and in either
// layout cell (column, row) sits at byte row * 22 + column.
constexpr int kColumns = 22;

using Grid = std::array<BYTE, CMotionZonePainter::kGridBytes>;

// A grid of the 15-row kind: no motion, last three rows filled with 0x80.
Grid ShortGrid()
{
    Grid grid{};
    // Rows 15 to 17 start at byte 15 * 22 = 330. Having every one of their bytes at 0x80 is what
    // keeps the painter in 15-row mode, as the row-mode test shows.
    std::fill(grid.begin() + 15 * kColumns, grid.end(), static_cast<BYTE>(0x80));
    return grid;
}

// An 18-row grid without motion.
Grid FullGrid()
{
    return Grid{};
}

void SetCell(Grid& grid, int column, int row, BYTE level)
{
    // The grid is row-major, so the last cell of an 18-row grid, (21, 17), is byte 17 * 22 + 21 =
    // 395.
    grid[static_cast<size_t>(row * kColumns + column)] = level;
}

// Picks one of a cell's four corners; top and left choose the edges that the two strokes run
// along.
struct Corner {
    int column;
    int row;
    bool top;
    bool left;
};

// The pixels of one corner mark as the grid layout defines them: two strokes of (cell width + 4) / 8
// pixels, half a cell less one long (at least one), along the cell's edges, kept inside the cell.
std::set<std::pair<int, int>> CornerPixels(int cellWidth, int cellHeight, const Corner& corner)
{
    // Worked example for an 8 x 9 cell: thickness is (8 + 4) / 8 = 1, horizontal length is 8 / 2 -
    // 1 = 3 and vertical length is 9 / 2 - 1 = 3, so the top-left mark covers (0..2, 0) and (0,
    // 0..2). For 16 x 16 cells the strokes are 2 thick and 7 long.
    std::set<std::pair<int, int>> pixels;
    const int x0 = corner.column * cellWidth;
    const int y0 = corner.row * cellHeight;
    const int thickness = (cellWidth + 4) / 8;
    auto add = [&](int x, int y, int w, int h) {
        // Clamping both ranges to the cell stops a stroke that is thicker than the cell, such as 4
        // rows in a 2-row cell, from spilling into its neighbours.
        for (int py = std::max(y, y0); py < std::min(y + h, y0 + cellHeight); ++py) {
            for (int px = std::max(x, x0); px < std::min(x + w, x0 + cellWidth); ++px) {
                pixels.insert({px, py});
            }
        }
    };
    // A cell 2 or 3 pixels wide gets no horizontal stroke at all. Width 1 still gets a one-pixel
    // stroke, because the length is raised to at least 1.
    if (cellWidth != 2 && cellWidth != 3) {
        const int length = std::max(cellWidth / 2 - 1, 1);
        // Right-hand strokes start half a cell plus one in, so for width 8 the stroke covers x0 +
        // 5 to x0 + 7 and ends on the cell's right edge. Bottom strokes sit in the last thickness
        // rows.
        add(corner.left ? x0 : x0 + cellWidth / 2 + 1, corner.top ? y0 : y0 + cellHeight - thickness, length,
            thickness);
    }
    if (cellHeight != 2 && cellHeight != 3) {
        const int length = std::max(cellHeight / 2 - 1, 1);
        // The vertical stroke is thickness wide and sits flush with the left or right edge. Bottom
        // corners start at half the height plus one, so for height 9 the stroke covers y0 + 5 to
        // y0 + 7.
        add(corner.left ? x0 : x0 + cellWidth - thickness, corner.top ? y0 : y0 + cellHeight / 2 + 1,
            thickness, length);
    }
    return pixels;
}

// Owns a row-major width * height luma plane filled with one value; At does no bounds checking.
struct Picture {
    int width;
    int height;
    std::vector<BYTE> luma;

    Picture(int w, int h, BYTE fill) : width(w), height(h), luma(static_cast<size_t>(w * h), fill) {}
    BYTE& At(int x, int y) { return luma[static_cast<size_t>(y * width + x)]; }
};

// The expected plane: background everywhere, value on the pixels of the given corners.
std::vector<BYTE> Expected(const Picture& background, int rows, const std::vector<Corner>& corners,
                           BYTE value)
{
    // Starts from a copy of the untouched plane, so any pixel the painter changes outside a mark
    // makes the comparison fail.
    std::vector<BYTE> expected = background.luma;
    // Cell sizes come from integer division: 352 / 22 = 16 and 288 / 18 = 16. In 15-row mode 288 /
    // 15 = 19, which leaves the bottom three rows outside every cell.
    const int cellWidth = background.width / kColumns;
    const int cellHeight = background.height / rows;
    for (const Corner& corner : corners) {
        for (const auto& [x, y] : CornerPixels(cellWidth, cellHeight, corner)) {
            expected[static_cast<size_t>(y * background.width + x)] = value;
        }
    }
    return expected;
}

// The four marks that a marked cell gets when it forms a region on its own.
std::vector<Corner> AllCorners(int column, int row)
{
    return {{column, row, true, true},
            {column, row, true, false},
            {column, row, false, true},
            {column, row, false, false}};
}

TEST(MotionZonePainter, LoneCellOnSmallPictureGetsFourOneLineCorners)
{
    // 176 x 144 with 15 rows: cells 8 x 9, strokes 1 pixel thick, 3 long.
    Picture picture(176, 144, 16);
    // The dark background of 16 makes the marks come out white (255). Level 50 against threshold
    // 10 marks only cell (0, 0).
    Grid grid = ShortGrid();
    SetCell(grid, 0, 0, 50);
    CMotionZonePainter painter;
    EXPECT_EQ(painter.Paint(picture.luma.data(), grid.data(), 10, 176, 144), 1);

    // These are the CornerPixels of an 8 x 9 cell. Where two strokes of a corner overlap, as at
    // (0, 0) and (7, 0), the pixel is listed once.
    const std::set<std::pair<int, int>> white = {
        {0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2},         // top-left
        {5, 0}, {6, 0}, {7, 0}, {7, 1}, {7, 2},         // top-right
        {0, 8}, {1, 8}, {2, 8}, {0, 5}, {0, 6}, {0, 7}, // bottom-left
        {5, 8}, {6, 8}, {7, 8}, {7, 5}, {7, 6}, {7, 7}, // bottom-right
    };
    for (int y = 0; y < 144; ++y) {
        for (int x = 0; x < 176; ++x) {
            // Every other pixel must keep the background value, including the rows below the last
            // full cell row.
            const BYTE expected = white.count({x, y}) != 0 ? 255 : 16;
            ASSERT_EQ(picture.At(x, y), expected) << "pixel " << x << "," << y;
        }
    }
}

// One outline scenario: the cells given a level above the threshold, the corner marks that must
// appear, and the unmarked cells the painter must report as kFilled.
struct OutlineCase {
    const char* name;
    std::vector<std::pair<int, int>> cells; // marked cells (column, row)
    std::vector<Corner> corners;            // corners drawn
    std::vector<std::pair<int, int>> filled;
};

TEST(MotionZonePainter, OutlinesFollowTheRegionAndFillHoles)
{
    // Corners appear only at the outer corners of each closed region, and adjoining cells share
    // none. The ring's centre and the diagonal pair's two empty neighbours become filled, and a
    // one-cell gap between marked cells is bridged. A two-cell gap leaves two separate regions
    // with four corners each.
    const std::vector<OutlineCase> cases = {
        {"lone cell far from others", {{10, 7}}, AllCorners(10, 7), {}},
        {"two cells side by side",
         {{4, 3}, {5, 3}},
         {{4, 3, true, true}, {4, 3, false, true}, {5, 3, true, false}, {5, 3, false, false}},
         {}},
        {"two cells one above the other",
         {{4, 3}, {4, 4}},
         {{4, 3, true, true}, {4, 3, true, false}, {4, 4, false, true}, {4, 4, false, false}},
         {}},
        {"ring around one empty cell",
         {{2, 2}, {3, 2}, {4, 2}, {2, 3}, {4, 3}, {2, 4}, {3, 4}, {4, 4}},
         {{2, 2, true, true}, {4, 2, true, false}, {2, 4, false, true}, {4, 4, false, false}},
         {{3, 3}}},
        {"diagonal pair closes into a square",
         {{7, 5}, {8, 6}},
         {{7, 5, true, true}, {8, 5, true, false}, {7, 6, false, true}, {8, 6, false, false}},
         {{7, 6}, {8, 5}}},
        {"a one-cell gap closes",
         {{1, 1}, {3, 1}},
         {{1, 1, true, true}, {1, 1, false, true}, {3, 1, true, false}, {3, 1, false, false}},
         {{2, 1}}},
        {"a two-cell gap stays open",
         {{1, 1}, {4, 1}},
         [] {
             // The two cells form two independent lone regions, so each gets all four corners.
             std::vector<Corner> corners = AllCorners(1, 1);
             for (const Corner& corner : AllCorners(4, 1)) {
                 corners.push_back(corner);
             }
             return corners;
         }(),
         {}},
    };
    for (const OutlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 352 x 288 with 18 rows: cells 16 x 16, strokes 2 pixels thick.
        const Picture background(352, 288, 40);
        Picture picture = background;
        Grid grid = FullGrid();
        for (const auto& [column, row] : c.cells) {
            // 0x7F is the largest seven-bit level, above the threshold of 100 used below.
            SetCell(grid, column, row, 0x7F);
        }
        CMotionZonePainter painter;
        painter.Paint(picture.luma.data(), grid.data(), 100, 352, 288);
        // An all-zero grid has no 0x80 bytes in its last rows, so a fresh painter switches to 18
        // rows.
        EXPECT_EQ(painter.GetRowCount(), 18);
        EXPECT_EQ(picture.luma, Expected(background, 18, c.corners, 255));
        // Every cell is checked, so an extra filled or marked cell anywhere fails the case.
        for (int column = 0; column < kColumns; ++column) {
            for (int row = 0; row < 18; ++row) {
                int expected = CMotionZonePainter::kEmpty;
                if (std::find(c.cells.begin(), c.cells.end(), std::make_pair(column, row)) != c.cells.end()) {
                    expected = CMotionZonePainter::kMarked;
                } else if (std::find(c.filled.begin(), c.filled.end(), std::make_pair(column, row)) !=
                           c.filled.end()) {
                    expected = CMotionZonePainter::kFilled;
                }
                EXPECT_EQ(painter.GetCellMark(column, row), expected) << column << "," << row;
            }
        }
    }
}

TEST(MotionZonePainter, LevelIsLowSevenBitsAndThresholdZeroMarksAll)
{
    struct Case {
        BYTE level;
        int threshold;
        bool marked;
    };
    // Only the low seven bits count, and a level equal to the threshold marks. For example, 0x85
    // gives 5 >= 5, 0x84 gives 4 < 5, 0x80 gives 0 < 1 and 0xFF gives 127 >= 127.
    const Case cases[] = {
        {0x85, 5, true},   {0x84, 5, false}, {0x05, 5, true},
        {0xFF, 127, true}, {0x80, 1, false}, {0x00, 0, true},
    };
    for (const Case& c : cases) {
        Grid grid = FullGrid();
        SetCell(grid, 9, 9, c.level);
        CMotionZonePainter painter;
        // A null luma pointer still updates the marks, so cell classes can be checked without a
        // picture.
        painter.Paint(nullptr, grid.data(), c.threshold, 352, 288);
        EXPECT_EQ(painter.GetCellMark(9, 9) == CMotionZonePainter::kMarked, c.marked)
            << "level " << int(c.level) << " threshold " << c.threshold;
    }

    // Threshold 0: every cell is marked and only the four outer corners of the grid are drawn.
    const Picture background(352, 288, 40);
    Picture picture = background;
    Grid grid = FullGrid();
    CMotionZonePainter painter;
    // With threshold 0 even zero levels mark. The whole grid then forms one region, and only its
    // four outer corners are drawn.
    painter.Paint(picture.luma.data(), grid.data(), 0, 352, 288);
    for (int column = 0; column < kColumns; ++column) {
        for (int row = 0; row < 18; ++row) {
            ASSERT_EQ(painter.GetCellMark(column, row), CMotionZonePainter::kMarked);
        }
    }
    EXPECT_EQ(
        picture.luma,
        Expected(background, 18,
                 {{0, 0, true, true}, {21, 0, true, false}, {0, 17, false, true}, {21, 17, false, false}},
                 255));
}

TEST(MotionZonePainter, FifteenRowGridsUntilAGridUsesTheLastRows)
{
    CMotionZonePainter painter;
    // A new painter begins in 15-row mode before it has seen any grid.
    EXPECT_TRUE(painter.IsFifteenRowMode());

    // All 0x80 in the last rows: 15 rows; their cells are never marked, even at threshold 0.
    const Picture background(352, 288, 40);
    Picture picture = background;
    Grid shortGrid = ShortGrid();
    SetCell(shortGrid, 5, 14, 90);
    // In 15-row mode the 288-pixel height gives 19-pixel cells, so cell (5, 14) spans rows 266 to
    // 284.
    painter.Paint(picture.luma.data(), shortGrid.data(), 50, 352, 288);
    EXPECT_EQ(painter.GetRowCount(), 15);
    EXPECT_EQ(picture.luma, Expected(background, 15, AllCorners(5, 14), 255));
    // Threshold 0 would mark row 15 of an 18-row grid, so kEmpty there shows that those rows are
    // not read at all.
    painter.Paint(nullptr, shortGrid.data(), 0, 352, 288);
    EXPECT_EQ(painter.GetCellMark(0, 15), CMotionZonePainter::kEmpty);
    EXPECT_EQ(painter.GetCellMark(0, 14), CMotionZonePainter::kMarked);

    // Any other byte there switches to 18 rows for good.
    Grid usedGrid = ShortGrid();
    // A 0x81 in the grid's last byte is enough to switch modes; the painter then stays in 18-row
    // mode.
    SetCell(usedGrid, 21, 17, 0x81);
    painter.Paint(nullptr, usedGrid.data(), 50, 352, 288);
    EXPECT_FALSE(painter.IsFifteenRowMode());
    EXPECT_EQ(painter.GetRowCount(), 18);

    picture = background;
    // The 15-row grid is now read as 18 rows. Its 0x80 bytes have level 0, below 50, so only cell
    // (5, 14) is marked, and it is drawn with 16-pixel cells.
    painter.Paint(picture.luma.data(), shortGrid.data(), 50, 352, 288);
    EXPECT_EQ(painter.GetRowCount(), 18);
    EXPECT_EQ(picture.luma, Expected(background, 18, AllCorners(5, 14), 255));

    // A new painter starts in 15-row mode again.
    CMotionZonePainter fresh;
    fresh.Paint(nullptr, shortGrid.data(), 50, 352, 288);
    EXPECT_EQ(fresh.GetRowCount(), 15);
}

TEST(MotionZonePainter, CornerColourFollowsTheBrightShareOfItsPixels)
{
    // 176 x 144, 15 rows: the top-left corner of cell (0, 0) visits (0..2, 0) and (0, 0..2), six
    // visits with (0, 0) counted twice. Black when some pixel is above 195 and all / bright <= 2.
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> bright;
        BYTE brightValue;
        BYTE expected;
    };
    // Traced visits: with only (0, 0) bright, 2 of the 6 visits are bright and 6 / 2 = 3 > 2, so
    // the mark stays white. Adding (1, 0) gives 3 of 6 and 6 / 3 = 2, which turns the mark black.
    const Case cases[] = {
        {"dark picture", {}, 0, 255},
        {"all bright", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}}, 250, 0},
        {"corner pixel only (2 of 6)", {{0, 0}}, 250, 255},
        {"corner pixel and one more (3 of 6)", {{0, 0}, {1, 0}}, 250, 0},
        {"three without the corner (3 of 6)", {{1, 0}, {2, 0}, {0, 1}}, 250, 0},
        {"two without the corner (2 of 6)", {{1, 0}, {0, 1}}, 250, 255},
        {"195 is not bright", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}}, 195, 255},
        {"196 is bright", {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}}, 196, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(176, 144, 16);
        for (const auto& [x, y] : c.bright) {
            picture.At(x, y) = c.brightValue;
        }
        Grid grid = ShortGrid();
        // Level 60 meets threshold 60, so only cell (0, 0) is marked.
        SetCell(grid, 0, 0, 60);
        CMotionZonePainter painter;
        painter.Paint(picture.luma.data(), grid.data(), 60, 176, 144);
        // The whole mark takes one colour, so every one of its pixels is checked against the same
        // value, including the bright ones that were overwritten.
        for (const auto& [x, y] : CornerPixels(8, 9, {0, 0, true, true})) {
            EXPECT_EQ(picture.At(x, y), c.expected) << x << "," << y;
        }
    }
}

TEST(MotionZonePainter, StrokesStayInsideTheirCellAndThePlane)
{
    // Cells 32 x 2: strokes 4 pixels thick would reach above and below a 2-row cell.
    const int width = 704;
    const int height = 30; // 15 rows of 2
    // 64 guard bytes of 0xAA before and after the plane catch any write outside it.
    std::vector<BYTE> buffer(static_cast<size_t>(width * height) + 2 * 64, 0xAA);
    BYTE* luma = buffer.data() + 64;
    std::fill(luma, luma + width * height, static_cast<BYTE>(16));
    Grid grid = ShortGrid();
    SetCell(grid, 0, 0, 100);
    SetCell(grid, 21, 14, 100);
    CMotionZonePainter painter;
    // 704 / 22 = 32 and 30 / 15 = 2. The thickness is (32 + 4) / 8 = 4, so horizontal strokes must
    // be clipped to 2 rows, and the 2-pixel cell height drops the vertical strokes.
    painter.Paint(luma, grid.data(), 50, width, height);

    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(buffer[static_cast<size_t>(i)], 0xAA);
        ASSERT_EQ(buffer[buffer.size() - 1 - static_cast<size_t>(i)], 0xAA);
    }
    int painted = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (luma[y * width + x] != 16) {
                // Cell (0, 0) covers x 0..31, y 0..1, and cell (21, 14) covers x 672..703, y
                // 28..29.
                const bool inFirst = x < 32 && y < 2;
                const bool inLast = x >= 21 * 32 && x < 22 * 32 && y >= 28;
                EXPECT_TRUE(inFirst || inLast) << x << "," << y;
                ++painted;
            }
        }
    }
    // Ensures that clipping did not remove the marks entirely.
    EXPECT_GT(painted, 0);
}

TEST(MotionZonePainter, DegenerateInputPaintsNothing)
{
    Grid grid = ShortGrid();
    SetCell(grid, 0, 0, 100);
    CMotionZonePainter painter;
    // Pictures narrower than the grid have no cells to draw in.
    std::vector<BYTE> tiny(20 * 20, 16);
    // 20 / 22 gives 0-pixel cells, so nothing is drawn, yet Paint still returns 1.
    EXPECT_EQ(painter.Paint(tiny.data(), grid.data(), 50, 20, 20), 1);
    EXPECT_TRUE(std::all_of(tiny.begin(), tiny.end(), [](BYTE b) { return b == 16; }));
    // Zero and negative sizes, a null grid and a null plane all get the same return value.
    EXPECT_EQ(painter.Paint(tiny.data(), grid.data(), 50, 0, -5), 1);
    EXPECT_EQ(painter.Paint(tiny.data(), nullptr, 50, 20, 20), 1);
    EXPECT_EQ(painter.Paint(nullptr, grid.data(), 50, 352, 288), 1);
    // The last call had a grid but no plane, so it still classified the cells.
    EXPECT_EQ(painter.GetCellMark(0, 0), CMotionZonePainter::kMarked);
}

} // namespace
