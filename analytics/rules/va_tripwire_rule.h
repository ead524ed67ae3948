// CVATripwireRule: rule types 1 "Tripwire" and 9 "Multiple Tripwire". It counts tracked objects
// that cross a line (one region, drawn as a polyline) or pass from one line to another (several
// regions), in two directions, "in" and "out", raises its alarm when the crossings of a direction
// within a window of seconds reach a threshold, writes the counts as counter records, and may carry
// point-of-sale regions that tie "out" crossings to register transactions. With the depth sensor's
// skeletons (segmentation method 10) it can count crossings of a distance from the sensor instead.
//
// Zones: with one line, zone 0 and zone 1 are the bands on either side of it (from w to 7w away)
// and zone 2 the band along the line itself (within w); with several lines, zone k is the band
// within 2w of line k (first three lines only). w is a third of the smaller side of the object size
// expected at the picture centre (at least 5, doubled when the rule counts vehicles). A crossing is
// a move from zone 0 to zone 1 ("in") or back ("out"); each object keeps its side in its rule state.
//
// Element "Data": the integers "Entry" and "Exit" (the crossings found by the last evaluation) and,
// when the rule has point-of-sale regions, the child "POS".
//
// Registry (besides the common rule values): "TripwireDirection" (0 in, 1 out, 2 both),
// "TripwireEnterThreshold"/"TripwireEnterDwell" and "TripwireExitThreshold"/"TripwireExitDwell"
// (crossings within a window of seconds that raise the alarm; threshold 0 raises none),
// "ResetOnDetection", and with segmentation method 10 "IsTripwireDistanceEnabled",
// "TripwireDistance" and "TripwireDistanceThreshold"; the point-of-sale regions under "POSRegion".
#pragma once

#include "analytics/model/va_rolling_counter.h"
#include "analytics/rules/va_pos_regions.h"
#include "analytics/rules/va_rule.h"

#include <array>
#include <memory>

class CVAObject;
class CVASkeletonTrace;

class CVATripwireRule : public CVARule {
public:
    static constexpr int kZoneCount = 3;

    CVATripwireRule(CVAContext* context, int ruleType);
    // Writes a last counter record (when one may be written) before it goes.
    ~CVATripwireRule() override;

    // The rule, then its zones.
    void LoadXml(CXmlElement* element) override;
    // The common values (a rejected rule reads no further), the tripwire values, the zones and the
    // point-of-sale regions (kept only when there is one).
    BOOL LoadRegistry(const CString& keyPath) override;
    // Counts the crossings, checks the thresholds, writes the counter record when due and makes the
    // description ("[distance]" "n in " "n out " "since <last record> <alarm text>").
    void Evaluate() override;
    // The lines, then the point-of-sale regions with the rule's area brush.
    void Draw(HDC dc, const RECT* rect) override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    // Rebuilds the three zones from the picture points of the regions; segments of no length are
    // left out. For several lines each of the first three lines' picture region becomes a copy of
    // its zone, for one line a copy of zone 2.
    void BuildZones();

    // The values of the rule key (the distance values only with segmentation method 10), and the
    // rolling counters of the thresholds that apply.
    void ReadTripwireValues(const CString& keyPath);
    // The crossings of the current objects since their last evaluation into the last counts, added
    // to the totals of the counted directions.
    void CountCrossings();
    // Walks the last second of the trace (points newer than the state's last seen time, merged
    // points skipped) until a crossing: zone 0 to zone 1 adds n to the "in" count, zone 1 to zone 0
    // to the "out" count (and goes to the point-of-sale regions).
    void CheckCrossing(CVAObjectRuleState* state, const CVATrace& trace, int count);
    // The same over the skeletons (kept ones skipped); with the distance switch the zone comes from
    // the distance from the sensor.
    void CheckSkeletonCrossing(CVAObjectRuleState* state, const CVASkeletonTrace& trace, int count);
    // The rolling counters take the last counts; the alarm is raised while a window reaches its
    // threshold (emptying the window with reset on detection), else it is let go.
    void CheckThresholds();
    // When a counter record is due: "in" total and minus the "out" total (a zero "out" total is left
    // out when both directions count) from the last counter write time to the frame time.
    void RecordCounters(BOOL force);
    void ResetTotals();

    HRGN GetZone(int index) const;
    // The zone half-width w of the last BuildZones.
    int GetZoneWidth() const { return m_zoneWidth; }
    int GetEntryCount() const { return m_inLast; }
    int GetExitCount() const { return m_outLast; }
    int GetInTotal() const { return m_inTotal; }
    int GetOutTotal() const { return m_outTotal; }
    BOOL CountsIn() const { return m_countIn; }
    BOOL CountsOut() const { return m_countOut; }
    BOOL IsDistanceEnabled() const { return m_distanceEnabled; }
    int GetDistance() const { return m_distance; }
    int GetDistanceTolerance() const { return m_distanceTolerance; }
    BOOL IsDistanceInLargeUnits() const { return m_distanceLargeUnits; }
    int GetEntriesInWindow() const { return m_entriesInWindow; }
    int GetExitsInWindow() const { return m_exitsInWindow; }
    const CVARollingCounter* GetEntryCounter() const { return m_entryCounter.get(); }
    const CVARollingCounter* GetExitCounter() const { return m_exitCounter.get(); }
    CVAPosRegion* GetPosRegion() const { return m_pos.get(); }

private:
    void DeleteZones();
    int ComputeZoneWidth() const;
    // The group object's members are on the picture only as the group, whose crossings count them
    // too: each member's side and last seen time follow the group's, so that a member leaving the
    // group crosses only where it moves on by itself.
    void CarryToMembers(CVAObject& group, const CVAObjectRuleState& state) const;
    // The zone holding the position (the first of 0, 1, 2), or -1.
    int FindZone(const CVATracePoint& position) const;
    // The zone from the distance from the sensor in metres.
    int DistanceZone(float metres) const;
    // One step of a crossing walk: the side kept in the state follows the zone (-1: none, which
    // clears it); TRUE when the step crossed from one side to the other.
    BOOL StepZone(CVAObjectRuleState* state, int zone, int count, const CVATrace* trace);

    std::unique_ptr<CVAPosRegion> m_pos;
    std::array<HRGN, kZoneCount> m_zones{};
    int m_zoneWidth = 0;

protected:
    int m_outTotal = 0;
    int m_inTotal = 0;
    int m_outLast = 0; // "Exit"
    int m_inLast = 0;  // "Entry"
    // Registry settings of the recorder's rule, at their defaults.
    BOOL m_distanceEnabled = FALSE;
    int m_distance = 200;
    int m_distanceTolerance = 0;
    int m_entryThreshold = 0;
    int m_entryWindow = 60;
    int m_exitThreshold = 0;
    int m_exitWindow = 60;
    int m_entriesInWindow = 0;
    int m_exitsInWindow = 0;
    BOOL m_resetOnDetection = TRUE;
    BOOL m_countIn = TRUE;
    BOOL m_countOut = TRUE;
    BOOL m_distanceLargeUnits = FALSE;
    std::unique_ptr<CVARollingCounter> m_entryCounter;
    std::unique_ptr<CVARollingCounter> m_exitCounter;
};
