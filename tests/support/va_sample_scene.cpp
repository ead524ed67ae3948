/*
 * Builds the sample scene's pictures. The constructor picks the lanes for the kind and paints the
 * still view once, into a full-size luma plane with a fixed grain and two quarter-size chroma
 * planes. For a frame, LaneBox turns each lane's timing into an unclipped box that travels back
 * and forth across the picture. ShapesAt clips those boxes to the pixels a shape really covers,
 * and ShapeCovers decides pixel by pixel whether, and in which colour, a person or a vehicle
 * covers a point of its box. Paint copies the still view and then draws every shape over it, so
 * the boxes it returns are the ones it draws in.
 */
#include "tests/support/va_sample_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace reelo::test {
namespace {

struct Colour {
    BYTE y, u, v;
};

// BT.601 video range, rounded.
Colour FromRgb(int r, int g, int b)
{
    // Rounds to the nearest integer and clamps into 0..255 before narrowing, so a value just
    // outside the byte range saturates instead of wrapping.
    auto round = [](double value) { return static_cast<BYTE>(std::clamp(std::lround(value), 0L, 255L)); };
    // Worked values: white (255, 255, 255) gives y 16 + 219 = 235 and u = v = 128; black gives 16,
    // 128, 128.
    return Colour{round(16.0 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0),
                  round(128.0 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0),
                  round(128.0 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0)};
}

// A fixed grain of -3..3 per pixel, the same in every frame.
int Grain(int x, int y)
{
    // Mixes both coordinates into one 32-bit value with unsigned wrap-around, so the same x and y
    // always give the same grain and the background stays still from frame to frame.
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<int>((h >> 16) % 7) - 3;
}

// Half-open: the left and top edges are inside and the right and bottom edges are outside, so
// regions that share an edge do not overlap.
bool Inside(double x, double y, double left, double top, double right, double bottom)
{
    return x >= left && x < right && y >= top && y < bottom;
}

// The indoor view: wall with a door, a notice board and a skirting board over a tiled floor.
Colour IndoorPixel(int x, int y, int width, int height)
{
    // Works in shares of the picture, so the same layout appears at any picture size.
    const double fx = static_cast<double>(x) / width;
    const double fy = static_cast<double>(y) / height;
    const double horizon = 0.42;
    if (fy < 0.03) {
        return FromRgb(228, 226, 215); // the ceiling's edge
    }
    if (fy < horizon) {
        // The wall's parts are tested in order (door, board, skirting, plain wall) and the first
        // match wins; the door reaches down to the horizon, so it hides the skirting strip behind
        // it.
        if (Inside(fx, fy, 0.12, 0.08, 0.25, horizon)) {
            // The frame is the ring between the outer and the inner rectangle; both end at the
            // horizon, so the ring is open at the bottom.
            if (!Inside(fx, fy, 0.135, 0.10, 0.235, horizon)) {
                return FromRgb(215, 205, 185); // door frame
            }
            if (Inside(fx, fy, 0.21, 0.25, 0.225, 0.27)) {
                return FromRgb(230, 200, 90); // handle
            }
            return FromRgb(120, 82, 56);
        }
        if (Inside(fx, fy, 0.60, 0.12, 0.84, 0.30)) {
            if (!Inside(fx, fy, 0.61, 0.135, 0.83, 0.285)) {
                return FromRgb(95, 70, 45); // board frame
            }
            if (Inside(fx, fy, 0.63, 0.15, 0.69, 0.22) || Inside(fx, fy, 0.72, 0.16, 0.79, 0.25) ||
                Inside(fx, fy, 0.65, 0.235, 0.71, 0.27)) {
                return FromRgb(240, 240, 232); // notices
            }
            return FromRgb(176, 132, 82); // cork
        }
        if (fy >= horizon - 0.025) {
            return FromRgb(88, 78, 70); // skirting board
        }
        // Example: 704 pixels wide gives a seam every 100 pixels, at x = 0, 100, …, 700; the seam
        // > 0 test keeps the modulo away from zero for widths under 7.
        const int seam = width / 7;
        if (seam > 0 && x % seam == 0) {
            return FromRgb(182, 172, 152);
        }
        return FromRgb(204, 194, 172);
    }
    // Floor tiles in perspective: grout lines run towards a vanishing point above the horizon, and
    // the cross lines come closer together with distance.
    const double depth = (fy - horizon) / (1.0 - horizon);
    // Depth runs from 0 at the horizon to 1 at the bottom row; across grows by 4 / 0.25 = 16 per
    // unit of fx at the horizon but only 4 / 1.25 = 3.2 at the bottom, so at the bottom the lines
    // stand at fx = 0.5 ± k × 0.3125.
    const double across = (fx - 0.5) / (depth + 0.25) * 4.0;
    // Cross lines fall where depth = (k / 9)², for example 0.012 for k = 1 and 1.0 for k = 9, so
    // their spacing grows towards the bottom of the picture.
    const double along = std::sqrt(depth) * 9.0;
    const bool grout = std::abs(across - std::round(across)) < 0.035 / (depth + 0.25) ||
                       std::abs(along - std::round(along)) < 0.05;
    return grout ? FromRgb(112, 112, 108) : FromRgb(158, 156, 150);
}

// The outdoor view: sky, a building with windows and a lamp post, a far pavement, a road with a
// dashed centre line and a near pavement.
Colour OutdoorPixel(int x, int y, int width, int height)
{
    const double fx = static_cast<double>(x) / width;
    const double fy = static_cast<double>(y) / height;
    const double horizon = 0.40;
    if (fy < horizon) {
        if (Inside(fx, fy, 0.55, 0.08, 0.96, horizon)) {
            // Window cells repeat every 0.08 of the width from 0.57 and every 0.09 of the height
            // from 0.12, and glass fills the first 60 % of each cell; the fx and fy limits leave a
            // brick margin at the right and above the horizon.
            const double wx = (fx - 0.57) / 0.08;
            const double wy = (fy - 0.12) / 0.09;
            if (wx >= 0 && wy >= 0 && wx - std::floor(wx) < 0.6 && wy - std::floor(wy) < 0.6 && fx < 0.94 &&
                fy < horizon - 0.03) {
                return FromRgb(70, 86, 104); // windows
            }
            return FromRgb(164, 118, 96); // brick
        }
        // The post is tested before the lamp, so where the two overlap the post shows through the
        // lamp.
        if (Inside(fx, fy, 0.295, 0.12, 0.305, horizon)) {
            return FromRgb(60, 62, 66); // lamp post
        }
        if (Inside(fx, fy, 0.28, 0.11, 0.33, 0.13)) {
            return FromRgb(230, 225, 190); // lamp
        }
        // t runs from 0 at the top row to 1 at the horizon, fading the sky from (118, 165, 220)
        // towards (188, 215, 235).
        const double t = fy / horizon;
        return FromRgb(static_cast<int>(118 + 70 * t), static_cast<int>(165 + 50 * t),
                       static_cast<int>(220 + 15 * t));
    }
    if (fy < 0.50) {
        return FromRgb(172, 170, 164); // far pavement
    }
    if (fy < 0.52) {
        return FromRgb(128, 128, 124); // kerb
    }
    if (fy < 0.90) {
        const double line = 0.71;
        // The dashes fill the even tenths of the width, giving five dashes with equal gaps, 0.016
        // of the height thick around row share 0.71.
        if (std::abs(fy - line) < 0.008 && static_cast<int>(fx * 10.0) % 2 == 0) {
            return FromRgb(235, 235, 228);
        }
        return FromRgb(84, 84, 88); // road
    }
    return FromRgb(172, 170, 164); // near pavement
}

} // namespace

// width & ~1 rounds down to an even size with a minimum of 2: 705 becomes 704 and 1 becomes 2. A
// rate of zero or less becomes 1.
SampleScene::SampleScene(SampleSceneKind kind, int width, int height, double frameRate)
    : m_kind(kind), m_width(std::max(2, width & ~1)), m_height(std::max(2, height & ~1)),
      m_frameRate(frameRate > 0.0 ? frameRate : 1.0)
{
    auto lane = [](bool vehicle, double footRow, double size, double crossing, double phase, Colour c) {
        return Lane{vehicle, footRow, size, crossing, phase, c.y, c.u, c.v};
    };
    if (kind == SampleSceneKind::Indoor) {
        m_lanes = {lane(false, 0.95, 0.50, 14.0, 0.00, FromRgb(190, 40, 40)),
                   lane(false, 0.74, 0.38, 18.0, 0.35, FromRgb(40, 80, 190)),
                   lane(false, 0.60, 0.30, 24.0, 0.70, FromRgb(40, 150, 70))};
    } else {
        // The lanes lie apart, so that a car passing the person or the other car stays a shape of
        // its own; the body paints stand apart from the road's grey in brightness, as the
        // analytics see pictures (a red or a blue as bright as the road shows only its wheels and
        // windows).
        m_lanes = {lane(true, 0.89, 0.17, 9.0, 0.10, FromRgb(220, 222, 226)),
                   lane(false, 0.50, 0.14, 20.0, 0.45, FromRgb(230, 180, 30)),
                   lane(true, 0.65, 0.11, 12.0, 0.85, FromRgb(120, 20, 24))};
    }
    // Painted once here, so that each frame copies the still view rather than working out every
    // background pixel again.
    PaintBackground();
}

void SampleScene::PaintBackground()
{
    // Each chroma sample takes the colour of the top-left pixel of its 2 x 2 block with no
    // averaging, and the grain is added to luma only.
    const int cw = m_width / 2;
    const int ch = m_height / 2;
    m_backY.resize(static_cast<size_t>(m_width) * m_height);
    m_backU.resize(static_cast<size_t>(cw) * ch);
    m_backV.resize(m_backU.size());
    for (int y = 0; y < m_height; ++y) {
        for (int x = 0; x < m_width; ++x) {
            const Colour c = m_kind == SampleSceneKind::Indoor ? IndoorPixel(x, y, m_width, m_height)
                                                               : OutdoorPixel(x, y, m_width, m_height);
            m_backY[static_cast<size_t>(y) * m_width + x] =
                static_cast<BYTE>(std::clamp(c.y + Grain(x, y), 16, 235));
            if (x % 2 == 0 && y % 2 == 0) {
                m_backU[static_cast<size_t>(y / 2) * cw + x / 2] = c.u;
                m_backV[static_cast<size_t>(y / 2) * cw + x / 2] = c.v;
            }
        }
    }
}

RECT SampleScene::LaneBox(const Lane& lane, int index, bool* movingRight) const
{
    // Example: outdoor lane 1 at 480 rows gives h = lround(81.6) = 82 and w = lround(188.6) = 189.
    const int h = std::max(4, static_cast<int>(std::lround(lane.size * m_height)));
    const int w = std::max(2, static_cast<int>(std::lround(h * (lane.vehicle ? 2.3 : 0.36))));
    const double seconds = index / m_frameRate;
    // The fractional part is the share of the round trip done; the first half moves right with
    // along going 0 → 1, the second half returns with along going 1 → 0. Example: crossing 9 s,
    // phase 0.10, frame 0 → share 0.10, moving right, along 0.2.
    double share = seconds / (2.0 * lane.crossing) + lane.phase;
    share -= std::floor(share);
    const bool right = share < 0.5;
    const double along = right ? 2.0 * share : 2.0 - 2.0 * share;
    // From a box's width beyond the left edge to a box's width beyond the right edge: each shape
    // leaves the picture for a moment before it comes back.
    const int left = static_cast<int>(std::lround(-2.0 * w + along * (m_width + 3.0 * w)));
    const int bottom = static_cast<int>(std::lround(lane.footRow * m_height));
    if (movingRight != nullptr) {
        *movingRight = right;
    }
    return RECT{left, bottom - h, left + w, bottom};
}

std::vector<SampleSceneShape> SampleScene::ShapesAt(int index) const
{
    std::vector<SampleSceneShape> shapes;
    for (size_t i = 0; i < m_lanes.size(); ++i) {
        SampleSceneShape shape;
        shape.id = static_cast<int>(i) + 1;
        shape.vehicle = m_lanes[i].vehicle;
        const RECT full = LaneBox(m_lanes[i], index, &shape.movingRight);
        shape.box = RECT{std::max<LONG>(0, full.left), std::max<LONG>(0, full.top),
                         std::min<LONG>(m_width, full.right), std::min<LONG>(m_height, full.bottom)};
        const bool clipped = shape.box.left != full.left || shape.box.top != full.top ||
                             shape.box.right != full.right || shape.box.bottom != full.bottom;
        // The outline does not fill its box (wheel gaps, cabin corners), so a clipped box is
        // shrunk to the pixels that are really covered; seen starts inverted and stays empty if
        // none are covered.
        if (clipped && shape.box.left < shape.box.right && shape.box.top < shape.box.bottom) {
            // Partly outside the picture: the box of what remains in it.
            RECT seen = {m_width, m_height, 0, 0};
            for (int y = shape.box.top; y < shape.box.bottom; ++y) {
                for (int x = shape.box.left; x < shape.box.right; ++x) {
                    BYTE luma = 0, cb = 0, cr = 0;
                    if (ShapeCovers(m_lanes[i], full, x, y, luma, cb, cr)) {
                        seen = RECT{std::min<LONG>(seen.left, x), std::min<LONG>(seen.top, y),
                                    std::max<LONG>(seen.right, x + 1), std::max<LONG>(seen.bottom, y + 1)};
                    }
                }
            }
            shape.box = seen;
        }
        // Shapes with nothing left are dropped, so ids can skip numbers while each id still names
        // lane id − 1.
        if (shape.box.left < shape.box.right && shape.box.top < shape.box.bottom) {
            shapes.push_back(shape);
        }
    }
    return shapes;
}

bool SampleScene::ShapeCovers(const Lane& lane, const RECT& full, int x, int y, BYTE& luma, BYTE& cb,
                              BYTE& cr)
{
    // The full, unclipped box is used so that a shape keeps its proportions while part of it lies
    // outside the picture; rx and ry are taken at pixel centres.
    const double w = full.right - full.left;
    const double h = full.bottom - full.top;
    const double rx = (x + 0.5 - full.left) / w; // 0..1 across the box
    const double ry = (y + 0.5 - full.top) / h;  // 0..1 down the box
    auto take = [&](Colour c) {
        luma = c.y;
        cb = c.u;
        cr = c.v;
        return true;
    };
    const Colour main{lane.y, lane.u, lane.v};
    if (lane.vehicle) {
        const double wheelR = 0.17;
        for (double wheel : {0.2, 0.8}) {
            // Multiplying by w / h measures in box heights, so the wheels stay round although the
            // car is 2.3 times wider than tall; the wheels are tested first and cover the body
            // where they overlap it.
            const double dx = (rx - wheel) * w / h;
            const double dy = ry - (1.0 - wheelR);
            if (dx * dx + dy * dy < wheelR * wheelR) {
                // Inside √0.3 of the wheel radius the hub is grey; outside it the tyre is dark.
                return take(dx * dx + dy * dy < 0.3 * wheelR * wheelR ? FromRgb(150, 150, 150)
                                                                      : FromRgb(28, 28, 30));
            }
        }
        if (ry >= 0.38 && ry < 0.86) {
            if (ry < 0.46 && (rx < 0.06 || rx > 0.94)) {
                return take(FromRgb(235, 225, 150)); // lamps
            }
            return take(main);
        }
        if (ry < 0.38 && rx >= 0.22 && rx < 0.74) {
            const bool glass = ry > 0.08 && rx > 0.26 && rx < 0.70 && std::abs(rx - 0.48) > 0.02;
            return take(glass ? FromRgb(62, 74, 96) : main);
        }
        return false;
    }
    // A person: head, torso with arms, and two legs that swing with the distance walked.
    const double headR = 0.11;
    // The head is a circle of radius 0.11 box heights touching the top of the box, with hair above
    // ry 0.06.
    const double hx = (rx - 0.5) * w / h;
    const double hy = ry - headR;
    if (hx * hx + hy * hy < headR * headR) {
        return take(ry < 0.06 ? FromRgb(60, 40, 30) : FromRgb(214, 170, 140));
    }
    if (ry >= 0.21 && ry < 0.60) {
        // Shoulders are narrower (±0.40) than the rest of the torso (±0.5, the full width).
        const double half = ry < 0.26 ? 0.40 : 0.5;
        if (std::abs(rx - 0.5) < half) {
            return take(main);
        }
        return false;
    }
    if (ry >= 0.60) {
        // The swing follows the box's left edge, that is the distance walked, so the legs step at
        // the same pace at any frame rate; it is zero at the hips and reaches ±0.12 at the feet,
        // with the two legs going opposite ways.
        const double swing = std::sin(full.left / std::max(1.0, 0.35 * h)) * 0.12 * (ry - 0.60) / 0.40;
        const bool leftLeg = rx >= 0.10 - swing && rx < 0.45 - swing;
        const bool rightLeg = rx >= 0.55 + swing && rx < 0.90 + swing;
        if (leftLeg || rightLeg) {
            return take(ry > 0.95 ? FromRgb(25, 25, 25) : FromRgb(48, 50, 68));
        }
    }
    return false;
}

void SampleScene::PaintStill(BYTE* y, int yStride, BYTE* u, BYTE* v, int uvStride) const
{
    const int cw = m_width / 2;
    const int ch = m_height / 2;
    for (int row = 0; row < m_height; ++row) {
        // Copied row by row because a destination stride may be wider than the picture.
        std::copy_n(&m_backY[static_cast<size_t>(row) * m_width], m_width,
                    y + static_cast<ptrdiff_t>(row) * yStride);
    }
    for (int row = 0; row < ch; ++row) {
        std::copy_n(&m_backU[static_cast<size_t>(row) * cw], cw, u + static_cast<ptrdiff_t>(row) * uvStride);
        std::copy_n(&m_backV[static_cast<size_t>(row) * cw], cw, v + static_cast<ptrdiff_t>(row) * uvStride);
    }
}

std::vector<SampleSceneShape> SampleScene::Paint(int index, BYTE* y, int yStride, BYTE* u, BYTE* v,
                                                 int uvStride) const
{
    const int cw = m_width / 2;
    const int ch = m_height / 2;
    // Shapes are drawn after the still view and in lane order, so a later lane covers an earlier
    // one where their boxes overlap.
    PaintStill(y, yStride, u, v, uvStride);
    const std::vector<SampleSceneShape> shapes = ShapesAt(index);
    for (const SampleSceneShape& shape : shapes) {
        const Lane& lane = m_lanes[static_cast<size_t>(shape.id - 1)];
        const RECT full = LaneBox(lane, index, nullptr);
        for (int row = shape.box.top; row < shape.box.bottom; ++row) {
            for (int x = shape.box.left; x < shape.box.right; ++x) {
                BYTE luma = 0, cb = 0, cr = 0;
                if (!ShapeCovers(lane, full, x, row, luma, cb, cr)) {
                    continue;
                }
                y[static_cast<ptrdiff_t>(row) * yStride + x] = luma;
                // Chroma is written only at the top-left pixel of each 2 x 2 block, the same
                // sampling that PaintBackground uses.
                if (x % 2 == 0 && row % 2 == 0 && x / 2 < cw && row / 2 < ch) {
                    u[static_cast<ptrdiff_t>(row / 2) * uvStride + x / 2] = cb;
                    v[static_cast<ptrdiff_t>(row / 2) * uvStride + x / 2] = cr;
                }
            }
        }
    }
    return shapes;
}

} // namespace reelo::test
