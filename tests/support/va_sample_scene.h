// A still camera view with people and vehicles walking or driving across it, for the sample footage
// that carries recorded analytics: a background an operator recognises (an indoor wall and floor, or
// an outdoor road with buildings under the sky) and two or three shapes on fixed lanes that cross the
// picture and come back, forever, on deterministic paths. One call gives the picture of a frame and
// the boxes of the shapes in it, so that what analytics find in the pictures can be checked.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <vector>

namespace reelo::test {

enum class SampleSceneKind {
    Indoor,  // a wall with a door and a notice board over a tiled floor; people walk across
    Outdoor, // sky, a building and a road with a pavement; two cars drive and a person walks
};

// A shape in a frame: its lane number (stable for the shape over the whole footage), whether it is
// a person or a vehicle, its box in picture pixels (right and bottom outside, clipped to the
// picture) and whether it moves right.
struct SampleSceneShape {
    int id = 0;
    bool vehicle = false;
    RECT box = {0, 0, 0, 0};
    bool movingRight = false;
};

class SampleScene {
public:
    // A view of width x height pixels (even sizes) seen at frameRate frames a second; the paths are
    // timed in seconds, so that the shapes move at the same pace at any rate.
    SampleScene(SampleSceneKind kind, int width, int height, double frameRate);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    double GetFrameRate() const { return m_frameRate; }
    SampleSceneKind GetKind() const { return m_kind; }
    // The luma plane of the still view without shapes (width x height, rows without gaps).
    const std::vector<BYTE>& GetBackgroundLuma() const { return m_backY; }

    // The shapes inside the picture at frame index, in lane order; shapes wholly outside the picture
    // are left out.
    std::vector<SampleSceneShape> ShapesAt(int index) const;

    // Paints the still view without shapes into planar YUV 4:2:0 planes (as Paint).
    void PaintStill(BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride) const;
    // Paints frame index into planar YUV 4:2:0 planes (BT.601 video range; chroma planes width / 2
    // x height / 2) and returns its shapes, exactly the boxes painted.
    std::vector<SampleSceneShape> Paint(int index, BYTE* y, int yStride, BYTE* u, BYTE* v,
                                        int uvStride) const;

private:
    struct Lane {
        bool vehicle;
        double footRow;  // the row of the shape's lower edge, as a share of the picture height
        double size;     // the shape's height as a share of the picture height
        double crossing; // seconds to cross the picture one way
        double phase;    // share of the round trip done at time 0
        BYTE y, u, v;    // the main colour (clothing, body paint)
    };

    void PaintBackground();
    // The pixel of the shape at x, y of its box; false outside the shape's outline.
    static bool ShapeCovers(const Lane& lane, const RECT& full, int x, int y, BYTE& luma, BYTE& cb, BYTE& cr);
    // The unclipped box of a lane at frame index and its direction.
    RECT LaneBox(const Lane& lane, int index, bool* movingRight) const;

    SampleSceneKind m_kind;
    int m_width;
    int m_height;
    double m_frameRate;
    std::vector<Lane> m_lanes;
    std::vector<BYTE> m_backY, m_backU, m_backV;
};

} // namespace reelo::test
