// Shared pieces of the rule tests: a player context of a given frame size, XML parsed from text,
// an element serialised back to text, and a drawing surface that tells where each colour was
// drawn.
#pragma once

#include "analytics/model/va_context.h"
#include "analytics/model/va_painter.h"
#include "analytics/model/xml_element.h"
#include "core/heap.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/surface_internal.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_fixtures.h"

#include <QImage>

#include <memory>
#include <string>

namespace va_rule_fixtures {

// A player context as the overlay builds it from a frame's document.
inline std::unique_ptr<CVAContext> MakePlayerContext(int width, int height, const std::string& config = "")
{
    return va_fixtures::MakeContext(width, height, 10, config);
}

// A parsed text and the element at a path of it.
using ParsedXml = va_fixtures::ParsedElement;

// Null when the text does not parse or has no element at the path.
inline std::unique_ptr<ParsedXml> ParseXml(const std::string& text, const char* path)
{
    auto parsed = va_fixtures::Parse(text, path);
    return parsed != nullptr && parsed->element != nullptr ? std::move(parsed) : nullptr;
}

// A rule of the class and type read from the text of its "Rule" element; null when the text does
// not parse.
template <typename Rule>
std::unique_ptr<Rule> LoadRule(CVAContext* context, int type, const std::string& text)
{
    auto parsed = ParseXml(text, "/Rule");
    if (parsed == nullptr) {
        return nullptr;
    }
    auto rule = std::make_unique<Rule>(context, type);
    rule->LoadXml(parsed->element.get());
    return rule;
}

// The compact text of an element (consumed).
using va_fixtures::ToText;

// The text as an element writes it: an empty element ends in " />".
inline std::string AsWritten(std::string text)
{
    for (size_t at = text.find("/>"); at != std::string::npos; at = text.find("/>", at + 2)) {
        if (at > 0 && text[at - 1] != ' ') {
            text.insert(at, " ");
            ++at;
        }
    }
    return text;
}

// A black picture with a memory DC on it. Drawing is checked by colour: where the pixels of
// exactly one colour lie, and how many there are.
class DrawingSurface {
public:
    DrawingSurface(int width, int height) : m_width(width), m_height(height)
    {
        reelo::test::EnsureQtApp(); // text needs the application object
        m_dc = CreateCompatibleDC(nullptr);
        m_bitmap = CreateCompatibleBitmap(m_dc, width, height);
        m_oldBitmap = SelectObject(m_dc, m_bitmap);
        const RECT all{0, 0, width, height};
        FillRect(m_dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    }
    ~DrawingSurface()
    {
        SelectObject(m_dc, m_oldBitmap);
        DeleteObject(m_bitmap);
        DeleteDC(m_dc);
    }
    DrawingSurface(const DrawingSurface&) = delete;
    DrawingSurface& operator=(const DrawingSurface&) = delete;

    HDC dc() const { return m_dc; }
    RECT Rect() const { return RECT{0, 0, m_width, m_height}; }

    // The smallest rectangle (right and bottom inclusive) holding every pixel of the colour within
    // the area (the whole picture when null); all -1 when there is none.
    RECT Bounds(COLORREF colour, const RECT* area = nullptr) const
    {
        RECT bounds{-1, -1, -1, -1};
        Scan(colour, area, [&bounds](int x, int y) {
            if (bounds.left < 0) {
                bounds = RECT{x, y, x, y};
            }
            bounds.left = std::min<LONG>(bounds.left, x);
            bounds.top = std::min<LONG>(bounds.top, y);
            bounds.right = std::max<LONG>(bounds.right, x);
            bounds.bottom = std::max<LONG>(bounds.bottom, y);
        });
        return bounds;
    }
    int Count(COLORREF colour, const RECT* area = nullptr) const
    {
        int count = 0;
        Scan(colour, area, [&count](int, int) { ++count; });
        return count;
    }
    COLORREF Pixel(int x, int y) const { return GetPixel(m_dc, x, y); }

private:
    template <typename Visit> void Scan(COLORREF colour, const RECT* area, Visit visit) const
    {
        const QImage image = platform::gdi::GrabDCImage(m_dc);
        const RECT all = Rect();
        const RECT& scan = area != nullptr ? *area : all;
        const QRgb wanted = qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour));
        for (int y = std::max<LONG>(0, scan.top); y < std::min<LONG>(m_height, scan.bottom); ++y) {
            for (int x = std::max<LONG>(0, scan.left); x < std::min<LONG>(m_width, scan.right); ++x) {
                if ((image.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF)) {
                    visit(x, y);
                }
            }
        }
    }

    int m_width;
    int m_height;
    HDC m_dc = nullptr;
    HBITMAP m_bitmap = nullptr;
    HGDIOBJ m_oldBitmap = nullptr;
};

} // namespace va_rule_fixtures
