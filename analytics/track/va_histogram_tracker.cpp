#include "analytics/track/va_histogram_tracker.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/track/va_assignment.h"
#include "analytics/track/va_histogram_matcher.h"
#include "core/registry_key.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace {

constexpr int kRecorderRootKeyId = 2;
// The segmentation method of the overhead depth sensor, whose detections are matched within a
// fixed distance.
constexpr int kDepthMethod = 9;
constexpr int kDepthMatchDistance = 40;
// Missing objects are kept at most this long, and at most five times as long as they were seen.
constexpr LONGLONG kMaxMissingMs = 60000;
// The span of an object's recent movement that decides whether it is worth keeping as missing.
constexpr int kRecentExtentMs = 1000;
constexpr int kUpdatedMatchState = 5;

constexpr double kFar = std::numeric_limits<double>::infinity();

// Where the object is expected in this frame: its trace's prediction. An object that joined the
// tracked objects in the last frame has not been predicted yet (its predicted box is still empty),
// and is expected where it was last seen.
const CVATracePoint* Expected(const CVAObject& object)
{
    const CVATracePoint* predicted = object.GetPredictedPoint();
    if (predicted != nullptr && predicted->IsEmpty()) {
        return object.GetCurrentPoint();
    }
    return predicted;
}

// The distance of the centres; far when either point is missing.
double Distance(const CVATracePoint* a, const CVATracePoint* b)
{
    return a != nullptr && b != nullptr ? a->CentreDistance(*b) : kFar;
}

// How fast the object moved lately: the distance between the centres of its newest point and the
// oldest point within a second of it, over the time between them, in pixels per 100 ns; 0 with
// fewer than two such points.
double RecentSpeed(const CVATrace& trace)
{
    const int count = trace.GetCount();
    if (count < 2) {
        return 0.0;
    }
    const CVATracePoint& newest = trace.GetNewest();
    const double window = kRecentExtentMs * 10000.0;
    int oldest = count - 1;
    while (oldest > 0 && static_cast<double>(newest.GetTime()) -
                                 static_cast<double>(trace.GetPoint(oldest - 1).GetTime()) <=
                             window) {
        --oldest;
    }
    const double span =
        static_cast<double>(newest.GetTime()) - static_cast<double>(trace.GetPoint(oldest).GetTime());
    return span > 0.0 ? newest.CentreDistance(trace.GetPoint(oldest)) / span : 0.0;
}

// The object's own size: the smaller of the middle width and the middle height (the upper of the
// two middles of an even count) of its trace's points within a second of its newest one, the newest
// included; 0 without points. A fragment of a person seen last (a head, a body half hidden) does
// not stand for the person, nor does a single odd detection among many.
int TypicalSide(const CVATrace& trace, std::vector<int>& scratch)
{
    const int count = trace.GetCount();
    if (count < 1) {
        return 0;
    }
    const CVATracePoint& newest = trace.GetNewest();
    const double window = kRecentExtentMs * 10000.0;
    int first = count - 1;
    while (first > 0 &&
           static_cast<double>(newest.GetTime()) - static_cast<double>(trace.GetPoint(first - 1).GetTime()) <=
               window) {
        --first;
    }
    // The widths, then the heights.
    const auto points = static_cast<size_t>(count - first);
    scratch.resize(2 * points);
    for (int k = first; k < count; ++k) {
        scratch[static_cast<size_t>(k - first)] = trace.GetPoint(k).Width();
        scratch[points + static_cast<size_t>(k - first)] = trace.GetPoint(k).Height();
    }
    const auto widths = scratch.begin();
    const auto heights = scratch.begin() + static_cast<std::ptrdiff_t>(points);
    const auto middle = static_cast<std::ptrdiff_t>(points / 2);
    std::nth_element(widths, widths + middle, heights);
    std::nth_element(heights, heights + middle, scratch.end());
    return std::max(0, std::min(widths[middle], heights[middle]));
}

// Takes the object out of the set; null when the set does not hold it.
std::unique_ptr<CVAObject> DetachObject(CVAObjectSet& set, const CVAObject& object)
{
    for (int i = 0; i < set.GetCount(); ++i) {
        if (&set.GetAt(i) == &object) {
            return set.Detach(i);
        }
    }
    return nullptr;
}

} // namespace

CVAHistogramTracker::CVAHistogramTracker(CVAContext* context)
    : CVATracker(context), m_ownMissing(std::make_unique<CVAObjectSet>(context)),
      m_claimants(std::make_unique<CVAObjectSet>(context))
{
    {
        CRegistryKey key(kRecorderRootKeyId, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE);
        m_showMissing = static_cast<int>(key.ReadDWord("VAShowMissRegion", 0));
    }
    if (m_config != nullptr && m_config->m_useHistogram != 0) {
        m_matcher = std::make_unique<CVAHistogramMatcher>(context);
    }
}

CVAHistogramTracker::~CVAHistogramTracker() = default;

CVAObjectSet& CVAHistogramTracker::GetMissingSet() const
{
    if (m_showMissing != 0 && m_context != nullptr) {
        return *m_context->GetMissingObjects();
    }
    return *m_ownMissing;
}

BOOL CVAHistogramTracker::GatePasses(const CVAObject& object) const
{
    if (m_matcher == nullptr) {
        return TRUE;
    }
    const LONGLONG limit = 3LL * (m_config != nullptr ? m_config->m_histogramSensitivity : 50);
    return m_matcher->Compare(object.GetBox()) <= limit ? TRUE : FALSE;
}

void CVAHistogramTracker::ContinueFrom(CVAObject& d, CVAObject& o)
{
    if (&d == &o) {
        return;
    }
    // The identity moves: o is deleted once d carries it, so that no two live objects ever hold one
    // history, one colour or one rule's view of a crossing.
    d.TakeRuleStates(o, FALSE);
    d.SetColourIndex(o.GetColourIndex());
    d.GetTrace().AdoptHistory(o.GetTrace());
}

void CVAHistogramTracker::MergeOverlaps(CVAObjectSet& set)
{
    for (int i = 0; i < set.GetCount();) {
        CVAObject& a = set.GetAt(i);
        const CVATracePoint* aPoint = a.GetCurrentPoint();
        int j = -1;
        for (int k = i + 1; aPoint != nullptr && k < set.GetCount(); ++k) {
            const CVATracePoint* bPoint = set.GetAt(k).GetCurrentPoint();
            // The share of a's box that b covers.
            if (bPoint != nullptr && bPoint->Overlap(*aPoint) > 0.5) {
                j = k;
                break;
            }
        }
        if (j < 0) {
            ++i;
            continue;
        }
        CVAObject& b = set.GetAt(j);
        bool bSurvives = false;
        if (a.GetClassification() != b.GetClassification()) {
            bSurvives =
                a.GetClassification() == CVAObject::Lost || b.GetClassification() == CVAObject::Confirmed;
        } else {
            bSurvives = b.GetLife() > a.GetLife() ||
                        (b.GetLife() == a.GetLife() && b.GetTrace().GetCount() > a.GetTrace().GetCount());
        }
        CVAObject& survivor = bSurvives ? b : a;
        const CVAObject& other = bSurvives ? a : b;
        survivor.LifeBoost();
        survivor.GetTrace().AdoptHistory(other.GetTrace());
        if (bSurvives) {
            set.RemoveAt(i); // the object after a now sits at i
        } else {
            set.RemoveAt(j);
            ++i;
        }
    }
}

void CVAHistogramTracker::UpdateDistances()
{
    CVADetectSize* size = m_context->GetDetectSizeAt(0, 0);
    const int expectedWidth = size != nullptr ? size->GetExpectedWidth() : 0;
    const int expectedHeight = size != nullptr ? size->GetExpectedHeight() : 0;
    m_expectedSize = std::max(expectedWidth, expectedHeight);
    if (m_config != nullptr && m_config->m_segmentationMethod == kDepthMethod) {
        m_matchDistance = kDepthMatchDistance;
    } else {
        m_matchDistance = std::max(std::min(expectedWidth, expectedHeight) / 3,
                                   size != nullptr ? size->GetStepTolerance() : 0);
    }
}

double CVAHistogramTracker::Reach(const CVAObject& object, std::vector<int>& scratch) const
{
    const CVATracePoint* newest = object.GetCurrentPoint();
    const int side = newest != nullptr ? TypicalSide(object.GetTrace(), scratch) : 0;
    if (side <= 0) {
        return m_matchDistance;
    }
    // A person getting under way, turning or stopping ends up at most about half their own width
    // away from where they were expected in one frame; their recent speed carries them on for as
    // long as they went unseen, counted up to a second (an object unseen for longer is left to run
    // out of life and to the missing objects' rules). D, the distance within which a tracked object
    // claims a detection outright, is the spread of the detections of one person at this place, so
    // the reach starts there: a new or resting person is still followed past it. D comes from the
    // size expected at this place, which may be far from the person's own (a scene without a
    // calibration), so it counts at most the person's own smaller side: a resting person's identity
    // goes no farther than one and a half of their widths, not to someone standing beside them.
    const double still = std::min(m_matchDistance, side) + side / 2.0;
    const double unseen =
        std::clamp(static_cast<double>(m_context->GetFrameTime()) - static_cast<double>(newest->GetTime()),
                   0.0, kRecentExtentMs * 10000.0);
    return still + RecentSpeed(object.GetTrace()) * unseen;
}

void CVAHistogramTracker::ClaimDetections(CVAObjectSet& current, const CVAObjectSet& detections)
{
    for (int i = 0; i < current.GetCount();) {
        CVAObject& object = current.GetAt(i);
        int nearest = -1;
        double nearestDistance = kFar;
        if (GatePasses(object)) {
            const CVATracePoint* expected = Expected(object);
            for (int j = 0; j < detections.GetCount(); ++j) {
                const double distance = Distance(detections.GetAt(j).GetCurrentPoint(), expected);
                if (distance < nearestDistance) {
                    nearest = j;
                    nearestDistance = distance;
                }
            }
        }
        if (nearest < 0 || !(nearestDistance < m_matchDistance)) {
            ++i;
            continue;
        }
        std::unique_ptr<CVAObject> claimant = current.Detach(i);
        detections.GetAt(nearest).GetCandidates().Append(*claimant);
        m_claimants->Append(std::move(claimant));
    }
}

void CVAHistogramTracker::ChooseWinners(CVAObjectSet& current, const CVAObjectSet& detections)
{
    for (int j = 0; j < detections.GetCount(); ++j) {
        CVAObject& detection = detections.GetAt(j);
        CVAObjectRefList& claimants = detection.GetCandidates();
        if (claimants.IsEmpty()) {
            continue;
        }
        const CVATracePoint* at = detection.GetCurrentPoint();
        int winner = 0;
        double winnerDistance = Distance(at, claimants.GetAt(0).GetCurrentPoint());
        for (int k = 1; k < claimants.GetCount(); ++k) {
            const double distance = Distance(at, claimants.GetAt(k).GetCurrentPoint());
            if (distance < winnerDistance) {
                winner = k;
                winnerDistance = distance;
            }
        }
        for (int k = 0; k < claimants.GetCount(); ++k) {
            std::unique_ptr<CVAObject> claimant = DetachObject(*m_claimants, claimants.GetAt(k));
            if (claimant == nullptr) {
                continue;
            }
            if (k == winner) {
                detection.GetSecondList().Append(std::move(claimant));
            } else {
                current.Append(std::move(claimant));
            }
        }
        claimants.RemoveAll();
    }
    // Every claimant is listed by exactly one detection; none is left behind.
    while (m_claimants->GetCount() > 0) {
        current.Append(m_claimants->Detach(0));
    }
}

void CVAHistogramTracker::SettleUnclaimed(CVAObjectSet& current, CVAObjectSet& detections, CVAObjectSet& next)
{
    CVAObjectSet& missing = GetMissingSet();
    // Only an object that has not found a detection of its own this frame (it is still in the
    // current set) can be continued: one that won a detection goes on there, and the detection
    // beside it is somebody else (a person who parted from it, or a second peak of one crowd), who
    // gets an identity of its own.
    std::vector<CVAObject*> recent;
    std::vector<double> reach;
    std::vector<int> scratch;
    for (CVAObject* candidate : m_startList) {
        if (current.Find(*candidate) >= 0) {
            recent.push_back(candidate);
            reach.push_back(Reach(*candidate, scratch));
        }
    }
    std::vector<CVAObject*> lost;
    for (int k = 0; k < missing.GetCount(); ++k) {
        lost.push_back(&missing.GetAt(k));
    }

    // Every pairing of an unclaimed detection with an object it could continue: one seen until
    // lately within the object's reach, a missing one within 2 D. The objects are numbered missing
    // ones first, then recent ones.
    const int objectCount = static_cast<int>(lost.size() + recent.size());
    std::vector<VAAllowedPair> pairings;
    for (int i = 0; i < detections.GetCount(); ++i) {
        CVAObject& detection = detections.GetAt(i);
        if (detection.GetSecondList().GetCount() != 0) {
            continue;
        }
        detection.SetClassification(CVAObject::New);
        detection.SetMatchState(0);
        if (m_context->IsAtObstacle(&detection, 1) || !GatePasses(detection)) {
            continue;
        }
        const CVATracePoint* at = detection.GetCurrentPoint();
        auto allow = [&](int object, double distance) {
            // Distances in 1/1024 pixel, so that totals add up exactly. Equal totals go to the
            // pairings listed first (detections in list order, missing objects before recent ones,
            // then the objects' order): the least sum of the squares of their list positions,
            // which gives an earlier detection its first choice where two trade places.
            const long long position = static_cast<long long>(i) * objectCount + object;
            pairings.push_back({i, object, std::llround(distance * 1024.0), position * position});
        };
        for (size_t k = 0; k < lost.size(); ++k) {
            const double distance = Distance(Expected(*lost[k]), at);
            if (distance < 2.0 * m_matchDistance) {
                allow(static_cast<int>(k), distance);
            }
        }
        for (size_t k = 0; k < recent.size(); ++k) {
            const double distance = Distance(Expected(*recent[k]), at);
            if (distance < reach[k]) {
                allow(static_cast<int>(lost.size() + k), distance);
            }
        }
    }
    // Paired as a whole: as many pairings as can be made, and of those the least total distance.
    // Nearest first would let one person's small step beside another take that other's identity,
    // leaving their own to age out while the other starts afresh.
    const std::vector<int> paired = SolveAssignment(detections.GetCount(), objectCount, pairings);
    std::vector<bool> recentTaken(recent.size(), false);
    std::vector<bool> lostTaken(lost.size(), false);
    for (int i = 0; i < detections.GetCount(); ++i) {
        const int object = paired[static_cast<size_t>(i)];
        if (object < 0) {
            continue;
        }
        const auto k = static_cast<size_t>(object);
        if (k < lost.size()) {
            lostTaken[k] = true;
            ContinueFrom(detections.GetAt(i), *lost[k]);
        } else {
            recentTaken[k - lost.size()] = true;
            ContinueFrom(detections.GetAt(i), *recent[k - lost.size()]);
        }
    }
    // The continued objects go: their identities live on in the detections.
    for (size_t k = 0; k < recent.size(); ++k) {
        if (recentTaken[k]) {
            m_startList.Remove(*recent[k]);
            current.RemoveAt(current.Find(*recent[k]));
        }
    }
    for (size_t k = 0; k < lost.size(); ++k) {
        if (lostTaken[k]) {
            missing.RemoveAt(missing.Find(*lost[k]));
        }
    }

    for (int i = 0; i < detections.GetCount();) {
        if (detections.GetAt(i).GetSecondList().GetCount() != 0) {
            ++i;
            continue;
        }
        next.Append(detections.Detach(i));
    }
}

void CVAHistogramTracker::SettleClaimed(CVAObjectSet& detections, CVAObjectSet& next)
{
    while (detections.GetCount() > 0) {
        std::unique_ptr<CVAObject> detection = detections.Detach(0);
        CVAObjectSet& winners = detection->GetSecondList();
        if (winners.GetCount() == 0) {
            continue;
        }
        std::unique_ptr<CVAObject> winner = winners.Detach(0);
        winner->LifeBoost();
        if (detection->GetTrace().GetCount() > 0) {
            winner->GetTrace().AddPoint(detection->GetTrace().GetNewest());
        }
        winner->SetMatchState(kUpdatedMatchState);
        winner->UpdateTracking();
        next.Append(std::move(winner));
    }
}

void CVAHistogramTracker::AgeCurrent(CVAObjectSet& current, CVAObjectSet& next)
{
    CVAObjectSet& missing = GetMissingSet();
    while (current.GetCount() > 0) {
        std::unique_ptr<CVAObject> object = current.Detach(0);
        object->LifeDecay();
        const bool lost = object->GetClassification() == CVAObject::Lost;
        if (lost) {
            object->TickMissing();
        }
        if ((lost && object->GetMissingCountdown() < 1) || object->GetLife() < 1) {
            // Retired: kept as missing only when it stood about where it is now (an object that was
            // crossing the picture will not come back here).
            if (!m_context->IsAtObstacle(object.get(), 1) &&
                object->GetTrace().GetRecentExtent(kRecentExtentMs) < m_expectedSize) {
                missing.Append(std::move(object));
            }
            continue;
        }
        object->UpdateTracking();
        next.Append(std::move(object));
    }
}

void CVAHistogramTracker::MaintainMissing(const CVAObjectSet& next)
{
    CVAObjectSet& missing = GetMissingSet();
    for (int i = 0; i < missing.GetCount();) {
        const CVAObject& object = missing.GetAt(i);
        const LONGLONG duration = object.GetTrace().GetDurationMs();
        const LONGLONG limit = duration >= kMaxMissingMs / 5 ? kMaxMissingMs : 5 * duration;
        if (object.GetMissingMs() > limit) {
            missing.RemoveAt(i);
        } else {
            ++i;
        }
    }
    MergeOverlaps(missing);
    for (int i = 0; i < missing.GetCount();) {
        const CVAObject& object = missing.GetAt(i);
        bool tracked = false;
        if (GatePasses(object)) {
            const CVATracePoint* at = object.GetCurrentPoint();
            for (int k = 0; k < next.GetCount() && !tracked; ++k) {
                tracked = Distance(Expected(next.GetAt(k)), at) < m_matchDistance;
            }
        }
        if (tracked) {
            missing.RemoveAt(i);
        } else {
            ++i;
        }
    }
}

void CVAHistogramTracker::Process()
{
    if (m_context == nullptr) {
        return;
    }
    CVAObjectSet& next = *m_context->GetPreviousObjects();
    CVAObjectSet& current = *m_context->GetCurrentObjects();
    CVAObjectSet& detections = *m_context->GetSecondObjects();

    for (int i = 0; i < current.GetCount(); ++i) {
        m_startList.Append(current.GetAt(i));
    }
    UpdateDistances();
    ClaimDetections(current, detections);
    ChooseWinners(current, detections);
    SettleUnclaimed(current, detections, next);
    // The start list is read only by the unclaimed detections; it lets go of its objects before
    // any of them can be deleted.
    m_startList.RemoveAll();
    SettleClaimed(detections, next);
    AgeCurrent(current, next);
    MergeOverlaps(next);
    MaintainMissing(next);
    m_context->SwapObjectSets();
}
