// CVAMotionEstimator: where an 8 x 8 block of the previous analysis picture moved to in the current
// one, found by the smallest sum of absolute differences over a search window, and the drawing of
// the resulting motion vector.
#pragma once

#include "analytics/image/va_search_rings.h"
#include "analytics/model/va_component.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

// The outcome of one block's search.
struct VAMotionResult {
    int x = 0; // the block's top-left pixel
    int y = 0;
    int dx = 0; // the best displacement
    int dy = 0;
    int sad = 0x7FFFFFFF; // its sum of absolute differences; 0x7FFFFFFF before any candidate
};

class CVAMotionEstimator : public CVAComponent {
public:
    static constexpr int kBlockSize = 8;

    explicit CVAMotionEstimator(CVAContext* context);

    // Searches where the previous picture's 8 x 8 block at (x, y) lies in the current picture,
    // within range pixels each way and never beyond the picture, by SpiralSearch. The result starts
    // at the block with no displacement and no candidate; nothing more happens without both
    // pictures of the frame size or when the block does not lie inside the picture.
    void EstimateAt(VAMotionResult* result, int range, int x, int y) const;

    // The candidates are the 8 x 8 blocks at origin + dy x W + dx, both blocks with row step W; a
    // candidate replaces the best one only when its cost is strictly smaller, so the first best in
    // search order wins. The caller keeps every candidate inside the picture.
    // Raster order: dy from firstDy to lastDy inclusive, dx from firstDx up to but not including
    // endDx.
    void FullSearch(const BYTE* block, const BYTE* origin, int firstDx, int firstDy, int endDx, int lastDy,
                    VAMotionResult* result) const;
    // Ring order (WalkSearchRings) out to the largest of dxMax, -dxMin, dyMax and -dyMin, testing
    // the positions inside [dxMin, dxMax] x [dyMin, dyMax]; the zero displacement is not tested.
    void SpiralSearch(const BYTE* block, const BYTE* origin, int dxMin, int dyMin, int dxMax, int dyMax,
                      VAMotionResult* result) const;

    // A line from the block's position to the position moved by the displacement, both mapped from
    // the W x H frame into the display rectangle; the caller selects the pen.
    void DrawMotionVector(HDC dc, const RECT& display, const VAMotionResult& result) const;

private:
    void Test(const BYTE* block, const BYTE* origin, int dx, int dy, VAMotionResult* result) const;
};
