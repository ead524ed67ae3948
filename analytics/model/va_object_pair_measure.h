// CVAObjectPairMeasure: how well a candidate detection continues a tracked object. The distance is
// that of the centres of the tracked object's predicted box and the candidate's box; the score is
// 1 + the share of the predicted box the candidate covers when the boxes meet, else the share of the
// predicted box grown by its step tolerance (within the frame) that the candidate covers. Candidates
// are ranked by the score.
#pragma once

#include "analytics/model/va_component.h"

class CVAObject;
class CVATracePoint;

class CVAObjectPairMeasure : public CVAComponent {
public:
    explicit CVAObjectPairMeasure(CVAContext* context);

    // Measures candidate against tracked. An object without points leaves both values 0.
    void Measure(const CVAObject& tracked, const CVAObject& candidate);
    // The same for the tracked object's predicted point and the candidate's current point.
    void Measure(const CVATracePoint& predicted, const CVATracePoint& current);

    double GetDistance() const { return m_distance; }
    double GetScore() const { return m_score; }

private:
    double m_distance = 0;
    double m_score = 0;
};
