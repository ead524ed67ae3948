// The object model behind the drawing handles: shared between the files of this folder only.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "platform/gdi/surface_internal.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::gdi::detail {

struct GdiObject {
    explicit GdiObject(DWORD type) : objectType(type) {}
    virtual ~GdiObject() = default;
    const DWORD objectType; // OBJ_PEN, OBJ_BRUSH, ...
    bool shared = false;    // stock and system-colour objects: never deleted
};

struct PenObject : GdiObject {
    PenObject() : GdiObject(OBJ_PEN) {}
    LOGPEN log{};
};

struct BrushObject : GdiObject {
    BrushObject() : GdiObject(OBJ_BRUSH) {}
    LOGBRUSH log{};
};

struct FontObject : GdiObject {
    FontObject() : GdiObject(OBJ_FONT) {}
    LOGFONTA log{}; // resolved to a QFont at each use (see MakeFont)
};

struct BitmapObject : GdiObject {
    BitmapObject() : GdiObject(OBJ_BITMAP) {}
    std::shared_ptr<ImageSurface> surface;
    int bitsPerPixel = 32; // 1 or 32 for device bitmaps; 24 or 32 for DIB sections
    // A DIB section's own rows, kept in step with the surface around every drawing call.
    std::unique_ptr<uint8_t[]> dibBits;
    BITMAPINFOHEADER dibHeader{};
};

struct RegionObject : GdiObject {
    RegionObject() : GdiObject(OBJ_REGION) {}
    QRegion region;
};

struct PaletteObject : GdiObject {
    PaletteObject() : GdiObject(OBJ_PAL) {}
};

struct DcState {
    std::shared_ptr<PenObject> pen;
    std::shared_ptr<BrushObject> brush;
    std::shared_ptr<FontObject> font;
    std::shared_ptr<BitmapObject> bitmap; // memory DCs
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    COLORREF dcBrushColor = RGB(255, 255, 255);
    COLORREF dcPenColor = RGB(0, 0, 0);
    int bkMode = OPAQUE;
    UINT textAlign = TA_LEFT | TA_TOP;
    int rop2 = R2_COPYPEN;
    int stretchMode = BLACKONWHITE;
    std::optional<QRegion> clip; // device coordinates
    POINT viewportOrigin{0, 0};
    POINT position{0, 0};
};

struct DeviceContext {
    std::mutex mutex; // serialises calls on this DC
    bool memory = false;
    bool fromWindow = false;
    HWND hwnd = nullptr;
    std::shared_ptr<ImageSurface> surface;
    int deviceWidth = -1; // the screen DC reports the screen's size, not its image's
    int deviceHeight = -1;
    DcState state;
    std::vector<DcState> saved;
    bool inPath = false;
    bool pathDone = false;
    QPainterPath path;
    std::unique_ptr<std::vector<GdiRecord>> records; // recording DCs only (CreateRecordingDC)
};

// Recording DCs: when the DC records, appends a record of the call with the DC's pen, brush and
// text state filled in, and lets fill(record) add what the call itself gives. Nothing else
// happens on DCs that do not record.
GdiRecord& AddRecord(DeviceContext& dc, const char* call);
template <typename Fill> void Record(DeviceContext& dc, const char* call, Fill fill)
{
    if (dc.records) {
        fill(AddRecord(dc, call));
    }
}
// Sets the record's brush fields (and colour) from a brush.
void RecordBrush(GdiRecord& record, const DcState& state, const BrushObject* brush);

// Handle tables.
HGDIOBJ AddObject(std::shared_ptr<GdiObject> object);
std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle);
template <class T> std::shared_ptr<T> FindObjectAs(HGDIOBJ handle, DWORD type)
{
    auto object = FindObject(handle);
    if (!object || object->objectType != type) {
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}
inline HGDIOBJ HandleOf(const GdiObject* object)
{
    return reinterpret_cast<HGDIOBJ>(const_cast<GdiObject*>(object));
}
HDC AddDC(std::shared_ptr<DeviceContext> dc);
std::shared_ptr<DeviceContext> FindDC(HDC hdc);
void RemoveDC(HDC hdc);

// Looks up a DC and holds its call lock for the scope; sets ERROR_INVALID_HANDLE when there is none.
struct LockedDC {
    explicit LockedDC(HDC hdc);
    explicit operator bool() const { return dc != nullptr; }
    DeviceContext* operator->() const { return dc.get(); }
    DeviceContext& operator*() const { return *dc; }
    std::shared_ptr<DeviceContext> dc;
    std::unique_lock<std::mutex> lock;
};

// A fresh DC with the default objects selected.
std::shared_ptr<DeviceContext> MakeDC();
std::shared_ptr<BitmapObject> StockBitmap();

// A brush from a handle, a COLOR_xxx + 1 value, or null.
std::shared_ptr<BrushObject> ResolveBrush(HBRUSH brush);

QColor ToQColor(COLORREF color);
COLORREF FromQRgb(QRgb rgb);
QPen MakePen(const DcState& state);
QBrush MakeBrush(const DcState& state, const BrushObject* brush);
// The font a LOGFONT describes. Faces that are not installed map to an installed font of their
// kind: the Windows dialog faces ("Tahoma", "MS Sans Serif", "MS Shell Dlg", "Microsoft Sans Serif",
// "Arial") to the first installed of kDialogFontSubstitutes, other fixed faces to DejaVu Sans Mono,
// other faces to DejaVu Sans, and to the system's general or fixed font when even that is missing.
// Needs a QGuiApplication.
QFont MakeFont(const LOGFONTA& log);

// The fonts that stand in for the dialog faces, closest widths first: Liberation Sans (Arial's
// widths, the narrowest of the three on the mostly lower-case texts of dialogs), DejaVu Sans
// Condensed, and DejaVu Sans (about 10% wider than either: the last resort).
inline constexpr const char* kDialogFontSubstitutes[] = {"Liberation Sans", "DejaVu Sans Condensed",
                                                         "DejaVu Sans"};
// The first of kDialogFontSubstitutes that installed() accepts; empty when none is.
QString ChooseDialogFamily(const std::function<bool(const QString&)>& installed);

// The dialog font: "MS Shell Dlg" at 8 points (11 pixels at 96 dots per inch), mapped as above.
// Dialogs, their controls and the other top-level windows show their texts in it.
inline constexpr int kDialogFontPixels = 11;
QFont DialogFont();
QString ToQString(LPCSTR text, int length);

// A DIB section's rows into its surface, and back after drawing (callers hold the surface lock).
void SyncDibToSurface(BitmapObject& bitmap);
void SyncSurfaceToDib(BitmapObject& bitmap);

// Runs fn(painter) on the DC's surface under its lock with the DC's clip, viewport origin and ROP2
// applied; then reports the change. False when the surface is gone.
bool Paint(DeviceContext& dc, const std::function<void(QPainter&)>& fn, bool applyRop2 = true);
// As Paint, but hands fn the locked surface image itself, without a QPainter, for drawing done pixel
// by pixel: fn applies the DC's clip, viewport origin and ROP2 itself. False when the surface is gone.
bool PaintPixels(DeviceContext& dc, const std::function<void(QImage&)>& fn);

// A copy of part of the DC's surface in device coordinates (outside parts black); a null image
// when the surface is gone.
QImage CopyFromDC(DeviceContext& dc, const QRect& rect);

// Converts a BI_RGB DIB (1, 4, 8, 24 or 32 bits) into a top-down RGB32 image; null on a bad header.
QImage DibToImage(const BITMAPINFO* info, const void* bits, UINT usage);
// Rows padded to 4 bytes.
inline size_t DibStride(LONG width, int bitsPerPixel)
{
    return ((static_cast<size_t>(width) * static_cast<size_t>(bitsPerPixel) + 31) / 32) * 4;
}

} // namespace platform::gdi::detail
