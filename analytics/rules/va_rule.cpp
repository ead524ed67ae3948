/*
 * Implements the rule base: loading from the registry or from XML, the once-a-second evaluation
 * gate, the alarm state with its dwell countdown, counter and alarm rows queued to the database,
 * and drawing of regions and status labels. SetAlarmState drives NotifyAlarm, which builds the
 * command text on a raise or writes the alarm record on a clear, then calls the context's alarm
 * callback. Pens, brushes and label fonts come from process-wide caches shared by all rules. A
 * rule deletes only the objects it made itself after a cache filled. The local clock is one
 * process-wide function behind a mutex, which a test may replace.
 */
#include "analytics/rules/va_rule.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "core/general_utilities.h"
#include "core/language_module.h"
#include "core/registry_key.h"
#include "link/command_message.h"
#include "link/db_connection.h"
#include "platform/win32/tick.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace {

// Command number set on the message built when an alarm is raised; the callback gets that message
// quoted-printable encoded.
constexpr int kAlarmCustomTextCommand = 116;
// Queue limit passed to AsyncExecute with each counter and alarm row.
constexpr int kQueueMaximum = 1000;
// Frame and clock times count 100-ns units, so this is one second; a DBUpdateInterval of 5 becomes
// 50,000,000.
constexpr LONGLONG kOneSecond = 10000000;
// Each ? is bound in order to one parameter of InsertCounterRecord: channel, id, type, start, end,
// value, name, privacy.
constexpr char kCounterSql[] = "EXEC [Novik-VA].[dbo].[sp_insert_va_counter] ?, ?, ?, ?, ?, ?, ?, ?";
// The eleven ? are bound in order to InsertAlarmRecord's channel, id, type, start, end, value,
// value2, name, description, privacy and details.
constexpr char kAlarmSql[] = "EXEC [Novik-VA].[dbo].[sp_insert_va_alarms] ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?";

// Guards g_localClock, because VALocalNowFileTime and SetVALocalClock may run on different
// threads.
std::mutex g_clockLock;
std::function<LONGLONG()> g_localClock;

// String ids for the status state, looked up with English fallbacks in FormatStatusText.
constexpr UINT kAlarmedTextId = 14952;
constexpr UINT kActiveTextId = 11835;
constexpr UINT kInactiveTextId = 12482;
// After more than 500 ms without a flip the blink restarts in the on phase; within that window the
// phase flips once 60 ms or more have passed.
constexpr DWORD kBlinkRestartMs = 500;
constexpr DWORD kBlinkStepMs = 60;

void DeleteGdiObject(HGDIOBJ object)
{
    if (object != nullptr) {
        DeleteObject(object);
    }
}

// Drawing objects made once for the process and shared by every rule: each frame's analytics
// document makes new rules, which would otherwise make their pens, brushes and label font again
// every frame. A drawing object cannot be changed once made and a DC keeps what it selects, so any
// number of rules on any threads may select the same object at once; kept objects are never
// deleted. Finding a kept object takes no lock: entries are written once, before the count that
// publishes them. Past kCapacity keys, Find gives nullptr and the caller makes (and deletes) its own.
template <typename Key, typename Handle> class KeptGdiObjects {
public:
    static constexpr size_t kCapacity = 64;

    template <typename Make> Handle Find(const Key& key, Make make)
    {
        // The acquire pairs with the release store below, so every entry under published is fully
        // written and can be read without the lock.
        const size_t published = m_count.load(std::memory_order_acquire);
        for (size_t i = 0; i < published; ++i) {
            if (m_entries[i].key == key) {
                return m_entries[i].handle;
            }
        }
        // A miss takes the lock, and only entries added since the lock-free scan (from published
        // to count) need checking again before one is made.
        std::lock_guard<std::mutex> guard(m_lock);
        const size_t count = m_count.load(std::memory_order_relaxed);
        for (size_t i = published; i < count; ++i) {
            if (m_entries[i].key == key) {
                return m_entries[i].handle;
            }
        }
        // The cache is full, for example at the 65th distinct colour; the caller then makes and
        // owns its own object.
        if (count == kCapacity) {
            return nullptr;
        }
        // The entry is written before the count is raised, so a lock-free reader never sees a
        // half-written entry.
        m_entries[count] = Entry{key, make()};
        m_count.store(count + 1, std::memory_order_release);
        return m_entries[count].handle;
    }

private:
    struct Entry {
        Key key{};
        Handle handle = nullptr;
    };
    std::mutex m_lock;
    std::atomic<size_t> m_count{0};
    std::array<Entry, kCapacity> m_entries{};
};

// The line pen and area brush of a colour (the alarm colour's are the alarm pen and brush).
KeptGdiObjects<COLORREF, HPEN>& KeptLinePens()
{
    // Allocated and never freed, so kept objects stay valid even for rules destroyed while the
    // process shuts down.
    static auto* pens = new KeptGdiObjects<COLORREF, HPEN>;
    return *pens;
}

KeptGdiObjects<COLORREF, HBRUSH>& KeptAreaBrushes()
{
    static auto* brushes = new KeptGdiObjects<COLORREF, HBRUSH>;
    return *brushes;
}

// A solid pen two units wide, used for the line pen of any colour and for the alarm pen.
HPEN MakeLinePen(COLORREF colour)
{
    return CreatePen(PS_SOLID, 2, colour);
}

// A label font is told by everything CreateVAFont makes it from.
struct LabelFontKey {
    int height = 0;
    int escapement = 0;
    int charset = 0;
    // Find matches keys with this defaulted equality, so all three fields must agree for a font to
    // be shared.
    bool operator==(const LabelFontKey&) const = default;
};

KeptGdiObjects<LabelFontKey, HFONT>& KeptLabelFonts()
{
    static auto* fonts = new KeptGdiObjects<LabelFontKey, HFONT>;
    return *fonts;
}

} // namespace

// The test clock is used when set; the lock is dropped before the real clock is read.
LONGLONG VALocalNowFileTime()
{
    {
        std::lock_guard<std::mutex> guard(g_clockLock);
        if (g_localClock) {
            return g_localClock();
        }
    }
    return static_cast<LONGLONG>(CDateTimeMs::GetLocalNow().ToUtcFileTime());
}

void SetVALocalClock(std::function<LONGLONG()> clock)
{
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_localClock = std::move(clock);
}

CVARule::CVARule(CVAContext* context, int ruleType)
    : m_regions(std::make_unique<CVARuleRegionSet>(context, ruleType)),
      m_config(context != nullptr ? context->GetConfig() : nullptr), m_context(context), m_ruleType(ruleType)
{
    // The alarm pen and brush are found in the same caches under the alarm colour. If either cache
    // is full, the rule makes both and deletes both in its destructor.
    m_alarmPen = KeptLinePens().Find(kAlarmColour, [] { return MakeLinePen(kAlarmColour); });
    m_alarmBrush = KeptAreaBrushes().Find(kAlarmColour, [] { return CreateSolidBrush(kAlarmColour); });
    if (m_alarmPen == nullptr || m_alarmBrush == nullptr) {
        m_alarmPen = MakeLinePen(kAlarmColour);
        m_alarmBrush = CreateSolidBrush(kAlarmColour);
        m_ownsAlarmObjects = true;
    }
    // Colour 0 gives the rule its first pen and brush before any colour is assigned.
    SetColor(0);
    // The first counter record starts at construction time.
    m_lastCounterWrite = ClockNow();
    if (context != nullptr) {
        m_frameWidth = context->GetFrameWidth();
        m_frameHeight = context->GetFrameHeight();
    }
}

CVARule::~CVARule()
{
    // A nonzero handle, stored by the alarm callback through the pointer NotifyAlarm passes, means
    // an alarm is still open. Clearing it writes the alarm record and notifies the callback before
    // the rule goes.
    if (m_alarmHandle != 0) {
        NotifyAlarm(FALSE);
    }
    // Only objects the rule made itself are deleted; kept objects are shared by other rules.
    ReleaseColourObjects();
    ReleaseLabelFont();
    if (m_ownsAlarmObjects) {
        DeleteGdiObject(m_alarmPen);
        DeleteGdiObject(m_alarmBrush);
    }
}

void CVARule::ReleaseColourObjects()
{
    if (m_ownsColourObjects) {
        DeleteGdiObject(m_linePen);
        DeleteGdiObject(m_areaBrush);
    }
    // The handles and the flag are reset either way, so a later SetColor never treats a kept
    // object as owned.
    m_linePen = nullptr;
    m_areaBrush = nullptr;
    m_ownsColourObjects = false;
}

void CVARule::ReleaseLabelFont()
{
    if (m_ownsLabelFont) {
        DeleteGdiObject(m_labelFont);
    }
    m_labelFont = nullptr;
    m_ownsLabelFont = false;
}

void CVARule::SetColor(COLORREF colour)
{
    m_colour = colour;
    // The old objects are released first, so an owned pen and brush of the previous colour are
    // deleted before the new ones are looked up.
    ReleaseColourObjects();
    m_linePen = KeptLinePens().Find(colour, [colour] { return MakeLinePen(colour); });
    m_areaBrush = KeptAreaBrushes().Find(colour, [colour] { return CreateSolidBrush(colour); });
    if (m_linePen == nullptr || m_areaBrush == nullptr) {
        // More colours than are kept: this rule's own, deleted with it.
        m_linePen = MakeLinePen(colour);
        m_areaBrush = CreateSolidBrush(colour);
        m_ownsColourObjects = true;
    }
}

void CVARule::LoadXml(CXmlElement* element)
{
    XmlExchange(FALSE, element);
}

BOOL CVARule::LoadRegistry(const CString& keyPath)
{
    m_keyPath = keyPath;
    {
        CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_name = CString(key.ReadNString("Name", "").GetString());
        m_enabled = key.ReadDWord("Enabled", 1) != 0 ? TRUE : FALSE;
        m_id = static_cast<int>(key.ReadDWord("ID", 0));
        m_detectionType = static_cast<int>(key.ReadDWord("DetectionType", 1));
        // Read in seconds and kept in 100-ns units; the default 5 gives 50,000,000. A value above
        // INT_MAX turns negative through the int cast, and ShouldWriteCounter then writes nothing.
        m_counterInterval =
            static_cast<LONGLONG>(static_cast<int>(key.ReadDWord("DBUpdateInterval", 5))) * kOneSecond;
        m_visibility = static_cast<int>(key.ReadDWord("Visible", 1));
        m_alarmDwell = static_cast<int>(key.ReadDWord("AlarmDwell", 5));
        m_useSchedule = key.ReadDWord("AlarmUseSchedule", 0) != 0 ? TRUE : FALSE;
        m_private = key.ReadDWord("IsPrivate", 0) != 0 ? TRUE : FALSE;
        m_posPrivate = key.ReadDWord("IsPOSPrivate", 0) != 0 ? TRUE : FALSE;
        m_dbCounterUpdate = key.ReadDWord("DBCounterUpdate", 0) != 0 ? TRUE : FALSE;
        m_dbPosUpdate = key.ReadDWord("DBPOSUpdate", 0) != 0 ? TRUE : FALSE;
        m_tripwireDistanceEnabled = key.ReadDWord("IsTripwireDistanceEnabled", 0) != 0 ? TRUE : FALSE;
    }
    // For example, rule type 1 gives alarm event type 101.
    m_alarmEventType = m_ruleType + 100;
    // The region set is replaced rather than merged, so regions from an earlier load are dropped.
    m_regions = std::make_unique<CVARuleRegionSet>(m_context, m_ruleType);
    m_regions->Load(keyPath.GetString(), nullptr);
    // The schedule is read from the recorder database; it is only consulted with the switch on.
    if (m_useSchedule) {
        const int channel = m_context != nullptr ? m_context->GetChannel() : 0;
        // Channel 0 with rule id 3 builds schedule (1, 103).
        m_schedule.BuildSchedule(channel + 1, m_id + 100);
    }
    if (m_enabled && m_regions->GetCount() > 0) {
        return TRUE;
    }
    // A rule without regions is kept only here: a tripwire with the distance switch, even when
    // disabled, or an enabled rule of type 16.
    return (m_ruleType == 1 && m_tripwireDistanceEnabled) || (m_ruleType == 16 && m_enabled) ? TRUE : FALSE;
}

LONGLONG CVARule::ClockNow() const
{
    // A context clock, when set, takes precedence over the local clock.
    if (m_context != nullptr && m_context->GetClock()) {
        return m_context->GetClock()();
    }
    return VALocalNowFileTime();
}

LONGLONG CVARule::GetFrameTime() const
{
    return m_context != nullptr ? m_context->GetFrameTime() : 0;
}

BOOL CVARule::IsEvaluateDue()
{
    // IsActive can clear a held alarm, so an inactive rule also spends its dwell countdown here.
    if (!IsActive()) {
        return FALSE;
    }
    const LONGLONG frameTime = GetFrameTime();
    // Due on the first call, then once a full second of frame time has passed since the last due
    // call. With the last call at 0, 9,999,999 is not due and 10,000,000 is. A frame time that
    // goes backwards is not due until it passes the last one by a second.
    if (!m_evaluatedOnce || frameTime - m_lastEvaluation >= kOneSecond) {
        m_evaluatedOnce = TRUE;
        m_lastEvaluation = frameTime;
        return TRUE;
    }
    return FALSE;
}

int CVARule::TickAndGetAlarmBits()
{
    Tick();
    // Type 1 gives bit 16 and type 17 wraps to bit 0; the unsigned modulus keeps the shift below
    // 32.
    const unsigned shift = static_cast<unsigned>(m_ruleType + 15) % 32u;
    return static_cast<int>((m_alarmed ? 1u : 0u) << shift);
}

void CVARule::NotifyAlarm(BOOL raised)
{
    const LONGLONG frameTime = GetFrameTime();
    CString text;
    if (raised) {
        CCommandMessage message;
        message.SetCommand(kAlarmCustomTextCommand);
        // The alarm starts at the raise's frame time; the clear writes the record from here to its
        // own frame time.
        m_alarmStart.SetFileTime(static_cast<ULONGLONG>(frameTime));
        // The text of the state being entered; asking IsActive here would run the quiet step of
        // an inactive rule in the middle of its raise.
        m_alarmDescription = FormatStatusText(m_enabled && (!m_useSchedule || m_schedule.IsInSchedule()));
        message.SetFieldInt("RuleID", m_id);
        message.SetField("Description", m_alarmDescription.GetString());
        const char* commandText = message.GetText();
        // Only a raise sends text; a clear passes an empty string to the callback.
        EncodeQuotedPrintable(commandText != nullptr ? commandText : "", text);
    } else {
        CDateTimeMs end;
        end.SetFileTime(static_cast<ULONGLONG>(frameTime));
        // The values are those of the latest raise call, while the description is the one made at
        // the first raise.
        InsertAlarmRecord(m_alarmStart, end, m_alarmValue, m_alarmValue2, m_alarmDescription);
    }
    if (m_context != nullptr && m_context->GetAlarmCallback() != nullptr) {
        // The callback gets the address of m_alarmHandle, which the destructor tests.
        m_context->GetAlarmCallback()(raised, &m_alarmHandle, m_alarmEventType, m_context->GetChannel(),
                                      text.GetString(), m_lastStateChange, m_keyPath.GetString(), m_id);
    }
}

BOOL CVARule::ShouldWriteCounter(BOOL force) const
{
    const LONGLONG frameTime = GetFrameTime();
    // Nothing is written when the switch is off, before the first frame time, or with a
    // non-positive interval; this also keeps the division below safe.
    if (!m_dbCounterUpdate || frameTime <= 0 || m_counterInterval <= 0) {
        return FALSE;
    }
    // Due when frame time is in a later interval slot than the last write. With 5 s intervals, a
    // last write at 12 s and a frame at 14 s share slot 2, so it is not due; at 15 s, slot 3 is
    // due.
    return force || frameTime / m_counterInterval > m_lastCounterWrite / m_counterInterval ? TRUE : FALSE;
}

void CVARule::AccumulateCounter(int& sum, int& samples, int value, BOOL force, BOOL asPresence)
{
    sum += value;
    ++samples;
    if (!ShouldWriteCounter(force)) {
        return;
    }
    // samples is at least 1 here. Values 2, 3 and 4 give a mean of 3, or 1 as presence.
    const int mean = samples > 0 ? sum / samples : 0;
    const LONGLONG now = ClockNow();
    InsertCounterRecord(CDateTimeMs(static_cast<ULONGLONG>(m_lastCounterWrite)),
                        CDateTimeMs(static_cast<ULONGLONG>(now)), asPresence ? (mean > 0 ? 1 : 0) : mean);
    // The sums restart only after a write; between writes every value keeps adding up.
    sum = 0;
    samples = 0;
    // The next record begins where this one ended, so consecutive records cover the clock's time
    // without gaps.
    m_lastCounterWrite = now;
}

void CVARule::InsertCounterRecord(const CDateTimeMs& start, const CDateTimeMs& end, int value)
{
    CDBConnection* database = m_context != nullptr ? m_context->GetDatabase() : nullptr;
    // Counter rows need a non-negative channel, while alarm rows only need a database.
    if (database == nullptr || m_context->GetChannel() < 0) {
        return;
    }
    // The order must match kCounterSql's placeholders.
    std::vector<VariantValue> parameters = {
        VariantValue::I4(m_context->GetChannel()),
        VariantValue::I4(m_id),
        VariantValue::I4(m_ruleType),
        VariantValue::Text(start.FormatDateTime().GetString()),
        VariantValue::Text(end.FormatDateTime().GetString()),
        VariantValue::I4(value),
        VariantValue::Text(m_name.GetString()),
        VariantValue::I4(m_private ? 1 : 0),
    };
    database->AsyncExecute(kCounterSql, std::move(parameters), kQueueMaximum);
}

void CVARule::InsertAlarmRecord(const CDateTimeMs& start, const CDateTimeMs& end, int value, int value2,
                                const CString& description)
{
    CDBConnection* database = m_context != nullptr ? m_context->GetDatabase() : nullptr;
    if (database == nullptr) {
        return;
    }
    // The order must match kAlarmSql's placeholders; details come last and are empty unless
    // SetDetails was called.
    std::vector<VariantValue> parameters = {
        VariantValue::I4(m_context->GetChannel()),
        VariantValue::I4(m_id),
        VariantValue::I4(m_ruleType),
        VariantValue::Text(start.FormatDateTime().GetString()),
        VariantValue::Text(end.FormatDateTime().GetString()),
        VariantValue::I4(value),
        VariantValue::I4(value2),
        VariantValue::Text(m_name.GetString()),
        VariantValue::Text(description.GetString()),
        VariantValue::I4(m_private ? 1 : 0),
        VariantValue::Text(m_details.GetString()),
    };
    database->AsyncExecute(kAlarmSql, std::move(parameters), kQueueMaximum);
}

std::unique_ptr<CXmlElement> CVARule::DataXmlExchange(BOOL, CXmlElement*)
{
    // Subclasses return their own element, which XmlExchange adds as a child only when it is not
    // null.
    return nullptr;
}

std::unique_ptr<CXmlElement> CVARule::XmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Rule");
        created->ExchangeString(TRUE, "N", m_name);
        created->ExchangeInt(TRUE, "RT", m_ruleType);
        created->ExchangeInt(TRUE, "OT", m_detectionType);
        int alarmed = m_alarmed ? 1 : 0;
        created->ExchangeInt(TRUE, "A", alarmed);
        created->ExchangeString(TRUE, "D", m_description);
        int enabled = m_enabled ? 1 : 0;
        created->ExchangeInt(TRUE, "E", enabled);
        // When m_regions is null an empty set is written instead, so the saved element always has
        // a regions child.
        CVARuleRegionSet empty(m_context, m_ruleType);
        created->AddChild((m_regions != nullptr ? m_regions.get() : &empty)->XmlExchange(TRUE, nullptr));
        if (auto data = DataXmlExchange(TRUE, nullptr)) {
            created->AddChild(std::move(data));
        }
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeString(FALSE, "N", m_name);
    element->ExchangeInt(FALSE, "RT", m_ruleType);
    element->ExchangeInt(FALSE, "OT", m_detectionType);
    int alarmed = 0;
    element->ExchangeInt(FALSE, "A", alarmed);
    // Flags are read as ints and normalised to TRUE or FALSE.
    m_alarmed = alarmed != 0 ? TRUE : FALSE;
    element->ExchangeString(FALSE, "D", m_description);
    int enabled = 0;
    element->ExchangeInt(FALSE, "E", enabled);
    m_enabled = enabled != 0 ? TRUE : FALSE;
    // Regions are replaced only when the element has a Regions child; otherwise the previous set
    // stays.
    if (auto regions = element->FindChild("Regions")) {
        m_regions = std::make_unique<CVARuleRegionSet>(m_context, m_ruleType);
        m_regions->Load(regions.get());
    }
    if (auto data = element->FindChild("Data")) {
        DataXmlExchange(FALSE, data.get());
    }
    // With blinking off, UpdateBlinkAt holds the phase on while alarmed instead of flashing.
    m_blinking = FALSE;
    return nullptr;
}

BOOL CVARule::IsActive()
{
    // The schedule switch is only set by a registry load (the recorder side).
    const BOOL active = m_enabled && (!m_useSchedule || m_schedule.IsInSchedule()) ? TRUE : FALSE;
    // The clear goes through SetAlarmState, so the alarm drops only after the dwell countdown has
    // run out; each inactive call spends one count.
    if (!active && m_alarmed) {
        SetAlarmState(FALSE, 0, 0);
    }
    return active;
}

BOOL CVARule::IsVisible(BOOL alarmOverride) const
{
    // Visibility 1 always shows, 2 shows only while alarmed or with alarmOverride, and any other
    // value hides.
    return m_visibility == 1 || (m_visibility == 2 && (m_alarmed || alarmOverride)) ? TRUE : FALSE;
}

BOOL CVARule::SetAlarmState(BOOL raise, int value, int value2)
{
    const LONGLONG frameTime = m_context != nullptr ? m_context->GetFrameTime() : 0;
    if (raise) {
        // Each raise restarts the dwell. With a dwell of 5, five clear calls count 5 down to 0 and
        // the sixth clears the alarm.
        m_dwellCountdown = m_alarmDwell;
        m_lastStateChange = frameTime;
        m_alarmValue = value;
        m_alarmValue2 = value2;
        // Only the first raise notifies; later raises refresh the values and the state-change
        // time.
        if (!m_alarmed) {
            m_alarmed = TRUE;
            NotifyAlarm(TRUE);
        }
        return m_alarmed;
    }
    if (m_dwellCountdown > 0) {
        --m_dwellCountdown;
        return m_alarmed;
    }
    if (m_alarmed) {
        m_alarmed = FALSE;
        m_lastStateChange = frameTime;
        // The alarm text is emptied along with the clear.
        m_alarmText = CString();
        NotifyAlarm(FALSE);
    }
    return m_alarmed;
}

CString CVARule::GetStatusText()
{
    return FormatStatusText(IsActive());
}

CString CVARule::FormatStatusText(BOOL active) const
{
    CString state;
    // Alarmed is shown only while active, so an inactive rule reads Inactive even if its flag is
    // still set.
    if (active && m_alarmed) {
        state = LoadLangStringDefault(kAlarmedTextId, "Alarmed");
    } else if (active) {
        state = LoadLangStringDefault(kActiveTextId, "Active");
    } else {
        state = LoadLangStringDefault(kInactiveTextId, "Inactive");
    }
    CString text;
    text.Format("[%s - %s] %s", m_name.GetString(), state.GetString(), m_description.GetString());
    return text;
}

void CVARule::UpdateBlink()
{
    UpdateBlinkAt(GetTickCount());
}

void CVARule::UpdateBlinkAt(DWORD nowMs)
{
    if (!m_alarmed) {
        m_blinkPhase = FALSE;
        m_lastBlinkTick = 0;
        return;
    }
    // Unsigned subtraction keeps the elapsed time right across a tick-count wrap.
    const DWORD elapsed = nowMs - m_lastBlinkTick;
    // With the last flip at 1000, nothing changes at 1040 and the phase flips at 1070. With no
    // call until 1501, the blink restarts in the on phase.
    if (m_blinking && elapsed <= kBlinkRestartMs) {
        if (elapsed >= kBlinkStepMs) {
            m_blinkPhase = m_blinkPhase ? FALSE : TRUE;
            m_lastBlinkTick = nowMs;
        }
        return;
    }
    m_blinkPhase = TRUE;
    m_lastBlinkTick = nowMs;
}

void CVARule::Draw(HDC dc, const RECT* rect)
{
    UpdateBlink();
    // A rule read without regions still gets an empty set, so the calls below always have one.
    if (m_regions == nullptr) {
        m_regions = std::make_unique<CVARuleRegionSet>(m_context, m_ruleType);
    }
    // The label font is looked up again only when ScaleToWindow returns true.
    if (rect != nullptr && m_regions->ScaleToWindow(rect)) {
        ReleaseLabelFont();
        const int angle = m_regions->GetLabelAngle();
        // Rules with the same window font height, angle and charset reuse one kept font.
        const LabelFontKey key{GetVAFontHeight(*rect, 100), angle, static_cast<int>(GetLangCharset())};
        m_labelFont = KeptLabelFonts().Find(key, [&] { return CreateVAFont(*rect, angle, TRUE); });
        if (m_labelFont == nullptr) {
            m_labelFont = CreateVAFont(*rect, angle, TRUE);
            m_ownsLabelFont = true;
        }
    }
    // Area rules frame their regions with brushes and other rules draw polylines with pens; while
    // the blink phase is on, the alarm objects replace the colour objects.
    if (IsAreaRuleType(m_ruleType)) {
        m_regions->FrameRegions(dc, m_blinkPhase ? m_alarmBrush : m_areaBrush);
    } else {
        m_regions->DrawPolylines(dc, m_blinkPhase ? m_alarmPen : m_linePen);
    }
    DrawStatusText(dc, rect);
}

void CVARule::DrawStatusText(HDC dc, const RECT* rect)
{
    // The previous font is restored at the end, so the DC keeps its selection.
    HGDIOBJ oldFont = m_labelFont != nullptr ? SelectObject(dc, m_labelFont) : nullptr;
    const COLORREF colour = m_blinkPhase ? kAlarmColour : m_colour;
    // GetStatusText calls IsActive, which can clear an alarm while drawing.
    const CString text = GetStatusText();
    const POINT* label = m_regions != nullptr ? m_regions->GetLabelPoint() : nullptr;
    if (label != nullptr) {
        // The label is drawn whole inside the picture (on more lines, or smaller, when it is wider)
        // and clear of the labels and object texts drawn before it in the paint.
        CVAPainter* painter = m_context != nullptr ? m_context->GetPainter() : nullptr;
        // The painter is used only when it paints on this same DC; otherwise the label is laid out
        // inside rect, or drawn at the point when there is no rect.
        if (painter != nullptr && painter->GetDC() == dc) {
            painter->DrawLabel(*label, text, colour);
        } else if (rect != nullptr) {
            DrawLabelLayout(dc, LayOutLabel(dc, *label, text, *rect, {}), colour, -1);
        } else {
            DrawOutlinedTextAt(dc, *label, text, colour, -1);
        }
    } else if (m_context != nullptr && m_context->GetPainter() != nullptr) {
        m_context->GetPainter()->AddMessage(text, colour, 0);
    }
    if (oldFont != nullptr) {
        SelectObject(dc, oldFont);
    }
}
