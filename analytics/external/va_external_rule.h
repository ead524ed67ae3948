// CVAExternalRule, type 12 ("External"): a rule whose alarm, objects and on-screen texts come from
// an outside analytics client. The rule keeps what the client sent, draws the client's objects,
// trails and texts over the picture, and carries them in the analytics XML of each frame.
//
// XML, children of the rule's "Rule" element:
//   "ExternalObjects"  one "ExternalObject" per object: integers "objectClass", "top", "left",
//                      "bottom", "right", "scaleWidth", "scaleHeight" (and "objectID" read when
//                      present); a "Trail" child with one "Point" ("x", "y") per trail point
//   "RuleSettings"     one "RuleSettings" child per shape of the client's own rule: "objectClass",
//                      "scaleWidth", "scaleHeight" and the "Trail"; no box
//   "CustomTexts"      one "CustomText" ("key", "value") per text; written only when there is one
// An absent child leaves that part of the rule as it was. Coordinates are in the client's
// reference frame of scaleWidth x scaleHeight; an object with either scale 0 is kept but not
// drawn.
//
// On the recorder the rule is loaded from the registry and, while enabled, registered with the
// external-analytics server (va_external_server.h) under its channel and rule ID; the server's
// connection handlers feed it. Alarm events raise and clear its alarm; a clear of a raised alarm is
// held for "AlarmDwell" seconds of wall-clock time (UTC) and carried out by the first Tick after.
// Silent events raise nothing and write one alarm record "<name> (silent)" per silent period.
//
// Locks: the alarm lock guards the alarm state, the hold, the description and the details; the
// objects lock guards the objects and the texts. Both are recursive; the alarm lock is taken
// first.
#pragma once

#include "analytics/rules/va_rule.h"
#include "platform/mfc/cstring.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CExternalObject {
public:
    CExternalObject() = default;
    CExternalObject(const CString& id, int objectClass, const RECT& box, int scaleWidth, int scaleHeight);

    void AddTrailPoint(int x, int y);

    const CString& GetId() const { return m_id; }
    int GetClass() const { return m_class; }
    const RECT& GetBox() const { return m_box; }
    int GetScaleWidth() const { return m_scaleWidth; }
    int GetScaleHeight() const { return m_scaleHeight; }
    const std::vector<POINT>& GetTrail() const { return m_trail; }

    // The drawing colour of an object class: classes 0 to 4 have their own, any other is green.
    static COLORREF GetClassColor(int objectClass);

private:
    CString m_id;
    int m_class = 0;
    RECT m_box = {0, 0, 0, 0};
    int m_scaleWidth = 0;
    int m_scaleHeight = 0;
    std::vector<POINT> m_trail;
};

class CVAExternalRule : public CVARule {
public:
    // Limits on what one document may hold; further elements are ignored.
    static constexpr int kMaxObjects = 256;
    static constexpr int kMaxTrailPoints = 256;
    static constexpr int kMaxCustomTexts = 64;
    static constexpr COLORREF kSettingsColor = 0x00FE0000;
    static constexpr COLORREF kCustomTextColor = 0x0000FF00;

    CVAExternalRule(CVAContext* context, int ruleType);
    // Unregisters the rule when it registered, then frees its objects.
    ~CVAExternalRule() override;

    // The common values and regions; an enabled rule registers with the server (under its
    // context's channel). True when enabled, also without regions.
    BOOL LoadRegistry(const CString& keyPath) override;
    // A client's alarm event; an inactive rule drops it whole. A non-empty description replaces
    // the rule's; the details always replace its details. Silent: opens (at the frame time) or
    // closes (with one alarm record) the silent period. Otherwise raises the alarm, or clears it:
    // at once with no "AlarmDwell", else when the hold of that many seconds ends.
    void OnAlarmEvent(BOOL alarmed, const CString& description, BOOL silent, const CString& details);
    // Clears a held alarm whose hold has ended.
    void Tick() override;

    // The regions and status text, then the client's objects (boxes when the configuration shows
    // objects, trails when it shows traces), the settings shapes' trails, and each custom text as
    // an on-screen message "[value]".
    void Draw(HDC dc, const RECT* rect) override;
    // The base "Rule" element with the three children above.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element) override;

    // Each takes the objects lock; the rule owns what it is given.
    void AddMetaObject(std::unique_ptr<CExternalObject> object);
    void ClearMetaObjects();
    void AddSettingsObject(std::unique_ptr<CExternalObject> object);
    void ClearSettingsObjects();
    // A non-empty value sets or replaces the key's text (a new key only while fewer than
    // kMaxCustomTexts are kept); an empty one removes the key.
    void SetCustomText(const CString& key, const CString& value);
    void ClearCustomTexts();
    // For callers that apply a batch of changes at once (the lock is recursive).
    void LockObjects() { m_objectsLock.lock(); }
    void UnlockObjects() { m_objectsLock.unlock(); }

    int GetMetaObjectCount() const { return static_cast<int>(m_metaObjects.size()); }
    const CExternalObject& GetMetaObject(int index) const
    {
        return *m_metaObjects[static_cast<size_t>(index)];
    }
    int GetSettingsObjectCount() const { return static_cast<int>(m_settingsObjects.size()); }
    const CExternalObject& GetSettingsObject(int index) const
    {
        return *m_settingsObjects[static_cast<size_t>(index)];
    }
    const std::map<CString, CString>& GetCustomTexts() const { return m_customTexts; }
    BOOL IsRegistered() const { return m_registered; }
    LONGLONG GetSilentAlarmStart() const { return m_silentAlarmStart; }
    BOOL IsHoldActive() const { return m_holdActive; }
    // For callers on other threads than the rule's: the alarm lock (recursive).
    void LockAlarm() { m_alarmLock.lock(); }
    void UnlockAlarm() { m_alarmLock.unlock(); }

private:
    void DrawObject(HDC dc, const RECT& rect, const CExternalObject& object, HPEN pen, BOOL drawBox) const;

    std::vector<std::unique_ptr<CExternalObject>> m_metaObjects;
    std::vector<std::unique_ptr<CExternalObject>> m_settingsObjects;
    std::recursive_mutex m_objectsLock;
    LONGLONG m_silentAlarmStart = 0;
    BOOL m_registered = FALSE;
    int m_registeredChannel = 0;
    int m_registeredId = 0;
    std::map<CString, CString> m_customTexts;
    LONGLONG m_holdEnd = 0; // UTC, 100 ns
    BOOL m_holdActive = FALSE;
    std::recursive_mutex m_alarmLock;
};

// The UTC clock of the alarm holds as a 100-ns file time; a test may set its own (an empty
// function restores the real one).
LONGLONG ExternalRuleUtcNow();
void SetExternalRuleUtcClock(std::function<LONGLONG()> clock);
