#include "analytics/rules/va_rule.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "core/language_module.h"
#include "platform/win32/tick.h"

namespace {

constexpr UINT kAlarmedTextId = 14952;
constexpr UINT kActiveTextId = 11835;
constexpr UINT kInactiveTextId = 12482;
constexpr DWORD kBlinkRestartMs = 500;
constexpr DWORD kBlinkStepMs = 60;

void DeleteGdiObject(HGDIOBJ object)
{
    if (object != nullptr) {
        DeleteObject(object);
    }
}

} // namespace

CVARule::CVARule(CVAContext* context, int ruleType)
    : m_regions(std::make_unique<CVARuleRegionSet>(context, ruleType)),
      m_config(context != nullptr ? context->GetConfig() : nullptr), m_context(context), m_ruleType(ruleType)
{
    m_alarmPen = CreatePen(PS_SOLID, 2, kAlarmColour);
    m_alarmBrush = CreateSolidBrush(kAlarmColour);
    SetColor(0);
}

CVARule::~CVARule()
{
    DeleteGdiObject(m_linePen);
    DeleteGdiObject(m_alarmPen);
    DeleteGdiObject(m_areaBrush);
    DeleteGdiObject(m_alarmBrush);
    DeleteGdiObject(m_labelFont);
}

void CVARule::SetColor(COLORREF colour)
{
    m_colour = colour;
    DeleteGdiObject(m_linePen);
    DeleteGdiObject(m_areaBrush);
    m_linePen = CreatePen(PS_SOLID, 2, colour);
    m_areaBrush = CreateSolidBrush(colour);
}

void CVARule::LoadXml(CXmlElement* element)
{
    XmlExchange(FALSE, element);
}

BOOL CVARule::LoadRegistry(const CString&)
{
    return FALSE;
}

std::unique_ptr<CXmlElement> CVARule::DataXmlExchange(BOOL, CXmlElement*)
{
    return nullptr;
}

std::unique_ptr<CXmlElement> CVARule::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Rule");
        created->ExchangeString(TRUE, "N", m_name);
        created->ExchangeInt(TRUE, "RT", m_ruleType);
        created->ExchangeInt(TRUE, "OT", m_detectionType);
        int alarmed = m_alarmed ? 1 : 0;
        created->ExchangeInt(TRUE, "A", alarmed);
        created->ExchangeString(TRUE, "D", m_description);
        int enabled = m_enabled ? 1 : 0;
        created->ExchangeInt(TRUE, "E", enabled);
        CVARuleRegionSet empty(m_context, m_ruleType);
        created->AddChild((m_regions != nullptr ? m_regions.get() : &empty)->XmlExchange(TRUE, nullptr));
        if (auto data = DataXmlExchange(TRUE, nullptr)) {
            created->AddChild(std::move(data));
        }
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeString(FALSE, "N", m_name);
    element->ExchangeInt(FALSE, "RT", m_ruleType);
    element->ExchangeInt(FALSE, "OT", m_detectionType);
    int alarmed = 0;
    element->ExchangeInt(FALSE, "A", alarmed);
    m_alarmed = alarmed != 0 ? TRUE : FALSE;
    element->ExchangeString(FALSE, "D", m_description);
    int enabled = 0;
    element->ExchangeInt(FALSE, "E", enabled);
    m_enabled = enabled != 0 ? TRUE : FALSE;
    if (auto regions = element->FindChild("Regions")) {
        m_regions = std::make_unique<CVARuleRegionSet>(m_context, m_ruleType);
        m_regions->Load(regions.get());
    }
    if (auto data = element->FindChild("Data")) {
        DataXmlExchange(FALSE, data.get());
    }
    m_blinking = FALSE;
    return nullptr;
}

BOOL CVARule::IsActive()
{
    // The schedule is only used by rules loaded on the recorder side; it is never switched on here.
    const BOOL active = m_enabled && !m_useSchedule ? TRUE : FALSE;
    if (!active && m_alarmed) {
        SetAlarmState(FALSE, 0, 0);
    }
    return active;
}

BOOL CVARule::IsVisible(BOOL alarmOverride) const
{
    return m_visibility == 1 || (m_visibility == 2 && (m_alarmed || alarmOverride)) ? TRUE : FALSE;
}

BOOL CVARule::SetAlarmState(BOOL raise, int value, int value2)
{
    const LONGLONG frameTime = m_context != nullptr ? m_context->GetFrameTime() : 0;
    if (raise) {
        m_dwellCountdown = m_alarmDwell;
        m_lastStateChange = frameTime;
        m_alarmValue = value;
        m_alarmValue2 = value2;
        m_alarmed = TRUE;
        return m_alarmed;
    }
    if (m_dwellCountdown > 0) {
        --m_dwellCountdown;
        return m_alarmed;
    }
    if (m_alarmed) {
        m_alarmed = FALSE;
        m_lastStateChange = frameTime;
        m_alarmText = CString();
    }
    return m_alarmed;
}

CString CVARule::GetStatusText()
{
    const BOOL active = IsActive();
    CString state;
    if (active && m_alarmed) {
        state = LoadLangStringDefault(kAlarmedTextId, "Alarmed");
    } else if (active) {
        state = LoadLangStringDefault(kActiveTextId, "Active");
    } else {
        state = LoadLangStringDefault(kInactiveTextId, "Inactive");
    }
    CString text;
    text.Format("[%s - %s] %s", m_name.GetString(), state.GetString(), m_description.GetString());
    return text;
}

void CVARule::UpdateBlink()
{
    UpdateBlinkAt(GetTickCount());
}

void CVARule::UpdateBlinkAt(DWORD nowMs)
{
    if (!m_alarmed) {
        m_blinkPhase = FALSE;
        m_lastBlinkTick = 0;
        return;
    }
    const DWORD elapsed = nowMs - m_lastBlinkTick;
    if (m_blinking && elapsed <= kBlinkRestartMs) {
        if (elapsed >= kBlinkStepMs) {
            m_blinkPhase = m_blinkPhase ? FALSE : TRUE;
            m_lastBlinkTick = nowMs;
        }
        return;
    }
    m_blinkPhase = TRUE;
    m_lastBlinkTick = nowMs;
}

void CVARule::Draw(HDC dc, const RECT* rect)
{
    UpdateBlink();
    if (m_regions == nullptr) {
        m_regions = std::make_unique<CVARuleRegionSet>(m_context, m_ruleType);
    }
    if (rect != nullptr && m_regions->ScaleToWindow(rect)) {
        DeleteGdiObject(m_labelFont);
        m_labelFont = CreateVAFont(*rect, m_regions->GetLabelAngle(), TRUE);
    }
    if (IsAreaRuleType(m_ruleType)) {
        m_regions->FrameRegions(dc, m_blinkPhase ? m_alarmBrush : m_areaBrush);
    } else {
        m_regions->DrawPolylines(dc, m_blinkPhase ? m_alarmPen : m_linePen);
    }
    DrawStatusText(dc, rect);
}

void CVARule::DrawStatusText(HDC dc, const RECT*)
{
    HGDIOBJ oldFont = m_labelFont != nullptr ? SelectObject(dc, m_labelFont) : nullptr;
    const COLORREF colour = m_blinkPhase ? kAlarmColour : m_colour;
    const CString text = GetStatusText();
    const POINT* label = m_regions != nullptr ? m_regions->GetLabelPoint() : nullptr;
    if (label != nullptr) {
        DrawOutlinedTextAt(dc, *label, text, colour, -1);
    } else if (m_context != nullptr && m_context->GetPainter() != nullptr) {
        m_context->GetPainter()->AddMessage(text, colour, 0);
    }
    if (oldFont != nullptr) {
        SelectObject(dc, oldFont);
    }
}
