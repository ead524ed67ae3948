// CVAComponent: the base of the analytics classes of a channel. It gives each its context, the
// context's configuration and the frame geometry, copied when the component is made.
//
// Also the scaling between the 704 x 480 reference plane, on which the operator draws rule
// regions, masks and calibration boxes, and the frame.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

class CVAContext;
class CVAConfig;

inline constexpr int kReferenceWidth = 704;
inline constexpr int kReferenceHeight = 480;
// The reference plane in 16 x 16 blocks: the grid of the masks and of the landscape cells.
inline constexpr int kBlockColumns = 44;
inline constexpr int kBlockRows = 30;
inline constexpr int kBlockCount = kBlockColumns * kBlockRows;

class CVAComponent {
public:
    explicit CVAComponent(CVAContext* context);
    virtual ~CVAComponent() = default;

    CVAComponent(const CVAComponent&) = delete;
    CVAComponent& operator=(const CVAComponent&) = delete;

    // Per-frame work, and work after every component has processed the frame; none here.
    virtual void Process() {}
    virtual void PostProcess() {}

    CVAContext* GetContext() const { return m_context; }

protected:
    CVAContext* m_context;
    CVAConfig* m_config;
    int m_width;
    int m_height;
    int m_lumaSize;
    int m_frameSize;
};

// offset + (value x numerator + denominator / 2) / denominator in integer arithmetic, computed in
// 64 bits and clamped to the int range (the values may come from recorded documents). A
// denominator of 0 gives offset.
int ScaleValue(int offset, int value, int numerator, int denominator);

// Left and right through ScaleValue with the x terms, top and bottom with the y terms.
void ScaleRect(RECT* out, const RECT& in, int xOffset, int yOffset, int xNumerator, int yNumerator,
               int xDenominator, int yDenominator);

// The channel's analytics key under HKEY_LOCAL_MACHINE: the test channel's key for a channel below
// 0, else the channel's key (id channel + 3 of the key-path table) followed by "Analytics"; empty
// for ids outside the table.
CString GetChannelAnalyticsKeyPath(int channel);
