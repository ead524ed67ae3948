/*
 * Maps a channel's segmentation method number to a new segmenter that the caller owns.
 */
#include "analytics/detect/va_segmenter_factory.h"

#include "analytics/detect/va_colour_mixture_segmenter.h"
#include "analytics/detect/va_depth_head_segmenter.h"
#include "analytics/detect/va_mixture_segmenter.h"
#include "analytics/detect/va_segmenters.h"

std::unique_ptr<CVASegmenter> CreateSegmenter(CVAContext* context, int method, const CVAImage* blockMask)
{
    switch (method) {
    case 0:
        return std::make_unique<CVASadSegmenter>(context);
    case 1:
        return std::make_unique<CVAFrameDiffSegmenter>(context);
    case 2:
    // Methods 2 and 6 get the same segmenter.
    case 6:
        return std::make_unique<CVAPixelModeSegmenter>(context);
    case 3:
        return std::make_unique<CVAColourMixtureSegmenter>(context);
    case 4:
        return std::make_unique<CVAMixtureSegmenter>(context);
    case 5:
        return std::make_unique<CVAHistoryDiffSegmenter>(context);
    case 7:
        // Threshold -1 makes the block segmenters take the configured subtraction threshold.
        // blockMask is kept as a pointer, so it must stay valid while the segmenter uses it.
        return std::make_unique<CVABlockSegmenter>(context, -1, blockMask);
    case 8:
        return std::make_unique<CVABlockModelSegmenter>(context, -1, blockMask);
    case 9:
        return std::make_unique<CVADepthHeadSegmenter>(context);
    default:
        return nullptr;
    }
}
