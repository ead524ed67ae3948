// CVAObstacleRegions: the obstacles the operator marked (16 x 16 blocks of the 704 x 480 reference
// plane), each kept as the rectangle of its block in frame pixels. An object whose box, grown by a
// margin, reaches the frame border or an obstacle may be hidden behind it rather than gone.
#pragma once

#include "analytics/model/va_component.h"

#include <vector>

class CVATracePoint;

class CVAObstacleRegions : public CVAComponent {
public:
    // One rectangle per block marked in the configuration's obstacle mask.
    explicit CVAObstacleRegions(CVAContext* context);

    // The point's box grown on every side by min(frame width / 15, margin factor x the point's
    // step tolerance, CVATracePoint::GetTolerance) reaches the frame border or overlaps an obstacle
    // rectangle. False without a point.
    BOOL IsAtObstacle(const CVATracePoint* point, int marginFactor) const;
    // The same test on the box as it is.
    BOOL IsAtObstacleNoMargin(const CVATracePoint* point) const;
    // Outlines every obstacle rectangle on the screen (a debugging aid).
    void DrawOnScreen() const;

    const std::vector<RECT>& GetRects() const { return m_rects; }

private:
    BOOL IsBoxAtObstacle(LONGLONG left, LONGLONG top, LONGLONG right, LONGLONG bottom) const;

    std::vector<RECT> m_rects;
};
