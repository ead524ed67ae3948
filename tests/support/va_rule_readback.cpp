/*
 * Wraps a written rule set in a minimal analytics document with a state, an empty configuration, a
 * landscape and a region set. It hands the document to an overlay with rule drawing turned on,
 * then keeps only the text calls from the recorded drawing.
 */
#include "tests/support/va_rule_readback.h"

#include "analytics/overlay/va_overlay.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_record.h"
#include "tests/support/qt_app.h"
#include "tests/support/va_fixtures.h"

#include <cstdint>

namespace reelo::test {

std::vector<std::string> DrawWrittenRuleSet(std::unique_ptr<CXmlElement> ruleSet, int width, int height)
{
    EnsureQtApp();
    // The state element carries the same width and height that are passed to SetFrameData below,
    // so the document and the frame agree on the picture size.
    const std::string document = "<VA v=\"0\"><State w=\"" + std::to_string(width) + "\" h=\"" +
                                 std::to_string(height) + "\" FPS=\"10\" ts=\"1000\"/><Config/><Landscape/>" +
                                 va_fixtures::ToText(std::move(ruleSet)) + "<RegionSet/></VA>";
    // A ready analytics text: the 0xFFFFFFFF marker, then the XML.
    std::vector<BYTE> data = {0xFF, 0xFF, 0xFF, 0xFF};
    data.insert(data.end(), document.begin(), document.end());
    CVAOverlay overlay;
    if (!overlay.SetFrameData(data.data(), static_cast<DWORD>(data.size()), width, height, TRUE)) {
        return {};
    }
    int32_t settings[CVAOverlay::kSettingCount];
    if (!overlay.ExchangeSettings(FALSE, settings)) {
        return {};
    }
    settings[CVAOverlay::kSettingEnabled] = 1;
    settings[CVAOverlay::kSettingShowRules] = 1;
    overlay.ExchangeSettings(TRUE, settings);
    HDC dc = CreateRecordingDC();
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT window{0, 0, width, height};
    overlay.Draw(dc, &window);
    std::vector<std::string> texts;
    // Only TextOutA and DrawTextA records are kept, in call order; shapes and every other call are
    // dropped.
    for (const GdiRecord& record : TakeGdiRecords(dc)) {
        if (record.call == "TextOutA" || record.call == "DrawTextA") {
            texts.push_back(record.text);
        }
    }
    // The bitmap is deselected before it is deleted, so it is not deleted while it is still
    // selected into the DC.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return texts;
}

bool AnyTextHolds(const std::vector<std::string>& texts, const std::string& part)
{
    for (const std::string& text : texts) {
        // An empty part matches any text, because find of an empty string returns 0; with no texts
        // at all the result is false.
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace reelo::test
