// CVAOverlay without an analytics parser: every frame is one without analytics.
#include "analytics/overlay/va_overlay.h"

#include "core/language_texts.h"

CVAOverlay::CVAOverlay() = default;

CVAOverlay::~CVAOverlay() = default;

BOOL CVAOverlay::SetFrameData(const BYTE* data, DWORD length, LONG pictureWidth, LONG pictureHeight,
                              BOOL textGiven)
{
    (void)data;
    (void)length;
    (void)pictureWidth;
    (void)pictureHeight;
    (void)textGiven;
    return FALSE;
}

void CVAOverlay::Draw(HDC dc, const RECT* pictureRect)
{
    (void)dc;
    (void)pictureRect;
}

BOOL CVAOverlay::ExchangeSettings(BOOL set, int32_t* settings)
{
    (void)set;
    (void)settings;
    return FALSE;
}

CString CVAOverlay::GetSettingText(int i) const
{
    if (i == kSettingEnabled)
        return LoadLangStringDefault(TextId::NoAnalyticsInformation);
    return CString();
}

BOOL CVAOverlay::HasAnalytics() const
{
    return FALSE;
}

void CVAOverlay::Reset() {}
