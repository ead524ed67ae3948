// CVARegionMaskBuilder: the blocks of the frame a rule's regions cover, for the rules that look at
// blocks rather than objects: the regions' frame mask, without the operator's invalid blocks,
// reduced to one pixel per mask block.
#pragma once

#include "analytics/model/va_component.h"

#include <memory>

class CVAImage;
class CVARuleRegionSet;

class CVARegionMaskBuilder : public CVAComponent {
public:
    explicit CVARegionMaskBuilder(CVAContext* context);

    // A grey picture of (frame width / s) x (frame height / s) pixels, s = GetMaskBlockSize of the
    // frame: 0xFF where the block holds a pixel inside the regions (and not masked), else 0. Null
    // when no picture can be made.
    std::unique_ptr<CVAImage> BuildMask(const CVARuleRegionSet* regions);
};
