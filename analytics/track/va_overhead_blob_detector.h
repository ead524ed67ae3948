// CVAOverheadBlobDetector: the detector of the overhead depth stream in block mode. The depth
// segmenter marks one point (255) per person standing under the sensor; every marked point becomes
// an object of the expected person size (the detection-size window at (0, 0)) centred on it.
#pragma once

#include "analytics/detect/va_detector_nodes.h"

class CVAOverheadBlobDetector : public CVARuleDetectorNode {
public:
    explicit CVAOverheadBlobDetector(CVAContext* context);

    // Replaces the set's objects by one object per 255 byte of the mask, row by row; returns the
    // number of objects. A missing mask leaves the set empty.
    int DetectObjects(CVAImage* mask, CVAObjectSet* objects, int copyFlag) override;

    int GetExpectedWidth() const { return m_expectedWidth; }
    int GetExpectedHeight() const { return m_expectedHeight; }

private:
    int m_expectedWidth = 0;
    int m_expectedHeight = 0;
};
