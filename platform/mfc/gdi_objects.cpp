/*
 * Implements the GDI wrapper methods and CDC: attaching and detaching handles, creating objects
 * through the platform calls, and the per-thread non-owning wrappers that FromHandle and
 * SelectObject return. Every created object goes through Attach, and DeleteObject (also run by the
 * CGdiObject destructor) deletes the handle only while m_owned is true. FromHandle wrappers are
 * cached per wrapper type and thread, keyed by handle, so asking twice for one handle on one
 * thread gives the same object. They are marked not owning, so destroying them at thread end
 * leaves their handles alive. The CDC selection methods turn the handle the platform gives back
 * into such a wrapper.
 */
#include "platform/mfc/gdi_objects.h"

#include <cstring>
#include <memory>
#include <unordered_map>

namespace {

// Non-owning wrappers handed out by FromHandle and SelectObject, one per handle and thread, kept
// until the thread ends (MFC's temporary-object map).
template <class Wrapper, class Handle> Wrapper* TemporaryWrapper(Handle handle)
{
    // A null handle gets no wrapper and no map entry, so FromHandle(nullptr) answers null.
    if (handle == nullptr) {
        return nullptr;
    }
    // Each Wrapper/Handle instantiation has its own map per thread, and entries are never erased.
    // A returned pointer therefore stays valid until the thread ends, and the map grows by one
    // entry per distinct handle.
    thread_local std::unordered_map<Handle, std::unique_ptr<Wrapper>> wrappers;
    auto& slot = wrappers[handle];
    if (!slot) {
        slot = std::make_unique<Wrapper>();
    }
    // A reused slot is re-pointed at the requested handle without deleting anything, since Detach
    // only clears the field.
    slot->Detach();
    slot->Attach(handle);
    return slot.get();
}

} // namespace

// Wrappers made here do not own their handle.
struct TemporaryAccess {
    template <class T> static void Disown(T* wrapper)
    {
        // Clearing ownership makes DeleteObject and the destructor drop the handle instead of
        // deleting it. A null wrapper, which comes from a null handle, is skipped.
        if (wrapper != nullptr) {
            wrapper->m_owned = false;
        }
    }
};

BOOL CGdiObject::Attach(HGDIOBJ object) noexcept
{
    // A null handle is refused and the current handle stays. A non-null one replaces the current
    // handle without deleting it, so a failed Create call surfaces here as FALSE.
    if (object == nullptr) {
        return FALSE;
    }
    m_hObject = object;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() noexcept
{
    HGDIOBJ object = m_hObject;
    m_hObject = nullptr;
    return object;
}

BOOL CGdiObject::DeleteObject() noexcept
{
    if (m_hObject == nullptr) {
        return FALSE;
    }
    // Detaching first leaves m_hObject null whether or not the platform delete succeeds; a
    // non-owned handle is only dropped, giving TRUE.
    HGDIOBJ object = Detach();
    return m_owned ? ::DeleteObject(object) : TRUE;
}

BOOL CGdiObject::CreateStockObject(int index) noexcept
{
    return Attach(::GetStockObject(index));
}

namespace {
template <class Wrapper, class Handle> Wrapper* Temporary(Handle handle)
{
    Wrapper* wrapper = TemporaryWrapper<Wrapper, Handle>(handle);
    // Ownership is cleared on every call, including for wrappers reused from the map.
    TemporaryAccess::Disown(static_cast<CGdiObject*>(wrapper));
    return wrapper;
}
} // namespace

CGdiObject* CGdiObject::FromHandle(HGDIOBJ object)
{
    return Temporary<CGdiObject>(object);
}

CPen* CPen::FromHandle(HPEN pen)
{
    return Temporary<CPen>(pen);
}

CBrush* CBrush::FromHandle(HBRUSH brush)
{
    return Temporary<CBrush>(brush);
}

CFont* CFont::FromHandle(HFONT font)
{
    return Temporary<CFont>(font);
}

CBitmap* CBitmap::FromHandle(HBITMAP bitmap)
{
    return Temporary<CBitmap>(bitmap);
}

CRgn* CRgn::FromHandle(HRGN rgn)
{
    return Temporary<CRgn>(rgn);
}

BOOL CBrush::CreateSysColorBrush(int index)
{
    // System-colour brushes are shared: this wrapper never deletes it.
    m_owned = false;
    return Attach(::GetSysColorBrush(index));
}

BOOL CFont::CreatePointFont(int pointSize, LPCSTR faceName, HDC hdc)
{
    // With no hdc, the screen DC is borrowed only long enough to read its vertical resolution.
    HDC measure = hdc != nullptr ? hdc : ::GetDC(nullptr);
    int logPixels = ::GetDeviceCaps(measure, LOGPIXELSY);
    if (hdc == nullptr) {
        ::ReleaseDC(nullptr, measure);
    }
    LOGFONTA log{};
    // Tenths of a point become pixels as pointSize * dpi / 720 (72 points per inch, times 10). For
    // example, 120 at 96 dpi gives MulDiv(120, 96, 720) = 16, stored as -16 so the platform
    // matches character height rather than cell height.
    log.lfHeight = -::MulDiv(pointSize, logPixels, 720);
    log.lfWeight = FW_NORMAL;
    if (faceName != nullptr) {
        // At most LF_FACESIZE - 1 characters are copied and the zeroed LOGFONTA supplies the
        // terminator, so longer names are cut. With no face name the field stays empty.
        std::strncpy(log.lfFaceName, faceName, LF_FACESIZE - 1);
    }
    return CreateFontIndirect(&log);
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* dc, int width, int height)
{
    // A null dc passes a null handle to the platform call.
    return Attach(::CreateCompatibleBitmap(dc != nullptr ? dc->m_hDC : nullptr, width, height));
}

// ---------------------------------------------------------------------------------------------
// CDC

CDC::~CDC()
{
    // Only owned DCs are deleted; FromHandle wrappers leave the DC to whoever made it.
    if (m_hDC != nullptr && m_owned) {
        ::DeleteDC(m_hDC);
    }
}

BOOL CDC::Attach(HDC hdc) noexcept
{
    if (hdc == nullptr) {
        return FALSE;
    }
    m_hDC = hdc;
    // The attribute DC always mirrors the output DC here.
    m_hAttribDC = hdc;
    return TRUE;
}

HDC CDC::Detach() noexcept
{
    HDC hdc = m_hDC;
    m_hDC = nullptr;
    m_hAttribDC = nullptr;
    return hdc;
}

BOOL CDC::CreateCompatibleDC(CDC* dc)
{
    return Attach(::CreateCompatibleDC(dc != nullptr ? dc->m_hDC : nullptr));
}

BOOL CDC::DeleteDC() noexcept
{
    if (m_hDC == nullptr) {
        return FALSE;
    }
    // This deletes regardless of m_owned. Detach clears both handles first, so the destructor will
    // not delete the DC again.
    return ::DeleteDC(Detach());
}

CDC* CDC::FromHandle(HDC hdc)
{
    if (hdc == nullptr) {
        return nullptr;
    }
    // Uses the same per-thread caching as the GDI wrappers. Ownership is cleared only when the
    // slot is created; later lookups just re-point it.
    thread_local std::unordered_map<HDC, std::unique_ptr<CDC>> wrappers;
    auto& slot = wrappers[hdc];
    if (!slot) {
        slot = std::make_unique<CDC>();
        slot->m_owned = false;
    }
    slot->Attach(hdc);
    return slot.get();
}

CPen* CDC::SelectObject(CPen* pen)
{
    // Returns a temporary wrapper for the pen selected before, so it can be selected back; the
    // result is null when the platform call fails. A null pen selects a null handle.
    return CPen::FromHandle(
        static_cast<HPEN>(::SelectObject(m_hDC, pen != nullptr ? pen->m_hObject : nullptr)));
}

CBrush* CDC::SelectObject(CBrush* brush)
{
    return CBrush::FromHandle(
        static_cast<HBRUSH>(::SelectObject(m_hDC, brush != nullptr ? brush->m_hObject : nullptr)));
}

CFont* CDC::SelectObject(CFont* font)
{
    return CFont::FromHandle(
        static_cast<HFONT>(::SelectObject(m_hDC, font != nullptr ? font->m_hObject : nullptr)));
}

CBitmap* CDC::SelectObject(CBitmap* bitmap)
{
    return CBitmap::FromHandle(
        static_cast<HBITMAP>(::SelectObject(m_hDC, bitmap != nullptr ? bitmap->m_hObject : nullptr)));
}

int CDC::SelectObject(CRgn* rgn)
{
    // A region becomes the clip region rather than a selected object, so the result is the region
    // type code, and null removes clipping.
    return ::SelectClipRgn(m_hDC, rgn != nullptr ? static_cast<HRGN>(*rgn) : nullptr);
}

CGdiObject* CDC::SelectStockObject(int index)
{
    // The previous object comes back as a plain CGdiObject wrapper, not typed by kind.
    return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index)));
}

CFont* CDC::GetCurrentFont() const
{
    return CFont::FromHandle(static_cast<HFONT>(::GetCurrentObject(m_hDC, OBJ_FONT)));
}

CPoint CDC::SetViewportOrg(int x, int y)
{
    // old stays {0,0} if the call fails, so a failure reads as origin zero.
    POINT old{0, 0};
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return old;
}

CPoint CDC::GetViewportOrg() const
{
    POINT origin{0, 0};
    ::GetViewportOrgEx(m_hDC, &origin);
    return origin;
}

CPoint CDC::MoveTo(int x, int y)
{
    POINT old{0, 0};
    ::MoveToEx(m_hDC, x, y, &old);
    return old;
}

void CDC::FillSolidRect(LPCRECT rect, COLORREF color)
{
    // The background colour is restored afterwards and the brush made for this call is deleted, so
    // the DC's settings and the GDI objects are left as they were.
    COLORREF old = ::SetBkColor(m_hDC, color);
    HBRUSH brush = ::CreateSolidBrush(color);
    ::FillRect(m_hDC, rect, brush);
    ::DeleteObject(brush);
    ::SetBkColor(m_hDC, old);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color)
{
    // Width and height become right and bottom: (2,3,10,5) fills RECT {2,3,12,8}.
    RECT rect{x, y, x + cx, y + cy};
    FillSolidRect(&rect, color);
}

void CDC::Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight)
{
    int x = rect->left;
    int y = rect->top;
    int cx = rect->right - rect->left;
    int cy = rect->bottom - rect->top;
    // For rect (0,0,10,5): the top edge x 0..8 and the left edge y 0..3 take topLeft, while the
    // right edge at x 9 (y 0..4) and the bottom edge at y 4 (x 0..9) take bottomRight. The
    // top-right and bottom-left corner pixels therefore get bottomRight.
    FillSolidRect(x, y, cx - 1, 1, topLeft);
    FillSolidRect(x, y, 1, cy - 1, topLeft);
    FillSolidRect(x + cx - 1, y, 1, cy, bottomRight);
    FillSolidRect(x, y + cy - 1, cx, 1, bottomRight);
}

CSize CDC::GetTextExtent(LPCSTR text, int length) const
{
    // The size stays zero if the measurement fails.
    SIZE size{0, 0};
    ::GetTextExtentPoint32A(m_hDC, text, length, &size);
    return size;
}
