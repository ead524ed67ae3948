// For the analytics tests: a player context for a frame size, an element parsed from a text, an
// element written back to its compact text, and the pixels of a colour that a DC holds.
#pragma once

#include "analytics/model/va_context.h"
#include "analytics/model/xml_element.h"
#include "platform/gdi/gdi_types.h"

#include <memory>
#include <string>

namespace va_fixtures {

// The context of a document "<VA v="0"><State w h FPS/>extra</VA>"; null when it is refused.
std::unique_ptr<CVAContext> MakeContext(int width, int height, int fps = 10, const std::string& extra = "");

// A parsed document with one element of it found by path (null when missing).
struct ParsedElement {
    CXmlDocument document;
    std::unique_ptr<CXmlElement> element;
};
// Null when the text does not parse.
std::unique_ptr<ParsedElement> Parse(const std::string& text, const char* path);

// The compact text of an element (consumed).
std::string ToText(std::unique_ptr<CXmlElement> element);

// Pixels of exactly that colour in the rectangle of the DC (right and bottom outside).
int CountColour(HDC dc, const RECT& area, COLORREF colour);

} // namespace va_fixtures
