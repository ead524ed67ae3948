// CVABlobList: finds the connected foreground regions (blobs) of a mask and makes one new detected
// object per blob.
//
// A mask pixel of 255 is foreground. The search takes the first 255 byte from the current position,
// fills its 8-connected region with 0 (the flood fill reports the region's bounding rectangle) and
// goes on from there, so blobs come in raster order of their first pixel. The fill's work buffer is
// made once per mask size.
#pragma once

#include "platform/win32/win_types.h"

#include <memory>

class CVAContext;
class CVAImage;
class CVAObjectSet;

class CVABlobList {
public:
    // Blobs narrower or lower than minimumSize pixels are dropped.
    CVABlobList(CVAContext* context, int minimumSize);
    ~CVABlobList();

    CVABlobList(const CVABlobList&) = delete;
    CVABlobList& operator=(const CVABlobList&) = delete;

    // The picture the extraction consumes: the mask itself with copy flag 0, else a grey copy of it
    // (binarised at the copy threshold when that is not 0). The work buffer and the copy picture
    // are remade when the mask size changes. Null when no work buffer can be had for the size.
    CVAImage* Prepare(CVAImage* mask, int copyFlag);

    // Empties the object set and appends one new object per blob of at least the minimum size,
    // its box left = x, top = y, right = x + width, bottom = y + height of the blob's rectangle.
    // With copy flag 0 the caller's mask is all 0 afterwards (every blob filled); with 1 it is left
    // as it was.
    void ExtractBlobs(CVAImage* mask, CVAObjectSet* objects, int copyFlag);

    void SetCopyThreshold(BYTE threshold) { m_copyThreshold = threshold; }
    BYTE GetCopyThreshold() const { return m_copyThreshold; }
    int GetMinimumSize() const { return m_minimumSize; }

private:
    std::unique_ptr<BYTE[]> m_workBuffer;
    std::unique_ptr<CVAImage> m_copy;
    CVAContext* m_context;
    int m_width = 0;
    int m_height = 0;
    int m_minimumSize;
    BYTE m_copyThreshold = 0;
};
