// Outlines of the motion zones over a picture's luma plane.
//
// The recorders store with each frame a 396-byte motion grid: one level per cell of a 22-column grid
// of 18 rows, cell (column c, row r) at byte r * 22 + c, the level in the low 7 bits (bit 7 is
// ignored). Recorders with 15-row grids fill the last three rows (bytes 330..395) with 0x80.
//
// Cells whose level reaches the threshold are marked, small holes between marked cells are filled,
// and every exposed corner of a marked region gets an L-shaped mark inside its cell: white, or black
// over bright picture areas.
#pragma once

#include "platform/win32/win_types.h"

class CMotionZonePainter {
public:
    static constexpr int kGridBytes = 396;
    static constexpr int kColumns = 22;
    static constexpr int kMaxRows = 18;
    static constexpr int kShortRows = 15;

    enum CellMark : int32_t { kEmpty = 0, kMarked = 1, kFilled = 2 };

    CMotionZonePainter();
    virtual ~CMotionZonePainter();

    CMotionZonePainter(const CMotionZonePainter&) = delete;
    CMotionZonePainter& operator=(const CMotionZonePainter&) = delete;

    // Paints the outlines of the cells of grid (kGridBytes bytes) whose level is at least threshold
    // into luma, a plane of width x height bytes with rows of width bytes. Always returns 1; a null
    // plane or grid, or a picture too small to hold a cell, paints nothing.
    int Paint(BYTE* luma, const BYTE* grid, int threshold, int width, int height);

    // State after the last Paint, for callers that show or check it.
    int GetRowCount() const { return m_rowCount; }
    BOOL IsFifteenRowMode() const { return m_fifteenRowMode != 0; }
    int GetCellMark(int column, int row) const;

private:
    void CheckRowMode(const BYTE* grid);
    void MarkCells(const BYTE* grid, int threshold);
    void FillHoles();
    bool ShouldFill(int column, int row) const;
    void DrawOutlines();
    bool IsPresent(int column, int row) const;
    void DrawCorner(int column, int row, bool top, bool left);
    // Visits the pixels of one corner's strokes: counts them when draw is false, sets them to the
    // corner colour when it is true.
    void VisitCorner(int column, int row, bool top, bool left, bool draw);
    void VisitRect(int x, int y, int w, int h, bool draw);

    int m_width = 0;
    int m_height = 0;
    int m_columnCount = kColumns;
    int m_rowCount = kShortRows;
    int m_cellWidth = 0;
    int m_cellHeight = 0;
    int m_cellCount = 0;
    BYTE* m_luma = nullptr;
    int32_t m_fifteenRowMode = 1;
    int32_t m_marks[kColumns][kMaxRows] = {}; // column by column
    BYTE m_cornerColour = 255;
    int m_pixelCount = 0;
    int m_brightCount = 0;
    int m_clipLeft = 0; // the cell being drawn
    int m_clipTop = 0;
};
