/*
 * Keeps one tracked object of the video analytics: constructors seed either the box trace or the
 * skeleton trace, and UpdateTracking, run once per frame, moves the object between New, Confirmed
 * and Lost from the frame ids of its trace. Classify, Reclassify and ClassifyByTrace all end in
 * SetKind, which sets the kind and counts or runs the display countdown down. When the configured
 * segmentation method selects skeleton data, the current point, counts and drawing switch to the
 * skeleton trace. GetDrawing decides what is painted and Draw paints it with GDI. Colour indices
 * come from a process-wide atomic counter.
 */
#include "analytics/model/va_object.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object_pair_measure.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_obstacle_regions.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_gdi_region.h"
#include "core/language_texts.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <atomic>
#include <climits>

namespace {

// The configured segmentation method that makes IsSkeletonData true.
constexpr int kSkeletonMethod = 10;
// Shared by every object in the process; the constructor's fetch_add gives each new object the
// next value, even when objects are made on different threads.
std::atomic<int> g_nextColour{0};

// Clamps a 64-bit intermediate into int range so sums, products and time differences never wrap;
// 3,000,000,000 becomes INT_MAX.
int Saturate(LONGLONG value)
{
    return static_cast<int>(std::clamp<LONGLONG>(value, INT_MIN, INT_MAX));
}

} // namespace

void CVAObject::ResetColourCounter()
{
    g_nextColour = 0;
}

// Every other constructor delegates here. m_config is null without a context, which is why most
// methods test both pointers. The candidate list and both sets are made here so their accessors
// can dereference without checks.
CVAObject::CVAObject(CVAContext* context)
    : m_context(context), m_config(context != nullptr ? context->GetConfig() : nullptr), m_trace(context),
      m_skeletonTrace(context), m_candidates(std::make_unique<CVAObjectRefList>()),
      m_groupMembers(std::make_unique<CVAObjectSet>(context)),
      m_secondList(std::make_unique<CVAObjectSet>(context))
{
    // The atomic counter can run past INT_MAX into negative values, and % then gives a negative
    // remainder; adding the colour count maps, for example, -3 to kObjectColourCount - 3.
    m_colourIndex = g_nextColour.fetch_add(1) % kObjectColourCount;
    if (m_colourIndex < 0) {
        m_colourIndex += kObjectColourCount;
    }
}

CVAObject::CVAObject(CVAContext* context, CXmlElement* element) : CVAObject(context)
{
    // The delegated constructor has already used up one counter value; the "clr" attribute then
    // replaces that colour and is wrapped into range by XmlExchange.
    XmlExchange(FALSE, element);
}

CVAObject::CVAObject(CVAContext* context, const RECT& box) : CVAObject(context)
{
    // Without a context the first point has time 0 and id 0, so both seen-frame getters return 0.
    const LONGLONG time = context != nullptr ? context->GetFrameTime() : 0;
    const int frame = context != nullptr ? context->GetProcessedFrames() : 0;
    m_trace.AddPoint(CVATracePoint(context, time, frame, &box, FALSE));
}

CVAObject::CVAObject(CVAContext* context, const SkeletonRecord& skeleton) : CVAObject(context)
{
    // m_trace stays empty, so GetFirstSeenFrame and GetLastSeenFrame give 0 for such an object.
    m_skeletonTrace.AddSkeleton(skeleton);
}

CVAObject::~CVAObject() = default;

int CVAObject::GetFirstSeenFrame() const
{
    return m_trace.GetCount() > 0 ? m_trace.GetPoint(0).GetId() : 0;
}

int CVAObject::GetLastSeenFrame() const
{
    return m_trace.GetCount() > 0 ? m_trace.GetNewest().GetId() : 0;
}

int CVAObject::GetMissingMs() const
{
    LONGLONG seen = 0;
    if (IsSkeletonData()) {
        if (m_skeletonTrace.GetCount() == 0) {
            return INT_MAX;
        }
        seen = m_skeletonTrace.GetNewest().GetTime();
    } else {
        if (m_trace.GetCount() == 0) {
            return INT_MAX;
        }
        seen = m_trace.GetNewest().GetTime();
    }
    const LONGLONG now = m_context != nullptr ? m_context->GetFrameTime() : 0;
    LONGLONG difference = 0;
    // Division by 10000 turns the frame-time ticks into milliseconds. If now - seen overflows, the
    // result is pinned to the extreme that has the right sign. Example: now 5,000,000 and seen
    // 4,000,000 give 1,000,000 ticks, which is 100 ms. A newest point later than the frame time
    // gives a negative value.
    if (__builtin_sub_overflow(now, seen, &difference)) {
        difference = now < seen ? LLONG_MIN : LLONG_MAX;
    }
    return Saturate(difference / 10000);
}

const CVATracePoint* CVAObject::GetPredictedPoint() const
{
    // Skeleton data has no prediction, so the newest marker stands in for one.
    if (IsSkeletonData()) {
        return GetCurrentPoint();
    }
    return m_trace.GetCount() > 0 ? &m_trace.GetPredicted() : nullptr;
}

RECT CVAObject::GetBox() const
{
    const CVATracePoint* point = GetCurrentPoint();
    return point != nullptr ? point->GetRect() : RECT{0, 0, 0, 0};
}

CVAObjectRuleState* CVAObject::GetRuleState(int index, BOOL create)
{
    // Rule IDs come from the registry and from documents: one outside the slots has no state.
    if (index < 0 || index >= kRuleSlots) {
        return nullptr;
    }
    // A slot's state is made lazily and only on request. It stays owned by this object until
    // TakeRuleStates replaces it.
    if (m_ruleStates[index] == nullptr && create) {
        m_ruleStates[index] = std::make_unique<CVAObjectRuleState>();
    }
    return m_ruleStates[index].get();
}

void CVAObject::TakeRuleStates(CVAObject& other, BOOL copy)
{
    // Taking from itself changes nothing; returning early also skips reallocating every state in
    // copy mode.
    if (&other == this) {
        return;
    }
    for (int i = 0; i < kRuleSlots; ++i) {
        if (!copy) {
            // Moving replaces this slot even when other's is empty, which destroys any state this
            // object held there.
            m_ruleStates[i] = std::move(other.m_ruleStates[i]);
        } else if (other.m_ruleStates[i] != nullptr) {
            m_ruleStates[i] = std::make_unique<CVAObjectRuleState>(*other.m_ruleStates[i]);
        } else {
            // A slot that is empty in other is emptied here too, so afterwards both objects hold
            // states in exactly the same slots.
            m_ruleStates[i].reset();
        }
    }
}

void CVAObject::MeasurePair(const CVAObject& other)
{
    if (m_matchRecord == nullptr) {
        m_matchRecord = std::make_unique<CVAObjectPairMeasure>(m_context);
    }
    // This object's predicted point is compared with other's current point. MeasureAgainst does
    // the reverse. If other has no point, the record is cleared rather than left stale.
    const CVATracePoint* current = other.GetCurrentPoint();
    if (current == nullptr) {
        m_matchRecord->Clear();
        return;
    }
    m_matchRecord->Measure(GetTrace().GetPredicted(), *current);
}

void CVAObject::LifeBoost()
{
    // Saturate keeps a life raised through SetLife from wrapping. Example: 145 becomes 155, then
    // is capped at 150.
    m_life = std::min(150, Saturate(static_cast<LONGLONG>(m_life) + 10));
}

void CVAObject::LifeDecay()
{
    // A life of 0 stays 0.
    m_life = std::max(0, Saturate(static_cast<LONGLONG>(m_life) - 1));
}

CVADetectSize* CVAObject::CurrentCell() const
{
    return m_context != nullptr ? m_context->GetDetectSize(this) : nullptr;
}

BOOL CVAObject::AtObstacle(int marginFactor) const
{
    // The context's test is used only when it has obstacle regions; otherwise only the frame
    // border counts.
    if (m_context != nullptr && m_context->GetObstacleRegions() != nullptr) {
        return m_context->IsAtObstacle(this, marginFactor);
    }
    return IsAtObstacle(marginFactor);
}

BOOL CVAObject::WantsVehicles() const
{
    // Vehicles are considered only when the detection type has the bit of value 2 set.
    return m_config != nullptr && (m_config->m_detectionType & 2) != 0;
}

int CVAObject::LifeScore() const
{
    // The scores use the trace's width and height, not the current box. Example: life 90 with a
    // match score below 1 gives 45.
    const CVADetectSize* cell = CurrentCell();
    const int width = m_trace.GetWidth();
    const int height = m_trace.GetHeight();
    if (cell == nullptr || cell->IsTooSmall(width, height)) {
        return 0;
    }
    return cell->MatchScore(width, height) >= 1 ? m_life : m_life / 2;
}

int CVAObject::SetKind(int persons, int vehicleFlag)
{
    const int fps = m_context != nullptr ? m_context->GetFps() : 1;
    if (vehicleFlag != 0) {
        m_kind = KindVehicle;
        m_vehicleCount = vehicleFlag;
        m_personCount = 0;
        // Example: at 25 fps the kind stays shown for 25 × 5 / 4 = 31 frames. Without a context
        // fps is 1, which gives 1 frame.
        m_displayCountdown = Saturate(static_cast<LONGLONG>(fps) * 5 / 4);
    } else if (persons != 0) {
        m_kind = KindPersons;
        m_personCount = persons;
        m_vehicleCount = 0;
        m_displayCountdown = Saturate(static_cast<LONGLONG>(fps) * 5 / 4);
    } else if (--m_displayCountdown <= 0) {
        m_kind = KindNone;
        m_personCount = 0;
        m_vehicleCount = 0;
        m_displayCountdown = 0;
    }
    return m_displayCountdown;
}

void CVAObject::AddToCount(int delta)
{
    // An object of KindNone ignores the delta. For a vehicle, 1 + 1 stays 1.
    if (m_kind == KindPersons) {
        m_personCount = std::max(0, Saturate(static_cast<LONGLONG>(m_personCount) + delta));
    } else if (m_kind == KindVehicle) {
        m_vehicleCount = std::clamp(Saturate(static_cast<LONGLONG>(m_vehicleCount) + delta), 0, 1);
    }
}

BOOL CVAObject::Classify()
{
    const CVATracePoint* point = GetCurrentPoint();
    const CVADetectSize* cell = CurrentCell();
    if (point == nullptr || cell == nullptr) {
        return FALSE;
    }
    const int w = m_trace.GetWidth();
    const int h = m_trace.GetHeight();
    const double s = cell->MatchScore(w, h);
    const double g = cell->GroupScore(w, h);
    const double p = point->GetSizeScore();
    const double q = point->GetGroupScore();
    // Vehicles take precedence over persons whenever either group score reaches 1.
    if (WantsVehicles() && (q >= 1 || g >= 1)) {
        SetKind(0, 1);
        return TRUE;
    }
    int persons = 0;
    // When both scores reach 1, their product decides between one and two persons. Example: 1.5 ×
    // 1.4 = 2.1 gives 2, while 1.2 × 1.1 = 1.32 gives 1.
    if (p >= 1 && s >= 1) {
        persons = p * s >= 2 ? 2 : 1;
    } else if (!AtObstacle(1) && m_life > 100 && (p >= 1 || s >= 1)) {
        persons = 1;
    }
    // With 0 persons, SetKind only counts down, so the kind may persist for some frames even
    // though FALSE is returned.
    SetKind(persons, 0);
    return persons != 0;
}

int CVAObject::Reclassify()
{
    const CVATracePoint* point = GetCurrentPoint();
    const CVADetectSize* cell = CurrentCell();
    if (point == nullptr || cell == nullptr) {
        return m_displayCountdown;
    }
    const double p = point->GetSizeScore();
    const double q = point->GetGroupScore();
    if (m_config != nullptr && m_config->m_strictSizeCheck != 0) {
        if (WantsVehicles() && q >= 1) {
            return SetKind(0, 1);
        }
        // Strict mode truncates the size score to a count. Example: 2.7 gives 2 persons, while 0.9
        // gives 0 and starts the display countdown.
        return SetKind(static_cast<int>(p), 0);
    }
    const double g = cell->GroupScore(m_trace.GetWidth(), m_trace.GetHeight());
    if (WantsVehicles() && (q >= 1 || g >= 1)) {
        return SetKind(0, 1);
    }
    int persons = m_personCount;
    // A group claimed without any merged members, and no larger than one object, falls back to one
    // person. Counts above 1 are otherwise kept.
    if (persons > 1 && m_groupMembers->GetCount() == 0 && p <= 1) {
        persons = 1;
    }
    if (persons == 1) {
        if (p < 0.5) {
            persons = 0;
        } else if (AtObstacle(1) ? p > 1.5 : p >= 1.5) {
            persons = 2;
        }
    }
    return SetKind(persons, 0);
}

BOOL CVAObject::ClassifyByTrace()
{
    SetKind(m_trace.GetPersonClass(), m_trace.GetVehicleFlag());
    return m_trace.GetPersonClass() != 0 || m_trace.GetVehicleFlag() != 0;
}

void CVAObject::UpdateTracking()
{
    const int fps = m_context != nullptr ? m_context->GetFps() : 1;
    // The window is fps / 2 frames, but never below 15. Example: 25 fps gives 12, so 15 is used;
    // 40 fps gives 20.
    const int window = fps / 2 >= 16 ? fps / 2 : 15;
    const int processed = m_context != nullptr ? m_context->GetProcessedFrames() : 0;
    const LONGLONG sinceSeen = static_cast<LONGLONG>(processed) - GetLastSeenFrame();
    if (sinceSeen <= window) {
        const LONGLONG mature =
            static_cast<LONGLONG>(m_config != nullptr ? m_config->m_matureTimeMs : 0) * fps / 1000;
        // Example: a mature time of 1000 ms at 25 fps needs a trace spanning more than 25 frames.
        // 200 ms gives 5, which is also the floor.
        const LONGLONG maturity = mature >= 6 ? mature : 5;
        if (static_cast<LONGLONG>(GetLastSeenFrame()) - GetFirstSeenFrame() > maturity) {
            if (m_config != nullptr && m_config->m_strictTraceCheck != 0) {
                // In strict mode a failed trace check does not revoke an earlier confirmation.
                if (ClassifyByTrace()) {
                    m_classification = Confirmed;
                }
            } else if (m_classification == Confirmed) {
                if (m_config != nullptr && m_config->m_recountObjects != 0) {
                    Reclassify();
                } else if (GetCount(0) > 1 && m_groupMembers->GetCount() == 0) {
                    Classify();
                }
            } else if (Classify()) {
                m_classification = Confirmed;
            }
        } else {
            m_classification = New;
        }
    } else if (m_classification != Lost) {
        m_classification = Lost;
        StartMissing();
    }
    // Prediction and the match-state reset happen every frame, for lost objects too.
    m_trace.Predict();
    m_matchState = 0;
}

void CVAObject::StartMissing()
{
    const LONGLONG fps = m_context != nullptr ? m_context->GetFps() : 1;
    const LONGLONG threshold = m_config != nullptr ? m_config->m_missThresholdMs : 0;
    // Example: a threshold of 3000 ms at 25 fps gives 75 - 25 = 50 frames. A threshold of 1000 ms
    // gives 0, which is raised to 1.
    m_missingCountdown = Saturate(std::max<LONGLONG>(1, threshold * fps / 1000 - fps));
}

void CVAObject::TickMissing()
{
    m_missingCountdown = std::max(0, m_missingCountdown - 1);
}

int CVAObject::CanWait()
{
    const CVATracePoint* point = GetCurrentPoint();
    const CVADetectSize* cell = CurrentCell();
    // The flag is cleared at the start of every call, so a stale 1 never survives a failed check.
    m_waitFlag = 0;
    if (m_missingCountdown <= 0 || point == nullptr || cell == nullptr ||
        cell->IsTooSmall(point->Width(), point->Height()) || m_kind == KindNone) {
        return m_waitFlag;
    }
    // Away from obstacles a lost object with a kind always waits. At an obstacle it must still fit
    // its kind's size at the cell: persons by match score, vehicles by group score.
    if (AtObstacle(1)) {
        const int w = m_trace.GetWidth();
        const int h = m_trace.GetHeight();
        if (m_kind == KindPersons) {
            m_waitFlag = cell->MatchScore(w, h) >= 1 ? 1 : 0;
        } else if (m_kind == KindVehicle) {
            m_waitFlag = cell->GroupScore(w, h) >= 1 ? 1 : 0;
        }
        return m_waitFlag;
    }
    m_waitFlag = 1;
    return m_waitFlag;
}

BOOL CVAObject::IsValidStart() const
{
    const CVATracePoint* point = GetCurrentPoint();
    if (point == nullptr) {
        return FALSE;
    }
    // A one-point track is judged at its own point's cell: it only has to be not too small at an
    // obstacle, but elsewhere it needs a full size score.
    if (m_trace.GetCount() < 2) {
        if (AtObstacle(1)) {
            const CVADetectSize* cell = point->GetDetectSize();
            return cell != nullptr && !cell->IsTooSmall(point->Width(), point->Height());
        }
        return point->GetSizeScore() >= 1;
    }
    if (m_classification == Confirmed) {
        return TRUE;
    }
    const double score = point->GetSizeScore();
    const CVAObstacleRegions* obstacles = m_context != nullptr ? m_context->GetObstacleRegions() : nullptr;
    const BOOL startClear = obstacles == nullptr || !obstacles->IsAtObstacle(&m_trace.GetStart(), 3);
    // For a longer unconfirmed track, a start clear of obstacle regions (margin factor 3) needs a
    // full score. An object now at an obstacle is accepted at half that.
    return (startClear && score >= 1) || (AtObstacle(1) && score >= 0.5);
}

BOOL CVAObject::IsOversized() const
{
    const CVADetectSize* cell = CurrentCell();
    // Both the width and the height must exceed the expected size; a box larger in only one
    // direction is not oversized.
    return GetCount(0) > 0 && cell != nullptr && m_trace.GetWidth() > cell->GetExpectedWidth() &&
           m_trace.GetHeight() > cell->GetExpectedHeight();
}

BOOL CVAObject::IsSimilar(const CVAObject& other) const
{
    const CVATracePoint* p = GetCurrentPoint();
    const CVATracePoint* q = other.GetCurrentPoint();
    if (p == nullptr || q == nullptr) {
        return FALSE;
    }
    CVATracePoint u(*p);
    p->MakeUnion(*q, &u);
    // Example: 10×10 boxes at (0,0) and (20,20) have a 30×30 union, so r = 900 / 200 = 4.5, which
    // is rejected. Touching boxes side by side give r = 1. The zero-area check avoids dividing by
    // zero.
    const double parts = static_cast<double>(p->Area()) + static_cast<double>(q->Area());
    if (parts <= 0) {
        return FALSE;
    }
    const double r = static_cast<double>(u.Area()) / parts;
    // A union that already scores above one object's size must nearly touch (gap ratio below
    // 0.05); smaller pieces may lie further apart.
    const double t = u.GetSizeScore() > 1 ? 0.05 : 1.45;
    return p->GapRatio(*q) < t && r < 2 ? TRUE : FALSE;
}

void CVAObject::UnionWith(const CVAObject& other)
{
    const CVATracePoint* q = other.GetCurrentPoint();
    if (IsSkeletonData() || m_trace.GetCount() == 0 || q == nullptr) {
        return;
    }
    // The newest point is widened in place; no point is added, so the trace's length and frame
    // span stay the same.
    m_trace.GetNewest().ExtendBy(*q);
}

BOOL CVAObject::IsSkeletonData() const
{
    return m_config != nullptr && m_config->m_segmentationMethod == kSkeletonMethod;
}

const CVATracePoint* CVAObject::GetCurrentPoint() const
{
    if (IsSkeletonData()) {
        return m_skeletonTrace.GetCount() > 0 ? m_skeletonTrace.GetNewestMarker() : nullptr;
    }
    return m_trace.GetCount() > 0 ? &m_trace.GetNewest() : nullptr;
}

int CVAObject::GetCount(int kind) const
{
    if (IsSkeletonData()) {
        return 1;
    }
    if (kind == 0) {
        kind = m_kind;
    }
    switch (kind) {
    case 1:
    case 4:
        return m_personCount;
    case 2:
        return m_vehicleCount;
    case 3:
        // Example: 3 persons and 1 vehicle give 4.
        return Saturate(static_cast<LONGLONG>(m_personCount) + m_vehicleCount);
    default:
        return 0;
    }
}

int CVAObject::GetMissingCount(int kind) const
{
    // Margin factor 2 is wider than the factor 1 used elsewhere, so a lost object near the border
    // stops being counted sooner.
    if (m_classification != Lost || m_missingCountdown <= 0 || AtObstacle(2)) {
        return 0;
    }
    return GetCount(kind);
}

BOOL CVAObject::IsAtObstacle(int marginFactor) const
{
    const CVATracePoint* point = GetCurrentPoint();
    if (point == nullptr || m_context == nullptr) {
        return FALSE;
    }
    const int frameWidth = m_context->GetFrameWidth();
    const int frameHeight = m_context->GetFrameHeight();
    LONGLONG margin = 0;
    if (m_context->GetBlockMode() == 0) {
        const POINT centre = point->GetCentre();
        CVADetectSize* cell = m_context->GetDetectSizeAt(centre.x, centre.y);
        const LONGLONG tolerance = cell != nullptr ? cell->GetStepTolerance() : 0;
        // Example: a 720-pixel frame caps the margin at 48. A tolerance of 20 with factor 2 gives
        // 40, so a box with left edge 30 is at an obstacle. In any block mode other than 0 the
        // margin is 0.
        margin = std::min<LONGLONG>(frameWidth / 15, static_cast<LONGLONG>(marginFactor) * tolerance);
    }
    const RECT& box = point->GetRect();
    return box.left - margin < 0 || box.top - margin < 0 || box.right + margin >= frameWidth ||
           box.bottom + margin >= frameHeight;
}

CVAObject::Drawing CVAObject::GetDrawing(const CVAPainter& painter, const RECT& window,
                                         BOOL missingStyle) const
{
    Drawing drawing;
    if (m_context == nullptr || m_config == nullptr) {
        return drawing;
    }
    const VADisplayFlags& flags = m_context->m_displayFlags;
    const BOOL anyFlag = HasAnyDisplayFlag(flags);
    // Display flags override the configuration's trace setting only when at least one flag is set.
    // The box frame always follows the configuration.
    drawing.trace = anyFlag ? flags.showTrace != 0 : m_config->m_showTrace != 0;
    drawing.frame = m_config->m_showObjects != 0;
    if (IsSkeletonData()) {
        drawing.skeleton = m_skeletonTrace.GetCount() > 0;
        drawing.visible = drawing.skeleton;
        return drawing;
    }
    const CVATracePoint* point = GetCurrentPoint();
    if (point == nullptr) {
        return drawing;
    }
    // Unless invalid regions are shown, objects without a count, and objects outside every watched
    // region, stay hidden.
    if (flags.showInvalidRegion == 0) {
        const int count = missingStyle ? GetMissingCount(3) : GetCount(3);
        if (count == 0) {
            return drawing;
        }
        // Only objects that touch a region of the channel's object rules are shown.
        const CVAGdiRegion* watched = m_context->GetRegionUnion();
        if (watched == nullptr || !watched->IntersectsObject(*this)) {
            return drawing;
        }
    }
    const int frameWidth = m_context->GetFrameWidth();
    const int frameHeight = m_context->GetFrameHeight();
    drawing.visible = TRUE;
    drawing.box = point->MapRect(window, frameWidth, frameHeight);
    if (m_config->m_coloringObjects != 0) {
        // Per-object colours apply except for missing objects in block mode, which get the alarm
        // pen.
        drawing.pen = missingStyle && m_context->GetBlockMode() != 0 ? painter.m_alarmPen
                                                                     : painter.m_objectPens[m_colourIndex];
    } else if (m_kind == KindPersons) {
        drawing.pen = painter.m_personPen;
    } else if (m_kind == KindVehicle) {
        drawing.pen = painter.m_carPen;
    } else {
        drawing.pen = painter.m_unclassifiedPen;
    }
    if (flags.showMinMaxSize != 0) {
        const POINT centre = point->GetCentre();
        const CVADetectSize* cell = m_context->GetDetectSizeAt(centre.x, centre.y);
        if (cell != nullptr) {
            const int windowWidth = Saturate(static_cast<LONGLONG>(window.right) - window.left);
            const int windowHeight = Saturate(static_cast<LONGLONG>(window.bottom) - window.top);
            const LONG left = drawing.box.left;
            const LONG top = drawing.box.top;
            // Both size boxes are anchored at the object box's top-left corner, so they can be
            // compared with it directly.
            drawing.sizes = TRUE;
            drawing.minSize = RECT{left, top, ScaleValue(left, cell->GetMinWidth(), windowWidth, frameWidth),
                                   ScaleValue(top, cell->GetMinHeight(), windowHeight, frameHeight)};
            drawing.maxSize = RECT{left, top, ScaleValue(left, cell->GetMaxWidth(), windowWidth, frameWidth),
                                   ScaleValue(top, cell->GetMaxHeight(), windowHeight, frameHeight)};
        }
    }
    // Integer division truncates, so 5999 ms shows as 5 s.
    const long long ageSeconds = m_trace.GetAgeMs() / 1000;
    if (flags.showObjectInformation != 0) {
        // The dwell time is part of the information only while dwell times are shown.
        CString dwell;
        if (m_config->m_showDwell != 0) {
            dwell.Format(" %s %lld,", LoadLangStringDefault(TextId::VaDwell).GetString(), ageSeconds);
        }
        // Example: count 2, life 90 and missing 12 give "2 … = 90 … = 12", with the localised
        // words in place of the dots.
        drawing.text.Format("%d%s %s = %d %s = %d", GetCount(0), dwell.GetString(),
                            LoadLangStringDefault(TextId::VaCon).GetString(), m_life,
                            LoadLangStringDefault(TextId::VaMiss).GetString(), m_missingCountdown);
    } else if (m_config->m_showDwell != 0) {
        drawing.text.Format("%lld", ageSeconds);
    }
    drawing.textAt = POINT{Saturate(static_cast<LONGLONG>(drawing.box.left) + 2),
                           Saturate(static_cast<LONGLONG>(drawing.box.top) + 2)};
    return drawing;
}

void CVAObject::Draw(const CVAPainter& painter, HDC dc, const RECT& window, BOOL missingStyle) const
{
    const Drawing drawing = GetDrawing(painter, window, missingStyle);
    if (!drawing.visible) {
        return;
    }
    // Dereferencing is safe here because GetDrawing marks an object visible only when both context
    // and configuration exist.
    const int frameWidth = m_context->GetFrameWidth();
    const int frameHeight = m_context->GetFrameHeight();
    if (drawing.skeleton) {
        if (drawing.frame) {
            m_skeletonTrace.GetNewest().Draw(dc, window, frameWidth, frameHeight);
        }
        if (drawing.trace) {
            m_skeletonTrace.DrawPath(dc, window, frameWidth, frameHeight);
        }
        return;
    }
    HGDIOBJ previous = SelectObject(dc, drawing.pen);
    if (drawing.frame) {
        Rectangle(dc, drawing.box.left, drawing.box.top, drawing.box.right, drawing.box.bottom);
    }
    if (drawing.trace) {
        m_trace.Draw(dc, window, frameWidth, frameHeight);
    }
    if (drawing.sizes) {
        SelectObject(dc, painter.m_minSizePen);
        Rectangle(dc, drawing.minSize.left, drawing.minSize.top, drawing.minSize.right,
                  drawing.minSize.bottom);
        SelectObject(dc, painter.m_maxSizePen);
        Rectangle(dc, drawing.maxSize.left, drawing.maxSize.top, drawing.maxSize.right,
                  drawing.maxSize.bottom);
    }
    // The caller's pen is restored before the label is drawn, so text output leaves the DC's
    // selection unchanged.
    SelectObject(dc, previous);
    if (!drawing.text.IsEmpty()) {
        // Whole inside the picture, as close to the box's corner as it fits.
        const VALabelLayout layout = LayOutLabel(dc, drawing.textAt, drawing.text, window, {});
        DrawLabelLayout(dc, layout, RGB(255, 255, 255), 0);
        // Only labels drawn on the painter's own DC are recorded with it.
        if (painter.GetDC() == dc) {
            painter.NoteLabel(layout.box, drawing.text);
        }
    }
}

void CVAObject::DrawBox(const CVAPainter& painter, HDC dc, const RECT& window, BOOL highlight,
                        BOOL cross) const
{
    const CVATracePoint* point = GetCurrentPoint();
    if (point == nullptr || m_context == nullptr) {
        return;
    }
    const RECT box = point->MapRect(window, m_context->GetFrameWidth(), m_context->GetFrameHeight());
    HGDIOBJ previous = SelectObject(dc, highlight ? painter.m_alarmPen : painter.m_unclassifiedPen);
    Rectangle(dc, box.left, box.top, box.right, box.bottom);
    if (cross) {
        // The sides are computed in 64 bits and saturated back for GDI. Example: a 40×20 box gets
        // arms of 5 pixels.
        const LONGLONG width = static_cast<LONGLONG>(box.right) - box.left;
        const LONGLONG height = static_cast<LONGLONG>(box.bottom) - box.top;
        const LONGLONG arm = std::min(width, height) / 4;
        const LONGLONG x = box.left + width / 2;
        const LONGLONG y = box.top + height / 2;
        MoveToEx(dc, Saturate(x - arm), Saturate(y), nullptr);
        LineTo(dc, Saturate(x + arm), Saturate(y));
        MoveToEx(dc, Saturate(x), Saturate(y - arm), nullptr);
        LineTo(dc, Saturate(x), Saturate(y + arm));
    }
    SelectObject(dc, previous);
}

std::unique_ptr<CXmlElement> CVAObject::XmlExchange(BOOL save, CXmlElement* element)
{
    std::unique_ptr<CXmlElement> created;
    if (save) {
        // When saving, the new element is returned and owned by the caller. When loading, the
        // caller's element is read and null is returned.
        created = std::make_unique<CXmlElement>("Region");
        element = created.get();
    }
    if (element == nullptr) {
        return nullptr;
    }
    // Classification, match state and rule states are not part of the element, so a loaded object
    // keeps New, 0 and no states.
    element->ExchangeInt(save, "con", m_life);
    element->ExchangeInt(save, "T", m_kind);
    element->ExchangeInt(save, "P", m_personCount);
    element->ExchangeInt(save, "C", m_vehicleCount);
    element->ExchangeInt(save, "d", m_displayCountdown);
    element->ExchangeInt(save, "mt", m_missingCountdown);
    element->ExchangeInt(save, "me", m_waitFlag);
    element->ExchangeInt(save, "clr", m_colourIndex);
    if (save) {
        // Both traces are always written, even when empty; on load, only the children that are
        // present are read.
        element->AddChild(m_trace.XmlExchange(TRUE, nullptr));
        element->AddChild(m_skeletonTrace.XmlExchange(TRUE, nullptr));
        return created;
    }
    // The colour picks one of the painter's object pens: a recorded index outside them wraps round.
    m_colourIndex = ((m_colourIndex % kObjectColourCount) + kObjectColourCount) % kObjectColourCount;
    if (auto trace = element->FindChild("Trace")) {
        m_trace.XmlExchange(FALSE, trace.get());
    }
    if (auto skeletons = element->FindChild("SkeTrace")) {
        m_skeletonTrace.XmlExchange(FALSE, skeletons.get());
    }
    return nullptr;
}

void CVAObject::SetColourIndex(int index)
{
    // Wraps in both directions, so a negative index also lands within the object pens.
    m_colourIndex = ((index % kObjectColourCount) + kObjectColourCount) % kObjectColourCount;
}

// Tracking support.

void CVAObject::TakeCounts(const CVAObject& other)
{
    // Life, colour and countdowns stay this object's own.
    m_kind = other.m_kind;
    m_personCount = other.m_personCount;
    m_vehicleCount = other.m_vehicleCount;
}

void CVAObject::SetOwnCount(int count)
{
    // An object of KindNone ignores the count.
    if (m_kind == KindPersons) {
        m_personCount = std::max(0, count);
    } else if (m_kind == KindVehicle) {
        m_vehicleCount = std::clamp(count, 0, 1);
    }
}

void CVAObject::MeasureAgainst(const CVAObject& tracked)
{
    if (m_matchRecord == nullptr) {
        m_matchRecord = std::make_unique<CVAObjectPairMeasure>(m_context);
    }
    const CVATracePoint* current = GetCurrentPoint();
    // An empty tracked trace clears the record instead of asking it for a prediction.
    if (current == nullptr || tracked.m_trace.GetCount() == 0) {
        m_matchRecord->Clear();
        return;
    }
    m_matchRecord->Measure(tracked.GetTrace().GetPredicted(), *current);
}
