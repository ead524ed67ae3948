// Small box and state tests the object tracker's rules share.
#pragma once

#include "analytics/model/va_object.h"

#include <algorithm>

namespace va_track {

inline LONGLONG Area(const RECT& r)
{
    return static_cast<LONGLONG>(r.right - r.left) * (r.bottom - r.top);
}

// The object's predicted box; empty without a trace point.
inline RECT PredictedBox(const CVAObject& o)
{
    return o.GetTrace().GetCount() > 0 ? o.GetTrace().GetPredicted().GetRect() : RECT{0, 0, 0, 0};
}

inline bool IsFree(const CVAObject& o)
{
    return o.GetMatchState() == 0;
}

inline bool IsConfirmed(const CVAObject& o)
{
    return o.GetClassification() == CVAObject::Confirmed;
}

inline bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The box with every edge moved into the frame of width x height: what a trace keeps of a box
// that reaches past the picture (a prediction or a window running over an edge).
inline RECT ClampedToFrame(const RECT& box, int width, int height)
{
    const LONG right = std::max(0, width);
    const LONG bottom = std::max(0, height);
    return RECT{std::clamp<LONG>(box.left, 0, right), std::clamp<LONG>(box.top, 0, bottom),
                std::clamp<LONG>(box.right, 0, right), std::clamp<LONG>(box.bottom, 0, bottom)};
}

} // namespace va_track
