// The object set's list operations the trackers build on: candidates in score order, collection of
// a frame's objects by match state, the missing set's hand-over, contained objects, life decay and
// the members' update. Every object lives in exactly one owning set; the sanitizer build checks that
// nothing is used after an operation deleted it.
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_pair_measure.h"
#include "analytics/model/va_object_set.h"
#include "tests/support/va_track_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace va_object_set_list_test {

using reelo::test::BoxAt;
using reelo::test::TrackRig;

// A person-sized object at (x, y), confirmed with one person when asked.
std::unique_ptr<CVAObject> Person(TrackRig& rig, int x, int y, bool confirmed)
{
    auto object = rig.MakeObject(BoxAt(x, y, 20, 40));
    if (confirmed) {
        object->SetClassification(CVAObject::Confirmed);
        object->SetKind(1, 0);
    }
    return object;
}

// A lost, confirmed person with its missing countdown running.
std::unique_ptr<CVAObject> LostPerson(TrackRig& rig, int x, int y)
{
    auto object = Person(rig, x, y, true);
    object->SetClassification(CVAObject::Lost);
    object->StartMissing();
    return object;
}

std::vector<CVAObject*> Entries(const CVAObjectRefList& list)
{
    return std::vector<CVAObject*>(list.begin(), list.end());
}

} // namespace va_object_set_list_test

using namespace va_object_set_list_test;

TEST(VAObjectSetList, SortByScorePutsConfirmedFirstAmongEqualScores)
{
    TrackRig rig;
    auto tracked = Person(rig, 100, 100, true);
    tracked->UpdateTracking(); // the predicted box is the newest one
    // Two candidates covering the same part of the predicted box (equal scores), the new one first,
    // and one covering more.
    auto lowNew = rig.MakeObject(BoxAt(110, 100, 20, 40));
    auto lowConfirmed = Person(rig, 110, 100, true);
    auto high = rig.MakeObject(BoxAt(102, 100, 20, 40));
    CVAObjectSet set(&rig.Context());
    CVAObject* pointers[] = {lowNew.get(), lowConfirmed.get(), high.get()};
    set.Append(std::move(lowNew));
    set.Append(std::move(lowConfirmed));
    set.Append(std::move(high));

    CVAObjectRefList candidates;
    EXPECT_EQ(set.CollectCandidates(*tracked, candidates), 3);
    EXPECT_EQ(Entries(candidates), (std::vector<CVAObject*>{pointers[2], pointers[1], pointers[0]}));
    EXPECT_DOUBLE_EQ(pointers[0]->GetMatchRecord()->GetScore(), 1.5);
    EXPECT_DOUBLE_EQ(pointers[1]->GetMatchRecord()->GetScore(), 1.5);
    EXPECT_DOUBLE_EQ(pointers[2]->GetMatchRecord()->GetScore(), 1.9);
    EXPECT_DOUBLE_EQ(pointers[2]->GetMatchRecord()->GetDistance(), 2.0);
    // The set still owns all three; the list only refers to them.
    EXPECT_EQ(set.GetCount(), 3);
}

TEST(VAObjectSetList, CandidatesLieWithinTheGrownPredictedBox)
{
    TrackRig rig;
    auto tracked = Person(rig, 100, 100, false);
    tracked->UpdateTracking();
    const int tolerance = tracked->GetTrace().GetPredicted().GetTolerance();
    ASSERT_GT(tolerance, 0);
    ASSERT_LT(tolerance, 20); // narrower than the box: the box is not grown horizontally
    CVAObjectSet set(&rig.Context());
    set.Append(rig.MakeObject(BoxAt(121, 100, 20, 40))); // just right of the box
    set.Append(rig.MakeObject(BoxAt(119, 100, 20, 40))); // overlaps by one column
    set.Append(rig.MakeObject(BoxAt(100, 141, 20, 40))); // just below
    set.Append(rig.MakeObject(BoxAt(10, 10, 20, 40)));   // far away
    CVAObjectRefList candidates;
    EXPECT_EQ(set.CollectCandidates(*tracked, candidates), 1);
    EXPECT_EQ(&candidates.GetAt(0), &set.GetAt(1));

    // A thin tracked box grows to the tolerance: by the excess on both sides.
    auto thin = rig.MakeObject(BoxAt(200, 100, 2, 40));
    thin->UpdateTracking();
    CVAObjectSet near(&rig.Context());
    near.Append(rig.MakeObject(BoxAt(202 + tolerance - 2 - 1, 100, 5, 40)));
    near.Append(rig.MakeObject(BoxAt(202 + tolerance - 2 + 1, 100, 5, 40)));
    CVAObjectRefList thinCandidates;
    EXPECT_EQ(near.CollectCandidates(*thin, thinCandidates), 1);
}

TEST(VAObjectSetList, AddMissingHandsTheCountdownToAnObjectAlreadyThere)
{
    TrackRig rig;
    CVAObjectSet& missing = rig.Missing();
    auto waiting = LostPerson(rig, 100, 100);
    waiting->SetMissingCountdown(3);
    CVAObject* listed = waiting.get();
    missing.AddMissing(std::move(waiting));

    struct Case {
        RECT box;
        bool handedOver;
    };
    const Case cases[] = {
        {BoxAt(102, 102, 16, 36), true},  // inside
        {BoxAt(100, 104, 20, 40), true},  // covered 90 %
        {BoxAt(100, 110, 20, 40), false}, // covered 75 %
        {BoxAt(200, 100, 20, 40), false}, // elsewhere
    };
    int countdown = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.left << "," << c.box.top);
        const int before = missing.GetCount();
        auto newcomer = LostPerson(rig, c.box.left, c.box.top);
        newcomer->SetMissingCountdown(++countdown);
        missing.AddMissing(std::move(newcomer));
        if (c.handedOver) {
            EXPECT_EQ(missing.GetCount(), before);
            EXPECT_EQ(listed->GetMissingCountdown(), countdown);
        } else {
            EXPECT_EQ(missing.GetCount(), before + 1);
            EXPECT_EQ(missing.GetAt(before).GetMissingCountdown(), countdown);
        }
    }
}

TEST(VAObjectSetList, CollectFromRoutesEveryMatchState)
{
    TrackRig rig;
    CVAObjectSet source(&rig.Context());
    CVAObjectSet next(&rig.Context());
    struct Case {
        int state;
        bool lost;
        bool canWait;
        const char* where; // "next", "missing" or "gone"
    };
    const Case cases[] = {
        {0, false, false, "next"}, {1, false, false, "next"},  {3, false, false, "next"},
        {4, false, false, "next"}, {5, false, false, "next"},  {6, false, false, "next"},
        {2, false, false, "gone"}, {0, true, true, "missing"}, {0, true, false, "gone"},
    };
    std::vector<int> colours;
    int x = 30;
    for (const Case& c : cases) {
        auto object = c.lost ? LostPerson(rig, x, 100) : Person(rig, x, 100, true);
        if (c.lost && !c.canWait) {
            object->SetMissingCountdown(0);
        }
        object->SetMatchState(c.state);
        colours.push_back(object->GetColourIndex());
        source.Append(std::move(object));
        x += 30;
    }
    next.CollectFrom(source);
    EXPECT_EQ(source.GetCount(), 0);
    int inNext = 0;
    int inMissing = 0;
    for (const Case& c : cases) {
        const std::string where = c.where;
        inNext += where == "next" ? 1 : 0;
        inMissing += where == "missing" ? 1 : 0;
    }
    ASSERT_EQ(next.GetCount(), inNext);
    ASSERT_EQ(rig.Missing().GetCount(), inMissing);
    for (int i = 0; i < inNext; ++i) {
        EXPECT_EQ(next.GetAt(i).GetColourIndex(), colours[static_cast<size_t>(i)]); // order kept
    }
    EXPECT_EQ(rig.Missing().GetAt(0).GetColourIndex(), colours[7]);
}

TEST(VAObjectSetList, CollectFromSettlesGroupMembers)
{
    TrackRig rig;
    CVAObjectSet source(&rig.Context());
    CVAObjectSet next(&rig.Context());
    auto group = Person(rig, 100, 100, true);
    group->SetKind(4, 0); // a counted group of four
    CVAObjectSet& members = group->GetGroupMembers();
    auto taken = Person(rig, 100, 100, true); // match state 1: joins the next set, takes its count
    taken->SetMatchState(1);
    auto left = Person(rig, 120, 100, true); // 6: the same
    left->SetMatchState(6);
    auto lost = LostPerson(rig, 140, 100);       // lost: to the missing set, its count leaves the group
    auto consumed = Person(rig, 100, 110, true); // 2: deleted, its own member stays in the group
    consumed->SetMatchState(2);
    consumed->GetGroupMembers().Append(Person(rig, 104, 110, false));
    CVAObject* inner = &consumed->GetGroupMembers().GetAt(0);
    auto staying = Person(rig, 110, 100, false); // 0: stays
    CVAObject* stayingPointer = staying.get();
    members.Append(std::move(taken));
    members.Append(std::move(left));
    members.Append(std::move(lost));
    members.Append(std::move(consumed));
    members.Append(std::move(staying));
    source.Append(std::move(group));

    next.CollectFrom(source);
    ASSERT_EQ(next.GetCount(), 3); // the taken member, the departing one, then the group
    CVAObject& settled = next.GetAt(2);
    EXPECT_EQ(settled.GetPersonCount(), 1);
    ASSERT_EQ(settled.GetGroupMembers().GetCount(), 2);
    EXPECT_EQ(&settled.GetGroupMembers().GetAt(0), stayingPointer);
    EXPECT_EQ(&settled.GetGroupMembers().GetAt(1), inner);
    EXPECT_EQ(rig.Missing().GetCount(), 1);
}

TEST(VAObjectSetList, LostObjectsHandTheirMembersOn)
{
    TrackRig rig;
    CVAObjectSet source(&rig.Context());
    CVAObjectSet next(&rig.Context());
    auto lost = LostPerson(rig, 100, 100);
    lost->GetGroupMembers().Append(Person(rig, 100, 100, true));
    auto consumedMember = Person(rig, 110, 100, true);
    consumedMember->SetMatchState(2);
    lost->GetGroupMembers().Append(std::move(consumedMember));
    source.Append(std::move(lost));
    next.CollectFrom(source);
    EXPECT_EQ(next.GetCount(), 1); // the member
    ASSERT_EQ(rig.Missing().GetCount(), 1);
    EXPECT_EQ(rig.Missing().GetAt(0).GetGroupMembers().GetCount(), 0);
}

TEST(VAObjectSetList, RemoveContained)
{
    struct Case {
        const char* name;
        bool innerConfirmed;
        bool outerConfirmed;
        int outerKind;
        int innerLife;
        int outerLife;
        // What is left: "both", "outer", "inner"; and the inner object's life.
        const char* left;
        int innerLifeAfter;
    };
    const Case cases[] = {
        {"unconfirmed inner goes", false, true, 1, 10, 10, "outer", 0},
        {"unconfirmed outer goes", true, false, 1, 10, 10, "inner", 10},
        {"weaker outer of the same kind goes", true, true, 1, 40, 20, "inner", 40},
        {"stronger outer stays, inner loses life", true, true, 1, 20, 40, "both", 19},
        {"other kind stays", true, true, 2, 40, 20, "both", 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackRig rig;
        CVAObjectSet set(&rig.Context());
        auto inner = Person(rig, 105, 105, c.innerConfirmed);
        auto outer = rig.MakeObject(BoxAt(100, 100, 30, 50));
        // The life score needs typical sizes that fit the cell: person-sized traces.
        if (c.outerConfirmed) {
            outer->SetClassification(CVAObject::Confirmed);
            outer->SetKind(c.outerKind == 1 ? 1 : 0, c.outerKind == 2 ? 1 : 0);
        }
        inner->SetLife(c.innerLife);
        outer->SetLife(c.outerLife);
        CVAObject* innerPointer = inner.get();
        CVAObject* outerPointer = outer.get();
        set.Append(std::move(inner));
        set.Append(std::move(outer));
        set.RemoveContained();
        const std::string left = c.left;
        if (left == "both") {
            ASSERT_EQ(set.GetCount(), 2);
            EXPECT_EQ(innerPointer->GetLife(), c.innerLifeAfter);
        } else if (left == "outer") {
            ASSERT_EQ(set.GetCount(), 1);
            EXPECT_EQ(&set.GetAt(0), outerPointer);
        } else {
            ASSERT_EQ(set.GetCount(), 1);
            EXPECT_EQ(&set.GetAt(0), innerPointer);
            EXPECT_EQ(innerPointer->GetLife(), c.innerLifeAfter);
        }
    }
}

TEST(VAObjectSetList, RemovedObjectsKeepTheirConfirmedMembersClearOfObstacles)
{
    TrackRig rig;
    CVAObjectSet set(&rig.Context());
    auto inner = Person(rig, 105, 105, false);
    inner->GetGroupMembers().Append(Person(rig, 105, 105, true));  // kept
    inner->GetGroupMembers().Append(Person(rig, 110, 105, false)); // unconfirmed: deleted
    inner->GetGroupMembers().Append(Person(rig, 0, 105, true));    // at the border: deleted
    CVAObject* kept = &inner->GetGroupMembers().GetAt(0);
    set.Append(std::move(inner));
    // A confirmed vehicle round them: the kept member, inside it too, only loses life.
    auto outer = rig.MakeObject(BoxAt(100, 100, 30, 50));
    outer->SetClassification(CVAObject::Confirmed);
    outer->SetKind(0, 1);
    set.Append(std::move(outer));
    set.RemoveContained();
    ASSERT_EQ(set.GetCount(), 2);
    EXPECT_EQ(&set.GetAt(1), kept);
    EXPECT_EQ(kept->GetLife(), 9);
}

TEST(VAObjectSetList, DecayAndReleaseByLife)
{
    TrackRig rig;
    CVAObjectSet set(&rig.Context());
    auto living = Person(rig, 100, 100, true);
    living->SetLife(5);
    auto dyingMember = Person(rig, 100, 100, true);
    dyingMember->SetLife(1);
    living->GetGroupMembers().Append(std::move(dyingMember));
    living->GetGroupMembers().Append(Person(rig, 110, 100, true)); // life 10 -> 9
    set.Append(std::move(living));

    auto dead = Person(rig, 200, 100, true);
    dead->SetLife(1);
    auto alive = Person(rig, 200, 100, false); // positive life score: joins the set
    auto confirmedDead = Person(rig, 220, 100, true);
    confirmedDead->SetLife(1); // no life score: confirmed and clear, to the missing set
    auto unconfirmedDead = Person(rig, 240, 100, false);
    unconfirmedDead->SetLife(1); // deleted
    CVAObject* alivePointer = alive.get();
    dead->GetGroupMembers().Append(std::move(alive));
    dead->GetGroupMembers().Append(std::move(confirmedDead));
    dead->GetGroupMembers().Append(std::move(unconfirmedDead));
    set.Append(std::move(dead));

    set.Decay();
    ASSERT_EQ(set.GetCount(), 2);
    EXPECT_EQ(set.GetAt(0).GetLife(), 4);
    ASSERT_EQ(set.GetAt(0).GetGroupMembers().GetCount(), 1);
    EXPECT_EQ(set.GetAt(0).GetGroupMembers().GetAt(0).GetLife(), 9);
    EXPECT_EQ(&set.GetAt(1), alivePointer);
    EXPECT_EQ(alivePointer->GetLife(), 9); // decayed once, not again after joining
    EXPECT_EQ(rig.Missing().GetCount(), 1);
}

TEST(VAObjectSetList, MembersConfirmedWithTheirGroupAddTheirCounts)
{
    TrackRig rig;
    CVAObjectSet set(&rig.Context());
    auto group = Person(rig, 100, 100, false);
    auto mature = Person(rig, 100, 100, false); // confirmed by this update
    auto young = Person(rig, 110, 100, false);  // stays new
    // Eight frames later the group and one member have traces long enough to be confirmed.
    const RECT box = BoxAt(100, 100, 20, 40);
    for (int i = 0; i < 8; ++i) {
        rig.Tick();
        for (CVAObject* object : {group.get(), mature.get()}) {
            object->GetTrace().AddPoint(CVATracePoint(&rig.Context(), rig.Context().GetFrameTime(),
                                                      rig.Context().GetProcessedFrames(), &box, FALSE));
        }
    }
    CVAObject* g = group.get();
    group->GetGroupMembers().Append(std::move(mature));
    group->GetGroupMembers().Append(std::move(young));
    set.Append(std::move(group));

    set.UpdateAll();
    ASSERT_EQ(g->GetClassification(), CVAObject::Confirmed);
    EXPECT_EQ(g->GetGroupMembers().GetAt(0).GetClassification(), CVAObject::Confirmed);
    EXPECT_EQ(g->GetGroupMembers().GetAt(1).GetClassification(), CVAObject::New);
    EXPECT_EQ(g->GetCount(0), 2); // its own person and the confirmed member's
    // Members of a persons group are persons.
    EXPECT_EQ(g->GetGroupMembers().GetAt(1).GetKind(), CVAObject::KindPersons);

    // Already counted: a later update adds nothing again.
    rig.Tick();
    set.UpdateAll();
    EXPECT_EQ(g->GetCount(0), 2);
}

TEST(VAObjectSetList, MovingAndListingWholeSets)
{
    TrackRig rig;
    CVAObjectSet a(&rig.Context());
    CVAObjectSet b(&rig.Context());
    a.Append(Person(rig, 10, 10, false));
    b.Append(Person(rig, 50, 10, false));
    b.Append(Person(rig, 90, 10, false));
    CVAObjectRefList listed;
    listed.AppendAll(b);
    EXPECT_EQ(listed.GetCount(), 2);
    EXPECT_EQ(&listed.GetAt(1), &b.GetAt(1));
    CVAObject* moved = &b.GetAt(0);
    a.MoveAllFrom(b);
    EXPECT_EQ(b.GetCount(), 0);
    ASSERT_EQ(a.GetCount(), 3);
    EXPECT_EQ(&a.GetAt(1), moved);
    EXPECT_EQ(a.Find(*moved), 1);
    EXPECT_EQ(b.Find(*moved), -1);
    listed.RemoveAll();
    a.RemoveAll();
    EXPECT_EQ(a.GetCount(), 0);
}
