// Wide solid pens (lines, polylines, rectangle frames) are filled span by span: compared with what
// QPainter draws with the pen MakePen gives, under the DC's clip and viewport origin. Simple figures
// match pixel for pixel; random polylines differ only at pixels whose centre lies on the stroke's
// edge; pens and modes the spans do not cover still draw through the painter.
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/surface_internal.h"
#include "tests/support/qt_app.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Selects the DC call that draws the figure. ByPolyline uses Polyline over all points. ByLineTo
// uses MoveToEx to the first point, then LineTo the second. ByRectangle uses Rectangle with the
// first two points as corners.
enum class WideCall { ByPolyline, ByLineTo, ByRectangle };

// A background of many colours, so that a pixel written where it should not be, or XORed instead
// of copied, shows.
void FillWideBackground(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Each channel mixes x and y differently, so neighbouring pixels differ. For example,
            // (1, 1) gets red 48, green 34 and blue 1.
            image.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 29) & 0xFF, (x * y) & 0xFF));
        }
    }
}

// One figure drawn through a DC's call and through QPainter as the DC sets it up.
struct WideFigure {
    std::string name;
    WideCall call = WideCall::ByPolyline;
    // ByLineTo and ByRectangle read only the first two points.
    std::vector<POINT> points; // Rectangle: left-top and right-bottom
    int width = 2;
    // PS_INSIDEFRAME makes ThroughPainter move a rectangle's frame inward by width / 2.
    int penStyle = PS_SOLID;
    COLORREF colour = RGB(250, 20, 90);
    // R2_XORPEN and R2_NOT also set a raster composition mode in ThroughPainter; other modes keep
    // the painter's default.
    int rop2 = R2_COPYPEN;
    POINT origin{0, 0};
    // These are inclusive QRects. ThroughDC adds one to right and bottom for CreateRectRgn, and
    // ThroughPainter unites them into a QRegion.
    std::vector<QRect> clip; // device coordinates; none: no clip region
    bool solidBrush = false; // Rectangle: filled with a solid brush before its frame

    // Each builder returns a changed copy rather than changing this one, so calls chain on the
    // temporaries that MakeWideFigure returns in the figure tables.
    WideFigure Mode(int mode, COLORREF penColour) const
    {
        WideFigure figure = *this;
        figure.rop2 = mode;
        figure.colour = penColour;
        return figure;
    }
    WideFigure Origin(LONG x, LONG y) const
    {
        WideFigure figure = *this;
        figure.origin = {x, y};
        return figure;
    }
    WideFigure Clip(std::vector<QRect> rects) const
    {
        WideFigure figure = *this;
        figure.clip = std::move(rects);
        return figure;
    }
    WideFigure Filled() const
    {
        WideFigure figure = *this;
        figure.solidBrush = true;
        return figure;
    }
};

// Only name, call, points, width and pen style are set here; colour, mode, origin, clip and brush
// keep their defaults until a builder changes them.
WideFigure MakeWideFigure(std::string name, WideCall call, std::vector<POINT> points, int width,
                          int penStyle = PS_SOLID)
{
    WideFigure figure;
    figure.name = std::move(name);
    figure.call = call;
    figure.points = std::move(points);
    figure.width = width;
    figure.penStyle = penStyle;
    return figure;
}

// Keeps one surface, its DC and a copy of the patterned background. Each figure is drawn from that
// same background, once through the DC and once through QPainter, so the two images can be
// compared pixel by pixel.
class WideDrawing {
public:
    // The surface is filled before the DC is created, and m_background keeps those pixels so every
    // later drawing can start over from them.
    explicit WideDrawing(QImage::Format format = QImage::Format_RGB32, QSize size = QSize(64, 48))
        : m_surface(std::make_shared<platform::gdi::ImageSurface>())
    {
        reelo::test::EnsureQtApp();
        m_surface->image = QImage(size, format);
        FillWideBackground(m_surface->image);
        m_background = m_surface->image;
        m_dc = platform::gdi::CreateSurfaceDC(m_surface);
    }
    // Copying is deleted because two copies would each call DeleteDC on the one DC.
    ~WideDrawing() { DeleteDC(m_dc); }
    WideDrawing(const WideDrawing&) = delete;
    WideDrawing& operator=(const WideDrawing&) = delete;

    // The figure drawn by the DC's call.
    QImage ThroughDC(const WideFigure& figure)
    {
        // Restoring the background first means figures drawn earlier through the same DC leave no
        // pixels behind.
        m_surface->image = m_background.copy();
        HPEN pen = CreatePen(figure.penStyle, figure.width, figure.colour);
        HGDIOBJ oldPen = SelectObject(m_dc, pen);
        HBRUSH brush = CreateSolidBrush(RGB(10, 200, 30));
        // NULL_BRUSH unless the figure asks for filling, so Rectangle draws only its frame.
        HGDIOBJ oldBrush = SelectObject(m_dc, figure.solidBrush ? brush : GetStockObject(NULL_BRUSH));
        SetROP2(m_dc, figure.rop2);
        // The origin and mode are set on every call because the DC is reused and would otherwise
        // keep the previous figure's values.
        SetViewportOrgEx(m_dc, figure.origin.x, figure.origin.y, nullptr);
        HRGN region = nullptr;
        if (!figure.clip.empty()) {
            // The region starts empty and each rectangle is ORed in. QRect's right() and bottom()
            // are inclusive, so QRect(0, 0, 64, 14) becomes CreateRectRgn(0, 0, 64, 14).
            region = CreateRectRgn(0, 0, 0, 0);
            for (const QRect& rect : figure.clip) {
                HRGN part = CreateRectRgn(rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1);
                CombineRgn(region, region, part, RGN_OR);
                DeleteObject(part);
            }
        }
        // With no clip rectangles, region is null, which leaves the DC without a clip region.
        SelectClipRgn(m_dc, region);
        const std::vector<POINT>& p = figure.points;
        switch (figure.call) {
        case WideCall::ByPolyline:
            EXPECT_TRUE(Polyline(m_dc, p.data(), static_cast<int>(p.size())));
            break;
        case WideCall::ByLineTo:
            MoveToEx(m_dc, p[0].x, p[0].y, nullptr);
            EXPECT_TRUE(LineTo(m_dc, p[1].x, p[1].y));
            break;
        case WideCall::ByRectangle:
            EXPECT_TRUE(Rectangle(m_dc, p[0].x, p[0].y, p[1].x, p[1].y));
            break;
        }
        // The clip, pen and brush are deselected before their objects are deleted, so the DC never
        // holds a deleted object, and the next figure starts unclipped.
        SelectClipRgn(m_dc, nullptr);
        SelectObject(m_dc, oldPen);
        SelectObject(m_dc, oldBrush);
        DeleteObject(pen);
        DeleteObject(brush);
        if (region != nullptr) {
            DeleteObject(region);
        }
        // The copy is returned because the next call overwrites the surface's image.
        return m_surface->image.copy();
    }

    // The figure drawn by QPainter with the pen MakePen gives for the DC's state.
    QImage ThroughPainter(const WideFigure& figure) const
    {
        // Only the pen's style, width, colour and the mode go into the DcState, so the expected
        // image uses whatever pen MakePen derives from exactly those.
        QImage image = m_background.copy();
        platform::gdi::detail::DcState state;
        state.pen = std::make_shared<platform::gdi::detail::PenObject>();
        state.pen->log.lopnStyle = static_cast<UINT>(figure.penStyle);
        state.pen->log.lopnWidth.x = figure.width;
        state.pen->log.lopnColor = figure.colour;
        state.rop2 = figure.rop2;
        const QPen pen = platform::gdi::detail::MakePen(state);
        QPainter painter(&image);
        // The clip is set before the translate below, so it stays in device coordinates while the
        // figure is moved by the origin, as with the DC.
        if (!figure.clip.empty()) {
            QRegion clip;
            for (const QRect& rect : figure.clip) {
                clip += rect;
            }
            painter.setClipRegion(clip);
        }
        painter.translate(figure.origin.x, figure.origin.y);
        if (figure.rop2 == R2_XORPEN) {
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        } else if (figure.rop2 == R2_NOT) {
            painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        }
        const std::vector<POINT>& p = figure.points;
        if (figure.call == WideCall::ByRectangle) {
            // Right and bottom lie outside; the frame runs through the outermost pixels inside,
            // moved in by half the pen for an inside-frame pen.
            const QRect box(QPoint(std::min(p[0].x, p[1].x), std::min(p[0].y, p[1].y)),
                            QPoint(std::max(p[0].x, p[1].x) - 1, std::max(p[0].y, p[1].y) - 1));
            if (figure.solidBrush) {
                painter.fillRect(box, QColor(10, 200, 30));
            }
            // drawRect strokes a QRect from left to left + width, one past right(). Shrinking by
            // one more puts the stroke on the box's last column and row: (8, 6) to (48, 36)
            // strokes through 49 and 37.
            QRect outline = box.adjusted(0, 0, -1, -1);
            if (figure.penStyle == PS_INSIDEFRAME) {
                // Integer halving: width 3 insets by 1 and width 4 by 2.
                const int inset = figure.width / 2;
                outline.adjust(inset, inset, -inset, -inset);
            }
            painter.setPen(pen);
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(outline);
        } else {
            QPolygon polygon;
            for (const POINT& point : p) {
                polygon << QPoint(point.x, point.y);
            }
            painter.setPen(pen);
            painter.drawPolyline(polygon);
        }
        // Ending the painter before returning leaves every stroke in the image.
        painter.end();
        return image;
    }

    // The untouched background, against which RandomPolylinesDifferOnlyOnTheEdge counts the
    // painter's stroke pixels.
    const QImage& Background() const { return m_background; }

private:
    // Shared with the DC made from it, so writing m_surface->image is what the DC draws on.
    std::shared_ptr<platform::gdi::ImageSurface> m_surface;
    QImage m_background;
    HDC m_dc = nullptr;
};

// The pixels where two images of one size differ.
std::vector<QPoint> WideDifferences(const QImage& a, const QImage& b)
{
    std::vector<QPoint> differ;
    // Both images are converted to RGB32 so that 16-bit, 24-bit and premultiplied surfaces are
    // compared by pixel value. The loops use the first image's size, so the two must be the same
    // size.
    const QImage first = a.convertToFormat(QImage::Format_RGB32);
    const QImage second = b.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            if (first.pixel(x, y) != second.pixel(x, y)) {
                differ.push_back(QPoint(x, y));
            }
        }
    }
    return differ;
}

std::string WideDescribe(const std::vector<QPoint>& differ)
{
    // Names the count and at most the first six differing pixels, in row order.
    std::string text = std::to_string(differ.size()) + " pixels differ, first at ";
    for (size_t i = 0; i < differ.size() && i < 6; ++i) {
        text += "(" + std::to_string(differ[i].x()) + "," + std::to_string(differ[i].y()) + ") ";
    }
    return text;
}

TEST(GdiWideLine, SimpleFiguresMatchThePainterPixelForPixel)
{
    // Three device-space bands whose union leaves gaps, so a clipped stroke is cut in several
    // places.
    const std::vector<QRect> bands = {QRect(0, 0, 64, 14), QRect(10, 14, 30, 10), QRect(0, 30, 22, 18)};
    using enum WideCall;
    const std::vector<WideFigure> figures = {
        MakeWideFigure("horizontal w2", ByPolyline, {{6, 10}, {40, 10}}, 2),
        MakeWideFigure("horizontal w3 leftwards", ByPolyline, {{50, 20}, {7, 20}}, 3),
        MakeWideFigure("vertical w2", ByLineTo, {{12, 4}, {12, 40}}, 2),
        MakeWideFigure("vertical w3 upwards", ByLineTo, {{30, 44}, {30, 3}}, 3),
        MakeWideFigure("diagonal w2", ByPolyline, {{3, 3}, {40, 40}}, 2),
        MakeWideFigure("diagonal w3 up", ByLineTo, {{5, 42}, {41, 6}}, 3),
        MakeWideFigure("diagonal w3 back", ByPolyline, {{50, 40}, {14, 4}}, 3),
        MakeWideFigure("zigzag w3", ByPolyline, {{4, 30}, {14, 30}, {24, 20}, {24, 8}, {44, 28}, {60, 28}},
                       3),
        MakeWideFigure("turning back w2", ByPolyline, {{10, 24}, {50, 24}, {20, 24}}, 2),
        MakeWideFigure("repeated points w3", ByPolyline, {{8, 8}, {8, 8}, {30, 8}, {30, 8}, {30, 30}}, 3),
        MakeWideFigure("one point: nothing", ByPolyline, {{20, 20}, {20, 20}, {20, 20}}, 3),
        MakeWideFigure("wider w5", ByPolyline, {{6, 6}, {56, 6}, {56, 40}}, 5),
        MakeWideFigure("rectangle w3", ByRectangle, {{8, 6}, {50, 38}}, 3),
        MakeWideFigure("rectangle w2", ByRectangle, {{5, 5}, {20, 30}}, 2),
        MakeWideFigure("rectangle edges swapped", ByRectangle, {{44, 40}, {12, 9}}, 3),
        MakeWideFigure("inside frame w3", ByRectangle, {{8, 6}, {50, 38}}, 3, PS_INSIDEFRAME),
        MakeWideFigure("inside frame w4", ByRectangle, {{4, 4}, {30, 40}}, 4, PS_INSIDEFRAME),
        MakeWideFigure("rectangle filled first", ByRectangle, {{6, 6}, {40, 30}}, 3).Filled(),
        MakeWideFigure("thin rectangle: the painter's", ByRectangle, {{10, 10}, {11, 30}}, 3),
        MakeWideFigure("black mode", ByPolyline, {{4, 4}, {40, 30}}, 3).Mode(R2_BLACK, RGB(200, 100, 50)),
        MakeWideFigure("white mode", ByRectangle, {{4, 4}, {40, 30}}, 2).Mode(R2_WHITE, RGB(200, 100, 50)),
        MakeWideFigure("origin", ByPolyline, {{-10, 2}, {20, 2}, {20, 30}}, 3).Origin(17, 9),
        MakeWideFigure("crossing the edges", ByPolyline, {{-5, -3}, {70, 20}, {30, 60}, {-9, 30}}, 3),
        MakeWideFigure("clipped", ByPolyline, {{2, 2}, {60, 44}, {2, 44}, {60, 2}}, 3).Clip(bands),
        MakeWideFigure("clipped with origin", ByRectangle, {{-4, -2}, {40, 30}}, 3).Origin(6, 5).Clip(bands),
        MakeWideFigure("clipped line to", ByLineTo, {{0, 20}, {63, 20}}, 2)
            .Origin(-3, 2)
            .Clip({QRect(10, 0, 20, 48)}),
        MakeWideFigure("clip outside", ByPolyline, {{0, 20}, {63, 20}}, 3).Clip({QRect(70, 70, 5, 5)}),
    };
    // One drawing serves every figure, because ThroughDC restores the background for each.
    WideDrawing drawing;
    for (const WideFigure& figure : figures) {
        SCOPED_TRACE(figure.name);
        const std::vector<QPoint> differ =
            WideDifferences(drawing.ThroughDC(figure), drawing.ThroughPainter(figure));
        EXPECT_TRUE(differ.empty()) << WideDescribe(differ);
    }
}

// Pens, modes and surfaces the spans do not cover: exactly the painter's pixels.
TEST(GdiWideLine, OtherPensModesAndSurfacesStayWithThePainter)
{
    // Each case builds its own WideDrawing, because the image format is fixed when the surface is
    // made.
    struct Case {
        WideFigure figure;
        QImage::Format format;
    };
    using enum WideCall;
    const std::vector<Case> cases = {
        {MakeWideFigure("xor", ByPolyline, {{4, 4}, {50, 30}, {10, 40}}, 3)
             .Mode(R2_XORPEN, RGB(255, 255, 255)),
         QImage::Format_RGB32},
        {MakeWideFigure("not", ByRectangle, {{4, 4}, {50, 30}}, 3).Mode(R2_NOT, RGB(0, 0, 0)),
         QImage::Format_RGB32},
        {MakeWideFigure("xor line to", ByLineTo, {{4, 40}, {60, 4}}, 2).Mode(R2_XORPEN, RGB(0, 255, 255)),
         QImage::Format_RGB32},
        {MakeWideFigure("dashed", ByPolyline, {{4, 4}, {60, 4}, {60, 44}}, 3, PS_DASH), QImage::Format_RGB32},
        {MakeWideFigure("dotted frame", ByRectangle, {{4, 4}, {50, 40}}, 2, PS_DOT), QImage::Format_RGB32},
        {MakeWideFigure("one pixel", ByPolyline, {{4, 4}, {60, 30}, {4, 44}}, 1), QImage::Format_RGB32},
        {MakeWideFigure("one pixel line to", ByLineTo, {{4, 40}, {60, 7}}, 0), QImage::Format_RGB32},
        {MakeWideFigure("16-bit surface", ByPolyline, {{4, 4}, {60, 30}, {4, 44}}, 3), QImage::Format_RGB16},
        {MakeWideFigure("24-bit surface frame", ByRectangle, {{4, 4}, {50, 40}}, 3), QImage::Format_RGB888},
        {MakeWideFigure("far away", ByPolyline, {{-3000000, 20}, {3000000, 24}}, 3), QImage::Format_RGB32},
        {MakeWideFigure("very wide", ByPolyline, {{10, 10}, {50, 30}}, 70), QImage::Format_RGB32},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.figure.name);
        WideDrawing drawing(item.format);
        const std::vector<QPoint> differ =
            WideDifferences(drawing.ThroughDC(item.figure), drawing.ThroughPainter(item.figure));
        EXPECT_TRUE(differ.empty()) << WideDescribe(differ);
    }
}

// Distance from (x, y) to segment ab: the point is projected onto the line, t is clamped to the
// segment, and the distance is taken to that point. For a = (0, 0) and b = (10, 0), point (5, 3)
// gives t = 0.5 and distance 3, while (-4, 3) clamps to t = 0 and distance 5. A zero-length
// segment measures to a.
double WideSegmentDistance(double x, double y, const POINT& a, const POINT& b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / length2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(a.x + t * dx - x, a.y + t * dy - y);
}

// Random polylines, closed ones and traces of short steps, inside the picture and across its
// edges, with and without a viewport origin and a clip: where the spans and the painter disagree, the pixel's
// centre lies on the stroke's edge (its distance to the polyline within a tenth of a pixel of half the pen),
// and such pixels are rare.
TEST(GdiWideLine, RandomPolylinesDifferOnlyOnTheEdge)
{
    // A fixed seed draws the same 400 figures on every run, so a failure names a figure that can
    // be reproduced.
    std::mt19937 random(20261217);
    const QSize size(96, 72);
    WideDrawing drawing(QImage::Format_RGB32, size);
    long long strokePixels = 0;
    long long differing = 0;
    double worst = 0;
    for (int i = 0; i < 400; ++i) {
        WideFigure figure = MakeWideFigure("polyline " + std::to_string(i), WideCall::ByPolyline, {},
                                           2 + static_cast<int>(random() % 3));
        // 2 to 30 points, so every figure has at least one segment.
        const int count = 2 + static_cast<int>(random() % 29);
        // x from -17 to 112 and y from -14 to 85, reaching past every side of the 96 by 72 image.
        POINT point = {static_cast<LONG>(random() % 130) - 17, static_cast<LONG>(random() % 100) - 14};
        for (int p = 0; p < count; ++p) {
            figure.points.push_back(point);
            if (i % 2 == 0) { // points anywhere
                point = {static_cast<LONG>(random() % 130) - 17, static_cast<LONG>(random() % 100) - 14};
            } else { // a trace: steps of up to 2 pixels each way, often none
                // Each step is -2 to 2 on each axis, so repeated points and short turns are
                // common.
                point.x += static_cast<LONG>(random() % 5) - 2;
                point.y += static_cast<LONG>(random() % 5) - 2;
            }
        }
        if (i % 4 == 0) {
            figure.points.push_back(figure.points.front()); // a closed figure
        }
        if (i % 3 == 0) {
            // Every third figure gets an origin from -10 to 10 on each axis; the rest keep (0, 0).
            figure.origin = {static_cast<LONG>(random() % 21) - 10, static_cast<LONG>(random() % 21) - 10};
        }
        if (i % 5 == 0) {
            figure.clip = {QRect(3, 0, 80, 30), QRect(20, 30, 50, 40)};
        }
        const QImage painted = drawing.ThroughPainter(figure);
        // Pixels where the painter's image differs from the background count as stroke pixels.
        // They form the denominator of the share below.
        strokePixels += static_cast<long long>(WideDifferences(painted, drawing.Background()).size());
        const std::vector<QPoint> differ = WideDifferences(drawing.ThroughDC(figure), painted);
        differing += static_cast<long long>(differ.size());
        for (const QPoint& pixel : differ) {
            // In the figure's own coordinates.
            const double x = pixel.x() + 0.5 - figure.origin.x;
            const double y = pixel.y() + 0.5 - figure.origin.y;
            double distance = 1e9;
            for (size_t p = 0; p + 1 < figure.points.size(); ++p) {
                distance =
                    std::min(distance, WideSegmentDistance(x, y, figure.points[p], figure.points[p + 1]));
            }
            // For width 3 the edge lies at 1.5, so a distance of 1.55 gives 0.05 and passes, while
            // 1.7 gives 0.2 and fails.
            const double off = std::abs(distance - figure.width / 2.0);
            worst = std::max(worst, off);
            EXPECT_LE(off, 0.1) << figure.name << " at (" << pixel.x() << "," << pixel.y() << ")";
        }
    }
    // Requiring more than 100000 stroke pixels keeps the share below from resting on a small
    // sample.
    ASSERT_GT(strokePixels, 100000);
    const double share = static_cast<double>(differing) / static_cast<double>(strokePixels);
    std::printf("[ figures  ] %lld of %lld stroke pixels differ (%.4f%%); farthest from the edge %.4f px\n",
                differing, strokePixels, share * 100, worst);
    // Fewer than half a percent of the stroke pixels may differ.
    EXPECT_LT(share, 0.005);
}

} // namespace
