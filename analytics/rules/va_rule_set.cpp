/*
 * Builds a channel's rules, either from the registry keys "Rule0" onward or from a "RuleSet" XML
 * element. A class is picked by type number, each rule gets a colour, and the regions of object
 * rules are added to the context's region union. Each frame, ProcessFrame runs the rules and
 * evaluates those that are due, while TickRules collects their alarm bits and per-id flags. The
 * static queries read the registry without building any rules.
 */
#include "analytics/rules/va_rule_set.h"

#include "analytics/external/va_external_rule.h"
#include "analytics/face/va_face_rule.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_customer_presence_rule.h"
#include "analytics/rules/va_detector_rules.h"
#include "analytics/rules/va_dwell_rules.h"
#include "analytics/rules/va_gdi_region.h"
#include "analytics/rules/va_occupancy_rules.h"
#include "analytics/rules/va_tripwire_rule.h"
#include "core/language_texts.h"
#include "core/registry_key.h"

#include <iterator>

namespace {

// "Rule<index>" under the key (the test channel's key path already ends in a separator); false
// when that key cannot be opened for reading.
bool RuleKeyExists(const CString& keyPath, int index, CString& ruleKey)
{
    const char* path = keyPath.GetString();
    const size_t length = keyPath.GetLength();
    // "...\\Analytics" gives "...\\Analytics\\Rule0", while a path already ending in "\\" gets
    // "Rule0" appended directly.
    const char* separator = length > 0 && path[length - 1] == '\\' ? "" : "\\";
    ruleKey.Format("%s%s%s%d", path, separator, "Rule", index);
    HKEY probe = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ruleKey.GetString(), 0, KEY_READ, &probe) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(probe);
    return true;
}

constexpr COLORREF kRuleColours[CVARuleSet::kMaxRules] = {
    0xFFDF80, 0x80FF9F, 0xDF80FF, 0xFF809F, 0xFFC105, 0xFF9F80, 0xFFD042, 0xDFFF80,
    0xFFDF80, 0xFF80DF, 0x9FFF80, 0x9F80FF, 0x4271FF, 0x809FFF, 0x80DFFF, 0x80FFDF};

// The check keeps the lookup kRuleTypeTexts[type - 1] in bounds for every type the range test lets
// through.
static_assert(std::size(kRuleTypeTexts) == CVARuleSet::kRuleTypeCount - 1, "a name for each type from 1");

} // namespace

CString GetRuleTypeName(int type)
{
    // Type 0 and every number out of range get the unknown text.
    if (type < 1 || type >= CVARuleSet::kRuleTypeCount) {
        return LoadLangStringDefault(TextId::UnknownFilter);
    }
    return LoadLangStringDefault(kRuleTypeTexts[type - 1]);
}

COLORREF CVARuleSet::GetRuleColour(int index)
{
    // The double modulo keeps negative indexes in range: -1 gives (-1 + 16) % 16 = 15, and 17
    // gives 1.
    return kRuleColours[((index % kMaxRules) + kMaxRules) % kMaxRules];
}

// An element takes priority over the registry; without a context, channel 0's key is read.
CVARuleSet::CVARuleSet(CVAContext* context, CXmlElement* element) : m_context(context)
{
    if (element != nullptr) {
        XmlExchange(FALSE, element);
    } else {
        LoadRegistry(GetChannelAnalyticsKeyPath(context != nullptr ? context->GetChannel() : 0));
    }
    m_alarmFlags.fill(0);
}

CVARuleSet::~CVARuleSet() = default;

std::unique_ptr<CVARule> CVARuleSet::CreateRule(int type) const
{
    switch (type) {
    // Types 1 and 9 share a class, as do 7 and 8; each instance is given its own type number.
    case 1:
    case 9:
        return std::make_unique<CVATripwireRule>(m_context, type);
    case 3:
        return std::make_unique<CVALoiteringRule>(m_context, type);
    case 4:
        return std::make_unique<CVAAdvancedMotionRule>(m_context, type);
    case 11:
        return std::make_unique<CVADwellRule>(m_context, type);

    case 2:
        return std::make_unique<CVAOccupancyCountRule>(m_context, type);
    case 5:
        return std::make_unique<CVADensityRule>(m_context, type);
    case 6:
        return std::make_unique<CVAAppearingObjectRule>(m_context, type);
    case 7:
    case 8:
        return std::make_unique<CVASceneChangeRule>(m_context, type);
    case 10:
        return std::make_unique<CVAPersonCountingRule>(m_context, type);
    case 12:
        return std::make_unique<CVAExternalRule>(m_context, type);
    case 14:
        return std::make_unique<CVAFaceRule>(m_context, type);
    case 16:
        return std::make_unique<CVACustomerPresenceRule>(m_context, type);

    default:
        // 0 "Unknown", 13 "Heatmap", 15 "Edge Analytics", 17 "Hybrid Alarm" and every other
        // number have no rule class.
        return nullptr;
    }
}

BOOL CVARuleSet::LoadRegistry(const CString& keyPath)
{
    // Reading stops at the first missing key, so rules beyond a gap are never read.
    for (int i = 0; i < kMaxRules; ++i) {
        CString ruleKey;
        if (!RuleKeyExists(keyPath, i, ruleKey)) {
            break;
        }
        int type = 0;
        {
            // The key is closed before the rule opens it again to load itself.
            CRegistryKey key(ruleKey.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
            type = static_cast<int>(key.ReadDWord("Type", 0));
        }
        std::unique_ptr<CVARule> rule = CreateRule(type);
        // An unknown type or a failed load skips only that rule; later keys are still read.
        if (rule == nullptr || !rule->LoadRegistry(ruleKey)) {
            continue;
        }
        // A rule takes the colour of its key's index, so a rejected rule leaves its colour unused.
        if (IsObjectRuleType(rule->GetType()) && m_context != nullptr &&
            m_context->GetRegionUnion() != nullptr) {
            m_context->GetRegionUnion()->AddRegions(rule->GetRegionSet());
        }
        rule->SetColor(GetRuleColour(i));
        m_rules.push_back(std::move(rule));
    }
    return GetCount() > 0 ? TRUE : FALSE;
}

void CVARuleSet::Keep(std::unique_ptr<CVARule> rule)
{
    // Unlike the registry path, the colour comes from the rule's position in the list, so rules
    // kept from XML get colours 0, 1, 2 and so on.
    if (IsObjectRuleType(rule->GetType()) && m_context != nullptr && m_context->GetRegionUnion() != nullptr) {
        m_context->GetRegionUnion()->AddRegions(rule->GetRegionSet());
    }
    rule->SetColor(GetRuleColour(GetCount()));
    m_rules.push_back(std::move(rule));
}

std::unique_ptr<CXmlElement> CVARuleSet::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        return SaveEachAsChild("RuleSet", m_rules);
    }
    if (element == nullptr) {
        return nullptr;
    }
    // The limit is checked after each child, so the first child is always read.
    element->ForEachChild([this](CXmlElement& child) {
        if (child.IsNamed("Rule")) {
            int type = 0;
            child.ExchangeInt(FALSE, "RT", type);
            // A type with no rule class, 0 included, skips the child without counting it toward
            // the limit.
            if (std::unique_ptr<CVARule> rule = CreateRule(type)) {
                rule->LoadXml(&child);
                Keep(std::move(rule));
            }
        }
        // Returning false stops the walk once sixteen rules are kept.
        return GetCount() < kMaxRules;
    });
    return nullptr;
}

void CVARuleSet::DrawRules(HDC dc, const RECT* rect)
{
    for (const auto& rule : m_rules) {
        if (rule->IsVisible(FALSE)) {
            rule->Draw(dc, rect);
        }
    }
}

void CVARuleSet::ProcessFrame()
{
    // Rules run in list order, and each one evaluates right after its own frame work.
    for (const auto& rule : m_rules) {
        rule->ProcessFrame();
        if (rule->IsEvaluateDue()) {
            rule->Evaluate();
        }
    }
}

int CVARuleSet::TickRules()
{
    int result = 0;
    for (const auto& rule : m_rules) {
        // Flags are indexed by rule id, not by position. An id outside 0 to 15 still adds its bits
        // to the result but sets no flag.
        const int bits = rule->TickAndGetAlarmBits();
        const int id = rule->GetId();
        if (id >= 0 && id < kMaxRules) {
            m_alarmFlags[static_cast<size_t>(id)] = bits != 0 ? 1 : 0;
        }
        result |= bits;
    }
    return result;
}

int CVARuleSet::GetAlarmFlag(int ruleId) const
{
    return ruleId >= 0 && ruleId < kMaxRules ? m_alarmFlags[static_cast<size_t>(ruleId)] : 0;
}

BOOL CVARuleSet::NeedsObjectTracking() const
{
    // Channel -1 always needs tracking, whatever its rules are.
    if (m_context != nullptr && m_context->GetChannel() == -1) {
        return TRUE;
    }
    for (const auto& rule : m_rules) {
        if (IsObjectRuleType(rule->GetType())) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CVARuleSet::IsAnyRuleVisible() const
{
    for (const auto& rule : m_rules) {
        if (rule->IsVisible(TRUE)) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CVARuleSet::HasEnabledRule(int channel)
{
    const CString keyPath = GetChannelAnalyticsKeyPath(channel);
    for (int i = 0; i < kMaxRules; ++i) {
        CString ruleKey;
        if (!RuleKeyExists(keyPath, i, ruleKey)) {
            break;
        }
        CRegistryKey key(ruleKey.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        // A missing "Enabled" value counts as enabled.
        if (key.ReadDWord("Enabled", 1) != 0) {
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CVARuleSet::UsesOnlyDetectorRules(int channel)
{
    const CString keyPath = GetChannelAnalyticsKeyPath(channel);
    for (int i = 0; i < kMaxRules; ++i) {
        CString ruleKey;
        if (!RuleKeyExists(keyPath, i, ruleKey)) {
            break;
        }
        CRegistryKey key(ruleKey.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        // Disabled rules are ignored. The result is TRUE when no enabled rule has a listed type,
        // including when there are no rule keys at all.
        if (key.ReadDWord("Enabled", 1) == 0) {
            continue;
        }
        switch (key.ReadDWord("Type", 0)) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 9:
        case 10:
        case 11:
        case 12:
        case 14:
        case 16:
            return FALSE;
        default:
            break;
        }
    }
    return TRUE;
}
