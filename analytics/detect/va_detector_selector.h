// CVADetectorSelector: the engine's detector stage. It owns the detector node chosen for the
// channel (blobs of the segmenter's mask outside block mode; in block mode density peaks of the
// segmenter's block picture, or the overhead depth detector for the depth method) and feeds it the
// segmenter's output every frame. The detections land in the context's second object set.
#pragma once

#include "analytics/model/va_component.h"

#include <memory>

class CVARuleDetectorNode;
class CVASegmenter;

class CVADetectorSelector : public CVAComponent {
public:
    // The segmentation method of the overhead depth stream.
    static constexpr int kDepthMethod = 9;

    explicit CVADetectorSelector(CVAContext* context);
    ~CVADetectorSelector() override;

    void SetSegmenter(CVASegmenter* segmenter) { m_segmenter = segmenter; }
    CVARuleDetectorNode* GetNode() const { return m_node.get(); }

    // Detects the objects of the segmenter's last output into the context's second object set,
    // leaving the segmenter's pictures as they were (the node works on a copy). In block mode, with
    // the debug picture selector at 3, the segmenter's output mask then shows the node's input (the
    // depth method) or its occupancy picture scaled to the frame. Returns the node's result (the
    // number of detections); 0 without a segmenter.
    int DetectFrame();
    // The component's per-frame step: DetectFrame.
    void Process() override { DetectFrame(); }

private:
    int ProcessBlocks();

    std::unique_ptr<CVARuleDetectorNode> m_node;
    CVASegmenter* m_segmenter = nullptr;
};
