/*
 * Reports a lighting change when a mask's foreground pixels (byte sum / 255) exceed threshold
 * percent of its pixels; counts are 64-bit. Example: 100 x 100 mask, threshold 60: more than 6000.
 */
#include "analytics/model/va_light_change_detector.h"

#include "analytics/model/va_image.h"

CVALightChangeDetector::CVALightChangeDetector(int threshold) : m_threshold(threshold) {}

BOOL CVALightChangeDetector::Detect(const CVAImage* mask) const
{
    if (m_threshold <= 0 || mask == nullptr || mask->GetBuffer() == nullptr) {
        return FALSE;
    }
    const long long pixels = static_cast<long long>(mask->GetWidth()) * mask->GetHeight();
    const long long foreground = static_cast<long long>(mask->Sum()) / 255;
    const long long limit = pixels * m_threshold / 100;
    return foreground > limit ? TRUE : FALSE;
}
