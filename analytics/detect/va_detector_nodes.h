// Detector nodes: turn a segmenter's foreground into detected objects.
//
// CVARuleDetectorNode finds the blobs of a pixel mask (255 = foreground), one new object per blob,
// then drops the objects too small for their place in the picture and merges the ones that are
// parts of one object. CVABlockDensityDetector works on a block picture (one byte per block of the
// frame's mask block size): it averages block foreground over a window of two thirds of the
// expected object size, and takes object-sized peaks of that density one by one, suppressing the
// neighbourhood of each peak it takes.
#pragma once

#include "analytics/detect/va_blob_list.h"
#include "analytics/model/va_component.h"

#include <cstdint>
#include <memory>
#include <vector>

class CVAImage;
class CVAObjectSet;

class CVARuleDetectorNode : public CVAComponent {
public:
    explicit CVARuleDetectorNode(CVAContext* context);
    ~CVARuleDetectorNode() override;

    // Replaces the set's objects by the detections of the picture (see the classes above); with
    // copy flag 1 the picture is left as it was, with 0 it may be consumed. Returns the number of
    // objects in the set.
    virtual int DetectObjects(CVAImage* picture, CVAObjectSet* objects, int copyFlag);

    CVABlobList* GetBlobList() const { return m_blobs.get(); }

protected:
    std::unique_ptr<CVABlobList> m_blobs;
};

class CVABlockDensityDetector : public CVARuleDetectorNode {
public:
    // A block needs a window mean above this to count as occupied.
    static constexpr int kOccupancyFloor = 48;

    explicit CVABlockDensityDetector(CVAContext* context);
    ~CVABlockDensityDetector() override;

    // Peaks suppress percentage + 100 percent of the object size around them.
    void SetSuppression(int percentage);
    // Blocks whose mask byte is 0 are not examined; null examines every block.
    void SetBlockMask(CVAImage* mask) { m_blockMask = mask; }

    // The set gets one object per density peak of the block picture (copyFlag is ignored; the
    // picture is only read), boxes in pixels.
    int DetectObjects(CVAImage* blockPicture, CVAObjectSet* objects, int copyFlag) override;

    // The window mean of every examined block above the floor, else 0 (grey, one byte per block).
    CVAImage* GetOccupancyPicture() const { return m_occupancy.get(); }
    const uint16_t* GetScores() const { return m_scores.data(); }
    int GetObjectWidth() const { return m_objectWidth; }
    int GetObjectHeight() const { return m_objectHeight; }
    int GetWindowWidth() const { return m_windowWidth; }
    int GetWindowHeight() const { return m_windowHeight; }
    int GetBlockSize() const { return m_blockSize; }
    int GetGridWidth() const { return m_gridWidth; }
    int GetGridHeight() const { return m_gridHeight; }
    int GetSuppressionX() const { return m_suppressionX; }
    int GetSuppressionY() const { return m_suppressionY; }

private:
    std::unique_ptr<CVABlobList> m_blobs2; // minimum size 0, copy threshold 48; kept for its settings
    std::unique_ptr<CVAImage> m_occupancy;
    std::unique_ptr<CVAImage> m_padded;
    CVAImage* m_blockMask = nullptr;
    std::vector<uint16_t> m_scores;
    int m_objectWidth = 0;
    int m_objectHeight = 0;
    int m_windowWidth = 0;
    int m_windowHeight = 0;
    int m_objectCells = 0;
    int m_blockSize = 8;
    int m_gridWidth = 0;
    int m_gridHeight = 0;
    int m_suppressionX = 0;
    int m_suppressionY = 0;
    int m_suppression = 0;
};
