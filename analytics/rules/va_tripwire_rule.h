// CVATripwireRule: rule types 1 "Tripwire" and 9 "Multiple Tripwire". It counts tracked objects
// that cross a line (one region, drawn as a polyline) or pass from one line to another (several
// regions), in two directions, "in" and "out", and may carry point-of-sale regions that tie "out"
// crossings to register transactions.
//
// Zones: with one line, zone 0 and zone 1 are the bands on either side of it (from w to 7w away)
// and zone 2 the band along the line itself (within w); with several lines, zone k is the band
// within 2w of line k (first three lines only). w is a third of the smaller side of the object size
// expected at the picture centre (at least 5, doubled when the rule counts vehicles). A crossing is
// a move from zone 0 to zone 1 ("in") or back ("out").
//
// Element "Data": the integers "Entry" and "Exit" (the crossings found by the last evaluation) and,
// when the rule has point-of-sale regions, the child "POS".
#pragma once

#include "analytics/rules/va_pos_regions.h"
#include "analytics/rules/va_rule.h"

#include <array>
#include <memory>

class CVATripwireRule : public CVARule {
public:
    static constexpr int kZoneCount = 3;

    CVATripwireRule(CVAContext* context, int ruleType);
    ~CVATripwireRule() override;

    // The rule, then its zones.
    void LoadXml(CXmlElement* element) override;
    // The lines, then the point-of-sale regions with the rule's area brush.
    void Draw(HDC dc, const RECT* rect) override;
    std::unique_ptr<CXmlElement> DataXmlExchange(BOOL save, CXmlElement* element) override;

    // Rebuilds the three zones from the picture points of the regions; segments of no length are
    // left out. For several lines each of the first three lines' picture region becomes a copy of
    // its zone, for one line a copy of zone 2.
    void BuildZones();

    HRGN GetZone(int index) const;
    // The zone half-width w of the last BuildZones.
    int GetZoneWidth() const { return m_zoneWidth; }
    int GetEntryCount() const { return m_inLast; }
    int GetExitCount() const { return m_outLast; }
    CVAPosRegion* GetPosRegion() const { return m_pos.get(); }

private:
    void DeleteZones();
    int ComputeZoneWidth() const;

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
    BOOL m_resetOnDetection = TRUE;
    BOOL m_countIn = TRUE;
    BOOL m_countOut = TRUE;
};
