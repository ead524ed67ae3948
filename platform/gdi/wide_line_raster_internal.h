// Wide solid strokes filled straight into a 32-bit image, without QPainter's stroker.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRegion>

namespace platform::gdi::detail {

// Where a wide stroke lands: the image, the clip region in device coordinates (null: none), the
// offset added to every point (the viewport origin) and the opaque colour written.
struct WideStrokeTarget {
    QImage* image = nullptr;
    const QRegion* clip = nullptr;
    QPoint origin;
    QRgb colour = 0xFF000000u;
};

// Fills the stroke of the polyline `points` (closed: the last point joins the first) drawn with a
// solid pen `width` pixels wide with round caps and round joins: the union of the segments, each
// swept by a disc of diameter `width`. This is what QPainter's aliased raster draws for such a pen,
// near enough pixel for pixel: pixel (x, y) is painted when its sample point
// (x + 0.5 - 1/65536, y + 0.5 - 1/65536) lies in the union (the pixel centre, an edge through it
// counting for the pixel right of or below it), and the straight sides of each segment's band run
// between corners held in 1/64 pixel, as the outline the stroker builds is. (The stroker's round
// parts are short straight pieces, and its rasterizer steps along edges in fixed point: pixels
// whose centre lies within about a hundredth of a pixel of the outline can still differ.) Segments
// of no length add nothing, so a figure of one point draws nothing, as with the stroker. Writes
// colour | 0xFF000000 into the pixels within the image and the clip.
//
// False, having drawn nothing, when this cannot be done here: the image is not RGB32, ARGB32 or
// ARGB32_Premultiplied (or has a device pixel ratio other than 1), the width is below 2 or above
// kWideStrokeMaxWidth, or a point lies beyond kWideStrokeCoordinateLimit of the origin of the
// device.
bool FillWideStroke(const WideStrokeTarget& target, const QPoint* points, int count, bool closed, int width);

inline constexpr int kWideStrokeCoordinateLimit = 1 << 20;
inline constexpr int kWideStrokeMaxWidth = 64;

} // namespace platform::gdi::detail
