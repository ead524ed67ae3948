/*
 * Builds the per-channel analytics context in one of three ways. The player's comes from a
 * document's "State", "Config" and "Landscape" elements; a recorder-side one gets its geometry as
 * arguments and its settings from the channel's registry; the recorder's takes its geometry from a
 * frame pair and also gets the invalid-region mask, the obstacle regions and a frame-rate meter.
 * Every constructor runs Init first, then makes the configuration before the landscape and
 * painter, and ends with UpdateBlockMode, which needs both configuration and landscape. Per frame,
 * BeginFrame refreshes the debug level, masks the picture and feeds the frame time to the meter,
 * whose estimate GetFps and GetInterval follow.
 */
#include "analytics/model/va_context.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_frame_pair.h"
#include "analytics/model/va_frame_rate_meter.h"
#include "analytics/model/va_invalid_region_mask.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_obstacle_regions.h"
#include "analytics/model/va_painter.h"
#include "analytics/rules/va_gdi_region.h"
#include "core/registry_key.h"
#include "decode/video_frame_header.h"

#include <algorithm>

namespace {

// The frame intervals the recorder's frame-rate estimate averages.
constexpr int kFrameRateWindow = 60;

} // namespace

CVAContext::CVAContext(CXmlElement* state, CXmlElement* config, CXmlElement* landscape)
{
    Init();
    m_fromDocument = TRUE;
    ExchangeState(FALSE, state);
    // Geometry outside what a stored frame may have would make every cell and scale meaningless:
    // the defaults stay instead (CreateContextFromDocument refuses such documents before this).
    if (m_frameWidth < 1 || m_frameWidth > kMaxFrameWidth || m_frameHeight < 1 ||
        m_frameHeight > kMaxFrameHeight) {
        m_frameWidth = 352;
        m_frameHeight = 240;
    }
    // The configuration is made before the landscape and the painter, which are handed this
    // context; UpdateBlockMode runs last because it returns early while either is missing.
    m_config = std::make_unique<CVAConfig>(config);
    m_landscape = std::make_unique<CVALandscape>(this, landscape);
    m_painter = std::make_unique<CVAPainter>(this);
    UpdateBlockMode();
}

CVAContext::CVAContext(int channel, int frameWidth, int frameHeight)
{
    Init();
    m_channel = channel;
    // Out-of-range sides are clamped rather than defaulted: a width of 0 becomes 1, one above
    // kMaxFrameWidth becomes kMaxFrameWidth.
    m_frameWidth = std::clamp(frameWidth, 1, static_cast<int>(kMaxFrameWidth));
    m_frameHeight = std::clamp(frameHeight, 1, static_cast<int>(kMaxFrameHeight));
    m_config = std::make_unique<CVAConfig>(channel);
    m_landscape = std::make_unique<CVALandscape>(this, nullptr);
    m_painter = std::make_unique<CVAPainter>(this);
    UpdateBlockMode();
}

CVAContext::CVAContext(int channel, CVAFramePair* framePair, CDBConnection* database)
{
    Init();
    m_channel = channel;
    m_framePair = framePair;
    m_database = database;
    // A pair that has no analysis size yet (0 x 0) or one out of range leaves Init's 352 x 240.
    if (framePair != nullptr && framePair->GetAnalysisWidth() >= 1 &&
        framePair->GetAnalysisWidth() <= kMaxFrameWidth && framePair->GetAnalysisHeight() >= 1 &&
        framePair->GetAnalysisHeight() <= kMaxFrameHeight) {
        m_frameWidth = framePair->GetAnalysisWidth();
        m_frameHeight = framePair->GetAnalysisHeight();
    }
    m_config = std::make_unique<CVAConfig>(channel);
    m_landscape = std::make_unique<CVALandscape>(this, nullptr);
    m_painter = std::make_unique<CVAPainter>(this);
    m_invalidRegionMask = std::make_unique<CVAInvalidRegionMask>(this);
    m_obstacleRegions = std::make_unique<CVAObstacleRegions>(this);
    m_frameRateMeter = std::make_unique<CVAFrameRateMeter>(channel, kFrameRateWindow);
    m_debugLevel = 0;
    UpdateBlockMode();
}

CVAContext::~CVAContext()
{
    // Objects and painter reach the configuration through this context: they go before it.
    for (auto& set : m_objectSets) {
        set.reset();
    }
    m_painter.reset();
    m_regionUnion.reset();
    m_obstacleRegions.reset();
    m_invalidRegionMask.reset();
    m_frameRateMeter.reset();
    // The landscape's cells read the configuration through this context: they go first.
    m_landscape.reset();
    m_config.reset();
}

// Holds the defaults shared by every constructor. It also makes the four object sets and the
// region union, each given this context, but not the configuration, landscape or painter, which
// the constructors make after it.
void CVAContext::Init()
{
    m_channel = 0;
    m_fps = 1;
    m_interval = 1000;
    m_frameWidth = 352;
    m_frameHeight = 240;
    m_trackMatchThreshold = 0.8;
    m_blockMode = 0;
    m_debugLevel = 0;
    m_processedFrames = 0;
    m_frameTime = 0;
    m_debugImage = m_detectorImage = m_thirdImage = nullptr;
    m_displayFlags.Clear();
    for (auto& set : m_objectSets) {
        set = std::make_unique<CVAObjectSet>(this);
    }
    m_regionUnion = std::make_unique<CVAGdiRegion>(this);
}

void CVAContext::SwapObjectSets()
{
    // Index 0 is the current set and 2 the previous one; the second (1) and missing (3) sets stay
    // put. Only the owning pointers move, so no object is copied or freed.
    std::swap(m_objectSets[0], m_objectSets[2]);
}

std::unique_ptr<CXmlElement> CVAContext::ExchangeState(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        created = std::make_unique<CXmlElement>("State");
        // When saving, the caller's element argument is ignored and the new "State" element,
        // returned to the caller, is written instead.
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeInt(save, "w", m_frameWidth);
    element->ExchangeInt(save, "h", m_frameHeight);
    element->ExchangeInt(save, "FPS", m_fps);
    element->ExchangeInt(save, "interval", m_interval);
    element->ExchangeTime(save, "ts", m_frameTime);
    return created;
}

void CVAContext::UpdateBlockMode()
{
    if (m_config == nullptr || m_landscape == nullptr) {
        return;
    }
    const int method = m_config->m_segmentationMethod;
    // Examples: method 8 without a perspective model gives 1; method 8 with a model gives 0;
    // method 1 always gives 0.
    m_blockMode = !m_landscape->HasModel() && (method == 7 || method == 8 || method == 9) ? 1 : 0;
}

void CVAContext::BeginFrame(LONGLONG frameTime)
{
    constexpr int kRecorderRootKeyId = 2;
    {
        // The key lives only in this block, so it is closed before the mask runs; a missing
        // "VADebug" gives level 0.
        CRegistryKey key(kRecorderRootKeyId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_debugLevel = static_cast<int>(key.ReadDWord("VADebug", 0));
    }
    if (m_invalidRegionMask != nullptr) {
        m_invalidRegionMask->Process();
    }
    SetFrameTime(frameTime);
}

int CVAContext::SetFrameTime(LONGLONG time)
{
    // Frames are counted even without a meter.
    ++m_processedFrames;
    int result = 0;
    if (m_frameRateMeter != nullptr) {
        result = m_frameRateMeter->AddFrameTime(static_cast<ULONGLONG>(time));
        // Without a meter (the player's contexts) the frame rate and interval keep the values read
        // from "State".
        m_fps = m_frameRateMeter->GetFps();
        m_interval = m_frameRateMeter->GetAverageInterval();
    }
    m_frameTime = time;
    return result;
}

CVAImage* CVAContext::GetCurrentImage() const
{
    return m_framePair != nullptr ? m_framePair->GetCurrentImage() : nullptr;
}

CVAImage* CVAContext::GetPreviousImage() const
{
    return m_framePair != nullptr ? m_framePair->GetPreviousImage() : nullptr;
}

int CVAContext::GetFps() const
{
    if (m_frameRateMeter != nullptr) {
        m_fps = m_frameRateMeter->GetFps();
    }
    // The floor of 1 covers a meter that reports 0 and a document whose "FPS" is 0 or less, so
    // callers can divide by the result.
    return std::max(m_fps, 1);
}

int CVAContext::GetInterval() const
{
    if (m_frameRateMeter != nullptr) {
        m_interval = m_frameRateMeter->GetAverageInterval();
    }
    return std::max(m_interval, 1);
}

CVADetectSize* CVAContext::GetDetectSize(const CVAObject* object)
{
    const CVATracePoint* point = object != nullptr ? object->GetCurrentPoint() : nullptr;
    if (point == nullptr) {
        return nullptr;
    }
    const POINT centre = point->GetCentre();
    return GetDetectSizeAt(centre.x, centre.y);
}

BOOL CVAContext::IsAtObstacle(const CVAObject* object, int marginFactor) const
{
    if (m_obstacleRegions == nullptr || object == nullptr) {
        return FALSE;
    }
    const CVATracePoint* point = object->GetCurrentPoint();
    // In block mode the margin factor is not used.
    return m_blockMode ? m_obstacleRegions->IsAtObstacleNoMargin(point)
                       : m_obstacleRegions->IsAtObstacle(point, marginFactor);
}

CVADetectSize* CVAContext::GetDetectSizeAt(int x, int y)
{
    return m_landscape != nullptr ? m_landscape->GetDetectSizeAt(x, y) : nullptr;
}

void CVAContext::SetDebugImage(CVAImage* image)
{
    // Example: once picture A is published, B is ignored until a null resets the slot; the next
    // picture after that is taken.
    if (m_debugImage == nullptr || image == nullptr) {
        m_debugImage = image;
    }
}

std::unique_ptr<CVAContext> CreateContextFromDocument(const CXmlDocument& document)
{
    auto root = document.FindElement("/VA");
    if (root == nullptr) {
        return nullptr;
    }
    int version = 0;
    // Only a "v" that is read and is non-zero refuses the document; a failed read lets it through
    // as version 0.
    if (root->ExchangeInt(FALSE, "v", version) && version != 0) {
        return nullptr;
    }
    auto state = document.FindElement("/VA/State");
    if (state == nullptr) {
        return nullptr;
    }
    int width = 0;
    int height = 0;
    state->ExchangeInt(FALSE, "w", width);
    state->ExchangeInt(FALSE, "h", height);
    // This is the same range the constructor checks, so its fallback to 352 x 240 is not reached
    // from here.
    if (width < 1 || width > kMaxFrameWidth || height < 1 || height > kMaxFrameHeight) {
        return nullptr;
    }
    auto config = document.FindElement("/VA/Config");
    auto landscape = document.FindElement("/VA/Landscape");
    // "Config" and "Landscape" may be absent; their null elements are passed on, and the
    // configuration then keeps its start values.
    return std::make_unique<CVAContext>(state.get(), config.get(), landscape.get());
}
