// Drawing objects: the handle tables, stock objects, pens, brushes, system colours, rectangle
// helpers.
#include "platform/gdi/gdi_internal.h"
#include "platform/win32/last_error.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <unordered_map>

namespace platform::gdi::detail {
namespace {

// The tables are split by handle into shards, each under its own lock, so that sixteen feeds
// drawing at once on their own DCs do not queue on one lock for every call.
constexpr size_t kShardCount = 64;

// Each shard starts on its own 64-byte boundary, so the locks of two shards never share a 64-byte
// block, and threads working in different shards do not contend for the same memory.
template <class Key, class Value> struct alignas(64) Shard {
    std::mutex mutex;
    std::unordered_map<Key, std::shared_ptr<Value>> entries;
};

template <class Key, class Value> struct ShardedTable {
    Shard<Key, Value>& For(Key handle)
    {
        // Handles are heap addresses: the low bits are alignment, the ones above vary.
        const auto bits = reinterpret_cast<uintptr_t>(handle);
        // The same handle always maps to the same shard, so Add, Find and Remove agree. For
        // example, handle 0x1000 gives (0x100 ^ 0x4) = 260, and 260 % 64 = 4, which is shard 4.
        return shards[((bits >> 4) ^ (bits >> 10)) % kShardCount];
    }
    void Add(Key handle, std::shared_ptr<Value> value)
    {
        Shard<Key, Value>& shard = For(handle);
        std::lock_guard lock(shard.mutex);
        // A handle that is already present is overwritten. Handles are object addresses, so a
        // freed address that the heap hands out again simply takes the slot.
        shard.entries[handle] = std::move(value);
    }
    std::shared_ptr<Value> Find(Key handle)
    {
        Shard<Key, Value>& shard = For(handle);
        std::lock_guard lock(shard.mutex);
        auto it = shard.entries.find(handle);
        // Returns a copy of the owning pointer, so the caller keeps the object alive even if
        // another thread removes it right after the lock is released.
        return it == shard.entries.end() ? nullptr : it->second;
    }
    // The removed entry, for the caller to free after the shard's lock is released.
    std::shared_ptr<Value> Remove(Key handle)
    {
        Shard<Key, Value>& shard = For(handle);
        // Declared before the lock guard, so anything this frame destroys of it happens after the
        // unlock.
        std::shared_ptr<Value> removed;
        std::lock_guard lock(shard.mutex);
        auto it = shard.entries.find(handle);
        if (it != shard.entries.end()) {
            removed = std::move(it->second);
            shard.entries.erase(it);
        }
        return removed;
    }
    std::array<Shard<Key, Value>, kShardCount> shards;
};

struct Tables {
    ShardedTable<HGDIOBJ, GdiObject> objects;
    ShardedTable<HDC, DeviceContext> dcs;
};

// Built on the first call. Function-local static initialisation runs once even when several
// threads arrive together.
Tables& GetTables()
{
    static Tables* tables = new Tables; // lives to the end of the process: DCs may be used at exit
    return *tables;
}

// Objects made, by OBJ_ type.
constexpr DWORD kObjectTypes = 16;
// The counters are relaxed atomics: they are only counts, and no other data is ordered by them.
std::array<std::atomic<uint64_t>, kObjectTypes> g_objectsMade{};

// A stock object (or system-colour brush) by its handle; null for any other handle.
std::shared_ptr<GdiObject> FindStockObject(HGDIOBJ handle);

} // namespace

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object)
{
    // Objects whose type is 16 or more are still added, just not counted, and CountGdiObjectsMade
    // reports 0 for them.
    if (object->objectType < kObjectTypes) {
        g_objectsMade[object->objectType].fetch_add(1, std::memory_order_relaxed);
    }
    // The handle is the object's own address, so it is unique while the object lives. The table
    // entry holds the owning reference until DeleteObject removes it.
    HGDIOBJ handle = HandleOf(object.get());
    GetTables().objects.Add(handle, std::move(object));
    return handle;
}

std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle)
{
    if (handle == nullptr) {
        return nullptr;
    }
    // Every paint of every feed selects stock objects: they are found without taking a lock.
    if (auto stock = FindStockObject(handle)) {
        return stock;
    }
    // Every handle that is not a stock object is looked up under its shard's lock.
    return GetTables().objects.Find(handle);
}

HDC AddDC(std::shared_ptr<DeviceContext> dc)
{
    // As with drawing objects, a DC's handle is its address. Both tables use addresses, so the two
    // kinds of handle cannot collide.
    HDC handle = reinterpret_cast<HDC>(dc.get());
    GetTables().dcs.Add(handle, std::move(dc));
    return handle;
}

std::shared_ptr<DeviceContext> FindDC(HDC hdc)
{
    if (hdc == nullptr) {
        return nullptr;
    }
    return GetTables().dcs.Find(hdc);
}

// The shared pointer is taken before locking, so the DC outlives a RemoveDC on another thread
// while this scope holds it.
LockedDC::LockedDC(HDC hdc) : dc(FindDC(hdc))
{
    if (dc) {
        // The lock is declared after dc, so it is released first, and the mutex is never destroyed
        // while still held.
        lock = std::unique_lock(dc->mutex);
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
    }
}

// If a LockedDC elsewhere still holds the DC, its memory is freed when that last reference goes.
void RemoveDC(HDC hdc)
{
    // The DC is freed here, after the table's lock is released.
    std::shared_ptr<DeviceContext> dc = GetTables().dcs.Remove(hdc);
}

namespace {

// Marked shared, so DeleteObject returns TRUE for it without removing it from the table.
template <class T> std::shared_ptr<T> MakeShared()
{
    auto object = std::make_shared<T>();
    object->shared = true;
    return object;
}

// A negative width is stored as 0. The colour's top byte is cleared, so 0x02123456 is stored as
// 0x00123456.
std::shared_ptr<PenObject> MakePenObject(UINT style, int width, COLORREF color)
{
    auto pen = std::make_shared<PenObject>();
    pen->log.lopnStyle = style;
    pen->log.lopnWidth.x = std::max(0, width);
    pen->log.lopnColor = color & 0xFFFFFFu;
    return pen;
}

std::shared_ptr<BrushObject> MakeBrushObject(UINT style, COLORREF color, ULONG_PTR hatch)
{
    auto brush = std::make_shared<BrushObject>();
    brush->log.lbStyle = style;
    brush->log.lbColor = color & 0xFFFFFFu;
    brush->log.lbHatch = hatch;
    return brush;
}

// The classic Windows colour scheme, by COLOR_ index.
constexpr std::array<COLORREF, 25> kSysColors = {
    RGB(192, 192, 192), RGB(0, 128, 128),   RGB(0, 0, 128),     RGB(128, 128, 128), RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(0, 0, 0),       RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(192, 192, 192), RGB(128, 128, 128), RGB(0, 0, 128),     RGB(255, 255, 255),
    RGB(192, 192, 192), RGB(128, 128, 128), RGB(128, 128, 128), RGB(0, 0, 0),       RGB(192, 192, 192),
    RGB(255, 255, 255), RGB(64, 64, 64),    RGB(223, 223, 223), RGB(0, 0, 0),       RGB(255, 255, 225),
};

// The handles are indexed by GetStockObject's argument. Slots that the initialiser leaves unset
// stay null.
struct StockObjects {
    std::array<HGDIOBJ, 20> handles{};
    // One brush per kSysColors entry, in the same order, so index i is the brush for colour i.
    std::array<HBRUSH, kSysColors.size()> sysBrushes{};
    std::shared_ptr<BitmapObject> bitmap;
    // Every object above by its handle; never changed once made, so read by any thread at once.
    std::unordered_map<HGDIOBJ, std::shared_ptr<GdiObject>> byHandle;
};

// The value-initialised LOGFONT and the LF_FACESIZE - 1 limit keep the last byte of the face name
// zero even for an over-long face.
HFONT AddSharedFont(const char* face, int height, BYTE pitchAndFamily)
{
    auto font = MakeShared<FontObject>();
    font->log.lfHeight = height;
    font->log.lfWeight = FW_NORMAL;
    font->log.lfPitchAndFamily = pitchAndFamily;
    std::strncpy(font->log.lfFaceName, face, LF_FACESIZE - 1);
    return reinterpret_cast<HFONT>(AddObject(font));
}

StockObjects& Stock()
{
    // Runs exactly once. Each later call returns the same object, which is never freed.
    static StockObjects* stock = [] {
        auto* s = new StockObjects;
        auto addBrush = [](COLORREF color, UINT style) {
            auto brush = MakeBrushObject(style, color, 0);
            brush->shared = true;
            return AddObject(brush);
        };
        auto addPen = [](COLORREF color, UINT style) {
            auto pen = MakePenObject(style, 0, color);
            pen->shared = true;
            return AddObject(pen);
        };
        s->handles[WHITE_BRUSH] = addBrush(RGB(255, 255, 255), BS_SOLID);
        s->handles[LTGRAY_BRUSH] = addBrush(RGB(192, 192, 192), BS_SOLID);
        s->handles[GRAY_BRUSH] = addBrush(RGB(128, 128, 128), BS_SOLID);
        s->handles[DKGRAY_BRUSH] = addBrush(RGB(64, 64, 64), BS_SOLID);
        s->handles[BLACK_BRUSH] = addBrush(RGB(0, 0, 0), BS_SOLID);
        // The colour is unused: MakeBrush returns Qt::NoBrush for BS_NULL before it reads the
        // colour.
        s->handles[NULL_BRUSH] = addBrush(0, BS_NULL);
        s->handles[WHITE_PEN] = addPen(RGB(255, 255, 255), PS_SOLID);
        s->handles[BLACK_PEN] = addPen(RGB(0, 0, 0), PS_SOLID);
        s->handles[NULL_PEN] = addPen(0, PS_NULL);
        s->handles[OEM_FIXED_FONT] = AddSharedFont("DejaVu Sans Mono", 12, FIXED_PITCH | FF_MODERN);
        s->handles[ANSI_FIXED_FONT] = AddSharedFont("DejaVu Sans Mono", 12, FIXED_PITCH | FF_MODERN);
        s->handles[ANSI_VAR_FONT] = AddSharedFont("DejaVu Sans", -11, VARIABLE_PITCH | FF_SWISS);
        s->handles[SYSTEM_FONT] = AddSharedFont("DejaVu Sans", 16, VARIABLE_PITCH | FF_SWISS);
        s->handles[DEVICE_DEFAULT_FONT] = AddSharedFont("DejaVu Sans", 16, VARIABLE_PITCH | FF_SWISS);
        s->handles[SYSTEM_FIXED_FONT] = AddSharedFont("DejaVu Sans Mono", 16, FIXED_PITCH | FF_MODERN);
        s->handles[DEFAULT_GUI_FONT] = AddSharedFont("Tahoma", -11, VARIABLE_PITCH | FF_SWISS);
        s->handles[DEFAULT_PALETTE] = AddObject(MakeShared<PaletteObject>());
        // The DC brush and pen are placeholders: their colour is the DC's own.
        s->handles[DC_BRUSH] = addBrush(RGB(255, 255, 255), BS_SOLID);
        s->handles[DC_PEN] = addPen(RGB(0, 0, 0), PS_SOLID);
        for (size_t i = 0; i < kSysColors.size(); ++i) {
            s->sysBrushes[i] = reinterpret_cast<HBRUSH>(addBrush(kSysColors[i], BS_SOLID));
        }
        // The 1 x 1 monochrome bitmap every new memory DC starts with.
        s->bitmap = MakeShared<BitmapObject>();
        s->bitmap->bitsPerPixel = 1;
        s->bitmap->surface = std::make_shared<ImageSurface>();
        s->bitmap->surface->image = QImage(1, 1, QImage::Format_RGB32);
        s->bitmap->surface->image.fill(0xFF000000u);
        // Added to the table so that FindObject and GetObjectA can find it. Its handle is not in
        // handles; keep stores it below.
        AddObject(s->bitmap);
        // The table keeps the stock objects to the end of the process (DeleteObject leaves them),
        // so the copies handed out share no ownership: selecting one into a DC then touches no
        // reference count that every feed's thread would share.
        auto keep = [s](HGDIOBJ handle) {
            if (handle != nullptr) {
                // Looks the object up directly rather than through FindObject. FindObject calls
                // Stock(), and re-entering Stock()'s static initialiser from inside itself is
                // undefined in C++.
                const std::shared_ptr<GdiObject> object = GetTables().objects.Find(handle);
                // The aliasing constructor with an empty owner gives a non-null pointer with no
                // control block. This holds only because the table's owning entry is never
                // removed: DeleteObject returns early for shared objects.
                s->byHandle.emplace(handle,
                                    std::shared_ptr<GdiObject>(std::shared_ptr<GdiObject>(), object.get()));
            }
        };
        for (HGDIOBJ handle : s->handles) {
            keep(handle);
        }
        for (HBRUSH brush : s->sysBrushes) {
            keep(brush);
        }
        keep(HandleOf(s->bitmap.get()));
        return s;
    }();
    return *stock;
}

// Reads byHandle without a lock. The map is filled inside the static initialiser and never changed
// after it returns.
std::shared_ptr<GdiObject> FindStockObject(HGDIOBJ handle)
{
    const auto& byHandle = Stock().byHandle;
    auto it = byHandle.find(handle);
    return it == byHandle.end() ? nullptr : it->second;
}

} // namespace

std::shared_ptr<BitmapObject> StockBitmap()
{
    return Stock().bitmap;
}

// The defaults are the black pen, the white brush and the system font. Because FindObject checks
// stock handles first, these are the non-owning pointers. No bitmap is selected here.
std::shared_ptr<DeviceContext> MakeDC()
{
    auto dc = std::make_shared<DeviceContext>();
    StockObjects& stock = Stock();
    dc->state.pen = FindObjectAs<PenObject>(stock.handles[BLACK_PEN], OBJ_PEN);
    dc->state.brush = FindObjectAs<BrushObject>(stock.handles[WHITE_BRUSH], OBJ_BRUSH);
    dc->state.font = FindObjectAs<FontObject>(stock.handles[SYSTEM_FONT], OBJ_FONT);
    return dc;
}

std::shared_ptr<BrushObject> ResolveBrush(HBRUSH brush)
{
    // FillRect and friends also take a system colour index + 1 in place of a brush.
    auto value = reinterpret_cast<uintptr_t>(brush);
    // Real brush handles are heap addresses, far above 25, so small values cannot be brushes. For
    // example, the value 6 picks sysBrushes[5], the white entry of kSysColors.
    if (value >= 1 && value <= kSysColors.size()) {
        return FindObjectAs<BrushObject>(Stock().sysBrushes[value - 1], OBJ_BRUSH);
    }
    return FindObjectAs<BrushObject>(brush, OBJ_BRUSH);
}

QColor ToQColor(COLORREF color)
{
    // The COLORREF's top byte is ignored, and the colour is fully opaque.
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

COLORREF FromQRgb(QRgb rgb)
{
    return RGB(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

QPen MakePen(const DcState& state)
{
    const PenObject* pen = state.pen.get();
    // A missing pen or a PS_NULL pen draws nothing.
    if (pen == nullptr || (pen->log.lopnStyle & PS_STYLE_MASK) == PS_NULL) {
        return QPen(Qt::NoPen);
    }
    COLORREF color = pen->log.lopnColor;
    if (HandleOf(pen) == GetStockObject(DC_PEN)) {
        color = state.dcPenColor;
    }
    // R2_BLACK and R2_WHITE are handled by forcing the colour. Paint applies the other ROP2 modes.
    if (state.rop2 == R2_BLACK) {
        color = RGB(0, 0, 0);
    } else if (state.rop2 == R2_WHITE) {
        color = RGB(255, 255, 255);
    }
    // Width 0, as in every stock pen, draws one pixel wide.
    int width = std::max<LONG>(1, pen->log.lopnWidth.x);
    QPen qpen(ToQColor(color));
    qpen.setWidth(width);
    switch (pen->log.lopnStyle & PS_STYLE_MASK) {
    case PS_DASH:
        qpen.setStyle(Qt::DashLine);
        break;
    case PS_DOT:
        qpen.setStyle(Qt::DotLine);
        break;
    case PS_DASHDOT:
        qpen.setStyle(Qt::DashDotLine);
        break;
    case PS_DASHDOTDOT:
        qpen.setStyle(Qt::DashDotDotLine);
        break;
    // PS_SOLID, PS_INSIDEFRAME and any other style draw solid.
    default:
        qpen.setStyle(Qt::SolidLine);
        break;
    }
    // GDI's one-pixel lines leave out their last point; its wide pens have round ends and joins.
    qpen.setCapStyle(width <= 1 ? Qt::FlatCap : Qt::RoundCap);
    qpen.setJoinStyle(width <= 1 ? Qt::MiterJoin : Qt::RoundJoin);
    return qpen;
}

QBrush MakeBrush(const DcState& state, const BrushObject* brush)
{
    // A missing brush or a BS_NULL brush fills nothing.
    if (brush == nullptr || brush->log.lbStyle == BS_NULL) {
        return QBrush(Qt::NoBrush);
    }
    COLORREF color = brush->log.lbColor;
    if (HandleOf(brush) == GetStockObject(DC_BRUSH)) {
        color = state.dcBrushColor;
    }
    // Every style other than BS_HATCHED fills with the plain colour.
    if (brush->log.lbStyle != BS_HATCHED) {
        return QBrush(ToQColor(color));
    }
    Qt::BrushStyle style = Qt::SolidPattern;
    switch (brush->log.lbHatch) {
    case HS_HORIZONTAL:
        style = Qt::HorPattern;
        break;
    case HS_VERTICAL:
        style = Qt::VerPattern;
        break;
    case HS_FDIAGONAL:
        style = Qt::FDiagPattern;
        break;
    case HS_BDIAGONAL:
        style = Qt::BDiagPattern;
        break;
    case HS_CROSS:
        style = Qt::CrossPattern;
        break;
    // HS_DIAGCROSS, and any hatch that CreateHatchBrush would have refused, draw a diagonal cross.
    default:
        style = Qt::DiagCrossPattern;
        break;
    }
    return QBrush(ToQColor(color), style);
}

} // namespace platform::gdi::detail

using namespace platform::gdi::detail;

uint64_t CountGdiObjectsMade(DWORD objectType)
{
    // Relaxed load: the counts may trail other threads' creations by a moment.
    return objectType < kObjectTypes ? g_objectsMade[objectType].load(std::memory_order_relaxed) : 0;
}

HGDIOBJ GetStockObject(int index)
{
    // Out of range gives null. An in-range index whose slot was never filled also gives null.
    if (index < 0 || index >= static_cast<int>(Stock().handles.size())) {
        return nullptr;
    }
    return Stock().handles[static_cast<size_t>(index)];
}

BOOL DeleteObject(HGDIOBJ obj)
{
    // Succeeds only for drawing objects: a DC handle is not in this table, so it fails here.
    auto object = FindObject(obj);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (object->shared) {
        return TRUE; // stock objects and system-colour brushes stay
    }
    // The local object still holds a reference, so the object is freed, if at all, on return,
    // after the shard's lock has been released.
    GetTables().objects.Remove(obj); // a DC that still selects it keeps its own reference
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ obj)
{
    // Drawing objects are tried first, then DCs. Both tables are keyed by address, so at most one
    // of them matches.
    if (auto object = FindObject(obj)) {
        return object->objectType;
    }
    if (auto dc = FindDC(reinterpret_cast<HDC>(obj))) {
        return dc->memory ? OBJ_MEMDC : OBJ_DC;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}

int GetObjectA(HGDIOBJ obj, int size, LPVOID buffer)
{
    auto object = FindObject(obj);
    // A negative size is refused. A size smaller than the structure copies only that many leading
    // bytes.
    if (!object || size < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    auto copyOut = [&](const void* data, int dataSize) {
        // With no buffer, returns the size needed instead of copying.
        if (buffer == nullptr) {
            return dataSize;
        }
        int n = std::min(size, dataSize);
        std::memcpy(buffer, data, static_cast<size_t>(n));
        return n;
    };
    switch (object->objectType) {
    case OBJ_PEN:
        return copyOut(&static_cast<PenObject&>(*object).log, sizeof(LOGPEN));
    case OBJ_BRUSH:
        return copyOut(&static_cast<BrushObject&>(*object).log, sizeof(LOGBRUSH));
    case OBJ_FONT:
        return copyOut(&static_cast<FontObject&>(*object).log, sizeof(LOGFONTA));
    case OBJ_BITMAP: {
        auto& bitmap = static_cast<BitmapObject&>(*object);
        BITMAP info{};
        {
            // The size is read under the surface's lock, since drawing threads may replace the
            // image.
            std::lock_guard lock(bitmap.surface->lock);
            info.bmWidth = bitmap.surface->image.width();
            info.bmHeight = bitmap.surface->image.height();
        }
        info.bmPlanes = 1;
        info.bmBitsPixel = static_cast<WORD>(bitmap.bitsPerPixel);
        // DIB sections use 4-byte rows and device bitmaps 2-byte rows. At width 10, 1 bit gives
        // (10 + 15) / 16 * 2 = 2 bytes, while a 24-bit DIB gives (240 + 31) / 32 * 4 = 32.
        info.bmWidthBytes = bitmap.dibBits ? static_cast<LONG>(DibStride(info.bmWidth, bitmap.bitsPerPixel))
                                           : ((info.bmWidth * bitmap.bitsPerPixel + 15) / 16) * 2;
        info.bmBits = bitmap.dibBits.get();
        return copyOut(&info, sizeof(BITMAP));
    }
    case OBJ_PAL: {
        // Palettes report zero entries.
        WORD entries = 0;
        return copyOut(&entries, sizeof(WORD));
    }
    default:
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
}

HPEN CreatePen(int style, int width, COLORREF color)
{
    // Only the style's value is checked; the range runs from PS_SOLID through PS_INSIDEFRAME. The
    // width is clamped later, in MakePenObject.
    if (style < PS_SOLID || style > PS_INSIDEFRAME) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<HPEN>(AddObject(MakePenObject(static_cast<UINT>(style), width, color)));
}

HPEN CreatePenIndirect(const LOGPEN* logPen)
{
    if (logPen == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Only lopnWidth.x is used as the width; the y member is ignored.
    return CreatePen(static_cast<int>(logPen->lopnStyle), logPen->lopnWidth.x, logPen->lopnColor);
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    return reinterpret_cast<HBRUSH>(AddObject(MakeBrushObject(BS_SOLID, color, 0)));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF color)
{
    // Refuses hatches outside HS_HORIZONTAL through HS_DIAGCROSS.
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return reinterpret_cast<HBRUSH>(
        AddObject(MakeBrushObject(BS_HATCHED, color, static_cast<ULONG_PTR>(hatch))));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* logBrush)
{
    if (logBrush == nullptr || logBrush->lbStyle > BS_HATCHED) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Sent through CreateHatchBrush so the hatch is range-checked. Every other style keeps hatch
    // 0.
    if (logBrush->lbStyle == BS_HATCHED) {
        return CreateHatchBrush(static_cast<int>(logBrush->lbHatch), logBrush->lbColor);
    }
    return reinterpret_cast<HBRUSH>(AddObject(MakeBrushObject(logBrush->lbStyle, logBrush->lbColor, 0)));
}

COLORREF GetSysColor(int index)
{
    if (index < 0 || index >= static_cast<int>(kSysColors.size())) {
        // Out of range gives black (0), and no error is set.
        return 0;
    }
    return kSysColors[static_cast<size_t>(index)];
}

HBRUSH GetSysColorBrush(int index)
{
    if (index < 0 || index >= static_cast<int>(kSysColors.size())) {
        return nullptr;
    }
    // The shared system-colour brush: DeleteObject leaves it in place.
    return Stock().sysBrushes[static_cast<size_t>(index)];
}

// ---------------------------------------------------------------------------------------------
// Rectangles

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom)
{
    if (rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(LPRECT rect)
{
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL CopyRect(LPRECT dst, const RECT* src)
{
    if (dst == nullptr || src == nullptr) {
        return FALSE;
    }
    *dst = *src;
    return TRUE;
}

// A null rectangle counts as empty, as does one with zero or negative width or height.
BOOL IsRectEmpty(const RECT* rect)
{
    return rect == nullptr || rect->right <= rect->left || rect->bottom <= rect->top;
}

BOOL PtInRect(const RECT* rect, POINT pt)
{
    // Right and bottom are exclusive: {0, 0, 10, 10} contains (9, 9) but not (10, 0).
    return rect != nullptr && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top &&
           pt.y < rect->bottom;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy)
{
    if (rect == nullptr) {
        return FALSE;
    }
    rect->left += dx;
    rect->right += dx;
    rect->top += dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL InflateRect(LPRECT rect, int dx, int dy)
{
    if (rect == nullptr) {
        return FALSE;
    }
    // Negative dx or dy shrinks the rectangle. No check keeps left at or below right.
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b)
{
    if (dst == nullptr || a == nullptr || b == nullptr) {
        return FALSE;
    }
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    // Rectangles that only touch are empty here: {0, 0, 5, 5} and {5, 0, 10, 5} give left = right
    // = 5. On failure, dst is zeroed and the call returns FALSE.
    if (IsRectEmpty(&r)) {
        *dst = RECT{0, 0, 0, 0};
        return FALSE;
    }
    *dst = r;
    return TRUE;
}

BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b)
{
    if (dst == nullptr || a == nullptr || b == nullptr) {
        return FALSE;
    }
    // Empty inputs are skipped rather than merged. For example, an empty a and b = {1, 1, 2, 2}
    // give {1, 1, 2, 2}.
    if (IsRectEmpty(a)) {
        *dst = IsRectEmpty(b) ? RECT{0, 0, 0, 0} : *b;
    } else if (IsRectEmpty(b)) {
        *dst = *a;
    } else {
        *dst = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                    std::max(a->bottom, b->bottom)};
    }
    return !IsRectEmpty(dst);
}

BOOL EqualRect(const RECT* a, const RECT* b)
{
    return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

// Rounds half away from zero in 64 bits. MulDiv(7, 1, 2) = (7 + 1) / 2 = 4, and MulDiv(-7, 1, 2) =
// -4. A zero denominator or a result outside 32 bits gives -1.
int MulDiv(int number, int numerator, int denominator)
{
    if (denominator == 0) {
        return -1;
    }
    int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t den = denominator;
    // A negative denominator's sign is moved to the product, so the rounding below only ever
    // divides by a positive value.
    if (den < 0) {
        product = -product;
        den = -den;
    }
    int64_t half = den / 2;
    int64_t result = product >= 0 ? (product + half) / den : -((-product + half) / den);
    if (result > INT32_MAX || result < INT32_MIN) {
        return -1;
    }
    return static_cast<int>(result);
}
