// CVASegmenter: the first stage of a recorder channel's analysis. Every analysed frame it separates
// foreground from background and leaves the result in its output mask (grey W x H, 255 =
// foreground) or, for the block methods, in a block picture with one byte per block.
//
// The base keeps what every segmentation method shares: the dwell, the output mask, the light-change
// handling that runs at the end of every frame, and the masked picture (the current picture with
// its background blacked out) that the debugging display shows.
#pragma once

#include "analytics/model/va_component.h"
#include "platform/win32/win_types.h"

#include <memory>

class CVAContext;
class CVAImage;
class CVALightChangeDetector;

class CVASegmenter : public CVAComponent {
public:
    // The dwell a segmenter starts with, in seconds of stable scene before a block becomes
    // background.
    static constexpr int kDefaultDwell = 5;
    // After a light change the background is relearned 2 s later and the masks stay empty for 4 s
    // (frame time, 100-ns units).
    static constexpr LONGLONG kRelearnDelay = 20000000;
    static constexpr LONGLONG kQuietTime = 20000000;

    explicit CVASegmenter(CVAContext* context);
    ~CVASegmenter() override;

    // Restarts the background model; the base has none.
    virtual void Relearn() {}

    void SetDwell(int dwell);
    int GetDwell() const { return m_dwell; }

    // The foreground mask of the last frame (grey W x H).
    CVAImage* GetOutputMask() const { return m_outputMask.get(); }
    // The block picture of the block methods (one byte per block); none here.
    virtual CVAImage* GetBlockPicture() const { return nullptr; }
    // The head mask of the depth method; none here.
    virtual CVAImage* GetDepthMask() const { return nullptr; }

    // On makes the masked picture (YV12 W x H, zero) when missing; off deletes it.
    void SetMaskedPicture(BOOL on);
    // The masked picture, refreshed from the current picture and the output mask; none while the
    // switch is off. Its luma is the current luma where the mask is set and 0 elsewhere; a chroma
    // sample keeps the current chroma when any of the four mask pixels it covers is set, otherwise
    // the first chroma plane gets 0 and the second 128.
    CVAImage* MakeMaskedPicture();

    LONGLONG GetQuietUntil() const { return m_quietUntil; }
    LONGLONG GetRelearnTime() const { return m_relearnTime; }

protected:
    // The light-change handling that ends every Process: a light change (more than the configured
    // share of the output mask is foreground) schedules a relearn and 4 s of empty masks.
    void FinishFrame();

    // The luma of the context's current picture when it is a picture of this segmenter's size
    // (at least W x H bytes), else null: nothing is read from a picture of another size.
    const BYTE* CurrentLuma() const;
    const BYTE* PreviousLuma() const;
    // The context's current picture when its size matches (see CurrentLuma), else null.
    CVAImage* CurrentImage() const;
    CVAImage* PreviousImage() const;

    int m_dwell = kDefaultDwell;
    std::unique_ptr<CVAImage> m_outputMask;
    LONGLONG m_quietUntil = 0;
    LONGLONG m_relearnTime = 0;
    std::unique_ptr<CVALightChangeDetector> m_lightChange;
    int m_maskedPictureOn = 0;
    std::unique_ptr<CVAImage> m_maskedPicture;
};
