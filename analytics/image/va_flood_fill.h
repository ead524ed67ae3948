// The 8-connected flood fill of a grey picture with the bounding rectangle of what it filled.
//
// The fill replaces the connected region of pixels equal to the seed's value (neighbours include
// the diagonals) with a new value. It walks the region a row run at a time with an explicit stack of
// runs in a work buffer the caller allocates once per picture size (GetFloodFill8BufferSize): every
// run is filled as it is pushed, so a run is pushed once and the stack never holds more runs than
// the picture can have (half a row, rounded up, per row). No recursion, no allocation per fill.
#pragma once

#include "platform/win32/win_types.h"

// The filled region's bounding rectangle: left column, top row, width and height in pixels.
struct VAFillRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The work buffer size in bytes for pictures of width x height; 0 for a size outside
// 1..65535 x 1..65535.
int GetFloodFill8BufferSize(int width, int height);

// Fills the region of the seed in picture (rows step bytes apart, width x height pixels) with
// newValue and stores its bounding rectangle. buffer holds at least GetFloodFill8BufferSize(width,
// height) bytes. False, with nothing changed and an empty rectangle, for a seed outside the picture,
// a missing picture or buffer, a step below the width, a size the buffer size refuses, or a seed
// that already has newValue.
BOOL FloodFill8(BYTE* picture, int step, int width, int height, int seedX, int seedY, BYTE newValue,
                VAFillRect* rect, void* buffer);
