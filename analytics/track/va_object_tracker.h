// CVAObjectTracker: the overlap tracker of a channel. Once per analysed frame it associates the
// frame's detections (the context's second object set) with the objects tracked so far (the
// current set) by how much each detection covers an object's predicted box. A detection that covers
// several tracked objects becomes a group whose members are those objects, and a group is split
// again when its parts separate. Matching raises an object's life and every frame lowers it;
// objects that disappear wait in the missing set and are revived when a detection appears where
// they were. The frame's result becomes the context's current set.
//
// Match states during a frame: 0 free, 1 taken (a group member matched this frame), 2 consumed (its
// data went to another object; deleted when the frame is collected), 3 split off a group, 4 lies
// inside a larger detection, 5 updated this frame, 6 left its group.
//
// Ownership: every object is owned by exactly one set (the context's sets, the tracker's unmatched
// set or a group's members). Candidate lists only refer to objects; they are emptied before the
// frame's collection deletes anything.
#pragma once

#include "analytics/model/va_object_set.h"
#include "analytics/track/va_tracker.h"

class CVAObjectTracker : public CVATracker {
public:
    explicit CVAObjectTracker(CVAContext* context);
    ~CVAObjectTracker() override;

    // One frame: candidates, direct matches, detections holding tracked objects, unmatched objects,
    // revival of missing objects, collection into the next set, overlaps, contained and small
    // objects, decay, the objects' own update, and the swap of current and next sets.
    void Process() override;

    // The operations of a frame, public for the tests. Boxes are the objects' newest and predicted
    // trace points.

    // LifeBoost; with a box (moved first towards the predicted box by the blend weight when blend is
    // set) the box joins o's trace; match state 5; group members not taken are told apart: those
    // the new box hardly covers (below 0.3) left the group, the others have their predicted box
    // pushed inside it and, when person-sized, take it as their newest point.
    void UpdateObject(CVAObject& o, const RECT* box, BOOL blend);
    // a continues b's identity (life, colour, rule states, trace, counts when b is confirmed, group
    // members); refused when a has a history and b's is not the better one. Whether it happened.
    BOOL Adopt(CVAObject& a, CVAObject& b);
    // A detection c is a person leaving the group object o, which goes on as itself: c keeps an
    // identity of its own (colour, trace and start point) and takes o's life, copies of o's rule
    // states (the group carried the person: its side of a line, its time in an area) and, when o
    // is confirmed, the confirmation and o's counts (which the caller corrects).
    void LeaveGroup(CVAObject& c, CVAObject& o);
    // A detection d takes a missing object m's identity; refused when d has a history and m's is not
    // the better one or m may no longer wait. Whether it happened.
    BOOL Revive(CVAObject& d, CVAObject& m);
    // o (with its own members, counts moving with them) joins g's members; with counting a
    // confirmed o's count joins g's. o leaves the set that held it.
    void AddMember(CVAObject& g, CVAObject& o, BOOL counting);
    // o's members join g's group; o is consumed.
    void TakeMembers(CVAObject& g, CVAObject& o);
    // g continues a; b becomes g's member when it is confirmed or its life score exceeds 50, else it
    // is consumed.
    void AdoptAndGroup(CVAObject& g, CVAObject& a, CVAObject& b);
    // Whether the missing object m is found again in d (m clear of obstacles, d not overlapping m
    // both ways beyond the threshold).
    BOOL MatchMissing(CVAObject& m, CVAObject& d);

    // A large tracked object s listed in detection d takes its part of d.
    void SplitOff(CVAObject& s, CVAObject& d);
    // A detection d covering two tracked objects continues one and groups the other; whether the
    // rule applied.
    BOOL PairSplit(CVAObject& d, CVAObject& s, CVAObject& s2);
    // A group object o with a person leaving it; whether the rule applied.
    BOOL SplitGroup(CVAObject& o);
    // o's members take candidates of o; the number of members matched.
    int MatchMembers(CVAObject& o);
    // Member g takes detection d when each covers more than the threshold of the other.
    BOOL TryMemberMatch(CVAObject& g, CVAObject& d);
    // o takes its candidates (joined when they make up its box); whether it acted.
    BOOL MatchGroupCandidates(CVAObject& o, int matched);
    // Settles overlapping objects of the set pairwise (ResolvePair).
    void ResolveOverlaps(CVAObjectSet& set);
    // b covers most of a: 0 a became b's member, 1 a goes, 2 b goes, 3 b became a's member, 4
    // nothing. The counts and identities are settled here; the caller moves or deletes.
    int ResolvePair(CVAObject& b, CVAObject& a);
    // b's newest box is cut back against a's and b's members nearer a move to a; whether the rule
    // applied.
    BOOL Reshape(CVAObject& b, CVAObject& a);

    // The blend weight in percent: twice the frame rate, within 0..100 (a higher weight would move
    // a box beyond the predicted one).
    static int BlendWeight(int fps);
    // The share of b that a covers: area(a and b) / area(b); 0 when they do not meet or b is empty.
    static double Cover(const RECT& a, const RECT& b);
    // The centres within the step tolerance at a, and so the nearer edges on each axis.
    BOOL IsNear(const RECT& a, const RECT& b) const;
    // Width and height differ by at most the step tolerance at a.
    BOOL IsAligned(const RECT& a, const RECT& b) const;

    CVAObjectSet& GetUnmatched() { return m_unmatched; }

private:
    int ToleranceAt(const RECT& box) const;
    double SizeScoreOf(const RECT& box) const;
    double SizeScoreAt(const RECT& where, int width, int height) const;
    BOOL IsTooSmall(const RECT& box) const;
    BOOL WantsVehicles() const;
    double Threshold() const;
    void AppendBox(CVAObject& o, const RECT& box);
    // Takes o out of the set that owns it (the context's sets, the unmatched set, or the members of
    // an object there); null when no such set lists it.
    std::unique_ptr<CVAObject> TakeOut(CVAObject& o);
    // a continues b's trace and takes b's members, b's match state unchanged.
    void ContinueAndTakeMembers(CVAObject& a, CVAObject& b);

    void MatchDirect();
    void ResolveDetections();
    void ResolveDetection(CVAObject& d);
    void MatchUnmatched();
    void MatchUnmatchedObject(CVAObject& o);
    void ReviveMissing();
    void RetireSmall(CVAObjectSet& set);

    CVAObjectSet* m_current = nullptr;
    CVAObjectSet* m_detections = nullptr;
    CVAObjectSet* m_next = nullptr;
    CVAObjectSet m_unmatched;
};
