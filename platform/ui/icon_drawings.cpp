/*
 * Draws small vector pictures for icon ids with QPainter. Every picture is drawn on a 16 by 16
 * design grid from a few helpers for filled polygons, round-capped lines and arrowheads, in a
 * fixed palette. A constant table maps ids to drawing functions; FindDrawing looks an id up there,
 * and a few id ranges reuse another id's picture. DrawIconPicture scales the grid onto the
 * requested rectangle and restores the painter afterwards, so callers can draw several pictures
 * with the same painter.
 */
#include "platform/ui/icon_drawings_internal.h"

#include <QPainterPath>
#include <QPolygonF>

#include <initializer_list>

namespace platform::ui {
namespace {

// The palette: glyphs in a dark slate, the transport's play in green and stop in red, state and
// accent colours where a colour carries the meaning.
const QColor kInk(0x2f, 0x3a, 0x45);
// Colours the pictures share, so glyphs across icons match.
const QColor kPlay(0x2e, 0x8b, 0x3a);
const QColor kStop(0xb8, 0x32, 0x2a);
const QColor kAccent(0x1f, 0x6f, 0xc4);
const QColor kPaper(0xfa, 0xfa, 0xf5);
const QColor kGold(0xe0, 0xa8, 0x20);

// Lets drawings write a polygon as a brace list of points.
QPolygonF Polygon(std::initializer_list<QPointF> points)
{
    return QPolygonF(QList<QPointF>(points));
}

void Fill(QPainter& p, const QPolygonF& polygon, const QColor& color)
{
    // Filled shapes have no outline, so their edges fall exactly on the given points.
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPolygon(polygon);
}

QPen Line(const QColor& color, qreal width)
{
    // Round caps and joins keep short strokes from looking clipped at small sizes.
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

// A triangle pointing right (or left) with its tip at x.
QPolygonF Arrowhead(qreal baseX, qreal tipX, qreal top, qreal bottom)
{
    // The tip sits halfway between top and bottom; a tip left of the base points left.
    return Polygon({{baseX, top}, {tipX, (top + bottom) / 2}, {baseX, bottom}});
}

void Play(QPainter& p)
{
    // Tip at (13.5, 8), base from y 2.5 to 13.5.
    Fill(p, Arrowhead(3.5, 13.5, 2.5, 13.5), kPlay);
}

void Stop(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kStop);
    p.drawRoundedRect(QRectF(3, 3, 10, 10), 1.2, 1.2);
}

// |<< and >>|.
void ToEnd(QPainter& p, bool forward)
{
    if (forward) {
        Fill(p, Arrowhead(1.5, 7.5, 3, 13), kInk);
        Fill(p, Arrowhead(7, 13, 3, 13), kInk);
        // The bar starts just past the second tip at 13.
        p.fillRect(QRectF(13, 3, 1.8, 10), kInk);
    } else {
        p.fillRect(QRectF(1.2, 3, 1.8, 10), kInk);
        Fill(p, Arrowhead(9, 3, 3, 13), kInk);
        Fill(p, Arrowhead(14.5, 8.5, 3, 13), kInk);
    }
}

// One frame: |< and >|.
void Step(QPainter& p, bool forward)
{
    if (forward) {
        Fill(p, Arrowhead(3, 11, 3, 13), kInk);
        p.fillRect(QRectF(11.2, 3, 1.8, 10), kInk);
    } else {
        p.fillRect(QRectF(3, 3, 1.8, 10), kInk);
        // Tip at 5, left of the base at 13, so it points back toward the bar.
        Fill(p, Arrowhead(13, 5, 3, 13), kInk);
    }
}

// << and >>.
void Seek(QPainter& p, bool forward)
{
    if (forward) {
        Fill(p, Arrowhead(1.5, 8.5, 3, 13), kInk);
        Fill(p, Arrowhead(7.5, 14.5, 3, 13), kInk);
    } else {
        Fill(p, Arrowhead(8.5, 1.5, 3, 13), kInk);
        Fill(p, Arrowhead(14.5, 7.5, 3, 13), kInk);
    }
}

// A tray with an arrow leaving it.
void Export(QPainter& p)
{
    p.setPen(Line(kInk, 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(Polygon({{2, 9}, {2, 14}, {14, 14}, {14, 9}}));
    p.setPen(Line(kAccent, 1.8));
    // The shaft stops below the arrowhead, which tops out at y 1.5.
    p.drawLine(QPointF(8, 11), QPointF(8, 3));
    Fill(p, Polygon({{4.5, 5.5}, {8, 1.5}, {11.5, 5.5}}), kAccent);
}

// Four corners pointing outwards.
void FullScreen(QPainter& p)
{
    p.setPen(Line(kInk, 1.8));
    p.setBrush(Qt::NoBrush);
    // Each corner is an L of two 4-unit strokes meeting at the grid's edge.
    p.drawPolyline(Polygon({{2, 6}, {2, 2}, {6, 2}}));
    p.drawPolyline(Polygon({{10, 2}, {14, 2}, {14, 6}}));
    p.drawPolyline(Polygon({{14, 10}, {14, 14}, {10, 14}}));
    p.drawPolyline(Polygon({{6, 14}, {2, 14}, {2, 10}}));
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRect(QRectF(5, 5, 6, 6));
}

// A shield with a check mark.
void Authenticate(QPainter& p)
{
    QPainterPath shield;
    shield.moveTo(8, 1.5);
    shield.lineTo(14, 3.5);
    // The two curves meet at the point at the bottom, giving the shield its taper.
    shield.cubicTo(14, 9.5, 11.5, 12.5, 8, 14.8);
    shield.cubicTo(4.5, 12.5, 2, 9.5, 2, 3.5);
    shield.closeSubpath();
    p.setPen(Line(kInk, 1.0));
    p.setBrush(kAccent);
    p.drawPath(shield);
    p.setPen(Line(Qt::white, 1.8));
    p.drawPolyline(Polygon({{5, 8}, {7.3, 10.3}, {11, 5.5}}));
}

void Print(QPainter& p)
{
    p.setPen(Line(kInk, 1.0));
    p.setBrush(kPaper);
    // Order matters: the paper top, then the body over it, then the output sheet over the body.
    p.drawRect(QRectF(4.5, 1.5, 7, 5));
    p.setBrush(kInk);
    p.drawRoundedRect(QRectF(1.5, 6, 13, 6), 1.5, 1.5);
    p.setBrush(kPaper);
    p.drawRect(QRectF(4.5, 10, 7, 5));
    p.setPen(Line(kInk, 0.8));
    p.drawLine(QPointF(6, 12), QPointF(10, 12));
    p.drawLine(QPointF(6, 13.5), QPointF(10, 13.5));
    p.setPen(Qt::NoPen);
    p.setBrush(kPlay);
    // A small green light on the printer body.
    p.drawEllipse(QPointF(12.5, 8), 0.8, 0.8);
}

// A video camera; the channel's label goes over it.
void Camera(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(QRectF(1, 4, 10, 8), 1.5, 1.5);
    // The lens triangle overlaps the body by half a unit so no seam shows.
    Fill(p, Polygon({{10.5, 8}, {15, 4.5}, {15, 11.5}}), kInk);
}

// A range bracket with the direction the range grows to.
void RangeMark(QPainter& p, bool start)
{
    p.setPen(Line(kInk, 1.8));
    p.setBrush(Qt::NoBrush);
    if (start) {
        p.drawPolyline(Polygon({{6, 2}, {3, 2}, {3, 14}, {6, 14}}));
        // The arrow points right for a start mark and left for an end mark.
        Fill(p, Arrowhead(7, 13.5, 4.5, 11.5), kAccent);
    } else {
        p.drawPolyline(Polygon({{10, 2}, {13, 2}, {13, 14}, {10, 14}}));
        Fill(p, Arrowhead(9, 2.5, 4.5, 11.5), kAccent);
    }
}

// Both brackets, struck through: the marks are cleared.
void ClearRange(QPainter& p)
{
    p.setPen(Line(kInk, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(Polygon({{5, 2}, {2, 2}, {2, 14}, {5, 14}}));
    p.drawPolyline(Polygon({{11, 2}, {14, 2}, {14, 14}, {11, 14}}));
    p.setPen(Line(kStop, 1.8));
    // The two crossing strokes form an X between the brackets.
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}

void Magnifier(QPainter& p, const QPointF& centre, qreal radius, const QColor& glass)
{
    // Pen widths scale with the radius, so a smaller magnifier keeps its proportions.
    p.setPen(Line(kInk, radius / 2.6));
    p.setBrush(glass);
    p.drawEllipse(centre, radius, radius);
    const qreal reach = radius * 0.72;
    p.setPen(Line(kInk, radius / 1.7));
    // The handle starts where the diagonal meets the rim and runs out to 1.75 radii from the
    // centre.
    p.drawLine(centre + QPointF(reach, reach), centre + QPointF(radius * 1.75, radius * 1.75));
}

void Zoom(QPainter& p)
{
    Magnifier(p, QPointF(6.5, 6.5), 4.5, kPaper);
    p.setPen(Line(kAccent, 1.5));
    p.drawLine(QPointF(4.5, 6.5), QPointF(8.5, 6.5));
    // A plus sign inside the glass, centred on the lens.
    p.drawLine(QPointF(6.5, 4.5), QPointF(6.5, 8.5));
}

// Bars with a rising trend.
void Analytics(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRectF(2, 9, 2.6, 5));
    p.drawRect(QRectF(6.7, 6, 2.6, 8));
    p.drawRect(QRectF(11.4, 3, 2.6, 11));
    p.setPen(Line(kGold, 1.4));
    // The trend line is drawn after the bars so it stays on top.
    p.drawPolyline(Polygon({{1.5, 7}, {6, 4}, {9.5, 5}, {14.5, 1.5}}));
}

// A three-quarter circle with an arrowhead at its end.
void Rotate(QPainter& p, bool clockwise)
{
    p.setPen(Line(kInk, 1.7));
    p.setBrush(Qt::NoBrush);
    const QRectF circle(3, 3, 10, 10);
    if (clockwise) {
        // Arc angles are in sixteenths of a degree; starting at twelve o'clock, a negative span
        // runs clockwise.
        p.drawArc(circle, 90 * 16, -270 * 16);
        // The arrowhead sits at the top of the circle, where both arcs start.
        Fill(p, Polygon({{8, 0.8}, {11.2, 3}, {8, 5.2}}), kInk);
    } else {
        p.drawArc(circle, 90 * 16, 270 * 16);
        Fill(p, Polygon({{8, 0.8}, {4.8, 3}, {8, 5.2}}), kInk);
    }
}

// Two chain links, joined or apart.
void Chain(QPainter& p, bool joined, const QColor& ink = kInk, const QColor& accent = kAccent)
{
    // The translate and rotate are undone by restore before the break marks, which are drawn in
    // the unrotated grid.
    p.save();
    p.translate(8, 8);
    p.rotate(-45);
    p.setBrush(Qt::NoBrush);
    p.setPen(Line(joined ? accent : ink, 1.7));
    // With no gap the link rectangles overlap by 2 units; the gap pushes each out by 1.6.
    const qreal gap = joined ? 0 : 1.6;
    p.drawRoundedRect(QRectF(-7 - gap, -2.4, 8, 4.8), 2.4, 2.4);
    p.drawRoundedRect(QRectF(-1 + gap, -2.4, 8, 4.8), 2.4, 2.4);
    p.restore();
    if (!joined) {
        // Short red strokes on either side mark the break.
        p.setPen(Line(kStop, 1.1));
        p.drawLine(QPointF(9.5, 2), QPointF(10.3, 4));
        p.drawLine(QPointF(12, 4.8), QPointF(14, 5.6));
        p.drawLine(QPointF(2, 10.4), QPointF(4, 11.2));
        p.drawLine(QPointF(5.7, 12), QPointF(6.5, 14));
    }
}

void Speaker(QPainter& p, const QColor& ink = kInk)
{
    Fill(p, Polygon({{1.5, 6}, {4.5, 6}, {8.5, 2.5}, {8.5, 13.5}, {4.5, 10}, {1.5, 10}}), ink);
    p.setPen(Line(ink, 1.3));
    p.setBrush(Qt::NoBrush);
    // Both sound arcs span 100 degrees centred on three o'clock.
    p.drawArc(QRectF(6, 5, 6, 6), -50 * 16, 100 * 16);
    p.drawArc(QRectF(5, 2.5, 10, 11), -50 * 16, 100 * 16);
}

// A till receipt under a magnifier.
void PosSearch(QPainter& p)
{
    QPainterPath receipt;
    receipt.moveTo(1.5, 1.5);
    receipt.lineTo(9.5, 1.5);
    receipt.lineTo(9.5, 13.5);
    // Four teeth along the bottom edge: each step goes down to 14.5 and back to 13.5, ending at x
    // 1.5.
    for (int i = 0; i < 4; ++i) {
        receipt.lineTo(8.5 - 2 * i, 14.5);
        receipt.lineTo(7.5 - 2 * i, 13.5);
    }
    receipt.closeSubpath();
    p.setPen(Line(kInk, 1.0));
    p.setBrush(kPaper);
    p.drawPath(receipt);
    p.setPen(Line(kInk, 0.9));
    for (qreal y : {4.0, 6.5, 9.0}) {
        p.drawLine(QPointF(3.2, y), QPointF(7.8, y));
    }
    // The small magnifier overlaps the receipt's lower right corner.
    Magnifier(p, QPointF(10.5, 9.5), 3.0, QColor(0xd8, 0xe8, 0xf8));
}

// The program: a frame of film with a play mark.
void Program(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRoundedRect(QRectF(0.5, 2, 15, 12), 2, 2);
    p.setBrush(kPaper);
    for (int i = 0; i < 5; ++i) {
        // Five sprocket holes along the top and bottom edges, 2.9 units apart.
        p.drawRect(QRectF(1.6 + 2.9 * i, 2.8, 1.6, 1.2));
        p.drawRect(QRectF(1.6 + 2.9 * i, 12, 1.6, 1.2));
    }
    Fill(p, Arrowhead(6, 11.5, 5.2, 10.8), kPlay);
}

// State icons drawn over the picture: light glyphs on a dark, half-transparent badge, legible on
// dark and bright pictures alike.
void Badge(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 150));
    // Alpha 150 of 255 darkens the picture beneath without hiding it.
    p.drawRoundedRect(QRectF(0.3, 0.3, 15.4, 15.4), 3, 3);
}

void LinkedState(QPainter& p)
{
    Badge(p);
    // The chain is drawn in light colours to stand out against the dark badge.
    Chain(p, true, Qt::white, QColor(0x9c, 0xd0, 0xff));
}

void AudioState(QPainter& p)
{
    Badge(p);
    p.save();
    p.translate(1.5, 1.5);
    // Shrinks the speaker to 13 units and centres it: 1.5 + 13 + 1.5 = 16.
    p.scale(13.0 / 16.0, 13.0 / 16.0);
    Speaker(p, Qt::white);
    p.restore();
}

// One entry of the id table: the id and the function that draws its picture.
struct Drawing {
    UINT id;
    void (*draw)(QPainter&);
};

// Capture-free lambdas convert to plain function pointers, which lets the table be constant.
constexpr Drawing kDrawings[] = {
    {128, Program},
    {139, Play},
    {141, [](QPainter& p) { Step(p, false); }},
    {142, [](QPainter& p) { Seek(p, true); }},
    {143, [](QPainter& p) { Step(p, true); }},
    {149, [](QPainter& p) { Seek(p, false); }},
    {150, Stop},
    {151, [](QPainter& p) { ToEnd(p, false); }},
    {152, [](QPainter& p) { ToEnd(p, true); }},
    {154, Export},
    {161, FullScreen},
    {165, Authenticate},
    {166, Print},
    {168, Camera},
    {169, Camera},
    {170, Camera},
    {171, Camera},
    {172, Camera},
    {183, ClearRange},
    {184, [](QPainter& p) { RangeMark(p, true); }},
    {185, [](QPainter& p) { RangeMark(p, false); }},
    {193, Zoom},
    {198, Analytics},
    {201, [](QPainter& p) { Rotate(p, false); }},
    {202, [](QPainter& p) { Rotate(p, true); }},
    {218, LinkedState},
    {226, [](QPainter& p) { Chain(p, true); }},
    {227, [](QPainter& p) { Chain(p, false); }},
    {229, AudioState},
    {230, PosSearch},
    {237, PosSearch},
};

const Drawing* FindDrawing(UINT id)
{
    // Linear search; the first entry with the id wins.
    for (const Drawing& drawing : kDrawings) {
        if (drawing.id == id) {
            return &drawing;
        }
    }
    // The shuttle speeds: the seek pictures under their labels.
    if (id >= 239 && id <= 246) {
        // The recursion ends at once, since both target ids are in the table.
        return FindDrawing(142);
    }
    if (id >= 247 && id <= 254) {
        return FindDrawing(149);
    }
    return nullptr;
}

} // namespace

bool HasIconDrawing(UINT id)
{
    return FindDrawing(id) != nullptr;
}

bool DrawIconPicture(UINT id, QPainter& painter, const QRectF& area)
{
    const Drawing* drawing = FindDrawing(id);
    // Empty or inverted areas are refused, so the scale below is never zero or negative.
    if (drawing == nullptr || area.width() <= 0 || area.height() <= 0) {
        return false;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(area.topLeft());
    // Maps the 16-unit grid onto the area: a 32 by 32 area doubles every coordinate.
    painter.scale(area.width() / 16.0, area.height() / 16.0);
    drawing->draw(painter);
    // Restores the painter's transform, pen, brush and hints as the caller left them.
    painter.restore();
    return true;
}

} // namespace platform::ui
