// CVARuleSet: the analytics rules of one channel in their load order. It makes each rule by type
// number (CreateRule), reads the set from the "RuleSet" element carried in the frames, draws the
// visible rules, and gives each rule its colour; the regions of the object rules join the context's
// region union.
//
// Element "RuleSet": one "Rule" child per rule. Reading skips children of other names and rules of
// types without a class, and keeps at most 16 rules; the k-th rule kept takes colour k.
//
// The recorder's analytics engine loads the set from the channel's "Rule0" to "Rule15" keys (up to
// the first missing one; a rule takes the colour of its key's index) and evaluates it.
#pragma once

#include "analytics/rules/va_rule.h"

#include <array>
#include <memory>
#include <vector>

class CVARuleSet {
public:
    static constexpr int kMaxRules = 16;
    // Types 0 to 17 have a name; types above 17 make no rule either.
    static constexpr int kRuleTypeCount = 18;

    // From the element when one is given, else from the registry of the context's channel.
    CVARuleSet(CVAContext* context, CXmlElement* element);
    ~CVARuleSet();

    CVARuleSet(const CVARuleSet&) = delete;
    CVARuleSet& operator=(const CVARuleSet&) = delete;

    // A new rule of that type for the set's context; null for a type without a class here.
    std::unique_ptr<CVARule> CreateRule(int type) const;

    // The rules of the keys "Rule0" .. "Rule15" under keyPath; TRUE when one was kept.
    BOOL LoadRegistry(const CString& keyPath);
    // Save set: a new "RuleSet" element with every rule's "Rule". Clear: reads element (see
    // above); returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

    // Every rule that IsVisible(FALSE) draws itself.
    void DrawRules(HDC dc, const RECT* rect);
    // Every rule processes the frame, then evaluates when due.
    void ProcessFrame();
    // Ticks every rule; the alarm flag of each rule ID 0..15 follows its rule; the OR of all bits.
    int TickRules();

    // True for the test channel (-1) or when any rule is an object rule.
    BOOL NeedsObjectTracking() const;
    BOOL IsAnyRuleVisible() const;
    // Registry queries of the channel's rule keys (no rule set needed): an enabled rule; no
    // enabled rule that needs tracked objects (types 1-4, 9-12, 14, 16).
    static BOOL HasEnabledRule(int channel);
    static BOOL UsesOnlyDetectorRules(int channel);

    int GetCount() const { return static_cast<int>(m_rules.size()); }
    CVARule* GetAt(int index) const { return m_rules[static_cast<size_t>(index)].get(); }
    int GetAlarmFlag(int ruleId) const;

    // The colour of the rule kept at that position (taken modulo 16).
    static COLORREF GetRuleColour(int index);

private:
    // Colours the rule, adds an object rule's regions to the region union, and keeps it.
    void Keep(std::unique_ptr<CVARule> rule);

    CVAContext* m_context;
    std::vector<std::unique_ptr<CVARule>> m_rules;
    std::array<int, kMaxRules> m_alarmFlags{};
};

// The operator's name of a rule type ("Tripwire", "Loitering Alarm", ...); "Unknown" for 0 and for
// any type outside 0 to 17.
CString GetRuleTypeName(int type);
