/*
 * Holds the state an external rule gets from the outside client and puts it to use. Alarm events
 * are stamped and queued by OnAlarmEvent and take effect only when Tick drains the queue, so their
 * effect on the alarm state happens in Tick's thread and order. Object lists and custom texts are
 * bounded by count and by an estimate of the XML they add, so that XmlExchange can save them
 * within the document size. The queue, lists, texts and their byte totals are shared under
 * m_objectsLock, which Draw and XmlExchange also hold while they walk them.
 * WriteFittingOutsideData drops the outside data of the largest rules when a whole document does
 * not fit.
 */
#include "analytics/external/va_external_rule.h"

#include "analytics/external/va_external_server.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_set.h"

#include "platform/win32/time.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

using ObjectLock = std::lock_guard<std::recursive_mutex>;

// FILETIME counts 100-nanosecond ticks, so one second is 10,000,000 ticks; the dwell hold in
// ApplyAlarmEvent adds seconds in these units.
constexpr LONGLONG kSecondTicks = 10000000;

// The most one element takes as the XML printer writes it, integers of up to 11 characters:
// <ExternalObject objectClass="" top="" left="" bottom="" right="" scaleWidth="" scaleHeight="">
// <Trail>...</Trail></ExternalObject> (203 bytes; a settings object's element is shorter),
// <Point x="" y="" /> (41) and <CustomText key="" value="" /> (30 and the escaped texts).
constexpr size_t kObjectElementBytes = 208;
constexpr size_t kPointElementBytes = 41;
constexpr size_t kTextElementBytes = 32;

// Every rule of a channel may be an external rule: their outside data together stays within half
// the document, the rest being left to the channel's own analytics.
static_assert(CVARuleSet::kMaxRules * CVAExternalRule::kMaxOutsideDataBytes <= kMaxXmlTextLength / 2);

// The most a text takes as an escaped attribute value: "&amp;", "&lt;", "&gt;", "&quot;",
// "&apos;" and "&#xNN;" for control characters.
size_t EscapedLength(const CString& text)
{
    // Counts the worst case per byte, e.g. "a&<" gives 1 + 5 + 4 = 10 and a tab gives 6. Bytes of
    // 128 and above count 1, since the cast to unsigned char keeps them out of the control range.
    size_t length = 0;
    for (const char* c = text.GetString(); *c != 0; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        switch (byte) {
        case '&':
            length += 5;
            break;
        case '<':
        case '>':
            length += 4;
            break;
        case '"':
        case '\'':
            length += 6;
            break;
        default:
            length += byte < 32 ? 6 : 1;
            break;
        }
    }
    return length;
}

size_t ObjectBytes(const CExternalObject& object)
{
    // The per-element figure is the same with or without a box, so a settings object is counted a
    // little high; e.g. a trail of 3 points gives 208 + 3 x 41 = 331 bytes.
    return kObjectElementBytes + object.GetTrail().size() * kPointElementBytes;
}

size_t TextBytes(const CString& key, const CString& value)
{
    // e.g. key "k" and value "a&b" give 32 + 1 + 7 = 40 bytes.
    return kTextElementBytes + EscapedLength(key) + EscapedLength(value);
}

// The text cut to the longest a rule keeps.
CString CutText(const CString& text)
{
    // A text of exactly kMaxTextLength characters is kept whole; only longer ones are cut.
    return text.GetLength() > CVAExternalRule::kMaxTextLength ? text.Left(CVAExternalRule::kMaxTextLength)
                                                              : text;
}

// Guards g_utcClock; an empty function means the system clock is used.
std::mutex g_utcClockLock;
std::function<LONGLONG()> g_utcClock;

// The colours of object classes 0 to 4.
constexpr COLORREF kClassColors[] = {0x00FEFE00, 0x000000FE, 0x00FE0000, 0x0000C8C8, 0x00FE0000};
// Used for every class outside 0 to 4, negatives included.
constexpr COLORREF kOtherClassColor = 0x0000FE00;

// origin + factor x value truncated, kept well inside the drawing range: coordinates come from
// recorded documents, and a float outside the int range has no integer value.
int MapCoordinate(int origin, float factor, int value)
{
    // Clamping to plus or minus 1e9 before the cast keeps the float-to-int conversion defined; NaN
    // is caught first because fmin and fmax would drop it. E.g. origin 10, factor 0.5, value 100
    // gives 60.
    constexpr float kLimit = 1.0e9f;
    const float mapped = static_cast<float>(origin) + factor * static_cast<float>(value);
    if (std::isnan(mapped)) {
        return origin;
    }
    return static_cast<int>(std::fmax(-kLimit, std::fmin(kLimit, mapped)));
}

// Calls read for the child elements of the list element, whatever their names, up to limit.
template <typename Read> void ForEachChildUpTo(CXmlElement& list, int limit, Read read)
{
    int count = 0;
    list.ForEachChild([&](CXmlElement& child) {
        // Returns false for every child past the limit, so read is called at most limit times.
        if (count >= limit) {
            return false;
        }
        read(child);
        ++count;
        return true;
    });
}

// Reads the "Trail" child of an object element into the object, up to the point limit.
void ReadTrail(CXmlElement& objectElement, CExternalObject& object)
{
    // Without a "Trail" child the trail stays empty; a point missing "x" or "y" gets 0 for it.
    if (auto trail = objectElement.FindChild("Trail")) {
        ForEachChildUpTo(*trail, CVAExternalRule::kMaxTrailPoints, [&object](CXmlElement& point) {
            int x = 0;
            int y = 0;
            point.ExchangeInt(FALSE, "x", x);
            point.ExchangeInt(FALSE, "y", y);
            object.AddTrailPoint(x, y);
        });
    }
}

// An object's element: "objectClass", the box when asked ("top", "left", "bottom", "right"),
// "scaleWidth", "scaleHeight", and a "Trail" of "Point" children when it has trail points. The
// object ID is not written.
std::unique_ptr<CXmlElement> WriteObject(const char* name, const CExternalObject& object, BOOL withBox)
{
    // Values are copied into locals because the exchange calls take them by reference.
    auto written = std::make_unique<CXmlElement>(name);
    int objectClass = object.GetClass();
    RECT box = object.GetBox();
    int scaleWidth = object.GetScaleWidth();
    int scaleHeight = object.GetScaleHeight();
    written->ExchangeInt(TRUE, "objectClass", objectClass);
    if (withBox) {
        written->ExchangeInt(TRUE, "top", box.top);
        written->ExchangeInt(TRUE, "left", box.left);
        written->ExchangeInt(TRUE, "bottom", box.bottom);
        written->ExchangeInt(TRUE, "right", box.right);
    }
    written->ExchangeInt(TRUE, "scaleWidth", scaleWidth);
    written->ExchangeInt(TRUE, "scaleHeight", scaleHeight);
    if (!object.GetTrail().empty()) {
        auto trail = std::make_unique<CXmlElement>("Trail");
        for (POINT point : object.GetTrail()) {
            auto pointElement = std::make_unique<CXmlElement>("Point");
            pointElement->ExchangeInt(TRUE, "x", point.x);
            pointElement->ExchangeInt(TRUE, "y", point.y);
            trail->AddChild(std::move(pointElement));
        }
        written->AddChild(std::move(trail));
    }
    return written;
}

// An object from its element, the reverse of WriteObject (the ID is read when present); without
// the box, the box stays empty.
std::unique_ptr<CExternalObject> ReadObject(CXmlElement& read, BOOL withBox)
{
    // Start values for attributes the element lacks: empty ID, class 0, scales 0; a settings
    // object read without a box keeps {0, 0, 0, 0}.
    CString id;
    int objectClass = 0;
    RECT box = {0, 0, 0, 0};
    int scaleWidth = 0;
    int scaleHeight = 0;
    read.ExchangeString(FALSE, "objectID", id);
    read.ExchangeInt(FALSE, "objectClass", objectClass);
    if (withBox) {
        read.ExchangeInt(FALSE, "top", box.top);
        read.ExchangeInt(FALSE, "left", box.left);
        read.ExchangeInt(FALSE, "bottom", box.bottom);
        read.ExchangeInt(FALSE, "right", box.right);
    }
    read.ExchangeInt(FALSE, "scaleWidth", scaleWidth);
    read.ExchangeInt(FALSE, "scaleHeight", scaleHeight);
    auto object = std::make_unique<CExternalObject>(id, objectClass, box, scaleWidth, scaleHeight);
    // The trail is read after the object exists, capped at kMaxTrailPoints points.
    ReadTrail(read, *object);
    return object;
}

} // namespace

CExternalObject::CExternalObject(const CString& id, int objectClass, const RECT& box, int scaleWidth,
                                 int scaleHeight)
    : m_id(id), m_class(objectClass), m_box(box), m_scaleWidth(scaleWidth), m_scaleHeight(scaleHeight)
{
}

void CExternalObject::AddTrailPoint(int x, int y)
{
    // No limit here; ReadTrail and AddExternalTrail cap the count.
    m_trail.push_back(POINT{x, y});
}

COLORREF CExternalObject::GetClassColor(int objectClass)
{
    // The range check also sends negative classes to kOtherClassColor.
    if (objectClass >= 0 && objectClass < static_cast<int>(std::size(kClassColors))) {
        return kClassColors[objectClass];
    }
    return kOtherClassColor;
}

LONGLONG ExternalRuleUtcNow()
{
    {
        // The lock stays held while the clock runs, so the clock must not call
        // SetExternalRuleUtcClock: the mutex is not recursive and it would deadlock.
        std::lock_guard<std::mutex> guard(g_utcClockLock);
        if (g_utcClock) {
            return g_utcClock();
        }
    }
    // The system time as FILETIME ticks since 1601, the same unit as kSecondTicks.
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return static_cast<LONGLONG>(FileTimeToUInt64(now));
}

void SetExternalRuleUtcClock(std::function<LONGLONG()> clock)
{
    std::lock_guard<std::mutex> guard(g_utcClockLock);
    g_utcClock = std::move(clock);
}

CVAExternalRule::CVAExternalRule(CVAContext* context, int ruleType) : CVARule(context, ruleType) {}

CVAExternalRule::~CVAExternalRule()
{
    // Under the server's module lock: no handler is applying a request to the rule afterwards.
    if (m_registered) {
        // Unregisters with the channel and ID stored at registration, not the current m_id, so the
        // registry entry made is the one removed.
        UnregisterExternalRule(m_registeredChannel, m_registeredId, this);
    }
}

BOOL CVAExternalRule::LoadRegistry(const CString& keyPath)
{
    // The base loads the settings, including m_enabled and m_id, before they are used for
    // registering.
    CVARule::LoadRegistry(keyPath);
    if (m_registered) {
        // Loaded again: the old registration goes first, since the ID may have changed.
        UnregisterExternalRule(m_registeredChannel, m_registeredId, this);
    }
    // A disabled rule is not registered, so requests find no rule under its ID; without a context
    // it registers under channel -1.
    if (m_enabled) {
        m_registeredChannel = m_context != nullptr ? m_context->GetChannel() : -1;
        m_registeredId = m_id;
        RegisterExternalRule(m_registeredChannel, m_registeredId, this);
    }
    m_registered = TRUE;
    return m_enabled;
}

void CVAExternalRule::OnAlarmEvent(BOOL alarmed, const CString& description, BOOL silent,
                                   const CString& details)
{
    PendingAlarmEvent event;
    event.alarmed = alarmed;
    event.silent = silent;
    // Texts are cut before taking the lock, so the copying happens outside it.
    event.description = CutText(description);
    event.details = CutText(details);
    // Stamped on arrival, so a dwell hold counts from when the client cleared the alarm, not from
    // when Tick applies it.
    event.arrivalUtc = ExternalRuleUtcNow();
    ObjectLock lock(m_objectsLock);
    // The queue holds at most kMaxPendingAlarmEvents; when full, the oldest event is dropped to
    // make room for the new one.
    if (static_cast<int>(m_pendingAlarmEvents.size()) >= kMaxPendingAlarmEvents) {
        m_pendingAlarmEvents.pop_front();
    }
    m_pendingAlarmEvents.push_back(std::move(event));
}

int CVAExternalRule::GetPendingAlarmEventCount()
{
    ObjectLock lock(m_objectsLock);
    return static_cast<int>(m_pendingAlarmEvents.size());
}

void CVAExternalRule::ApplyAlarmEvent(const PendingAlarmEvent& event)
{
    // An inactive rule discards the event; Tick has already taken it off the queue.
    if (!IsActive()) {
        return;
    }
    // An empty description keeps the previous one, while details are always replaced, so an empty
    // "Details" clears them.
    if (!event.description.IsEmpty()) {
        m_description = event.description;
    }
    m_details = event.details;
    const LONGLONG frameTime = GetFrameTime();
    // Silent events never change the alarm state. The first silent alarm marks the start (later
    // ones keep it), and a silent clear records one alarm span named "<name> (silent)". A clear
    // with no start recorded does nothing, and a start of 0 reads as none.
    if (event.silent) {
        if (event.alarmed) {
            if (m_silentAlarmStart == 0) {
                m_silentAlarmStart = frameTime;
            }
        } else if (m_silentAlarmStart > 0) {
            CString text;
            text.Format("%s (silent)", m_name.GetString());
            InsertAlarmRecord(CDateTimeMs(static_cast<ULONGLONG>(m_silentAlarmStart)),
                              CDateTimeMs(static_cast<ULONGLONG>(frameTime)), 0, 0, text);
            m_silentAlarmStart = 0;
        }
        return;
    }
    // Clearing an alarmed rule with a dwell holds the alarm: with dwell 5 the hold ends 50,000,000
    // ticks after the clear arrived, checked by the UTC clock in Tick rather than frame time.
    if (m_alarmed && !event.alarmed && m_alarmDwell > 0) {
        m_holdEnd = event.arrivalUtc + static_cast<LONGLONG>(m_alarmDwell) * kSecondTicks;
        m_holdActive = TRUE;
        return;
    }
    // Any other event cancels a pending hold, e.g. a new alarm during the dwell keeps the rule
    // alarmed.
    m_holdActive = FALSE;
    SetAlarmState(event.alarmed, 0, 0);
}

void CVAExternalRule::Tick()
{
    std::deque<PendingAlarmEvent> events;
    {
        ObjectLock lock(m_objectsLock);
        // Swapping under the lock lets the events be applied without holding it; events arriving
        // meanwhile wait for the next Tick, and arrival order is kept.
        events.swap(m_pendingAlarmEvents);
    }
    for (const PendingAlarmEvent& event : events) {
        ApplyAlarmEvent(event);
    }
    // Checked after this Tick's events, so an event that re-alarms has already cancelled the hold.
    if (m_holdActive && ExternalRuleUtcNow() >= m_holdEnd) {
        m_dwellCountdown = 0;
        m_holdActive = FALSE;
        SetAlarmState(FALSE, 0, 0);
    }
}

BOOL CVAExternalRule::AddObject(std::vector<std::unique_ptr<CExternalObject>>& objects, size_t& bytes,
                                size_t maximum, std::unique_ptr<CExternalObject> object)
{
    ObjectLock lock(m_objectsLock);
    // A null object or a full list is refused; the object is then destroyed with the parameter.
    if (object == nullptr || static_cast<int>(objects.size()) >= kMaxObjects) {
        return FALSE;
    }
    const size_t added = ObjectBytes(*object);
    // bytes never exceeds maximum, so maximum - bytes cannot wrap, unlike bytes + added which
    // could overflow.
    if (added > maximum - bytes) {
        return FALSE;
    }
    bytes += added;
    objects.push_back(std::move(object));
    return TRUE;
}

BOOL CVAExternalRule::AddMetaObject(std::unique_ptr<CExternalObject> object)
{
    return AddObject(m_metaObjects, m_metaObjectBytes, kMaxMetaObjectBytes, std::move(object));
}

void CVAExternalRule::ClearMetaObjects()
{
    ObjectLock lock(m_objectsLock);
    m_metaObjects.clear();
    m_metaObjectBytes = 0;
}

BOOL CVAExternalRule::AddSettingsObject(std::unique_ptr<CExternalObject> object)
{
    return AddObject(m_settingsObjects, m_settingsObjectBytes, kMaxSettingsObjectBytes, std::move(object));
}

void CVAExternalRule::ClearSettingsObjects()
{
    ObjectLock lock(m_objectsLock);
    m_settingsObjects.clear();
    m_settingsObjectBytes = 0;
}

BOOL CVAExternalRule::SetCustomText(const CString& key, const CString& value)
{
    ObjectLock lock(m_objectsLock);
    // Keys over kMaxTextLength are refused, while values are cut to that length.
    if (key.GetLength() > kMaxTextLength) {
        return FALSE;
    }
    auto found = m_customTexts.find(key);
    // The replaced entry's bytes are taken out of the total first, so a replacement is judged by
    // its net size and fits whenever it is no larger than the old one.
    const size_t oldBytes = found != m_customTexts.end() ? TextBytes(found->first, found->second) : 0;
    if (value.IsEmpty()) {
        if (found != m_customTexts.end()) {
            m_customTextBytes -= oldBytes;
            m_customTexts.erase(found);
        }
        return TRUE;
    }
    const CString kept = CutText(value);
    const size_t newBytes = TextBytes(key, kept);
    if (newBytes > kMaxCustomTextBytes - (m_customTextBytes - oldBytes)) {
        return FALSE;
    }
    if (found != m_customTexts.end()) {
        found->second = kept;
    } else if (static_cast<int>(m_customTexts.size()) < kMaxCustomTexts) {
        m_customTexts.emplace(key, kept);
    } else {
        return FALSE;
    }
    m_customTextBytes = m_customTextBytes - oldBytes + newBytes;
    return TRUE;
}

void CVAExternalRule::ClearCustomTexts()
{
    ObjectLock lock(m_objectsLock);
    m_customTexts.clear();
    m_customTextBytes = 0;
}

size_t CVAExternalRule::GetOutsideDataBytes()
{
    ObjectLock lock(m_objectsLock);
    // WriteFittingOutsideData orders rules by this total.
    return m_metaObjectBytes + m_settingsObjectBytes + m_customTextBytes;
}

void CVAExternalRule::DrawObject(HDC dc, const RECT& rect, const CExternalObject& object, HPEN pen,
                                 BOOL drawBox) const
{
    // Maps object coordinates given in a scaleWidth by scaleHeight frame onto rect, e.g. rect
    // width 640 and scaleWidth 320 give fx 2, so box.left 10 lands at rect.left + 20. Draw skips
    // zero scales, so these divisions have nonzero divisors.
    const float fx = static_cast<float>(rect.right - rect.left) / static_cast<float>(object.GetScaleWidth());
    const float fy = static_cast<float>(rect.bottom - rect.top) / static_cast<float>(object.GetScaleHeight());
    // The previous pen is selected back at the end, so the caller can delete pen while it is not
    // in the device context.
    HGDIOBJ oldPen = SelectObject(dc, pen);
    if (drawBox) {
        const RECT& box = object.GetBox();
        Rectangle(dc, MapCoordinate(rect.left, fx, box.left), MapCoordinate(rect.top, fy, box.top),
                  MapCoordinate(rect.left, fx, box.right), MapCoordinate(rect.top, fy, box.bottom));
    }
    const std::vector<POINT>& trail = object.GetTrail();
    // Traces are drawn only when the configuration shows them; a one-point trail only moves the
    // pen and draws nothing.
    if (m_config != nullptr && m_config->m_showTrace && !trail.empty()) {
        MoveToEx(dc, MapCoordinate(rect.left, fx, trail[0].x), MapCoordinate(rect.top, fy, trail[0].y),
                 nullptr);
        for (size_t i = 1; i < trail.size(); ++i) {
            LineTo(dc, MapCoordinate(rect.left, fx, trail[i].x), MapCoordinate(rect.top, fy, trail[i].y));
        }
    }
    SelectObject(dc, oldPen);
}

void CVAExternalRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    // The base rule draws even without a rectangle; the outside objects need one to map onto.
    if (rect == nullptr) {
        return;
    }
    // Held for the whole drawing, so a request cannot change the lists or texts mid-loop.
    ObjectLock lock(m_objectsLock);
    // Boxes of meta objects follow m_showObjects; settings objects are drawn without a box.
    const BOOL showObjects = m_config != nullptr && m_config->m_showObjects ? TRUE : FALSE;
    for (const auto& object : m_metaObjects) {
        if (object->GetScaleWidth() == 0 || object->GetScaleHeight() == 0) {
            continue;
        }
        HPEN pen = CreatePen(PS_SOLID, 1, CExternalObject::GetClassColor(object->GetClass()));
        DrawObject(dc, *rect, *object, pen, showObjects);
        DeleteObject(pen);
    }
    for (const auto& object : m_settingsObjects) {
        if (object->GetScaleWidth() == 0 || object->GetScaleHeight() == 0) {
            continue;
        }
        HPEN pen = CreatePen(PS_SOLID, 2, kSettingsColor);
        DrawObject(dc, *rect, *object, pen, FALSE);
        DeleteObject(pen);
    }
    CVAPainter* painter = m_context != nullptr ? m_context->GetPainter() : nullptr;
    if (painter != nullptr) {
        // Only the value is shown, in brackets; the key does not appear.
        for (const auto& [key, value] : m_customTexts) {
            CString text;
            text.Format("[%s]", value.GetString());
            painter->AddMessage(text, kCustomTextColor, 0);
        }
    }
}

std::unique_ptr<CXmlElement> CVAExternalRule::XmlExchange(BOOL save, CXmlElement* element)
{
    auto created = CVARule::XmlExchange(save, element);
    ObjectLock lock(m_objectsLock);
    if (save) {
        // Both list elements are always written, and written empty when outside data is off, so
        // loading the document clears those lists.
        auto objects = std::make_unique<CXmlElement>("ExternalObjects");
        auto settings = std::make_unique<CXmlElement>("RuleSettings");
        if (m_outsideDataWritten) {
            for (const auto& object : m_metaObjects) {
                objects->AddChild(WriteObject("ExternalObject", *object, TRUE));
            }
            for (const auto& object : m_settingsObjects) {
                settings->AddChild(WriteObject("RuleSettings", *object, FALSE));
            }
        }
        created->AddChild(std::move(objects));
        created->AddChild(std::move(settings));
        // Custom texts are written only when on and non-empty; on load a missing "CustomTexts"
        // leaves the current texts in place. Object IDs are never saved.
        if (m_outsideDataWritten && !m_customTexts.empty()) {
            auto texts = std::make_unique<CXmlElement>("CustomTexts");
            for (const auto& [key, value] : m_customTexts) {
                auto written = std::make_unique<CXmlElement>("CustomText");
                CString keyText = key;
                CString valueText = value;
                written->ExchangeString(TRUE, "key", keyText);
                written->ExchangeString(TRUE, "value", valueText);
                texts->AddChild(std::move(written));
            }
            created->AddChild(std::move(texts));
        }
        return created;
    }
    // Without an element there is nothing to load.
    if (element == nullptr) {
        return created;
    }
    // Each list present replaces the current one, and its entries go through the same add
    // functions, so count and byte limits apply and entries over them are dropped.
    if (auto objects = element->FindChild("ExternalObjects")) {
        ClearMetaObjects();
        ForEachChildUpTo(*objects, kMaxObjects,
                         [this](CXmlElement& read) { AddMetaObject(ReadObject(read, TRUE)); });
    }
    if (auto settings = element->FindChild("RuleSettings")) {
        ClearSettingsObjects();
        ForEachChildUpTo(*settings, kMaxObjects,
                         [this](CXmlElement& read) { AddSettingsObject(ReadObject(read, FALSE)); });
    }
    if (auto texts = element->FindChild("CustomTexts")) {
        ClearCustomTexts();
        ForEachChildUpTo(*texts, kMaxCustomTexts, [this](CXmlElement& text) {
            CString key;
            CString value;
            text.ExchangeString(FALSE, "key", key);
            text.ExchangeString(FALSE, "value", value);
            SetCustomText(key, value);
        });
    }
    return created;
}

BOOL WriteFittingOutsideData(CVARuleSet* ruleSet, const std::function<BOOL()>& write)
{
    // Outside data is shed only when the full write fails.
    if (write()) {
        return TRUE;
    }
    if (ruleSet == nullptr) {
        return FALSE;
    }
    // Only rules with outside data are listed, since turning off one without any would not shrink
    // the document.
    std::vector<std::pair<size_t, CVAExternalRule*>> rules;
    for (int i = 0; i < ruleSet->GetCount(); ++i) {
        if (auto* rule = dynamic_cast<CVAExternalRule*>(ruleSet->GetAt(i))) {
            const size_t bytes = rule->GetOutsideDataBytes();
            if (bytes > 0) {
                rules.emplace_back(bytes, rule);
            }
        }
    }
    // Largest first; stable_sort keeps rule set order among equal sizes.
    std::stable_sort(rules.begin(), rules.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    BOOL written = FALSE;
    // Shedding accumulates: with rules of 500, 300 and 100 bytes, the write is retried without the
    // 500, then without both 500 and 300, then without all three, stopping at the first write that
    // succeeds.
    for (const auto& [bytes, rule] : rules) {
        rule->SetOutsideDataWritten(FALSE);
        if (write()) {
            written = TRUE;
            break;
        }
    }
    // Every listed rule's outside data is turned back on whether or not a write fitted, so only
    // the one written document lacks it.
    for (const auto& [bytes, rule] : rules) {
        rule->SetOutsideDataWritten(TRUE);
    }
    return written;
}
