// Point-of-sale regions of a tripwire: areas in front of the cash registers, each bound to a
// register by its region's POS register, minimum and maximum dwell. When an object leaves through
// the tripwire, the recorder walks back along its trace, finds the stretches it spent in each
// region and records a transaction for every stretch that lasted between the region's minimum and
// maximum dwell. The records of one crossing become a short text ("POS Data | start - end at
// register n ...") shown on the video and, when enabled, rows of the analytics database.
//
// Element "POS": the string "ST" (the text of the last crossing that made records; written only
// within 4000 ms of the tick count at which it was made, else written empty) and the child
// "Regions" (area regions).
//
// Registry: the regions are the "RuleRegion<i>" sub-keys of the rule key's "POSRegion" key.
#pragma once

#include "analytics/model/va_component.h"

#include <deque>
#include <functional>
#include <memory>

class CVARuleRegion;
class CVARuleRegionSet;
class CVATrace;
class CVATracePoint;
class CVAObjectRuleState;
class CXmlElement;

// One transaction: the stretch an object stood at a register (times in 100-ns units).
class CVAPosRecord {
public:
    CVAPosRecord(LONGLONG start, LONGLONG end, int posRegister)
        : m_start(start), m_end(end), m_register(posRegister)
    {
    }

    // " | start - end at register n", the times as "%Y-%m-%d %H:%M:%S".
    CString GetText() const;

    LONGLONG m_start;
    LONGLONG m_end;
    int m_register;
};

// The records of one crossing, oldest first, until they become text; the recorder also writes them
// to its analytics database.
class CVAPosRecordList {
public:
    explicit CVAPosRecordList(CVAContext* context) : m_context(context) {}

    void SetName(const CString& name) { m_name = name; }
    void SetPrivate(BOOL isPrivate) { m_private = isPrivate; }
    void RemoveAll() { m_records.clear(); }
    int GetCount() const { return static_cast<int>(m_records.size()); }
    const CVAPosRecord& GetAt(int index) const { return *m_records[static_cast<size_t>(index)]; }
    void AddHead(std::unique_ptr<CVAPosRecord> record) { m_records.push_front(std::move(record)); }

    // The text of the records from the head: "POS Data" and each record's text; with
    // writeDatabase every record is also written (InsertPosRecord). Empty without records.
    const CString& BuildText(BOOL writeDatabase);
    // BuildText, then every record goes; out receives the text.
    void TakeText(CString* out, BOOL writeDatabase);
    // Queues the "sp_insert_va_pos" row of the record (channel, start, end, register, name, whole
    // seconds between start and end, privacy flag) when the context has a database connection.
    void InsertPosRecord(const CVAPosRecord& record);

private:
    CVAContext* m_context;
    std::deque<std::unique_ptr<CVAPosRecord>> m_records;
    CString m_text;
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
    BOOL GetDatabaseUpdate() const { return m_databaseUpdate; }

    // The regions of the key "<rule key>\POSRegion" (area regions), which also join the context's
    // region union; returns the region count.
    int LoadRegistry(const CString& ruleKeyPath);
    // Matches an "out" crossing to transactions: walks the trace from its newest point back to the
    // first point not newer than the state's POS mark, collecting stretches per region; every
    // stretch within its region's dwell limits becomes a record (in time order). The newest point's
    // time becomes the POS mark. When records were made, they become the text (written to the
    // database with the database switch) and the text tick is taken.
    void ProcessTrace(const CVATrace& trace, CVAObjectRuleState* state);
    // The first region whose picture region holds the point's centre; null when none does.
    CVARuleRegion* FindRegion(const CVATracePoint& point) const;
    // With a region and both times set: a stretch of whole seconds within the region's dwell limits
    // becomes a record at the head of the records and the stretch is reset (TRUE); otherwise the
    // stretch stays (FALSE).
    BOOL CloseStretch();
    void ResetStretch();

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
    DWORD GetTextTick() const { return m_textTick; }
    CVARuleRegionSet* GetRegions() const { return m_regions.get(); }
    const CVAPosRecordList& GetRecords() const { return m_records; }
    // The tick count the component reads (GetTickCount unless set; an empty function restores it).
    void SetTickSource(std::function<DWORD()> source) { m_tickSource = std::move(source); }

    // The stretch being collected.
    LONGLONG GetStretchOldest() const { return m_stretchOldest; }
    LONGLONG GetStretchNewest() const { return m_stretchNewest; }
    CVARuleRegion* GetStretchRegion() const { return m_stretchRegion; }

private:
    DWORD Now() const;

    std::unique_ptr<CVARuleRegionSet> m_regions;
    CVAPosRecordList m_records;
    BOOL m_databaseUpdate = TRUE;
    // The stretch: a region of m_regions (not owned) and its oldest and newest times.
    LONGLONG m_stretchOldest = 0;
    LONGLONG m_stretchNewest = 0;
    CVARuleRegion* m_stretchRegion = nullptr;
    CString m_text;
    DWORD m_textTick = 0;
    std::function<DWORD()> m_tickSource;
};
