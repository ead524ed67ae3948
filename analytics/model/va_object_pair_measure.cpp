/*
 * Scores one candidate against a tracked object's predicted box, so that any candidate whose box
 * meets the prediction outranks every candidate that does not.
 */
#include "analytics/model/va_object_pair_measure.h"

#include "analytics/model/va_obstacle_regions.h"
#include "analytics/model/va_trace.h"

CVAObjectPairMeasure::CVAObjectPairMeasure(CVAContext* context) : CVAComponent(context) {}

void CVAObjectPairMeasure::Measure(const CVATracePoint& predicted, const CVATracePoint& current)
{
    m_distance = predicted.CentreDistance(current);
    // Example: the candidate covers half of the predicted box, so the score is 1.5; scores here
    // lie above 1.
    if (predicted.Intersects(current)) {
        m_score = 1 + current.Overlap(predicted);
        return;
    }
    CVATracePoint grown(predicted);
    grown.Inflate(predicted.GetTolerance(), m_width, m_height);
    m_score = current.Overlap(grown);
}
