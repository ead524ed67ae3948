// CVARule: the base of the analytics rules of a channel. A rule watches the regions of its region
// set, carries its alarm state and description, and draws its regions and status text in its
// colour, or in the alarm colour while the alarm blinks on.
#pragma once

#include "analytics/rules/va_rule_region.h"
#include "platform/gdi/gdi.h"
#include "platform/mfc/cstring.h"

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
    // The rule's settings from its registry key, which the recorder's analytics engine uses. The
    // registry road is not available in this build: nothing is read and the rule is not kept.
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
    BOOL SetAlarmState(BOOL raise, int value, int value2);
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

protected:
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
    int m_visibility = 1;
};
