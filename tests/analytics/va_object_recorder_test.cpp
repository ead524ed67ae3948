// The recorder's side of detected objects: kinds and counts, classification, per-frame tracking,
// the missing countdown, life, similarity of detections, the rule-state slots, and an object built
// frame by frame that the player reads back from its "Region" element.
#include "analytics/model/va_object.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object_pair_measure.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/xml_element.h"
#include "core/registry_key.h"
#include "tests/support/va_fixtures.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>

namespace va_object_recorder_test {

// At 100 ms per frame this makes the time unit 100 ns; every frame advance in these tests adds
// exactly this amount, so n unseen frames read back as n x 100 ms from GetMissingMs.
constexpr LONGLONG kFrame = 1000000; // 100 ms: one frame at 10 fps

// A 704 x 480 channel at 10 fps and 100 ms intervals, mature time 500 ms, miss threshold 3 s; the
// landscape has no model: every place expects a 40 x 80 object (window 20..60 x 40..120, step
// tolerance 24).
std::unique_ptr<CVAContext> MakeContext(int segmentation = 1)
{
    // Each call builds a fresh document and context, so a test that edits the config changes only
    // its own context.
    CXmlDocument document;
    // Only the Seg value varies between callers: the skeleton test passes 10, every other test
    // uses the default 1.
    const std::string xml =
        "<VA v=\"0\"><State w=\"704\" h=\"480\" FPS=\"10\" interval=\"100\"/><Config Seg=\"" +
        std::to_string(segmentation) +
        "\" Mature=\"500\" SizeTh=\"50\" MissTh=\"3000\"/>"
        "<Landscape><Region Max=\"300,40,200,80\"/></Landscape></VA>";
    // A parse failure yields null rather than a half-built context; the first test guards with
    // ASSERT_NE before using it.
    if (!document.Parse(xml.c_str())) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

RECT Box(int left, int top, int width, int height)
{
    // Width and height become right and bottom edges, so Box(300, 200, 40, 80) is {300, 200, 340,
    // 280}.
    return RECT{left, top, left + width, top + height};
}

// Advances the context by one frame and adds the box to the object's trace at that frame.
void SeeAt(CVAContext* context, CVAObject& object, const RECT& box)
{
    // The time is advanced before the point is made, so the point carries the new time; after
    // SetFrameTime(kFrame) the first call stamps 2 x kFrame.
    context->SetFrameTime(context->GetFrameTime() + kFrame);
    object.GetTrace().AddPoint(
        CVATracePoint(context, context->GetFrameTime(), context->GetProcessedFrames(), &box, FALSE));
}

BOOL SameRect(const RECT& a, const RECT& b)
{
    // RECT has no equality operator, so the four edges are compared one by one.
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(VAObjectRecorder, KindsCountsAndTheDisplayCountdown)
{
    auto context = MakeContext();
    ASSERT_NE(context, nullptr);
    // The constructor takes the box as the object's first trace point; no kind is set yet.
    CVAObject object(context.get(), Box(300, 200, 40, 80));
    // fps 10: a kind stays shown 12 frames.
    EXPECT_EQ(object.SetKind(3, 0), 12);
    // A persons kind also shows as category 0 of GetCount, so both accessors must agree.
    EXPECT_EQ(object.GetKind(), CVAObject::KindPersons);
    EXPECT_EQ(object.GetPersonCount(), 3);
    EXPECT_EQ(object.GetCount(0), 3);
    // Persons passed with the vehicle flag are discarded: the person count drops to 0 and the
    // vehicle count becomes 1.
    EXPECT_EQ(object.SetKind(2, 1), 12); // the vehicle flag wins
    EXPECT_EQ(object.GetKind(), CVAObject::KindVehicle);
    EXPECT_EQ(object.GetPersonCount(), 0);
    EXPECT_EQ(object.GetVehicleCount(), 1);
    // A frame with no detection keeps the kind and counts and only decrements the countdown, here
    // from 12 to 11.
    EXPECT_EQ(object.SetKind(0, 0), 11);
    EXPECT_EQ(object.GetKind(), CVAObject::KindVehicle);
    // Ten more empty frames take the countdown from 11 to 1 while the vehicle count stays shown.
    for (int i = 0; i < 10; ++i) {
        object.SetKind(0, 0);
    }
    EXPECT_EQ(object.GetDisplayCountdown(), 1);
    EXPECT_EQ(object.GetVehicleCount(), 1);
    EXPECT_EQ(object.SetKind(0, 0), 0); // the last frame clears kind and counts
    EXPECT_EQ(object.GetKind(), CVAObject::KindNone);
    EXPECT_EQ(object.GetVehicleCount(), 0);
    // Once cleared, further empty frames leave the countdown at 0 instead of going negative.
    EXPECT_EQ(object.SetKind(0, 0), 0);
    EXPECT_EQ(object.GetDisplayCountdown(), 0);
}

TEST(VAObjectRecorder, AddingToCounts)
{
    struct Case {
        int persons, vehicle, delta;
        int personCount, vehicleCount;
    };
    // Traced: 2 persons + 3 = 5; 2 - 5 stops at 0; a vehicle stays at 1 when 3 is added and falls
    // to 0 for -1 or -3; an object with no kind ignores the +4.
    const Case cases[] = {
        {2, 0, 3, 5, 0},  {2, 0, -5, 0, 0}, {0, 1, 3, 0, 1},
        {0, 1, -1, 0, 0}, {0, 1, -3, 0, 0}, {0, 0, 4, 0, 0},
    };
    auto context = MakeContext();
    for (const Case& c : cases) {
        // Labels a failure with the case's inputs, since the loop runs every case through the same
        // assertions.
        SCOPED_TRACE(testing::Message() << c.persons << " " << c.vehicle << " " << c.delta);
        CVAObject object(context.get(), Box(300, 200, 40, 80));
        object.SetKind(c.persons, c.vehicle);
        object.AddToCount(c.delta);
        EXPECT_EQ(object.GetPersonCount(), c.personCount);
        EXPECT_EQ(object.GetVehicleCount(), c.vehicleCount);
    }
}

TEST(VAObjectRecorder, LifeBoostDecayAndScore)
{
    auto context = MakeContext();
    CVAObject object(context.get(), Box(300, 200, 40, 80));
    // A new object starts with life 10.
    EXPECT_EQ(object.GetLife(), 10);
    for (int i = 0; i < 20; ++i) {
        object.LifeBoost();
    }
    // Twenty boosts end at exactly 150, and two hundred decays end at 0, so the test expects life
    // to stay within 0..150.
    EXPECT_EQ(object.GetLife(), 150);
    for (int i = 0; i < 200; ++i) {
        object.LifeDecay();
    }
    EXPECT_EQ(object.GetLife(), 0);

    struct Case {
        int width, height, score;
    };
    // A 40 x 80 box matching the expected size scores 10, a 22 x 30 fragment scores 5, and the 10
    // x 60 and 40 x 20 boxes score 0.
    const Case cases[] = {{40, 80, 10}, {22, 30, 5}, {10, 60, 0}, {40, 20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        CVAObject sized(context.get(), Box(300, 200, c.width, c.height));
        EXPECT_EQ(sized.LifeScore(), c.score);
    }
}

TEST(VAObjectRecorder, ClassificationBySize)
{
    struct Case {
        const char* name;
        RECT box;
        RECT grownTo; // the current box after a union with a second detection (empty: none)
        int detectionType;
        int boosts;
        BOOL result;
        int kind, persons, vehicles;
    };
    // An all-zero rect marks cases with no second detection; the loop tests only its right edge.
    const RECT none = {0, 0, 0, 0};
    // The 90 x 170 box counts as two persons; the 130 x 100 box is a vehicle with detection type 2
    // but two persons with type 1; the 22 x 30 fragment is rejected outright.
    const Case cases[] = {
        {"one person", Box(300, 200, 40, 80), none, 0, 0, TRUE, CVAObject::KindPersons, 1, 0},
        {"a group", Box(300, 200, 90, 170), none, 0, 0, TRUE, CVAObject::KindPersons, 2, 0},
        {"a fragment", Box(300, 200, 22, 30), none, 0, 0, FALSE, CVAObject::KindNone, 0, 0},
        {"a vehicle", Box(300, 200, 130, 100), none, 2, 0, TRUE, CVAObject::KindVehicle, 0, 1},
        {"vehicles not wanted", Box(300, 200, 130, 100), none, 1, 0, TRUE, CVAObject::KindPersons, 2, 0},
        // The box fits a person, the trace's size does not: only a long-lived object counts.
        {"young, half fitting", Box(300, 200, 30, 30), Box(300, 200, 40, 80), 0, 0, FALSE,
         CVAObject::KindNone, 0, 0},
        {"old, half fitting", Box(300, 200, 30, 30), Box(300, 200, 40, 80), 0, 10, TRUE,
         CVAObject::KindPersons, 1, 0},
        {"old, half fitting at the border", Box(0, 200, 30, 30), Box(0, 200, 40, 80), 0, 10, FALSE,
         CVAObject::KindNone, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext();
        // The detection type is set before the object is built so that Classify reads the case's
        // value.
        context->GetConfig()->m_detectionType = c.detectionType;
        CVAObject object(context.get(), c.box);
        if (c.grownTo.right != 0) {
            CVAObject other(context.get(), c.grownTo);
            // The 30 x 30 box lies inside the 40 x 80 one, so the union must equal grownTo
            // exactly; the ASSERT stops a case whose setup failed.
            object.UnionWith(other);
            ASSERT_TRUE(SameRect(object.GetBox(), c.grownTo));
        }
        // Ten boosts make the object long-lived; in the border case, where left is 0, even that
        // does not let the half-fitting object count.
        for (int i = 0; i < c.boosts; ++i) {
            object.LifeBoost();
        }
        EXPECT_EQ(object.Classify(), c.result);
        EXPECT_EQ(object.GetKind(), c.kind);
        EXPECT_EQ(object.GetPersonCount(), c.persons);
        EXPECT_EQ(object.GetVehicleCount(), c.vehicles);
    }
}

TEST(VAObjectRecorder, ReclassifyingACountedObject)
{
    struct Case {
        const char* name;
        int persons;
        RECT box;
        int strictSize;
        int kind, count;
    };
    // A preset count of 3 on a one-person box falls to 1, a 90 x 170 box rises from 1 to 2, and
    // under the strict size check a 22 x 30 fragment keeps its single person.
    const Case cases[] = {
        {"one stays one", 1, Box(300, 200, 40, 80), 0, CVAObject::KindPersons, 1},
        {"three fitting one become one", 3, Box(300, 200, 40, 80), 0, CVAObject::KindPersons, 1},
        {"one large becomes two", 1, Box(300, 200, 90, 170), 0, CVAObject::KindPersons, 2},
        {"strict: the size score", 1, Box(300, 200, 90, 170), 1, CVAObject::KindPersons, 2},
        {"strict: a fragment only counts down", 1, Box(300, 200, 22, 30), 1, CVAObject::KindPersons, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext();
        // Set per case before the object exists, so Reclassify sees the chosen strictness.
        context->GetConfig()->m_strictSizeCheck = c.strictSize;
        CVAObject object(context.get(), c.box);
        // SetKind presets the count that Reclassify then corrects.
        object.SetKind(c.persons, 0);
        object.Reclassify();
        EXPECT_EQ(object.GetKind(), c.kind);
        EXPECT_EQ(object.GetPersonCount(), c.count);
    }
}

TEST(VAObjectRecorder, TrackingConfirmsMatureObjectsAndLosesMissingOnes)
{
    // Both trace-check settings must give the same results for this steady walk.
    for (int strict = 0; strict <= 1; ++strict) {
        SCOPED_TRACE(strict);
        auto context = MakeContext();
        context->GetConfig()->m_strictTraceCheck = strict;
        // The context starts at one frame, so the constructor's point is the object's first seen
        // frame, 1.
        context->SetFrameTime(kFrame);
        CVAObject object(context.get(), Box(100, 200, 40, 80));
        // A leftover match state of 3 is set so the test can check that UpdateTracking resets it
        // to 0.
        object.SetMatchState(3);
        object.UpdateTracking();
        EXPECT_EQ(object.GetMatchState(), 0);
        // Frames 2 .. 6: tracked for 5 frames or fewer, the object stays new.
        for (int frame = 2; frame <= 6; ++frame) {
            // Each frame moves the box 10 px right, so frame 6 puts it at left 150.
            SeeAt(context.get(), object, Box(100 + 10 * (frame - 1), 200, 40, 80));
            object.UpdateTracking();
            EXPECT_EQ(object.GetClassification(), CVAObject::New);
        }
        EXPECT_EQ(object.GetFirstSeenFrame(), 1);
        EXPECT_EQ(object.GetLastSeenFrame(), 6);
        // The seventh point, at left 160, gives a trace spanning 600 ms, beyond the 500 ms mature
        // time, and the object is confirmed as one person.
        SeeAt(context.get(), object, Box(160, 200, 40, 80));
        object.UpdateTracking();
        EXPECT_EQ(object.GetClassification(), CVAObject::Confirmed);
        EXPECT_EQ(object.GetKind(), CVAObject::KindPersons);
        EXPECT_EQ(object.GetPersonCount(), 1);
        // The prediction moves on by the average step.
        EXPECT_EQ(object.GetPredictedPoint()->GetRect().left, 170);

        // Unseen for 15 frames it stays confirmed; the 16th loses it and starts the countdown.
        for (int i = 0; i < 15; ++i) {
            // No point is added, so the time since the last sighting grows by 100 ms each frame.
            context->SetFrameTime(context->GetFrameTime() + kFrame);
            object.UpdateTracking();
        }
        EXPECT_EQ(object.GetClassification(), CVAObject::Confirmed);
        EXPECT_EQ(object.GetMissingMs(), 1500);
        context->SetFrameTime(context->GetFrameTime() + kFrame);
        // At 1600 ms unseen the object turns Lost and its missing countdown starts.
        object.UpdateTracking();
        EXPECT_EQ(object.GetClassification(), CVAObject::Lost);
        EXPECT_EQ(object.GetMissingCountdown(), 20); // 3000 ms x 10 / 1000 - 10
        object.TickMissing();
        object.UpdateTracking();
        EXPECT_EQ(object.GetMissingCountdown(), 19); // not started again
    }
}

TEST(VAObjectRecorder, MissingCountdown)
{
    auto context = MakeContext();
    CVAObject object(context.get(), Box(300, 200, 40, 80));
    // 3000 ms at 10 fps is 30 frames; less 10 gives 20.
    object.StartMissing();
    EXPECT_EQ(object.GetMissingCountdown(), 20);
    context->GetConfig()->m_missThresholdMs = 500; // 5 - 10: at least 1
    // StartMissing reads the threshold again on each call instead of keeping the earlier
    // countdown.
    object.StartMissing();
    EXPECT_EQ(object.GetMissingCountdown(), 1);
    object.TickMissing();
    // Two ticks from 1 end at 0, not -1.
    object.TickMissing();
    EXPECT_EQ(object.GetMissingCountdown(), 0);
}

TEST(VAObjectRecorder, WhetherALostObjectMayWait)
{
    struct Case {
        const char* name;
        RECT box;
        int persons, vehicle;
        BOOL missing;
        int wait;
    };
    // A 22 x 30 fragment may wait in the open but not at the left border; a 40 x 80 vehicle at the
    // border may not, while a 130 x 100 one may; without a countdown, without a kind, or at width
    // 8 nothing waits.
    const Case cases[] = {
        {"a person in the open", Box(300, 200, 40, 80), 1, 0, TRUE, 1},
        {"no countdown", Box(300, 200, 40, 80), 1, 0, FALSE, 0},
        {"no kind", Box(300, 200, 40, 80), 0, 0, TRUE, 0},
        {"too small", Box(300, 200, 8, 80), 1, 0, TRUE, 0},
        {"a person at the border", Box(0, 200, 40, 80), 1, 0, TRUE, 1},
        {"a fragment at the border", Box(0, 200, 22, 30), 1, 0, TRUE, 0},
        {"a fragment in the open", Box(300, 200, 22, 30), 1, 0, TRUE, 1},
        {"a vehicle at the border", Box(0, 200, 130, 100), 0, 1, TRUE, 1},
        {"a person-sized vehicle at the border", Box(0, 200, 40, 80), 0, 1, TRUE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext();
        CVAObject object(context.get(), c.box);
        object.SetKind(c.persons, c.vehicle);
        if (c.missing) {
            object.StartMissing();
        }
        // CanWait's result is also stored as the wait flag, so the two checks must agree.
        EXPECT_EQ(object.CanWait(), c.wait);
        EXPECT_EQ(object.GetWaitFlag(), c.wait);
    }
}

TEST(VAObjectRecorder, ValidStarts)
{
    struct Case {
        const char* name;
        RECT first;
        RECT newest; // empty: a single point
        BOOL confirmed;
        BOOL valid;
    };
    const RECT none = {0, 0, 0, 0};
    // A fragment is valid at the border but not in the open, and a speck is invalid anywhere;
    // growing into a person-sized box is valid, shrinking into a fragment is not; a fragment
    // moving from left 2 to 0 is valid; a confirmed object is valid whatever its size.
    const Case cases[] = {
        {"a person in the open", Box(300, 200, 40, 80), none, FALSE, TRUE},
        {"a fragment in the open", Box(300, 200, 22, 30), none, FALSE, FALSE},
        {"a fragment at the border", Box(0, 200, 22, 30), none, FALSE, TRUE},
        {"a speck at the border", Box(0, 200, 8, 16), none, FALSE, FALSE},
        {"grown to a person", Box(300, 200, 30, 70), Box(305, 200, 40, 80), FALSE, TRUE},
        {"shrunk to a fragment", Box(300, 200, 30, 40), Box(305, 200, 22, 30), FALSE, FALSE},
        {"a fragment entering at the border", Box(2, 200, 22, 30), Box(0, 200, 22, 30), FALSE, TRUE},
        {"confirmed", Box(300, 200, 22, 30), Box(305, 200, 22, 30), TRUE, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = MakeContext();
        // Fixes the first point's time so that SeeAt adds the second point one frame later.
        context->SetFrameTime(kFrame);
        CVAObject object(context.get(), c.first);
        if (c.newest.right != 0) {
            SeeAt(context.get(), object, c.newest);
        }
        if (c.confirmed) {
            // Set directly, without tracking, to check that classification alone makes the start
            // valid.
            object.SetClassification(CVAObject::Confirmed);
        }
        EXPECT_EQ(object.IsValidStart(), c.valid);
    }
}

TEST(VAObjectRecorder, SimilarDetectionsAndTheirUnion)
{
    struct Case {
        const char* name;
        RECT a, b;
        BOOL similar;
    };
    // Two 40-wide boxes 5 px apart are similar but 10 px apart are not, while head and body boxes
    // 10 px apart vertically are similar; two 10 x 10 boxes in opposite corners of a 25 x 25 union
    // are not.
    const Case cases[] = {
        {"nearly coincident", Box(100, 100, 40, 80), Box(102, 102, 40, 80), TRUE},
        {"far apart", Box(100, 100, 40, 80), Box(500, 300, 40, 80), FALSE},
        {"head and body", Box(100, 100, 40, 30), Box(100, 140, 40, 40), TRUE},
        {"two people 5 apart", Box(100, 100, 40, 80), Box(145, 100, 40, 80), TRUE},
        {"two people 10 apart", Box(100, 100, 40, 80), Box(150, 100, 40, 80), FALSE},
        {"small corners of a large union", Box(100, 100, 10, 10), Box(115, 115, 10, 10), FALSE},
    };
    auto context = MakeContext();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVAObject a(context.get(), c.a);
        CVAObject b(context.get(), c.b);
        // Similarity is checked in both directions, so the answer must not depend on which object
        // asks.
        EXPECT_EQ(a.IsSimilar(b), c.similar);
        EXPECT_EQ(b.IsSimilar(a), c.similar);

        RECT expected;
        UnionRectLRTB(&expected, c.a, c.b);
        // The union also runs for dissimilar pairs; only the receiver's box changes.
        a.UnionWith(b);
        EXPECT_TRUE(SameRect(a.GetBox(), expected));
        EXPECT_TRUE(SameRect(b.GetBox(), c.b));
        // The union replaces the current box in place and adds no trace point.
        EXPECT_EQ(a.GetTrace().GetCount(), 1);
    }
}

TEST(VAObjectRecorder, RuleStateSlotsOnePerRuleId)
{
    auto context = MakeContext();
    CVAObject object(context.get(), Box(300, 200, 40, 80));
    // Only ids 0..15 have slots; anything outside yields null whether or not creation is asked
    // for.
    const int outside[] = {-1, 16, INT_MIN, INT_MAX};
    for (int id : outside) {
        SCOPED_TRACE(id);
        EXPECT_EQ(object.GetRuleState(id, TRUE), nullptr);
        EXPECT_EQ(object.GetRuleState(id, FALSE), nullptr);
    }
    // The two boundary ids show that both ends of the range are usable.
    for (int id : {0, 15}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(object.GetRuleState(id, FALSE), nullptr); // made only when asked to
        CVAObjectRuleState* state = object.GetRuleState(id, TRUE);
        ASSERT_NE(state, nullptr);
        // A newly made slot holds kNoState and a last-seen time of 0.
        EXPECT_EQ(state->m_state, CVAObjectRuleState::kNoState);
        EXPECT_EQ(state->m_lastSeenTime, 0);
        // Gives slot 0 a value that differs from slot 15's, so the copy checks below can tell them
        // apart.
        state->m_state = id == 0 ? 1 : 0;
        // Asking again returns the same slot; creation happens once per id.
        EXPECT_EQ(object.GetRuleState(id, TRUE), state);
        EXPECT_EQ(object.GetRuleState(id, FALSE), state);
    }

    // Copying keeps the source's states; moving empties its slots; a slot the source lacks is
    // dropped here.
    CVAObject copy(context.get(), Box(300, 200, 40, 80));
    copy.GetRuleState(7, TRUE)->m_state = 1;
    copy.TakeRuleStates(object, TRUE);
    ASSERT_NE(copy.GetRuleState(0, FALSE), nullptr);
    // The copy gets its own state object, not the source's pointer.
    EXPECT_NE(copy.GetRuleState(0, FALSE), object.GetRuleState(0, FALSE));
    EXPECT_EQ(copy.GetRuleState(0, FALSE)->m_state, 1);
    EXPECT_EQ(copy.GetRuleState(7, FALSE), nullptr);
    // Copying leaves the source's slots in place.
    EXPECT_NE(object.GetRuleState(15, FALSE), nullptr);

    CVAObject moved(context.get(), Box(300, 200, 40, 80));
    CVAObjectRuleState* fifteen = object.GetRuleState(15, FALSE);
    // Moving hands over the very state objects and empties the source's slots.
    moved.TakeRuleStates(object, FALSE);
    EXPECT_EQ(moved.GetRuleState(15, FALSE), fifteen);
    EXPECT_EQ(object.GetRuleState(15, FALSE), nullptr);
    EXPECT_EQ(object.GetRuleState(0, FALSE), nullptr);
    // Taking states from the object itself must leave its slots unchanged.
    moved.TakeRuleStates(moved, FALSE);
    EXPECT_EQ(moved.GetRuleState(15, FALSE), fifteen);
}

TEST(VAObjectRecorder, ListsOwnTheirObjectsAndCandidatesOnlyReferToThem)
{
    auto context = MakeContext();
    CVAObjectSet detections(context.get());
    // The set owns this detection; the candidates list below is given only a reference to it.
    detections.Append(std::make_unique<CVAObject>(context.get(), Box(310, 200, 40, 80)));
    CVAObject object(context.get(), Box(300, 200, 90, 170));
    object.GetGroupMembers().Append(std::make_unique<CVAObject>(context.get(), Box(300, 200, 40, 80)));
    // Appending by reference leaves ownership with the detections set, which outlives the object
    // here.
    object.GetCandidates().Append(detections.GetAt(0));
    object.GetSecondList().Append(std::make_unique<CVAObject>(context.get(), Box(320, 200, 40, 80)));
    EXPECT_EQ(object.GetGroupMembers().GetCount(), 1);
    EXPECT_EQ(object.GetCandidates().GetCount(), 1);
    EXPECT_EQ(object.GetSecondList().GetCount(), 1);

    // A group with members keeps its count when checked again.
    object.SetKind(3, 0);
    // By size alone this 90 x 170 box would count two persons, but with a group member it keeps 3.
    object.Reclassify();
    EXPECT_EQ(object.GetPersonCount(), 3);
    // Oversized is expected only when a counted object is larger than its count fits: the
    // single-person box and the uncounted large box are not.
    EXPECT_TRUE(object.IsOversized());
    CVAObject person(context.get(), Box(300, 200, 40, 80));
    person.SetKind(1, 0);
    EXPECT_FALSE(person.IsOversized());
    CVAObject uncounted(context.get(), Box(300, 200, 90, 170));
    EXPECT_FALSE(uncounted.IsOversized());
}

TEST(VAObjectRecorder, MatchRecordMeasuresAgainstThePrediction)
{
    auto context = MakeContext();
    CVAObject tracked(context.get(), Box(100, 100, 40, 80));
    // With one point, tracking predicts the current box at left 100, top 100.
    tracked.UpdateTracking();
    CVAObject candidate(context.get(), Box(103, 104, 40, 80));
    EXPECT_EQ(tracked.GetMatchRecord(), nullptr);
    tracked.MeasurePair(candidate);
    ASSERT_NE(tracked.GetMatchRecord(), nullptr);
    // The candidate is offset by (3, 4) from the prediction, so the distance is 5.
    EXPECT_DOUBLE_EQ(tracked.GetMatchRecord()->GetDistance(), 5.0);
    const CVAObjectPairMeasure* record = tracked.GetMatchRecord();
    // Measuring again reuses the same record and overwrites it: against itself the distance is 0.
    tracked.MeasurePair(tracked);
    EXPECT_EQ(tracked.GetMatchRecord(), record);
    EXPECT_DOUBLE_EQ(record->GetDistance(), 0.0);
}

TEST(VAObjectRecorder, PointsAndTimesOfAnObjectWithoutATrace)
{
    auto context = MakeContext();
    // Built with no box, the object has an empty trace.
    CVAObject empty(context.get());
    EXPECT_EQ(empty.GetFirstSeenFrame(), 0);
    EXPECT_EQ(empty.GetLastSeenFrame(), 0);
    // With no point seen, the missing time reports INT_MAX, and every size-based query below
    // answers false or 0.
    EXPECT_EQ(empty.GetMissingMs(), INT_MAX);
    EXPECT_EQ(empty.GetPredictedPoint(), nullptr);
    EXPECT_TRUE(SameRect(empty.GetBox(), RECT{0, 0, 0, 0}));
    EXPECT_FALSE(empty.Classify());
    EXPECT_EQ(empty.CanWait(), 0);
    EXPECT_FALSE(empty.IsValidStart());
    EXPECT_EQ(empty.LifeScore(), 0);
    empty.UpdateTracking();
    // Tracking an empty trace leaves the object New instead of failing.
    EXPECT_EQ(empty.GetClassification(), CVAObject::New);
}

TEST(VAObjectRecorder, SkeletonObjects)
{
    // The only test that builds its context with Seg 10.
    auto context = MakeContext(10);
    context->SetFrameTime(30 * kFrame);
    SkeletonRecord record;
    record.state = 2;
    record.trackingId = 7;
    record.centreX = 320;
    record.centreY = 240;
    // A skeleton record makes a one-point skeleton trace and counts one person.
    CVAObject object(context.get(), record);
    ASSERT_EQ(object.GetSkeletonTrace().GetCount(), 1);
    EXPECT_EQ(object.GetCount(0), 1);
    ASSERT_NE(object.GetCurrentPoint(), nullptr);
    // For a single-point skeleton trace the prediction is the current point itself.
    EXPECT_EQ(object.GetPredictedPoint(), object.GetCurrentPoint());
    EXPECT_EQ(object.GetCurrentPoint()->GetCentre().x, 352);
    // Two frames after the record's time, the object reads as 200 ms unseen.
    context->SetFrameTime(32 * kFrame);
    EXPECT_EQ(object.GetMissingMs(), 200);
}

TEST(VAObjectRecorder, AnObjectBuiltFrameByFrameReadsBackInThePlayer)
{
    auto context = MakeContext();
    context->SetFrameTime(kFrame);
    CVAObject object(context.get(), Box(100, 200, 40, 80));
    for (int frame = 2; frame <= 9; ++frame) {
        // Steps of 6 px over frames 2..9 give nine points spanning 800 ms, enough for tracking to
        // confirm one person.
        SeeAt(context.get(), object, Box(100 + 6 * (frame - 1), 200, 40, 80));
        object.UpdateTracking();
    }
    // Raises the one person to two, as in AddingToCounts, so the written count differs from a
    // default.
    object.AddToCount(1);
    ASSERT_EQ(object.GetKind(), CVAObject::KindPersons);
    ASSERT_EQ(object.GetCount(0), 2);

    // The object writes its element, which is turned into text, parsed again, and the "/Region"
    // element is taken for reading.
    auto parsed = va_fixtures::Parse(va_fixtures::ToText(object.XmlExchange(TRUE, nullptr)), "/Region");
    ASSERT_NE(parsed, nullptr);
    ASSERT_NE(parsed->element, nullptr);
    // The player gets its own 704 x 480 context, apart from the recorder's.
    auto player = va_fixtures::MakeContext(704, 480);
    CVAObject read(player.get(), parsed->element.get());
    EXPECT_EQ(read.GetKind(), CVAObject::KindPersons);
    EXPECT_EQ(read.GetCount(0), 2);
    EXPECT_EQ(read.GetLife(), object.GetLife());
    EXPECT_EQ(read.GetDisplayCountdown(), object.GetDisplayCountdown());
    const CVATrace& written = object.GetTrace();
    const CVATrace& trace = read.GetTrace();
    ASSERT_EQ(trace.GetCount(), written.GetCount());
    for (int i = 0; i < trace.GetCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SameRect(trace.GetPoint(i).GetRect(), written.GetPoint(i).GetRect()));
        EXPECT_EQ(trace.GetPoint(i).GetId(), written.GetPoint(i).GetId());
        EXPECT_EQ(trace.GetPoint(i).GetTime(), written.GetPoint(i).GetTime());
        // Read points come back marked as merged, although they were recorded with FALSE.
        EXPECT_TRUE(trace.GetPoint(i).IsMerged());
    }
    // The read trace starts at id 1, matching the first recorded frame.
    EXPECT_EQ(trace.GetStart().GetId(), 1);
    EXPECT_EQ(trace.GetWidth(), written.GetWidth());
    EXPECT_EQ(trace.GetFullHeight(), written.GetFullHeight());
}

TEST(VAObjectRecorder, TheRecorderHidesLostObjectsBehindMarkedObstacles)
{
    // One obstacle block in the middle of the picture: reference block (22, 15), frame pixels
    // (176, 120) .. (184, 128) of 352 x 240.
    CRegistryKey key(GetChannelAnalyticsKeyPath(-1).GetString());
    // Clears values left from earlier runs so that only the two written below affect the context.
    key.DeleteAllValues();
    key.WriteDWord("Predefine", 1);
    std::string mask(kBlockCount, 'F');
    // Marks the single block in row 15, column 22; every other block stays 'F'.
    mask[15 * kBlockColumns + 22] = 'T';
    key.WriteString("ObstacleMask", mask.c_str());
    // This context is built from the channel's stored values instead of XML, which is how the mask
    // reaches it.
    CVAContext context(-1, nullptr, nullptr);
    ASSERT_NE(context.GetObstacleRegions(), nullptr);
    ASSERT_EQ(context.GetBlockMode(), 0);

    struct Case {
        const char* name;
        RECT box;
        int missingCount;
    };
    const Case cases[] = {
        {"beside the obstacle", RECT{190, 100, 220, 150}, 0},
        {"in the open", RECT{60, 100, 90, 150}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVAObject object(&context, c.box);
        object.SetKind(1, 0);
        object.SetClassification(CVAObject::Lost);
        object.StartMissing();
        ASSERT_GT(object.GetMissingCountdown(), 0);
        // Next to the obstacle the lost person adds no missing count; in the open it adds one.
        EXPECT_EQ(object.GetMissingCount(0), c.missingCount);
    }
}

TEST(VAObjectRecorder, AnObjectHandedOverLeavesItsSetAndKeepsItsBox)
{
    auto context = MakeContext();
    CVAObjectSet candidates(context.get());
    CVAObjectSet members(context.get());
    candidates.Append(std::make_unique<CVAObject>(context.get(), RECT{10, 10, 30, 50}));
    candidates.Append(std::make_unique<CVAObject>(context.get(), RECT{60, 10, 80, 50}));
    // Detach removes the object from candidates and hands ownership to members with its box
    // unchanged.
    members.Append(candidates.Detach(1));
    ASSERT_EQ(candidates.GetCount(), 1);
    ASSERT_EQ(members.GetCount(), 1);
    EXPECT_EQ(members.GetAt(0).GetBox().left, 60);
    EXPECT_EQ(candidates.GetAt(0).GetBox().left, 10);
    // Negative or out-of-range indices return null and leave the set as it was.
    for (int index : {-1, 1, 5}) {
        EXPECT_EQ(candidates.Detach(index), nullptr) << index;
    }
    EXPECT_EQ(candidates.GetCount(), 1);
}

} // namespace va_object_recorder_test
