// The overlap tracker's operations: the blend of a matched box, the members pushed into their
// group's box, direct matches, life, the missing set, grouping, overlaps and the cut of one box
// against another.
#include "analytics/track/va_object_tracker.h"

#include "analytics/model/va_object.h"
#include "analytics/model/va_object_rule_state.h"
#include "analytics/model/va_object_set.h"
#include "tests/support/va_track_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace va_object_tracker_test {

using reelo::test::BoxAt;
using reelo::test::DescribeObjects;
using reelo::test::TrackRig;

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A person-sized object with a trace of n points at box, confirmed with one person when asked.
std::unique_ptr<CVAObject> Tracked(TrackRig& rig, const RECT& box, int points, bool confirmed)
{
    auto object = rig.MakeObject(box);
    for (int i = 1; i < points; ++i) {
        object->GetTrace().AddPoint(CVATracePoint(&rig.Context(), rig.Context().GetFrameTime() + i,
                                                  rig.Context().GetProcessedFrames(), &box, FALSE));
    }
    object->GetTrace().Predict();
    if (confirmed) {
        object->SetClassification(CVAObject::Confirmed);
        object->SetKind(1, 0);
    }
    return object;
}

// Runs frames of the same boxes.
void Repeat(TrackRig& rig, CVAObjectTracker& tracker, const std::vector<RECT>& boxes, int frames)
{
    for (int i = 0; i < frames; ++i) {
        rig.RunFrame(tracker, boxes);
    }
}

} // namespace va_object_tracker_test

using namespace va_object_tracker_test;

TEST(VAObjectTracker, BlendWeightStaysAPercentage)
{
    const std::pair<int, int> cases[] = {{0, 0}, {1, 2}, {10, 20}, {25, 50}, {50, 100}, {60, 100}, {-3, 0}};
    for (const auto& [fps, weight] : cases) {
        EXPECT_EQ(CVAObjectTracker::BlendWeight(fps), weight) << fps;
    }
}

TEST(VAObjectTracker, BlendedBoxesMoveTowardsThePredictionNeverBeyondIt)
{
    struct Case {
        int fps;
        int left; // the blended left edge for a box at 110 and a prediction at 100
    };
    // (w x 100 + (100 - w) x 110 + 50) / 100
    const Case cases[] = {{10, 108}, {25, 105}, {50, 100}, {60, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fps);
        TrackRig rig(c.fps);
        CVAObjectTracker tracker(&rig.Context());
        auto o = Tracked(rig, BoxAt(100, 100, 20, 40), 1, false);
        const RECT box = BoxAt(110, 100, 20, 40);
        tracker.UpdateObject(*o, &box, TRUE);
        EXPECT_EQ(o->GetBox().left, c.left);
        EXPECT_EQ(o->GetTrace().GetCount(), 2);
        EXPECT_EQ(o->GetMatchState(), 5);
        EXPECT_EQ(o->GetLife(), 20);
    }
}

TEST(VAObjectTracker, MembersArePushedIntoTheirGroupsBox)
{
    struct Case {
        const char* name;
        RECT member; // the member's predicted (and newest) box
        int state;   // its match state after the update
        RECT pushed; // its predicted box after the update
    };
    // The group's new box is (100, 100) - (160, 180).
    const Case cases[] = {
        {"inside", BoxAt(110, 110, 20, 40), 0, BoxAt(110, 110, 20, 40)},
        {"hardly covered", BoxAt(150, 160, 20, 40), 6, BoxAt(150, 160, 20, 40)},
        {"bottom overshoot", BoxAt(110, 150, 20, 40), 0, BoxAt(110, 140, 20, 40)},
        {"top overshoot", BoxAt(110, 90, 20, 40), 0, BoxAt(110, 100, 20, 40)},
        {"right overshoot", BoxAt(148, 110, 20, 40), 0, BoxAt(140, 110, 20, 40)},
        {"left overshoot", BoxAt(92, 110, 20, 40), 0, BoxAt(100, 110, 20, 40)},
        {"one pixel is tolerated", BoxAt(110, 141, 20, 40), 0, BoxAt(110, 141, 20, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackRig rig;
        CVAObjectTracker tracker(&rig.Context());
        auto group = Tracked(rig, BoxAt(100, 100, 60, 80), 3, true);
        auto member = Tracked(rig, c.member, 3, true);
        CVAObject* m = member.get();
        group->GetGroupMembers().Append(std::move(member));
        const RECT box = BoxAt(100, 100, 60, 80);
        tracker.UpdateObject(*group, &box, FALSE);
        EXPECT_EQ(m->GetMatchState(), c.state);
        EXPECT_TRUE(Same(m->GetTrace().GetPredicted().GetRect(), c.pushed));
        // A person-sized member inside takes its pushed box as its newest point.
        if (c.state == 0) {
            EXPECT_EQ(m->GetTrace().GetCount(), 4);
            EXPECT_TRUE(Same(m->GetBox(), c.pushed));
        }
    }
}

TEST(VAObjectTracker, DirectMatchUpdatesTheObjectAndConsumesTheDetection)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    rig.RunFrame(tracker, {BoxAt(100, 100, 20, 40)});
    ASSERT_EQ(rig.Current().GetCount(), 1);
    const int colour = rig.Current().GetAt(0).GetColourIndex();
    rig.RunFrame(tracker, {BoxAt(102, 101, 20, 40)});
    ASSERT_EQ(rig.Current().GetCount(), 1) << DescribeObjects(rig.Current());
    EXPECT_EQ(rig.Current().GetAt(0).GetColourIndex(), colour);
    EXPECT_EQ(rig.Current().GetAt(0).GetTrace().GetCount(), 2);
    EXPECT_TRUE(Same(rig.Current().GetAt(0).GetBox(), BoxAt(102, 101, 20, 40)));
    EXPECT_EQ(rig.Detections().GetCount(), 0);
}

TEST(VAObjectTracker, AnUnmatchedNewObjectDiesInItsTenthFrame)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    rig.RunFrame(tracker, {BoxAt(100, 100, 20, 40)});
    for (int frame = 2; frame <= 10; ++frame) {
        ASSERT_EQ(rig.Current().GetCount(), 1) << frame;
        rig.RunFrame(tracker, {});
    }
    EXPECT_EQ(rig.Current().GetCount(), 0);
    EXPECT_EQ(rig.Missing().GetCount(), 0);
}

TEST(VAObjectTracker, ALostObjectWaitsAndIsRevivedWithItsTraceAndColour)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    const RECT box = BoxAt(150, 100, 20, 40);
    Repeat(rig, tracker, {box}, 12);
    ASSERT_EQ(rig.Current().GetCount(), 1);
    CVAObject& person = rig.Current().GetAt(0);
    ASSERT_EQ(person.GetClassification(), CVAObject::Confirmed);
    const int colour = person.GetColourIndex();
    const int points = person.GetTrace().GetCount();
    int frames = 0;
    while (rig.Missing().GetCount() == 0 && frames < 40) {
        rig.RunFrame(tracker, {});
        ++frames;
    }
    ASSERT_EQ(rig.Missing().GetCount(), 1);
    EXPECT_EQ(rig.Current().GetCount(), 0);
    EXPECT_EQ(frames, 17); // 16 frames unseen make it lost, the next frame hands it over
    rig.RunFrame(tracker, {box});
    EXPECT_EQ(rig.Missing().GetCount(), 0);
    ASSERT_EQ(rig.Current().GetCount(), 1);
    EXPECT_EQ(rig.Current().GetAt(0).GetColourIndex(), colour);
    EXPECT_EQ(rig.Current().GetAt(0).GetTrace().GetCount(), points + 1);
    EXPECT_EQ(rig.Current().GetAt(0).GetPersonCount(), 1);
}

TEST(VAObjectTracker, ADetectionOverTwoConfirmedPeopleContinuesOneAndGroupsTheOther)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    const RECT left = BoxAt(100, 100, 20, 40);
    const RECT right = BoxAt(114, 100, 20, 40);
    Repeat(rig, tracker, {left, right}, 12);
    ASSERT_EQ(rig.Current().GetCount(), 2) << DescribeObjects(rig.Current());
    ASSERT_EQ(reelo::test::ConfirmedPersons(rig.Current()), 2);
    const int leftColour = rig.Current().GetAt(0).GetColourIndex();
    const int rightColour = rig.Current().GetAt(1).GetColourIndex();

    rig.RunFrame(tracker, {BoxAt(100, 100, 34, 40)});
    ASSERT_EQ(rig.Current().GetCount(), 1) << DescribeObjects(rig.Current());
    CVAObject& group = rig.Current().GetAt(0);
    EXPECT_EQ(group.GetPersonCount(), 2);
    ASSERT_EQ(group.GetGroupMembers().GetCount(), 1);
    EXPECT_EQ(group.GetColourIndex(), leftColour);
    EXPECT_EQ(group.GetGroupMembers().GetAt(0).GetColourIndex(), rightColour);
}

TEST(VAObjectTracker, AddMemberMovesTheObjectOutOfItsSet)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    rig.Current().Append(Tracked(rig, BoxAt(100, 100, 20, 40), 3, true));
    rig.Current().Append(Tracked(rig, BoxAt(200, 100, 20, 40), 3, true));
    CVAObject& g = rig.Current().GetAt(0);
    CVAObject& o = rig.Current().GetAt(1);
    o.GetGroupMembers().Append(Tracked(rig, BoxAt(200, 100, 20, 40), 3, true));
    o.SetKind(2, 0);
    tracker.AddMember(g, o, TRUE);
    EXPECT_EQ(rig.Current().GetCount(), 1);
    ASSERT_EQ(g.GetGroupMembers().GetCount(), 2);
    EXPECT_EQ(&g.GetGroupMembers().GetAt(1), &o);
    EXPECT_EQ(o.GetGroupMembers().GetCount(), 0);
    EXPECT_EQ(o.GetPersonCount(), 1); // its member's count went with the member
    EXPECT_EQ(g.GetPersonCount(), 3);
}

TEST(VAObjectTracker, AdoptionTakesTheIdentityAndRuleStates)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    auto a = rig.MakeObject(BoxAt(100, 100, 20, 40));
    auto b = Tracked(rig, BoxAt(100, 100, 20, 40), 5, true);
    b->SetLife(70);
    ASSERT_NE(b->GetRuleState(3, TRUE), nullptr);
    EXPECT_EQ(b->GetRuleState(16, TRUE), nullptr);
    EXPECT_EQ(b->GetRuleState(-1, TRUE), nullptr);
    ASSERT_TRUE(tracker.Adopt(*a, *b));
    EXPECT_EQ(a->GetLife(), 80);
    EXPECT_EQ(a->GetColourIndex(), b->GetColourIndex());
    EXPECT_EQ(a->GetClassification(), CVAObject::Confirmed);
    EXPECT_EQ(a->GetPersonCount(), 1);
    EXPECT_NE(a->GetRuleState(3, FALSE), nullptr);
    EXPECT_EQ(b->GetRuleState(3, FALSE), nullptr);
    EXPECT_EQ(a->GetTrace().GetCount(), 6);
    // With a history of its own, a refuses a less established one.
    auto young = Tracked(rig, BoxAt(100, 100, 20, 40), 2, true);
    EXPECT_FALSE(tracker.Adopt(*a, *young));
}

TEST(VAObjectTracker, IdenticalBoxesAreReducedToOne)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    CVAObjectSet set(&rig.Context());
    set.Append(Tracked(rig, BoxAt(100, 100, 20, 40), 4, true));
    set.Append(Tracked(rig, BoxAt(100, 100, 20, 40), 2, false));
    set.Append(Tracked(rig, BoxAt(200, 100, 20, 40), 2, false));
    CVAObject* first = &set.GetAt(0);
    tracker.ResolveOverlaps(set);
    ASSERT_EQ(set.GetCount(), 2);
    EXPECT_EQ(&set.GetAt(0), first);
}

TEST(VAObjectTracker, ResolvePairOutcomes)
{
    struct Case {
        const char* name;
        bool aConfirmed, bConfirmed;
        int aPoints, bPoints;
        RECT a, b;
        int bState;
        int result;
    };
    const RECT small = BoxAt(100, 100, 20, 40);
    const RECT large = BoxAt(98, 98, 24, 44);
    const Case cases[] = {
        {"identical, a confirmed: a continues b", true, false, 3, 3, small, small, 0, 2},
        {"identical, a new: b takes a", false, true, 3, 3, small, small, 0, 1},
        {"a older, both confirmed: a joins b", true, true, 12, 3, small, large, 0, 0},
        {"a older, b new: a continues b", true, false, 12, 3, small, large, 0, 2},
        {"a older, a new: b takes a", false, true, 12, 3, small, large, 0, 1},
        {"a new: a goes", false, true, 3, 12, small, large, 0, 1},
        {"b larger and confirmed: a joins b", true, true, 3, 12, small, large, 0, 0},
        {"b smaller and confirmed: b joins a", true, true, 3, 12, large, small, 0, 3},
        {"b new: a continues b", true, false, 3, 12, small, large, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackRig rig;
        CVAObjectTracker tracker(&rig.Context());
        auto a = Tracked(rig, c.a, c.aPoints, c.aConfirmed);
        auto b = Tracked(rig, c.b, c.bPoints, c.bConfirmed);
        b->SetMatchState(c.bState);
        EXPECT_EQ(tracker.ResolvePair(*b, *a), c.result);
    }
}

TEST(VAObjectTracker, ReshapeCutsTheBoxAndMovesCountsBetweenConfirmedObjects)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    // b reaches below a: its bottom is cut back to a's top.
    auto a = Tracked(rig, BoxAt(100, 140, 30, 60), 3, true);
    auto b = Tracked(rig, BoxAt(95, 100, 40, 80), 3, true);
    b->SetKind(2, 0);
    // A member nearer a moves over with its count; neither object is in match state 1.
    auto member = Tracked(rig, BoxAt(105, 150, 20, 40), 3, true);
    CVAObject* m = member.get();
    b->GetGroupMembers().Append(std::move(member));
    b->GetGroupMembers().Append(Tracked(rig, BoxAt(100, 100, 20, 40), 1, true)); // single point: deleted
    ASSERT_TRUE(tracker.Reshape(*b, *a));
    EXPECT_TRUE(Same(b->GetBox(), RECT{95, 100, 135, 140}));
    EXPECT_EQ(b->GetGroupMembers().GetCount(), 0);
    ASSERT_EQ(a->GetGroupMembers().GetCount(), 1);
    EXPECT_EQ(&a->GetGroupMembers().GetAt(0), m);
    EXPECT_EQ(b->GetPersonCount(), 1);
    EXPECT_EQ(a->GetPersonCount(), 2);

    // Equal top and bottom differences with a shared top and side: the rule does not apply.
    auto c = Tracked(rig, BoxAt(100, 100, 20, 40), 3, true);
    auto d = Tracked(rig, BoxAt(100, 100, 30, 40), 3, true);
    EXPECT_FALSE(tracker.Reshape(*d, *c));
}

TEST(VAObjectTracker, ReshapeEdgeTable)
{
    struct Case {
        RECT a, b, cut;
    };
    const Case cases[] = {
        // db < dt, a side difference smaller than dt: bottom to a's top.
        {RECT{100, 150, 130, 200}, RECT{98, 100, 132, 190}, RECT{98, 100, 132, 150}},
        // db < dt, both sides wide, right nearer: right to a's left.
        {RECT{100, 150, 130, 200}, RECT{0, 148, 200, 199}, RECT{0, 148, 100, 199}},
        // dt < db: top to a's bottom.
        {RECT{100, 100, 130, 150}, RECT{98, 110, 132, 200}, RECT{98, 150, 132, 200}},
    };
    for (const Case& c : cases) {
        TrackRig rig;
        CVAObjectTracker tracker(&rig.Context());
        auto a = Tracked(rig, c.a, 2, false);
        auto b = Tracked(rig, c.b, 2, false);
        EXPECT_TRUE(tracker.Reshape(*b, *a));
        const RECT got = b->GetBox();
        EXPECT_TRUE(Same(got, c.cut)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
    }
}

TEST(VAObjectTracker, SplitOffTakesTheObjectsPartOfTheDetection)
{
    struct Case {
        const char* name;
        RECT predicted, detection;
        RECT part;
        bool restAdded;
    };
    const Case cases[] = {
        // The part sits left and at the top: the left edge and top follow the detection.
        {"left", BoxAt(100, 100, 30, 60), RECT{102, 100, 170, 160}, RECT{102, 100, 132, 160}, true},
        // Right side: the right edge follows the detection.
        {"right", BoxAt(140, 100, 30, 60), RECT{80, 100, 168, 160}, RECT{138, 100, 168, 160}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackRig rig(10, 20, 40);
        CVAObjectTracker tracker(&rig.Context());
        auto s = Tracked(rig, c.predicted, 3, true);
        auto d = rig.MakeObject(c.detection);
        tracker.SplitOff(*s, *d);
        EXPECT_EQ(s->GetMatchState(), 3);
        EXPECT_EQ(s->GetTrace().GetCount(), 4);
        const RECT got = s->GetBox();
        EXPECT_TRUE(Same(got, c.part)) << got.left << "," << got.top << "," << got.right << "," << got.bottom;
        EXPECT_EQ(d->GetTrace().GetCount(), c.restAdded ? 2 : 1);
    }
}

TEST(VAObjectTracker, SplitGroupConditions)
{
    struct Case {
        const char* name;
        int olderWidth;  // the group's width over its older five points (growth when below 40)
        RECT first;      // the first candidate
        DWORD detection; // "DetectionType"
        int newestWidth; // the group's newest box (40 x 40: size score 2)
        int newestHeight;
        bool applies;
    };
    const Case cases[] = {
        {"splits", 30, RECT{100, 100, 120, 140}, 1, 40, 40, true},
        {"no growth", 40, RECT{100, 100, 120, 140}, 1, 40, 40, false},
        {"first candidate outside", 30, RECT{60, 100, 80, 140}, 1, 40, 40, false},
        {"first candidate not person-sized", 30, RECT{100, 100, 108, 140}, 1, 40, 40, false},
        {"vehicles wanted", 30, RECT{100, 100, 120, 140}, 3, 40, 40, false},
        {"first candidate too large a part", 30, RECT{100, 100, 130, 140}, 1, 40, 40, false},
        {"group not large", 28, RECT{100, 100, 120, 130}, 1, 36, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackRig rig(10, 20, 40, {{"DetectionType", c.detection}});
        CVAObjectTracker tracker(&rig.Context());
        const RECT older = BoxAt(100, 100, c.olderWidth, c.newestHeight);
        const RECT newest = BoxAt(100, 100, c.newestWidth, c.newestHeight);
        auto o = Tracked(rig, older, 5, true);
        o->SetKind(2, 0);
        for (int i = 0; i < 5; ++i) {
            o->GetTrace().AddPoint(CVATracePoint(&rig.Context(), rig.Context().GetFrameTime() + 10 + i,
                                                 rig.Context().GetProcessedFrames(), &newest, FALSE));
        }
        o->GetTrace().Predict();
        // The group is on one side of a line (rule 1) and has been in an area since its start
        // (rule 2).
        o->GetRuleState(1, TRUE)->m_state = 0;
        o->GetRuleState(1, FALSE)->m_lastSeenTime = 1234;
        o->GetRuleState(2, TRUE)->m_state = 1;
        o->GetRuleState(2, FALSE)->m_startTime = 777;
        const int groupColour = o->GetColourIndex();
        const int groupStart = o->GetTrace().GetStart().GetId();
        const int groupPoints = o->GetTrace().GetCount();
        auto c1 = rig.MakeObject(c.first);
        rig.Tick();
        auto c2 = rig.MakeObject(BoxAt(120, 100, 20, 40));
        const int ownColour = c2->GetColourIndex();
        const int ownStart = c2->GetTrace().GetStart().GetId();
        ASSERT_NE(ownColour, groupColour);
        ASSERT_NE(ownStart, groupStart);
        o->GetCandidates().Append(*c1);
        o->GetCandidates().Append(*c2);
        EXPECT_EQ(tracker.SplitGroup(*o), c.applies ? TRUE : FALSE);
        if (c.applies) {
            // The group keeps the first part and goes on as itself: its colour, its history and its
            // rule states. The person leaving (the second candidate) takes the rest of the count
            // and an identity of its own: its colour, its one point as trace and start, and copies
            // of the rule states the group carried it in.
            EXPECT_TRUE(Same(o->GetBox(), c.first));
            EXPECT_EQ(c1->GetMatchState(), 2);
            EXPECT_EQ(o->GetColourIndex(), groupColour);
            EXPECT_EQ(o->GetTrace().GetStart().GetId(), groupStart);
            EXPECT_EQ(o->GetTrace().GetCount(), groupPoints + 1);
            EXPECT_EQ(c2->GetColourIndex(), ownColour);
            EXPECT_EQ(c2->GetTrace().GetCount(), 1);
            EXPECT_EQ(c2->GetTrace().GetStart().GetId(), ownStart);
            EXPECT_EQ(c2->GetClassification(), CVAObject::Confirmed);
            EXPECT_EQ(c2->GetMatchState(), 5);
            EXPECT_EQ(o->GetPersonCount(), 1);
            EXPECT_EQ(c2->GetPersonCount(), 1);
            for (CVAObject* holder : {o.get(), c2.get()}) {
                const CVAObjectRuleState* side = holder->GetRuleState(1, FALSE);
                const CVAObjectRuleState* stay = holder->GetRuleState(2, FALSE);
                ASSERT_NE(side, nullptr);
                ASSERT_NE(stay, nullptr);
                EXPECT_EQ(side->m_state, 0);
                EXPECT_EQ(side->m_lastSeenTime, 1234);
                EXPECT_EQ(stay->m_state, 1);
                EXPECT_EQ(stay->m_startTime, 777);
            }
            EXPECT_NE(c2->GetRuleState(1, FALSE), o->GetRuleState(1, FALSE));
        } else {
            EXPECT_EQ(c1->GetMatchState(), 0);
            EXPECT_EQ(c2->GetMatchState(), 0);
        }
    }
}

TEST(VAObjectTracker, PairSplitContinuesTheMoreEstablishedTrace)
{
    TrackRig rig;
    CVAObjectTracker tracker(&rig.Context());
    rig.Current().Append(Tracked(rig, BoxAt(100, 100, 20, 40), 4, true));  // young
    rig.Current().Append(Tracked(rig, BoxAt(112, 100, 20, 40), 12, true)); // established
    CVAObject& s = rig.Current().GetAt(0);
    CVAObject& s2 = rig.Current().GetAt(1);
    const int established = s2.GetColourIndex();
    auto d = rig.MakeObject(BoxAt(100, 100, 32, 40));
    ASSERT_TRUE(tracker.PairSplit(*d, s, s2));
    // d continues s2 and holds s (confirmed) as its member, with both counts.
    EXPECT_EQ(d->GetColourIndex(), established);
    EXPECT_EQ(s2.GetMatchState(), 2);
    ASSERT_EQ(d->GetGroupMembers().GetCount(), 1);
    EXPECT_EQ(&d->GetGroupMembers().GetAt(0), &s);
    EXPECT_EQ(d->GetPersonCount(), 2);
    EXPECT_EQ(d->GetMatchState(), 5);
    EXPECT_EQ(rig.Current().GetCount(), 1); // s left the current set for d's group

    // Vehicles wanted: the rule does not apply.
    TrackRig cars(10, 20, 40, {{"DetectionType", 3}});
    CVAObjectTracker carTracker(&cars.Context());
    auto a = Tracked(cars, BoxAt(100, 100, 20, 40), 4, true);
    auto b = Tracked(cars, BoxAt(112, 100, 20, 40), 12, true);
    auto e = cars.MakeObject(BoxAt(100, 100, 32, 40));
    EXPECT_FALSE(carTracker.PairSplit(*e, *a, *b));
}
