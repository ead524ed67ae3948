// CVAObjectPairMeasure: how well a candidate detection continues a tracked object. The distance is
// that of the centres of the tracked object's predicted box and the candidate's box; the score is
// 1 + the share of the predicted box the candidate covers when the boxes meet, else the share of the
// predicted box grown by its step tolerance (within the frame) that the candidate covers. Candidates
// are ranked by the score.
#pragma once

#include "analytics/model/va_component.h"

class CVATracePoint;

class CVAObjectPairMeasure : public CVAComponent {
public:
    explicit CVAObjectPairMeasure(CVAContext* context);

    // Measures a candidate's current point against a tracked object's predicted point
    // (CVAObject::MeasurePair passes them).
    void Measure(const CVATracePoint& predicted, const CVATracePoint& current);
    // Both values back to 0 (a candidate without points).
    void Clear()
    {
        m_distance = 0;
        m_score = 0;
    }

    double GetDistance() const { return m_distance; }
    double GetScore() const { return m_score; }

private:
    double m_distance = 0;
    double m_score = 0;
};
