/*
 * Implements the two counting rules and the rolling-average alarm they share. Each rule's
 * LoadRegistry reads its own values, then hands the key to its CVAOccupancyAlarm, which builds a
 * rolling counter only when both threshold and window are non-zero. Evaluate feeds the count into
 * Judge, formats the description and accumulates a counter record, and each destructor forces a
 * last record. The occupancy rule counts tracked objects inside Evaluate, while the person
 * counting rule finds people in ProcessFrame with a segmenter and density detector it owns, so its
 * Evaluate only judges the count the last frame left.
 */
#include "analytics/rules/va_occupancy_rules.h"

#include "analytics/detect/va_detector_nodes.h"
#include "analytics/detect/va_segmenters.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_rolling_counter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_region_mask_builder.h"
#include "analytics/rules/va_rule_data.h"
#include "core/language_module.h"
#include "core/registry_key.h"

namespace {

// Language-module string IDs, each looked up with the English text given beside it in the call.
constexpr UINT kOccupancyAverageTextId = 14957;
constexpr UINT kAverageTextId = 14928;
constexpr UINT kObjectsInLastTextId = 14929;
constexpr UINT kCountTextId = 14930;
constexpr UINT kSecondsTextId = 10978;

CString OccupancyAlarmText(int average, int window)
{
    return FormatLangStringDefault(kOccupancyAverageTextId, "Average %d objects in last %d seconds", average,
                                   window);
}

// Joins three separate strings around the numbers: average 4 over window 5 gives "Average 4
// objects in last 5 Seconds".
CString PersonCountingAlarmText(int average, int window)
{
    CString text;
    text.Format("%s %d %s %d %s", LoadLangStringDefault(kAverageTextId, "Average").GetString(), average,
                LoadLangStringDefault(kObjectsInLastTextId, "objects in last").GetString(), window,
                LoadLangStringDefault(kSecondsTextId, "Seconds").GetString());
    return text;
}

CString CountText()
{
    return LoadLangStringDefault(kCountTextId, "Count");
}

// The DWORD is cast back to int, and the default goes through the same cast on the way in.
int ReadInt(CRegistryKey& key, LPCSTR name, int defaultValue)
{
    return static_cast<int>(key.ReadDWord(name, static_cast<DWORD>(defaultValue)));
}

} // namespace

CVAOccupancyAlarm::CVAOccupancyAlarm() = default;
CVAOccupancyAlarm::~CVAOccupancyAlarm() = default;

void CVAOccupancyAlarm::LoadRegistry(const CString& keyPath)
{
    {
        CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_threshold = ReadInt(key, "OccupancyThreshold", 0);
        m_window = ReadInt(key, "OccupancyDwell", 5);
        m_resetOnDetection = key.ReadDWord("ResetOnDetection", 1) != 0 ? TRUE : FALSE;
    }
    // The old counter is always dropped, so a reload restarts the average, and a zero threshold or
    // window turns the alarm off.
    m_counter.reset();
    if (m_threshold != 0 && m_window != 0) {
        // The window counts Judge calls, one per evaluation: "OccupancyDwell" 5 averages the last
        // five counts.
        m_counter = std::make_unique<CVARollingCounter>(static_cast<uint32_t>(m_window));
    }
}

void CVAOccupancyAlarm::Judge(CVARule& rule, CString& alarmText, int count, AlarmTextFormat format)
{
    // Without a counter, neither the rule's alarm state nor the alarm text is touched.
    if (m_counter == nullptr) {
        return;
    }
    m_counter->Add(count);
    m_average = m_counter->Average();
    // Reaching the threshold is enough: threshold 3 with counts 2, 3 and 4 over a window of 3
    // averages 3 and raises.
    if (m_average < m_threshold) {
        rule.SetAlarmState(FALSE, 0, 0);
        return;
    }
    alarmText = format(m_average, m_window);
    rule.SetAlarmState(TRUE, m_average, m_window);
    if (m_resetOnDetection) {
        // After a raise, the next one needs the average built again from fresh counts.
        m_counter->Reset();
    }
}

void CVAOccupancyAlarm::DeleteCounter()
{
    m_counter.reset();
}

CVAOccupancyCountRule::CVAOccupancyCountRule(CVAContext* context, int ruleType) : CVARule(context, ruleType)
{
}

CVAOccupancyCountRule::~CVAOccupancyCountRule()
{
    m_occupancy.DeleteCounter();
    AccumulateCounter(m_counterSum, m_counterSamples, m_count, TRUE);
}

BOOL CVAOccupancyCountRule::LoadRegistry(const CString& keyPath)
{
    // The base result is returned whatever the alarm values are.
    const BOOL kept = CVARule::LoadRegistry(keyPath);
    m_occupancy.LoadRegistry(keyPath);
    return kept;
}

void CVAOccupancyCountRule::Evaluate()
{
    // Without regions the count is 0, and it still goes through Judge and the counter record.
    m_count = m_regions != nullptr ? m_regions->CountObjects(m_detectionType) : 0;
    m_occupancy.Judge(*this, m_alarmText, m_count, OccupancyAlarmText);
    m_description.Format("%s: %d %s", CountText().GetString(), m_count, m_alarmText.GetString());
    // Sum and samples persist between evaluations so a record holds their mean; FALSE leaves the
    // moment of writing to AccumulateCounter, while the destructor passes TRUE.
    AccumulateCounter(m_counterSum, m_counterSamples, m_count, FALSE);
}

std::unique_ptr<CXmlElement> CVAOccupancyCountRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}

CVAPersonCountingRule::CVAPersonCountingRule(CVAContext* context, int ruleType)
    : CVARule(context, ruleType), m_people(std::make_unique<CVAObjectSet>(context))
{
}

CVAPersonCountingRule::~CVAPersonCountingRule()
{
    // The context holds the segmenter's output mask as its detector picture, so it is taken back
    // before the segmenter is freed.
    if (m_segmenter != nullptr && m_context != nullptr) {
        m_context->SetDetectorImage(nullptr);
    }
    DeletePeopleFinder();
    m_people.reset();
    m_occupancy.DeleteCounter();
    AccumulateCounter(m_counterSum, m_counterSamples, m_count, TRUE);
}

void CVAPersonCountingRule::DeletePeopleFinder()
{
    m_segmenter.reset();
    m_detector.reset();
    m_regionMask.reset();
}

BOOL CVAPersonCountingRule::LoadRegistry(const CString& keyPath)
{
    const BOOL kept = CVARule::LoadRegistry(keyPath);
    {
        CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_objectDwell = ReadInt(key, "ObjectDwell", 10);
        m_sensitivity = ReadInt(key, "ObjectSensitivity", 16);
        m_crowdFactor = ReadInt(key, "CrowdFactor", 50);
    }
    // The same hand-back as in the destructor: the old mask must leave the context before
    // DeletePeopleFinder frees it.
    if (m_segmenter != nullptr && m_context != nullptr) {
        m_context->SetDetectorImage(nullptr);
    }
    DeletePeopleFinder();
    // Without a context no finder is made, IsDetectorReady stays FALSE and ProcessFrame does
    // nothing.
    if (m_context != nullptr) {
        // The people are looked for only in the blocks the regions cover; a mask that cannot be
        // made leaves every block examined, and the people outside the regions are dropped anyway.
        m_regionMask = CVARegionMaskBuilder(m_context).BuildMask(m_regions.get());
        // The detector and the segmenter get the raw mask pointer, which stays owned by
        // m_regionMask.
        m_detector = std::make_unique<CVABlockDensityDetector>(m_context);
        m_detector->SetBlockMask(m_regionMask.get());
        m_detector->SetSuppression(m_crowdFactor);
        m_segmenter = std::make_unique<CVABlockModelSegmenter>(m_context, m_sensitivity, m_regionMask.get());
        m_segmenter->SetDwell(m_objectDwell);
        m_context->SetDetectorImage(m_segmenter->GetOutputMask());
    }
    m_occupancy.LoadRegistry(keyPath);
    return kept;
}

void CVAPersonCountingRule::ProcessFrame()
{
    // Without a picture to analyse (the frame pair has none yet) nothing is looked at.
    if (!IsDetectorReady() || m_context->GetCurrentImage() == nullptr) {
        return;
    }
    // The set is refilled from scratch each frame, so no person carries over from an earlier
    // frame.
    m_people->RemoveAll();
    m_segmenter->Process();
    // The detector reads the block picture that the segmenter's Process call has just made, so the
    // order matters.
    m_detector->DetectObjects(m_segmenter->GetBlockPicture(), m_people.get(), 1);
    CVAImage* output = m_segmenter->GetOutputMask();
    const CVAImage* occupancy = m_detector->GetOccupancyPicture();
    // Debug picture 3 copies the resized occupancy picture over the segmenter's output mask, which
    // is the context's detector picture; both buffers must exist.
    if (m_context->m_displayFlags.debugPicture == 3 && output != nullptr && output->GetBuffer() != nullptr &&
        occupancy != nullptr && occupancy->GetBuffer() != nullptr) {
        ResizeYV12(occupancy->GetBuffer(), occupancy->GetWidth(), occupancy->GetHeight(), output->GetBuffer(),
                   output->GetWidth(), output->GetHeight(), FALSE);
    }
    if (m_regions != nullptr) {
        m_regions->RemoveObjectsOutside(*m_people);
    } else {
        // Without regions nobody counts, matching the occupancy rule's 0.
        m_people->RemoveAll();
    }
    m_count = m_people->GetCount();
}

void CVAPersonCountingRule::Evaluate()
{
    // Judges m_count as the last ProcessFrame left it, so an evaluation without a new frame feeds
    // the same count again.
    m_occupancy.Judge(*this, m_alarmText, m_count, PersonCountingAlarmText);
    m_description.Format("%s :%d %s", CountText().GetString(), m_count, m_alarmText.GetString());
    AccumulateCounter(m_counterSum, m_counterSamples, m_count, FALSE);
}

void CVAPersonCountingRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    DrawRuleObjects(m_context, *m_people, dc, rect, m_blinkPhase);
}

std::unique_ptr<CXmlElement> CVAPersonCountingRule::XmlExchange(BOOL save, CXmlElement* element)
{
    auto created = CVARule::XmlExchange(save, element);
    // On save, the people go into the element the base made; on load, they are read from the
    // element passed in.
    ExchangeRuleObjects(save, save ? created.get() : element, m_context, m_people);
    return created;
}

std::unique_ptr<CXmlElement> CVAPersonCountingRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}
