// Where a decoded picture lands in a window and which part of it is shown: fitting a picture into a
// destination while keeping its display aspect, mapping a digital-zoom region of the window back to
// the source picture, snapping rectangles to even coordinates for planar 4:2:0 copies, and drawing a
// 24-bit picture into a DC with black borders around it.
//
// Rectangles are right/bottom exclusive; every division truncates towards zero. No function divides
// by a zero size: a zero picture or window size gives the documented fallback instead.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

// Maps input (may be null) from a reference space to a target space, edge by edge. A null or empty
// input, or a zero reference size, gives the whole target (0, 0, targetWidth, targetHeight).
void ScaleRect(RECT* output, const RECT* input, LONG targetWidth, LONG targetHeight, LONG referenceWidth,
               LONG referenceHeight);

// Fills the destination and source rectangles of one picture blit. On entry destination's left and
// top are the placement offset. region (may be null) is a zoom region in window coordinates; when it
// reaches outside the window the caller's copy is emptied (this call still uses it). With
// keepAspect the picture is letterboxed by its display aspect (352/704/720/960-wide recorder formats
// have fixed aspect heights; foldPalHeights gives PAL formats the NTSC aspect). flipSource mirrors the
// source rows for bottom-up bitmaps. All outputs, and the region, are snapped with AlignRectEven.
void ComputeVideoRects(RECT* destination, RECT* source, RECT* region, LONG sourceWidth, LONG sourceHeight,
                       LONG destinationWidth, LONG destinationHeight, BOOL keepAspect, BOOL flipSource,
                       BOOL foldPalHeights);

// Snaps rect (may be null) in place for 4:2:0 data: even left, top, right and bottom, and a width
// that is a multiple of 4 (by moving left). A rectangle too small for that becomes empty; it is
// never inverted.
void AlignRectEven(RECT* rect);

// Mirrors rect top to bottom within height, in place, clamped to 0..height.
void FlipRectVertically(RECT* rect, LONG height);

// Shrinks rect to the picture's aspect, centred. 704- and 960-wide pictures 240 or 288 high are
// single fields and count as twice as high. A non-empty rectangle stays at least one pixel wide and
// high.
void FitRectToAspect(RECT* rect, LONG sourceWidth, LONG sourceHeight);

// Draws a DIB into dc at destination from the source rectangle of the picture, painting black the
// parts of (0, 0, fullWidth, fullHeight) around destination unless bordersOff. flipDestination
// mirrors the picture top to bottom. 24-bit rows are read tightly packed (width * 3 bytes) unless
// header->biSizeImage gives the size of rows padded to 4 bytes; tightly packed rows whose length is
// not a multiple of 4 are padded before drawing. Returns the StretchDIBits result (0 on failure).
int DrawDIBLetterboxed(HDC dc, const void* bits, const BITMAPINFOHEADER* header, const RECT* destination,
                       const RECT* source, LONG fullWidth, LONG fullHeight, BOOL bordersOff,
                       BOOL flipDestination);
