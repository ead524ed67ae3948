// Tracking scenarios: people and vehicles walking through a 352 x 240 analysis frame at 10 frames a
// second, fed to the overlap tracker as the detector would see them (boxes that touch come as one
// blob). Each scenario checks identities (colour index and continuing traces), group counts, the
// hand-over to the missing set and the classification.
#include "analytics/track/va_object_tracker.h"

#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "tests/support/va_track_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

namespace va_tracking_scenarios_test {

using reelo::test::BoxAt;
using reelo::test::ConfirmedPersons;
using reelo::test::DescribeObjects;
using reelo::test::TrackRig;

// One moving thing: its box at frame `from`, its step per frame, and the frames [from, to) in which
// the detector sees it.
struct Walker {
    int left, top, width, height;
    int dx, dy;
    int from, to;
};

bool Touch(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// The detections of a frame: every visible walker's box, boxes that overlap joined into one.
std::vector<RECT> Detections(const std::vector<Walker>& walkers, int frame)
{
    std::vector<RECT> boxes;
    for (const Walker& w : walkers) {
        if (frame >= w.from && frame < w.to) {
            const int steps = frame - w.from;
            boxes.push_back(BoxAt(w.left + steps * w.dx, w.top + steps * w.dy, w.width, w.height));
        }
    }
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < boxes.size() && !joined; ++i) {
            for (size_t j = i + 1; j < boxes.size() && !joined; ++j) {
                if (Touch(boxes[i], boxes[j])) {
                    boxes[i] = RECT{
                        std::min(boxes[i].left, boxes[j].left), std::min(boxes[i].top, boxes[j].top),
                        std::max(boxes[i].right, boxes[j].right), std::max(boxes[i].bottom, boxes[j].bottom)};
                    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
                    joined = true;
                }
            }
        }
    }
    return boxes;
}

// The colour indices of the tracked objects and of their group members.
std::multiset<int> Colours(const CVAObjectSet& set)
{
    std::multiset<int> colours;
    for (int i = 0; i < set.GetCount(); ++i) {
        colours.insert(set.GetAt(i).GetColourIndex());
        const CVAObjectSet& members = set.GetAt(i).GetGroupMembers();
        for (int m = 0; m < members.GetCount(); ++m) {
            colours.insert(members.GetAt(m).GetColourIndex());
        }
    }
    return colours;
}

// The tracked object whose newest box lies nearest to x (centre), or null.
const CVAObject* NearestTo(const CVAObjectSet& set, int x)
{
    const CVAObject* best = nullptr;
    int distance = 0;
    for (int i = 0; i < set.GetCount(); ++i) {
        const RECT box = set.GetAt(i).GetBox();
        const int d = std::abs((box.left + box.right) / 2 - x);
        if (best == nullptr || d < distance) {
            best = &set.GetAt(i);
            distance = d;
        }
    }
    return best;
}

class TrackingScenario : public testing::Test {
protected:
    // Runs frames [from, to) of the walkers; the log keeps every frame's objects for a failure.
    void Run(const std::vector<Walker>& walkers, int from, int to)
    {
        for (int frame = from; frame < to; ++frame) {
            m_rig.RunFrame(m_tracker, Detections(walkers, frame));
            m_log += "frame " + std::to_string(frame) + "\n" + DescribeObjects(m_rig.Current());
        }
    }
    std::string Log() const { return m_log; }

    TrackRig m_rig;
    CVAObjectTracker m_tracker{&m_rig.Context()};
    std::string m_log;
};

} // namespace va_tracking_scenarios_test

using namespace va_tracking_scenarios_test;

TEST_F(TrackingScenario, TwoPeopleCrossing)
{
    // A walks right from x = 40, B left from x = 292; they meet near the middle around frame 20
    // and part again after it.
    const std::vector<Walker> walkers = {
        {40, 100, 20, 40, 6, 0, 0, 45},
        {292, 104, 20, 40, -6, 0, 0, 45},
    };
    Run(walkers, 0, 12);
    ASSERT_EQ(m_rig.Current().GetCount(), 2) << Log();
    ASSERT_EQ(ConfirmedPersons(m_rig.Current()), 2) << Log();
    const int colourA = NearestTo(m_rig.Current(), 100)->GetColourIndex();
    const int colourB = NearestTo(m_rig.Current(), 250)->GetColourIndex();
    ASSERT_NE(colourA, colourB);

    Run(walkers, 12, 45);
    // Apart again: both identities are tracked, nobody was lost or counted twice.
    EXPECT_EQ(m_rig.Missing().GetCount(), 0) << Log();
    EXPECT_EQ(ConfirmedPersons(m_rig.Current()), 2) << Log();
    EXPECT_EQ(Colours(m_rig.Current()), (std::multiset<int>{colourA, colourB})) << Log();
    // Each kept its own way: A is on the right now, B on the left.
    ASSERT_EQ(m_rig.Current().GetCount(), 2) << Log();
    EXPECT_EQ(NearestTo(m_rig.Current(), 300)->GetColourIndex(), colourA) << Log();
    EXPECT_EQ(NearestTo(m_rig.Current(), 40)->GetColourIndex(), colourB) << Log();
}

TEST_F(TrackingScenario, MergeThenSplit)
{
    // A stands at x = 150; B comes from the right, stands overlapping A by 6 pixels for 10 frames,
    // then walks back to the right (and is still inside the picture at the end).
    const std::vector<Walker> walkers = {
        {150, 100, 20, 40, 0, 0, 0, 60},
        {250, 100, 20, 40, -6, 0, 0, 15}, // reaches x = 166 at frame 14
        {164, 100, 20, 40, 0, 0, 15, 25}, // overlapping A
        {170, 100, 20, 40, 4, 0, 25, 60}, // leaving, at x = 306 in the last frame
    };
    Run(walkers, 0, 10);
    ASSERT_EQ(m_rig.Current().GetCount(), 2) << Log();
    const std::multiset<int> colours = Colours(m_rig.Current());
    Run(walkers, 10, 24);
    // Merged: one object continues one of them and holds the other as its member.
    ASSERT_EQ(m_rig.Current().GetCount(), 1) << Log();
    const CVAObject& group = m_rig.Current().GetAt(0);
    EXPECT_EQ(group.GetCount(0), 2) << Log();
    EXPECT_EQ(group.GetGroupMembers().GetCount(), 1) << Log();
    EXPECT_EQ(Colours(m_rig.Current()), colours) << Log();
    Run(walkers, 24, 60);
    // Apart again: both identities, one person each. (Which identity stays with A depends on where
    // the member's predicted box drifted while it was held: its prediction goes on with the motion
    // it had when it joined.)
    ASSERT_EQ(m_rig.Current().GetCount(), 2) << Log();
    EXPECT_EQ(ConfirmedPersons(m_rig.Current()), 2) << Log();
    EXPECT_EQ(Colours(m_rig.Current()), colours) << Log();
    EXPECT_EQ(m_rig.Missing().GetCount(), 0) << Log();
}

TEST_F(TrackingScenario, LeavingAndReturningWithinTheMissLimit)
{
    // A walks right, vanishes behind something for 22 frames at x = 100, and appears again where
    // it vanished.
    const std::vector<Walker> walkers = {
        {40, 100, 20, 40, 4, 0, 0, 15},
        {100, 100, 20, 40, 0, 0, 37, 50},
    };
    Run(walkers, 0, 15);
    ASSERT_EQ(m_rig.Current().GetCount(), 1) << Log();
    const CVAObject& person = m_rig.Current().GetAt(0);
    ASSERT_EQ(person.GetClassification(), CVAObject::Confirmed) << Log();
    const int colour = person.GetColourIndex();
    const int points = person.GetTrace().GetCount();
    const int startFrame = person.GetTrace().GetStart().GetId();

    Run(walkers, 15, 37);
    EXPECT_EQ(m_rig.Current().GetCount(), 0) << Log();
    ASSERT_EQ(m_rig.Missing().GetCount(), 1) << Log();
    EXPECT_EQ(m_rig.Missing().GetAt(0).GetColourIndex(), colour);

    Run(walkers, 37, 50);
    EXPECT_EQ(m_rig.Missing().GetCount(), 0) << Log();
    ASSERT_EQ(m_rig.Current().GetCount(), 1) << Log();
    const CVAObject& back = m_rig.Current().GetAt(0);
    EXPECT_EQ(back.GetColourIndex(), colour) << Log();
    EXPECT_EQ(back.GetTrace().GetStart().GetId(), startFrame) << Log();
    EXPECT_GT(back.GetTrace().GetCount(), points) << Log();
    EXPECT_EQ(back.GetClassification(), CVAObject::Confirmed) << Log();
    EXPECT_EQ(back.GetPersonCount(), 1) << Log();
}

TEST_F(TrackingScenario, GoneLongerThanTheMissLimitComesBackAsSomeoneNew)
{
    const std::vector<Walker> walkers = {
        {100, 100, 20, 40, 0, 0, 0, 15},
        {100, 100, 20, 40, 0, 0, 60, 62},
    };
    Run(walkers, 0, 15);
    ASSERT_EQ(m_rig.Current().GetCount(), 1) << Log();
    const int startFrame = m_rig.Current().GetAt(0).GetTrace().GetStart().GetId();
    Run(walkers, 15, 60);
    EXPECT_EQ(m_rig.Missing().GetCount(), 0) << Log();
    EXPECT_EQ(m_rig.Current().GetCount(), 0) << Log();
    Run(walkers, 60, 62);
    ASSERT_EQ(m_rig.Current().GetCount(), 1) << Log();
    EXPECT_NE(m_rig.Current().GetAt(0).GetTrace().GetStart().GetId(), startFrame);
}

TEST_F(TrackingScenario, GroupOfThreeEnteringTogether)
{
    // Three people side by side enter as one blob, walk down together, then spread out. The blob
    // is counted as a group (its size says two or more); when it parts, the group continues with
    // the middle person and the other two become people of their own.
    const std::vector<Walker> walkers = {
        {120, 40, 66, 40, 0, 3, 0, 20},
        {110, 100, 20, 40, -4, 1, 20, 50},
        {143, 100, 20, 40, 0, 2, 20, 50},
        {176, 100, 20, 40, 4, 1, 20, 50},
    };
    Run(walkers, 0, 20);
    ASSERT_EQ(m_rig.Current().GetCount(), 1) << Log();
    const CVAObject& group = m_rig.Current().GetAt(0);
    EXPECT_EQ(group.GetClassification(), CVAObject::Confirmed) << Log();
    EXPECT_GE(group.GetCount(0), 2) << Log();
    const int colour = group.GetColourIndex();
    Run(walkers, 20, 50);
    EXPECT_EQ(m_rig.Current().GetCount(), 3) << Log();
    EXPECT_EQ(ConfirmedPersons(m_rig.Current()), 3) << Log();
    EXPECT_EQ(Colours(m_rig.Current()).count(colour), 1u) << Log();
    EXPECT_EQ(NearestTo(m_rig.Current(), 153)->GetColourIndex(), colour) << Log();
}

TEST(TrackingVehicles, CarAndPersonSideBySide)
{
    // Persons and vehicles wanted: a car (90 x 50) drives right beside a person walking right.
    TrackRig rig(10, 20, 40, {{"DetectionType", 3}});
    CVAObjectTracker tracker(&rig.Context());
    const std::vector<Walker> walkers = {
        {40, 60, 90, 50, 5, 0, 0, 30},
        {60, 150, 20, 40, 3, 0, 0, 30},
    };
    std::string log;
    std::set<int> carColours;
    std::set<int> personColours;
    for (int frame = 0; frame < 30; ++frame) {
        rig.RunFrame(tracker, Detections(walkers, frame));
        log += "frame " + std::to_string(frame) + "\n" + DescribeObjects(rig.Current());
        if (frame >= 2) {
            ASSERT_EQ(rig.Current().GetCount(), 2) << log;
            for (int i = 0; i < 2; ++i) {
                const CVAObject& o = rig.Current().GetAt(i);
                (o.GetBox().bottom - o.GetBox().top > 45 ? carColours : personColours)
                    .insert(o.GetColourIndex());
            }
        }
    }
    EXPECT_EQ(carColours.size(), 1u) << log;
    EXPECT_EQ(personColours.size(), 1u) << log;
    for (int i = 0; i < 2; ++i) {
        const CVAObject& o = rig.Current().GetAt(i);
        EXPECT_EQ(o.GetClassification(), CVAObject::Confirmed) << log;
        if (carColours.count(o.GetColourIndex()) != 0) {
            EXPECT_EQ(o.GetKind(), CVAObject::KindVehicle) << log;
            EXPECT_EQ(o.GetVehicleCount(), 1) << log;
        } else {
            EXPECT_EQ(o.GetKind(), CVAObject::KindPersons) << log;
            EXPECT_EQ(o.GetPersonCount(), 1) << log;
        }
    }
}

namespace va_tracking_scenarios_test {

// Every object reachable from the set (group members included), each once.
void CollectAll(const CVAObjectSet& set, std::vector<const CVAObject*>& out)
{
    for (int i = 0; i < set.GetCount(); ++i) {
        out.push_back(&set.GetAt(i));
        CollectAll(set.GetAt(i).GetGroupMembers(), out);
    }
}

} // namespace va_tracking_scenarios_test

TEST_F(TrackingScenario, CrowdKeepsEveryObjectInOnePlace)
{
    // Sixteen people wander (a fixed pseudo-random walk), meeting, merging and parting again; after
    // every frame each object is held by exactly one set or group, and the candidate lists are
    // empty (nothing refers to a detection that collection deleted).
    unsigned seed = 7;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<unsigned>(range));
    };
    struct Person {
        int x, y, dx, dy;
    };
    std::vector<Person> people;
    for (int i = 0; i < 16; ++i) {
        people.push_back(Person{40 + next(260), 30 + next(160), next(9) - 4, next(5) - 2});
    }
    for (int frame = 0; frame < 400; ++frame) {
        std::vector<Walker> walkers;
        for (Person& p : people) {
            if (next(10) == 0) {
                p.dx = next(9) - 4;
                p.dy = next(5) - 2;
            }
            p.x = std::clamp(p.x + p.dx, 30, 300);
            p.y = std::clamp(p.y + p.dy, 30, 170);
            if (next(20) != 0) { // now and then someone is not detected
                walkers.push_back(Walker{p.x, p.y, 20, 40, 0, 0, frame, frame + 1});
            }
        }
        m_rig.RunFrame(m_tracker, Detections(walkers, frame));
        std::vector<const CVAObject*> all;
        CollectAll(m_rig.Current(), all);
        CollectAll(m_rig.Missing(), all);
        CollectAll(*m_rig.Context().GetPreviousObjects(), all);
        CollectAll(m_rig.Detections(), all);
        CollectAll(m_tracker.GetUnmatched(), all);
        std::set<const CVAObject*> distinct(all.begin(), all.end());
        ASSERT_EQ(distinct.size(), all.size()) << "frame " << frame;
        for (const CVAObject* o : all) {
            ASSERT_TRUE(o->GetCandidates().IsEmpty()) << "frame " << frame;
        }
        ASSERT_LE(m_rig.Current().GetCount(), 40) << "frame " << frame;
        EXPECT_EQ(m_rig.Detections().GetCount(), 0);
        EXPECT_EQ(m_tracker.GetUnmatched().GetCount(), 0);
        EXPECT_EQ(m_rig.Context().GetPreviousObjects()->GetCount(), 0);
    }
    EXPECT_GT(ConfirmedPersons(m_rig.Current()), 0);
}
