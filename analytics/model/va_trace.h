// CVATracePoint: one observation of a detected object (its box in the analysis frame, the frame
// time and the frame number). CVATrace: the history of one object, oldest point first, with its
// start point, a predicted point and its size and class figures.
//
// Element "pos": "rt" (the box), "id", "ts" (the time). Element "Trace": "P", "C", "W", "H", "FW",
// "FH", then one "start" element and one "pos" element per point, oldest first.
#pragma once

#include "analytics/model/va_component.h"

#include <cstddef>
#include <memory>
#include <vector>

class CVADetectSize;
class CXmlElement;

class CVATracePoint {
public:
    // A null box gives the empty rectangle.
    CVATracePoint(CVAContext* context, LONGLONG time, int id, const RECT* box, BOOL merged);
    // A point read from the element; read points count as merged.
    CVATracePoint(CVAContext* context, CXmlElement* element);
    CVATracePoint(const CVATracePoint&) = default;
    CVATracePoint& operator=(const CVATracePoint&) = default;

    LONGLONG GetTime() const { return m_time; }
    int GetId() const { return m_id; }
    BOOL IsMerged() const { return m_merged; }
    const RECT& GetRect() const { return m_box; }
    int Width() const;
    int Height() const;
    LONGLONG Area() const;
    BOOL IsEmpty() const;
    // (left + Width / 2, top + Height / 2).
    POINT GetCentre() const;

    // The nearer of the two edge shifts to other's box: right or left (x), bottom or top (y).
    int EdgeShiftX(const CVATracePoint& other) const;
    int EdgeShiftY(const CVATracePoint& other) const;
    // The gap between the boxes, 0 when they overlap on that axis.
    int GapX(const CVATracePoint& other) const;
    int GapY(const CVATracePoint& other) const;
    // (GapX + GapY) / (larger width + larger height); 0 when both boxes have no size.
    double GapRatio(const CVATracePoint& other) const;
    // The distance of the centres; dx and dy (absolute) when asked.
    double CentreDistance(const CVATracePoint& other, int* dx = nullptr, int* dy = nullptr) const;
    double BoxDistance(const CVATracePoint& other) const;
    double MatchScore(const CVATracePoint& other, int tolerance) const;
    // The intersection area over other's area (over the smaller area); 0 without an intersection
    // or when the divisor is 0.
    double Overlap(const CVATracePoint& other) const;
    double OverlapOfSmaller(const CVATracePoint& other) const;
    BOOL Intersects(const CVATracePoint& other) const;
    // The boxes intersect and the intersection is this box.
    BOOL IsInside(const CVATracePoint& other) const;
    // A raw point of the later time, the context's frame count and the union box.
    void MakeUnion(const CVATracePoint& other, CVATracePoint* out) const;
    void ExtendBy(const CVATracePoint& other);
    void SetUnion(const CVATracePoint& a, const CVATracePoint& b);
    BOOL IsCentreInRegion(HRGN region) const;
    // Each coordinate c becomes (percent x other's c + (100 - percent) x c + 50) / 100.
    void BlendTowards(const CVATracePoint& other, int percent);
    // Grows the box by margin within 0..maxX and 0..maxY.
    void Inflate(int margin, int maxX, int maxY);

    // The box or its centre mapped from the frameWidth x frameHeight analysis frame into display.
    RECT MapRect(const RECT& display, int frameWidth, int frameHeight) const;
    POINT MapCentre(const RECT& display, int frameWidth, int frameHeight) const;

    // The size window (detection-size cell) of the context at the centre; null without one.
    CVADetectSize* GetDetectSize() const;
    // The box size as it would be at the place of the reference window: reference expected width x
    // Width / expected width of the window here, in integer arithmetic in that order. The raw size
    // without a window here.
    int GetNormalisedWidth(const CVADetectSize* reference) const;
    int GetNormalisedHeight(const CVADetectSize* reference) const;
    // The window here asked for the size score and group score of the box (0 without a window).
    double GetSizeScore() const;
    double GetGroupScore() const;
    // The window's step tolerance at the context's interval, and for a box of this size at an
    // interval of ms milliseconds (-1: the context's): d = interval x speed factor / 1000, then
    // min(frame width / 5, 5 x d, or 5 when d <= 0) for a box that looks like a vehicle (detection
    // type with cars and a group score of at least 1), else min(frame width / 20, max(d, 5)).
    // Without a window 5.
    int GetTolerance() const;
    int GetToleranceFor(int ms) const;

    // Writing makes a new element named name ("pos" when null) and returns it; reading fills this
    // point from element and returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element, const char* name = nullptr);

private:
    CVAContext* m_context;
    LONGLONG m_time;
    int m_id;
    BOOL m_merged;
    RECT m_box;
};

// The storage of one trace's points. A point keeps its address from New until Delete (callers hold
// pointers to a trace's newest point while it grows); the points share a few blocks rather than
// one heap block each, and a deleted point's room is taken by the next new one.
class CVATracePointPool {
public:
    CVATracePointPool() = default;
    CVATracePointPool(const CVATracePointPool&) = delete;
    CVATracePointPool& operator=(const CVATracePointPool&) = delete;

    // Room for count more points before another block is needed.
    void Reserve(size_t count);
    CVATracePoint* New(const CVATracePoint& point);
    // point must come from New of this pool and not be deleted already.
    void Delete(CVATracePoint* point);

private:
    struct alignas(CVATracePoint) Slot {
        unsigned char bytes[sizeof(CVATracePoint)];
    };
    void AddBlock(size_t count);
    void PushFree(Slot* slot);

    std::vector<std::unique_ptr<Slot[]>> m_blocks;
    // The free slots, each holding the next one's address.
    Slot* m_freeList = nullptr;
    size_t m_freeCount = 0;
    size_t m_capacity = 0;
};

// The bounding box of a set of points.
class CVAPointBounds {
public:
    BOOL IsEmpty() const { return m_empty; }
    const RECT& GetRect() const { return m_rect; }
    // The first point sets the box, later ones widen it.
    void Extend(const POINT& point);
    double GetDiagonal() const;

private:
    BOOL m_empty = TRUE;
    RECT m_rect = {0, 0, 0, 0};
};

class CVATrace : public CVAComponent {
public:
    // The most points a trace keeps; reading keeps the newest ones.
    static constexpr int kMaxPoints = 120;

    explicit CVATrace(CVAContext* context);
    ~CVATrace() override;

    void RemoveAll();
    int GetCount() const { return static_cast<int>(m_points.size()); }
    const CVATracePoint& GetPoint(int index) const { return *m_points[index]; }
    // The newest point; the trace must not be empty.
    const CVATracePoint& GetNewest() const { return *m_points.back(); }
    CVATracePoint& GetNewest() { return *m_points.back(); }
    const CVATracePoint& GetPredicted() const { return m_predicted; }
    // The trackers push a group member's predicted box inside its group's box.
    void SetPredicted(const CVATracePoint& point) { m_predicted = point; }
    const CVATracePoint& GetStart() const { return m_start; }

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    LONGLONG GetBoxArea() const { return static_cast<LONGLONG>(m_width) * m_height; }
    int GetPersonClass() const { return m_personClass; }
    int GetVehicleFlag() const { return m_vehicleFlag; }
    int GetFullWidth() const { return m_fullWidth; }
    int GetFullHeight() const { return m_fullHeight; }

    // With a point, the start point becomes a copy of it.
    void SetStart(const CVATracePoint* point);
    // (context frame time - start time) / 10000, saturated.
    LONGLONG GetAgeMs() const;
    // (newest time - oldest time) / 10000, saturated; 0 for an empty trace.
    LONGLONG GetDurationMs() const;

    // The diagonal (truncated) of the box round the centres of the newest points that lie within
    // ms of the newest one; INT_MAX for fewer than 2 points.
    int GetRecentExtent(int ms) const;
    // The average box area of the newest n points over that of the n before them, n = fps / 2 (3
    // when that is 2 or less); 1.0 for a shorter trace or when the older average is 0.
    double GetGrowthRatio() const;
    // Whether other's history is the better one: by maturity (fps points), else by box area.
    BOOL PrefersTrace(const CVATrace& other) const;

    // Appends a copy of the point (the first point also becomes the start point), updates the
    // statistics and drops the oldest points beyond kMaxPoints.
    void AddPoint(const CVATracePoint& point);
    // With the strict trace check: cuts the trace at an inconsistent step (CheckJumps), keeps the
    // bounds of the centres (extended by point, rebuilt without one or after a cut), the size
    // figures over the last second and the whole trace, and the class. Otherwise only the size
    // figures of the last second (FW, FH follow W, H); P and C stay.
    void UpdateStats(const CVATracePoint* point);
    // Walks the steps from the newest point back to the first merged one; at the first step whose
    // centre moves farther than the older point's step tolerance or whose width or height changes
    // by more than 16, the older point and everything before it go, and the start point becomes the
    // new oldest point. Whether points were removed.
    BOOL CheckJumps();
    // W, H: the average box size, normalised to the window at the newest point, over the points of
    // the last second (up to and with the first point more than 1 s older than the newest); FW,
    // FH: the same over the whole trace with wholeTrace, else equal to W, H.
    void UpdateSizeStats(BOOL wholeTrace);
    // P and C from the size of a mature trace that has moved: vehicle (C = 1) when cars are wanted
    // and the box looks like a group, else persons by the size score (2 at 2 or more, 1 at 1 or
    // more).
    void Classify();
    // Whether the bounds of the centres reach the size an object must move; true without bounds.
    BOOL HasMoved() const;
    // The predicted point: the newest point moved by the average step of the centres over the last
    // min(30, fps) points once the trace holds more than max(4, fps / 4) points (a step that would
    // take it over the top or left edge is dropped); then Compact.
    void Predict();
    // Older history is kept at about one point per second: a run of at least fps raw points that
    // ends fps x max(mature time, 1 s) / 1 s + 1 points before the newest collapses into one merged
    // point with the average box and the time and id of the run's newest point.
    void Compact();
    // Takes over other's history when this trace holds one point or other's is the better one
    // (PrefersTrace): every point but the newest goes, copies of other's points come before it and
    // the start point becomes other's. Always 0.
    int AdoptHistory(const CVATrace& other);
    // The bounds of the point centres (strict trace check only); null when there are none.
    const CVAPointBounds* GetBounds() const { return m_bounds.get(); }

    // One step of the polyline Draw makes: move to or draw a line to the point.
    struct DrawStep {
        POINT at;
        BOOL line;
    };
    // The polyline of the point centres in display: a line to each point whose time is not earlier
    // than the previous point's, a move otherwise; the first step is a move.
    std::vector<DrawStep> GetDrawSteps(const RECT& display, int frameWidth, int frameHeight) const;
    // Draws GetDrawSteps with the DC's current pen.
    void Draw(HDC dc, const RECT& display, int frameWidth, int frameHeight) const;

    // Writing returns a new "Trace" element. Reading fills the trace from element: the figures,
    // then, when the element has children, the points (the old ones are dropped); a "start" child
    // replaces the start point, every "pos" child becomes a point, at most kMaxPoints of the newest.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

private:
    void RebuildBounds();
    void TrimToLimit();
    // Calls visit(DrawStep) for each step of GetDrawSteps in order.
    template <class Visit>
    void ForEachDrawStep(const RECT& display, int frameWidth, int frameHeight, Visit visit) const;
    void PushPoint(const CVATracePoint& point);
    // Deletes the points [first, last) and takes them out of the trace.
    void ErasePoints(size_t first, size_t last);

    // m_points come from m_pool, oldest first; the pool is declared first so that it outlives them.
    CVATracePointPool m_pool;
    std::vector<CVATracePoint*> m_points;
    CVATracePoint m_predicted;
    int m_personClass = 0;
    int m_vehicleFlag = 0;
    int m_width = 0;
    int m_height = 0;
    int m_fullWidth = 0;
    int m_fullHeight = 0;
    CVATracePoint m_start;
    std::unique_ptr<CVAPointBounds> m_bounds;
};
