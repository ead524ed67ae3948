/*
 * Small helpers for the analytics tests: documents parsed into contexts or elements, elements
 * written back as text, and pixels counted on a DC.
 */
#include "tests/support/va_fixtures.h"

#include "core/heap.h"
#include "platform/gdi/gdi.h"

namespace va_fixtures {

std::unique_ptr<CVAContext> MakeContext(int width, int height, int fps, const std::string& extra)
{
    CXmlDocument document;
    const std::string xml = "<VA v=\"0\"><State w=\"" + std::to_string(width) + "\" h=\"" +
                            std::to_string(height) + "\" FPS=\"" + std::to_string(fps) + "\"/>" + extra +
                            "</VA>";
    // A document that does not parse gives null, as does one that CreateContextFromDocument
    // refuses.
    if (!document.Parse(xml.c_str())) {
        return nullptr;
    }
    return CreateContextFromDocument(document);
}

std::unique_ptr<ParsedElement> Parse(const std::string& text, const char* path)
{
    auto parsed = std::make_unique<ParsedElement>();
    if (!parsed->document.Parse(text.c_str())) {
        return nullptr;
    }
    parsed->element = parsed->document.FindElement(path);
    // The document stays in the returned object beside the element, so both live together.
    return parsed;
}

std::string ToText(std::unique_ptr<CXmlElement> element)
{
    if (element == nullptr) {
        return std::string();
    }
    BYTE* block = nullptr;
    const int length = element->ToString(&block);
    std::string text(reinterpret_cast<const char*>(block), static_cast<size_t>(length));
    // ToString gives a block of length bytes, which the copy takes whole without needing a
    // terminating null; the block is then freed with MemFree.
    MemFree(block);
    return text;
}

int CountColour(HDC dc, const RECT& area, COLORREF colour)
{
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            // Each pixel is read on its own and compared exactly. An area of {0, 0, 2, 3} checks
            // six pixels.
            count += GetPixel(dc, x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

} // namespace va_fixtures
