// The change detectors: each keeps a model of the unchanging scene of one channel and compares the
// grey values of the context's current picture (its first W x H bytes) with it every analysed
// frame. The segmenters and the detector rules own one each.
//
//   CVABlockSadDetector      per block: a reference picture and a stability countdown; blocks that
//                            stay still long enough are copied into the background (work picture).
//   CVABlockModelDetector    per block: up to four candidate backgrounds with weights; gives each
//                            block's distance to the learned backgrounds.
//   CVAPixelModeDetector     per pixel: up to four grey-level modes (weight, tolerance, drift);
//                            writes a foreground mask.
//   CVAGaussianForegroundDetector   per pixel: a small Gaussian mixture; foreground mask and a
//                                   background estimate.
//   CVAHistogramForegroundDetector  per pixel: a grey-level histogram; foreground mask.
//
// Weights of the integer models are fractions of 60000. Block differences are va_pixel::BlockSad.
// Every detector reads only pictures of its own size; a frame without a current picture of that
// size leaves its model alone.
#pragma once

#include "analytics/model/va_component.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <memory>
#include <vector>

class CVAContext;
class CVAImage;

class CVABlockChangeDetector : public CVAComponent {
public:
    static constexpr int kDefaultDwell = 5;
    static constexpr int kDefaultSensitivity = 16;

    explicit CVABlockChangeDetector(CVAContext* context);
    // A work picture published as the context's debug image is withdrawn from the context first.
    ~CVABlockChangeDetector() override;

    void SetDwell(int dwell) { m_dwell = dwell; }
    int GetDwell() const { return m_dwell; }
    void SetSensitivity(int sensitivity) { m_sensitivity = sensitivity; }
    int GetSensitivity() const { return m_sensitivity; }
    // The background (block detectors) or the model's reference picture; none before the first
    // frame.
    CVAImage* GetWorkPicture() const { return m_workPicture.get(); }

protected:
    // The luma of the context's current picture when it has this detector's size, else null.
    const BYTE* CurrentLuma() const;
    // Makes the work picture (grey W x H) as a copy of the current luma and publishes it as the
    // context's debug image.
    void MakeWorkPicture(const BYTE* luma);
    // Replaces the work picture; an old one published as the debug image is withdrawn.
    void ReleaseWorkPicture();

    std::unique_ptr<CVAImage> m_workPicture;
    int m_dwell = kDefaultDwell;
    int m_sensitivity = kDefaultSensitivity;
};

// The block geometry shared by the block detectors: Bx = W / B blocks across, By = H / B down, the
// byte offset of each block's top-left pixel, and the block mask (one byte per block, not owned;
// a block is examined when its byte is not 0; blocks outside a smaller mask are not examined).
class CVABlockGrid {
public:
    CVABlockGrid(int width, int height, int blockSize, const CVAImage* blockMask);
    int GetBlockSize() const { return m_blockSize; }
    int GetBlocksAcross() const { return m_blocksAcross; }
    int GetBlocksDown() const { return m_blocksDown; }
    int GetBlockCount() const { return m_blockCount; }
    int GetOffset(int block) const { return m_offsets[static_cast<size_t>(block)]; }
    bool IsExamined(int block) const;
    const CVAImage* GetBlockMask() const { return m_blockMask; }

private:
    int m_blockSize = 0;
    int m_blocksAcross = 0;
    int m_blocksDown = 0;
    int m_blockCount = 0;
    std::vector<int> m_offsets;
    const CVAImage* m_blockMask = nullptr;
};

class CVABlockSadDetector : public CVABlockChangeDetector {
public:
    CVABlockSadDetector(CVAContext* context, int blockSize, const CVAImage* blockMask);
    ~CVABlockSadDetector() override;

    // The first call makes the background as a copy of the current picture; then PostProcess.
    void Process() override;
    // Blocks that differ from the reference by more than the sensitivity restart their countdown;
    // a block whose countdown runs out is copied into the background.
    void PostProcess() override;

    const CVABlockGrid& GetGrid() const { return m_grid; }
    int GetResetValue() const { return m_resetValue; }
    int GetCountdown(int block) const { return m_countdowns[static_cast<size_t>(block)]; }

private:
    CVABlockGrid m_grid;
    std::unique_ptr<CVAImage> m_reference;
    std::vector<int> m_countdowns;
    int m_resetValue = 1;
};

class CVABlockModelDetector : public CVABlockChangeDetector {
public:
    static constexpr int kCandidates = 4;
    static constexpr int kNoDistance = 0x7FFFFFFF;
    struct Candidate {
        int weight = 0;
        BYTE* block = nullptr; // B x B bytes in the model storage
    };

    CVABlockModelDetector(CVAContext* context, int blockSize, const CVAImage* blockMask);
    ~CVABlockModelDetector() override;

    // With debug picture 4 the learned background is drawn into the work picture; then PostProcess.
    void Process() override;
    void PostProcess() override;
    // Adds the current block to the candidate it matches, or makes it a new candidate.
    void Learn(int block);
    // The smallest block difference between the current block and the candidates whose weight
    // exceeds the learning level (taken in order while they do); kNoDistance when none does.
    int GetMinDistance(int block) const;

    const CVABlockGrid& GetGrid() const { return m_grid; }
    const Candidate& GetCandidate(int block, int k) const
    {
        return m_candidates[static_cast<size_t>(block) * kCandidates + k];
    }
    int GetLearningLevel() const { return m_learningLevel; }

private:
    void InitCandidates(const BYTE* luma);
    // Moves entry k of the block's table to the lowest position whose weight is smaller than its
    // own; the entries between shift down by one.
    void MoveUp(int block, int k);

    CVABlockGrid m_grid;
    std::unique_ptr<CVAImage> m_reference;
    std::vector<BYTE> m_ages;
    std::vector<BYTE> m_storage;
    std::vector<Candidate> m_candidates;
    int m_learningLevel = 256;
};

// The detectors that write a foreground mask (0 / 255, grey W x H).
class CVAMaskDetector : public CVABlockChangeDetector {
public:
    explicit CVAMaskDetector(CVAContext* context);
    ~CVAMaskDetector() override;
    // Replaces the output (not owned); an owned output is deleted. None makes the detector make an
    // owned one on its next frame.
    void SetOutput(CVAImage* mask);
    CVAImage* GetOutput() const { return m_output; }

protected:
    // The output of this detector's size, made (owned) when none was set; null when the one set
    // has another size.
    BYTE* OutputBuffer();

    CVAImage* m_output = nullptr;
    std::unique_ptr<CVAImage> m_ownedOutput;
};

class CVAPixelModeDetector : public CVAMaskDetector {
public:
    static constexpr int kModes = 4;
    static constexpr int kWeightOne = 60000;
    struct Mode {
        uint32_t weight;
        BYTE tolerance;
        BYTE mean;
        int16_t drift;
    };

    explicit CVAPixelModeDetector(CVAContext* context);
    ~CVAPixelModeDetector() override;

    // Updates the rates, classifies every pixel into the output and updates the modes of the
    // pixels in the update window, then moves the window on.
    void Process() override;

    int GetLearningRate() const { return m_rate; }
    int GetModeCount(int pixel) const { return m_counts[static_cast<size_t>(pixel)]; }
    const Mode& GetMode(int pixel, int k) const { return m_modes[static_cast<size_t>(pixel) * kModes + k]; }
    int GetToleranceMinimum() const { return m_toleranceMin; }
    int GetToleranceMaximum() const { return m_toleranceMax; }
    int GetWindowStart() const { return m_windowStart; }
    int GetWindowEnd() const { return m_windowEnd; }

private:
    void UpdateRates();
    // The classification (0 background, 255 foreground) and, inside the update window, the model
    // update of one pixel.
    BYTE ProcessPixel(Mode* modes, BYTE& count, int v, bool update) const;

    std::vector<Mode> m_modes; // kModes per pixel, in order of decreasing weight
    std::vector<BYTE> m_counts;
    int m_toleranceMax = 0;
    int m_toleranceMin = 0;
    int m_toleranceBase = 0;
    int m_rate = kWeightOne;
    int m_rateComplement = 0;
    int m_windowStart = 0;
    int m_windowEnd = 0;
    int m_targetRate = 0;
};

// The parameter record of the Gaussian-mixture foreground model; a field of 0 takes the default
// given beside it.
struct VAGaussianModelParams {
    int32_t learningFrames = 0;       // 0: 200; the model adapts over about this many frames
    int32_t modes = 0;                // 0: 3; at most 4 Gaussians per pixel
    int32_t backgroundPercent = 0;    // 0: 70; the strongest modes holding this share are background
    int32_t matchSigmaTenths = 0;     // 0: 25; a value within 2.5 standard deviations matches a mode
    int32_t initialSigma = 0;         // 0: 15; grey levels, of a new mode
    int32_t minimumSigma = 0;         // 0: 4; grey levels, the floor of every mode
    int32_t initialWeightPercent = 0; // 0: 5; the weight of a new mode beside others
    int32_t reserved = 0;
};

class CVAGaussianForegroundDetector : public CVAMaskDetector {
public:
    explicit CVAGaussianForegroundDetector(CVAContext* context);
    ~CVAGaussianForegroundDetector() override;
    // Updates the model with the current picture, writes the foreground mask into the output and
    // the background estimate (the mean of each pixel's strongest mode) into the work picture.
    void Process() override;

private:
    struct Gaussian {
        float weight;
        float mean;
        float variance;
    };
    void Init(const BYTE* luma);

    VAGaussianModelParams m_params;
    std::vector<Gaussian> m_gaussians;
    std::vector<BYTE> m_counts;
    int m_frames = 0;
    int m_maxModes = 3;
    float m_backgroundShare = 0.7f;
    float m_matchSigmas = 2.5f;
    float m_initialVariance = 225.0f;
    float m_minimumVariance = 16.0f;
    float m_initialWeight = 0.05f;
    int m_learningFrames = 200;
};

// The parameter record of the histogram foreground model; a field of 0 takes the default given
// beside it.
struct VAHistogramModelParams {
    int32_t foregroundPercent = 0; // 0: 5; a value whose bins hold less than this share is foreground
    int32_t neighbourBins = 0;     // 0: 1; bins on each side that count with the value's own
    int32_t decayCount = 0;        // 0: 250; the counts are halved when one reaches this
    int32_t warmUpFrames = 0;      // 0: 5; frames without foreground while the model fills
    int32_t reserved[8] = {};
};

class CVAHistogramForegroundDetector : public CVAMaskDetector {
public:
    static constexpr int kBins = 16; // 16 grey levels a bin

    explicit CVAHistogramForegroundDetector(CVAContext* context);
    ~CVAHistogramForegroundDetector() override;
    // Copies the current picture into the work picture, writes the foreground mask of the work
    // picture against the histograms, then updates the histograms with it.
    void Process() override;

    // The foreground step: 255 where the value is rare in the pixel's histogram.
    void DetectForeground(const BYTE* picture, BYTE* mask) const;
    // The model update: adds every pixel's value to its histogram.
    void UpdateModel(const BYTE* picture);

private:
    VAHistogramModelParams m_params;
    std::vector<BYTE> m_histograms; // kBins counts a pixel
    std::vector<uint16_t> m_totals;
    int m_frames = 0;
    int m_foregroundPercent = 5;
    int m_neighbourBins = 1;
    int m_decayCount = 250;
    int m_warmUpFrames = 5;
};
