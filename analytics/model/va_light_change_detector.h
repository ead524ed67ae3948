// CVALightChangeDetector: tells a change of the scene's lighting from ordinary foreground. When a
// lamp is switched or the sun comes out, most of a channel's foreground mask turns on at once; the
// segmenters then start their background model over.
#pragma once

#include "platform/win32/win_types.h"

class CVAImage;

class CVALightChangeDetector {
public:
    // threshold: the share of the mask, in percent, above which the foreground counts as a light
    // change; 0 or less never reports one.
    explicit CVALightChangeDetector(int threshold);

    // TRUE when the mask's foreground pixels (its byte sum / 255, truncated) exceed threshold
    // percent of its pixel count (pixel count x threshold / 100, integer). A mask without pixels
    // never reports a change.
    BOOL Detect(const CVAImage* mask) const;

    int GetThreshold() const { return m_threshold; }

private:
    int m_threshold;
};
