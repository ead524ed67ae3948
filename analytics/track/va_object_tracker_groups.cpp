// The object tracker's group, split and overlap rules: how a large tracked object takes its part of
// a detection that covers several objects, how a detection covering two objects decides between
// them, how a group hands a leaving person's detection to a member or splits, and how two
// overlapping objects of the next set are settled.
#include "analytics/track/va_object_tracker.h"

#include "analytics/model/va_box_grid.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_trace.h"
#include "analytics/track/va_track_boxes.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace va_track;

namespace {

// BoxDistance of two boxes (centre distance plus the distance of the size differences, scaled).
double Closeness(CVAContext* context, const RECT& a, const RECT& b)
{
    const CVATracePoint pa(context, 0, 0, &a, FALSE);
    const CVATracePoint pb(context, 0, 0, &b, FALSE);
    return pa.BoxDistance(pb);
}

// The smallest box holding both boxes; it tests whether two boxes together fit a third better than
// one of them alone.
RECT Union(const RECT& a, const RECT& b)
{
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

} // namespace

void CVAObjectTracker::SplitOff(CVAObject& s, CVAObject& d)
{
    const RECT p = PredictedBox(s);
    const RECT e = d.GetBox();
    // The expected size stays 0 when s has no newest point or no detection-size cell; then no edge
    // is close enough, and s only gets the life boost and state 3 at the end.
    int expectedWidth = 0;
    int expectedHeight = 0;
    if (const CVATracePoint* newest = s.GetCurrentPoint()) {
        if (const CVADetectSize* cell = newest->GetDetectSize()) {
            expectedWidth = cell->GetExpectedWidth();
            expectedHeight = cell->GetExpectedHeight();
        }
    }
    RECT part = p;
    const LONG dl = e.left - p.left;
    const LONG dr = e.right - p.right;
    // The side whose edges differ least is where s sits in d, and a tie counts as the right side.
    // Example: p spans 100..200 and d 90..300, so dl = −10 and dr = 100; with an expected width of
    // 50 the part spans 90..190, which is p shifted by dl and kept within d's right edge.
    const bool atLeft = std::labs(dl) < std::labs(dr);
    if (atLeft) {
        if (std::labs(dl) < expectedWidth) {
            part.left = e.left;
            part.right = std::min(p.right + dl, e.right);
        }
    } else if (std::labs(dr) < expectedWidth) {
        part.left = std::max(e.left, p.left + dr);
        part.right = e.right;
    }
    const LONG dt = e.top - p.top;
    const LONG db = e.bottom - p.bottom;
    const bool atTop = std::labs(dt) < std::labs(db);
    const LONG closer = atTop ? std::labs(dt) : std::labs(db);
    // Only a close vertical edge lets the part join s's trace. Without a close horizontal edge,
    // the part keeps p's horizontal extent.
    if (closer < expectedHeight) {
        if (atTop) {
            part.top = e.top;
            part.bottom = std::min(p.bottom + dt, e.bottom);
        } else {
            part.top = std::max(e.top, p.top + db);
            part.bottom = e.bottom;
        }
        AppendBox(s, part);
        CVAObjectSet& members = s.GetGroupMembers();
        for (int i = 0; i < members.GetCount(); ++i) {
            CVAObject& g = members.GetAt(i);
            // Cover(part, box) is the share of the member's box that lies inside the part.
            if (Cover(part, g.GetBox()) < 0.3) {
                g.SetMatchState(6);
            }
        }
        // The rest of d: half the part taken off on the side where the edges differ least.
        const LONG awayH = atLeft ? std::labs(dr) : std::labs(dl);
        const LONG awayV = atTop ? std::labs(db) : std::labs(dt);
        RECT rest = e;
        // Example: d spans 0..200 in height and the part sits at the top, 80 high, with awayH 10
        // and awayV 120; half the part, 40, comes off, so the rest starts at y = 40.
        if (awayH < awayV) {
            const LONG half = (part.bottom - part.top) / 2;
            if (atTop) {
                rest.top += half;
            } else {
                rest.bottom -= half;
            }
        } else {
            const LONG half = (part.right - part.left) / 2;
            if (atLeft) {
                rest.left += half;
            } else {
                rest.right -= half;
            }
        }
        // The rest joins d's trace only when it is non-empty and has a size score of at least 1;
        // otherwise d keeps its box.
        if (rest.right > rest.left && rest.bottom > rest.top && SizeScoreOf(rest) >= 1) {
            AppendBox(d, rest);
        }
    }
    // These two steps run whether or not a part was appended.
    s.LifeBoost();
    s.SetMatchState(3);
}

BOOL CVAObjectTracker::PairSplit(CVAObject& d, CVAObject& s, CVAObject& s2)
{
    // The rule is refused under vehicle counting, and unless both objects have at least two trace
    // points and a valid start.
    if (WantsVehicles() || s.GetTrace().GetCount() < 2 || s2.GetTrace().GetCount() < 2 || !s.IsValidStart() ||
        !s2.IsValidStart()) {
        return FALSE;
    }
    // s ranks first when it is confirmed or when s2 is not.
    const bool sFirst = IsConfirmed(s) || !IsConfirmed(s2);
    // With s's trace preferred, d continues s and groups s2 only if s ranks first and s2's life
    // score is strictly lower; otherwise d continues s2 and groups s. The object that d continues
    // is consumed either way.
    if (s.GetTrace().PrefersTrace(s2.GetTrace())) {
        if (sFirst && s2.LifeScore() < s.LifeScore()) {
            AdoptAndGroup(d, s, s2);
            s.SetMatchState(2);
        } else {
            AdoptAndGroup(d, s2, s);
            s2.SetMatchState(2);
        }
        return TRUE;
    }
    const RECT a = s.GetBox();
    const RECT b = s2.GetBox();
    const RECT box = d.GetBox();
    const LONGLONG sideBySide = static_cast<LONGLONG>(a.right - a.left) + (b.right - b.left);
    const LONGLONG stacked = static_cast<LONGLONG>(a.bottom - a.top) + (b.bottom - b.top);
    // s2 needs a life above 60, and d must be wider than the two widths together or taller than
    // the two heights together. Example: widths 40 and 50 inside a d 100 wide pass even when the
    // heights overfill d.
    if (s2.GetLife() <= 60 || (sideBySide >= box.right - box.left && stacked >= box.bottom - box.top)) {
        return FALSE;
    }
    // Closeness is a distance, so this refuses when the two boxes joined fit d worse than s's box
    // alone.
    if (Closeness(m_context, Union(a, b), box) > Closeness(m_context, a, box)) {
        return FALSE;
    }
    // Here s wins a tie of life scores. In that case d continues s, s2 joins d's members with its
    // count, and s is consumed.
    if (sFirst && s.LifeScore() >= s2.LifeScore()) {
        Adopt(d, s);
        AddMember(d, s2, TRUE);
        d.SetMatchState(5);
        s.SetMatchState(2);
    } else {
        AdoptAndGroup(d, s2, s);
        s2.SetMatchState(2);
    }
    return TRUE;
}

BOOL CVAObjectTracker::SplitGroup(CVAObject& o)
{
    CVAObjectRefList& list = o.GetCandidates();
    if (list.GetCount() < 2) {
        return FALSE;
    }
    CVAObject& c1 = list.GetAt(0);
    CVAObject& c2 = list.GetAt(1);
    const RECT first = c1.GetBox();
    const RECT newest = o.GetBox();
    // The group must have grown. Its area must be more than 1.5 times the first candidate's, and
    // its trace growth ratio above 1.2. The first candidate needs a size score of at least 1 and
    // must lie more than 80% inside o. There must be no vehicle counting, and o's size score must
    // be at least 1.5.
    if (!(static_cast<double>(Area(first)) * 1.5 < static_cast<double>(Area(newest)) &&
          o.GetTrace().GetGrowthRatio() > 1.2 && SizeScoreOf(first) >= 1 && Cover(newest, first) > 0.8 &&
          !WantsVehicles() && SizeScoreOf(newest) >= 1.5)) {
        return FALSE;
    }
    CVAObjectSet& members = o.GetGroupMembers();
    if (members.GetCount() > 0) {
        // MatchMembers removes used and non-free candidates from the list, so the steps below see
        // only what is left.
        const int matched = MatchMembers(o);
        if (MatchGroupCandidates(o, matched)) {
            return TRUE;
        }
        if (list.IsEmpty()) {
            return FALSE;
        }
        // When no member found a candidate, the first free one after the head goes unblended to
        // the first member; the head then goes to o with blending, and o is marked split off.
        if (matched == 0) {
            for (int i = 1; i < list.GetCount(); ++i) {
                CVAObject& c = list.GetAt(i);
                if (IsFree(c)) {
                    CVAObject& member = members.GetAt(0);
                    const RECT box = c.GetBox();
                    UpdateObject(member, &box, FALSE);
                    member.SetMatchState(1);
                    c.SetMatchState(2);
                    break;
                }
            }
        }
        CVAObject& remaining = list.GetAt(0);
        const RECT box = remaining.GetBox();
        UpdateObject(o, &box, TRUE);
        o.SetMatchState(3);
        remaining.SetMatchState(2);
        return TRUE;
    }
    // A group without members keeps the first candidate's box, and the second candidate becomes a
    // person leaving o. This needs both candidates free and o either not clear of obstacles or
    // with a size score above 1.
    if (IsFree(c1) && IsFree(c2) && (!o.IsClearOfObstacles() || SizeScoreOf(newest) > 1)) {
        UpdateObject(o, &first, FALSE);
        c1.SetMatchState(2);
        LeaveGroup(c2, o);
        // This corrects the counts that LeaveGroup copied: o gives one up, which needs o above 1
        // so it keeps at least one, and c2's own count is what remains above o's. Example for kind
        // 0: o drops from 3 to 2, and c2 gets 3 − 2 = 1.
        if (IsConfirmed(o) && o.GetCount(0) > 1) {
            o.AddToCount(-1);
            c2.SetOwnCount(c2.GetCount(0) - o.GetCount(c2.GetKind()));
        }
        return TRUE;
    }
    return FALSE;
}

BOOL CVAObjectTracker::TryMemberMatch(CVAObject& g, CVAObject& d)
{
    const RECT p = PredictedBox(g);
    const RECT s = d.GetBox();
    const double t = Threshold();
    // Cover is one-sided, so both directions are tested; a detection far larger or far smaller
    // than the prediction fails one of them. The caller sets g's match state.
    if (Cover(s, p) > t && Cover(p, s) > t) {
        UpdateObject(g, &s, FALSE);
        d.SetMatchState(2);
        return TRUE;
    }
    return FALSE;
}

int CVAObjectTracker::MatchMembers(CVAObject& o)
{
    CVAObjectRefList& list = o.GetCandidates();
    CVAObjectSet& members = o.GetGroupMembers();
    const double t = Threshold();
    int matched = 0;
    for (int m = 0; m < members.GetCount(); ++m) {
        CVAObject& g = members.GetAt(m);
        // A member already taken this frame (state 1) keeps its match.
        if (g.GetMatchState() == 1) {
            continue;
        }
        // Each member takes at most one candidate. Non-free candidates met on the way leave the
        // list, and k advances only past free candidates that did not match.
        for (int k = 0; k < list.GetCount();) {
            CVAObject& d = list.GetAt(k);
            if (!IsFree(d)) {
                list.RemoveAt(k);
                continue;
            }
            const RECT p = PredictedBox(g);
            const RECT s = d.GetBox();
            bool used = TryMemberMatch(g, d) == TRUE;
            // The fallbacks, in order: a nearby detection, blended only when the sizes differ
            // beyond the tolerance; then a detection whose share inside the prediction reaches the
            // threshold, or that holds more than half of the prediction, always blended.
            if (!used && IsNear(p, s)) {
                UpdateObject(g, &s, !IsAligned(p, s));
                used = true;
            } else if (!used && (Cover(p, s) >= t || Cover(s, p) > 0.5)) {
                UpdateObject(g, &s, TRUE);
                used = true;
            }
            if (used) {
                d.SetMatchState(2);
                list.RemoveAt(k);
                g.SetMatchState(1);
                ++matched;
                break;
            }
            ++k;
        }
    }
    return matched;
}

BOOL CVAObjectTracker::MatchGroupCandidates(CVAObject& o, int matched)
{
    CVAObjectRefList& list = o.GetCandidates();
    // Leading used candidates leave the list, so d below is the first free one.
    while (!list.IsEmpty() && !IsFree(list.GetAt(0))) {
        list.RemoveAt(0);
    }
    if (list.IsEmpty()) {
        return FALSE;
    }
    CVAObject& d = list.GetAt(0);
    const RECT p = PredictedBox(o);
    RECT u = d.GetBox();
    // A sole candidate is taken however it fits, with blending; a near and aligned one is taken as
    // it is.
    if ((IsNear(p, u) && IsAligned(p, u)) || list.GetCount() == 1) {
        const BOOL blend = !(IsNear(p, u) && IsAligned(p, u));
        UpdateObject(o, &u, blend);
        d.SetMatchState(2);
        return TRUE;
    }
    const double t = Threshold();
    bool added = false;
    // Later free candidates whose share inside the prediction exceeds the threshold are joined
    // into u while the joined box is no farther from the prediction. Once u's size score exceeds
    // 1, the rest are skipped.
    for (int k = 1; k < list.GetCount(); ++k) {
        CVAObject& c = list.GetAt(k);
        const RECT box = c.GetBox();
        if (!IsFree(c) || Cover(p, box) <= t || SizeScoreOf(u) > 1) {
            continue;
        }
        const RECT joined = Union(u, box);
        if (Closeness(m_context, joined, p) <= Closeness(m_context, u, p)) {
            u = joined;
            c.SetMatchState(2);
            added = true;
        }
    }
    if (!IsNear(p, u)) {
        return FALSE;
    }
    CVAObjectSet& members = o.GetGroupMembers();
    // The list holds at least two candidates here, because a single one was taken above. With
    // nothing joined and a member still unmatched, the second candidate goes to the first member,
    // unless that member is already taken.
    if (!added && matched < members.GetCount()) {
        CVAObject& second = list.GetAt(1);
        CVAObject& member = members.GetAt(0);
        if (IsFree(second) && member.GetMatchState() != 1) {
            const RECT box = second.GetBox();
            UpdateObject(member, &box, FALSE);
            member.SetMatchState(1);
            second.SetMatchState(2);
        }
    }
    UpdateObject(o, &u, FALSE);
    d.SetMatchState(2);
    return TRUE;
}

void CVAObjectTracker::ResolveOverlaps(CVAObjectSet& set)
{
    const double t = Threshold();
    // The newest boxes, taken again whenever a pair was settled (that may move or cut boxes).
    // A box that covers a positive share of a's meets it, so the grid gives the candidates (at a
    // negative threshold any later box qualifies: the plain scan then).
    std::vector<RECT> boxes;
    std::vector<char> present;
    CVABoxGrid grid;
    std::vector<int> near;
    auto takeBoxes = [&] {
        boxes.clear();
        for (int k = 0; k < set.GetCount(); ++k) {
            boxes.push_back(set.GetAt(k).GetBox());
        }
        present.assign(boxes.size(), 1);
        grid.Build(boxes, present);
    };
    takeBoxes();
    // i advances only when a stays in place. When a is moved or deleted, the next object slides
    // into i, so every step either advances or shrinks the set.
    for (int i = 0; i < set.GetCount();) {
        CVAObject& a = set.GetAt(i);
        const RECT& boxA = boxes[static_cast<size_t>(i)];
        int j = set.GetCount();
        if (t >= 0) {
            grid.Query(boxA, near);
            for (int k : near) {
                // j is the first index above i, in the order the query reports, whose box covers
                // more than the threshold of a's box.
                if (k > i && Cover(boxes[static_cast<size_t>(k)], boxA) > t) {
                    j = k;
                    break;
                }
            }
        } else {
            j = i + 1;
            while (j < set.GetCount() && Cover(boxes[static_cast<size_t>(j)], boxA) <= t) {
                ++j;
            }
        }
        if (j == set.GetCount()) {
            ++i;
            continue;
        }
        CVAObject& b = set.GetAt(j);
        // ResolvePair settles counts and identities, and the switch carries out the move or
        // deletion that its result names.
        const int result = ResolvePair(b, a);
        switch (result) {
        case 0:
            // a moves into b's members, and i stays because the next object now sits at i.
            b.GetGroupMembers().Append(set.Detach(i));
            break;
        case 1:
            set.RemoveAt(i);
            break;
        case 2:
            set.RemoveAt(j);
            ++i;
            break;
        case 3:
            a.GetGroupMembers().Append(set.Detach(j));
            ++i;
            break;
        default:
            ++i;
            break;
        }
        takeBoxes();
    }
}

int CVAObjectTracker::ResolvePair(CVAObject& b, CVAObject& a)
{
    const RECT boxA = a.GetBox();
    const RECT boxB = b.GetBox();
    // For identical boxes, a confirmed a continues b; otherwise b takes a's rule states and trace,
    // and a goes.
    const bool identical = SameRect(boxA, boxB);
    const bool aConfirmed = IsConfirmed(a);
    const bool bConfirmed = IsConfirmed(b);
    // b takes a's identity data and a goes.
    auto endRule = [&]() {
        b.TakeRuleStates(a, FALSE);
        b.LifeBoost();
        ContinueAndTakeMembers(b, a);
        return 1;
    };
    // a continues b and b goes.
    auto aTakesB = [&]() {
        a.LifeBoost();
        ContinueAndTakeMembers(a, b);
        return 2;
    };
    if (identical) {
        return aConfirmed ? aTakesB() : endRule();
    }
    // When a has a history and b's trace is preferred, there are three cases. If both are
    // confirmed, a joins b with its count unless vehicles are counted or b was split off this
    // frame; a split-off b is cut against a, or takes a when the cut fails. If only a is
    // confirmed, a continues b. Otherwise b takes a.
    if (a.GetTrace().GetCount() > 1 && b.GetTrace().PrefersTrace(a.GetTrace())) {
        if (aConfirmed && bConfirmed) {
            if (b.GetMatchState() != 3) {
                if (WantsVehicles()) {
                    return 4;
                }
                b.AddToCount(a.GetCount(0));
                return 0;
            }
            return Reshape(b, a) ? 4 : endRule();
        }
        if (!bConfirmed && aConfirmed) {
            return aTakesB();
        }
        return endRule();
    }
    // From here on, b's trace is not preferred or a has one point. An unconfirmed a is simply
    // dropped, handing nothing to b.
    if (!aConfirmed) {
        return 1;
    }
    // With two confirmed objects and b not split off, the smaller box becomes the other's member
    // and its count joins, while equal areas make a b's member. Under vehicle counting nothing
    // happens. A split-off a that is the larger is cut against b, or continues it when the cut
    // fails.
    if (bConfirmed && b.GetMatchState() != 3) {
        if (Area(boxB) < Area(boxA)) {
            if (a.GetMatchState() == 3) {
                return Reshape(a, b) ? 4 : aTakesB();
            }
            if (WantsVehicles()) {
                return 4;
            }
            a.AddToCount(b.GetCount(0));
            return 3;
        }
        if (WantsVehicles()) {
            return 4;
        }
        b.AddToCount(a.GetCount(0));
        return 0;
    }
    // b is unconfirmed or split off. An unsplit b is continued by a; a split-off b is cut against
    // a, or takes a when the cut fails.
    if (b.GetMatchState() != 3) {
        return aTakesB();
    }
    return Reshape(b, a) ? 4 : endRule();
}

BOOL CVAObjectTracker::Reshape(CVAObject& b, CVAObject& a)
{
    if (a.GetCurrentPoint() == nullptr || b.GetCurrentPoint() == nullptr || &a == &b) {
        return FALSE;
    }
    const RECT boxA = a.GetBox();
    RECT boxB = b.GetBox();
    // These are the margins by which b reaches beyond a. Example: a spans x 0..100, y 50..150, and
    // b spans x −10..110, y 0..160, so db 10, dt 50, dl 10, dr 10. Then b's bottom moves to 50,
    // and b keeps 0..50 above a.
    const LONG db = boxB.bottom - boxA.bottom;
    const LONG dt = boxA.top - boxB.top;
    const LONG dl = boxA.left - boxB.left;
    const LONG dr = boxB.right - boxA.right;
    if (db < dt) {
        if (dl < dt || dr < dt) {
            boxB.bottom = boxA.top;
        } else if (dr < dl) {
            boxB.right = boxA.left;
        } else if (dl < dr) {
            boxB.left = boxA.right;
        }
    } else if (dt < db) {
        if (dr < db || dl < db) {
            boxB.top = boxA.bottom;
        } else if (dl != dr) {
            boxB.left = boxA.right;
        }
    } else if (boxA.top == boxB.top && (boxA.right == boxB.right || boxA.left == boxB.left)) {
        return FALSE;
    }
    CVATracePoint& newest = b.GetTrace().GetNewest();
    // The newest point is rebuilt from the new box and keeps its time, id and merged flag.
    newest = CVATracePoint(m_context, newest.GetTime(), newest.GetId(), &boxB, newest.IsMerged());
    // Members nearer a move to a; counts move between confirmed objects.
    CVAObjectSet& members = b.GetGroupMembers();
    for (int i = 0; i < members.GetCount();) {
        CVAObject& g = members.GetAt(i);
        // Members with at most one trace point are deleted rather than sorted.
        if (g.GetTrace().GetCount() <= 1) {
            members.RemoveAt(i);
            continue;
        }
        const RECT boxG = g.GetBox();
        // A member goes to a when a's box covers more of it than b's cut box does. Each confirmed
        // owner's count follows a confirmed member.
        if (Cover(boxA, boxG) > Cover(boxB, boxG)) {
            if (IsConfirmed(b) && IsConfirmed(g)) {
                b.AddToCount(-g.GetCount(0));
            }
            if (IsConfirmed(a) && IsConfirmed(g)) {
                a.AddToCount(g.GetCount(0));
            }
            a.GetGroupMembers().Append(members.Detach(i));
            continue;
        }
        ++i;
    }
    return TRUE;
}
