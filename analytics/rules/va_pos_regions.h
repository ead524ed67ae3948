// Point-of-sale regions of a tripwire: areas in front of the cash registers, each bound to a
// register by its region's POS register, minimum and maximum dwell. When an object leaves through
// the tripwire, the recorder matches the stretches its trace spent in the regions to transactions
// and shows them as a short text ("POS Data | start - end at register n ...").
//
// Element "POS": the string "ST" (the text of the last crossing that made records; written only
// within 4000 ms of the tick count at which it was made, else written empty) and the child
// "Regions" (area regions).
#pragma once

#include "analytics/model/va_component.h"

#include <memory>
#include <vector>

class CVARuleRegionSet;
class CVATrace;
class CVAObjectRuleState;
class CXmlElement;

// One transaction: the stretch an object stood at a register (times in 100-ns units).
class CVAPosRecord {
public:
    CVAPosRecord(LONGLONG start, LONGLONG end, int posRegister)
        : m_start(start), m_end(end), m_register(posRegister)
    {
    }

    LONGLONG m_start;
    LONGLONG m_end;
    int m_register;
};

// The records of one crossing, until they become text; the recorder also writes them to its
// analytics database.
class CVAPosRecordList {
public:
    CVAPosRecordList() = default;

    void SetName(const CString& name) { m_name = name; }
    void SetPrivate(BOOL isPrivate) { m_private = isPrivate; }
    void RemoveAll() { m_records.clear(); }
    int GetCount() const { return static_cast<int>(m_records.size()); }

private:
    std::vector<std::unique_ptr<CVAPosRecord>> m_records;
    CString m_name;
    BOOL m_private = FALSE;
};

class CVAPosRegion : public CVAComponent {
public:
    // How long a text is written back after it was made.
    static constexpr DWORD kTextLifeMs = 4000;

    explicit CVAPosRegion(CVAContext* context);
    ~CVAPosRegion() override;

    void SetName(const CString& name) { m_records.SetName(name); }
    void SetPrivate(BOOL isPrivate) { m_records.SetPrivate(isPrivate); }
    void SetDatabaseUpdate(BOOL update) { m_databaseUpdate = update; }

    // The regions from the rule's registry key, which the recorder's analytics engine uses. Not
    // available in this build: reads nothing and returns 0 regions.
    int LoadRegistry(const CString& ruleKeyPath);
    // Matching a crossing's trace to transactions runs in the recorder's analytics engine; not
    // available in this build, it does nothing.
    void ProcessTrace(const CVATrace& trace, CVAObjectRuleState* state);

    // Save set: a new "POS" element, with the text written only while it is younger than
    // kTextLifeMs at the current tick count. Clear: reads "ST" and, when there is one, replaces the
    // regions by those of the "Regions" child; returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);
    // The same at the tick count nowMs.
    std::unique_ptr<CXmlElement> XmlExchangeAt(BOOL save, CXmlElement* element, DWORD nowMs);

    // Frames the regions, scaled to the rectangle, with the brush and shows the text as a green
    // on-screen message.
    void Draw(HDC dc, const RECT* rect, HBRUSH brush);

    const CString& GetText() const { return m_text; }
    // The text as made at the tick count tickMs.
    void SetText(const CString& text, DWORD tickMs);
    CVARuleRegionSet* GetRegions() const { return m_regions.get(); }

private:
    std::unique_ptr<CVARuleRegionSet> m_regions;
    CVAPosRecordList m_records;
    BOOL m_databaseUpdate = TRUE;
    CString m_text;
    DWORD m_textTick = 0;
};
