// The segmenter a channel's segmentation method selects.
#pragma once

#include "analytics/detect/va_segmenter.h"

#include <memory>

class CVAContext;
class CVAImage;

// The segmenter of a segmentation method 0 to 9; null for 10 (skeleton data, no segmenter) and
// unknown methods. Methods 7 and 8 examine the blocks of blockMask (null: every block).
std::unique_ptr<CVASegmenter> CreateSegmenter(CVAContext* context, int method,
                                              const CVAImage* blockMask = nullptr);
