// IVAContextView: what the components a context owns (its landscape and its painter) read of the
// channel state while they work. The context implements it; a component reaches it through
// CVAComponent::ContextView, so that those components need not know the context itself.
#pragma once

#include "platform/win32/win_types.h"

class CVAImage;
class CVAObjectSet;

class IVAContextView {
public:
    virtual int GetChannel() const = 0;
    // Built from an analytics document rather than the registry.
    virtual BOOL IsFromDocument() const = 0;
    virtual int GetFps() const = 0;      // at least 1
    virtual int GetInterval() const = 0; // at least 1
    virtual LONGLONG GetFrameTime() const = 0;
    virtual int GetFrameWidth() const = 0;
    virtual int GetFrameHeight() const = 0;
    // The objects of the frame and the missing objects.
    virtual CVAObjectSet* GetCurrentObjects() const = 0;
    virtual CVAObjectSet* GetMissingObjects() const = 0;
    // The recorder's current analysis picture (null in the player).
    virtual CVAImage* GetCurrentImage() const = 0;
    // The share of a box that another must cover to count as the same place (the trackers' T).
    virtual double GetTrackMatchThreshold() const = 0;

protected:
    ~IVAContextView() = default;
};
