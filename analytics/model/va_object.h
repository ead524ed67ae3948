// CVAObject: one detected object of a channel (a person, a vehicle or an unclassified blob) with its
// trace, its counts and its classification.
//
// Element "Region": "con" (life), "T" (kind), "P" (persons), "C" (vehicles), "d" (display
// countdown), "mt" (missing countdown), "me" (wait flag), "clr" (colour index), then the children
// "Trace" and "SkeTrace".
#pragma once

#include "analytics/model/va_component.h"
#include "analytics/model/va_skeleton.h"
#include "analytics/model/va_trace.h"

#include <memory>

class CVAPainter;
class CXmlElement;

class CVAObject {
public:
    enum Classification { New = 0, Confirmed = 1, Lost = 2 };
    enum Kind { KindNone = 0, KindPersons = 1, KindVehicle = 2 };

    explicit CVAObject(CVAContext* context);
    // An object read from a "Region" element.
    CVAObject(CVAContext* context, CXmlElement* element);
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
    CVATrace& GetTrace() { return *m_trace; }
    const CVATrace& GetTrace() const { return *m_trace; }
    CVASkeletonTrace& GetSkeletonTrace() { return *m_skeletonTrace; }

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

private:
    BOOL IsSkeletonData() const;

    int m_classification = New;
    int m_kind = KindNone;
    int m_matchState = 0;
    CVAContext* m_context;
    CVAConfig* m_config;
    std::unique_ptr<CVATrace> m_trace;
    int m_life = 10;
    int m_personCount = 0;
    int m_vehicleCount = 0;
    int m_displayCountdown = 0;
    int m_missingCountdown = 0;
    int m_colourIndex = 0;
    int m_waitFlag = 0;
    std::unique_ptr<CVASkeletonTrace> m_skeletonTrace;
};
