// The region a polygon covers, built in time proportional to its height.
#pragma once

#include "platform/gdi/gdi_types.h"

#include <QRegion>

namespace platform::gdi::detail {

// The pixels of a closed polygon (the last point joins the first) under the winding rule, or the
// alternate (even-odd) rule when winding is false: row y holds the pixels x whose point (x, y) lies
// inside, an edge counting for the rows from its upper end up to, not including, its lower end and
// a crossing at x counting from pixel ceil(x) on. That is the X11 scan conversion Qt's polygon
// regions use, pixel for pixel; Qt's own builder, though, takes time growing with the square of
// the polygon's height (seconds for a few thousand rows).
QRegion PolygonRegion(const POINT* points, int count, bool winding);

} // namespace platform::gdi::detail
