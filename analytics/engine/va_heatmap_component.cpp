/*
 * Accumulate drives the collector: RollHour first makes sure a grid of the frame's hour exists,
 * then each object adds one hit at the centre of its newest box and the frame is counted. Flush is
 * the one way a grid ends, on a new hour or at destruction: it saves the grid, queues the counter
 * record from the grid's start time to the last frame time, and drops it. For block methods, the
 * collector's own segmenter and detector refill m_objects, which then replaces the caller's set.
 */
#include "analytics/engine/va_heatmap_component.h"

#include "analytics/detect/va_detector_nodes.h"
#include "analytics/detect/va_segmenter_factory.h"
#include "analytics/engine/va_heatmap.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object_set.h"
#include "core/language_texts.h"
#include "link/db_connection.h"
#include "platform/win32/time.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace {

// The segmentation method of the collector's own segmenter, "Simple (Fast)".
constexpr int kOwnSegmentationMethod = 1;

} // namespace

CDateTimeMs HeatmapTimeStamp(LONGLONG time)
{
    CDateTimeMs stamp;
    SYSTEMTIME fields{};
    const FILETIME fileTime = UInt64ToFileTime(static_cast<ULONGLONG>(time));
    // A negative time would turn into a huge unsigned count, so it is refused before conversion; a
    // count the system cannot turn into date fields also gives the empty stamp.
    if (time >= 0 && FileTimeToSystemTime(&fileTime, &fields)) {
        stamp = fields;
    } else {
        stamp.SetEmpty();
    }
    return stamp;
}

CVAHeatmapComponent::CVAHeatmapComponent(CVAContext* context)
    : CVAComponent(context), m_objects(std::make_unique<CVAObjectSet>(context)),
      m_segmenter(CreateSegmenter(context, kOwnSegmentationMethod)),
      m_detector(std::make_unique<CVARuleDetectorNode>(context))
{
}

CVAHeatmapComponent::~CVAHeatmapComponent()
{
    Flush();
}

void CVAHeatmapComponent::Accumulate(CVAObjectSet* objects, CSharedImage* frame)
{
    // This must come first, because it creates the grid on the first frame and replaces it once
    // the frame's hour has moved past the grid's.
    RollHour();
    if (m_grid == nullptr) {
        return;
    }
    if (frame != nullptr && m_config != nullptr && m_config->IsBlockMethod()) {
        objects = DetectObjects(frame);
    }
    if (objects == nullptr) {
        return;
    }
    for (int i = 0; i < objects->GetCount(); ++i) {
        // The newest box (for skeleton data the newest skeleton's marker).
        const CVATracePoint* point = objects->GetAt(i).GetCurrentPoint();
        if (point == nullptr) {
            continue;
        }
        const RECT& box = point->GetRect();
        // The width is taken in 64 bits, so right - left cannot overflow: left -2,000,000,000 and
        // right 2,000,000,000 give a width of 4,000,000,000, half 2,000,000,000, centre 0.
        const int64_t x = box.left + (static_cast<int64_t>(box.right) - box.left) / 2;
        const int64_t y = box.top + (static_cast<int64_t>(box.bottom) - box.top) / 2;
        // A centre outside the int range is skipped rather than truncated.
        if (x >= INT32_MIN && x <= INT32_MAX && y >= INT32_MIN && y <= INT32_MAX) {
            m_grid->AddHit(static_cast<int>(x), static_cast<int>(y));
        }
    }
    // The frame is counted even when no object had a current point.
    m_grid->CountFrame();
}

CVAObjectSet* CVAHeatmapComponent::DetectObjects(CSharedImage* /*frame*/)
{
    m_objects->RemoveAll();
    if (m_segmenter != nullptr) {
        // The segmenter reads the frame from the context.
        m_segmenter->Process();
        m_detector->DetectObjects(m_segmenter->GetOutputMask(), m_objects.get(), 1);
    }
    return m_objects.get();
}

void CVAHeatmapComponent::RollHour()
{
    const LONGLONG frameTime = m_context != nullptr ? m_context->GetFrameTime() : 0;
    m_lastFrameTime = frameTime;
    if (m_grid != nullptr) {
        // Dividing by kHeatmapHour gives the hour index. A grid started at 5 × 36,000,000,000 + 1
        // is hour 5, and a frame at 6 × 36,000,000,000 is hour 6 and rolls over. A frame time of 0
        // or less keeps the current grid.
        if (frameTime <= 0 || frameTime / kHeatmapHour <= m_gridStart / kHeatmapHour) {
            return;
        }
    }
    // m_lastFrameTime already holds this frame's time, so the closing record's end is the first
    // frame of the new hour.
    Flush();
    const int channel = m_context != nullptr ? m_context->GetChannel() : -1;
    const int width = m_context != nullptr ? m_context->GetFrameWidth() : 0;
    const int height = m_context != nullptr ? m_context->GetFrameHeight() : 0;
    m_grid = std::make_unique<CVAHeatmap>(width, height, channel, frameTime);
    m_gridStart = frameTime;
}

void CVAHeatmapComponent::Flush()
{
    if (m_grid == nullptr) {
        return;
    }
    // The counter record is queued whether or not Save succeeds.
    m_grid->Save();
    InsertHeatmapCounter(HeatmapTimeStamp(m_gridStart), HeatmapTimeStamp(m_lastFrameTime));
    m_grid.reset();
}

void CVAHeatmapComponent::InsertHeatmapCounter(const CDateTimeMs& start, const CDateTimeMs& end)
{
    auto* database = m_context != nullptr ? m_context->GetDatabase() : nullptr;
    const int channel = m_context != nullptr ? m_context->GetChannel() : -1;
    if (database == nullptr || channel < 0) {
        return;
    }
    const CString name = LoadLangStringDefault(TextId::AlarmHeatmap);
    std::vector<VariantValue> parameters = {
        VariantValue::I4(channel),
        VariantValue::I4(0),
        VariantValue::I4(kHeatmapRuleType),
        VariantValue::Text(start.FormatDateTime().GetString()),
        VariantValue::Text(end.FormatDateTime().GetString()),
        VariantValue::I4(1),
        VariantValue::Text(name.GetString()),
        VariantValue::I4(0),
    };
    // The parameters follow the placeholders of kCounterSql in order.
    database->AsyncExecute(kCounterSql, std::move(parameters), kQueueMaximum);
}
