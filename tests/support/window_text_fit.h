// Checks of how a window shows its controls' texts, in the font each control really uses: whether
// every text fits its control, and a screenshot kept under the build folder for a person to look at.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <string>
#include <vector>

namespace reelo::test {

// One control's text against the room its control gives it.
struct ControlTextRoom {
    int id = 0;
    std::string text;
    int needed = 0;    // pixels: width, or for a word-wrapping static the height of its lines
    int available = 0; // pixels of the control in the same direction
    bool Fits() const { return needed <= available; }
};

// The texts of the direct children of a window that show one: statics (word-wrapping ones by the
// height their lines take, and no word wider than the control), push buttons (with a margin of 3
// pixels on either side, as a button's edge takes), check boxes and radio buttons (with the box and
// its gap), group boxes (with the title's indent), and combo boxes (their widest item against the
// field beside the drop-down arrow). Edits and other controls are left out.
std::vector<ControlTextRoom> MeasureControlTexts(HWND window);

// "id 1051 'text' needs 120 of 110" lines for the texts that do not fit; empty when all fit.
std::string DescribeCutOffTexts(const std::vector<ControlTextRoom>& rooms);

// The family of the font a window shows its text in ("" for no window).
std::string WindowFontFamily(HWND window);

// Saves the window as it looks into <folder of the test program>/screenshots/<name>.png; the path,
// or "" when it could not be saved.
std::string SaveWindowScreenshot(HWND window, const std::string& name);

} // namespace reelo::test
