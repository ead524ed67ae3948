// CVALandscape: the perspective model of a channel. Two calibration boxes on the 704 x 480
// reference plane (a minimum box where objects look smallest, a maximum box where they look
// largest) give an expected object size for every point: the point is projected on the line
// between the two box centres and the size interpolated along it. A 44 x 30 grid of CVADetectSize
// cells tells the size window of plausible objects at each place; a second pair of boxes (the
// detection-size boxes) gives the window when the detection type is 4, object by size.
//
// "Landscape" holds the children "Region" and "DetectSize", each with the rectangle attributes
// "Max" and "Min". A box x, y, width, height is held in RECT members left, top, right, bottom, so
// it is written as the text "x,width,y,height".
#pragma once

#include "analytics/model/va_component.h"
#include "analytics/model/xml_element.h"

#include <array>
#include <memory>

class CVAObject;

class CVADetectSize : public CVAComponent {
public:
    // The window around an expected size (raised to at least 1) with the configuration's object
    // size threshold as tolerance in percent.
    CVADetectSize(CVAContext* context, int expectedWidth, int expectedHeight, int noModel);

    // A fixed window: minimums raised to at least 4, maximums to at least 8.
    void SetSizeFilter(int minWidth, int maxWidth, int minHeight, int maxHeight);

    // Whether a blob of that size is plausible here.
    BOOL FitsSize(int width, int height) const;
    // Width or height at most half the minimum.
    BOOL IsTooSmall(int width, int height) const;
    // How well a blob of that size matches an object here: 0, 0.5, 1, 1.5 or 2 (2 for blobs that
    // look like several objects); with a size filter 1 when it fits, else 0.
    double MatchScore(int width, int height) const;
    // 1 when a blob that large looks like a group of people or a vehicle, else 0.
    double GroupScore(int width, int height) const;
    // How far an object may move between analysed frames at the context's current interval:
    // min(frame width / 10, max(5, interval x speed factor / 1000)), kept until the interval changes.
    int GetStepTolerance();
    // The step tolerance for an object at an interval in ms (-1: the context's): with
    // d = interval x speed factor / 1000, min(frame width / 5, 5 x d, or 5 when d <= 0) for a box
    // that looks like a vehicle (the detection type includes cars and its GroupScore is at least
    // 1), else min(frame width / 20, max(d, 5)).
    int GetStepToleranceFor(const CVAObject* object, int interval);
    // MatchScore of the object's current box size; 0 without a current box.
    double MatchObject(const CVAObject* object) const;

    int GetExpectedWidth() const { return m_expectedWidth; }
    int GetExpectedHeight() const { return m_expectedHeight; }
    int GetMinWidth() const { return m_minWidth; }
    int GetMaxWidth() const { return m_maxWidth; }
    int GetMinHeight() const { return m_minHeight; }
    int GetMaxHeight() const { return m_maxHeight; }
    int GetSpeedFactor() const { return m_speedFactor; }
    int GetLargeWidth() const { return m_largeWidth; }
    int GetLargeHeight() const { return m_largeHeight; }
    BOOL HasSizeFilter() const { return m_sizeFilter; }

private:
    int m_sizeFilter = 0;
    int m_noModel;
    int m_expectedWidth;
    int m_expectedHeight;
    int m_maxWidth = 0;
    int m_minWidth = 0;
    int m_maxHeight = 0;
    int m_minHeight = 0;
    int m_halfMinWidth = 1;
    int m_halfMinHeight = 1;
    int m_speedFactor = 1;
    int m_stepTolerance = 0;
    int m_stepToleranceInterval = -1;
    int m_largeWidth = 0;
    int m_largeHeight = 0;
};

class CVALandscape : public CVAComponent {
public:
    // Reads the "Landscape" element, then builds the model and the cells. Without an element a
    // context built from the registry reads the boxes from there (LoadRegistry); one built from a
    // document keeps all four boxes empty. A document's landscape (without the detection-size
    // filter) makes its cells on first use instead: a frame's drawing asks for a few of them.
    CVALandscape(CVAContext* context, CXmlElement* element);
    ~CVALandscape() override;

    // Save set: a new "Landscape" element with "Region" and "DetectSize". Clear: reads the
    // children of element by name; returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);

    // The boxes from the sub-keys "Region0" (region boxes) and "DetectSize" (detection-size boxes)
    // of the channel's analytics key, values "MinX" ... "MaxHeight"; a key without "MaxWidth" or
    // "MaxHeight" takes the default boxes. Skeleton data (method 10) reads nothing.
    void LoadRegistry();
    void BuildModel();
    // Cells still to be made on first use are made first from the model they were built with.
    void SetupModel(int minX, int minY, int minWidth, int minHeight, int maxX, int maxY, int maxWidth,
                    int maxHeight);
    // The expected object size at a frame point: the maximum size without a model.
    void ExpectedSize(double x, double y, double* width, double* height) const;
    // The cell of that index (0 .. 1319), made on first use; null for an index outside the grid.
    CVADetectSize* GetCell(int index);
    void CreateCells();
    // Applies to every cell, the ones still to be made on first use made first.
    void ApplyDetectSizeFilter();
    // The cell at a frame point (clamped to the frame); cell 0 without a model.
    CVADetectSize* GetDetectSizeAt(int x, int y);
    // The perspective calibration over a window rectangle: the maximum and the minimum example box
    // mapped from the 704 x 480 plane, each as a rectangle in the DC's pen; an empty box is left out.
    void Draw(HDC dc, const RECT& window) const;

    BOOL HasModel() const { return !m_noModel; }
    BOOL IsModelValid() const { return m_modelValid; }

    // Boxes on the reference plane as x, y, width, height in left, top, right, bottom.
    RECT m_regionMax = {};
    RECT m_regionMin = {};
    RECT m_detectMax = {};
    RECT m_detectMin = {};

private:
    // The cells CreateCells makes at once: cell 0 without a model, else all of them.
    void MakeCells();
    // Makes the cells left to first use, as CreateCells would have made them.
    void MakePendingCells();

    std::array<std::unique_ptr<CVADetectSize>, kBlockCount> m_cells;
    // The cells are made on first use (GetCell); their inputs (the model, the frame size and the
    // configuration's size threshold) stay as they were when the landscape was built.
    BOOL m_cellsOnDemand = FALSE;
    int m_minWidth = 0;
    int m_minHeight = 0;
    int m_maxWidth = 0;
    int m_maxHeight = 0;
    double m_length = 1;
    double m_lengthSquared = 1;
    double m_dx = 0;
    double m_dy = 0;
    double m_minCentreX = 0;
    double m_minCentreY = 0;
    double m_maxCentreX = 0;
    double m_maxCentreY = 0;
    int m_modelValid = 0;
    int m_noModel = 1;
    double m_cellWidth;
    double m_cellHeight;
    int m_channel = 0;
};
