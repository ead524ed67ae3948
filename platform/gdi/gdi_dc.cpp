// Device contexts: creation, state, lines and shapes, regions and clipping, paths.
#include "platform/gdi/gdi_internal.h"
#include "platform/gdi/polygon_region_internal.h"
#include "platform/gdi/wide_line_raster_internal.h"
#include "platform/win32/last_error.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace platform::gdi::detail {
namespace {

// Guards g_hooks. The hook pointers are copied out under this lock and called after it is
// released.
std::mutex g_hooksMutex;
WindowSurfaceHooks g_hooks;

// For example, edges (10, 5, 2, 8) become x 2, y 5, width 8 and height 3.
QRect RectFromEdges(int left, int top, int right, int bottom)
{
    // GDI shapes take edges; right and bottom lie outside.
    if (right < left) {
        std::swap(left, right);
    }
    if (bottom < top) {
        std::swap(top, bottom);
    }
    return QRect(left, top, right - left, bottom - top);
}

// Maps a region to NULLREGION, SIMPLEREGION (one rectangle) or COMPLEXREGION, the values the
// region calls return.
int RegionKind(const QRegion& region)
{
    if (region.isEmpty()) {
        return NULLREGION;
    }
    return region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

QPolygon ToPolygon(const POINT* points, int count)
{
    QPolygon polygon;
    polygon.reserve(count);
    for (int i = 0; i < count; ++i) {
        polygon.append(QPoint(points[i].x, points[i].y));
    }
    return polygon;
}

// Hatched brushes draw their gaps in the background colour when the mode is opaque.
void FillWithBrush(QPainter& painter, const DcState& state, const BrushObject* brush, const QRect& rect)
{
    // A brush that maps to NoBrush paints nothing, not even its background.
    QBrush qbrush = MakeBrush(state, brush);
    if (qbrush.style() == Qt::NoBrush) {
        return;
    }
    if (qbrush.style() != Qt::SolidPattern && state.bkMode == OPAQUE) {
        painter.fillRect(rect, ToQColor(state.bkColor));
    }
    painter.fillRect(rect, qbrush);
}

// The background colour and mode are set only for patterned brushes. Solid and empty brushes leave
// the painter's background alone.
void SetShapeTools(QPainter& painter, const DcState& state)
{
    painter.setPen(MakePen(state));
    QBrush brush = MakeBrush(state, state.brush.get());
    painter.setBrush(brush);
    if (brush.style() != Qt::SolidPattern && brush.style() != Qt::NoBrush) {
        painter.setBackground(ToQColor(state.bkColor));
        painter.setBackgroundMode(state.bkMode == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
    }
}

// The surface's bounds in device coordinates, read under the surface lock; empty when the DC has
// no surface.
QRect SurfaceRect(DeviceContext& dc)
{
    if (!dc.surface) {
        return QRect();
    }
    std::lock_guard lock(dc.surface->lock);
    return dc.surface->image.rect();
}

QScreen* PrimaryScreen()
{
    return qGuiApp != nullptr ? QGuiApplication::primaryScreen() : nullptr;
}

// The statics start at 1920 by 1080 and keep whatever size the GUI thread last read, so other
// threads never query QScreen.
QSize ScreenSize()
{
    static std::atomic<int> width{1920};
    static std::atomic<int> height{1080};
    // Screens are only asked on the GUI thread; other threads see the last size seen there.
    if (qGuiApp != nullptr && QThread::currentThread() == qGuiApp->thread()) {
        if (QScreen* screen = PrimaryScreen()) {
            width = screen->geometry().width();
            height = screen->geometry().height();
        }
    }
    return QSize(width, height);
}

// The heap-held shared pointer is never freed, so every screen DC shares one 1 by 1 surface that
// stays valid until the process ends.
std::shared_ptr<ImageSurface> ScreenSurface()
{
    // The screen cannot be drawn on here: its DC measures text and answers capability queries,
    // and whatever is drawn on it lands in a scratch pixel.
    static auto* surface = [] {
        auto* s = new std::shared_ptr<ImageSurface>(std::make_shared<ImageSurface>());
        (*s)->image = QImage(1, 1, QImage::Format_RGB32);
        (*s)->image.fill(0xFF000000u);
        return s;
    }();
    return *surface;
}

} // namespace

namespace {

// Runs draw(image) on the DC's surface under its lock, with a DIB section's rows brought in before
// and written back after; then reports the change. False when the surface is gone.
template <typename Draw> bool DrawOnSurface(DeviceContext& dc, Draw draw)
{
    // The surface pointer is copied so that it stays alive even if the DC's surface is replaced
    // meanwhile.
    std::shared_ptr<ImageSurface> surface = dc.surface;
    if (!surface) {
        return false;
    }
    {
        std::lock_guard lock(surface->lock);
        if (!surface->alive || surface->image.isNull()) {
            return false;
        }
        // Only a memory DC with a DIB section selected needs its bytes synced around the drawing.
        BitmapObject* dib =
            dc.memory && dc.state.bitmap && dc.state.bitmap->dibBits ? dc.state.bitmap.get() : nullptr;
        if (dib != nullptr) {
            SyncDibToSurface(*dib);
        }
        draw(surface->image);
        if (dib != nullptr) {
            SyncSurfaceToDib(*dib);
        }
    }
    // The change callback runs after the surface lock is released.
    if (surface->changed) {
        surface->changed();
    }
    return true;
}

// A painter on the surface as the drawing calls have it: the DC's clip (in device coordinates, so
// set before the origin moves), its viewport origin, and the ROP2 modes that are not plain copies.
void SetUpPainter(QPainter& painter, const DcState& state, bool applyRop2)
{
    // Only R2_XORPEN and R2_NOTchange the composition mode here; R2_NOP is skipped by Paint, and
    // every other ROP2 draws as a plain copy.
    if (state.clip) {
        painter.setClipRegion(*state.clip);
    }
    painter.translate(state.viewportOrigin.x, state.viewportOrigin.y);
    if (applyRop2) {
        if (state.rop2 == R2_XORPEN) {
            painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        } else if (state.rop2 == R2_NOT) {
            painter.setCompositionMode(QPainter::RasterOp_NotDestination);
        }
    }
}

} // namespace

bool Paint(DeviceContext& dc, const std::function<void(QPainter&)>& fn, bool applyRop2)
{
    // R2_NOP reports success without touching the surface, but only when the DC has a surface;
    // without one the call falls through and fails in DrawOnSurface.
    if (dc.surface && applyRop2 && dc.state.rop2 == R2_NOP) {
        return true;
    }
    return DrawOnSurface(dc, [&](QImage& image) {
        QPainter painter(&image);
        SetUpPainter(painter, dc.state, applyRop2);
        fn(painter);
    });
}

// Gives direct access to the pixels, with the same lock, DIB sync and change callback, but with no
// clip, origin or ROP2 applied.
bool PaintPixels(DeviceContext& dc, const std::function<void(QImage&)>& fn)
{
    return DrawOnSurface(dc, fn);
}

// `rect` is in logical coordinates and is shifted by the viewport origin into device pixels. A DIB
// section's bytes are pulled in first so the copy sees them. Returns a null image when the surface
// is missing or dead.
QImage CopyFromDC(DeviceContext& dc, const QRect& rect)
{
    std::shared_ptr<ImageSurface> surface = dc.surface;
    if (!surface) {
        return QImage();
    }
    std::lock_guard lock(surface->lock);
    if (!surface->alive || surface->image.isNull()) {
        return QImage();
    }
    if (dc.memory && dc.state.bitmap && dc.state.bitmap->dibBits) {
        SyncDibToSurface(*dc.state.bitmap);
    }
    QImage part = surface->image.copy(rect.translated(dc.state.viewportOrigin.x, dc.state.viewportOrigin.y));
    return part.convertToFormat(QImage::Format_RGB32);
}

} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

namespace platform::gdi {

HDC CreateSurfaceDC(std::shared_ptr<ImageSurface> surface)
{
    if (!surface) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Never marked as a window DC, so ReleaseDC refuses it and it is freed with DeleteDC.
    auto dc = MakeDC();
    dc->surface = std::move(surface);
    return AddDC(std::move(dc));
}

void SetWindowSurfaceHooks(const WindowSurfaceHooks& hooks)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks = hooks;
}

// Takes the DC's call mutex and draws without applying the DC's ROP2.
bool PaintOnDC(HDC hdc, const std::function<void(QPainter&)>& fn)
{
    auto dc = FindDC(hdc);
    if (!dc || !fn) {
        return false;
    }
    std::lock_guard lock(dc->mutex);
    return Paint(*dc, fn, false);
}

QImage GrabDCImage(HDC hdc)
{
    auto dc = FindDC(hdc);
    if (!dc) {
        return QImage();
    }
    std::lock_guard lock(dc->mutex);
    QRect all = SurfaceRect(*dc);
    // The rectangle is moved by minus the origin because CopyFromDC adds the origin back, so the
    // whole surface is copied whatever the origin is.
    return CopyFromDC(*dc, all.translated(-dc->state.viewportOrigin.x, -dc->state.viewportOrigin.y));
}

std::shared_ptr<ImageSurface> BitmapSurface(HBITMAP bitmap)
{
    auto object = FindObjectAs<BitmapObject>(bitmap, OBJ_BITMAP);
    return object ? object->surface : nullptr;
}

} // namespace platform::gdi

// ---------------------------------------------------------------------------------------------
// Device contexts

HDC GetDC(HWND hwnd)
{
    // A null window gets the shared scratch screen surface, and its reported size comes from
    // deviceWidth and deviceHeight instead of the 1 by 1 image. A window needs a registered
    // GetWindowSurface hook that returns a surface; otherwise the call fails with
    // ERROR_INVALID_WINDOW_HANDLE.
    auto dc = MakeDC();
    dc->fromWindow = true;
    dc->hwnd = hwnd;
    if (hwnd == nullptr) {
        dc->surface = ScreenSurface();
        QSize screen = ScreenSize();
        dc->deviceWidth = screen.width();
        dc->deviceHeight = screen.height();
        return AddDC(std::move(dc));
    }
    std::shared_ptr<platform::gdi::ImageSurface> (*getSurface)(HWND) = nullptr;
    {
        std::lock_guard lock(g_hooksMutex);
        getSurface = g_hooks.GetWindowSurface;
    }
    if (getSurface != nullptr) {
        dc->surface = getSurface(hwnd);
    }
    if (!dc->surface) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return AddDC(std::move(dc));
}

HDC GetWindowDC(HWND hwnd)
{
    return GetDC(hwnd);
}

// Only DCs from GetDC or GetWindowDC are released. The release hook is called only for a non-null
// window, so screen DCs never reach it.
int ReleaseDC(HWND hwnd, HDC hdc)
{
    auto dc = FindDC(hdc);
    if (!dc || !dc->fromWindow) {
        return 0;
    }
    RemoveDC(hdc);
    void (*release)(HWND) = nullptr;
    {
        std::lock_guard lock(g_hooksMutex);
        release = g_hooks.ReleaseWindowSurface;
    }
    if (release != nullptr && hwnd != nullptr) {
        release(hwnd);
    }
    return 1;
}

// A null source is allowed. A bad non-null source fails. The new DC draws on the stock bitmap's
// surface until another bitmap is selected.
HDC CreateCompatibleDC(HDC hdc)
{
    int logPixels = 96;
    if (hdc != nullptr) {
        LockedDC source(hdc);
        if (!source) {
            return nullptr;
        }
        if (source->surface) {
            logPixels = source->surface->logPixels;
        }
    }
    auto dc = MakeDC();
    dc->memory = true;
    dc->state.bitmap = StockBitmap();
    dc->surface = dc->state.bitmap->surface;
    (void)logPixels; // bitmaps carry their own resolution
    return AddDC(std::move(dc));
}

BOOL DeleteDC(HDC hdc)
{
    if (!FindDC(hdc)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    RemoveDC(hdc);
    return TRUE;
}

// Returns the new depth of the save stack, starting at 1.
int SaveDC(HDC hdc)
{
    LockedDC dc(hdc);
    if (!dc) {
        return 0;
    }
    dc->saved.push_back(dc->state);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int savedDc)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    int count = static_cast<int>(dc->saved.size());
    // A negative argument counts back from the top and a positive one is the 1-based depth. With 3
    // saves, -1 selects index 2 and 2 selects index 1. The chosen entry and everything above it
    // are dropped.
    int index = savedDc < 0 ? count + savedDc : savedDc - 1;
    if (savedDc == 0 || index < 0 || index >= count) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dc->state = dc->saved[static_cast<size_t>(index)];
    dc->saved.resize(static_cast<size_t>(index));
    // The restored state may name a different bitmap, so the memory DC's surface is pointed back
    // at that bitmap.
    if (dc->memory && dc->state.bitmap) {
        dc->surface = dc->state.bitmap->surface;
    }
    return TRUE;
}

int GetDeviceCaps(HDC hdc, int index)
{
    LockedDC dc(hdc);
    if (!dc) {
        return 0;
    }
    int logPixels = dc->surface ? dc->surface->logPixels : 96;
    QRect rect = SurfaceRect(*dc);
    // A screen DC's stored device size overrides its 1 by 1 surface.
    int width = dc->deviceWidth >= 0 ? dc->deviceWidth : rect.width();
    int height = dc->deviceHeight >= 0 ? dc->deviceHeight : rect.height();
    switch (index) {
    case HORZRES:
    case PHYSICALWIDTH:
        return width;
    case VERTRES:
    case PHYSICALHEIGHT:
        return height;
    case HORZSIZE:
        // Converts pixels to millimetres at the DC's resolution: 1920 pixels at 96 dpi gives
        // MulDiv(1920, 254, 960) = 508.
        return MulDiv(width, 254, logPixels * 10);
    case VERTSIZE:
        return MulDiv(height, 254, logPixels * 10);
    case LOGPIXELSX:
    case LOGPIXELSY:
        return logPixels;
    case BITSPIXEL:
        return dc->memory && dc->state.bitmap ? dc->state.bitmap->bitsPerPixel : 32;
    case PLANES:
        return 1;
    case NUMCOLORS:
        return -1;
    case SIZEPALETTE:
    case PHYSICALOFFSETX:
    case PHYSICALOFFSETY:
        return 0;
    case RASTERCAPS:
        return RC_BITBLT | RC_BITMAP64 | RC_DI_BITMAP | RC_DIBTODEV | RC_STRETCHBLT | RC_STRETCHDIB;
    default:
        return 0;
    }
}

// Returns the previously selected handle. Bitmaps are accepted only by memory DCs, and the DC's
// surface follows the new bitmap. A region is copied into the clip, and the return value is its
// region kind cast to a handle rather than an old object.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ obj)
{
    LockedDC dc(hdc);
    if (!dc) {
        return nullptr;
    }
    auto object = FindObject(obj);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    DcState& state = dc->state;
    switch (object->objectType) {
    case OBJ_PEN: {
        HGDIOBJ old = HandleOf(state.pen.get());
        state.pen = std::static_pointer_cast<PenObject>(std::move(object));
        return old;
    }
    case OBJ_BRUSH: {
        HGDIOBJ old = HandleOf(state.brush.get());
        state.brush = std::static_pointer_cast<BrushObject>(std::move(object));
        return old;
    }
    case OBJ_FONT: {
        HGDIOBJ old = HandleOf(state.font.get());
        state.font = std::static_pointer_cast<FontObject>(std::move(object));
        return old;
    }
    case OBJ_BITMAP: {
        if (!dc->memory) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        HGDIOBJ old = HandleOf(state.bitmap.get());
        state.bitmap = std::static_pointer_cast<BitmapObject>(std::move(object));
        dc->surface = state.bitmap->surface;
        return old;
    }
    case OBJ_REGION: {
        state.clip = static_cast<RegionObject&>(*object).region;
        return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(RegionKind(*state.clip)));
    }
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type)
{
    LockedDC dc(hdc);
    if (!dc) {
        return nullptr;
    }
    switch (type) {
    case OBJ_PEN:
        return HandleOf(dc->state.pen.get());
    case OBJ_BRUSH:
        return HandleOf(dc->state.brush.get());
    case OBJ_FONT:
        return HandleOf(dc->state.font.get());
    case OBJ_BITMAP:
        // A DC that has never held a bitmap (a window or screen DC) answers null.
        return dc->state.bitmap ? HandleOf(dc->state.bitmap.get()) : nullptr;
    case OBJ_PAL:
        return GetStockObject(DEFAULT_PALETTE);
    default:
        return nullptr;
    }
}

// Both handles are validated, but nothing is stored; the default palette is always returned as the
// previous one.
HPALETTE SelectPalette(HDC hdc, HPALETTE palette, BOOL)
{
    if (!FindDC(hdc) || !FindObjectAs<PaletteObject>(palette, OBJ_PAL)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return reinterpret_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
}

// Answers 0 for a known DC and the all-ones error value otherwise.
UINT RealizePalette(HDC hdc)
{
    return FindDC(hdc) ? 0u : 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------------------------
// State

namespace {

// Replaces one field of a DC's state and returns its old value, or `failed` for a bad DC.
template <typename Type> Type ExchangeState(HDC hdc, Type DcState::*member, Type value, Type failed)
{
    // A bad DC returns `failed` without setting a last error.
    LockedDC dc(hdc);
    if (!dc) {
        return failed;
    }
    Type old = dc->state.*member;
    dc->state.*member = value;
    return old;
}

template <typename Type> Type ReadState(HDC hdc, Type DcState::*member, Type failed)
{
    LockedDC dc(hdc);
    return dc ? dc->state.*member : failed;
}

// A mode with a range of valid values: a bad DC or mode fails with ERROR_INVALID_PARAMETER.
int ExchangeMode(HDC hdc, int DcState::*member, int mode, bool valid)
{
    // ERROR_INVALID_PARAMETER is set both for a bad DC and for a mode outside its range, and
    // neither case changes the state.
    LockedDC dc(hdc);
    if (!dc || !valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int old = dc->state.*member;
    dc->state.*member = mode;
    return old;
}

// Moves a point of the state (viewport origin, current position), reporting the old one.
void ExchangePoint(LockedDC& dc, POINT DcState::*member, POINT value, LPPOINT old)
{
    // `old` may be null when the caller does not want the previous point.
    if (old != nullptr) {
        *old = dc->state.*member;
    }
    dc->state.*member = value;
}

BOOL ReadPoint(HDC hdc, POINT DcState::*member, LPPOINT point)
{
    LockedDC dc(hdc);
    if (!dc || point == nullptr) {
        return FALSE;
    }
    *point = dc->state.*member;
    return TRUE;
}

} // namespace

COLORREF SetTextColor(HDC hdc, COLORREF color)
{
    return ExchangeState(hdc, &DcState::textColor, color, CLR_INVALID);
}

COLORREF GetTextColor(HDC hdc)
{
    return ReadState(hdc, &DcState::textColor, CLR_INVALID);
}

COLORREF SetBkColor(HDC hdc, COLORREF color)
{
    return ExchangeState(hdc, &DcState::bkColor, color, CLR_INVALID);
}

COLORREF GetBkColor(HDC hdc)
{
    return ReadState(hdc, &DcState::bkColor, CLR_INVALID);
}

UINT SetTextAlign(HDC hdc, UINT align)
{
    return ExchangeState(hdc, &DcState::textAlign, align, 0xFFFFFFFFu);
}

UINT GetTextAlign(HDC hdc)
{
    return ReadState(hdc, &DcState::textAlign, 0xFFFFFFFFu);
}

int SetBkMode(HDC hdc, int mode)
{
    // Only TRANSPARENT and OPAQUE are accepted.
    return ExchangeMode(hdc, &DcState::bkMode, mode, mode == TRANSPARENT || mode == OPAQUE);
}

int GetBkMode(HDC hdc)
{
    return ReadState(hdc, &DcState::bkMode, 0);
}

int SetROP2(HDC hdc, int rop2)
{
    // Any ROP2 from R2_BLACK through R2_WHITE is stored, though SetUpPainter, Paint and MakePen
    // act on only a few of them.
    return ExchangeMode(hdc, &DcState::rop2, rop2, rop2 >= R2_BLACK && rop2 <= R2_WHITE);
}

int GetROP2(HDC hdc)
{
    return ReadState(hdc, &DcState::rop2, 0);
}

int SetStretchBltMode(HDC hdc, int mode)
{
    return ExchangeMode(hdc, &DcState::stretchMode, mode, mode >= BLACKONWHITE && mode <= HALFTONE);
}

int GetStretchBltMode(HDC hdc)
{
    return ReadState(hdc, &DcState::stretchMode, 0);
}

COLORREF SetDCBrushColor(HDC hdc, COLORREF color)
{
    // The top byte is masked off, so only the red, green and blue bytes are kept.
    return ExchangeState(hdc, &DcState::dcBrushColor, color & 0xFFFFFFu, CLR_INVALID);
}

COLORREF SetDCPenColor(HDC hdc, COLORREF color)
{
    return ExchangeState(hdc, &DcState::dcPenColor, color & 0xFFFFFFu, CLR_INVALID);
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    ExchangePoint(dc, &DcState::viewportOrigin, POINT{x, y}, old);
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, LPPOINT origin)
{
    return ReadPoint(hdc, &DcState::viewportOrigin, origin);
}

// ---------------------------------------------------------------------------------------------
// Lines and shapes

namespace {

// A wide pen's stroke that is filled span by span instead of through the painter's stroker, which
// builds the round caps and joins of every segment as curves first (most of the time a frame of
// traces and boxes takes). Only pens drawn exactly so: solid (inside-frame too, for the frames of
// shapes, which have moved their outline in already), at least 2 pixels wide (MakePen gives them
// round caps and joins), copied onto the surface (R2_BLACK and R2_WHITE recolour the pen in
// MakePen). Dashed, XOR and NOT pens, one-pixel pens and any other mode keep the painter.
struct WideStroke {
    // The pen colour as an opaque QRgb.
    QRgb colour = 0;
    // The stroke width in pixels, at least 2.
    int width = 0;
};

// The stroke of `pen`, which MakePen gave for the state, when it is such a pen.
std::optional<WideStroke> WideSolidStroke(const DcState& state, const QPen& pen, bool insideFrame)
{
    // Only copy-like ROP2 modes qualify; XOR, NOT and the other modes fall back to the painter.
    if (!state.pen || (state.rop2 != R2_COPYPEN && state.rop2 != R2_BLACK && state.rop2 != R2_WHITE)) {
        return std::nullopt;
    }
    const UINT style = state.pen->log.lopnStyle & PS_STYLE_MASK;
    if (style != PS_SOLID && !(insideFrame && style == PS_INSIDEFRAME)) {
        return std::nullopt;
    }
    // The pen MakePen produced must itself be a solid, opaque, round-capped and round-joined line
    // at least 2 pixels wide.
    if (pen.style() != Qt::SolidLine || pen.width() < 2 || pen.capStyle() != Qt::RoundCap ||
        pen.joinStyle() != Qt::RoundJoin || pen.brush().style() != Qt::SolidPattern ||
        !pen.color().isValid() || pen.color().alpha() != 255) {
        return std::nullopt;
    }
    return WideStroke{pen.color().rgb(), pen.width()};
}

// Draws the stroke of `points` (closed: a figure) with the DC's wide solid pen straight into the
// surface, under the lock and with the DIB and change handling Paint has; first, when given,
// `before` paints with a painter that has ended before the stroke is filled. When the surface
// cannot take the stroke that way (not 32-bit, points far outside) `stroke` draws it with a
// painter instead. False when the surface is gone.
bool PaintWideStroke(DeviceContext& dc, const WideStroke& pen, const QPoint* points, int count, bool closed,
                     const std::function<void(QPainter&)>& before,
                     const std::function<void(QPainter&)>& stroke)
{
    const DcState& state = dc.state;
    return DrawOnSurface(dc, [&](QImage& image) {
        // The painter used for `before` is destroyed at the end of this block, before the span
        // fill writes into the same image.
        if (before) {
            QPainter painter(&image);
            SetUpPainter(painter, state, true);
            before(painter);
        }
        WideStrokeTarget target;
        target.image = &image;
        // The clip is passed in device coordinates, and the origin is passed separately so that
        // the points can stay logical.
        target.clip = state.clip ? &*state.clip : nullptr;
        target.origin = QPoint(state.viewportOrigin.x, state.viewportOrigin.y);
        target.colour = pen.colour;
        // When the span filler declines the stroke, `stroke` draws it with a painter that has ROP2
        // applied.
        if (!FillWideStroke(target, points, count, closed, pen.width)) {
            QPainter painter(&image);
            SetUpPainter(painter, state, true);
            stroke(painter);
        }
    });
}

} // namespace

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    ExchangePoint(dc, &DcState::position, POINT{x, y}, old);
    // Inside a path the move starts a new subpath and nothing is recorded or drawn.
    if (dc->inPath) {
        dc->path.moveTo(x, y);
    } else {
        Record(*dc, "MoveToEx", [&](GdiRecord& record) { record.points = {POINT{x, y}}; });
    }
    return TRUE;
}

BOOL GetCurrentPositionEx(HDC hdc, LPPOINT pos)
{
    return ReadPoint(hdc, &DcState::position, pos);
}

namespace {

void PathLineTo(DeviceContext& dc, int x, int y)
{
    QPointF from(dc.state.position.x, dc.state.position.y);
    // A subpath is started at the current position when the path is empty or ends elsewhere, so
    // that a LineTo after MoveToEx draws from that point.
    if (dc.path.elementCount() == 0 || dc.path.currentPosition() != from) {
        dc.path.moveTo(from);
    }
    dc.path.lineTo(x, y);
}

} // namespace

BOOL LineTo(HDC hdc, int x, int y)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    POINT from = dc->state.position;
    // The current position moves to the end point before drawing, so the drawing itself uses
    // `from`.
    dc->state.position = POINT{x, y};
    if (dc->inPath) {
        PathLineTo(*dc, x, y);
        dc->state.position = POINT{x, y};
        return TRUE;
    }
    // The call is recorded before drawing, even when the pen is empty and nothing is drawn.
    Record(*dc, "LineTo", [&](GdiRecord& record) { record.points = {from, POINT{x, y}}; });
    const DcState& state = dc->state;
    const QPen pen = MakePen(state);
    auto draw = [&](QPainter& painter) {
        if (pen.style() == Qt::NoPen) {
            return;
        }
        painter.setPen(pen);
        painter.drawLine(QPoint(from.x, from.y), QPoint(x, y));
    };
    // A wide solid line goes through the span filler, and `draw` stays as its fallback.
    if (std::optional<WideStroke> wide = WideSolidStroke(state, pen, false)) {
        const QPoint ends[] = {QPoint(from.x, from.y), QPoint(x, y)};
        return PaintWideStroke(*dc, *wide, ends, 2, false, nullptr, draw);
    }
    return Paint(*dc, draw);
}

namespace {

// Polyline and Polygon: at least two points; the figure joins an open path, or
// `draw(dc, polygon)` paints it.
template <typename AddToPath, typename Draw>
BOOL DrawPoints(HDC hdc, const char* call, const POINT* points, int count, AddToPath addToPath, Draw draw)
{
    LockedDC dc(hdc);
    // Fewer than two points, a null array or a bad DC all fail with ERROR_INVALID_PARAMETER.
    if (!dc || points == nullptr || count < 2) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    QPolygon polygon = ToPolygon(points, count);
    if (dc->inPath) {
        addToPath(dc->path, polygon);
        return TRUE;
    }
    Record(*dc, call, [&](GdiRecord& record) { record.points.assign(points, points + count); });
    return draw(*dc, polygon);
}

} // namespace

BOOL Polyline(HDC hdc, const POINT* points, int count)
{
    return DrawPoints(
        hdc, "Polyline", points, count,
        [](QPainterPath& path, const QPolygon& polygon) {
            // The figure starts a new subpath at its first point instead of joining the current
            // position, and the current position is left unchanged.
            path.moveTo(polygon.first());
            for (int i = 1; i < polygon.size(); ++i) {
                path.lineTo(polygon[i]);
            }
        },
        [](DeviceContext& dc, const QPolygon& polygon) {
            const DcState& state = dc.state;
            const QPen pen = MakePen(state);
            auto draw = [&](QPainter& painter) {
                painter.setPen(pen);
                painter.drawPolyline(polygon);
            };
            if (std::optional<WideStroke> wide = WideSolidStroke(state, pen, false)) {
                return PaintWideStroke(dc, *wide, polygon.constData(), static_cast<int>(polygon.size()),
                                       false, nullptr, draw);
            }
            return Paint(dc, draw);
        });
}

BOOL Polygon(HDC hdc, const POINT* points, int count)
{
    return DrawPoints(
        hdc, "Polygon", points, count,
        [](QPainterPath& path, const QPolygon& polygon) {
            // The polygon's edges become a closed subpath of the open path.
            path.addPolygon(polygon);
            path.closeSubpath();
        },
        [](DeviceContext& dc, const QPolygon& polygon) {
            const DcState& state = dc.state;
            return Paint(dc, [&](QPainter& painter) {
                SetShapeTools(painter, state);
                // Always filled with the odd-even rule.
                painter.drawPolygon(polygon, Qt::OddEvenFill);
            });
        });
}

namespace {

// Rectangle and Ellipse: the box joins an open path, or `draw(dc, rect)` paints it unless it is
// empty.
template <typename AddToPath, typename Draw>
BOOL DrawBox(HDC hdc, const char* call, int left, int top, int right, int bottom, AddToPath addToPath,
             Draw draw)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    QRect rect = RectFromEdges(left, top, right, bottom);
    if (dc->inPath) {
        addToPath(dc->path, rect);
        return TRUE;
    }
    // An empty box is still recorded and reports success without drawing.
    Record(*dc, call, [&](GdiRecord& record) { record.rect = RECT{left, top, right, bottom}; });
    if (rect.isEmpty()) {
        return TRUE;
    }
    return draw(*dc, rect);
}

// FillRect and FrameRect: `paint(painter, state, brush, area)` on the rectangle, whose right and
// bottom are taken as given, so an inverted rectangle paints nothing. 1 on success, else 0.
template <typename PaintArea>
int PaintWithBrush(HDC hdc, const char* call, const RECT* rect, HBRUSH brush, PaintArea paintArea)
{
    LockedDC dc(hdc);
    // The brush is resolved before the DC and rectangle checks, and any failure among the three
    // reports ERROR_INVALID_PARAMETER.
    auto brushObject = ResolveBrush(brush);
    if (!dc || rect == nullptr || !brushObject) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Record(*dc, call, [&](GdiRecord& record) {
        record.rect = *rect;
        RecordBrush(record, dc->state, brushObject.get());
    });
    // Unlike RectFromEdges, edges are not swapped here: for example, left 10 and right 5 give
    // width -5, and nothing is painted.
    QRect area(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
    if (area.width() <= 0 || area.height() <= 0) {
        return 1;
    }
    const DcState& state = dc->state;
    return Paint(
               *dc, [&](QPainter& painter) { paintArea(painter, state, brushObject.get(), area); }, false)
               ? 1
               : 0;
}

} // namespace

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom)
{
    return DrawBox(
        hdc, "Rectangle", left, top, right, bottom,
        [](QPainterPath& path, const QRect& rect) { path.addRect(rect); },
        [](DeviceContext& dc, const QRect& rect) {
            const DcState& state = dc.state;
            const QPen pen = MakePen(state);
            // The painter strokes a rectangle through its far corners, so the outline is shrunk by
            // one on the right and bottom. For example, Rectangle(0, 0, 10, 10) outlines pixels 0
            // to 9.
            QRect outline = rect.adjusted(0, 0, -1, -1);
            if (pen.style() != Qt::NoPen && state.pen &&
                (state.pen->log.lopnStyle & PS_STYLE_MASK) == PS_INSIDEFRAME) {
                // An inside-frame pen moves the outline in by half its width. A 4-pixel pen on (0,
                // 0, 10, 10) strokes from (2, 2) to (7, 7), so the stroke stays within the box.
                int inset = pen.width() / 2;
                outline.adjust(inset, inset, -inset, -inset);
            }
            auto fill = [&](QPainter& painter) { FillWithBrush(painter, state, state.brush.get(), rect); };
            auto frame = [&](QPainter& painter) {
                if (pen.style() == Qt::NoPen) {
                    return;
                }
                painter.setPen(pen);
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(outline);
            };
            // The painter strokes the outline's rectangle (x, y, width, height) as the closed figure
            // through its corners (x, y) and (x + width, y + height); a rectangle with no width or
            // height it draws its own way, so that stays with it.
            std::optional<WideStroke> wide = WideSolidStroke(state, pen, true);
            if (wide && outline.width() > 0 && outline.height() > 0) {
                const int right = outline.x() + outline.width();
                const int bottom = outline.y() + outline.height();
                const QPoint corners[] = {outline.topLeft(), QPoint(right, outline.y()),
                                          QPoint(right, bottom), QPoint(outline.x(), bottom)};
                // The fill runs before the stroke only when the brush paints something; an empty
                // brush passes no `before` step.
                const bool brushed = MakeBrush(state, state.brush.get()).style() != Qt::NoBrush;
                return PaintWideStroke(dc, *wide, corners, 4, true,
                                       brushed ? fill : std::function<void(QPainter&)>(), frame);
            }
            return Paint(dc, [&](QPainter& painter) {
                fill(painter);
                frame(painter);
            });
        });
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom)
{
    return DrawBox(
        hdc, "Ellipse", left, top, right, bottom,
        [](QPainterPath& path, const QRect& rect) { path.addEllipse(rect); },
        [](DeviceContext& dc, const QRect& rect) {
            const DcState& state = dc.state;
            return Paint(dc, [&](QPainter& painter) {
                SetShapeTools(painter, state);
                // The ellipse is fitted to the box shrunk by one on the right and bottom, like the
                // rectangle's outline.
                painter.drawEllipse(rect.adjusted(0, 0, -1, -1));
            });
        });
}

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    return PaintWithBrush(hdc, "FillRect", rect, brush, FillWithBrush);
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush)
{
    return PaintWithBrush(
        hdc, "FrameRect", rect, brush,
        [](QPainter& painter, const DcState& state, const BrushObject* brushObject, const QRect& area) {
            // Builds a one-pixel ring. An area one pixel wide or high has an empty inside, so the
            // whole area is filled.
            QRegion frame = QRegion(area).subtracted(QRegion(area.adjusted(1, 1, -1, -1)));
            for (const QRect& part : frame) {
                FillWithBrush(painter, state, brushObject, part);
            }
        });
}

BOOL InvertRect(HDC hdc, const RECT* rect)
{
    LockedDC dc(hdc);
    if (!dc || rect == nullptr) {
        return FALSE;
    }
    // The edges are normalised, and the call is neither recorded nor subject to the ROP2.
    QRect area = RectFromEdges(rect->left, rect->top, rect->right, rect->bottom);
    return Paint(
        *dc,
        [&](QPainter& painter) {
            painter.setCompositionMode(QPainter::RasterOp_NotDestination);
            painter.fillRect(area, Qt::black);
        },
        false);
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    // The edges are normalised, so a negative width or height paints the rectangle on the other
    // side of (x, y).
    QRect area = RectFromEdges(x, y, x + width, y + height);
    const DcState& state = dc->state;
    return Paint(
        *dc,
        [&](QPainter& painter) {
            switch (rop) {
            case BLACKNESS:
                painter.fillRect(area, Qt::black);
                break;
            case WHITENESS:
                painter.fillRect(area, Qt::white);
                break;
            case DSTINVERT:
                painter.setCompositionMode(QPainter::RasterOp_NotDestination);
                painter.fillRect(area, Qt::black);
                break;
            // Every ROP other than the three above is painted as PATCOPY, without validation.
            default: // PATCOPY
                FillWithBrush(painter, state, state.brush.get(), area);
                break;
            }
        },
        false);
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color)
{
    LockedDC dc(hdc);
    if (!dc) {
        return CLR_INVALID;
    }
    Record(*dc, "SetPixel", [&](GdiRecord& record) {
        record.points = {POINT{x, y}};
        record.colour = color & 0xFFFFFFu;
    });
    bool ok = Paint(
        *dc, [&](QPainter& painter) { painter.fillRect(QRect(x, y, 1, 1), ToQColor(color)); }, false);
    // Reports the requested colour with its top byte cleared, not the colour read back from the
    // surface.
    return ok ? (color & 0xFFFFFFu) : CLR_INVALID;
}

COLORREF GetPixel(HDC hdc, int x, int y)
{
    LockedDC dc(hdc);
    if (!dc) {
        return CLR_INVALID;
    }
    // The clip is in device coordinates, so the point is shifted by the origin before it is
    // tested.
    QPoint device(x + dc->state.viewportOrigin.x, y + dc->state.viewportOrigin.y);
    if (dc->state.clip && !dc->state.clip->contains(device)) {
        return CLR_INVALID;
    }
    QImage pixel = CopyFromDC(*dc, QRect(x, y, 1, 1));
    // The bounds check in device pixels turns points off the surface into CLR_INVALID as well.
    if (pixel.isNull() || !QRect(QPoint(0, 0), SurfaceRect(*dc).size()).contains(device)) {
        return CLR_INVALID;
    }
    return FromQRgb(pixel.pixel(0, 0));
}

// ---------------------------------------------------------------------------------------------
// Regions

namespace {

HRGN AddRegion(QRegion region)
{
    auto object = std::make_shared<RegionObject>();
    object->region = std::move(region);
    return reinterpret_cast<HRGN>(AddObject(object));
}

std::shared_ptr<RegionObject> FindRegion(HRGN rgn)
{
    return FindObjectAs<RegionObject>(rgn, OBJ_REGION);
}

} // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom)
{
    // Swapped edges are normalised, so the region always covers the rectangle between them.
    return AddRegion(QRegion(RectFromEdges(left, top, right, bottom)));
}

HRGN CreateRectRgnIndirect(const RECT* rect)
{
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode)
{
    // ALTERNATE and WINDING are the only fill modes accepted; WINDING is passed on as true.
    if (points == nullptr || count < 2 || (fillMode != ALTERNATE && fillMode != WINDING)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return AddRegion(PolygonRegion(points, count, fillMode == WINDING));
}

int CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode)
{
    auto target = FindRegion(dst);
    auto a = FindRegion(src1);
    // RGN_COPY reads only src1, so src2 may be any value for it.
    auto b = mode == RGN_COPY ? a : FindRegion(src2);
    // The range test relies on RGN_AND through RGN_COPY being consecutive constants.
    if (!target || !a || !b || mode < RGN_AND || mode > RGN_COPY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ERROR;
    }
    // Both sources are copied before the target is written, so `dst` may be the same region as
    // either source.
    QRegion first = a->region;
    QRegion second = b->region;
    switch (mode) {
    case RGN_AND:
        target->region = first.intersected(second);
        break;
    case RGN_OR:
        target->region = first.united(second);
        break;
    case RGN_XOR:
        target->region = first.xored(second);
        break;
    case RGN_DIFF:
        target->region = first.subtracted(second);
        break;
    default:
        target->region = first;
        break;
    }
    return RegionKind(target->region);
}

int OffsetRgn(HRGN rgn, int dx, int dy)
{
    auto region = FindRegion(rgn);
    if (!region) {
        return ERROR;
    }
    region->region.translate(dx, dy);
    return RegionKind(region->region);
}

int GetRgnBox(HRGN rgn, LPRECT rect)
{
    auto region = FindRegion(rgn);
    if (!region || rect == nullptr) {
        return ERROR;
    }
    QRect box = region->region.boundingRect();
    *rect = box.isEmpty() ? RECT{0, 0, 0, 0} : RECT{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
    return RegionKind(region->region);
}

BOOL PtInRegion(HRGN rgn, int x, int y)
{
    auto region = FindRegion(rgn);
    return region && region->region.contains(QPoint(x, y));
}

BOOL RectInRegion(HRGN rgn, const RECT* rect)
{
    auto region = FindRegion(rgn);
    return region && rect != nullptr &&
           region->region.intersects(RectFromEdges(rect->left, rect->top, rect->right, rect->bottom));
}

BOOL EqualRgn(HRGN a, HRGN b)
{
    auto first = FindRegion(a);
    auto second = FindRegion(b);
    return first && second && first->region == second->region;
}

namespace {

// Records the call with the region's box and the brush; frame is FrameRgn's width and height.
BOOL FillRegionWith(HDC hdc, const char* call, const QRegion& region, HBRUSH brush, bool useSelected,
                    const QRegion& recorded, SIZE frame = SIZE{})
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    // PaintRgn uses the DC's selected brush and ignores `brush`.
    std::shared_ptr<BrushObject> brushObject = useSelected ? dc->state.brush : ResolveBrush(brush);
    if (!brushObject) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Record(*dc, call, [&](GdiRecord& record) {
        QRect box = recorded.boundingRect();
        if (!box.isEmpty()) {
            record.rect = RECT{box.left(), box.top(), box.left() + box.width(), box.top() + box.height()};
        }
        RecordBrush(record, dc->state, brushObject.get());
        record.frame = frame;
    });
    const DcState& state = dc->state;
    return Paint(
        *dc,
        [&](QPainter& painter) {
            for (const QRect& part : region) {
                FillWithBrush(painter, state, brushObject.get(), part);
            }
        },
        false);
}

} // namespace

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush)
{
    auto region = FindRegion(rgn);
    return region ? FillRegionWith(hdc, "FillRgn", region->region, brush, false, region->region) : FALSE;
}

BOOL PaintRgn(HDC hdc, HRGN rgn)
{
    auto region = FindRegion(rgn);
    return region ? FillRegionWith(hdc, "PaintRgn", region->region, nullptr, true, region->region) : FALSE;
}

BOOL FrameRgn(HDC hdc, HRGN rgn, HBRUSH brush, int width, int height)
{
    auto region = FindRegion(rgn);
    if (!region || width < 0 || height < 0) {
        return FALSE;
    }
    // The frame is the part of the region within width (height) of its edge: what is left after
    // the region is eroded by moving it in the four directions.
    const QRegion& all = region->region;
    // For example, for the region 0 to 10 with width 2, the shifted copies intersect in 2 to 8,
    // which leaves a ring 2 pixels wide. A zero width and height leave the inside equal to the
    // whole region, so nothing is painted.
    QRegion inner = all.intersected(all.translated(width, 0))
                        .intersected(all.translated(-width, 0))
                        .intersected(all.translated(0, height))
                        .intersected(all.translated(0, -height));
    return FillRegionWith(hdc, "FrameRgn", all.subtracted(inner), brush, false, all, SIZE{width, height});
}

int SelectClipRgn(HDC hdc, HRGN rgn)
{
    LockedDC dc(hdc);
    if (!dc) {
        return ERROR;
    }
    // A null region removes the clip and reports SIMPLEREGION.
    if (rgn == nullptr) {
        dc->state.clip.reset();
        return SIMPLEREGION;
    }
    auto region = FindRegion(rgn);
    if (!region) {
        SetLastError(ERROR_INVALID_HANDLE);
        return ERROR;
    }
    // The clip is a copy, so later changes to the region do not affect it. It is used in device
    // coordinates, since SetUpPainter applies it before the origin.
    dc->state.clip = region->region;
    return RegionKind(*dc->state.clip);
}

namespace {

int ChangeClip(HDC hdc, int left, int top, int right, int bottom, bool exclude)
{
    LockedDC dc(hdc);
    if (!dc) {
        return ERROR;
    }
    // The rectangle is in logical coordinates and is moved into device coordinates to match the
    // clip.
    QRect rect = RectFromEdges(left, top, right, bottom)
                     .translated(dc->state.viewportOrigin.x, dc->state.viewportOrigin.y);
    // With no clip set, the change starts from the whole surface, so IntersectClipRect and
    // ExcludeClipRect act on the visible area.
    QRegion current = dc->state.clip ? *dc->state.clip : QRegion(SurfaceRect(*dc));
    dc->state.clip = exclude ? current.subtracted(rect) : current.intersected(rect);
    return RegionKind(*dc->state.clip);
}

} // namespace

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    return ChangeClip(hdc, left, top, right, bottom, false);
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom)
{
    return ChangeClip(hdc, left, top, right, bottom, true);
}

int GetClipBox(HDC hdc, LPRECT rect)
{
    LockedDC dc(hdc);
    if (!dc || rect == nullptr) {
        return ERROR;
    }
    QRegion visible = QRegion(SurfaceRect(*dc));
    if (dc->state.clip) {
        visible = visible.intersected(*dc->state.clip);
    }
    // The visible box is computed in device coordinates and given back in logical ones.
    QRect box = visible.boundingRect().translated(-dc->state.viewportOrigin.x, -dc->state.viewportOrigin.y);
    *rect =
        visible.isEmpty() ? RECT{0, 0, 0, 0} : RECT{box.left(), box.top(), box.right() + 1, box.bottom() + 1};
    return RegionKind(visible);
}

// ---------------------------------------------------------------------------------------------
// Paths

BOOL BeginPath(HDC hdc)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    // Any previous path, finished or not, is discarded.
    dc->inPath = true;
    dc->pathDone = false;
    dc->path = QPainterPath();
    dc->path.setFillRule(Qt::OddEvenFill);
    return TRUE;
}

BOOL EndPath(HDC hdc)
{
    LockedDC dc(hdc);
    // EndPath is valid only while a path is being built; it then makes the path available to
    // StrokePath, FillPath and StrokeAndFillPath.
    if (!dc || !dc->inPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dc->inPath = false;
    dc->pathDone = true;
    return TRUE;
}

BOOL AbortPath(HDC hdc)
{
    LockedDC dc(hdc);
    if (!dc) {
        return FALSE;
    }
    dc->inPath = false;
    dc->pathDone = false;
    dc->path = QPainterPath();
    return TRUE;
}

BOOL CloseFigure(HDC hdc)
{
    LockedDC dc(hdc);
    if (!dc || !dc->inPath) {
        return FALSE;
    }
    // Closes the current subpath so a stroke joins its end back to its start.
    dc->path.closeSubpath();
    return TRUE;
}

namespace {

BOOL RenderPath(HDC hdc, bool stroke, bool fill)
{
    LockedDC dc(hdc);
    if (!dc || !dc->pathDone) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The path is taken and cleared before drawing, so it is used up even when the surface cannot
    // be drawn on.
    QPainterPath path = dc->path;
    dc->pathDone = false;
    dc->path = QPainterPath(); // a path is used up by drawing it
    const DcState& state = dc->state;
    return Paint(*dc, [&](QPainter& painter) {
        // The fill is drawn before the stroke, with the odd-even rule set by BeginPath, so the
        // outline lies on top of the fill.
        if (fill) {
            QBrush brush = MakeBrush(state, state.brush.get());
            if (brush.style() != Qt::NoBrush) {
                painter.fillPath(path, brush);
            }
        }
        if (stroke) {
            QPen pen = MakePen(state);
            if (pen.style() != Qt::NoPen) {
                painter.strokePath(path, pen);
            }
        }
    });
}

} // namespace

BOOL StrokePath(HDC hdc)
{
    return RenderPath(hdc, true, false);
}

BOOL FillPath(HDC hdc)
{
    return RenderPath(hdc, false, true);
}

BOOL StrokeAndFillPath(HDC hdc)
{
    return RenderPath(hdc, true, true);
}
