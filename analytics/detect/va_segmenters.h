// The segmentation methods of a recorder channel, each a CVASegmenter:
//   0 CVASadSegmenter            learned block background, absolute difference, threshold, erosion
//   1 CVAFrameDiffSegmenter      difference with the previous frame
//   2, 6 CVAPixelModeSegmenter   per-pixel integer multi-mode background
//   3 CVAColourMixtureSegmenter  per-pixel colour mixture with shadow suppression
//                                (va_colour_mixture_segmenter.h)
//   5 CVAHistoryDiffSegmenter    difference with each of the last five frames
//   7 CVABlockSegmenter          block background, one byte per block
//   8 CVABlockModelSegmenter     four candidate backgrounds per block, one byte per block
// (the block methods also spread their foreground blocks over the output mask, which the blob
// detector reads when a perspective model keeps the channel out of block mode)
//   9 CVADepthHeadSegmenter      head tops in an overhead depth picture (va_depth_head_segmenter.h)
// and the wrappers of the Gaussian and histogram foreground models, which no method selects.
// T is the configuration's subtraction threshold ("Threshold", a byte).
#pragma once

#include "analytics/detect/va_segmenter.h"

#include <deque>
#include <memory>

class CVABlockSadDetector;
class CVABlockModelDetector;
class CVAPixelModeDetector;
class CVAGaussianForegroundDetector;
class CVAHistogramForegroundDetector;

// The configuration's subtraction threshold T (its low byte); 0 without a configuration.
int GetSubtractionThreshold(const CVAContext* context);

class CVASadSegmenter : public CVASegmenter {
public:
    explicit CVASadSegmenter(CVAContext* context);
    ~CVASadSegmenter() override;
    void Process() override;
    void Relearn() override;
    CVABlockSadDetector* GetDetector() const { return m_detector.get(); }

private:
    std::unique_ptr<CVAImage> m_difference;
    std::unique_ptr<CVAImage> m_threshold;
    std::unique_ptr<CVABlockSadDetector> m_detector;
};

class CVAFrameDiffSegmenter : public CVASegmenter {
public:
    explicit CVAFrameDiffSegmenter(CVAContext* context);
    ~CVAFrameDiffSegmenter() override;
    void Process() override;

private:
    std::unique_ptr<CVAImage> m_difference;
};

class CVAHistoryDiffSegmenter : public CVASegmenter {
public:
    static constexpr int kHistory = 5;
    explicit CVAHistoryDiffSegmenter(CVAContext* context);
    ~CVAHistoryDiffSegmenter() override;
    // A pixel is foreground where the current frame differs by more than T from each of the (up
    // to) five previous frames; with no previous frame the output keeps its contents.
    void Process() override;
    int GetHistoryLength() const { return static_cast<int>(m_history.size()); }

private:
    std::unique_ptr<CVAImage> m_difference;
    std::unique_ptr<CVAImage> m_threshold;
    std::deque<std::unique_ptr<CVAImage>> m_history; // oldest first
};

class CVAPixelModeSegmenter : public CVASegmenter {
public:
    explicit CVAPixelModeSegmenter(CVAContext* context);
    ~CVAPixelModeSegmenter() override;
    void Process() override;
    void Relearn() override;
    CVAPixelModeDetector* GetDetector() const { return m_detector.get(); }

private:
    std::unique_ptr<CVAPixelModeDetector> m_detector;
};

class CVAGaussianSegmenter : public CVASegmenter {
public:
    explicit CVAGaussianSegmenter(CVAContext* context);
    ~CVAGaussianSegmenter() override;
    void Process() override;
    void Relearn() override;

private:
    std::unique_ptr<CVAGaussianForegroundDetector> m_detector;
};

class CVAHistogramSegmenter : public CVASegmenter {
public:
    explicit CVAHistogramSegmenter(CVAContext* context);
    ~CVAHistogramSegmenter() override;
    void Process() override;

private:
    std::unique_ptr<CVAHistogramForegroundDetector> m_detector;
};

class CVABlockSegmenter : public CVASegmenter {
public:
    // threshold -1 takes T; blockMask (one byte per block, not owned) may be null: every block.
    CVABlockSegmenter(CVAContext* context, int threshold, const CVAImage* blockMask);
    ~CVABlockSegmenter() override;
    // A block is 255 when its difference from the learned background exceeds 4 x threshold; the
    // output mask is 255 over those blocks.
    void Process() override;
    void Relearn() override;
    CVAImage* GetBlockPicture() const override { return m_blockPicture.get(); }
    int GetBlockSize() const { return m_blockSize; }
    CVABlockSadDetector* GetDetector() const { return m_detector.get(); }

private:
    int m_blockSize;
    int m_threshold;
    const CVAImage* m_blockMask;
    std::unique_ptr<CVAImage> m_blockPicture;
    std::unique_ptr<CVABlockSadDetector> m_detector;
};

class CVABlockModelSegmenter : public CVASegmenter {
public:
    CVABlockModelSegmenter(CVAContext* context, int threshold, const CVAImage* blockMask);
    ~CVABlockModelSegmenter() override;
    // Each block's distance to its learned backgrounds (at most 255), smoothed over 3 x 3 blocks;
    // the output mask is 255 over the blocks whose smoothed distance exceeds 4 x threshold (as a
    // block of method 7 must differ), whatever the debug picture.
    void Process() override;
    void Relearn() override;
    // The smoothed distance picture.
    CVAImage* GetBlockPicture() const override { return m_smoothedDistance.get(); }
    CVAImage* GetRawDistance() const { return m_rawDistance.get(); }
    int GetBlockSize() const { return m_blockSize; }
    CVABlockModelDetector* GetDetector() const { return m_detector.get(); }

private:
    int m_blockSize;
    int m_threshold;
    const CVAImage* m_blockMask;
    std::unique_ptr<CVAImage> m_rawDistance;
    std::unique_ptr<CVAImage> m_smoothedDistance;
    std::unique_ptr<CVABlockModelDetector> m_detector;
};
