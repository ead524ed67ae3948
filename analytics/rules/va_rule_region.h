// CVARuleRegion and CVARuleRegionSet: the polygons (area rules) or polylines (line rules) a rule
// watches, drawn on the 704 x 480 reference plane and kept also in picture and window
// coordinates. The player reads them from a rule's "Regions" element, scales them to the panel
// and draws them.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/mfc/cstring.h"

#include <memory>
#include <vector>

class CVAContext;
class CVAObject;
class CVAObjectSet;
class CVATracePoint;
class CXmlElement;

class CVARuleRegion {
public:
    static constexpr int kMaxPoints = 24;
    static constexpr int kPlaneWidth = 704;
    static constexpr int kPlaneHeight = 480;
    // Points are kept within the plane grown by a quarter plane on every side: a region reaching
    // further watches nothing more of the picture, and its regions stay as quick to build as one
    // that covers the picture.
    static constexpr int kPlaneMinX = -kPlaneWidth / 4;
    static constexpr int kPlaneMaxX = kPlaneWidth + kPlaneWidth / 4;
    static constexpr int kPlaneMinY = -kPlaneHeight / 4;
    static constexpr int kPlaneMaxY = kPlaneHeight + kPlaneHeight / 4;

    CVARuleRegion(CVAContext* context, int ruleType);
    ~CVARuleRegion();

    CVARuleRegion(const CVARuleRegion&) = delete;
    CVARuleRegion& operator=(const CVARuleRegion&) = delete;

    // From the element when given, else from the points text already held. Line types: whether
    // more than one point was read; area types: whether the picture polygon could be made.
    BOOL Load(CXmlElement* element);
    // From the registry key (under HKEY_LOCAL_MACHINE) when a path is given: "POSRegister" (0),
    // "POSDwell" (2), "POSDwellMax" (300) and "Points" (""); else as Load(element).
    BOOL Load(const char* keyPath, CXmlElement* element);
    // Save set: a new "Region" element. Clear: reads element (null reads nothing); returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);
    // "x,y;x,y;..." in plane coordinates; at most 24 points. Returns the point count.
    int ParsePoints(const char* text);
    void ScaleToWindow(const RECT* rect);
    void ScaleToImage();
    void FrameWindowRegion(HDC dc, HBRUSH brush) const;
    void DrawPolyline(HDC dc, HPEN pen) const;
    int ComputeLabelAngle() const;
    // Whether the point's position (its box centre) lies in the picture region; FALSE without a
    // point or a region (line types have none).
    BOOL ContainsObject(const CVATracePoint* position) const;
    // The count (GetCount) of every object of the context's current set, and the missing count
    // (GetMissingCount) of every missing object, whose current point lies in the region.
    int CountObjects(int detectionType) const;

    int GetPointCount() const { return m_pointCount; }
    int GetLabelIndex() const { return m_labelIndex; }
    const POINT* GetPoints() const { return m_points; }
    const POINT* GetWindowPoints() const { return m_windowPoints; }
    const POINT* GetImagePoints() const { return m_imagePoints; }
    HRGN GetImageRegion() const { return m_imageRegion; }
    // Replaces the picture region by the given one, which the region then owns (null: none).
    void SetImageRegion(HRGN region);
    HRGN GetWindowRegion() const { return m_windowRegion; }
    const CString& GetPointsText() const { return m_pointsText; }
    void SetPointsText(const CString& text) { m_pointsText = text; }
    int GetPosDwell() const { return m_posDwell; }
    int GetPosRegister() const { return m_posRegister; }
    int GetPosDwellMax() const { return m_posDwellMax; }

private:
    CVAContext* m_context;
    int m_ruleType;
    POINT m_points[kMaxPoints] = {};
    POINT m_windowPoints[kMaxPoints] = {};
    POINT m_imagePoints[kMaxPoints] = {};
    int m_pointCount = 0;
    int m_labelIndex = 0;
    CString m_pointsText;
    HRGN m_imageRegion = nullptr;
    HRGN m_windowRegion = nullptr;
    int m_posDwell = 0;
    int m_posDwellMax = 0;
    int m_posRegister = 0;
};

class CVARuleRegionSet {
public:
    // Regions read from one "Regions" element; further "Region" children are ignored.
    static constexpr int kMaxRegions = 16;

    CVARuleRegionSet(CVAContext* context, int ruleType);
    ~CVARuleRegionSet();

    CVARuleRegionSet(const CVARuleRegionSet&) = delete;
    CVARuleRegionSet& operator=(const CVARuleRegionSet&) = delete;

    // Every "Region" child becomes a region, usable or not. TRUE when the set holds one.
    BOOL Load(CXmlElement* element);
    // With a key path: the regions of the sub-keys "RuleRegion0" .. "RuleRegion15" of the rule's
    // key, up to the first that does not exist; a region that gives no usable polygon (area) or
    // fewer than two points (line) is left out. Without a path: Load(element). TRUE when the set
    // holds a region.
    BOOL Load(const char* keyPath, CXmlElement* element);
    // Save set: a new "Regions" element. Clear: same as Load; returns null.
    std::unique_ptr<CXmlElement> XmlExchange(BOOL save, CXmlElement* element);
    // Whether the rectangle differed from the last one (only then are the regions rescaled).
    BOOL ScaleToWindow(const RECT* rect);
    void FrameRegions(HDC dc, HBRUSH brush) const;
    void DrawPolylines(HDC dc, HPEN pen) const;
    // Fills every picture region with the brush.
    void FillImageRegions(HDC dc, HBRUSH brush) const;

    // The sum of the regions' counts.
    int CountObjects(int detectionType) const;
    // Whether a region contains the object's current point.
    BOOL ContainsObject(const CVAObject& object) const;

    const POINT* GetLabelPoint() const { return m_labelPoint; }
    int GetLabelAngle() const { return m_labelAngle; }
    int GetCount() const { return static_cast<int>(m_regions.size()); }
    CVARuleRegion* GetAt(int index) const { return m_regions[static_cast<size_t>(index)].get(); }

private:
    void ComputeLabel();

    CVAContext* m_context;
    int m_ruleType;
    std::vector<std::unique_ptr<CVARuleRegion>> m_regions;
    int m_labelAngle = 0;
    RECT m_lastWindow = {};
    const POINT* m_labelPoint = nullptr;
};
