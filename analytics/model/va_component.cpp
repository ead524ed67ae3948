#include "analytics/model/va_component.h"

#include "analytics/model/va_context.h"
#include "core/registry_key.h"

#include <climits>

CVAComponent::CVAComponent(CVAContext* context)
    : m_context(context), m_config(context != nullptr ? context->GetConfig() : nullptr),
      m_width(context != nullptr ? context->GetFrameWidth() : 0),
      m_height(context != nullptr ? context->GetFrameHeight() : 0)
{
    const LONGLONG luma = static_cast<LONGLONG>(m_width) * m_height;
    m_lumaSize = luma > INT_MAX ? INT_MAX : static_cast<int>(luma);
    const LONGLONG frame = luma * 3 / 2;
    m_frameSize = frame > INT_MAX ? INT_MAX : static_cast<int>(frame);
}

int ScaleValue(int offset, int value, int numerator, int denominator)
{
    if (denominator == 0) {
        return offset;
    }
    const LONGLONG scaled = offset + (static_cast<LONGLONG>(value) * numerator + denominator / 2) /
                                         static_cast<LONGLONG>(denominator);
    if (scaled > INT_MAX) {
        return INT_MAX;
    }
    if (scaled < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(scaled);
}

void ScaleRect(RECT* out, const RECT& in, int xOffset, int yOffset, int xNumerator, int yNumerator,
               int xDenominator, int yDenominator)
{
    out->left = ScaleValue(xOffset, in.left, xNumerator, xDenominator);
    out->right = ScaleValue(xOffset, in.right, xNumerator, xDenominator);
    out->top = ScaleValue(yOffset, in.top, yNumerator, yDenominator);
    out->bottom = ScaleValue(yOffset, in.bottom, yNumerator, yDenominator);
}

CString GetChannelAnalyticsKeyPath(int channel)
{
    constexpr int kTestChannelKeyId = 293;
    constexpr int kFirstChannelKeyId = 3;
    if (channel < 0) {
        return CString(CRegistryKey::GetKeyPath(kTestChannelKeyId).GetString());
    }
    if (channel > INT_MAX - kFirstChannelKeyId) {
        return CString();
    }
    const NString path = CRegistryKey::GetKeyPath(channel + kFirstChannelKeyId);
    if (path.GetLength() == 0) {
        return CString();
    }
    return CString(path.GetString()) + "Analytics";
}
