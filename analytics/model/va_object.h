// CVAObject: one detected object of a channel (a person, a vehicle or an unclassified blob) with its
// trace, its counts and its classification. The recorder creates objects from blob boxes or
// skeletons and updates them once per analysed frame (UpdateTracking); the player only reads them
// from the frame's document and draws them.
//
// Element "Region": "con" (life), "T" (kind), "P" (persons), "C" (vehicles), "d" (display
// countdown), "mt" (missing countdown), "me" (wait flag), "clr" (colour index), then the children
// "Trace" and "SkeTrace".
#pragma once

#include "analytics/model/va_component.h"
#include "analytics/model/va_object_rule_state.h"
#include "analytics/model/va_skeleton.h"
#include "analytics/model/va_trace.h"

#include <array>
#include <memory>

class CVAObjectPairMeasure;
class CVAObjectRefList;
class CVAObjectSet;
class CVAPainter;
class CXmlElement;

class CVAObject {
public:
    enum Classification { New = 0, Confirmed = 1, Lost = 2 };
    enum Kind { KindNone = 0, KindPersons = 1, KindVehicle = 2 };

    // One rule-state slot per rule ID 0 .. kRuleSlots - 1.
    static constexpr int kRuleSlots = 16;

    explicit CVAObject(CVAContext* context);
    // An object read from a "Region" element.
    CVAObject(CVAContext* context, CXmlElement* element);
    // A detection: the trace's first point is the box at the context's frame time, with the
    // context's processed-frame count as id, not merged.
    CVAObject(CVAContext* context, const RECT& box);
    // A person seen by the depth sensor: the skeleton trace's first skeleton.
    CVAObject(CVAContext* context, const SkeletonRecord& skeleton);
    ~CVAObject();

    CVAObject(const CVAObject&) = delete;
    CVAObject& operator=(const CVAObject&) = delete;

    int GetClassification() const { return m_classification; }
    void SetClassification(int classification) { m_classification = classification; }
    int GetKind() const { return m_kind; }
    int GetLife() const { return m_life; }
    int GetPersonCount() const { return m_personCount; }
    int GetVehicleCount() const { return m_vehicleCount; }
    int GetDisplayCountdown() const { return m_displayCountdown; }
    int GetMissingCountdown() const { return m_missingCountdown; }
    int GetWaitFlag() const { return m_waitFlag; }
    int GetColourIndex() const { return m_colourIndex; }
    CVATrace& GetTrace() { return m_trace; }
    const CVATrace& GetTrace() const { return m_trace; }
    CVASkeletonTrace& GetSkeletonTrace() { return m_skeletonTrace; }
    const CVASkeletonTrace& GetSkeletonTrace() const { return m_skeletonTrace; }
    // The objects the trackers consider for this one, rebuilt every frame; owned elsewhere (the
    // detection or tracked set), so clearing it deletes nothing.
    CVAObjectRefList& GetCandidates() { return *m_candidates; }
    const CVAObjectRefList& GetCandidates() const { return *m_candidates; }
    // The objects merged into this one, and the histogram tracker's list: each owns its objects; an
    // object moves between owning sets, it is never held by two.
    CVAObjectSet& GetGroupMembers() { return *m_groupMembers; }
    const CVAObjectSet& GetGroupMembers() const { return *m_groupMembers; }
    CVAObjectSet& GetSecondList() { return *m_secondList; }

    // The id (processed-frame count) of the trace's oldest and newest point; 0 without points.
    int GetFirstSeenFrame() const;
    int GetLastSeenFrame() const;
    // Milliseconds from the newest point (skeleton data: the newest skeleton) to the context's frame
    // time, saturated; INT_MAX without one.
    int GetMissingMs() const;
    // The trace's predicted point (skeleton data: the newest skeleton's marker); null without one.
    const CVATracePoint* GetPredictedPoint() const;
    // The current point's box; empty without one.
    RECT GetBox() const;

    // The state the rule of that ID keeps for this object, made empty when create is set and there
    // is none yet. Null for an ID outside 0 .. 15 and for a missing slot without create.
    CVAObjectRuleState* GetRuleState(int index, BOOL create);
    // Every slot takes other's state: moved (other's slot becomes empty) or, with copy, copied.
    void TakeRuleStates(CVAObject& other, BOOL copy);

    int GetMatchState() const { return m_matchState; }
    void SetMatchState(int state) { m_matchState = state; }
    // The match record of the last MeasurePair; null before the first.
    const CVAObjectPairMeasure* GetMatchRecord() const { return m_matchRecord.get(); }
    // Measures this object against other into the match record (made on first use).
    void MeasurePair(const CVAObject& other);

    // Life + 10, at most 150; life - 1, at least 0.
    void LifeBoost();
    void LifeDecay();
    // 0 when the trace's typical size is too small at the current cell; the life when that size
    // matches an object there (size score at least 1); else half the life.
    int LifeScore() const;

    // Persons or a vehicle (the vehicle flag wins) set the kind and count and keep it shown for
    // fps x 5 / 4 frames; neither counts that down and clears kind and counts at 0. Returns the
    // display countdown.
    int SetKind(int persons, int vehicleFlag);
    // Persons: count + delta, at least 0; vehicle: count + delta within 0..1.
    void AddToCount(int delta);
    // The kind from the size of the trace and of the current box at the current cell; whether a
    // kind was set.
    BOOL Classify();
    // The count of a counted object checked again against its current size; the display countdown.
    int Reclassify();
    // SetKind with the trace's person class and vehicle flag; whether either is set.
    BOOL ClassifyByTrace();
    // Once per analysed frame after the trackers: classification, confirmation, the start of the
    // missing countdown, then the trace's prediction; the match state becomes 0.
    void UpdateTracking();
    // Missing countdown = miss threshold x fps / 1000 - fps, at least 1; one frame less, not below 0.
    void StartMissing();
    void TickMissing();
    // Whether a lost object may still wait to be found again; kept as the wait flag.
    int CanWait();
    // Whether the object may start a track here.
    BOOL IsValidStart() const;
    // Counted and larger than the expected size of its cell both ways.
    BOOL IsOversized() const;
    // Whether the two detections are parts of one object (see CVAObjectSet::IsSimilar).
    BOOL IsSimilar(const CVAObject& other) const;
    // The current box becomes the union of both current boxes.
    void UnionWith(const CVAObject& other);

    // The trace's newest point (for skeleton data the newest skeleton's marker); null without one.
    const CVATracePoint* GetCurrentPoint() const;
    // 1 for skeleton data; else kind 1 or 4: persons, 2: vehicles, 3: both, other: 0. Kind 0
    // stands for the object's own kind.
    int GetCount(int kind) const;
    // GetCount for a lost object still counting down clear of obstacles, else 0.
    int GetMissingCount(int kind) const;
    // The current box, grown by min(frame width / 15, margin x step tolerance), reaches the frame
    // border. False without a current point.
    BOOL IsAtObstacle(int marginFactor) const;

    // What Draw puts on the DC.
    struct Drawing {
        BOOL visible = FALSE;
        RECT box = {0, 0, 0, 0};
        HPEN pen = nullptr;
        BOOL frame = FALSE; // the box itself (the configuration's show objects)
        BOOL trace = FALSE;
        BOOL sizes = FALSE;
        RECT minSize = {0, 0, 0, 0};
        RECT maxSize = {0, 0, 0, 0};
        CString text;
        POINT textAt = {0, 0};
        BOOL skeleton = FALSE; // skeleton data: the newest skeleton (and its path with trace)
    };
    Drawing GetDrawing(const CVAPainter& painter, const RECT& window, BOOL missingStyle) const;
    void Draw(const CVAPainter& painter, HDC dc, const RECT& window, BOOL missingStyle) const;
    // The current box mapped into the window, with the alarm pen when highlighted or the
    // unclassified object pen otherwise; with cross, a "+" at its centre whose arms are a quarter of
    // its smaller side. Nothing without a current point.
    void DrawBox(const CVAPainter& painter, HDC dc, const RECT& window, BOOL highlight, BOOL cross) const;

    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

    // The colour index the next object takes.
    static void ResetColourCounter();

    // The colour index of another object, taken with its identity (0 .. 15; others wrap round).
    void SetColourIndex(int index);

    // Tracking: the identity and counts the trackers hand from one object to another.
    void SetLife(int life) { m_life = life; }
    void SetMissingCountdown(int frames) { m_missingCountdown = frames; }
    // The kind alone; the counts stay.
    void SetKindOnly(int kind) { m_kind = kind; }
    // Kind, person count and vehicle count become other's.
    void TakeCounts(const CVAObject& other);
    // The count of the object's own kind becomes count (persons at least 0, a vehicle 0 or 1).
    void SetOwnCount(int count);
    void SetPersonCount(int count) { m_personCount = count; }
    // Measures this candidate against a tracked object: the distance of the tracked object's
    // predicted point to this object's current point and the share of the predicted box this one
    // covers, kept in this object's match record (the order of a tracked object's candidates).
    void MeasureAgainst(const CVAObject& tracked);
    // Neither at an obstacle region nor near the frame border (margin factor 1).
    BOOL IsClearOfObstacles() const { return !AtObstacle(1); }

private:
    BOOL IsSkeletonData() const;
    // The detection-size cell at the current point; null without one.
    CVADetectSize* CurrentCell() const;
    // The recorder's obstacle regions when the context has them, else the frame border test.
    BOOL AtObstacle(int marginFactor) const;
    BOOL WantsVehicles() const;

    int m_classification = New;
    int m_kind = KindNone;
    int m_matchState = 0;
    CVAContext* m_context;
    CVAConfig* m_config;
    CVATrace m_trace;
    int m_life = 10;
    int m_personCount = 0;
    int m_vehicleCount = 0;
    int m_displayCountdown = 0;
    int m_missingCountdown = 0;
    int m_colourIndex = 0;
    int m_waitFlag = 0;
    CVASkeletonTrace m_skeletonTrace;
    std::unique_ptr<CVAObjectPairMeasure> m_matchRecord;
    std::unique_ptr<CVAObjectRefList> m_candidates;
    std::unique_ptr<CVAObjectSet> m_groupMembers;
    std::unique_ptr<CVAObjectSet> m_secondList;
    std::array<std::unique_ptr<CVAObjectRuleState>, kRuleSlots> m_ruleStates;
};
