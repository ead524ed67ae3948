// CVAFramePair: the current and previous analysis pictures of a recorder-side channel. Frames are
// copied, or resized (nearest neighbour) when the source exceeds the analysis pixel limit of the
// channel's kernel resolution, into YV12 pictures of the analysis size.
#pragma once

#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

#include <memory>

class CSharedImage;
class CVAImage;

class CVAFramePair {
public:
    CVAFramePair();
    ~CVAFramePair();
    CVAFramePair(const CVAFramePair&) = delete;
    CVAFramePair& operator=(const CVAFramePair&) = delete;

    // Chooses the analysis size for the channel's kernel resolution and the decoded frame's size;
    // TRUE when it changed.
    BOOL UpdateSize(int channel, const BITMAPINFOHEADER* header);
    // Takes the next frame (the old current picture becomes the previous one) and releases the
    // caller's reference to the shared picture; TRUE when the analysis size changed. A picture
    // without a header or of a size outside IsValidSourceSize is only released: the pictures stay
    // as they were and FALSE is returned.
    BOOL SetFrame(int channel, CSharedImage*& shared);

    CVAImage* GetCurrentImage() const { return m_current.get(); }
    CVAImage* GetPreviousImage() const { return m_previous.get(); }
    int GetAnalysisWidth() const { return m_analysisWidth; }
    int GetAnalysisHeight() const { return m_analysisHeight; }
    int GetSourceWidth() const { return m_sourceWidth; }
    int GetSourceHeight() const { return m_sourceHeight; }

    // The analysis size of a source picture for a kernel resolution: half the width for one field
    // per picture; scaled down (sides multiples of 4) to the kernel's pixel limit; else the source
    // size. The header's size must be valid (IsValidSourceSize).
    static void ChooseAnalysisSize(int kernelResolution, const BITMAPINFOHEADER* header, int* width,
                                   int* height);
    // A picture size the analysis takes: 1..CVAImage::MaxWidth x 1..CVAImage::MaxHeight.
    static BOOL IsValidSourceSize(int width, int height);

private:
    // Depth pictures ("DEPH") are turned into grey pictures (DepthToGrey) before they are taken.
    static BOOL IsDepthPicture(const BITMAPINFOHEADER* header);
    BOOL HasPicturesOfAnalysisSize() const;
    // The shared picture's frame, copied or resized into target (an analysis-size picture).
    void CopyInto(CSharedImage* shared, CVAImage* target) const;

    std::unique_ptr<CVAImage> m_current;
    std::unique_ptr<CVAImage> m_previous;
    int m_analysisWidth = 0;
    int m_analysisHeight = 0;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_kernelResolution = -1;
};
