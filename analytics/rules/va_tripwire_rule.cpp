/*
 * Implements the tripwire rule: builds up to three GDI regions ("zones") from the rule's region
 * points, then on each evaluation walks about the last second of every current object's trace to
 * find moves between zone 0 and zone 1. BuildZones runs from both LoadXml and LoadRegistry and
 * must come after the base load, since it reads the regions and detection type. Evaluate calls
 * CountCrossings, CheckThresholds and RecordCounters in that order. The last counts feed the
 * rolling counters and the running totals, and the totals are cleared after each counter record.
 * Each object's side and last seen time persist in its per-rule state, so points already walked
 * are never counted twice.
 */
#include "analytics/rules/va_tripwire_rule.h"

#include "analytics/model/va_component.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_skeleton.h"
#include "analytics/model/va_trace.h"
#include "analytics/model/xml_element.h"
#include "analytics/rules/va_rule_region.h"
#include "core/date_time_ms.h"
#include "core/language_module.h"
#include "core/registry_key.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

namespace {

// Floor for the zone half-width when the expected object size gives 4 or less; it also keeps the
// frame-size cap from dropping below 5.
constexpr int kMinZoneWidth = 5;
// The depth sensor's skeletons stand for the objects with this segmentation method.
constexpr int kSkeletonSegmentation = 10;
// A TripwireDistance above this is divided by it, and so is a tolerance above it.
constexpr int kLargeUnit = 1000;
// These indexes double as the side kept in an object's rule state; only 0 and 1 are sides that can
// be crossed between.
constexpr int kInsideZone = 0;
constexpr int kOutsideZone = 1;
constexpr int kLineZone = 2;
constexpr int kNoZone = -1;

constexpr UINT kDescriptionTextId = 14956;
constexpr UINT kInTextId = 14958;
constexpr UINT kOutTextId = 14959;
constexpr UINT kEnteredTextId = 14961;
constexpr UINT kExitedTextId = 14962;
constexpr UINT kDistanceTextId = 17278;

// The starting point for the zones that are built up by OR; CreateRectRgn gives null on failure,
// and the callers check for that.
HRGN CreateEmptyRegion()
{
    return CreateRectRgn(0, 0, 0, 0);
}

// Returns a new handle owned by the caller, so a rule region and the zone it copies can each be
// deleted on their own; it is empty when the source is null.
HRGN CopyRegion(HRGN source)
{
    HRGN copy = CreateEmptyRegion();
    if (copy != nullptr && source != nullptr) {
        CombineRgn(copy, source, nullptr, RGN_COPY);
    }
    return copy;
}

// ORs the region into the zone and deletes it.
void AddToZone(HRGN zone, HRGN region)
{
    if (region == nullptr) {
        return;
    }
    // The segment region is deleted even when the zone is null, so a failed zone creation does not
    // leak the pieces.
    if (zone != nullptr) {
        CombineRgn(zone, zone, region, RGN_OR);
    }
    DeleteObject(region);
}

// The band between the segment p-q moved sideways by a and moved by a further b (winding fill).
HRGN CreateSideBand(const POINT& p, const POINT& q, int a, int b)
{
    // The corners go near P, far P, far Q, near Q, so the polygon's edges do not cross. Example:
    // with p=(0,0), q=(100,0), a=20 and b=120, the band lies 20 to 140 away from the segment.
    POINT nearP;
    POINT nearQ;
    OffsetSegment(p, q, a, &nearP, &nearQ);
    POINT farP;
    POINT farQ;
    OffsetSegment(nearP, nearQ, b, &farP, &farQ);
    const POINT corners[4] = {nearP, farP, farQ, nearQ};
    return CreatePolygonRgn(corners, 4, WINDING);
}

} // namespace

CVATripwireRule::CVATripwireRule(CVAContext* context, int ruleType) : CVARule(context, ruleType)
{
    // Empty regions rather than nulls, so FindZone and GetZone have valid handles before the first
    // BuildZones.
    for (HRGN& zone : m_zones) {
        zone = CreateEmptyRegion();
    }
}

CVATripwireRule::~CVATripwireRule()
{
    // Flushes the totals not yet written, then clears them before the regions are freed.
    RecordCounters(TRUE);
    ResetTotals();
    DeleteZones();
}

void CVATripwireRule::DeleteZones()
{
    for (HRGN& zone : m_zones) {
        if (zone != nullptr) {
            DeleteObject(zone);
            zone = nullptr;
        }
    }
}

HRGN CVATripwireRule::GetZone(int index) const
{
    return index >= 0 && index < kZoneCount ? m_zones[static_cast<size_t>(index)] : nullptr;
}

void CVATripwireRule::LoadXml(CXmlElement* element)
{
    // BuildZones reads the regions and the detection type, so it must follow the base load.
    CVARule::LoadXml(element);
    BuildZones();
}

int CVATripwireRule::ComputeZoneWidth() const
{
    // Without a context, the reference frame size is used and no size cell is looked up.
    const int width = m_context != nullptr ? m_context->GetFrameWidth() : kReferenceWidth;
    const int height = m_context != nullptr ? m_context->GetFrameHeight() : kReferenceHeight;
    const CVADetectSize* cell =
        m_context != nullptr ? m_context->GetDetectSizeAt(width / 2, height / 2) : nullptr;
    // Example: an expected size of 60x90 gives 60/3 = 20, while 12x30 gives 4 and so becomes 5.
    // Detection types 2 and 3 double w, saturating at INT_MAX.
    int w = cell != nullptr ? std::min(cell->GetExpectedWidth(), cell->GetExpectedHeight()) / 3 : 0;
    if (w <= 4) {
        w = kMinZoneWidth;
    }
    if (m_detectionType == 2 || m_detectionType == 3) {
        w = w > INT_MAX / 2 ? INT_MAX : 2 * w;
    }
    // The zones reach 7w from the line: a width above the frame's larger side only makes them
    // costlier to build, never different inside the picture.
    return std::min(w, std::max({width, height, kMinZoneWidth}));
}

void CVATripwireRule::BuildZones()
{
    // Deleting first and recreating means that repeated loads do not leak handles and each rebuild
    // starts empty.
    DeleteZones();
    for (HRGN& zone : m_zones) {
        zone = CreateEmptyRegion();
    }
    const int w = ComputeZoneWidth();
    m_zoneWidth = w;
    const int regionCount = m_regions->GetCount();
    // Several lines: zone k is the band within 2w of line k. Lines after the third are ignored,
    // and a line with fewer than two points leaves its zone empty and its picture region
    // unchanged.
    if (regionCount > 1) {
        for (int k = 0; k < regionCount && k < kZoneCount; ++k) {
            CVARuleRegion* region = m_regions->GetAt(k);
            const int count = region->GetPointCount();
            if (count < 2) {
                continue;
            }
            const POINT* points = region->GetImagePoints();
            for (int i = 0; i + 1 < count; ++i) {
                if (PointsEqual(points[i], points[i + 1])) {
                    continue;
                }
                // AddToZone deletes the segment region after ORing it in.
                AddToZone(m_zones[static_cast<size_t>(k)], CreateLineRegion(points[i], points[i + 1], 2 * w));
            }
            region->SetImageRegion(CopyRegion(m_zones[static_cast<size_t>(k)]));
        }
        return;
    }
    // With no regions, every zone stays empty, so FindZone always gives -1 and nothing is ever
    // crossed.
    if (regionCount == 1) {
        CVARuleRegion* region = m_regions->GetAt(0);
        const POINT* points = region->GetImagePoints();
        for (int e = 0; e + 1 < region->GetPointCount(); ++e) {
            const POINT& p = points[e];
            const POINT& q = points[e + 1];
            if (PointsEqual(p, q)) {
                continue;
            }
            // Zone 0 lies to the left of the line as drawn (on the screen), zone 1 to its right.
            const int m = q.x < p.x ? -w : w;
            // Example: w=20 and p=(0,50), q=(100,50) give m=20. Zone 0 is then the band 20 to 140
            // away on one side and zone 1 the same band on the other, while zone 2 covers the 20
            // around the line. The sign flip for right-to-left segments keeps zone 0 on the same
            // screen side along the whole polyline.
            AddToZone(m_zones[0], CreateSideBand(p, q, m, 6 * m));
            AddToZone(m_zones[1], CreateSideBand(p, q, -m, -6 * m));
            AddToZone(m_zones[2], CreateLineRegion(p, q, w));
        }
        region->SetImageRegion(CopyRegion(m_zones[2]));
    }
}

void CVATripwireRule::Draw(HDC dc, const RECT* rect)
{
    CVARule::Draw(dc, rect);
    if (m_pos != nullptr) {
        // The point-of-sale regions are drawn after the lines, and so on top of them.
        m_pos->Draw(dc, rect, m_areaBrush);
    }
}

std::unique_ptr<CXmlElement> CVATripwireRule::DataXmlExchange(BOOL save, CXmlElement* element)
{
    if (save) {
        auto created = std::make_unique<CXmlElement>("Data");
        // Only the last evaluation's counts are saved; the running totals are not written.
        created->ExchangeInt(TRUE, "Entry", m_inLast);
        created->ExchangeInt(TRUE, "Exit", m_outLast);
        if (m_pos != nullptr) {
            created->AddChild(m_pos->XmlExchange(TRUE, nullptr));
        }
        return created;
    }
    if (element == nullptr) {
        return nullptr;
    }
    element->ExchangeInt(FALSE, "Entry", m_inLast);
    element->ExchangeInt(FALSE, "Exit", m_outLast);
    // Loading replaces the point-of-sale regions only when a "POS" child is present, and otherwise
    // keeps the ones already held.
    if (auto pos = element->FindChild("POS")) {
        m_pos = std::make_unique<CVAPosRegion>(m_context);
        m_pos->XmlExchange(FALSE, pos.get());
    }
    return nullptr;
}

BOOL CVATripwireRule::LoadRegistry(const CString& keyPath)
{
    // A rejected rule returns before the tripwire values and zones are touched.
    if (!CVARule::LoadRegistry(keyPath)) {
        return FALSE;
    }
    ReadTripwireValues(keyPath);
    BuildZones();
    m_pos = std::make_unique<CVAPosRegion>(m_context);
    m_pos->SetName(m_name);
    m_pos->SetPrivate(m_posPrivate);
    m_pos->SetDatabaseUpdate(m_dbPosUpdate);
    // A load that returns 0 drops the regions, so Draw and StepZone skip the point-of-sale work.
    if (m_pos->LoadRegistry(keyPath) == 0) {
        m_pos.reset();
    }
    return TRUE;
}

void CVATripwireRule::ReadTripwireValues(const CString& keyPath)
{
    CRegistryKey key(keyPath.GetString(), KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
    const int direction = static_cast<int>(key.ReadDWord("TripwireDirection", 2));
    m_entryThreshold = static_cast<int>(key.ReadDWord("TripwireEnterThreshold", 0));
    m_entryWindow = static_cast<int>(key.ReadDWord("TripwireEnterDwell", 60));
    m_exitThreshold = static_cast<int>(key.ReadDWord("TripwireExitThreshold", 0));
    m_exitWindow = static_cast<int>(key.ReadDWord("TripwireExitDwell", 60));
    m_resetOnDetection = key.ReadDWord("ResetOnDetection", 1) != 0 ? TRUE : FALSE;
    // Under other segmentation methods the distance fields keep their previous values.
    if (m_config != nullptr && m_config->m_segmentationMethod == kSkeletonSegmentation) {
        m_distanceEnabled = key.ReadDWord("IsTripwireDistanceEnabled", 0) != 0 ? TRUE : FALSE;
        m_distance = static_cast<int>(key.ReadDWord("TripwireDistance", 200));
        m_distanceTolerance = static_cast<int>(key.ReadDWord("TripwireDistanceThreshold", 20));
        // Example: TripwireDistance 2500 gives large units and a distance of 2500/1000 = 2; a
        // tolerance of 20 stays 20, while 1500 would become 1.
        m_distanceLargeUnits = m_distance > kLargeUnit ? TRUE : FALSE;
        if (m_distanceLargeUnits) {
            m_distance /= kLargeUnit;
            if (m_distanceTolerance > kLargeUnit) {
                m_distanceTolerance /= kLargeUnit;
            }
        }
    }
    // Direction 0 counts only "in", 1 only "out" and 2 both; any other value counts neither.
    m_countIn = direction == 0 || direction == 2 ? TRUE : FALSE;
    m_countOut = direction == 1 || direction == 2 ? TRUE : FALSE;
    // The counters are rebuilt on every read, so changed settings start with empty windows. A null
    // counter means that direction never raises the alarm.
    m_entryCounter.reset();
    m_exitCounter.reset();
    // A window of any size keeps at most 60 buckets.
    if (m_countIn && m_entryThreshold != 0 && m_entryWindow != 0) {
        m_entryCounter = std::make_unique<CVARollingCounter>(static_cast<uint32_t>(m_entryWindow));
    }
    if (m_countOut && m_exitThreshold != 0 && m_exitWindow != 0) {
        m_exitCounter = std::make_unique<CVARollingCounter>(static_cast<uint32_t>(m_exitWindow));
    }
}

void CVATripwireRule::Evaluate()
{
    // CheckThresholds consumes the last counts that CountCrossings just set. RecordCounters may
    // then clear the totals, in which case the description shows 0 since the new write time.
    CountCrossings();
    CheckThresholds();
    RecordCounters(FALSE);
    CString distanceText;
    if (m_distanceEnabled) {
        distanceText.Format("[%s: %d +/- %d]   ",
                            LoadLangStringDefault(kDistanceTextId, "Kinect Tripwire Distance").GetString(),
                            m_distance, m_distanceTolerance);
    }
    CString inText;
    if (m_countIn) {
        inText.Format("%d %s ", m_inTotal, LoadLangStringDefault(kInTextId, "in").GetString());
    }
    CString outText;
    if (m_countOut) {
        outText.Format("%d %s ", m_outTotal, LoadLangStringDefault(kOutTextId, "out").GetString());
    }
    // The time of the last counter write, as stored by RecordCounters.
    const CString since = CDateTimeMs(static_cast<ULONGLONG>(m_lastCounterWrite)).FormatDateTime();
    m_description = distanceText + FormatLangStringDefault(kDescriptionTextId, "%s%s since %s %s",
                                                           inText.GetString(), outText.GetString(),
                                                           since.GetString(), m_alarmText.GetString());
}

void CVATripwireRule::CountCrossings()
{
    // Cleared on each evaluation, so the last counts hold only this frame's crossings, and they
    // stay 0 when there are no objects.
    m_inLast = 0;
    m_outLast = 0;
    CVAObjectSet* objects = m_context != nullptr ? m_context->GetCurrentObjects() : nullptr;
    if (objects == nullptr) {
        return;
    }
    const BOOL skeletons =
        m_config != nullptr && m_config->m_segmentationMethod == kSkeletonSegmentation ? TRUE : FALSE;
    const LONGLONG frameTime = GetFrameTime();
    for (int i = 0; i < objects->GetCount(); ++i) {
        CVAObject& object = objects->GetAt(i);
        // A rule ID outside the object's slots keeps no state: such a rule counts nothing.
        CVAObjectRuleState* state = object.GetRuleState(m_id, TRUE);
        if (state == nullptr) {
            continue;
        }
        // A crossing adds the object's count for the detection type, not 1. An object with count 0
        // is not walked, but its last seen time still advances.
        const int count = object.GetCount(m_detectionType);
        if (count != 0) {
            if (skeletons) {
                CheckSkeletonCrossing(state, object.GetSkeletonTrace(), count);
            } else {
                CheckCrossing(state, object.GetTrace(), count);
            }
        }
        // Stamping the frame time makes the next walk skip every point up to this frame, including
        // any that follow a crossing.
        state->m_lastSeenTime = frameTime;
        CarryToMembers(object, *state);
    }
    // StepZone fills both last counts whatever the direction setting; only the totals are filtered
    // here.
    if (m_countIn) {
        m_inTotal += m_inLast;
    }
    if (m_countOut) {
        m_outTotal += m_outLast;
    }
}

void CVATripwireRule::CarryToMembers(CVAObject& group, const CVAObjectRuleState& state) const
{
    CVAObjectSet& members = group.GetGroupMembers();
    for (int i = 0; i < members.GetCount(); ++i) {
        if (CVAObjectRuleState* own = members.GetAt(i).GetRuleState(m_id, TRUE)) {
            own->m_state = state.m_state;
            own->m_lastSeenTime = state.m_lastSeenTime;
        }
    }
}

int CVATripwireRule::FindZone(const CVATracePoint& position) const
{
    // Where zones overlap, the lowest index wins.
    for (int k = 0; k < kZoneCount; ++k) {
        if (m_zones[static_cast<size_t>(k)] != nullptr &&
            position.IsCentreInRegion(m_zones[static_cast<size_t>(k)])) {
            return k;
        }
    }
    return kNoZone;
}

int CVATripwireRule::DistanceZone(float metres) const
{
    // A reading that is no number lies in no zone.
    if (!std::isfinite(metres)) {
        return kNoZone;
    }
    // Clamping before the cast keeps the conversion to LONGLONG in range. Example: 2.0 metres
    // gives 200.
    const double centimetres = std::clamp(static_cast<double>(metres) * 100.0, -1e12, 1e12);
    LONGLONG d = static_cast<LONGLONG>(centimetres);
    if (m_distanceLargeUnits) {
        // Negative values become 0 first. Example: 250 becomes 250*2/5 = 100.
        d = static_cast<LONGLONG>(static_cast<ULONGLONG>(std::max<LONGLONG>(d, 0) * 2) / 5u);
    }
    // Example: distance 200 with tolerance 20 gives half 10, so a value above 210 is zone 1, one
    // below 190 is zone 0, and 190 to 210 is zone 2.
    const LONGLONG half = m_distanceTolerance / 2;
    if (d > static_cast<LONGLONG>(m_distance) + half) {
        return kOutsideZone;
    }
    if (d < static_cast<LONGLONG>(m_distance) - half) {
        return kInsideZone;
    }
    return kLineZone;
}

BOOL CVATripwireRule::StepZone(CVAObjectRuleState* state, int zone, int count, const CVATrace* trace)
{
    // Leaving every zone forgets the side, so the object must reach a side again before any move
    // can count.
    if (zone == kNoZone) {
        state->ClearState();
        return FALSE;
    }
    // The line band leaves the kept side unchanged, so passing through it from zone 0 to zone 1
    // still counts as one crossing.
    if (zone == kLineZone) {
        return FALSE;
    }
    BOOL crossed = FALSE;
    // Only a move from one side to the opposite one counts; reaching a side otherwise only records
    // it.
    if (state->m_state == (zone == kInsideZone ? kOutsideZone : kInsideZone)) {
        crossed = TRUE;
        if (zone == kOutsideZone) {
            m_inLast += count;
        } else {
            m_outLast += count;
            if (m_pos != nullptr && trace != nullptr) {
                m_pos->ProcessTrace(*trace, state);
            }
        }
    }
    state->m_state = zone;
    return crossed;
}

void CVATripwireRule::CheckCrossing(CVAObjectRuleState* state, const CVATrace& trace, int count)
{
    if (state == nullptr) {
        return;
    }
    const int fps = m_context != nullptr ? m_context->GetFps() : 1;
    // Roughly one second of points, with an fps of 0 or less taken as 1. Example: a 300-point
    // trace at 25 fps walks points 275 to 299.
    const int first = std::max(trace.GetCount() - std::max(fps, 1), 0);
    // A point outside every zone keeps the zone of the walk's last point that lay in one.
    int zone = kNoZone;
    for (int i = first; i < trace.GetCount(); ++i) {
        const CVATracePoint& point = trace.GetPoint(i);
        // A last seen time of 0 filters nothing by time.
        if (point.IsMerged() || (state->m_lastSeenTime > 0 && point.GetTime() <= state->m_lastSeenTime)) {
            continue;
        }
        // The zone starts at -1, so new points outside every zone, before any point has been
        // inside one, clear the kept side.
        const int found = FindZone(point);
        if (found != kNoZone) {
            zone = found;
        }
        if (StepZone(state, zone, count, &trace)) {
            // Stopping at the first crossing limits each object to one crossing per evaluation.
            break;
        }
    }
}

void CVATripwireRule::CheckSkeletonCrossing(CVAObjectRuleState* state, const CVASkeletonTrace& trace,
                                            int count)
{
    if (state == nullptr) {
        return;
    }
    const int fps = m_context != nullptr ? m_context->GetFps() : 1;
    const int first = std::max(trace.GetCount() - std::max(fps, 1), 0);
    // Distance mode also needs a nonzero distance; otherwise the skeleton's marker is used, and a
    // skeleton without a marker is in no zone.
    const BOOL byDistance = m_distanceEnabled && m_distance != 0 ? TRUE : FALSE;
    int zone = kNoZone;
    for (int i = first; i < trace.GetCount(); ++i) {
        const CVASkeleton& skeleton = trace.GetSkeleton(i);
        if (skeleton.IsKept() || (state->m_lastSeenTime > 0 && skeleton.GetTime() <= state->m_lastSeenTime)) {
            continue;
        }
        int found = kNoZone;
        if (byDistance) {
            found = DistanceZone(skeleton.GetDistance());
        } else if (skeleton.GetMarker() != nullptr) {
            found = FindZone(*skeleton.GetMarker());
        }
        if (found != kNoZone) {
            zone = found;
        }
        // No point-of-sale matching on skeletons.
        if (StepZone(state, zone, count, nullptr)) {
            break;
        }
    }
}

void CVATripwireRule::CheckThresholds()
{
    BOOL entryAlarm = FALSE;
    BOOL exitAlarm = FALSE;
    if (m_entryCounter != nullptr) {
        m_entryCounter->Add(m_inLast);
        m_entriesInWindow = m_entryCounter->Total();
        // Example: threshold 5 with window 60 raises the alarm once the last 60 seconds hold 5 or
        // more crossings.
        entryAlarm = m_entriesInWindow >= m_entryThreshold ? TRUE : FALSE;
    }
    if (m_exitCounter != nullptr) {
        m_exitCounter->Add(m_outLast);
        m_exitsInWindow = m_exitCounter->Total();
        exitAlarm = m_exitsInWindow >= m_exitThreshold ? TRUE : FALSE;
    }
    if (!entryAlarm && !exitAlarm) {
        SetAlarmState(FALSE, 0, 0);
        return;
    }
    CString entryText;
    if (entryAlarm) {
        entryText = FormatLangStringDefault(kEnteredTextId, "%d entered in last %d seconds",
                                            m_entriesInWindow, m_entryWindow);
        // Emptying the window means the next alarm needs a full threshold of new crossings.
        if (m_resetOnDetection) {
            m_entryCounter->Reset();
        }
    }
    CString exitText;
    if (exitAlarm) {
        exitText = FormatLangStringDefault(kExitedTextId, "%d exit is last %d seconds", m_exitsInWindow,
                                           m_exitWindow);
        if (m_resetOnDetection) {
            m_exitCounter->Reset();
        }
    }
    m_alarmText.Format("%s %s", entryText.GetString(), exitText.GetString());
    // When both directions alarm, the text shows both, but the alarm state takes the entry
    // figures.
    if (entryAlarm) {
        SetAlarmState(TRUE, m_entriesInWindow, m_entryWindow);
    } else {
        SetAlarmState(TRUE, m_exitsInWindow, m_exitWindow);
    }
}

void CVATripwireRule::RecordCounters(BOOL force)
{
    if (!ShouldWriteCounter(force)) {
        return;
    }
    const CDateTimeMs start(static_cast<ULONGLONG>(m_lastCounterWrite));
    const CDateTimeMs end(static_cast<ULONGLONG>(GetFrameTime()));
    if (m_countIn) {
        InsertCounterRecord(start, end, m_inTotal);
    }
    // "Out" is written as a negative count. Example: with both directions counted, in 4 and out 0
    // write only +4; when only "out" is counted, a 0 is still written.
    if (m_countOut && (!m_countIn || m_outTotal != 0)) {
        InsertCounterRecord(start, end, -m_outTotal);
    }
    // The totals restart and the next record begins where this one ended.
    ResetTotals();
    m_lastCounterWrite = static_cast<LONGLONG>(end.ToUtcFileTime());
}

void CVATripwireRule::ResetTotals()
{
    m_inTotal = 0;
    m_outTotal = 0;
}
