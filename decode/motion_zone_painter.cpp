/*
 * Paints the motion-zone outlines in four steps that each Paint call runs in order. CheckRowMode
 * picks the grid height, MarkCells sets cells at or above the threshold, FillHoles marks gaps
 * between them as filled, and DrawOutlines puts a stroke pair at each exposed corner. All steps
 * share the mark array and the cell geometry that Paint sets up. IsPresent treats cells outside
 * the current grid as absent. Each corner is visited twice through VisitCorner and VisitRect:
 * first to count bright pixels and choose black or white, then to draw.
 */
#include "decode/motion_zone_painter.h"

#include <algorithm>
#include <iterator>

namespace {

// Bytes 330..395 hold the last three rows; recorders with 15-row grids fill them with this value.
constexpr int kShortGridEnd = CMotionZonePainter::kShortRows * CMotionZonePainter::kColumns;
constexpr BYTE kUnusedCellByte = 0x80;
// Upper bound on FillHoles passes; a pass that fills nothing ends the loop sooner.
constexpr int kMaxFillPasses = 44;
// Luma above this counts as bright when choosing the colour of a corner.
constexpr int kBrightLuma = 195;

} // namespace

CMotionZonePainter::CMotionZonePainter() = default;

CMotionZonePainter::~CMotionZonePainter() = default;

int CMotionZonePainter::GetCellMark(int column, int row) const
{
    // Bounds are the whole 22 x 18 array, not the current row count; in 15-row mode rows 15 to 17
    // read as kEmpty because Paint clears the whole array.
    if (column < 0 || column >= kColumns || row < 0 || row >= kMaxRows) {
        return kEmpty;
    }
    return m_marks[column][row];
}

int CMotionZonePainter::Paint(BYTE* luma, const BYTE* grid, int threshold, int width, int height)
{
    if (grid == nullptr) {
        return 1;
    }
    // Runs before the geometry below, since the row mode it may switch decides m_rowCount and so
    // the cell height.
    CheckRowMode(grid);

    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    m_columnCount = kColumns;
    m_rowCount = m_fifteenRowMode != 0 ? kShortRows : kMaxRows;
    // Integer division: a 352 x 288 picture gives 16 x 16 cells with 18 rows and 16 x 19 with 15
    // rows. A picture narrower than 22 pixels gives width 0, and then nothing is drawn.
    m_cellWidth = m_width / m_columnCount;
    m_cellHeight = m_height / m_rowCount;
    m_cellCount = m_rowCount * m_columnCount;
    m_luma = luma;

    // Clears every row, including those past m_rowCount, so no mark of an earlier grid survives.
    for (auto& column : m_marks) {
        std::fill(std::begin(column), std::end(column), static_cast<int32_t>(kEmpty));
    }
    MarkCells(grid, threshold);
    FillHoles();
    // Marks and fills are still computed for a null plane, so GetCellMark reflects the grid either
    // way.
    if (m_luma != nullptr && m_cellWidth > 0 && m_cellHeight > 0) {
        DrawOutlines();
    }
    // The caller's plane is not kept past the call.
    m_luma = nullptr;
    return 1;
}

void CMotionZonePainter::CheckRowMode(const BYTE* grid)
{
    // The mode starts on and, once left, is never turned back on. A later 15-row grid is then read
    // with 18 rows; its 0x80 filler has level 0 and is marked only by a threshold of 0 or less.
    if (m_fifteenRowMode == 0) {
        return;
    }
    for (int i = kShortGridEnd; i < kGridBytes; ++i) {
        if (grid[i] != kUnusedCellByte) {
            m_fifteenRowMode = 0;
            return;
        }
    }
}

void CMotionZonePainter::MarkCells(const BYTE* grid, int threshold)
{
    for (int row = 0; row < m_rowCount; ++row) {
        for (int column = 0; column < m_columnCount; ++column) {
            // Bit 7 is masked off, so 0x85 and 0x05 both give level 5.
            const int level = grid[row * kColumns + column] & 0x7F;
            if (level >= threshold) {
                m_marks[column][row] = kMarked;
            }
        }
    }
}

bool CMotionZonePainter::IsPresent(int column, int row) const
{
    // Cells outside the current grid count as absent, which gives regions along the border their
    // outer corners.
    if (column < 0 || column >= m_columnCount || row < 0 || row >= m_rowCount) {
        return false;
    }
    return m_marks[column][row] != kEmpty;
}

bool CMotionZonePainter::ShouldFill(int column, int row) const
{
    const bool up = IsPresent(column, row - 1);
    const bool down = IsPresent(column, row + 1);
    const bool left = IsPresent(column - 1, row);
    const bool right = IsPresent(column + 1, row);
    const bool upLeft = IsPresent(column - 1, row - 1);
    const bool upRight = IsPresent(column + 1, row - 1);
    const bool downLeft = IsPresent(column - 1, row + 1);
    const bool downRight = IsPresent(column + 1, row + 1);

    // A cell is filled when present neighbours lie on opposite sides: left with right or a right
    // diagonal, right with a left diagonal, up with anything below or beside it, down with an
    // upper diagonal or a side. A lone neighbour never fills a cell; left and up together do, by
    // the up rule.
    if (left) {
        if (right || upRight || downRight) {
            return true;
        }
    } else if (right && (upLeft || downLeft)) {
        return true;
    }
    if (up) {
        return down || downLeft || downRight || left || right;
    }
    if (down) {
        return upLeft || upRight || left || right;
    }
    return false;
}

void CMotionZonePainter::FillHoles()
{
    // A cell filled in a pass counts as present for the cells visited after it in the same pass.
    for (int pass = 0; pass < kMaxFillPasses; ++pass) {
        bool changed = false;
        for (int column = 0; column < m_columnCount; ++column) {
            for (int row = 0; row < m_rowCount; ++row) {
                if (m_marks[column][row] == kEmpty && ShouldFill(column, row)) {
                    m_marks[column][row] = kFilled;
                    changed = true;
                }
            }
        }
        if (!changed) {
            break;
        }
    }
}

void CMotionZonePainter::DrawOutlines()
{
    for (int row = 0; row < m_rowCount; ++row) {
        for (int column = 0; column < m_columnCount; ++column) {
            if (m_marks[column][row] == kEmpty) {
                continue;
            }
            const bool up = IsPresent(column, row - 1);
            const bool down = IsPresent(column, row + 1);
            const bool left = IsPresent(column - 1, row);
            const bool right = IsPresent(column + 1, row);
            // A corner is exposed when both side neighbours and the diagonal on that corner are
            // absent, so an isolated cell gets all four corners.
            if (!IsPresent(column - 1, row - 1) && !left && !up) {
                DrawCorner(column, row, true, true);
            }
            if (!IsPresent(column + 1, row - 1) && !right && !up) {
                DrawCorner(column, row, true, false);
            }
            if (!IsPresent(column - 1, row + 1) && !left && !down) {
                DrawCorner(column, row, false, true);
            }
            if (!IsPresent(column + 1, row + 1) && !right && !down) {
                DrawCorner(column, row, false, false);
            }
        }
    }
}

void CMotionZonePainter::DrawCorner(int column, int row, bool top, bool left)
{
    m_pixelCount = 0;
    m_brightCount = 0;
    // The counting pass comes first so the colour is known before any pixel changes.
    VisitCorner(column, row, top, left, false);
    m_cornerColour = 255;
    // Integer division makes this black when bright pixels are more than a third of those visited:
    // 12 pixels with 4 bright give 3 and stay white, with 5 bright give 2 and turn black. The
    // square where the two strokes meet is visited by both and counts twice.
    if (m_brightCount > 0 && m_pixelCount / m_brightCount <= 2) {
        m_cornerColour = 0;
    }
    VisitCorner(column, row, top, left, true);
}

void CMotionZonePainter::VisitCorner(int column, int row, bool top, bool left, bool draw)
{
    const int cellLeft = column * m_cellWidth;
    const int cellTop = row * m_cellHeight;
    m_clipLeft = cellLeft;
    m_clipTop = cellTop;
    // For a 16-pixel cell the thickness is 20 / 8 = 2 and each stroke is 7 long. The right-hand
    // horizontal stroke starts 9 in and ends at the cell edge. Cells under 4 pixels wide get
    // thickness 0 and draw nothing.
    const int thickness = (m_cellWidth + 4) / 8;

    // Cell widths 2 and 3 skip the horizontal stroke, as heights 2 and 3 skip the vertical one
    // below.
    if (m_cellWidth != 2 && m_cellWidth != 3) {
        const int length = std::max(m_cellWidth / 2 - 1, 1);
        const int x = left ? cellLeft : cellLeft + m_cellWidth / 2 + 1;
        const int y = top ? cellTop : cellTop + m_cellHeight - thickness;
        VisitRect(x, y, length, thickness, draw);
    }
    if (m_cellHeight != 2 && m_cellHeight != 3) {
        const int length = std::max(m_cellHeight / 2 - 1, 1);
        const int x = left ? cellLeft : cellLeft + m_cellWidth - thickness;
        const int y = top ? cellTop : cellTop + m_cellHeight / 2 + 1;
        VisitRect(x, y, thickness, length, draw);
    }
}

void CMotionZonePainter::VisitRect(int x, int y, int w, int h, bool draw)
{
    // A stroke never leaves its cell: on very flat cells the thickness, which follows the cell width,
    // can exceed the cell height, and the part outside the cell is cut off. The cell itself always
    // lies inside the plane.
    const int left = std::max(x, m_clipLeft);
    const int top = std::max(y, m_clipTop);
    const int right = std::min(x + w, m_clipLeft + m_cellWidth);
    const int bottom = std::min(y + h, m_clipTop + m_cellHeight);
    for (int py = top; py < bottom; ++py) {
        // Rows are width bytes apart; size_t keeps py * width from overflowing int on large
        // planes.
        BYTE* line = m_luma + static_cast<size_t>(py) * static_cast<size_t>(m_width);
        for (int px = left; px < right; ++px) {
            if (draw) {
                line[px] = m_cornerColour;
            } else {
                ++m_pixelCount;
                if (line[px] > kBrightLuma) {
                    ++m_brightCount;
                }
            }
        }
    }
}
