// CVAHistogramTracker: the tracker of a channel in block mode. It associates by nearest centre
// distance: every tracked object claims its nearest detection within the match distance D, the
// nearest claimant wins, unclaimed detections may continue a recently current or missing object
// close to them (all such pairings solved at once, by least total distance), and objects left
// unmatched decay until they go to the missing set or are deleted. With the configuration's
// "UseHistogram" an appearance gate (CVAHistogramMatcher) refuses matches whose picture content
// changed too much. There are no groups.
//
// Of the context's object sets, the current set holds the objects tracked so far, the second set
// this frame's detections and the previous set, empty between frames, collects the next frame's
// objects; it is swapped with the current set at the end of the frame. Missing objects are kept in
// a set of the tracker's own, or, when the recorder root's "VAShowMissRegion" is set, in the
// context's missing set, where the overlay shows them.
//
// Ownership within a frame: a tracked object that claims a detection is held by the tracker's
// claimant set and listed (by reference) in the detection's candidate list; the winner moves into
// the detection's second list, the others back to the current set. The start list only refers to
// the objects current at the start of the frame.
#pragma once

#include "analytics/model/va_object_set.h"
#include "analytics/track/va_tracker.h"

#include <memory>
#include <vector>

class CVAHistogramMatcher;
class CVAObject;
class CVAObjectSet;

class CVAHistogramTracker : public CVATracker {
public:
    // Reads "VAShowMissRegion" (default 0) of the recorder root key once; makes the matcher when
    // the configuration's "UseHistogram" is on.
    explicit CVAHistogramTracker(CVAContext* context);
    ~CVAHistogramTracker() override;

    // One analysed frame, after detection has filled the context's second set.
    void Process() override;

    // d takes o's identity: its rule states (o is left without any) and its colour, and o's history
    // before its own newest point unless d's trace already holds more than one point and o's is not
    // the more established one. The caller deletes o: an identity belongs to one live object.
    void ContinueFrom(CVAObject& d, CVAObject& o);
    // Of every object a and the first later object b whose newest box covers more than half of a's,
    // one survives: by classification when they differ (b when a is lost or b is confirmed), else
    // by life, then by trace length (b only when strictly ahead). The survivor gets LifeBoost and
    // continues the other's trace; the other is deleted. The walk goes on after a's position.
    void MergeOverlaps(CVAObjectSet& set);

    // The match distance D and expected size E of the last frame (0 before the first).
    int GetMatchDistance() const { return m_matchDistance; }
    int GetExpectedSize() const { return m_expectedSize; }
    int GetShowMissing() const { return m_showMissing; }
    // Null unless "UseHistogram" was on when the tracker was made.
    CVAHistogramMatcher* GetMatcher() const { return m_matcher.get(); }
    // Where missing objects are kept: the tracker's own set, or the context's missing set when
    // "VAShowMissRegion" is set.
    CVAObjectSet& GetMissingSet() const;
    // The appearance gate of an object: passes without a matcher, or when the histogram difference
    // of its newest box between the previous and the current picture is at most 3 x
    // "HistogramSensitivity".
    BOOL GatePasses(const CVAObject& object) const;

private:
    void UpdateDistances();
    void ClaimDetections(CVAObjectSet& current, const CVAObjectSet& detections);
    void ChooseWinners(CVAObjectSet& current, const CVAObjectSet& detections);
    // How far from where an object was expected a detection may lie and still continue it: with s
    // the smaller of the middle width and height of its trace's points over the last second,
    // min(D, s) + s / 2, plus its recent speed over the time it went unseen (up to a second); D for
    // an object without a size of its own.
    // scratch: room for the sides of its points, kept from one object to the next.
    double Reach(const CVAObject& object, std::vector<int>& scratch) const;
    // Unclaimed detections continue objects of the current set (ones that found no detection this
    // frame) within their reach, or missing objects within 2 D, paired as a whole: the most pairs,
    // then the least total distance. A continued object is deleted. Any other detection starts an
    // identity of its own.
    void SettleUnclaimed(CVAObjectSet& current, CVAObjectSet& detections, CVAObjectSet& next);
    void SettleClaimed(CVAObjectSet& detections, CVAObjectSet& next);
    void AgeCurrent(CVAObjectSet& current, CVAObjectSet& next);
    void MaintainMissing(const CVAObjectSet& next);

    std::unique_ptr<CVAObjectSet> m_ownMissing;
    // The tracked objects that claimed a detection this frame, until the winners are chosen.
    std::unique_ptr<CVAObjectSet> m_claimants;
    CVAObjectRefList m_startList;
    std::unique_ptr<CVAHistogramMatcher> m_matcher;
    int m_matchDistance = 0;
    int m_expectedSize = 0;
    int m_showMissing = 0;
};
