/*
 * Measures how much of the picture inside a rule's regions differs, for the density, scene change
 * and appearing-object rules, over one base that owns the change detector, region mask, work
 * picture and background. LoadRegistry must run first: it builds the pictures that HasWorkPictures
 * checks, and without them each Evaluate skips the picture step. In that step the work picture is
 * rebuilt from P by a thresholded difference and ANDed with the mask, and its byte sum becomes a
 * density or a percentage, or its blobs become objects. Alarm and description are updated even
 * when the step is skipped, using the last value.
 */
#include "analytics/rules/va_detector_rules.h"

#include "analytics/detect/va_change_detectors.h"
#include "analytics/detect/va_detector_nodes.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_gdi_region.h"
#include "analytics/rules/va_rule_data.h"
#include "core/language_module.h"
#include "core/registry_key.h"

#include <algorithm>

namespace {

constexpr int kSadBlockSize = 8;
constexpr int kWarmUpSeconds = 5;
// The mask is 255 inside the regions, so its byte sum times 1/255 is the pixel count: 400 pixels
// inside sum to 102000, an area of 400.
constexpr double kInverse255 = 0.00392156862745098;
// This is 100/255, so a byte sum of 255-valued pixels becomes 100 per changed pixel; 250 changed
// pixels of a 1000-pixel mask give 63750 x 0.392 / 1000 = 25 %.
constexpr double kPercentOf255 = 0.39215686274509803;
constexpr UINT kDensityTextId = 14927;
constexpr UINT kChangedTextId = 14931;

} // namespace

// --- CVADetectorRule ------------------------------------------------------------------------------

CVADetectorRule::CVADetectorRule(CVAContext* context, int ruleType)
    : CVARule(context, ruleType), m_background(std::make_unique<CVARuleBackground>(context))
{
}

CVADetectorRule::~CVADetectorRule()
{
    // The context keeps a pointer to the work picture; it must not outlive the picture.
    if (m_context != nullptr) {
        m_context->SetDetectorImage(nullptr);
    }
}

BOOL CVADetectorRule::LoadRegistry(const CString& keyPath)
{
    // The base values are read first; the mask below is built from m_regions and the frame size as
    // they stand afterwards.
    const BOOL kept = CVARule::LoadRegistry(keyPath);
    {
        CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_objectDwell = static_cast<int>(key.ReadDWord("ObjectDwell", 10));
        m_objectThreshold = static_cast<int>(key.ReadDWord("ObjectThreshold", 30));
        m_objectSensitivity = static_cast<int>(key.ReadDWord("ObjectSensitivity", 16));
        m_objectMethod = static_cast<int>(key.ReadDWord("ObjectMethod", 0));
    }
    m_regionMask = MakeRegionMask(m_regions.get(), m_frameWidth, m_frameHeight);
    // No mask gives an area of 0, which HasMaskArea turns into no change.
    m_maskArea = m_regionMask != nullptr ? static_cast<int>(m_regionMask->Sum() * kInverse255) : 0;

    // A new detector first: the old one withdraws its own pictures from the context.
    m_detector.reset();
    if (m_objectMethod == 0) {
        m_detector = std::make_unique<CVABlockSadDetector>(m_context, kSadBlockSize, nullptr);
    } else {
        m_detector = std::make_unique<CVAGaussianForegroundDetector>(m_context);
    }
    m_detector->SetDwell(m_objectDwell);
    m_detector->SetSensitivity(m_objectSensitivity);

    // The work picture is remade at the frame size, all 0, and the context is pointed at the new
    // one.
    m_workPicture = std::make_unique<CVAImage>(CVAImage::FormatGrey, m_frameWidth, m_frameHeight, BYTE(0));
    if (m_context != nullptr) {
        m_context->SetDetectorImage(m_workPicture.get());
    }
    return kept;
}

void CVADetectorRule::ProcessFrame()
{
    if (m_detector != nullptr) {
        m_detector->Process();
    }
}

BOOL CVADetectorRule::IsWarmingUp() const
{
    if (m_context == nullptr) {
        return TRUE;
    }
    // The frame rate counts as at least 1: at 25 fps, processed frames up to and including 125 are
    // warm-up, and at 0 fps the first 5 are.
    const long long frames = static_cast<long long>(kWarmUpSeconds) * std::max(1, m_context->GetFps());
    return m_context->GetProcessedFrames() <= frames ? TRUE : FALSE;
}

CVAImage* CVADetectorRule::DetectorPicture() const
{
    CVAImage* picture = m_detector != nullptr ? m_detector->GetWorkPicture() : nullptr;
    // A picture of another size could not be differenced against the work picture and mask, so it
    // counts as none.
    if (picture == nullptr || picture->GetBuffer() == nullptr || picture->GetWidth() != m_frameWidth ||
        picture->GetHeight() != m_frameHeight) {
        return nullptr;
    }
    return picture;
}

BYTE CVADetectorRule::SensitivityLevel() const
{
    // Registry DWORDs are cast to int, so 300 gives 255, and a value above INT_MAX, negative after
    // the cast, gives 0.
    return static_cast<BYTE>(std::clamp(m_objectSensitivity, 0, 255));
}

BOOL CVADetectorRule::DiffWithBackground(CVAImage* picture)
{
    if (!HasWorkPictures(picture)) {
        return FALSE;
    }
    // FALSE lets the background learn; the same call with TRUE in FollowAlarmRun replaces it with
    // P.
    m_background->Update(picture, m_objectSensitivity, FALSE);
    m_workPicture->AbsDiff(picture, m_background->GetPicture());
    m_workPicture->Threshold(SensitivityLevel());
    return TRUE;
}

BOOL CVADetectorRule::HasWorkPictures(const CVAImage* picture) const
{
    // Without a mask picture the regions could not limit anything.
    return picture != nullptr && m_workPicture != nullptr && m_workPicture->GetBuffer() != nullptr &&
                   m_regionMask != nullptr && m_regionMask->GetBuffer() != nullptr &&
                   m_regionMask->IsSameSize(*m_workPicture)
               ? TRUE
               : FALSE;
}

BOOL CVADetectorRule::HasMaskArea() const
{
    return m_maskArea > 0 ? TRUE : FALSE;
}

void CVADetectorRule::FollowAlarmRun(BOOL alarmed, CVAImage* picture)
{
    if (!alarmed) {
        m_alarmRun = 0;
        return;
    }
    // With a dwell of 10 the test is run > 5, so the seventh consecutive alarmed evaluation is the
    // first to replace the background, and each later one in the run replaces it again; a dwell of
    // 0 or 1 replaces it from the second.
    if (m_alarmRun > m_objectDwell / 2) {
        m_background->Update(picture, m_objectSensitivity, TRUE);
    }
    ++m_alarmRun;
}

// --- CVADensityRule -------------------------------------------------------------------------------

CVADensityRule::CVADensityRule(CVAContext* context, int ruleType) : CVADetectorRule(context, ruleType) {}

CVADensityRule::~CVADensityRule()
{
    AccumulateCounter(m_counterSum, m_counterSamples, m_density, TRUE);
}

void CVADensityRule::Evaluate()
{
    // During warm-up P counts as absent, so the density keeps its last value, but the alarm,
    // description and counter still use it.
    CVAImage* picture = IsWarmingUp() ? nullptr : DetectorPicture();
    CVAImage* current = m_context != nullptr ? m_context->GetCurrentImage() : nullptr;
    if (HasWorkPictures(picture) && current != nullptr && m_workPicture->IsSameSize(*current)) {
        m_workPicture->AbsDiff(picture, current);
        m_workPicture->Threshold(SensitivityLevel());
        m_workPicture->Erode3x3();
        m_workPicture->Dilate3x3();
        m_workPicture->AndWith(m_regionMask.get());
        // Regions that cover no pixel have nothing that could change.
        const int k = HasMaskArea() ? static_cast<int>(m_workPicture->Sum() / m_maskArea * 0.5) : 0;
        // The byte sum over the mask area is 255 times the changed share, so k runs 0 .. 127: 400
        // of 1000 mask pixels changed give k = 51, and a density of 40 becomes (40 + 51) / 2 = 45.
        // Full change drives the density toward 127, capped at 100.
        m_density = std::min(100, (m_density + k) / 2);
    }
    // A threshold of 0 or less leaves the alarm state as it was.
    if (m_objectThreshold > 0) {
        SetAlarmState(m_density >= m_objectThreshold ? TRUE : FALSE, m_density, 0);
    }
    m_description.Format("%s :%d", LoadLangStringDefault(kDensityTextId, "Density").GetString(), m_density);
    AccumulateCounter(m_counterSum, m_counterSamples, m_density, FALSE);
}

std::unique_ptr<CXmlElement> CVADensityRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_density);
}

// --- CVASceneChangeRule ---------------------------------------------------------------------------

CVASceneChangeRule::CVASceneChangeRule(CVAContext* context, int ruleType) : CVADetectorRule(context, ruleType)
{
}

void CVASceneChangeRule::Evaluate()
{
    CVAImage* picture = IsWarmingUp() ? nullptr : DetectorPicture();
    if (DiffWithBackground(picture)) {
        m_workPicture->AndWith(m_regionMask.get());
        m_changed = HasMaskArea()
                        ? static_cast<int>(std::min(100.0, m_workPicture->Sum() * kPercentOf255 / m_maskArea))
                        : 0;
    }
    m_description.Format("%s %d%%", LoadLangStringDefault(kChangedTextId, "Changed").GetString(), m_changed);
    // Here the alarm is set at every evaluation, so a threshold of 0 or less keeps the rule
    // alarmed even at 0 % changed.
    const BOOL alarmed = SetAlarmState(m_changed >= m_objectThreshold ? TRUE : FALSE, m_changed, 0);
    FollowAlarmRun(alarmed, picture);
}

std::unique_ptr<CXmlElement> CVASceneChangeRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_changed);
}

// --- CVAAppearingObjectRule -----------------------------------------------------------------------

CVAAppearingObjectRule::CVAAppearingObjectRule(CVAContext* context, int ruleType)
    : CVADetectorRule(context, ruleType), m_objects(std::make_unique<CVAObjectSet>(context))
{
}

CVAAppearingObjectRule::~CVAAppearingObjectRule() = default;

void CVAAppearingObjectRule::Evaluate()
{
    CVAImage* picture = IsWarmingUp() ? nullptr : DetectorPicture();
    if (DiffWithBackground(picture)) {
        m_workPicture->Erode3x3();
        m_workPicture->AndWith(m_regionMask.get());
        // The blob node is made on the first evaluation that reaches the picture step and is kept
        // afterwards.
        if (m_node == nullptr) {
            m_node = std::make_unique<CVARuleDetectorNode>(m_context);
        }
        // The work picture is made afresh at every evaluation: the blob search may consume it.
        m_node->DetectObjects(m_workPicture.get(), m_objects.get(), 0);
    }
    // When the picture step was skipped, the count comes from the objects kept from the last
    // detection or read from XML.
    m_count = m_objects->GetCount();
    const BOOL alarmed = SetAlarmState(m_count > 0 ? TRUE : FALSE, m_count, 0);
    FollowAlarmRun(alarmed, picture);
}

void CVAAppearingObjectRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    if (m_alarmed) {
        DrawRuleObjects(m_context, *m_objects, dc, rect, m_blinkPhase);
    }
}

std::unique_ptr<CXmlElement> CVAAppearingObjectRule::XmlExchange(BOOL save, CXmlElement* element)
{
    auto created = CVARule::XmlExchange(save, element);
    // Saving writes the objects into the element just created; reading takes them from the element
    // given.
    ExchangeRuleObjects(save, save ? created.get() : element, m_context, m_objects);
    return created;
}

std::unique_ptr<CXmlElement> CVAAppearingObjectRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    return ExchangeCountData(save, element, m_count);
}
