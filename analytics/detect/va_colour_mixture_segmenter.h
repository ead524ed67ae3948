// CVAColourMixtureSegmenter (segmentation method 3): every pixel keeps up to four colour modes
// (weight in thousandths, variance, mean B, G, R) in integer arithmetic. A pixel's score is 128
// plus or minus the square root of how far its colour lies outside (or inside) the first modes'
// spread; scores above 128 are foreground, halved first when the colour is a darker copy of a mode
// (a shadow).
#pragma once

#include "analytics/detect/va_segmenter.h"

#include <cstdint>
#include <memory>
#include <vector>

class CVAColourMixtureSegmenter : public CVASegmenter {
public:
    static constexpr int kModes = 4;
    struct Mode {
        uint32_t weight; // thousandths
        BYTE variance;
        BYTE b, g, r;
    };

    explicit CVAColourMixtureSegmenter(CVAContext* context);
    ~CVAColourMixtureSegmenter() override;

    void Process() override;

    // Updates one pixel's modes with its colour and returns its score (0 .. 255).
    int UpdatePixel(Mode* modes, BYTE& count, int b, int g, int r) const;
    // TRUE when the colour is a shadow of one of the modes holding the first 900 thousandths.
    BOOL IsShadow(const Mode* modes, int count, int b, int g, int r) const;

    void SetRate(int alpha);
    int GetRate() const { return m_alpha; }
    int GetThreshold() const { return m_threshold; }
    void SetThreshold(int threshold) { m_threshold = threshold; }
    int GetModeCount(int pixel) const { return m_counts[static_cast<size_t>(pixel)]; }
    const Mode& GetMode(int pixel, int k) const { return m_modes[static_cast<size_t>(pixel) * kModes + k]; }
    CVAImage* GetScorePicture() const { return m_score.get(); }

private:
    static constexpr int kLearningTableSize = 4096;

    int m_alpha = 1000;
    int m_alphaComplement = 0;
    int m_threshold = 0;
    int m_shadowSuppression = 1;
    int m_shadowFloor = 500;
    std::unique_ptr<CVAImage> m_score;
    std::vector<BYTE> m_colour; // B, G, R a pixel
    std::vector<BYTE> m_counts;
    std::vector<Mode> m_modes;        // kModes a pixel, in order of decreasing weight
    std::vector<uint32_t> m_learning; // alpha x 1000 / w by weight w, for the current alpha
};
