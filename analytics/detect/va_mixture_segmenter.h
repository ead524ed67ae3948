// CVAMixtureSegmenter: segmentation method 4, the colour mixture background in floating point
// (CVAMixtureBackground). Every frame the current picture is converted to B, G, R bytes and learnt;
// the model writes the output mask (255 foreground, 0 background or shadow). The learning rate
// follows 1 / the processed-frame count until it first reaches 0.001.
#pragma once

#include "analytics/detect/va_mixture_background.h"
#include "analytics/detect/va_segmenter.h"

#include <memory>

class CVAMixtureSegmenter : public CVASegmenter {
public:
    explicit CVAMixtureSegmenter(CVAContext* context);
    ~CVAMixtureSegmenter() override;

    void Process() override;

    CVAMixtureBackground* GetModel() const { return m_model.get(); }
    // The current picture as B, G, R bytes (W x H pixels; the block has 100 rows to spare).
    const BYTE* GetColourBuffer() const { return m_colour; }

private:
    BYTE* m_colour = nullptr; // heap block of W x (H + 100) x 3 bytes
    std::unique_ptr<CVAMixtureBackground> m_model;
};
