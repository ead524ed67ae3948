// CVAGdiRegion: the union of the picture regions of every object rule of a channel, kept by the
// context. Objects that do not touch it are not drawn (see CVAObject::GetDrawing).
#pragma once

#include "platform/gdi/gdi.h"

#include <functional>
#include <memory>

class CVAContext;
class CVAImage;
class CVAObject;
class CVARuleRegionSet;

class CVAGdiRegion {
public:
    // Starts as an empty region.
    explicit CVAGdiRegion(CVAContext* context);
    ~CVAGdiRegion();

    CVAGdiRegion(const CVAGdiRegion&) = delete;
    CVAGdiRegion& operator=(const CVAGdiRegion&) = delete;

    // ORs the picture region of every region of the set into the union; null adds nothing.
    void AddRegions(const CVARuleRegionSet* regions);
    // Empties the union.
    void Clear();
    // Fills the union with the stock black brush.
    void Fill(HDC dc) const;
    // Whether the object's current box overlaps the union; FALSE for an object without a box.
    BOOL IntersectsObject(const CVAObject& object) const;
    BOOL IsEmpty() const;

    HRGN GetRegion() const { return m_region; }

private:
    CVAContext* m_context;
    HRGN m_region;
};

// A width x height grey mask: 255 on the pixels the regions' fill covers (as the drawing layer fills
// a region), 0 elsewhere. All 0 when the drawing layer cannot make a bitmap of that size; null when
// the picture cannot be made.
std::unique_ptr<CVAImage> MakeRegionMask(const CVARuleRegionSet* regions, int width, int height);
std::unique_ptr<CVAImage> MakeGdiRegionMask(const CVAGdiRegion* region, int width, int height);
// The mask of whatever fill paints with the given white brush on a 1-bit bitmap of that size.
std::unique_ptr<CVAImage> RenderRegionMask(int width, int height,
                                           const std::function<void(HDC, HBRUSH)>& fill);
