// CVADepthHeadSegmenter (segmentation method 9): finds the tops of heads in the depth picture of a
// sensor looking straight down. The depth mask holds 255 minus the distance in centimetres; the
// points between 130 cm and 250 cm above the floor are grouped into 8-connected regions, and a
// region of head size (from the sensor's height) is marked by one 255 byte at its box centre.
#pragma once

#include "analytics/detect/va_segmenter.h"

#include <memory>
#include <vector>

class CSharedImage;

class CVADepthHeadSegmenter : public CVASegmenter {
public:
    // A frame with more regions than this has no heads.
    static constexpr int kMaxLabels = 255;

    explicit CVADepthHeadSegmenter(CVAContext* context);
    ~CVADepthHeadSegmenter() override;

    // Depth frames come through ProcessDepth; a colour frame adds nothing.
    void Process() override {}
    // samples: W x H depth samples (millimetres x 8); fewer samples than that leave the mask alone.
    void ProcessDepth(const WORD* samples, int sampleCount);
    // The depth frame of the sensor as the engine gets it: 16-bit samples in the picture's bits
    // (as many as its pixel block holds). The caller keeps its reference.
    void ProcessDepth(CSharedImage* depth);
    // Marks the heads in mask (grey W x H) with labels as scratch (mask size bytes); FALSE when the
    // frame had more than kMaxLabels regions (the mask is then left as the first step made it).
    BOOL FindHeads(BYTE* labels, CVAImage* mask) const;

    CVAImage* GetDepthMask() const override { return m_depthMask.get(); }
    int GetSensorHeight() const { return m_sensorHeight; }
    int GetMinimumHeadSize() const { return m_minimumHead; }
    int GetMaximumHeadSize() const { return m_maximumHead; }

private:
    std::unique_ptr<CVAImage> m_depthMask;
    int m_sensorHeight = 0;
    int m_minimumHead = 0;
    int m_maximumHead = 10;
    std::vector<BYTE> m_labels;
    std::vector<WORD> m_samples; // a frame's samples, copied out of the shared picture
};
