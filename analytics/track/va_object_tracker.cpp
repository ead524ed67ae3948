/*
 * Tracks objects from frame to frame, with groups, by matching each tracked object's predicted box
 * to detections according to how much of each box the other covers. Process runs the steps in a
 * fixed order on three context sets, cached in m_current, m_detections and m_next, and on the
 * tracker's own m_unmatched: direct matches first, then detections claimed by several objects
 * (split, adopted or grouped), then objects that found no close cover, then missing objects. Last
 * come collection into the next set, clean-up and the set swap. Candidate lists carry the pairings
 * between steps and are emptied between them. Match state 2 marks an object as consumed, and state
 * 5 marks one updated or given an identity this frame.
 */
#include "analytics/track/va_object_tracker.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_trace.h"
#include "analytics/track/va_track_boxes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using namespace va_track;

namespace {

// Drops the leading entries of the list that are consumed.
void DropLeadingConsumed(CVAObjectRefList& list)
{
    // Only the front of the list is cleaned. A consumed entry behind a live one stays, which is
    // why MatchUnmatchedObject checks IsFree on its first two entries again.
    while (!list.IsEmpty() && list.GetAt(0).GetMatchState() == 2) {
        list.RemoveAt(0);
    }
}

} // namespace

// m_unmatched is built on the same context. It receives the current objects whose first candidate
// covered neither way, and it is collected into the next set with the others.
CVAObjectTracker::CVAObjectTracker(CVAContext* context) : CVATracker(context), m_unmatched(context) {}

CVAObjectTracker::~CVAObjectTracker() = default;

int CVAObjectTracker::BlendWeight(int fps)
{
    // The weight is twice the frame rate, held to 0..100, for example 25 fps gives 50 and 60 fps
    // gives 100. The 64-bit product cannot overflow before the clamp.
    return static_cast<int>(std::clamp<LONGLONG>(2 * static_cast<LONGLONG>(fps), 0, 100));
}

// Returns the share of b's area that lies inside a, so the result is not symmetric. For a =
// (0,0,10,10) and b = (5,0,15,10) the overlap is 50 and b's area is 100, giving 0.5. The result is
// 0 with no overlap or an empty b.
double CVAObjectTracker::Cover(const RECT& a, const RECT& b)
{
    const LONGLONG left = std::max(a.left, b.left);
    const LONGLONG right = std::min(a.right, b.right);
    const LONGLONG top = std::max(a.top, b.top);
    const LONGLONG bottom = std::min(a.bottom, b.bottom);
    const LONGLONG area = Area(b);
    if (left >= right || top >= bottom || area <= 0) {
        return 0;
    }
    return static_cast<double>((right - left) * (bottom - top)) / static_cast<double>(area);
}

int CVAObjectTracker::ToleranceAt(const RECT& box) const
{
    // A throwaway trace point with time and id 0 is built only to read the tolerance it reports
    // for that place in the picture.
    const CVATracePoint point(m_context, 0, 0, &box, FALSE);
    return point.GetTolerance();
}

double CVAObjectTracker::SizeScoreOf(const RECT& box) const
{
    // Scores the box against the detect-size cell at its own position, using its own width and
    // height.
    return SizeScoreAt(box, box.right - box.left, box.bottom - box.top);
}

double CVAObjectTracker::SizeScoreAt(const RECT& where, int width, int height) const
{
    const CVATracePoint point(m_context, 0, 0, &where, FALSE);
    const CVADetectSize* cell = point.GetDetectSize();
    // With no detect-size cell at that place the score is 0, which fails every size test below (>=
    // 1, >= 1.5, >= 2).
    return cell != nullptr ? cell->MatchScore(width, height) : 0;
}

BOOL CVAObjectTracker::IsTooSmall(const RECT& box) const
{
    const CVATracePoint point(m_context, 0, 0, &box, FALSE);
    const CVADetectSize* cell = point.GetDetectSize();
    // Without a detect-size cell a box never counts as too small.
    return cell != nullptr && cell->IsTooSmall(point.Width(), point.Height());
}

BOOL CVAObjectTracker::WantsVehicles() const
{
    // True when value 2 of the configuration's detection type is set; false when there is no
    // configuration.
    return m_config != nullptr && (m_config->m_detectionType & 2) != 0;
}

double CVAObjectTracker::Threshold() const
{
    // Falls back to 0.8 when there is no context.
    return m_context != nullptr ? m_context->GetTrackMatchThreshold() : 0.8;
}

BOOL CVAObjectTracker::IsNear(const RECT& a, const RECT& b) const
{
    const LONGLONG tolerance = ToleranceAt(a);
    const CVATracePoint pa(m_context, 0, 0, &a, FALSE);
    const CVATracePoint pb(m_context, 0, 0, &b, FALSE);
    // Both tests use the tolerance at a's position. With tolerance 10, a = (0,0,40,80) and b =
    // (5,0,60,80), the centres are 12.5 apart, so b is not near even though its top, bottom and
    // left edges lie within 10.
    if (pa.CentreDistance(pb) > static_cast<double>(tolerance)) {
        return FALSE;
    }
    // Per axis, one matching edge is enough: the nearer of the two edge differences counts.
    const LONGLONG dx = std::min(std::llabs(static_cast<LONGLONG>(a.left) - b.left),
                                 std::llabs(static_cast<LONGLONG>(a.right) - b.right));
    const LONGLONG dy = std::min(std::llabs(static_cast<LONGLONG>(a.top) - b.top),
                                 std::llabs(static_cast<LONGLONG>(a.bottom) - b.bottom));
    return dx <= tolerance && dy <= tolerance;
}

BOOL CVAObjectTracker::IsAligned(const RECT& a, const RECT& b) const
{
    const LONGLONG tolerance = ToleranceAt(a);
    const LONGLONG dw = std::llabs(static_cast<LONGLONG>(a.right - a.left) - (b.right - b.left));
    // Compares only sizes, not positions, both against the tolerance at a.
    const LONGLONG dh = std::llabs(static_cast<LONGLONG>(a.bottom - a.top) - (b.bottom - b.top));
    return dw <= tolerance && dh <= tolerance;
}

void CVAObjectTracker::AppendBox(CVAObject& o, const RECT& box)
{
    // Without a context the point gets time 0 and frame 0.
    const LONGLONG time = m_context != nullptr ? m_context->GetFrameTime() : 0;
    const int frame = m_context != nullptr ? m_context->GetProcessedFrames() : 0;
    // Blending towards a prediction, or a member's predicted box, may run past the picture: the
    // trace keeps the part inside it.
    const RECT inside = ClampedToFrame(box, m_width, m_height);
    o.GetTrace().AddPoint(CVATracePoint(m_context, time, frame, &inside, FALSE));
}

std::unique_ptr<CVAObject> CVAObjectTracker::TakeOut(CVAObject& o)
{
    // Top-level sets are searched first, in the order unmatched, current, second, previous and
    // missing; only then are the members of their objects searched, one level deep. Ownership
    // passes to the caller; null means no set held o.
    CVAObjectSet* sets[] = {&m_unmatched, nullptr, nullptr, nullptr, nullptr};
    if (m_context != nullptr) {
        sets[1] = m_context->GetCurrentObjects();
        sets[2] = m_context->GetSecondObjects();
        sets[3] = m_context->GetPreviousObjects();
        sets[4] = m_context->GetMissingObjects();
    }
    for (CVAObjectSet* set : sets) {
        if (set == nullptr) {
            continue;
        }
        const int index = set->Find(o);
        if (index >= 0) {
            return set->Detach(index);
        }
    }
    for (CVAObjectSet* set : sets) {
        for (int i = 0; set != nullptr && i < set->GetCount(); ++i) {
            CVAObjectSet& members = set->GetAt(i).GetGroupMembers();
            const int index = members.Find(o);
            if (index >= 0) {
                return members.Detach(index);
            }
        }
    }
    return nullptr;
}

void CVAObjectTracker::UpdateObject(CVAObject& o, const RECT* box, BOOL blend)
{
    o.LifeBoost();
    if (box != nullptr) {
        CVATracePoint point(m_context, 0, 0, box, FALSE);
        if (blend && o.GetTrace().GetCount() > 0) {
            // Without a context the blend weight is that of 1 fps, which is 2.
            point.BlendTowards(o.GetTrace().GetPredicted(),
                               BlendWeight(m_context != nullptr ? m_context->GetFps() : 1));
        }
        AppendBox(o, point.GetRect());
    }
    o.SetMatchState(5);
    // This is read after the new point is appended, so members are measured against the box just
    // added.
    const RECT outer = o.GetBox();
    CVAObjectSet& members = o.GetGroupMembers();
    for (int i = 0; i < members.GetCount(); ++i) {
        CVAObject& g = members.GetAt(i);
        // Members in state 1 took a detection of their own and are left alone, as are members with
        // no points.
        if (g.GetMatchState() == 1 || g.GetTrace().GetCount() == 0) {
            continue;
        }
        RECT p = PredictedBox(g);
        const double x = Cover(outer, p);
        // Cover(outer, p) is the share of the member's predicted box inside the group's box. Under
        // 0.3 the member is marked 6 and neither moved nor extended.
        if (x < 0.3) {
            g.SetMatchState(6);
            continue;
        }
        if (x <= Threshold()) {
            // Pushed inside the group's box: vertically by the bottom or else the top overshoot,
            // then horizontally by the right or else the left overshoot.
            const LONG bottomOver = p.bottom - outer.bottom;
            const LONG topOver = outer.top - p.top;
            // Example: with the group box spanning 0..100 vertically and p spanning 20..110, the
            // overshoot is 10, so p becomes 10..100 and keeps its height of 90.
            if (bottomOver >= 2) {
                p.bottom = outer.bottom;
                p.top = bottomOver >= p.top ? outer.top : p.top - bottomOver;
            } else if (topOver >= 2) {
                // Example: with the group box spanning 0..100 and p spanning -5..60, p becomes
                // 0..65, capped at the group's bottom.
                p.top = outer.top;
                p.bottom = std::min(p.bottom + topOver, outer.bottom);
            }
            const LONG rightOver = p.right - outer.right;
            const LONG leftOver = outer.left - p.left;
            if (rightOver > 1) {
                p.right = outer.right;
                p.left = rightOver >= p.left ? outer.left : p.left - rightOver;
            } else if (leftOver > 1) {
                p.left = outer.left;
                p.right = std::min(p.right + leftOver, outer.right);
            }
            const CVATracePoint& old = g.GetTrace().GetPredicted();
            // Only the prediction is replaced; it keeps the old prediction's time, id and merged
            // flag. The trace gets a point only in the step below.
            g.GetTrace().SetPredicted(
                CVATracePoint(m_context, old.GetTime(), old.GetId(), &p, old.IsMerged()));
        }
        // A member is extended only while its LifeScore has reached its life; otherwise its moved
        // prediction is all that changes.
        if (g.LifeScore() >= g.GetLife()) {
            AppendBox(g, p);
            g.LifeBoost();
        }
    }
}

BOOL CVAObjectTracker::Adopt(CVAObject& a, CVAObject& b)
{
    // a keeps its own identity when its trace already holds two or more points and does not prefer
    // b's. b is never marked here, so each caller decides b's state.
    if (&a == &b || (a.GetTrace().GetCount() >= 2 && !a.GetTrace().PrefersTrace(b.GetTrace()))) {
        return FALSE;
    }
    a.SetLife(b.GetLife());
    a.SetColourIndex(b.GetColourIndex());
    a.TakeRuleStates(b, FALSE);
    a.LifeBoost();
    a.GetTrace().AdoptHistory(b.GetTrace());
    // Confirmation and counts pass only from a confirmed b, so a confirmed a never loses them.
    if (IsConfirmed(b)) {
        a.SetClassification(CVAObject::Confirmed);
        a.TakeCounts(b);
    }
    a.GetGroupMembers().ReleaseMembers(b.GetGroupMembers(), TRUE);
    a.SetMatchState(5);
    return TRUE;
}

// Like Adopt, but c keeps its colour and trace, and the rule states are taken with the TRUE flag.
// Used for an object that leaves a group.
void CVAObjectTracker::LeaveGroup(CVAObject& c, CVAObject& o)
{
    if (&c == &o) {
        return;
    }
    c.SetLife(o.GetLife());
    c.TakeRuleStates(o, TRUE);
    c.LifeBoost();
    if (IsConfirmed(o)) {
        c.SetClassification(CVAObject::Confirmed);
        c.TakeCounts(o);
    }
    c.SetMatchState(5);
}

BOOL CVAObjectTracker::Revive(CVAObject& d, CVAObject& m)
{
    if (&d == &m) {
        return FALSE;
    }
    if (d.GetTrace().GetCount() >= 2 && (!d.GetTrace().PrefersTrace(m.GetTrace()) || !m.CanWait())) {
        return FALSE;
    }
    // This is taken before AdoptHistory lengthens d's trace: rule states pass only to a detection
    // that had a single point of its own.
    const bool single = d.GetTrace().GetCount() == 1;
    d.SetLife(m.GetLife());
    d.SetColourIndex(m.GetColourIndex());
    if (single) {
        d.TakeRuleStates(m, FALSE);
    }
    d.LifeBoost();
    d.GetTrace().AdoptHistory(m.GetTrace());
    // Here confirmation follows m's first count rather than its classification.
    if (m.GetCount(0) > 0) {
        d.TakeCounts(m);
        d.SetClassification(CVAObject::Confirmed);
    }
    d.GetGroupMembers().ReleaseMembers(m.GetGroupMembers(), FALSE);
    d.SetMatchState(5);
    return TRUE;
}

void CVAObjectTracker::AddMember(CVAObject& g, CVAObject& o, BOOL counting)
{
    // The object is not added twice, and an object is never added to itself.
    if (&g == &o || g.GetGroupMembers().Find(o) >= 0) {
        return;
    }
    CVAObjectSet& own = o.GetGroupMembers();
    // o's own members move to g first, so after this call g's new members carry no members of
    // their own. Consumed ones are dropped.
    while (own.GetCount() > 0) {
        std::unique_ptr<CVAObject> member = own.Detach(0);
        if (member->GetMatchState() == 2) {
            continue; // deleted
        }
        // Counts move with a confirmed member. Example: o with count 3 and a confirmed member with
        // count 1 ends at 2 and g gains 1; g then gains o's 2 below, so g's total gain matches o's
        // original 3.
        if (IsConfirmed(o) && IsConfirmed(*member)) {
            o.AddToCount(-member->GetCount(0));
            g.AddToCount(member->GetCount(0));
        }
        g.GetGroupMembers().Append(std::move(member));
    }
    // A group member is not matched on its own this frame: its list of this frame's detections
    // (which collection deletes) goes now, so that nothing refers to them later.
    o.GetCandidates().RemoveAll();
    std::unique_ptr<CVAObject> taken = TakeOut(o);
    // By this point o's members have already moved to g, even when o itself stays where it was.
    if (taken == nullptr) {
        return; // not held by any set this tracker knows: left where it is
    }
    if (counting && IsConfirmed(o)) {
        g.AddToCount(o.GetCount(0));
    }
    g.GetGroupMembers().Append(std::move(taken));
}

void CVAObjectTracker::TakeMembers(CVAObject& g, CVAObject& o)
{
    if (&g != &o) {
        // o's members pass to g and o is marked consumed; o is marked consumed even when g and o
        // are the same object.
        g.GetGroupMembers().ReleaseMembers(o.GetGroupMembers(), FALSE);
    }
    o.SetMatchState(2);
}

void CVAObjectTracker::AdoptAndGroup(CVAObject& g, CVAObject& a, CVAObject& b)
{
    // g is marked 5 whether or not Adopt accepted a.
    Adopt(g, a);
    // b joins only when confirmed or with a LifeScore above 50; otherwise it is consumed.
    if (IsConfirmed(b) || b.LifeScore() > 50) {
        AddMember(g, b, TRUE);
    } else {
        b.SetMatchState(2);
    }
    g.SetMatchState(5);
}

void CVAObjectTracker::ContinueAndTakeMembers(CVAObject& a, CVAObject& b)
{
    // Only the history and members move; life, colour, rule states and counts stay as they are.
    a.GetTrace().AdoptHistory(b.GetTrace());
    if (&a != &b) {
        a.GetGroupMembers().ReleaseMembers(b.GetGroupMembers(), FALSE);
    }
}

BOOL CVAObjectTracker::MatchMissing(CVAObject& m, CVAObject& d)
{
    const RECT p = PredictedBox(m);
    const RECT s = d.GetBox();
    // a is the share of the prediction p inside d's box; b is the share of d's box inside p.
    const double a = Cover(s, p);
    const double b = Cover(p, s);
    const double t = Threshold();
    // A detection that is no longer free is accepted when p lies mostly inside it, but it is
    // revived from m only when d is not confirmed.
    if (!IsFree(d)) {
        if (a <= t) {
            return FALSE;
        }
        if (!IsConfirmed(d)) {
            Revive(d, m);
        }
        return TRUE;
    }
    if (IsNear(p, s)) {
        Revive(d, m);
        return TRUE;
    }
    const int life = m.LifeScore();
    if (b <= t) {
        // Example: life 20 with b = 0.6 passes, and life 20 with b = 0.4 fails unless m has been
        // missing before and a > 0.
        if (!((life > 15 && b > 0.5) || (life > 30 && b > 0) || (m.GetMissingCount(0) > 0 && a > 0))) {
            return FALSE;
        }
    } else {
        CVAObjectSet& members = m.GetGroupMembers();
        for (int i = 0; i < members.GetCount(); ++i) {
            CVAObject& g = members.GetAt(i);
            // When m's box mostly holds d, a member of m may take d instead. It is marked 1, and
            // ReviveMissing then lifts it out as an object of its own.
            if (g.GetMatchState() != 1 && TryMemberMatch(g, d)) {
                g.SetMatchState(1);
                return TRUE;
            }
        }
    }
    // TRUE is returned even when Revive refuses, so the result means "paired", not "revived".
    Revive(d, m);
    return TRUE;
}

void CVAObjectTracker::Process()
{
    // Without a context the frame is skipped and no sets are swapped.
    if (m_context == nullptr) {
        return;
    }
    // 1. The working sets.
    m_current = m_context->GetCurrentObjects();
    m_detections = m_context->GetSecondObjects();
    m_next = m_context->GetPreviousObjects();

    // 2. Candidates of every tracked object among the detections.
    m_detections->CollectCandidatesFor(*m_current);
    // The detections' lists are emptied so that in the next step they hold only the tracked
    // objects lying inside them.
    for (int i = 0; i < m_detections->GetCount(); ++i) {
        m_detections->GetAt(i).GetCandidates().RemoveAll();
    }
    MatchDirect();
    ResolveDetections();
    // 5. The detections' lists of tracked objects are done with.
    for (int i = 0; i < m_detections->GetCount(); ++i) {
        m_detections->GetAt(i).GetCandidates().RemoveAll();
    }
    MatchUnmatched();
    // 7. Nothing refers to a detection from here on.
    for (CVAObjectSet* set : {m_current, &m_unmatched}) {
        for (int i = 0; i < set->GetCount(); ++i) {
            set->GetAt(i).GetCandidates().RemoveAll();
        }
    }
    // This runs before collection, so the members it moves into m_unmatched are collected with it.
    ReviveMissing();

    // 9. Collection: the frame's objects settle into the next set.
    m_next->CollectFrom(*m_current);
    m_next->CollectFrom(m_unmatched);
    m_next->CollectFrom(*m_detections);
    // 10 to 14.
    ResolveOverlaps(*m_next);
    m_next->RemoveContained();
    RetireSmall(*m_next);
    m_next->Decay();
    m_next->UpdateAll();
    // 15.
    m_context->SwapObjectSets();
}

void CVAObjectTracker::MatchDirect()
{
    const double t = Threshold();
    for (int i = 0; i < m_current->GetCount();) {
        CVAObject& o = m_current->GetAt(i);
        // Lost objects and objects without candidates stay in the current set untouched.
        if (o.GetCandidates().IsEmpty() || o.GetClassification() == CVAObject::Lost) {
            ++i;
            continue;
        }
        CVAObject& d = o.GetCandidates().GetAt(0);
        const RECT p = PredictedBox(o);
        const RECT s = d.GetBox();
        const double a = Cover(s, p);
        const double b = Cover(p, s);
        // Example with threshold 0.8: p = (0,0,10,10) and s = (0,0,20,10) give a = 1 and b = 0.5,
        // so o lies inside d and takes the middle branch.
        if (a > t && b > t) {
            // The detection's box is taken as it is, with no blending.
            UpdateObject(o, &s, FALSE);
            d.SetMatchState(2);
            ++i;
        } else if (a > t) {
            // o lies inside a bigger detection.
            o.MeasurePair(d);
            // If d was already consumed, o stays in the current set with its state unchanged.
            if (d.GetMatchState() != 2) {
                d.GetCandidates().Append(o);
                o.SetMatchState(4);
            }
            ++i;
        } else {
            // No index step is needed: Detach moves the next object to position i.
            m_unmatched.Append(m_current->Detach(i));
        }
    }
}

void CVAObjectTracker::ResolveDetections()
{
    for (int i = 0; i < m_detections->GetCount(); ++i) {
        CVAObject& d = m_detections->GetAt(i);
        if (!d.GetCandidates().IsEmpty()) {
            ResolveDetection(d);
        }
    }
}

void CVAObjectTracker::ResolveDetection(CVAObject& d)
{
    CVAObjectRefList& list = d.GetCandidates();
    // A consumed detection releases its claimants: confirmed ones go back to state 0 and the
    // others are consumed.
    if (d.GetMatchState() == 2) {
        for (CVAObject* o : list) {
            o->SetMatchState(IsConfirmed(*o) ? 0 : 2);
        }
        return;
    }
    // After sorting, entries 0 and 1 are the claimants that the adoption steps below consider
    // first.
    list.SortByScore();
    const RECT box = d.GetBox();
    const double x = SizeScoreOf(box);
    int oversized = 0;
    for (CVAObject* o : list) {
        oversized += o->IsOversized() ? 1 : 0;
    }
    // The detection is split among its claimants when more than one is oversized, or, outside
    // vehicle mode, when two or more claim it and its box scores at least 2 for its place. Without
    // an oversized claimant, d stays free and every claimant gets state 0.
    if (oversized > 1 || (!WantsVehicles() && list.GetCount() >= 2 && x >= 2)) {
        bool taken = false;
        for (CVAObject* o : list) {
            if (o->IsOversized()) {
                SplitOff(*o, d);
                taken = true;
            } else {
                o->SetMatchState(0);
            }
        }
        if (taken) {
            d.SetMatchState(2);
        }
        return;
    }
    CVAObject& s = list.GetAt(0);
    if (list.GetCount() == 1) {
        Adopt(d, s);
        // Outside vehicle mode, a detection missing once and scoring at least 1.5 for size is
        // taken as two people.
        if (!WantsVehicles() && d.GetMissingCount(0) == 1 && x >= 1.5) {
            d.SetPersonCount(2);
        }
        // s is consumed whether or not Adopt accepted it.
        s.SetMatchState(2);
        return;
    }
    CVAObject& s2 = list.GetAt(1);
    int next = 2;
    // When PairSplit succeeds, next stays 2 and both of the first two claimants are left to it.
    // When neither branch below applies, s and s2 are left untouched.
    if (!PairSplit(d, s, s2)) {
        if (s.GetTrace().GetCount() > 1 || (s.GetTrace().GetCount() == 1 && s2.GetTrace().GetCount() == 1)) {
            Adopt(d, s);
            s.SetMatchState(2);
            // Only s was used, so s2 is handled by the loop.
            next = 1;
        } else if (s2.GetTrace().GetCount() > 1) {
            TakeMembers(d, s);
            Adopt(d, s2);
            s2.SetMatchState(2);
        }
    }
    // Objects that join d's group below stay listed: the list only refers to them.
    for (int k = next; k < list.GetCount(); ++k) {
        CVAObject& o = list.GetAt(k);
        if (!IsConfirmed(o)) {
            TakeMembers(d, o);
        } else if (d.GetMatchState() == 5) {
            if (WantsVehicles()) {
                o.SetMatchState(0);
            } else {
                AddMember(d, o, TRUE);
            }
        } else if (d.GetMatchState() != 0) {
            o.SetMatchState(0);
        } else {
            // A d still in state 0 adopts this claimant; an accepted Adopt sets d to 5, so later
            // confirmed claimants join its group.
            Adopt(d, o);
            o.SetMatchState(2);
        }
    }
}

void CVAObjectTracker::MatchUnmatched()
{
    for (int i = 0; i < m_unmatched.GetCount();) {
        CVAObject& o = m_unmatched.GetAt(i);
        if (!o.GetCandidates().IsEmpty()) {
            MatchUnmatchedObject(o);
        }
        // o may have joined a detection's group and left the set.
        if (i < m_unmatched.GetCount() && &m_unmatched.GetAt(i) == &o) {
            ++i;
        }
    }
}

void CVAObjectTracker::MatchUnmatchedObject(CVAObject& o)
{
    CVAObjectRefList& list = o.GetCandidates();
    const double t = Threshold();
    DropLeadingConsumed(list);
    if (list.IsEmpty()) {
        // With nothing left to match, only an unconfirmed object with a LifeScore under 15 is
        // dropped.
        if (!IsConfirmed(o) && o.LifeScore() < 15) {
            o.SetMatchState(2);
        }
        return;
    }
    const RECT p = PredictedBox(o);
    if (list.GetCount() == 1) {
        CVAObject& d = list.GetAt(0);
        const RECT s = d.GetBox();
        const double a = Cover(s, p);
        const double b = Cover(p, s);
        // d already took an identity this frame. An unconfirmed o with a lower LifeScore than d's
        // is consumed; in vehicle mode a confirmed o with a confirmed d is left alone.
        if (d.GetMatchState() == 5) {
            if (!IsConfirmed(o)) {
                if (o.LifeScore() < d.LifeScore()) {
                    o.SetMatchState(2);
                }
            } else if (IsConfirmed(d)) {
                if (!WantsVehicles()) {
                    // The size of o's trace is scored at its predicted place. Under 1 the object
                    // is consumed; otherwise it joins d's group only when near.
                    if (SizeScoreAt(p, o.GetTrace().GetWidth(), o.GetTrace().GetHeight()) >= 1) {
                        if (IsNear(p, s)) {
                            o.SetMatchState(4);
                            AddMember(d, o, TRUE);
                        }
                    } else {
                        o.SetMatchState(2);
                    }
                }
            } else if (IsNear(p, s) || a > 0.5) {
                if (Adopt(d, o)) {
                    o.SetMatchState(2);
                } else {
                    // Adopt refused, so o keeps its identity and continues with d's box, blended.
                    UpdateObject(o, &s, TRUE);
                    d.SetMatchState(2);
                }
            }
        } else if (d.GetMatchState() == 0) {
            bool updated = false;
            const int life = o.LifeScore();
            if (IsNear(p, s)) {
                // A near box is blended towards the prediction only when their sizes differ beyond
                // the tolerance.
                UpdateObject(o, &s, !IsAligned(p, s));
                updated = true;
            } else if (b <= t) {
                // Example: life 40 with b = 0.1 passes, and life 10 with b = 0.7 fails.
                if ((life > 15 && b > 0.5) || (life > 30 && b > 0) || life > 60) {
                    UpdateObject(o, &s, TRUE);
                    updated = true;
                }
            } else {
                bool memberTook = false;
                CVAObjectSet& members = o.GetGroupMembers();
                for (int i = 0; i < members.GetCount() && !memberTook; ++i) {
                    CVAObject& g = members.GetAt(i);
                    if (g.GetMatchState() != 1 && TryMemberMatch(g, d)) {
                        g.SetMatchState(1);
                        memberTook = true;
                    }
                }
                if (!memberTook) {
                    UpdateObject(o, &s, TRUE);
                    updated = true;
                }
            }
            if (updated) {
                d.SetMatchState(2);
            }
        }
        return;
    }
    CVAObject* d = &list.GetAt(0);
    if (!IsFree(*d)) {
        // The second entry is not checked for being free, so the update below tests IsFree again.
        d = &list.GetAt(1);
    }
    const RECT s = d->GetBox();
    if (IsNear(p, s) && IsAligned(p, s)) {
        if (IsFree(*d)) {
            UpdateObject(o, &s, FALSE);
            d->SetMatchState(2);
        }
        return;
    }
    if (SplitGroup(o)) {
        return;
    }
    const int memberCount = o.GetGroupMembers().GetCount();
    const int matched = memberCount > 0 ? MatchMembers(o) : 0;
    // The group steps may consume entries of the list, which is why it is checked again after
    // them.
    if (MatchGroupCandidates(o, matched)) {
        return;
    }
    if (list.IsEmpty()) {
        // A group whose members all found detections is consumed.
        if (memberCount > 0 && matched == memberCount) {
            o.SetMatchState(2);
        }
        return;
    }
    CVAObject& first = list.GetAt(0);
    // Only an object with a LifeScore above 50 takes the first remaining detection, blended.
    if (o.LifeScore() > 50 && IsFree(first)) {
        const RECT box = first.GetBox();
        UpdateObject(o, &box, TRUE);
        first.SetMatchState(2);
    }
}

void CVAObjectTracker::ReviveMissing()
{
    CVAObjectSet* missing = m_context->GetMissingObjects();
    const double t = Threshold();
    for (int i = 0; i < missing->GetCount();) {
        CVAObject& m = missing->GetAt(i);
        // Objects that can no longer wait leave the missing set.
        if (!m.CanWait()) {
            missing->RemoveAt(i);
            continue;
        }
        const RECT p = PredictedBox(m);
        bool found = false;
        CVAObjectRefList& own = m.GetCandidates();
        // m's own candidate list is used when it has entries, popped from the front; otherwise
        // every detection is tried in order.
        const bool fromOwn = !own.IsEmpty();
        for (int k = 0; !found && (fromOwn ? !own.IsEmpty() : k < m_detections->GetCount()); ++k) {
            CVAObject* d = nullptr;
            if (fromOwn) {
                d = &own.GetAt(0);
                own.RemoveAt(0);
            } else {
                d = &m_detections->GetAt(k);
            }
            const RECT s = d->GetBox();
            if (Cover(s, p) > t && Cover(p, s) > t) {
                // For a detection that is no longer free, m counts as found, and leaves the
                // missing set without being revived, when the detection scores at least 1 for
                // size.
                found = IsFree(*d) ? Revive(*d, m) == TRUE : SizeScoreOf(s) >= 1;
            } else if (m.IsClearOfObstacles() && MatchMissing(m, *d)) {
                found = true;
            }
        }
        // The list is emptied even when the search stopped early, so no missing object keeps a
        // reference to a detection.
        own.RemoveAll();
        if (found) {
            // A member that took the detection lives on as a tracked object of its own.
            CVAObjectSet& members = m.GetGroupMembers();
            for (int k = 0; k < members.GetCount();) {
                if (members.GetAt(k).GetMatchState() == 1) {
                    m_unmatched.Append(members.Detach(k));
                } else {
                    ++k;
                }
            }
            missing->RemoveAt(i);
        } else {
            // An object not found stays in the missing set, and its missing time advances.
            m.TickMissing();
            ++i;
        }
    }
}

void CVAObjectTracker::RetireSmall(CVAObjectSet& set)
{
    CVAObjectSet* missing = m_context->GetMissingObjects();
    for (int i = 0; i < set.GetCount();) {
        CVAObject& o = set.GetAt(i);
        // Only objects that have a current point are measured.
        if (o.GetCurrentPoint() != nullptr && IsTooSmall(o.GetBox())) {
            std::unique_ptr<CVAObject> small = set.Detach(i);
            // A too-small object goes to the missing set only when it is confirmed and clear of
            // obstacles; otherwise the detached pointer deletes it at the end of this scope.
            if (IsConfirmed(*small) && small->IsClearOfObstacles()) {
                missing->Append(std::move(small));
            }
            continue;
        }
        CVAObjectSet& members = o.GetGroupMembers();
        for (int k = 0; k < members.GetCount();) {
            CVAObject& g = members.GetAt(k);
            const int samples = g.GetTrace().GetCount();
            // A member with two or more points is dropped when too small, unless it is confirmed
            // and clear of obstacles; a confirmed group then loses its count.
            if (samples >= 2 && IsTooSmall(g.GetBox()) && !(IsConfirmed(g) && g.IsClearOfObstacles())) {
                if (IsConfirmed(o) && IsConfirmed(g)) {
                    o.AddToCount(-g.GetCount(0));
                }
                members.RemoveAt(k);
            } else if (samples == 1) {
                members.RemoveAt(k);
            } else {
                ++k;
            }
        }
        ++i;
    }
}
