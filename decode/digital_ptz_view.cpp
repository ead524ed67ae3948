/*
 * Renders the digital pan, tilt and zoom views of YV12 pictures from settings that ApplySettings
 * copies into the shared State under m_lock. Render takes the same lock, checks the picture,
 * resizes field pictures to their display height, then hands the picture to RenderSingle or
 * RenderQuad. RenderSingle optionally centres the fisheye disc, turns the picture through a cached
 * mapping table and crops a zoom window or panorama strip. RenderQuad scales the whole picture
 * into one quarter and warps three sub-views through cached per-view mappings into the others.
 * Results point into State's reusable buffers, which later calls overwrite or grow.
 */
#include "decode/digital_ptz_view.h"

#include "core/scoped_lock.h"
#include "decode/picture_utilities.h"
#include "platform/mfc/exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
// Pictures smaller than this (or of odd size) are handed out unchanged.
constexpr int kMinPictureSide = 8;
// The largest sub-view zoom in percent (settings come from footage files too).
constexpr int kMaxSubViewZoom = 10000;

// A YV12 picture is a full luma plane plus two quarter-size chroma planes, so 1.5 bytes per pixel:
// 640 x 480 gives 460800 bytes.
size_t PictureSize(int w, int h)
{
    return static_cast<size_t>(w) * h * 3 / 2;
}

// Clearing the two low bits rounds toward minus infinity in two's complement: 13 gives 12, -3
// gives -4.
int RoundDown4(int v)
{
    return v & ~3;
}

// Rounds down to an even number on both signs: 7 gives 6, -3 gives -4 and -4 stays -4, so halved
// shifts for the chroma planes stay whole.
int FloorEven(int v)
{
    return v >= 0 ? (v & ~1) : -((-v + 1) & ~1);
}

// One sample of a mapping table: the top-left of four source samples with the weights (0..256) of
// the right and lower neighbours, or a blank sample.
struct Tap {
    // Index of the top-left source sample in its plane; -1 makes Sample return the blank value.
    int32_t index = -1; // -1: blank
    // Offsets to the right neighbour (1, or 0 in the last column) and the lower neighbour (the
    // plane width, or 0 in the last row), so Sample never reads past the plane's edge.
    int32_t stepX = 0;
    int32_t stepY = 0;
    // Bilinear weights in 256ths of the right and lower neighbours.
    uint16_t fx = 0;
    uint16_t fy = 0;
};

// Coordinates beyond the plane by more than the slack give a blank tap; the slack keeps points
// that cos and sin leave a hair outside the edge. sx = 3.25 gives x0 = 3 and fx = 64; on the last
// column or row the step and weight are zeroed so the edge sample is used alone.
Tap MakeTap(double sx, double sy, int w, int h)
{
    Tap tap;
    constexpr double kSlack = 1e-6;
    if (sx < -kSlack || sy < -kSlack || sx > w - 1 + kSlack || sy > h - 1 + kSlack) {
        return tap;
    }
    int x0 = static_cast<int>(std::floor(sx));
    int y0 = static_cast<int>(std::floor(sy));
    int fx = static_cast<int>(std::lround((sx - x0) * 256.0));
    int fy = static_cast<int>(std::lround((sy - y0) * 256.0));
    x0 = std::clamp(x0, 0, w - 1);
    y0 = std::clamp(y0, 0, h - 1);
    tap.index = y0 * w + x0;
    tap.stepX = x0 < w - 1 ? 1 : 0;
    tap.stepY = y0 < h - 1 ? w : 0;
    tap.fx = static_cast<uint16_t>(tap.stepX ? std::clamp(fx, 0, 256) : 0);
    tap.fy = static_cast<uint16_t>(tap.stepY ? std::clamp(fy, 0, 256) : 0);
    return tap;
}

// A nearest-sample tap clamped into the plane with zero weights, so Sample reads exactly one byte.
Tap IntegerTap(int x, int y, int w, int h)
{
    Tap tap;
    tap.index = std::clamp(y, 0, h - 1) * w + std::clamp(x, 0, w - 1);
    return tap;
}

// Blends the top pair by fx, the bottom pair likewise, then both rows by fy; 255 x 256 x 256 fits
// in 32 bits and 32768 rounds the final shift. p0 = 100, p1 = 200, fx = 128, fy = 0 gives 150.
inline BYTE Sample(const BYTE* plane, const Tap& tap, BYTE blank)
{
    if (tap.index < 0) {
        return blank;
    }
    const BYTE* p = plane + tap.index;
    // Integer taps and edge taps skip the blend.
    if ((tap.fx | tap.fy) == 0) {
        return *p;
    }
    const uint32_t fx = tap.fx, fy = tap.fy;
    const uint32_t top = p[0] * (256 - fx) + p[tap.stepX] * fx;
    const uint32_t bottom = p[tap.stepY] * (256 - fx) + p[tap.stepY + tap.stepX] * fx;
    return static_cast<BYTE>((top * (256 - fy) + bottom * fy + 32768) >> 16);
}

// A mapping of a YV12 picture: luma taps over an outWidth x outHeight plane and chroma taps over the
// half-size planes, used for both chroma planes.
struct Mapping {
    // Size of the output luma plane; the tap tables hold outWidth x outHeight luma taps and a
    // quarter as many chroma taps, which matches only when both sides are even.
    int outWidth = 0;
    int outHeight = 0;
    std::vector<Tap> luma;
    std::vector<Tap> chroma;

    // The taps index planes of the sourceWidth x sourceHeight layout the mapping was built for;
    // blank luma is 0 and blank chroma 128, so uncovered output is black.
    void Apply(const BYTE* source, int sourceWidth, int sourceHeight, BYTE* destination) const
    {
        const size_t lumaSize = static_cast<size_t>(sourceWidth) * sourceHeight;
        const size_t chromaSize = lumaSize / 4;
        const size_t outLuma = static_cast<size_t>(outWidth) * outHeight;
        const size_t outChroma = outLuma / 4;
        for (size_t i = 0; i < outLuma; ++i) {
            destination[i] = Sample(source, luma[i], 0);
        }
        // Both chroma planes share one tap table, so their order in the picture does not matter.
        for (int plane = 0; plane < 2; ++plane) {
            const BYTE* src = source + lumaSize + plane * chromaSize;
            BYTE* dst = destination + outLuma + plane * outChroma;
            for (size_t i = 0; i < outChroma; ++i) {
                dst[i] = Sample(src, chroma[i], 128);
            }
        }
    }
};

// Source coordinate of a destination sample turned by angle about the plane's centre.
void RotateSource(double x, double y, int w, int h, double cosA, double sinA, double* sx, double* sy)
{
    // The centre lies between pixels for even sides, which keeps the grid symmetric; dyUp makes y
    // point up. The destination offset is turned by +angle to find the source: at 90 degrees a
    // point right of the centre reads the source above it, so the content appears turned a quarter
    // clockwise.
    const double cx = (w - 1) / 2.0;
    const double cy = (h - 1) / 2.0;
    const double dx = x - cx;
    const double dyUp = cy - y;
    *sx = cx + dx * cosA - dyUp * sinA;
    *sy = cy - (dx * sinA + dyUp * cosA);
}

// The tap of the turned plane at (x, y): blank outside the rectangle (when given).
Tap RotatedTap(int x, int y, int w, int h, double cosA, double sinA, const RECT* rect)
{
    // Points off the plane stay blank.
    if (x < 0 || y < 0 || x >= w || y >= h) {
        return Tap{};
    }
    // The rectangle is in destination coordinates; samples outside it are left blank.
    if (rect != nullptr && (x < rect->left || x >= rect->right || y < rect->top || y >= rect->bottom)) {
        return Tap{};
    }
    double sx = 0, sy = 0;
    RotateSource(x, y, w, h, cosA, sinA, &sx, &sy);
    return MakeTap(sx, sy, w, h);
}

// Luma 0 and both chroma planes 128 (luma / 2 bytes cover the two quarter planes) give a black
// picture.
void FillBlank(BYTE* picture, int w, int h)
{
    const size_t luma = static_cast<size_t>(w) * h;
    std::memset(picture, 0, luma);
    std::memset(picture + luma, 128, luma / 2);
}

// Copies the area (x, y, w x h) of a YV12 picture (all even) into a w x h picture.
void CropYV12(const BYTE* source, int sw, int sh, int x, int y, int w, int h, BYTE* destination)
{
    // Copies luma rows, then chroma rows at half the coordinates; the area must lie inside the
    // source and x, y, w and h must be even so the halves line up.
    for (int r = 0; r < h; ++r) {
        std::memcpy(destination + static_cast<size_t>(r) * w, source + static_cast<size_t>(y + r) * sw + x,
                    w);
    }
    const size_t sLuma = static_cast<size_t>(sw) * sh;
    const size_t dLuma = static_cast<size_t>(w) * h;
    for (int plane = 0; plane < 2; ++plane) {
        const BYTE* src = source + sLuma + plane * (sLuma / 4);
        BYTE* dst = destination + dLuma + plane * (dLuma / 4);
        for (int r = 0; r < h / 2; ++r) {
            std::memcpy(dst + static_cast<size_t>(r) * (w / 2),
                        src + static_cast<size_t>(y / 2 + r) * (sw / 2) + x / 2, w / 2);
        }
    }
}

// Shifts a YV12 picture by (dx, dy) (even), margins Y 0 and chroma 128.
void ShiftYV12(const BYTE* source, int w, int h, int dx, int dy, BYTE* destination)
{
    // Blanking first leaves the uncovered margins black. shiftPlane copies only destination
    // columns x0..x1 whose source column x - sx exists: pw = 8 and sx = 2 copy source 0..5 to
    // 2..7, sx = -2 copies 2..7 to 0..5; a shift of a whole side copies nothing.
    FillBlank(destination, w, h);
    auto shiftPlane = [](const BYTE* src, BYTE* dst, int pw, int ph, int sx, int sy) {
        const int x0 = std::max(0, sx), x1 = std::min(pw, pw + sx);
        const int y0 = std::max(0, sy), y1 = std::min(ph, ph + sy);
        if (x1 <= x0) {
            return;
        }
        for (int y = y0; y < y1; ++y) {
            std::memcpy(dst + static_cast<size_t>(y) * pw + x0,
                        src + static_cast<size_t>(y - sy) * pw + (x0 - sx), x1 - x0);
        }
    };
    const size_t luma = static_cast<size_t>(w) * h;
    shiftPlane(source, destination, w, h, dx, dy);
    // Chroma planes move by half the shift, hence the even shifts; the second chroma plane starts
    // at 5/4 of the luma size.
    shiftPlane(source + luma, destination + luma, w / 2, h / 2, dx / 2, dy / 2);
    shiftPlane(source + luma * 5 / 4, destination + luma * 5 / 4, w / 2, h / 2, dx / 2, dy / 2);
}

// What a cached mapping was built from; a default key of zeros marks a table that must be rebuilt,
// and every field takes part in the comparison.
struct ViewKey {
    int width = 0, height = 0, angle = 0, zoom = 0, upDown = 0, leftRight = 0, controlType = 0;
    int pictureWidth = 0, pictureHeight = 0;
    bool operator==(const ViewKey&) const = default;
};

// Scans one line (count samples, step apart) for a bright stretch followed by `dark` dark samples.
// Returns the middle of the stretch, or -1.
int ScanLine(const BYTE* start, int count, ptrdiff_t step, int dark)
{
    // Samples above 50 extend the bright stretch and reset the dark run; samples below 50 after it
    // count toward the run; exactly 50 does neither, and dark samples before any bright one are
    // ignored. Bright at 3..6 then two dark samples with dark = 2 returns (3 + 6) / 2 = 4; short
    // dark gaps inside the disc do not end it.
    int first = -1;
    int last = -1;
    int darkRun = 0;
    for (int i = 0; i < count; ++i) {
        const BYTE v = start[i * step];
        if (v > 50) {
            if (first < 0) {
                first = i;
            }
            last = i;
            darkRun = 0;
        } else if (first >= 0 && v < 50) {
            if (++darkRun >= dark) {
                return (first + last) / 2;
            }
        }
    }
    return -1;
}

} // namespace

// A picture pointer that the frame does not own, with its size.
struct CDigitalPTZView::Frame {
    const BYTE* picture = nullptr;
    int width = 0;
    int height = 0;
};

// Grows only, so one allocation serves all later pictures of the same or smaller size; growing may
// move the data, which invalidates earlier results.
struct CDigitalPTZView::Picture {
    std::vector<BYTE> data;
    BYTE* Ensure(size_t size)
    {
        if (data.size() < size) {
            data.resize(size);
        }
        return data.data();
    }
};

// Everything rendering reads or caches; only methods that hold m_lock touch it.
struct CDigitalPTZView::State {
    // Copied settings.
    DigitalPTZViewValues source;
    DigitalPTZViewValues subViews[kDigitalPTZSubViewCount];
    int displayMode = kDigitalPTZModeOff;
    int rotate = 0;
    int controlType = 0;
    int centring = 0;
    // The picture size the views' pixel offsets refer to (0 x 0: the picture being rendered).
    int offsetWidth = 0;
    int offsetHeight = 0;

    VideoFrameHeader sourceHeader{};
    bool haveHeader = false;

    // display holds the height-corrected field picture, centred the shifted disc, work the turned
    // picture, zoom the cropped view and output the quad picture.
    Picture display, centred, work, zoom, output;
    // 0 on either side leaves the quad picture at the source size.
    int maxQuadWidth = 0;
    int maxQuadHeight = 0;

    // Centring state.
    DiscEdges edges;
    // Mode and size the cached edges were found for; -1 forces a reset on the first centring.
    int edgesMode = -1, edgesWidth = 0, edgesHeight = 0;

    // Mapping tables.
    ViewKey rotationKey;
    Mapping rotation;
    ViewKey subViewKeys[kDigitalPTZSubViewCount];
    Mapping subViewMaps[kDigitalPTZSubViewCount];
    Picture subViewPictures[kDigitalPTZSubViewCount];

    // The last picture handed out, reused when a later render fails.
    const BYTE* lastResult = nullptr;
    VideoFrameHeader lastHeader{};
    bool lastOwned = false;
};

// Sub-views start with the values a fresh CDigitalPTZSettings holds, so a quad render before
// ApplySettings still has views.
CDigitalPTZView::CDigitalPTZView() : m_state(std::make_unique<State>())
{
    InitializeCriticalSection(&m_lock);
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        m_state->subViews[i] = CDigitalPTZSettings().m_subViews[i];
    }
}

CDigitalPTZView::~CDigitalPTZView()
{
    DeleteCriticalSection(&m_lock);
}

// Copying under the lock keeps a render from seeing half-applied settings. Centring is on only
// with the centring flag and either rotation or quad mode: flag 1, mode 0 and rotation 0 give no
// centring.
void CDigitalPTZView::ApplySettings(const CDigitalPTZSettings& settings)
{
    CScopedLock lock(&m_lock);
    State& s = *m_state;
    s.source = settings.m_sourceView;
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        s.subViews[i] = settings.m_subViews[i];
    }
    s.displayMode = settings.m_displayMode;
    s.rotate = settings.m_rotateEnable;
    s.controlType = settings.m_cameraControlType;
    s.centring = settings.m_centerlizeEnable &&
                 (settings.m_rotateEnable || settings.m_displayMode == kDigitalPTZModeQuad);
    s.offsetWidth = std::max(0, settings.m_lastFrameWidth);
    s.offsetHeight = std::max(0, settings.m_lastFrameHeight);
}

// Negative sizes become 0, which turns scaling off because RenderQuad needs both sides above 0.
void CDigitalPTZView::SetMaxQuadSize(int width, int height)
{
    CScopedLock lock(&m_lock);
    m_state->maxQuadWidth = std::max(0, width);
    m_state->maxQuadHeight = std::max(0, height);
}

// For each sample, c is its distance from the middle and the value the sagitta radius -
// sqrt(radius² - c²) scaled by scale percent; samples beyond the radius get 0. count 8, radius 5,
// scale 100: i = 0 gives c = 4, sqrt 3, value 2; i = 1 gives 1; i = 4 gives 0. The 64-bit products
// keep scale times radius from overflowing.
void CDigitalPTZView::BuildCircleProfile(int count, int radius, int scale, int* table)
{
    for (int i = 0; i < count; ++i) {
        const int64_t c = count / 2 - i;
        const int64_t a = radius;
        const int64_t inside = a * a - c * c;
        int64_t value = 0;
        if (inside >= 0) {
            value = int64_t{scale} * (a - static_cast<int64_t>(std::sqrt(static_cast<double>(inside)))) / 100;
        }
        table[i] = value < 0 ? 0 : static_cast<int>(value);
    }
}

// Compares how far the region reaches past the borders one eighth in from each side; RenderQuad
// bends by the profile for 1 (down), 2 (up), 3 (right), 4 (left) and not at all for 0. In 800 x
// 600 the borders are 100, 700, 75 and 525: region 200, 100, 600, 400 passes every test and gives
// 0; with top 20 instead, -55 is not below 600 - 700 = -100, giving 1.
int CDigitalPTZView::ChoosePanoramaForm(int width, int height, int left, int top, int right, int bottom)
{
    const int a = left, b = top, c = right, d = bottom;
    const int g = c - width * 7 / 8;
    if (b < height / 8) {
        if (height / 8 - b < width / 8 - a) {
            return 3;
        }
        return b - height / 8 < g ? 4 : 1;
    }
    if (d < height * 7 / 8) {
        if (a < width / 8) {
            return 3;
        }
        return c < width * 7 / 8 ? 0 : 4;
    }
    const int dd = d - height * 7 / 8;
    if (dd < width / 8 - a) {
        return 3;
    }
    return dd < g ? 4 : 2;
}

// Turns the point by -angle about (width / 2, height / 2), the inverse of RotateSource, so it
// gives where a source point lands in the turned picture; points on the centre row or column are
// returned as they are, and results are truncated.
POINT CDigitalPTZView::RotatePoint(POINT point, int width, int height, int angle)
{
    const int cx = width / 2;
    const int cy = height / 2;
    if (point.x == cx || point.y == cy) {
        return point;
    }
    const double dx = point.x - cx;
    const double dyUp = cy - point.y;
    const double d = std::sqrt(dx * dx + dyUp * dyUp);
    const double t = std::atan2(dyUp, dx) - angle * kDegreesToRadians;
    POINT result;
    result.x = static_cast<LONG>(cx + d * std::cos(t));
    result.y = static_cast<LONG>(cy - d * std::sin(t));
    return result;
}

// Walks columns from the left toward the middle and takes the first whose scan finds a bright
// stretch followed by a dark run of height / 8 samples, keeping the column and the stretch's
// middle row; the right, top and bottom walk inward likewise with runs of width / 8. Only the luma
// plane is read; edges not found keep DiscEdges' defaults.
CDigitalPTZView::DiscEdges CDigitalPTZView::FindDiscEdges(const BYTE* luma, int width, int height)
{
    DiscEdges edges;
    if (luma == nullptr || width < kMinPictureSide || height < kMinPictureSide) {
        return edges;
    }
    const int darkColumn = std::max(1, height / 8);
    const int darkRow = std::max(1, width / 8);
    for (int x = 0; x < width / 2 && edges.left < 0; ++x) {
        // A step of one row walks down the column.
        const int mid = ScanLine(luma + x, height, width, darkColumn);
        if (mid >= 0) {
            edges.left = x;
            edges.centreYLeft = mid;
        }
    }
    for (int x = width - 1; x >= width / 2 && edges.right < 0; --x) {
        const int mid = ScanLine(luma + x, height, width, darkColumn);
        if (mid >= 0) {
            edges.right = x;
            edges.centreYRight = mid;
        }
    }
    for (int y = 0; y < height / 2 && edges.top < 0; ++y) {
        const int mid = ScanLine(luma + static_cast<size_t>(y) * width, width, 1, darkRow);
        if (mid >= 0) {
            edges.top = y;
            edges.centreXTop = mid;
        }
    }
    for (int y = height - 1; y >= height / 2 && edges.bottom < 0; --y) {
        const int mid = ScanLine(luma + static_cast<size_t>(y) * width, width, 1, darkRow);
        if (mid >= 0) {
            edges.bottom = y;
            edges.centreXBottom = mid;
        }
    }
    return edges;
}

// For the shift, 640 x 480 with left 90, right 512 gives cx 301 and shift FloorEven(19) = 18; top
// 10, bottom 451 give cy 230 and shift 10. Without any centre on an axis the shift there is 0.
POINT CDigitalPTZView::DiscShift(const DiscEdges& e, int width, int height)
{
    // The centre column from the left and right edges, else from the row scans' centre lines; the
    // centre row likewise.
    int cx = -1;
    if (e.left >= 0 && e.right >= 0) {
        cx = (e.left + e.right) / 2;
    } else if (e.centreXTop >= 0 && e.centreXBottom >= 0) {
        cx = (e.centreXTop + e.centreXBottom) / 2;
    } else if (e.centreXTop >= 0 || e.centreXBottom >= 0) {
        cx = std::max(e.centreXTop, e.centreXBottom);
    }
    int cy = -1;
    if (e.top >= 0 && e.bottom >= 0) {
        cy = (e.top + e.bottom) / 2;
    } else if (e.centreYLeft >= 0 && e.centreYRight >= 0) {
        cy = (e.centreYLeft + e.centreYRight) / 2;
    } else if (e.centreYLeft >= 0 || e.centreYRight >= 0) {
        cy = std::max(e.centreYLeft, e.centreYRight);
    }
    POINT shift{0, 0};
    if (cx >= 0) {
        shift.x = FloorEven(width / 2 - cx);
    }
    if (cy >= 0) {
        shift.y = FloorEven(height / 2 - cy);
    }
    return shift;
}

// Computes each sample directly instead of through a cached mapping; the chroma planes are turned
// by the same angle at half size with the rectangle halved.
void CDigitalPTZView::RotatePicture(const BYTE* source, BYTE* destination, int width, int height, int angle,
                                    const RECT* rect)
{
    const double cosA = std::cos(angle * kDegreesToRadians);
    const double sinA = std::sin(angle * kDegreesToRadians);
    const size_t luma = static_cast<size_t>(width) * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            destination[static_cast<size_t>(y) * width + x] =
                Sample(source, RotatedTap(x, y, width, height, cosA, sinA, rect), 0);
        }
    }
    RECT half{};
    if (rect != nullptr) {
        half = {rect->left / 2, rect->top / 2, rect->right / 2, rect->bottom / 2};
    }
    const int cw = width / 2, ch = height / 2;
    for (int plane = 0; plane < 2; ++plane) {
        const BYTE* src = source + luma + plane * (luma / 4);
        BYTE* dst = destination + luma + plane * (luma / 4);
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                dst[static_cast<size_t>(y) * cw + x] =
                    Sample(src, RotatedTap(x, y, cw, ch, cosA, sinA, rect ? &half : nullptr), 128);
            }
        }
    }
}

namespace {

// Origin of a zoom window of zw x zh in a W x H picture for the view's offsets, which are pixels of
// a pictureWidth x pictureHeight picture (0: of the W x H picture itself).
POINT ZoomOrigin(int W, int H, int64_t zw, int64_t zh, int leftRight, int upDown, int pictureWidth,
                 int pictureHeight, bool rotate)
{
    // Offsets are pixels of the reference picture and are scaled to W x H: 40 of a 640-wide
    // reference in a 1280-wide picture moves 80. With zw = 640 that gives x = 640 / 2 - 80 = 240;
    // positive offsets move the window left or up. x is capped at W - zw, then floored at 0.
    const int64_t referenceWidth = pictureWidth > 0 ? pictureWidth : std::max(1, W);
    const int64_t referenceHeight = pictureHeight > 0 ? pictureHeight : std::max(1, H);
    int64_t x = std::min<int64_t>(W - zw, (W - zw) / 2 - int64_t{W} * leftRight / referenceWidth);
    if (x < 0) {
        x = 0;
    }
    int64_t y = (H - zh) / 2 - int64_t{H} * upDown / referenceHeight;
    // With rotation the window's top stays within the upper half of the free rows.
    const int64_t high = rotate ? (H - zh) / 2 : (H - zh);
    y = std::clamp<int64_t>(y, 0, std::max<int64_t>(0, high));
    return POINT{static_cast<LONG>(RoundDown4(static_cast<int>(x))),
                 static_cast<LONG>(RoundDown4(static_cast<int>(y)))};
}

// The whole rotation mapping of a W x H YV12 picture, optionally limited to a rectangle.
void BuildRotationMapping(Mapping& map, int w, int h, int angle)
{
    // The same taps RotatePicture computes, stored so one table serves every picture of this size
    // and angle.
    const double cosA = std::cos(angle * kDegreesToRadians);
    const double sinA = std::sin(angle * kDegreesToRadians);
    map.outWidth = w;
    map.outHeight = h;
    map.luma.resize(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            map.luma[static_cast<size_t>(y) * w + x] = RotatedTap(x, y, w, h, cosA, sinA, nullptr);
        }
    }
    const int cw = w / 2, ch = h / 2;
    map.chroma.resize(static_cast<size_t>(cw) * ch);
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            map.chroma[static_cast<size_t>(y) * cw + x] = RotatedTap(x, y, cw, ch, cosA, sinA, nullptr);
        }
    }
}

} // namespace

namespace {

// A sub-view's zoom in percent: any value from 1 on (above 100 the view takes in more than the
// picture and its edges are held within the picture), at most kMaxSubViewZoom so that the profile
// values stay far from overflowing.
int SubViewZoom(const DigitalPTZViewValues& view)
{
    // Below 1 the window would vanish; the upper bound keeps profile products in range.
    return std::clamp(view.zoom, 1, kMaxSubViewZoom);
}

// Sub-view region of the strip quad view (left, top, right, bottom) in a W x H picture.
RECT SubViewRegion(const DigitalPTZViewValues& view, int W, int H, int pictureWidth, int pictureHeight,
                   bool flag)
{
    // The zoom window's height is rounded down to a multiple of 4 and both sides are at least 4;
    // its origin ignores the rotation limit. The region is its middle half across and its top half
    // down (3/5 with flag). 1280 x 960 at zoom 50 with no offsets: window 640 x 480 at (320, 240),
    // region 480..800 by 240..480.
    const int64_t zoom = SubViewZoom(view);
    const int64_t zw = std::max<int64_t>(4, int64_t{W} * zoom / 100);
    const int64_t zh = std::max<int64_t>(4, (int64_t{H} * zoom / 100) & ~int64_t{3});
    const POINT origin =
        ZoomOrigin(W, H, zw, zh, view.leftRightOffset, view.upDownOffset, pictureWidth, pictureHeight, false);
    const int64_t left = origin.x + zw / 4;
    const int64_t right = origin.x + zw * 3 / 4;
    const int64_t top = origin.y;
    const int64_t bottom = origin.y + (flag ? zh * 3 / 5 : zh / 2);
    RECT r;
    r.left = static_cast<LONG>(std::clamp<int64_t>(left, 0, W));
    r.right = static_cast<LONG>(std::clamp<int64_t>(right, r.left, W));
    r.top = static_cast<LONG>(std::clamp<int64_t>(top, 0, H));
    r.bottom = static_cast<LONG>(std::clamp<int64_t>(bottom, r.top, H));
    return r;
}

// Bounding box of the region turned by the view's angle about the picture centre; the whole picture
// when empty.
RECT SubViewBounds(const RECT& region, int angle, int W, int H)
{
    const POINT corners[4] = {{region.left, region.top},
                              {region.right, region.top},
                              {region.left, region.bottom},
                              {region.right, region.bottom}};
    // Starting from inverted extremes lets the first corner set every bound.
    LONG left = W, top = H, right = 0, bottom = 0;
    for (const POINT& corner : corners) {
        const POINT p = CDigitalPTZView::RotatePoint(corner, W, H, angle);
        left = std::min(left, p.x);
        top = std::min(top, p.y);
        right = std::max(right, p.x);
        bottom = std::max(bottom, p.y);
    }
    RECT box{std::clamp<LONG>(left, 0, W), std::clamp<LONG>(top, 0, H), std::clamp<LONG>(right, 0, W),
             std::clamp<LONG>(bottom, 0, H)};
    // A box that clamps to nothing becomes the whole picture.
    if (box.right <= box.left || box.bottom <= box.top) {
        box = RECT{0, 0, W, H};
    }
    return box;
}

// Region of the panorama quad view in a W x H picture.
RECT QuadRegion(const DigitalPTZViewValues& view, int W, int H)
{
    // hx and hy are half the region's sides, a quarter of the zoomed picture; offsets are percent
    // positions of the centre. 1280 wide at zoom 100: hx = 320; offset 50 centres at 640, giving
    // 320..960; offset 10 centres at 128, closer to the edge than hx, so the region starts at 0
    // and ends at 640.
    const int64_t zoom = SubViewZoom(view);
    const int64_t hx = (int64_t{W} * zoom / 100) / 4;
    const int64_t hy = (int64_t{H} * zoom / 100) / 4;
    const int64_t cx = int64_t{W} * view.leftRightOffset / 100;
    const int64_t cy = int64_t{H} * view.upDownOffset / 100;
    int64_t left = 0, right = 2 * hx, top = 0, bottom = 2 * hy;
    if (cx > hx) {
        left = cx - hx;
        right = cx + hx;
    }
    if (cy > hy) {
        top = cy - hy;
        bottom = cy + hy;
    }
    // Each side is held within the picture and rounded down to a multiple of 4.
    auto hold = [](int64_t v, int limit) {
        return static_cast<LONG>(RoundDown4(static_cast<int>(std::clamp<int64_t>(v, 0, limit))));
    };
    return RECT{hold(left, W), hold(top, H), hold(right, W), hold(bottom, H)};
}

// The warp of a sub-view into the mapping: luma output (n x m) from sample positions given by
// position(j, k, chroma) in the picture's (or chroma plane's) coordinates.
template <class Position>
void BuildWarp(Mapping& map, int n, int m, int W, int H, int angle, const RECT* bounds, Position position)
{
    // Positions are clamped into the plane; with an angle the tap samples the turned picture at
    // that position (blank outside the bounds), otherwise it reads the nearest sample. Chroma gets
    // n / 2 x m / 2 taps, matching Mapping::Apply when n and m are even.
    const bool turned = angle != 0;
    const double cosA = std::cos(angle * kDegreesToRadians);
    const double sinA = std::sin(angle * kDegreesToRadians);
    map.outWidth = n;
    map.outHeight = m;
    map.luma.resize(static_cast<size_t>(n) * m);
    for (int k = 0; k < m; ++k) {
        for (int j = 0; j < n; ++j) {
            POINT p = position(j, k, false);
            p.x = std::clamp<LONG>(p.x, 0, W - 1);
            p.y = std::clamp<LONG>(p.y, 0, H - 1);
            map.luma[static_cast<size_t>(k) * n + j] =
                turned ? RotatedTap(p.x, p.y, W, H, cosA, sinA, bounds) : IntegerTap(p.x, p.y, W, H);
        }
    }
    const int cw = W / 2, ch = H / 2;
    RECT half{};
    if (bounds != nullptr) {
        half = {bounds->left / 2, bounds->top / 2, bounds->right / 2, bounds->bottom / 2};
    }
    map.chroma.resize(static_cast<size_t>(n / 2) * (m / 2));
    for (int k = 0; k < m / 2; ++k) {
        for (int j = 0; j < n / 2; ++j) {
            POINT p = position(j, k, true);
            p.x = std::clamp<LONG>(p.x, 0, cw - 1);
            p.y = std::clamp<LONG>(p.y, 0, ch - 1);
            map.chroma[static_cast<size_t>(k) * (n / 2) + j] =
                turned ? RotatedTap(p.x, p.y, cw, ch, cosA, sinA, bounds ? &half : nullptr)
                       : IntegerTap(p.x, p.y, cw, ch);
        }
    }
}

} // namespace

const BYTE* CDigitalPTZView::Render(const VideoFrameHeader* sourceHeader, const BYTE* source,
                                    VideoFrameHeader* outHeader, BOOL* quad)
{
    // The lock makes each render see one consistent set of settings and buffers.
    CScopedLock lock(&m_lock);
    State& s = *m_state;
    // A null header reuses the last header given, so a caller may pass it once.
    if (sourceHeader != nullptr) {
        s.sourceHeader = *sourceHeader;
        s.haveHeader = true;
    }
    // Records each handed-out picture for the failure path; owned marks pictures in this view's
    // own buffers.
    auto handOut = [&](const BYTE* picture, const VideoFrameHeader& header, bool owned) {
        if (outHeader != nullptr) {
            *outHeader = header;
        }
        s.lastResult = picture;
        s.lastHeader = header;
        s.lastOwned = owned;
        return picture;
    };
    const VideoFrameHeader header = s.sourceHeader;
    const int w = header.biWidth;
    const int h = header.biHeight;
    // Only whole YV12 pictures of even size are rendered; anything else passes unchanged.
    if (!s.haveHeader || source == nullptr || !IsValidImageSize(&header) || w < kMinPictureSide ||
        h < kMinPictureSide || (w & 1) || (h & 1) ||
        (header.biSizeImage != 0 && header.biSizeImage < PictureSize(w, h)) ||
        (s.displayMode != kDigitalPTZModeSingle && s.displayMode != kDigitalPTZModeQuad)) {
        // Pictures that cannot be rendered, and the off mode, pass through with the last header.
        if (outHeader != nullptr && s.haveHeader) {
            *outHeader = header;
        }
        return source;
    }
    try {
        // Field pictures are shown at their display height before any view is made.
        Frame picture{source, w, h};
        // GetDisplayHeight's result is made even because YV12 chroma rows are half the luma rows;
        // a height below 8 leaves the picture as it came.
        const int displayHeight = GetDisplayHeight(w, h) & ~1;
        if (displayHeight != h && displayHeight >= kMinPictureSide) {
            BYTE* copy = s.display.Ensure(PictureSize(w, displayHeight));
            ResizeYV12Planes(source, w, h, copy, w, displayHeight, 0, 0, w, displayHeight, TRUE);
            picture = {copy, w, displayHeight};
        }

        Frame result;
        if (s.displayMode == kDigitalPTZModeSingle) {
            result = RenderSingle(picture);
        } else {
            // The flag is only ever set to TRUE here; in single mode it keeps the caller's value.
            if (quad != nullptr) {
                *quad = TRUE;
            }
            result = RenderQuad(picture);
        }
        // The header describes the rendered picture, which may differ in size from the source.
        VideoFrameHeader out = header;
        out.biWidth = result.width;
        out.biHeight = result.height;
        out.biSizeImage = static_cast<DWORD>(PictureSize(result.width, result.height));
        return handOut(result.picture, out, result.picture != source);
    } catch (CException* e) {
        e->Delete();
    } catch (const std::bad_alloc&) {
    }
    // The last picture of the view's own is handed out again; without one, the source.
    if (s.lastResult != nullptr && s.lastOwned) {
        if (outHeader != nullptr) {
            *outHeader = s.lastHeader;
        }
        return s.lastResult;
    }
    if (outHeader != nullptr) {
        *outHeader = header;
    }
    return source;
}

// The edge cache resets when the mode or picture size changes. Edges once found stay; the scan
// repeats on each picture only while any edge is missing. A zero shift returns the input without a
// copy.
CDigitalPTZView::Frame CDigitalPTZView::CentreFisheye(const Frame& picture)
{
    State& s = *m_state;
    if (!s.centring) {
        return picture;
    }
    const int w = picture.width, h = picture.height;
    if (s.edgesMode != s.displayMode || s.edgesWidth != w || s.edgesHeight != h) {
        s.edges = DiscEdges{};
        s.edgesMode = s.displayMode;
        s.edgesWidth = w;
        s.edgesHeight = h;
    }
    DiscEdges& e = s.edges;
    if (e.left < 0 || e.right < 0 || e.top < 0 || e.bottom < 0) {
        // Edges once found are kept; the missing ones are searched again on each picture.
        const DiscEdges found = FindDiscEdges(picture.picture, w, h);
        if (e.left < 0) {
            e.left = found.left;
            e.centreYLeft = found.centreYLeft;
        }
        if (e.right < 0) {
            e.right = found.right;
            e.centreYRight = found.centreYRight;
        }
        if (e.top < 0) {
            e.top = found.top;
            e.centreXTop = found.centreXTop;
        }
        if (e.bottom < 0) {
            e.bottom = found.bottom;
            e.centreXBottom = found.centreXBottom;
        }
    }
    const POINT shift = DiscShift(e, w, h);
    if (shift.x == 0 && shift.y == 0) {
        return picture;
    }
    BYTE* centred = s.centred.Ensure(PictureSize(w, h));
    ShiftYV12(picture.picture, w, h, shift.x, shift.y, centred);
    return Frame{centred, w, h};
}

// Centring is tried only while rotation is on. zoomWidth and zoomHeight are rounded to even for
// the chroma halves.
CDigitalPTZView::Frame CDigitalPTZView::RenderSingle(const Frame& input)
{
    State& s = *m_state;
    Frame picture = s.rotate ? CentreFisheye(input) : input;
    const int W = picture.width, H = picture.height;
    int zoom = s.source.zoom;
    int zw = s.source.zoomWidth & ~1;
    int zh = s.source.zoomHeight & ~1;
    // A zoom window larger than the picture, or one that rounds to nothing, shows the whole picture.
    if (zw > W || zh > H || zw < 2 || zh < 2) {
        zoom = 100;
    }

    // Panorama strip: full width (or zoom width) and a third of the height rounded down to 4. At
    // 1280 x 960 and zoom 100 the strip is 1280 x 320 with y = 320 - upDown, clamped to 0..640 and
    // rounded down to 4; offsets are used as pixels without scaling.
    if (s.controlType == kPTZControlTypePanorama && s.rotate) {
        int b = zoom == 100 ? W : zw;
        int a = RoundDown4((zoom == 100 ? H : zh) / 3);
        a = std::max(a, 2);
        b = std::max(b & ~1, 2);
        int64_t x = std::min<int64_t>(W - b, (W - b) / 2 - int64_t{s.source.leftRightOffset});
        x = RoundDown4(static_cast<int>(std::max<int64_t>(0, x)));
        int64_t y = (H - a) / 2 - int64_t{s.source.upDownOffset};
        y = RoundDown4(static_cast<int>(std::clamp<int64_t>(y, 0, H - a)));
        BYTE* out = s.zoom.Ensure(PictureSize(b, a));
        CropYV12(picture.picture, W, H, static_cast<int>(x), static_cast<int>(y), b, a, out);
        return Frame{out, b, a};
    }

    // Whole turns leave the picture as it is, so no table is built for them.
    const bool turn = s.rotate && (s.source.angle % 360) != 0;
    if (zoom == 100 && !turn) {
        return picture;
    }
    Frame work = picture;
    if (turn) {
        // The rotation table depends only on the size and the angle.
        const ViewKey key{W, H, s.source.angle, 0, 0, 0, 0, 0, 0};
        if (!(key == s.rotationKey) || s.rotation.luma.empty()) {
            // Clearing the key before building means a build that throws leaves a key that does
            // not match, so the table is rebuilt on the next picture.
            s.rotationKey = ViewKey{};
            BuildRotationMapping(s.rotation, W, H, s.source.angle);
            s.rotationKey = key;
        }
        BYTE* turned = s.work.Ensure(PictureSize(W, H));
        s.rotation.Apply(picture.picture, W, H, turned);
        work = Frame{turned, W, H};
    }
    // At zoom 100 the whole turned picture is the result.
    if (zoom == 100) {
        return work;
    }
    // The window is cut from the turned picture when there is one.
    const POINT origin = ZoomOrigin(W, H, zw, zh, s.source.leftRightOffset, s.source.upDownOffset,
                                    s.offsetWidth, s.offsetHeight, s.rotate != 0);
    BYTE* out = s.zoom.Ensure(PictureSize(zw, zh));
    CropYV12(work.picture, W, H, origin.x, origin.y, zw, zh, out);
    return Frame{out, zw, zh};
}

// Centring runs whenever ApplySettings enabled it, which quad mode does with the centring flag.
CDigitalPTZView::Frame CDigitalPTZView::RenderQuad(const Frame& input)
{
    State& s = *m_state;
    const Frame picture = CentreFisheye(input);
    const int W = picture.width, H = picture.height;

    int outW = W, outH = H;
    // Scales to fit both limits: 1280 x 960 within 800 x 800 takes 0.625, giving 800 x 600.
    if (s.maxQuadWidth > 0 && s.maxQuadHeight > 0) {
        const double scale =
            std::min(static_cast<double>(s.maxQuadWidth) / W, static_cast<double>(s.maxQuadHeight) / H);
        outW = static_cast<int>(W * scale);
        outH = static_cast<int>(H * scale);
    }
    // Sides are multiples of 8 so that every quarter (and its chroma) is whole; never below 16.
    outW = std::max(16, (outW + 4) & ~7);
    outH = std::max(16, (outH + 4) & ~7);
    BYTE* out = s.output.Ensure(PictureSize(outW, outH));
    FillBlank(out, outW, outH);
    const int qw = outW / 2, qh = outH / 2;
    // The whole picture goes into the quarter at (0, 0), the same call the sub-views make at their
    // own positions.
    ResizeYV12Planes(picture.picture, W, H, out, qw, qh, 0, 0, outW, outH, TRUE);

    // Sub-views 2, 3 and 4 go top-right, bottom-left and bottom-right, the order of m_subViews.
    const POINT quarters[kDigitalPTZSubViewCount] = {{qw, 0}, {0, qh}, {qw, qh}};
    for (int i = 0; i < kDigitalPTZSubViewCount; ++i) {
        const DigitalPTZViewValues& view = s.subViews[i];
        // Every value the warp depends on is in the key, so changing any of them rebuilds only
        // this sub-view's table.
        const ViewKey key{W,
                          H,
                          view.angle,
                          view.zoom,
                          view.upDownOffset,
                          view.leftRightOffset,
                          s.controlType,
                          s.offsetWidth,
                          s.offsetHeight};
        Mapping& map = s.subViewMaps[i];
        if (!(key == s.subViewKeys[i]) || map.luma.empty()) {
            s.subViewKeys[i] = ViewKey{};
            const int zoom = SubViewZoom(view);
            // Strip view: each column j of the region is read p[j] rows lower, bending the strip
            // along a circle whose radius is the region's height; chroma uses every other profile
            // value halved.
            if (s.controlType == kPTZControlTypeStrip) {
                const RECT region = SubViewRegion(view, W, H, s.offsetWidth, s.offsetHeight, false);
                const int n = std::max(2, static_cast<int>(region.right - region.left) & ~1);
                const int m = std::max(2, static_cast<int>(region.bottom - region.top) & ~1);
                std::vector<int> p(n);
                BuildCircleProfile(n, m, zoom, p.data());
                const RECT bounds = SubViewBounds(region, view.angle, W, H);
                const int left = region.left, top = region.top;
                BuildWarp(map, n, m, W, H, view.angle % 360, &bounds, [&](int j, int k, bool chroma) {
                    if (chroma) {
                        return POINT{left / 2 + j, top / 2 + k + p[2 * j] / 2};
                    }
                    return POINT{left + j, top + k + p[j]};
                });
            } else {
                const RECT region = QuadRegion(view, W, H);
                const int a = region.left, b = region.top;
                const int n = std::max(2, static_cast<int>(region.right - region.left) & ~1);
                const int m = std::max(2, static_cast<int>(region.bottom - region.top) & ~1);
                std::vector<int> q(n), r(m);
                BuildCircleProfile(n, m, zoom, q.data());
                BuildCircleProfile(m, n, zoom, r.data());
                // The region's place against the picture's borders picks which way the columns (q)
                // or rows (r) are bent.
                const int form =
                    ChoosePanoramaForm(W, H, region.left, region.top, region.right, region.bottom);
                BuildWarp(map, n, m, W, H, 0, nullptr, [&](int j, int k, bool chroma) {
                    const int x = chroma ? a / 2 + j : a + j;
                    const int y = chroma ? b / 2 + k : b + k;
                    const int qj = chroma ? q[2 * j] / 2 : q[j];
                    const int rk = chroma ? r[2 * k] / 2 : r[k];
                    switch (form) {
                    case 1:
                        return POINT{x, y + qj};
                    case 2:
                        return POINT{x, y - qj};
                    case 3:
                        return POINT{x + rk, y};
                    case 4:
                        return POINT{x - rk, y};
                    default:
                        return POINT{x, y};
                    }
                });
            }
            // The key is stored only after the table is complete.
            s.subViewKeys[i] = key;
        }
        // Each sub-view is warped into its own buffer, then resized into its quarter.
        BYTE* warped = s.subViewPictures[i].Ensure(PictureSize(map.outWidth, map.outHeight));
        map.Apply(picture.picture, W, H, warped);
        ResizeYV12Planes(warped, map.outWidth, map.outHeight, out, qw, qh, quarters[i].x, quarters[i].y, outW,
                         outH, TRUE);
    }
    return Frame{out, outW, outH};
}
