// The rules of a channel as its frames carry them: the input is parsed as an XML text and its
// "RuleSet", "Rule", "Regions" and "Region" elements (at the root or under "VA") are read into a
// rule set, a rule, a region set and a region of both kinds (line and area), then scaled, drawn,
// counted and written back, and what was written is read again.
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule.h"
#include "analytics/rules/va_rule_region.h"
#include "analytics/rules/va_rule_set.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Area rules (occupancy) and line rules (tripwire) read their regions differently.
constexpr int kLineType = 1;
constexpr int kAreaType = 2;
// Far above any rule or region text a frame carries.
constexpr size_t kMaxInput = 64 * 1024;

// A player context as the overlay makes it for a frame without a "State" of its own.
std::unique_ptr<CVAContext> MakeDefaultContext()
{
    CXmlDocument document;
    if (!document.Parse("<VA v=\"0\"><State w=\"352\" h=\"240\" FPS=\"10\" /></VA>")) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

std::string ToText(std::unique_ptr<CXmlElement> element)
{
    if (element == nullptr) {
        return std::string();
    }
    BYTE* block = nullptr;
    const int length = element->ToString(&block);
    std::string text(reinterpret_cast<const char*>(block), length > 0 ? static_cast<size_t>(length) : 0);
    MemFree(block);
    return text;
}

// The element at /name or /VA/name.
std::unique_ptr<CXmlElement> Find(const CXmlDocument& document, const std::string& name)
{
    if (auto element = document.FindElement(("/" + name).c_str())) {
        return element;
    }
    return document.FindElement(("/VA/" + name).c_str());
}

// A small picture to draw on, as a panel of the player.
class Panel {
public:
    Panel()
    {
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateCompatibleBitmap(m_dc, 88, 60);
        m_old = SelectObject(m_dc, m_bitmap);
    }
    ~Panel()
    {
        SelectObject(m_dc, m_old);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    HDC dc() const { return m_dc; }
    const RECT& rect() const { return m_rect; }

private:
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_old = nullptr;
    RECT m_rect = {0, 0, 88, 60};
};

void UseRegionSet(CVARuleRegionSet& set, const Panel& panel)
{
    set.ScaleToWindow(&panel.rect());
    HBRUSH brush = CreateSolidBrush(0x00FF00);
    HPEN pen = CreatePen(PS_SOLID, 1, 0x0000FF);
    set.FrameRegions(panel.dc(), brush);
    set.FillImageRegions(panel.dc(), brush);
    set.DrawPolylines(panel.dc(), pen);
    DeleteObject(pen);
    DeleteObject(brush);
    (void)set.CountObjects(1);
    (void)set.GetLabelAngle();
}

void ReadRule(CVAContext* context, CXmlElement* element, const Panel& panel)
{
    int type = 0;
    (void)element->ExchangeInt(FALSE, "RT", type);
    CVARule rule(context, type);
    rule.LoadXml(element);
    rule.Draw(panel.dc(), &panel.rect());
    (void)rule.GetStatusText();
    (void)rule.IsVisible(TRUE);
    if (rule.GetRegionSet() != nullptr) {
        UseRegionSet(*rule.GetRegionSet(), panel);
    }
    (void)ToText(rule.XmlExchange(TRUE, nullptr));
}

void ReadRuleSet(CVAContext* context, CXmlElement* element, const Panel& panel)
{
    CVARuleSet set(context, element);
    set.DrawRules(panel.dc(), &panel.rect());
    for (int i = 0; i < set.GetCount(); ++i) {
        CVARule* rule = set.GetAt(i);
        (void)rule->GetStatusText();
        rule->UpdateBlinkAt(static_cast<DWORD>(i) * 1000u);
        if (rule->GetRegionSet() != nullptr) {
            UseRegionSet(*rule->GetRegionSet(), panel);
        }
    }
    (void)set.NeedsObjectTracking();
    (void)set.IsAnyRuleVisible();
    // What the set writes reads back into a set of its own.
    const std::string written = ToText(set.XmlExchange(TRUE, nullptr));
    CXmlDocument again;
    if (again.Parse(written.c_str())) {
        if (auto root = again.FindElement("/RuleSet")) {
            CVARuleSet reread(context, root.get());
            (void)reread.GetCount();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlDocument document;
    if (!document.Parse(text.c_str())) {
        return 0;
    }
    std::unique_ptr<CVAContext> context = CreateContextFromDocument(document);
    if (context == nullptr) {
        context = MakeDefaultContext();
        if (context == nullptr) {
            return 0;
        }
    }
    const Panel panel;

    if (auto rules = Find(document, "RuleSet")) {
        ReadRuleSet(context.get(), rules.get(), panel);
        // Each rule also on its own, as the base class reads it.
        rules->ForEachChild([&](CXmlElement& child) {
            if (child.IsNamed("Rule")) {
                ReadRule(context.get(), &child, panel);
            }
            return true;
        });
    }
    if (auto rule = Find(document, "Rule")) {
        ReadRule(context.get(), rule.get(), panel);
    }
    for (const int type : {kLineType, kAreaType}) {
        if (auto regions = Find(document, "Regions")) {
            CVARuleRegionSet set(context.get(), type);
            (void)set.Load(regions.get());
            UseRegionSet(set, panel);
            (void)ToText(set.XmlExchange(TRUE, nullptr));
        }
        if (auto element = Find(document, "Region")) {
            CVARuleRegion region(context.get(), type);
            (void)region.Load(element.get());
            region.ScaleToWindow(&panel.rect());
            (void)region.ComputeLabelAngle();
            (void)region.CountObjects(1);
            (void)ToText(region.XmlExchange(TRUE, nullptr));
        }
    }
    return 0;
}
