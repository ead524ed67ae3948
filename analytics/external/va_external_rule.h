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
// connection handlers feed it. Their alarm events only wait in the rule until the channel's frame
// thread calls Tick, which applies them in order there, as every other rule's alarm changes are:
// alarms raise and clear, a clear of a raised alarm is held for "AlarmDwell" seconds of wall-clock
// time (UTC, from the event's arrival) and carried out by the first Tick after, and silent events
// raise nothing but write one alarm record "<name> (silent)" per silent period. Callbacks and
// records therefore never run on a connection's thread.
//
// What a rule keeps of a client is bounded so that a channel's document (kMaxRules rules) always
// fits the analytics XML limit: the counts below, the length of each text, and per kind the bytes
// the data takes in the written XML. What would go beyond is not kept. A frame whose document
// would still be too long is written without the outside data of one external rule after another
// (WriteFittingOutsideData), never without its block.
//
// Locks: the objects lock (recursive) guards the objects, the texts and the waiting alarm events;
// everything else belongs to the thread that runs the engine (or the player's paint).
#pragma once

#include "analytics/rules/va_rule.h"
#include "platform/mfc/cstring.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class CVARuleSet;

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
    // Limits on what one rule keeps; further elements are ignored.
    static constexpr int kMaxObjects = 256;
    static constexpr int kMaxTrailPoints = 256;
    static constexpr int kMaxCustomTexts = 64;
    // The longest text kept of a client: a custom text's key and value, an alarm's description and
    // details. A text with a longer key is not kept; longer values are cut to this length.
    static constexpr int kMaxTextLength = 1024;
    // The bytes (escapes included) that the meta objects, the settings objects and the custom
    // texts of one rule may take in the written XML; what would go beyond is not kept.
    static constexpr size_t kMaxMetaObjectBytes = 128 * 1024;
    static constexpr size_t kMaxSettingsObjectBytes = 64 * 1024;
    static constexpr size_t kMaxCustomTextBytes = 64 * 1024;
    static constexpr size_t kMaxOutsideDataBytes =
        kMaxMetaObjectBytes + kMaxSettingsObjectBytes + kMaxCustomTextBytes;
    // Alarm events waiting for the next Tick; beyond, the oldest is dropped.
    static constexpr int kMaxPendingAlarmEvents = 256;
    static constexpr COLORREF kSettingsColor = 0x00FE0000;
    static constexpr COLORREF kCustomTextColor = 0x0000FF00;

    CVAExternalRule(CVAContext* context, int ruleType);
    // Unregisters the rule when it registered, then frees its objects.
    ~CVAExternalRule() override;

    // The common values and regions; an enabled rule registers with the server (under its
    // context's channel). True when enabled, also without regions.
    BOOL LoadRegistry(const CString& keyPath) override;
    // A client's alarm event, from any thread: kept (with its arrival time) for the next Tick.
    void OnAlarmEvent(BOOL alarmed, const CString& description, BOOL silent, const CString& details);
    // On the engine's thread: applies the waiting alarm events in order (an inactive rule drops
    // each whole; a non-empty description replaces the rule's; the details always replace its
    // details; silent events open the silent period at the frame time or close it with one alarm
    // record; other events raise the alarm, or clear it at once without "AlarmDwell", else when
    // the hold of that many seconds ends), then clears a held alarm whose hold has ended.
    void Tick() override;

    // The regions and status text, then the client's objects (boxes when the configuration shows
    // objects, trails when it shows traces), the settings shapes' trails, and each custom text as
    // an on-screen message "[value]".
    void Draw(HDC dc, const RECT* rect) override;
    // The base "Rule" element with the three children above.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element) override;

    // Each takes the objects lock; the rule owns what it is given. An object is kept (true) while
    // fewer than kMaxObjects of its kind are kept and its written size fits its kind's bytes.
    BOOL AddMetaObject(std::unique_ptr<CExternalObject> object);
    void ClearMetaObjects();
    BOOL AddSettingsObject(std::unique_ptr<CExternalObject> object);
    void ClearSettingsObjects();
    // A non-empty value sets or replaces the key's text (a new key only while fewer than
    // kMaxCustomTexts are kept), cut to kMaxTextLength; an empty one removes the key. A key longer
    // than kMaxTextLength, or a text that would take the texts beyond kMaxCustomTextBytes, changes
    // nothing (false).
    BOOL SetCustomText(const CString& key, const CString& value);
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
    int GetPendingAlarmEventCount();
    // The most the outside data (objects, shapes and texts) takes in the written XML.
    size_t GetOutsideDataBytes();
    // While false, XmlExchange writes the rule without its outside data (empty "ExternalObjects"
    // and "RuleSettings", no "CustomTexts").
    void SetOutsideDataWritten(BOOL written) { m_outsideDataWritten = written; }

private:
    struct PendingAlarmEvent {
        BOOL alarmed = FALSE;
        BOOL silent = FALSE;
        CString description;
        CString details;
        LONGLONG arrivalUtc = 0;
    };

    void ApplyAlarmEvent(const PendingAlarmEvent& event);
    BOOL AddObject(std::vector<std::unique_ptr<CExternalObject>>& objects, size_t& bytes, size_t maximum,
                   std::unique_ptr<CExternalObject> object);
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
    // The written size of each kind of outside data (an upper bound), and the waiting alarm events.
    size_t m_metaObjectBytes = 0;
    size_t m_settingsObjectBytes = 0;
    size_t m_customTextBytes = 0;
    std::deque<PendingAlarmEvent> m_pendingAlarmEvents;
    BOOL m_outsideDataWritten = TRUE;
};

// Runs write (which writes a frame's document and answers whether it fit the document limit)
// until it fits, leaving the outside data of the set's external rules out one rule after another,
// the rule with the most first; afterwards every rule writes its data again. False when even
// without any outside data the document did not fit (or there was no set to leave data out of).
BOOL WriteFittingOutsideData(CVARuleSet* ruleSet, const std::function<BOOL()>& write);

// The UTC clock of the alarm holds as a 100-ns file time; a test may set its own (an empty
// function restores the real one).
LONGLONG ExternalRuleUtcNow();
void SetExternalRuleUtcClock(std::function<LONGLONG()> clock);
