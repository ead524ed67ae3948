// CVAInvalidRegionMask: the blocks of the picture the operator excluded from analysis. The
// configuration marks 16 x 16 blocks of the 704 x 480 reference plane; they become a frame-sized
// YV12 mask picture (255 where analysis is allowed, 0 in masked blocks, chroma alike) that every
// analysed frame is ANDed with, so masked areas read as black.
#pragma once

#include "analytics/model/va_component.h"

#include <memory>

class CVAImage;

class CVAInvalidRegionMask : public CVAComponent {
public:
    // Builds the mask picture when the configuration has marked blocks; none otherwise.
    explicit CVAInvalidRegionMask(CVAContext* context);
    ~CVAInvalidRegionMask() override;

    // ANDs the context's current analysis picture with the mask picture (when there is one and the
    // sizes match).
    void Process() override;
    // The mask picture, or null without marked blocks.
    CVAImage* GetMask() const { return m_mask.get(); }
    // A grey picture of one pixel per s x s block (s = GetMaskBlockSize of the frame): 0xFF where
    // the mask's block holds any nonzero pixel, else 0. Made on first request; null without a mask
    // picture.
    CVAImage* GetBlockMask();

    // The block mask of a frame-sized mask picture ((width / s) x (height / s) pixels; a partial
    // block at the right or bottom edge is left out). Null when the mask has no buffer or the frame
    // is smaller than one block.
    static std::unique_ptr<CVAImage> MakeBlockMask(const CVAImage& mask);

private:
    std::unique_ptr<CVAImage> m_mask;
    std::unique_ptr<CVAImage> m_blockMask;
};
