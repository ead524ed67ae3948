// The MFC drawing classes: CPoint, CSize, CRect, the GDI object wrappers (CPen, CBrush, CFont,
// CBitmap, CRgn) and CDC. The window DCs (CClientDC, CPaintDC, CWindowDC) derive from CDC in the
// window layer.
#pragma once

#include "platform/gdi/gdi.h"
#include "platform/mfc/cstring.h"

#include <utility>

// A SIZE with value arithmetic; the operators build new values and never change *this. Comparison
// and arithmetic accept any SIZE, so plain platform structs mix freely with CSize.
class CSize : public SIZE {
public:
    CSize() noexcept : SIZE{0, 0} {}
    CSize(int cx, int cy) noexcept : SIZE{cx, cy} {}
    // Converting from SIZE lets platform results, such as the one GetTextExtent fills, return
    // directly as CSize.
    CSize(SIZE size) noexcept : SIZE(size) {}
    bool operator==(SIZE other) const noexcept { return cx == other.cx && cy == other.cy; }
    bool operator!=(SIZE other) const noexcept { return !(*this == other); }
    CSize operator+(SIZE other) const noexcept { return CSize(cx + other.cx, cy + other.cy); }
    CSize operator-(SIZE other) const noexcept { return CSize(cx - other.cx, cy - other.cy); }
};

// A POINT with offset arithmetic: adding or subtracting a SIZE moves it, while subtracting a POINT
// gives the distance as a CSize.
class CPoint : public POINT {
public:
    CPoint() noexcept : POINT{0, 0} {}
    CPoint(int x, int y) noexcept : POINT{x, y} {}
    CPoint(POINT point) noexcept : POINT(point) {}
    void Offset(int dx, int dy) noexcept
    {
        x += dx;
        y += dy;
    }
    void SetPoint(int newX, int newY) noexcept
    {
        x = newX;
        y = newY;
    }
    bool operator==(POINT other) const noexcept { return x == other.x && y == other.y; }
    bool operator!=(POINT other) const noexcept { return !(*this == other); }
    // The compound forms change the point in place through Offset and return it for chaining.
    CPoint& operator+=(SIZE size) noexcept
    {
        Offset(size.cx, size.cy);
        return *this;
    }
    CPoint& operator-=(SIZE size) noexcept
    {
        Offset(-size.cx, -size.cy);
        return *this;
    }
    CPoint operator+(SIZE size) const noexcept { return CPoint(x + size.cx, y + size.cy); }
    CPoint operator-(SIZE size) const noexcept { return CPoint(x - size.cx, y - size.cy); }
    CPoint operator+(POINT point) const noexcept { return CPoint(x + point.x, y + point.y); }
    // Point minus point is a displacement, hence CSize: (5,7) - (2,3) gives (3,4).
    CSize operator-(POINT point) const noexcept { return CSize(x - point.x, y - point.y); }
    CPoint operator-() const noexcept { return CPoint(-x, -y); }
};

// A RECT with helpers that either call the platform rectangle functions or do the same arithmetic
// inline, treating right and bottom as the far edges.
class CRect : public RECT {
public:
    CRect() noexcept : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) noexcept : RECT{l, t, r, b} {}
    CRect(const RECT& rect) noexcept : RECT(rect) {}
    // A null pointer gives the all-zero rectangle instead of being dereferenced.
    CRect(const RECT* rect) noexcept : RECT(rect != nullptr ? *rect : RECT{0, 0, 0, 0}) {}
    // (10,20) with size (5,3) gives {10,20,15,23}.
    CRect(POINT topLeft, SIZE size) noexcept
        : RECT{topLeft.x, topLeft.y, topLeft.x + size.cx, topLeft.y + size.cy}
    {
    }
    CRect(POINT topLeft, POINT bottomRight) noexcept
        : RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}
    {
    }

    // Width and Height are negative when the rectangle is not normalized.
    int Width() const noexcept { return right - left; }
    int Height() const noexcept { return bottom - top; }
    CSize Size() const noexcept { return CSize(Width(), Height()); }
    // These views rely on RECT storing left, top, right, bottom as two consecutive pairs laid out
    // like POINT. The returned reference aliases the rectangle, so writing through it moves that
    // corner.
    CPoint& TopLeft() noexcept { return *reinterpret_cast<CPoint*>(&left); }
    CPoint& BottomRight() noexcept { return *reinterpret_cast<CPoint*>(&right); }
    const CPoint& TopLeft() const noexcept { return *reinterpret_cast<const CPoint*>(&left); }
    const CPoint& BottomRight() const noexcept { return *reinterpret_cast<const CPoint*>(&right); }
    // Integer division truncates toward zero: {0,0,5,5} centres at (2,2), and {-5,-5,0,0} at
    // (-2,-2).
    CPoint CenterPoint() const noexcept { return CPoint((left + right) / 2, (top + bottom) / 2); }

    // These conversions let a CRect go straight to platform calls taking LPRECT or LPCRECT.
    operator LPRECT() noexcept { return this; }
    operator LPCRECT() const noexcept { return this; }

    // Empty (zero or negative width or height) differs from null (all four zero): {5,5,5,10} is
    // empty but not null.
    BOOL IsRectEmpty() const noexcept { return ::IsRectEmpty(this); }
    BOOL IsRectNull() const noexcept { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    BOOL PtInRect(POINT point) const noexcept { return ::PtInRect(this, point); }
    void SetRect(int l, int t, int r, int b) noexcept { ::SetRect(this, l, t, r, b); }
    void SetRectEmpty() noexcept { ::SetRectEmpty(this); }
    void CopyRect(LPCRECT source) noexcept { ::CopyRect(this, source); }
    BOOL EqualRect(LPCRECT other) const noexcept { return ::EqualRect(this, other); }
    void InflateRect(int dx, int dy) noexcept { ::InflateRect(this, dx, dy); }
    // Each side moves outward by its own amount; negative values move it inward, which DeflateRect
    // uses.
    void InflateRect(int l, int t, int r, int b) noexcept
    {
        left -= l;
        top -= t;
        right += r;
        bottom += b;
    }
    // Shrinks from both sides: {0,0,10,10} deflated by (2,3) becomes {2,3,8,7}.
    void DeflateRect(int dx, int dy) noexcept { ::InflateRect(this, -dx, -dy); }
    void DeflateRect(int l, int t, int r, int b) noexcept { InflateRect(-l, -t, -r, -b); }
    void OffsetRect(int dx, int dy) noexcept { ::OffsetRect(this, dx, dy); }
    void OffsetRect(POINT point) noexcept { ::OffsetRect(this, point.x, point.y); }
    void OffsetRect(SIZE size) noexcept { ::OffsetRect(this, size.cx, size.cy); }
    void MoveToX(int x) noexcept
    {
        // Right is computed before left changes, so Width still reads the old width. With
        // {10,0,30,5}, MoveToX(50) gives right 50 + 20 = 70, then left 50. Setting left first
        // would make Width -20 and leave right at 30.
        right = x + Width();
        left = x;
    }
    void MoveToY(int y) noexcept
    {
        bottom = y + Height();
        top = y;
    }
    void MoveToXY(int x, int y) noexcept
    {
        MoveToX(x);
        MoveToY(y);
    }
    void MoveToXY(POINT point) noexcept { MoveToXY(point.x, point.y); }
    // Swaps each pair so that left <= right and top <= bottom; {10,5,0,0} becomes {0,0,10,5}.
    void NormalizeRect() noexcept
    {
        if (left > right) {
            std::swap(left, right);
        }
        if (top > bottom) {
            std::swap(top, bottom);
        }
    }
    BOOL IntersectRect(LPCRECT a, LPCRECT b) noexcept { return ::IntersectRect(this, a, b); }
    BOOL UnionRect(LPCRECT a, LPCRECT b) noexcept { return ::UnionRect(this, a, b); }

    bool operator==(const RECT& other) const noexcept { return ::EqualRect(this, &other) != FALSE; }
    bool operator!=(const RECT& other) const noexcept { return !(*this == other); }
    CRect& operator=(const RECT& other) noexcept
    {
        RECT::operator=(other);
        return *this;
    }
    CRect& operator+=(POINT point) noexcept
    {
        OffsetRect(point);
        return *this;
    }
    CRect& operator-=(POINT point) noexcept
    {
        OffsetRect(-point.x, -point.y);
        return *this;
    }
    // The copy keeps the old value as an input while the platform call writes the result into
    // *this. When the two rectangles do not meet, the result is the empty {0,0,0,0}.
    CRect& operator&=(const RECT& other) noexcept
    {
        RECT self = *this;
        ::IntersectRect(this, &self, &other);
        return *this;
    }
    // Uses the same copy as operator&=; the result is the smallest rectangle holding both.
    CRect& operator|=(const RECT& other) noexcept
    {
        RECT self = *this;
        ::UnionRect(this, &self, &other);
        return *this;
    }
    // The value forms copy first and leave *this unchanged.
    CRect operator+(POINT point) const noexcept
    {
        CRect r(*this);
        r.OffsetRect(point);
        return r;
    }
    CRect operator-(POINT point) const noexcept
    {
        CRect r(*this);
        r.OffsetRect(-point.x, -point.y);
        return r;
    }
    // IntersectRect writes the overlap into r, or leaves it empty when there is none.
    CRect operator&(const RECT& other) const noexcept
    {
        CRect r;
        ::IntersectRect(&r, this, &other);
        return r;
    }
    CRect operator|(const RECT& other) const noexcept
    {
        CRect r;
        ::UnionRect(&r, this, &other);
        return r;
    }
};

// A drawing object wrapper. It owns its handle: the destructor deletes it unless Detach was
// called. FromHandle gives a non-owning wrapper that lives until the calling thread ends.
class CGdiObject {
public:
    CGdiObject() noexcept = default;
    // Because the destructor deletes the handle, copying is disabled: two copies would delete one
    // handle twice.
    virtual ~CGdiObject() { DeleteObject(); }
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;

    // Null when the object holds nothing; every Create method sets it through Attach.
    HGDIOBJ m_hObject = nullptr;

    HGDIOBJ GetSafeHandle() const noexcept { return m_hObject; }
    // The implicit conversion lets a wrapper be passed where a handle is expected.
    operator HGDIOBJ() const noexcept { return m_hObject; }
    BOOL Attach(HGDIOBJ object) noexcept;
    HGDIOBJ Detach() noexcept;
    BOOL DeleteObject() noexcept;
    BOOL CreateStockObject(int index) noexcept;
    // Fills buffer with the object's description through GetObjectA and returns the number of
    // bytes written, or 0 on failure.
    int GetObject(int size, LPVOID buffer) const noexcept { return ::GetObjectA(m_hObject, size, buffer); }
    static CGdiObject* FromHandle(HGDIOBJ object);

protected:
    friend struct TemporaryAccess;
    // True for objects created through this wrapper. FromHandle wrappers and system-colour brushes
    // clear it, so DeleteObject drops their handle without deleting it.
    bool m_owned = true;
};

class CPen : public CGdiObject {
public:
    CPen() noexcept = default;
    // The creation result is not checked: on failure the pen keeps a null handle.
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
    operator HPEN() const noexcept { return static_cast<HPEN>(m_hObject); }
    static CPen* FromHandle(HPEN pen);
};

class CBrush : public CGdiObject {
public:
    CBrush() noexcept = default;
    // explicit, so a COLORREF never turns into a brush implicitly.
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    CBrush(int hatch, COLORREF color) { CreateHatchBrush(hatch, color); }
    BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
    BOOL CreateHatchBrush(int hatch, COLORREF color) { return Attach(::CreateHatchBrush(hatch, color)); }
    BOOL CreateSysColorBrush(int index);
    operator HBRUSH() const noexcept { return static_cast<HBRUSH>(m_hObject); }
    static CBrush* FromHandle(HBRUSH brush);
};

class CFont : public CGdiObject {
public:
    // Each Create method is a platform create call passed through Attach, so FALSE means the
    // platform returned null.
    BOOL CreateFontIndirect(const LOGFONTA* logFont) { return Attach(::CreateFontIndirectA(logFont)); }
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision,
                    BYTE quality, BYTE pitchAndFamily, LPCSTR faceName)
    {
        return Attach(::CreateFontA(height, width, escapement, orientation, weight, italic, underline,
                                    strikeOut, charSet, outPrecision, clipPrecision, quality, pitchAndFamily,
                                    faceName));
    }
    // pointSize in tenths of a point, at the resolution of hdc (the screen when null).
    BOOL CreatePointFont(int pointSize, LPCSTR faceName, HDC hdc = nullptr);
    // Fills a LOGFONTA with the font's attributes; the return value is the number of bytes copied.
    int GetLogFont(LOGFONTA* logFont) const noexcept { return GetObject(sizeof(LOGFONTA), logFont); }
    operator HFONT() const noexcept { return static_cast<HFONT>(m_hObject); }
    static CFont* FromHandle(HFONT font);
};

class CBitmap : public CGdiObject {
public:
    // dc may be null; then a null DC handle goes to the platform call.
    BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits)
    {
        return Attach(::CreateBitmap(width, height, planes, bitsPerPixel, bits));
    }
    // Reads the width, height and format into BITMAP through GetObject.
    int GetBitmap(BITMAP* info) const noexcept { return GetObject(sizeof(BITMAP), info); }
    operator HBITMAP() const noexcept { return static_cast<HBITMAP>(m_hObject); }
    static CBitmap* FromHandle(HBITMAP bitmap);
};

class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    BOOL CreateRectRgnIndirect(LPCRECT rect) { return Attach(::CreateRectRgnIndirect(rect)); }
    BOOL CreatePolygonRgn(const POINT* points, int count, int fillMode)
    {
        return Attach(::CreatePolygonRgn(points, count, fillMode));
    }
    // *this must already hold a region, since the result is written into it; null sources become
    // null handles.
    int CombineRgn(const CRgn* a, const CRgn* b, int mode) noexcept
    {
        return ::CombineRgn(*this, a != nullptr ? static_cast<HRGN>(*a) : nullptr,
                            b != nullptr ? static_cast<HRGN>(*b) : nullptr, mode);
    }
    // RGN_COPY uses only the first source, so the second is passed as null.
    int CopyRgn(const CRgn* source) noexcept { return CombineRgn(source, nullptr, RGN_COPY); }
    int OffsetRgn(int dx, int dy) noexcept { return ::OffsetRgn(*this, dx, dy); }
    int GetRgnBox(LPRECT rect) const noexcept { return ::GetRgnBox(*this, rect); }
    BOOL PtInRegion(int x, int y) const noexcept { return ::PtInRegion(*this, x, y); }
    BOOL PtInRegion(POINT point) const noexcept { return ::PtInRegion(*this, point.x, point.y); }
    operator HRGN() const noexcept { return static_cast<HRGN>(m_hObject); }
    static CRgn* FromHandle(HRGN rgn);
};

// A device context wrapper. A CDC made with CreateCompatibleDC (or attached) deletes its DC;
// the window layer's CClientDC/CPaintDC/CWindowDC release theirs instead.
class CDC {
public:
    CDC() noexcept = default;
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    // Drawing goes to m_hDC; m_hAttribDC is kept equal to it by Attach and Detach.
    HDC m_hDC = nullptr;
    HDC m_hAttribDC = nullptr;

    HDC GetSafeHdc() const noexcept { return m_hDC; }
    // The conversion lets a CDC be passed directly to the platform drawing calls.
    operator HDC() const noexcept { return m_hDC; }
    BOOL Attach(HDC hdc) noexcept;
    HDC Detach() noexcept;
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC() noexcept;
    static CDC* FromHandle(HDC hdc);

    // SaveDC returns a level for RestoreDC; a negative value given to RestoreDC counts back from
    // the latest save.
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
    int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

    // Each typed selection returns a temporary non-owning wrapper of the previous object. Keep it
    // only to select it back, and not beyond the calling thread.
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CFont* SelectObject(CFont* font);
    CBitmap* SelectObject(CBitmap* bitmap);
    int SelectObject(CRgn* rgn);
    CGdiObject* SelectStockObject(int index);
    // The raw handle form makes no wrapper for the previous object.
    HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
    // The same call as SelectObject(CRgn*); a null region removes clipping.
    int SelectClipRgn(CRgn* rgn)
    {
        return ::SelectClipRgn(m_hDC, rgn != nullptr ? static_cast<HRGN>(*rgn) : nullptr);
    }
    CFont* GetCurrentFont() const;

    // The setters return the previous value so that callers can restore it.
    COLORREF SetTextColor(COLORREF color) { return ::SetTextColor(m_hDC, color); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF color) { return ::SetBkColor(m_hDC, color); }
    COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
    int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
    int GetBkMode() const { return ::GetBkMode(m_hDC); }
    UINT SetTextAlign(UINT align) { return ::SetTextAlign(m_hDC, align); }
    int SetROP2(int rop2) { return ::SetROP2(m_hDC, rop2); }
    int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
    CPoint SetViewportOrg(int x, int y);
    CPoint GetViewportOrg() const;

    // Returns the previous current position.
    CPoint MoveTo(int x, int y);
    CPoint MoveTo(POINT point) { return MoveTo(point.x, point.y); }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL LineTo(POINT point) { return ::LineTo(m_hDC, point.x, point.y); }
    BOOL Polyline(const POINT* points, int count) { return ::Polyline(m_hDC, points, count); }
    BOOL Polygon(const POINT* points, int count) { return ::Polygon(m_hDC, points, count); }
    // Rectangle and Ellipse outline with the selected pen and fill with the selected brush.
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(LPCRECT rect)
    {
        return ::Rectangle(m_hDC, rect->left, rect->top, rect->right, rect->bottom);
    }
    BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
    BOOL Ellipse(LPCRECT rect) { return ::Ellipse(m_hDC, rect->left, rect->top, rect->right, rect->bottom); }
    // A null brush passes a null handle to the platform call.
    void FillRect(LPCRECT rect, CBrush* brush)
    {
        ::FillRect(m_hDC, rect, brush != nullptr ? static_cast<HBRUSH>(*brush) : nullptr);
    }
    void FrameRect(LPCRECT rect, CBrush* brush)
    {
        ::FrameRect(m_hDC, rect, brush != nullptr ? static_cast<HBRUSH>(*brush) : nullptr);
    }
    void InvertRect(LPCRECT rect) { ::InvertRect(m_hDC, rect); }
    void FillSolidRect(LPCRECT rect, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void Draw3dRect(LPCRECT rect, COLORREF topLeft, COLORREF bottomRight);
    // rgn and brush are dereferenced with no null check, so both must be non-null.
    BOOL FillRgn(CRgn* rgn, CBrush* brush) { return ::FillRgn(m_hDC, *rgn, *brush); }
    BOOL FrameRgn(CRgn* rgn, CBrush* brush, int width, int height)
    {
        return ::FrameRgn(m_hDC, *rgn, *brush, width, height);
    }
    // Paints with the selected brush, combined with the destination as rop selects.
    BOOL PatBlt(int x, int y, int width, int height, DWORD rop)
    {
        return ::PatBlt(m_hDC, x, y, width, height, rop);
    }
    COLORREF SetPixel(int x, int y, COLORREF color) { return ::SetPixel(m_hDC, x, y, color); }
    COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }

    BOOL BeginPath() { return ::BeginPath(m_hDC); }
    BOOL EndPath() { return ::EndPath(m_hDC); }
    BOOL AbortPath() { return ::AbortPath(m_hDC); }
    BOOL StrokePath() { return ::StrokePath(m_hDC); }
    BOOL FillPath() { return ::FillPath(m_hDC); }
    BOOL StrokeAndFillPath() { return ::StrokeAndFillPath(m_hDC); }

    // length is a count of characters; the CString forms take it from GetLength.
    BOOL TextOut(int x, int y, LPCSTR text, int length) { return ::TextOutA(m_hDC, x, y, text, length); }
    BOOL TextOut(int x, int y, const CString& text)
    {
        return ::TextOutA(m_hDC, x, y, text, text.GetLength());
    }
    // Returns the height of the drawn text, or 0 when the platform call fails.
    int DrawText(LPCSTR text, int length, LPRECT rect, UINT format)
    {
        return ::DrawTextA(m_hDC, text, length, rect, format);
    }
    int DrawText(const CString& text, LPRECT rect, UINT format)
    {
        return ::DrawTextA(m_hDC, text, text.GetLength(), rect, format);
    }
    CSize GetTextExtent(LPCSTR text, int length) const;
    CSize GetTextExtent(const CString& text) const { return GetTextExtent(text, text.GetLength()); }
    BOOL GetTextMetrics(LPTEXTMETRICA metrics) const { return ::GetTextMetricsA(m_hDC, metrics); }

    // src may be null for raster operations that use no source; otherwise its DC handle is passed.
    BOOL BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop)
    {
        return ::BitBlt(m_hDC, x, y, width, height, src != nullptr ? src->m_hDC : nullptr, xSrc, ySrc, rop);
    }
    // Scales the source area (widthSrc by heightSrc) into the destination (width by height) using
    // the mode set by SetStretchBltMode.
    BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, int widthSrc,
                    int heightSrc, DWORD rop)
    {
        return ::StretchBlt(m_hDC, x, y, width, height, src != nullptr ? src->m_hDC : nullptr, xSrc, ySrc,
                            widthSrc, heightSrc, rop);
    }

protected:
    bool m_owned = true; // DeleteDC on destruction
};
