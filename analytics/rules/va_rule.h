// CVARule: the base of the analytics rules of a channel. A rule watches the regions of its region
// set, carries its alarm state and description, and draws its regions and status text in its
// colour, or in the alarm colour while the alarm blinks on.
//
// On the recorder a rule is loaded from its registry key, evaluated at most once a second of frame
// time, and writes counter and alarm records to the analytics database through the database's
// script queue, with every value a parameter. Frame times are the context's (100 ns); the context's
// clock, or the local clock (VALocalNowFileTime) without one, stamps counter records.
#pragma once

#include "analytics/rules/va_rule_region.h"
#include "core/date_time_ms.h"
#include "link/schedule_base.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/cstring.h"

#include <functional>
#include <memory>

class CVAContext;
class CVAConfig;
class CXmlElement;

class CVARule {
public:
    static constexpr COLORREF kAlarmColour = 0x000100FF;

    CVARule(CVAContext* context, int ruleType);
    virtual ~CVARule();

    CVARule(const CVARule&) = delete;
    CVARule& operator=(const CVARule&) = delete;

    virtual void LoadXml(CXmlElement* element);
    // The common values and the regions from the rule's key under HKEY_LOCAL_MACHINE, and the
    // schedule. True when the rule set keeps the rule: enabled with at least one region, or a
    // tripwire (type 1) with the distance switch, or an enabled rule of type 16.
    virtual BOOL LoadRegistry(const CString& keyPath);
    virtual void Evaluate() {}
    virtual void ProcessFrame() {}
    virtual void Draw(HDC dc, const RECT* rect);
    // Save set: a new "Rule" element. Clear: reads element (null reads nothing); returns null.
    virtual std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);
    // The rule class's own "Data" element; the base class has none.
    virtual std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element);
    virtual void Tick() {}

    void SetColor(COLORREF colour);
    // Enabled (and in schedule when the schedule is used); clears a held alarm otherwise.
    BOOL IsActive();
    BOOL IsVisible(BOOL alarmOverride) const;
    int GetType() const { return m_ruleType; }
    int GetId() const { return m_id; }
    BOOL IsAlarmed() const { return m_alarmed; }
    // Due at most once a second of frame time (the first call is due); false while inactive.
    BOOL IsEvaluateDue();
    // Ticks, then the alarmed flag at bit (rule type + 15) mod 32.
    int TickAndGetAlarmBits();
    BOOL SetAlarmState(BOOL raise, int value, int value2);
    // Raised: the command text for the callback; cleared: the alarm record. Then the callback.
    void NotifyAlarm(BOOL raised);
    // Counter records fall on multiples of the counter interval of frame time.
    BOOL ShouldWriteCounter(BOOL force) const;
    void InsertCounterRecord(const CDateTimeMs& start, const CDateTimeMs& end, int value);
    void InsertAlarmRecord(const CDateTimeMs& start, const CDateTimeMs& end, int value, int value2,
                           const CString& description);
    CString GetStatusText();
    void DrawStatusText(HDC dc, const RECT* rect);
    void UpdateBlink();
    // The blink step at the tick count nowMs.
    void UpdateBlinkAt(DWORD nowMs);

    BOOL GetBlinkPhase() const { return m_blinkPhase; }
    BOOL IsBlinking() const { return m_blinking; }
    const CString& GetName() const { return m_name; }
    const CString& GetDescription() const { return m_description; }
    int GetDetectionType() const { return m_detectionType; }
    BOOL IsEnabled() const { return m_enabled; }
    int GetVisibility() const { return m_visibility; }
    void SetVisibility(int visibility) { m_visibility = visibility; }
    COLORREF GetColor() const { return m_colour; }
    CVARuleRegionSet* GetRegionSet() const { return m_regions.get(); }
    HFONT GetLabelFont() const { return m_labelFont; }
    BOOL IsPrivate() const { return m_private; }
    BOOL IsPosPrivate() const { return m_posPrivate; }
    BOOL GetPosDatabaseUpdate() const { return m_dbPosUpdate; }
    BOOL GetCounterDatabaseUpdate() const { return m_dbCounterUpdate; }
    BOOL IsTripwireDistanceEnabled() const { return m_tripwireDistanceEnabled; }
    int GetAlarmDwell() const { return m_alarmDwell; }
    int GetAlarmHandle() const { return m_alarmHandle; }
    int GetAlarmEventType() const { return m_alarmEventType; }
    const CString& GetKeyPath() const { return m_keyPath; }
    const CString& GetAlarmText() const { return m_alarmText; }
    const CString& GetDetails() const { return m_details; }
    // The external rule's extra alarm text, written with the alarm record.
    void SetDetails(const CString& details) { m_details = details; }
    LONGLONG GetLastCounterWriteTime() const { return m_lastCounterWrite; }
    void SetLastCounterWriteTime(LONGLONG time) { m_lastCounterWrite = time; }
    LONGLONG GetCounterInterval() const { return m_counterInterval; }
    int GetAlarmValue() const { return m_alarmValue; }
    int GetAlarmValue2() const { return m_alarmValue2; }
    CScheduleBase& GetSchedule() { return m_schedule; }

protected:
    // The counter accumulation of the counting rules: adds value to sum and samples; when a record
    // is due (ShouldWriteCounter(force)) writes the mean (or, as presence, 1 when the mean is above
    // 0, else 0) from the last counter write time to the clock's now, empties the sums and stores
    // now as the last counter write time.
    void AccumulateCounter(int& sum, int& samples, int value, BOOL force, BOOL asPresence = FALSE);
    LONGLONG GetFrameTime() const;
    // The now of the context's clock, or of the local clock when the context has none: counts start
    // (at construction) and end there.
    LONGLONG ClockNow() const;
    // "[name - state] description" for the given activity.
    CString FormatStatusText(BOOL active) const;
    void ReleaseColourObjects();
    void ReleaseLabelFont();

    std::unique_ptr<CVARuleRegionSet> m_regions;
    CVAConfig* m_config;
    CVAContext* m_context;
    int m_ruleType;
    int m_detectionType = 1;
    CString m_alarmText;
    CString m_description;
    CString m_name;
    HBRUSH m_areaBrush = nullptr;
    BOOL m_blinkPhase = TRUE;
    int m_id = 0;
    LONGLONG m_lastStateChange = 0;
    BOOL m_enabled = FALSE;
    int m_alarmDwell = 5;
    int m_dwellCountdown = 0;
    COLORREF m_colour = 0;
    BOOL m_useSchedule = FALSE;
    BOOL m_alarmed = FALSE;
    DWORD m_lastBlinkTick = 0;
    BOOL m_blinking = TRUE;
    int m_alarmValue = 0;
    int m_alarmValue2 = 0;
    HPEN m_linePen = nullptr;
    HPEN m_alarmPen = nullptr;
    HFONT m_labelFont = nullptr;
    HBRUSH m_alarmBrush = nullptr;
    // The line pen, area brush and label font are shared by all rules (never deleted) unless these
    // say the rule made its own.
    bool m_ownsColourObjects = false;
    bool m_ownsAlarmObjects = false;
    bool m_ownsLabelFont = false;
    int m_visibility = 1;
    int m_frameWidth = 352;
    int m_frameHeight = 240;

    CString m_details;
    BOOL m_dbPosUpdate = TRUE;
    BOOL m_posPrivate = TRUE;
    BOOL m_private = TRUE;
    BOOL m_dbCounterUpdate = TRUE;
    LONGLONG m_lastCounterWrite = 0;
    BOOL m_tripwireDistanceEnabled = FALSE;
    CScheduleBase m_schedule;
    CString m_keyPath;
    int m_alarmHandle = 0;
    int m_alarmEventType = 0;
    CString m_alarmDescription;
    CDateTimeMs m_alarmStart;
    LONGLONG m_lastEvaluation = 0;
    BOOL m_evaluatedOnce = FALSE;
    LONGLONG m_counterInterval = 50000000;
};

// The local time as a 100-ns count (CDateTimeMs::GetLocalNow, ToUtcFileTime), which stamps counter
// records; a test may set its own clock (an empty function restores the real one).
LONGLONG VALocalNowFileTime();
void SetVALocalClock(std::function<LONGLONG()> clock);
