#include "analytics/rules/va_pos_regions.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_region.h"
#include "platform/win32/tick.h"

namespace {

// Area regions: the point-of-sale regions are polygons whatever the rule's own type.
constexpr int kAreaRuleType = 2;
constexpr COLORREF kTextColour = 0x00FF00;

} // namespace

CVAPosRegion::CVAPosRegion(CVAContext* context)
    : CVAComponent(context), m_regions(std::make_unique<CVARuleRegionSet>(context, kAreaRuleType))
{
}

CVAPosRegion::~CVAPosRegion() = default;

int CVAPosRegion::LoadRegistry(const CString&)
{
    return 0;
}

void CVAPosRegion::ProcessTrace(const CVATrace&, CVAObjectRuleState*) {}

void CVAPosRegion::SetText(const CString& text, DWORD tickMs)
{
    m_text = text;
    m_textTick = tickMs;
}

std::unique_ptr<CXmlElement> CVAPosRegion::XmlExchange(BOOL save, CXmlElement* element)
{
    return XmlExchangeAt(save, element, GetTickCount());
}

std::unique_ptr<CXmlElement> CVAPosRegion::XmlExchangeAt(BOOL save, CXmlElement* element, DWORD nowMs)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("POS");
        if (nowMs - m_textTick >= kTextLifeMs) {
            m_text = CString();
        }
        created->ExchangeString(TRUE, "ST", m_text);
        created->AddChild(m_regions->XmlExchange(TRUE, nullptr));
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeString(FALSE, "ST", m_text);
    if (auto regions = element->FindChild("Regions")) {
        m_regions = std::make_unique<CVARuleRegionSet>(m_context, kAreaRuleType);
        m_regions->Load(regions.get());
    }
    return nullptr;
}

void CVAPosRegion::Draw(HDC dc, const RECT* rect, HBRUSH brush)
{
    m_regions->ScaleToWindow(rect);
    m_regions->FrameRegions(dc, brush);
    if (!m_text.IsEmpty() && m_context != nullptr && m_context->GetPainter() != nullptr) {
        m_context->GetPainter()->AddMessage(m_text, kTextColour, 0);
    }
}
