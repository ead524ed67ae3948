/*
 * Judges tracked objects against the rule's regions. The advanced motion rule alarms while any
 * object of its detection type is inside. The loitering rule keeps a window of 0/1 samples, one
 * per evaluation, with a running hit count, and alarms when the share of hits reaches a threshold.
 * The dwell rule keeps per-object timing in each object's rule-state slot for its ID, so the
 * timing follows the object across frames. Evaluate must run ComputeDwells before CheckDwellAlarm,
 * which reads the longest stay and longest object found there.
 */
#include "analytics/rules/va_dwell_rules.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_rule_state.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_data.h"
#include "core/language_module.h"
#include "core/registry_key.h"

#include <cstdint>

namespace {

constexpr UINT kDensityTextId = 14927;
constexpr UINT kDwellMoreThanTextId = 14960;
// Objects of both classes.
constexpr int kPersonAndCar = 3;

// Whole seconds from a mark to a frame time (100-ns units).
LONGLONG SecondsSince(LONGLONG mark, LONGLONG now)
{
    // Frame times are in 100-ns units, so /10000 gives milliseconds and /1000 whole seconds,
    // truncated toward zero: 25000000 units is 2500 ms, reported as 2.
    return (now - mark) / 10000 / 1000;
}

int Clamped(LONGLONG seconds)
{
    // A count of seconds beyond the int range saturates at INT32_MAX or INT32_MIN instead of
    // wrapping.
    return seconds > INT32_MAX ? INT32_MAX : seconds < INT32_MIN ? INT32_MIN : static_cast<int>(seconds);
}

} // namespace

void CVAAdvancedMotionRule::Evaluate()
{
    m_count = m_regions != nullptr ? m_regions->CountObjects(m_detectionType) : 0;
    SetAlarmState(m_count > 0 ? TRUE : FALSE, m_count, 0);
}

std::unique_ptr<CXmlElement> CVAAdvancedMotionRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}

BOOL CVALoiteringRule::LoadRegistry(const CString& keyPath)
{
    const BOOL kept = CVARule::LoadRegistry(keyPath);
    CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    m_densityThreshold = static_cast<int>(key.ReadDWord("LoiteringDensity", 50));
    m_period = static_cast<int>(key.ReadDWord("LoiteringPeriod", 60));
    m_resetOnDetection = key.ReadDWord("ResetOnDetection", 1) != 0 ? TRUE : FALSE;
    return kept;
}

void CVALoiteringRule::AddSample(BOOL hit)
{
    // Each evaluation adds exactly one sample, so after the trim the window spans the last
    // m_period evaluations; with a period of 60, 30 hits give a density of 50.
    m_history.push_back(hit ? 1 : 0);
    if (hit) {
        ++m_hits;
    }
    TrimHistory();
    // The trim keeps hits at most the period, so the share is at most 100; a period of 0 or less
    // keeps nothing and has no share.
    m_density = m_period > 0
                    ? static_cast<int>(static_cast<uint64_t>(m_hits) * 100u / static_cast<uint64_t>(m_period))
                    : 0;
}

void CVALoiteringRule::TrimHistory()
{
    // A period lowered by LoadRegistry shrinks the window here on the next sample, removing the
    // oldest samples and their hits first.
    const size_t period = m_period > 0 ? static_cast<size_t>(m_period) : 0;
    while (m_history.size() > period) {
        const int oldest = m_history.front();
        m_history.pop_front();
        if (oldest != 0 && m_hits > 0) {
            --m_hits;
        }
    }
}

void CVALoiteringRule::ClearHistory()
{
    m_history.clear();
    m_hits = 0;
    m_density = 0;
}

void CVALoiteringRule::Evaluate()
{
    AddSample(m_regions != nullptr && m_regions->CountObjects(m_detectionType) > 0 ? TRUE : FALSE);
    m_description.Format("%s: %d", LoadLangStringDefault(kDensityTextId, "Density").GetString(), m_density);
    // Below the threshold the alarm is cleared with value 0; with a threshold of 0 or less this
    // branch is never taken.
    if (m_density < m_densityThreshold) {
        SetAlarmState(FALSE, 0, 0);
        return;
    }
    SetAlarmState(TRUE, m_density, m_period);
    if (m_resetOnDetection) {
        // m_density is 0 from here until the next evaluation, and DataXmlExchange carries that 0.
        ClearHistory();
    }
}

std::unique_ptr<CXmlElement> CVALoiteringRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_density);
}

BOOL CVADwellRule::LoadRegistry(const CString& keyPath)
{
    const BOOL kept = CVARule::LoadRegistry(keyPath);
    CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    m_dwellAlarm = key.ReadDWord("DwellAlarm", 0) != 0 ? TRUE : FALSE;
    m_resetOnDetection = key.ReadDWord("ResetOnDetection", 1) != 0 ? TRUE : FALSE;
    m_dwellLimit = static_cast<int>(key.ReadDWord("DwellSecond", 30));
    return kept;
}

CString CVADwellRule::ComputeDwells()
{
    m_longestStay = 0;
    m_longestObject = nullptr;
    CString list;
    LONGLONG sum = 0;
    int number = 0;
    int maximum = 0;
    const CVAObjectSet* objects = m_context != nullptr ? m_context->GetCurrentObjects() : nullptr;
    const LONGLONG now = GetFrameTime();
    for (int i = 0; objects != nullptr && i < objects->GetCount(); ++i) {
        CVAObject& object = objects->GetAt(i);
        if (object.GetCount(kPersonAndCar) == 0) {
            continue;
        }
        // Null for a rule ID outside 0 .. 15: such a rule keeps no state in the objects.
        CVAObjectRuleState* state = object.GetRuleState(m_id, TRUE);
        if (state == nullptr) {
            continue;
        }
        if (m_regions != nullptr && m_regions->ContainsObject(object)) {
            // An object met for the first time inside the regions is only marked; it enters the
            // list and the averages from its next evaluation on.
            if (state->m_state == CVAObjectRuleState::kNoState) {
                state->m_lastSeenTime = now;
                state->m_startTime = now;
                state->m_state = 1;
                continue;
            }
            // CheckDwellAlarm may move m_startTime, so the stay counts from entry or from the last
            // reset, while the dwell counts from m_lastSeenTime, which is set only at entry.
            const int stay = Clamped(SecondsSince(state->m_startTime, now));
            if (stay > m_longestStay) {
                m_longestStay = stay;
                m_longestObject = &object;
            }
            const int dwell = Clamped(SecondsSince(state->m_lastSeenTime, now));
            list.AppendFormat(" %ds", dwell);
            sum += dwell;
            ++number;
            if (dwell >= maximum) {
                maximum = dwell;
            }
        } else if (state->m_state == 1) {
            const int dwell = Clamped(SecondsSince(state->m_lastSeenTime, now));
            list.AppendFormat(" %ds", dwell);
            RecordDwell(dwell);
            state->m_lastSeenTime = 0;
            state->m_startTime = 0;
            state->m_state = CVAObjectRuleState::kNoState;
        }
    }
    m_maximumDwell = maximum;
    m_averageDwell = number > 0 ? Clamped(sum / number) : 0;
    return list;
}

void CVADwellRule::RecordDwell(int seconds)
{
    CDateTimeMs end;
    end.SetFileTime(static_cast<ULONGLONG>(GetFrameTime()));
    // A dwell of 12 s at frame time T gives a record from T - 12000 ms to T with the value 12.
    const CDateTimeMs start = end.SubtractMs64(static_cast<LONGLONG>(seconds) * 1000);
    InsertCounterRecord(start, end, seconds);
}

void CVADwellRule::CheckDwellAlarm()
{
    if (!m_dwellAlarm) {
        return;
    }
    // The stay must exceed the limit: with 30 s, a stay of 31 s alarms and one of 30 s does not.
    if (m_longestStay > m_dwellLimit) {
        m_alarmText = FormatLangStringDefault(kDwellMoreThanTextId, "Dwell more than %ds", m_dwellLimit);
        SetAlarmState(TRUE, m_longestStay, 0);
        if (m_resetOnDetection && m_longestObject != nullptr) {
            // The next alarm needs another full limit; the stay reported still counts from the entry.
            if (CVAObjectRuleState* state = m_longestObject->GetRuleState(m_id, FALSE)) {
                state->m_startTime = GetFrameTime();
            }
            m_longestObject = nullptr;
        }
        return;
    }
    SetAlarmState(FALSE, 0, 0);
    // The text is cleared only once the base reports the alarm off, so it stays while m_alarmed
    // remains set after the FALSE call.
    if (!m_alarmed) {
        m_alarmText = CString();
    }
}

void CVADwellRule::Evaluate()
{
    const CString list = ComputeDwells();
    CheckDwellAlarm();
    // The longest object belongs to this frame's object set.
    m_longestObject = nullptr;
    CString dwells;
    if (!list.IsEmpty()) {
        dwells.Format(" (Dwells:%s)", list.GetString());
    }
    // For example, "Avg:5s Max:8s (Dwells: 3s 8s) " followed by the alarm text, which is empty
    // when none is kept.
    m_description.Format("Avg:%ds Max:%ds%s %s", m_averageDwell, m_maximumDwell, dwells.GetString(),
                         m_alarmText.GetString());
}

std::unique_ptr<CXmlElement> CVADwellRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created = ExchangeCountData(save, element, m_averageDwell);
    CXmlElement* target = save ? created.get() : element;
    if (target != nullptr) {
        // The maximum dwell travels as "M" beside the average exchanged by ExchangeCountData; when
        // there is no element, nothing is exchanged.
        target->ExchangeInt(save, "M", m_maximumDwell);
    }
    return created;
}
