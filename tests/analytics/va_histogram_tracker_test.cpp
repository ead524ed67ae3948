// The nearest-distance tracker of block mode: the match distance, claims and the nearest claimant,
// unclaimed detections continuing a recent or missing object, retirement and the life of missing
// objects, the survivor rule of overlapping objects, and the appearance gate.
#include "analytics/track/va_histogram_tracker.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/model/va_trace.h"
#include "analytics/track/va_histogram_matcher.h"
#include "core/registry_key.h"
#include "tests/support/va_fixtures.h"
#include "tests/support/va_object_boxes.h"
#include "tests/support/va_segment_rig.h"
#include "tests/support/va_synthetic_frames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace va_histogram_tracker_test {

using reelo::test::CurrentBoxes;
using reelo::test::ExpectBoxes;

constexpr LONGLONG kFrame = 1000000; // 100 ms: 10 frames a second

RECT Box(int left, int top, int width = 40, int height = 80)
{
    return RECT{left, top, left + width, top + height};
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

constexpr const char* kPersonSized = "300,40,200,80";

// A 704 x 480 channel at 10 fps whose landscape has no perspective model (block mode with
// segmentation 7, 8 or 9): every place expects a 40 x 80 object; the document gives no interval,
// so the step tolerance is its least, 5. The player's kind of context has no obstacles, so every
// object is clear of them.
class Channel {
public:
    // region: the landscape's box "x,width,y,height" that gives the expected size.
    explicit Channel(int segmentation = 9, const std::string& region = kPersonSized)
        : m_context(va_fixtures::MakeContext(704, 480, 10,
                                             "<Config Seg=\"" + std::to_string(segmentation) +
                                                 "\" Mature=\"500\" SizeTh=\"50\" MissTh=\"3000\"/>"
                                                 "<Landscape><Region Max=\"" +
                                                 region + "\"/></Landscape>"))
    {
        if (m_context != nullptr) {
            NextFrame();
        }
    }

    CVAContext* Context() const { return m_context.get(); }
    CVAObjectSet& Current() const { return *m_context->GetCurrentObjects(); }
    CVAObjectSet& Missing() const { return *m_context->GetMissingObjects(); }

    void NextFrame() { m_context->SetFrameTime(m_context->GetFrameTime() + kFrame); }

    // An object tracked so far, seen in this frame and predicted where it is.
    CVAObject& Track(const RECT& box) { return Into(Current(), box); }
    // A fresh detection of this frame (not predicted).
    CVAObject& Detect(const RECT& box) { return Into(*m_context->GetSecondObjects(), box, false); }
    // An object seen in this frame, listed in set.
    CVAObject& Into(CVAObjectSet& set, const RECT& box, bool predicted = true)
    {
        auto object = std::make_unique<CVAObject>(m_context.get(), box);
        if (predicted) {
            object->UpdateTracking();
        }
        CVAObject& listed = *object;
        set.Append(std::move(object));
        return listed;
    }
    // A further trace point of the object at a frame time.
    void SeeAt(CVAObject& object, const RECT& box, LONGLONG time)
    {
        object.GetTrace().AddPoint(
            CVATracePoint(m_context.get(), time, m_context->GetProcessedFrames(), &box, FALSE));
    }

private:
    std::unique_ptr<CVAContext> m_context;
};

int IndexOf(const CVAObjectSet& set, const CVAObject* object)
{
    for (int i = 0; i < set.GetCount(); ++i) {
        if (&set.GetAt(i) == object) {
            return i;
        }
    }
    return -1;
}

void SetLife(CVAObject& object, int life)
{
    while (object.GetLife() < life) {
        object.LifeBoost();
    }
    while (object.GetLife() > life) {
        object.LifeDecay();
    }
}

// "VAShowMissRegion" of the recorder root for one test.
class ScopedShowMissing {
public:
    explicit ScopedShowMissing(DWORD value) { m_key.WriteDWord("VAShowMissRegion", value); }
    ~ScopedShowMissing() { m_key.DeleteValue("VAShowMissRegion"); }

private:
    CRegistryKey m_key{2, KEY_ALL_ACCESS, HKEY_LOCAL_MACHINE};
};

TEST(VAHistogramTracker, MatchDistanceAndExpectedSizeFollowTheMethod)
{
    struct Case {
        int segmentation;
        int distance;
    };
    // Method 9 matches within 40 pixels; the others within a third of the smaller expected side
    // (13) or the step tolerance (5), whichever is larger.
    for (const Case c : {Case{9, 40}, Case{7, 13}, Case{8, 13}}) {
        Channel channel(c.segmentation);
        ASSERT_NE(channel.Context(), nullptr);
        EXPECT_EQ(channel.Context()->GetBlockMode(), 1);
        CVAHistogramTracker tracker(channel.Context());
        EXPECT_EQ(tracker.GetMatchDistance(), 0);
        tracker.Process();
        EXPECT_EQ(tracker.GetMatchDistance(), c.distance) << c.segmentation;
        EXPECT_EQ(tracker.GetExpectedSize(), 80);
        EXPECT_EQ(tracker.GetMatcher(), nullptr);
    }
}

// With method 9 a tracked object claims a detection whose centre lies 39 pixels from its predicted
// box's centre, and not one 40 pixels away (which then takes the tracked object's identity over,
// the tracked object going: one identity, one object).
TEST(VAHistogramTracker, ClaimsOnlyWithinTheMatchDistance)
{
    struct Case {
        int dx;
        int dy;
        bool claimed;
    };
    const Case cases[] = {{39, 0, true}, {40, 0, false}, {0, -39, true}, {24, 32, false}, {23, 31, true}};
    for (const Case& c : cases) {
        Channel channel;
        CVAObject& tracked = channel.Track(Box(300, 200));
        CVAHistogramTracker tracker(channel.Context());
        channel.NextFrame();
        const RECT seen = Box(300 + c.dx, 200 + c.dy);
        channel.Detect(seen);
        const int trackedColour = tracked.GetColourIndex();
        tracker.Process();

        const CVAObjectSet& current = channel.Current();
        EXPECT_EQ(channel.Context()->GetSecondObjects()->GetCount(), 0);
        EXPECT_EQ(channel.Context()->GetPreviousObjects()->GetCount(), 0);
        // Either way one object goes on with the identity: the tracked one, or the detection that
        // took it over from the tracked one, which is gone then (no two objects carry one history).
        ASSERT_EQ(current.GetCount(), 1) << c.dx << "," << c.dy;
        if (c.claimed) {
            ASSERT_EQ(IndexOf(current, &tracked), 0) << c.dx << "," << c.dy;
            EXPECT_EQ(tracked.GetLife(), 20);
            EXPECT_EQ(tracked.GetTrace().GetCount(), 2);
            EXPECT_TRUE(SameRect(tracked.GetBox(), seen));
        } else {
            const CVAObject& started = current.GetAt(0);
            EXPECT_EQ(started.GetColourIndex(), trackedColour);
            EXPECT_EQ(started.GetTrace().GetCount(), 2);
            EXPECT_TRUE(SameRect(started.GetBox(), seen));
        }
    }
}

// Two tracked objects whose nearest detection is the same: the one whose newest box is nearer to
// the detection wins, whatever their order (the first listed of equally near ones); the other
// stays unmatched and loses 1 life.
TEST(VAHistogramTracker, TheNearestClaimantWins)
{
    struct Case {
        int detectionLeft;
        bool firstWins; // the object at 200 (centre 220) against the one at 260 (centre 280)
        bool reversed;  // the object at 260 is listed first
    };
    const Case cases[] = {{235, false, false}, {235, false, true}, {225, true, false},
                          {225, true, true},   {230, true, false}, {230, false, true}};
    for (const Case& c : cases) {
        Channel channel;
        CVAObject* a = nullptr;
        CVAObject* b = nullptr;
        if (c.reversed) {
            b = &channel.Track(Box(260, 200));
            a = &channel.Track(Box(200, 200));
        } else {
            a = &channel.Track(Box(200, 200));
            b = &channel.Track(Box(260, 200));
        }
        CVAHistogramTracker tracker(channel.Context());
        channel.NextFrame();
        const RECT seen = Box(c.detectionLeft, 200);
        channel.Detect(seen);
        tracker.Process();

        CVAObject* winner = c.firstWins ? a : b;
        CVAObject* loser = c.firstWins ? b : a;
        ASSERT_EQ(channel.Current().GetCount(), 2);
        EXPECT_EQ(IndexOf(channel.Current(), winner), 0)
            << c.detectionLeft << (c.reversed ? " reversed" : "");
        EXPECT_EQ(IndexOf(channel.Current(), loser), 1);
        EXPECT_EQ(winner->GetLife(), 20);
        EXPECT_TRUE(SameRect(winner->GetBox(), seen));
        EXPECT_EQ(winner->GetMatchState(), 0); // reset by the per-frame update
        EXPECT_EQ(loser->GetLife(), 9);
        EXPECT_EQ(loser->GetTrace().GetCount(), 1);
    }
}

// A tracked object claims the nearest detection, the first listed of equally near ones; the other
// detection starts an object of its own.
TEST(VAHistogramTracker, AnObjectClaimsItsNearestDetection)
{
    struct Case {
        std::vector<int> detectionLefts;
        int claimed; // index of the claimed detection
    };
    const Case cases[] = {
        {{330, 310}, 1}, {{310, 330}, 0}, {{270, 330}, 0}, {{330, 270}, 0}, {{340, 270}, 1}};
    for (const Case& c : cases) {
        Channel channel;
        CVAObject& tracked = channel.Track(Box(300, 200));
        CVAHistogramTracker tracker(channel.Context());
        channel.NextFrame();
        for (const int left : c.detectionLefts) {
            channel.Detect(Box(left, 200));
        }
        tracker.Process();
        ASSERT_GE(IndexOf(channel.Current(), &tracked), 0);
        EXPECT_TRUE(SameRect(tracked.GetBox(), Box(c.detectionLefts[c.claimed], 200)))
            << c.detectionLefts[0] << ", " << c.detectionLefts[1];
    }
}

// An unclaimed detection continues the nearer of the nearest recent object (within its reach: D
// and half its width, 60, for this resting 40 x 80 object) and the nearest missing object (within
// 2 D): D = 40 here.
TEST(VAHistogramTracker, UnclaimedDetectionsContinueARecentOrMissingObject)
{
    struct Case {
        int missingDistance;
        int recentDistance;
        char continues; // 'm' the missing object, 'r' the recent one, '-' neither
    };
    const Case cases[] = {
        {60, 100, 'm'},                 // 1.5 D, nearer than the recent object
        {79, 100, 'm'}, {80, 100, '-'}, // 2 D: too far; the recent object is farther than the missing one
        {60, 50, 'r'},  {60, 60, 'm'},  // equally near: the missing object
        {130, 59, 'r'}, {130, 60, '-'}, // the recent object's reach
    };
    for (const Case& c : cases) {
        Channel channel;
        CVAHistogramTracker tracker(channel.Context());
        // Missing for 100 ms after being seen for 100 ms: kept up to 500 ms.
        CVAObject& missing = channel.Into(tracker.GetMissingSet(), Box(300 - c.missingDistance, 200));
        missing.GetRuleState(3, TRUE)->m_state = 1;
        channel.NextFrame();
        channel.SeeAt(missing, missing.GetBox(), channel.Context()->GetFrameTime());
        CVAObject& recent = channel.Track(Box(300 + c.recentDistance, 200));
        channel.NextFrame();
        CVAObject& detection = channel.Detect(Box(300, 200));
        const int missingColour = missing.GetColourIndex();
        const int recentColour = recent.GetColourIndex();
        const int detectionColour = detection.GetColourIndex();
        tracker.Process();

        const std::string where = std::to_string(c.missingDistance) + "/" + std::to_string(c.recentDistance);
        ASSERT_EQ(IndexOf(channel.Current(), &detection), 0) << where;
        // The recent object lives on unless the detection took its identity over.
        if (c.continues == 'r') {
            EXPECT_EQ(channel.Current().GetCount(), 1) << where;
        } else {
            ASSERT_EQ(IndexOf(channel.Current(), &recent), 1) << where;
            EXPECT_EQ(recent.GetLife(), 9);
        }
        switch (c.continues) {
        case 'm':
            EXPECT_EQ(tracker.GetMissingSet().GetCount(), 0) << where;
            EXPECT_EQ(detection.GetColourIndex(), missingColour) << where;
            EXPECT_EQ(detection.GetTrace().GetCount(), 3);
            ASSERT_NE(detection.GetRuleState(3, FALSE), nullptr);
            EXPECT_EQ(detection.GetRuleState(3, FALSE)->m_state, 1);
            break;
        case 'r':
            EXPECT_EQ(tracker.GetMissingSet().GetCount(), 1) << where;
            EXPECT_EQ(detection.GetColourIndex(), recentColour) << where;
            EXPECT_EQ(detection.GetTrace().GetCount(), 2);
            break;
        default:
            EXPECT_EQ(tracker.GetMissingSet().GetCount(), 1) << where;
            EXPECT_EQ(detection.GetColourIndex(), detectionColour) << where;
            EXPECT_EQ(detection.GetTrace().GetCount(), 1);
            break;
        }
        // Missing objects live in the tracker's own set unless "VAShowMissRegion" is set.
        EXPECT_EQ(channel.Missing().GetCount(), 0);
    }
}

// One identity, one object: a detection beside a tracked object that won a detection of its own
// (a person who parted from it) starts an identity of its own (its own colour, history and rule
// states), and of two unclaimed detections equally near an unmatched tracked object only the first
// takes its identity over, the tracked object going. D = 40 here.
TEST(VAHistogramTracker, AnIdentityGoesOnInOneObjectOnly)
{
    struct Case {
        const char* name;
        std::vector<int> detectionLefts; // the tracked object is at 300
        int continuing;                  // the detection that carries the identity on
    };
    const Case cases[] = {
        {"the tracked object wins the first; the second parts from it", {310, 380}, 0},
        {"two unclaimed detections beside the tracked object", {350, 250}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Channel channel;
        CVAHistogramTracker tracker(channel.Context());
        CVAObject& tracked = channel.Track(Box(300, 200));
        tracked.GetRuleState(3, TRUE)->m_state = 1;
        const int trackedColour = tracked.GetColourIndex();
        channel.NextFrame();
        std::vector<CVAObject*> detections;
        for (int left : c.detectionLefts) {
            detections.push_back(&channel.Detect(Box(left, 200)));
        }
        tracker.Process();

        const CVAObjectSet& current = channel.Current();
        ASSERT_EQ(current.GetCount(), 2);
        int carriers = 0;
        for (int i = 0; i < current.GetCount(); ++i) {
            CVAObject& object = current.GetAt(i);
            const CVAObjectRuleState* state = object.GetRuleState(3, FALSE);
            if (object.GetColourIndex() == trackedColour) {
                ++carriers;
                EXPECT_EQ(object.GetTrace().GetCount(), 2);
                ASSERT_NE(state, nullptr);
                EXPECT_EQ(state->m_state, 1);
                EXPECT_TRUE(SameRect(object.GetBox(), Box(c.detectionLefts[c.continuing], 200)));
            } else {
                EXPECT_EQ(object.GetTrace().GetCount(), 1);
                EXPECT_EQ(state, nullptr);
            }
        }
        EXPECT_EQ(carriers, 1);
    }
}

// The method 8 channel of a marked run. By default every place expects a 40 x 80 person: D = 13,
// and a resting 40 x 80 person reaches 13 + 20 = 33 pixels from where they were expected (3 D would
// be 39).
struct MarkedScene {
    std::string region = kPersonSized;
    int matchDistance = 13;
    size_t markedFrames = 1; // the objects that start in these first frames are marked
};

// Runs the tracker over frames of detections on a method 8 channel. Every object that starts in
// the scene's first frames is marked 1, 2, ... by a rule state (its identity); returns the mark of
// the object at each detection of the last frame (0: an identity that started later). No mark may
// be carried by two objects.
std::vector<int> HistogramTrackerMarksAfter(const std::vector<std::vector<RECT>>& frames,
                                            const MarkedScene& scene = {})
{
    Channel channel(8, scene.region);
    CVAHistogramTracker tracker(channel.Context());
    int marks = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        for (const RECT& box : frames[f]) {
            channel.Detect(box);
        }
        tracker.Process();
        for (int i = 0; f < scene.markedFrames && i < channel.Current().GetCount(); ++i) {
            CVAObject& object = channel.Current().GetAt(i);
            if (object.GetRuleState(3, FALSE) == nullptr) {
                object.GetRuleState(3, TRUE)->m_state = ++marks;
            }
        }
        channel.NextFrame();
    }
    EXPECT_EQ(tracker.GetMatchDistance(), scene.matchDistance);
    std::vector<int> carried;
    for (int i = 0; i < channel.Current().GetCount(); ++i) {
        const CVAObjectRuleState* state = channel.Current().GetAt(i).GetRuleState(3, FALSE);
        if (state != nullptr && state->m_state != 0) {
            EXPECT_EQ(std::count(carried.begin(), carried.end(), state->m_state), 0) << state->m_state;
            carried.push_back(state->m_state);
        }
    }
    std::vector<int> carriedAt;
    for (const RECT& box : frames.back()) {
        int mark = -1;
        for (int i = 0; i < channel.Current().GetCount(); ++i) {
            CVAObject& object = channel.Current().GetAt(i);
            if (SameRect(object.GetBox(), box)) {
                const CVAObjectRuleState* state = object.GetRuleState(3, FALSE);
                mark = state != nullptr ? state->m_state : 0;
            }
        }
        carriedAt.push_back(mark);
    }
    return carriedAt;
}

// Where no detection is claimed, identities go to the unclaimed detections as a whole (the least
// total distance), whatever order the detections are listed in, and no farther from where an object
// was expected than it could have moved: its own half width beyond D, and further by its recent
// speed, its width and height being the middle ones of the last second.
TEST(VAHistogramTracker, IdentitiesGoToTheDetectionsThatContinueThemAsAWhole)
{
    struct Case {
        const char* name;
        std::vector<std::vector<RECT>> frames;
        std::vector<int> marks; // of the last frame's detections
    };
    const Case cases[] = {
        {"the nearer of two unclaimed detections listed second",
         {{Box(300, 200)}, {Box(330, 200), Box(280, 200)}},
         {0, 1}},
        {"the nearer of two unclaimed detections listed first",
         {{Box(300, 200)}, {Box(280, 200), Box(330, 200)}},
         {1, 0}},
        // The first detection is nearer to the first person than to the second, but the second
        // detection is nearer still to the first person: taken in list order, the identities
        // would change places.
        {"two people, two detections",
         {{Box(300, 200), Box(318, 164)}, {Box(294, 178), Box(316, 192)}},
         {2, 1}},
        // The nearest pair is the second person and the first detection (14), but the first person
        // can reach only that one (16; the second detection is 48 away): both go on (16 + 18).
        {"two people standing closer than they moved",
         {{Box(320, 200), Box(350, 200)}, {Box(336, 200), Box(368, 200)}},
         {1, 2}},
        {"a resting person within reach",
         {{Box(300, 200)}, {Box(300, 200)}, {Box(300, 200)}, {Box(330, 200)}},
         {1}},
        {"a resting person out of reach",
         {{Box(300, 200)}, {Box(300, 200)}, {Box(300, 200)}, {Box(336, 200)}},
         {0}},
        // Seen last as a 12 x 12 head, about the middle of the body: still a 40 x 80 person
        // reaching 33, not 13 + 6.
        {"a person seen last as a fragment",
         {{Box(300, 200)}, {Box(300, 200)}, {Box(300, 200)}, {Box(314, 234, 12, 12)}, {Box(300, 225)}},
         {1}},
        // 10 pixels a frame over the last two frames reach 10 further.
        {"a walking person within reach",
         {{Box(280, 200)}, {Box(290, 200)}, {Box(300, 200)}, {Box(336, 200)}},
         {1}},
        {"a walking person out of reach",
         {{Box(280, 200)}, {Box(290, 200)}, {Box(300, 200)}, {Box(344, 200)}},
         {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistogramTrackerMarksAfter(c.frames), c.marks);
    }
}

// Without a calibration D comes from the size expected at the place, here 180 x 180 (D = 60),
// not from the people. A 36 x 60 person resting for five frames is missed for one or two frames
// while another person comes in 72 pixels (1.2 of the first one's heights) away: the newcomer
// starts an identity of their own (the resting person reaches 36 + 18 = 54, not 60 + 18 = 78),
// and the resting person, seen again where they were, goes on with theirs.
TEST(VAHistogramTracker, APersonMissedForAFrameOrTwoKeepsTheirIdentity)
{
    const RECT resting = Box(300, 200, 36, 60);
    const RECT other = Box(372, 200, 36, 60);
    for (const size_t missed : {1, 2}) {
        SCOPED_TRACE(missed);
        std::vector<std::vector<RECT>> frames(5, std::vector<RECT>{resting});
        frames.insert(frames.end(), missed, std::vector<RECT>{other});
        frames.push_back({resting, other});
        MarkedScene scene;
        scene.region = "300,180,200,180";
        scene.matchDistance = 60;
        scene.markedFrames = 6; // the other person is marked 2 as they come in
        EXPECT_EQ(HistogramTrackerMarksAfter(frames, scene), (std::vector<int>{1, 2}));
    }
}

// A missing object is kept at most five times as long as its trace lasted, and at most 60 s.
TEST(VAHistogramTracker, MissingObjectsExpireAfterFiveTimesTheirTraceAtMostAMinute)
{
    struct Case {
        int traceMs;
        int keptMs;
        int goneMs;
    };
    for (const Case c : {Case{2000, 10000, 10100}, Case{20000, 60000, 60100}, Case{0, 0, 100}}) {
        Channel channel;
        CVAHistogramTracker tracker(channel.Context());
        CVAObject& missing = channel.Into(tracker.GetMissingSet(), Box(300, 200));
        const LONGLONG seen = channel.Context()->GetFrameTime() + static_cast<LONGLONG>(c.traceMs) * 10000;
        channel.SeeAt(missing, Box(300, 200), seen);
        ASSERT_EQ(missing.GetTrace().GetDurationMs(), c.traceMs);

        channel.Context()->SetFrameTime(seen + static_cast<LONGLONG>(c.keptMs) * 10000);
        tracker.Process();
        EXPECT_EQ(tracker.GetMissingSet().GetCount(), 1) << c.traceMs << " ms after " << c.keptMs;
        channel.Context()->SetFrameTime(seen + static_cast<LONGLONG>(c.goneMs) * 10000);
        tracker.Process();
        EXPECT_EQ(tracker.GetMissingSet().GetCount(), 0) << c.traceMs << " ms after " << c.goneMs;
    }
}

// An object that runs out of life goes to the missing set when it stood still over the last
// second (its centres within the expected size, 80), else it is deleted; the missing set is the
// context's when "VAShowMissRegion" is set.
TEST(VAHistogramTracker, RetiredObjectsThatStoodStillBecomeMissing)
{
    struct Case {
        DWORD showMissing;
        int movedBy; // between its two points
        bool kept;
    };
    const Case cases[] = {{0, 0, true}, {0, 79, true}, {0, 80, false}, {1, 0, true}, {1, 80, false}};
    for (const Case& c : cases) {
        ScopedShowMissing showMissing(c.showMissing);
        Channel channel;
        CVAHistogramTracker tracker(channel.Context());
        EXPECT_EQ(tracker.GetShowMissing(), static_cast<int>(c.showMissing));
        CVAObject& object = channel.Track(Box(300, 200));
        channel.NextFrame();
        channel.SeeAt(object, Box(300 + c.movedBy, 200), channel.Context()->GetFrameTime());
        SetLife(object, 1);
        channel.NextFrame();
        tracker.Process();

        EXPECT_EQ(channel.Current().GetCount(), 0);
        CVAObjectSet& missing = tracker.GetMissingSet();
        EXPECT_EQ(&missing == &channel.Missing(), c.showMissing != 0);
        ASSERT_EQ(missing.GetCount(), c.kept ? 1 : 0) << c.showMissing << " moved " << c.movedBy;
        if (c.kept) {
            EXPECT_EQ(&missing.GetAt(0), &object);
        }
        if (c.showMissing == 0) {
            EXPECT_EQ(channel.Missing().GetCount(), 0);
        }
    }
}

// A missing object is dropped once a tracked object is expected within D of it.
TEST(VAHistogramTracker, MissingObjectsNearATrackedObjectAreDropped)
{
    for (const int distance : {39, 40}) {
        Channel channel;
        CVAHistogramTracker tracker(channel.Context());
        CVAObject& missing = channel.Into(tracker.GetMissingSet(), Box(300 + distance, 200));
        channel.NextFrame();
        channel.SeeAt(missing, missing.GetBox(), channel.Context()->GetFrameTime());
        channel.Track(Box(300, 200));
        channel.NextFrame();
        tracker.Process();
        EXPECT_EQ(tracker.GetMissingSet().GetCount(), distance < 40 ? 0 : 1) << distance;
        EXPECT_EQ(channel.Current().GetCount(), 1);
    }
}

// Of two objects where the later covers more than half of the earlier, one survives: by
// classification when they differ, else by life, then by trace length.
TEST(VAHistogramTracker, MergeOverlapsKeepsTheSurvivorOfTheRule)
{
    struct Side {
        int classification;
        int life;
        int points;
    };
    struct Case {
        Side a;
        Side b;
        char survivor;
    };
    constexpr int kNew = CVAObject::New;
    constexpr int kConfirmed = CVAObject::Confirmed;
    constexpr int kLost = CVAObject::Lost;
    const Case cases[] = {
        {{kLost, 30, 3}, {kNew, 10, 1}, 'b'},
        {{kConfirmed, 10, 1}, {kNew, 30, 3}, 'a'},
        {{kNew, 30, 3}, {kConfirmed, 10, 1}, 'b'},
        {{kConfirmed, 10, 1}, {kLost, 30, 3}, 'a'},
        {{kNew, 10, 1}, {kNew, 20, 1}, 'b'},
        {{kNew, 20, 1}, {kNew, 10, 3}, 'a'},
        {{kNew, 10, 1}, {kNew, 10, 2}, 'b'},
        {{kNew, 10, 2}, {kNew, 10, 2}, 'a'},
        {{kConfirmed, 10, 3}, {kConfirmed, 10, 1}, 'a'},
    };
    for (const Case& c : cases) {
        Channel channel;
        CVAHistogramTracker tracker(channel.Context());
        CVAObjectSet set(channel.Context());
        // b's box covers 24 of a's 40 columns: 60 %.
        CVAObject* objects[2] = {&channel.Into(set, Box(100, 100)), &channel.Into(set, Box(116, 100))};
        const Side* sides[2] = {&c.a, &c.b};
        for (int i = 0; i < 2; ++i) {
            for (int p = 1; p < sides[i]->points; ++p) {
                channel.SeeAt(*objects[i], objects[i]->GetBox(),
                              channel.Context()->GetFrameTime() - p * kFrame);
            }
            objects[i]->SetClassification(sides[i]->classification);
            SetLife(*objects[i], sides[i]->life);
        }
        const int index = c.survivor == 'a' ? 0 : 1;
        CVAObject* survivor = objects[index];
        const int colour = survivor->GetColourIndex();
        tracker.MergeOverlaps(set);

        ASSERT_EQ(set.GetCount(), 1);
        EXPECT_EQ(&set.GetAt(0), survivor)
            << "a " << c.a.classification << "/" << c.a.life << "/" << c.a.points << ", b "
            << c.b.classification << "/" << c.b.life << "/" << c.b.points;
        EXPECT_EQ(survivor->GetLife(), sides[index]->life + 10);
        EXPECT_EQ(survivor->GetColourIndex(), colour);
    }
}

// The walk goes on after a's position: when a goes, the object after it is examined next; when b
// goes, a is not examined again.
TEST(VAHistogramTracker, MergeOverlapsWalksOnAfterEachPair)
{
    struct Case {
        int lives[3];
        std::vector<RECT> left; // boxes left, in order
    };
    // Each box covers 60 % of the one before; the first and the third overlap 20 %.
    const Case cases[] = {
        {{10, 10, 10}, {Box(100, 100), Box(132, 100)}}, // a keeps b out, then c stands alone
        {{10, 20, 10}, {Box(116, 100)}},                // b replaces a, then keeps c out
        {{10, 20, 40}, {Box(132, 100)}},                // b replaces a, c replaces b
        {{10, 10, 30}, {Box(100, 100), Box(132, 100)}},
    };
    for (const Case& c : cases) {
        Channel channel;
        CVAHistogramTracker tracker(channel.Context());
        CVAObjectSet set(channel.Context());
        for (int i = 0; i < 3; ++i) {
            SetLife(channel.Into(set, Box(100 + 16 * i, 100)), c.lives[i]);
        }
        tracker.MergeOverlaps(set);
        ExpectBoxes(CurrentBoxes(set), c.left);
    }
    // Less than half covered: both stay.
    Channel channel;
    CVAHistogramTracker tracker(channel.Context());
    CVAObjectSet set(channel.Context());
    channel.Into(set, Box(100, 100));
    channel.Into(set, Box(120, 100));
    tracker.MergeOverlaps(set);
    EXPECT_EQ(set.GetCount(), 2);
}

// One object walking right 10 pixels a frame: each frame's detection goes to it, from its second
// frame on (a detection that joined in the last frame is expected where it was seen).
TEST(VAHistogramTracker, AWalkingObjectKeepsOneIdentity)
{
    const std::vector<std::vector<RECT>> frames = {
        {Box(100, 200)}, {Box(110, 200)}, {Box(120, 200)}, {Box(130, 200)}, {Box(140, 200)},
    };
    Channel channel;
    CVAHistogramTracker tracker(channel.Context());
    const CVAObject* first = nullptr;
    for (size_t f = 0; f < frames.size(); ++f) {
        channel.NextFrame();
        for (const RECT& box : frames[f]) {
            channel.Detect(box);
        }
        tracker.Process();
        ExpectBoxes(CurrentBoxes(channel.Current()), frames[f]);
        if (first == nullptr) {
            first = &channel.Current().GetAt(0);
        }
        EXPECT_EQ(&channel.Current().GetAt(0), first) << "frame " << f;
        EXPECT_EQ(channel.Current().GetAt(0).GetTrace().GetCount(), static_cast<int>(f) + 1);
    }
}

// With "UseHistogram" the matcher's gate refuses a claim whose box's content changed between the
// pictures by more than 3 x "HistogramSensitivity" (a quarter of its inner box turning from grey 64
// to 200 scores 128, within 3 x 50; all of it scores 512). The refused detection starts an object
// of its own, which then replaces the decayed one it covers.
TEST(VAHistogramTracker, TheAppearanceGateRefusesAChangedBox)
{
    constexpr int kWidth = 160;
    constexpr int kHeight = 120;
    const RECT box = {60, 20, 100, 100};
    struct Case {
        RECT painted;
        bool claimed;
    };
    const Case cases[] = {{{0, 0, 0, 0}, true}, {{70, 40, 80, 60}, true}, {{70, 40, 90, 80}, false}};
    for (const Case& c : cases) {
        reelo::test::VASegmentRig rig(kWidth, kHeight, {{"UseHistogram", 1}});
        std::vector<BYTE> before = rig.Flat(64);
        rig.Next(before);
        CVAContext* context = rig.Context();
        CVAHistogramTracker tracker(context);
        ASSERT_NE(tracker.GetMatcher(), nullptr);
        auto owned = std::make_unique<CVAObject>(context, box);
        owned->UpdateTracking();
        CVAObject& tracked = *owned;
        context->GetCurrentObjects()->Append(std::move(owned));

        std::vector<BYTE> after = before;
        reelo::test::PaintLumaBox(after, kWidth, kHeight, c.painted, 200);
        rig.Next(after);
        auto detected = std::make_unique<CVAObject>(context, box);
        const CVAObject* detection = detected.get();
        const int trackedColour = tracked.GetColourIndex();
        context->GetSecondObjects()->Append(std::move(detected));
        EXPECT_EQ(tracker.GatePasses(tracked), c.claimed ? TRUE : FALSE) << c.painted.bottom;
        tracker.Process();

        ASSERT_GT(tracker.GetMatchDistance(), 0);
        ASSERT_EQ(context->GetCurrentObjects()->GetCount(), 1);
        const CVAObject& left = context->GetCurrentObjects()->GetAt(0);
        EXPECT_EQ(&left, c.claimed ? &tracked : detection) << c.painted.bottom;
        EXPECT_EQ(left.GetColourIndex() == trackedColour, c.claimed) << c.painted.bottom;
        EXPECT_EQ(left.GetLife(), 20);
        EXPECT_EQ(left.GetTrace().GetCount(), 2);
    }
}

} // namespace va_histogram_tracker_test
