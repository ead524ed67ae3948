/*
 * Builds matching picture content and analytics for picture number p, so that a test can tell
 * which picture's analytics an overlay shows. WalkerBox fixes the walker's box, and WalkerDocument
 * and WalkerBlock encode it as the one object of a metadata block. PaintWalker paints the same
 * box, and PaintedOverlayBoxes paints through an overlay and reports the boxes it read.
 */
#include "tests/support/va_walker.h"

#include "analytics/model/va_context.h"
#include "analytics/overlay/va_overlay.h"
#include "tests/support/va_frames.h"
#include "tests/support/va_object_boxes.h"

#include <algorithm>
#include <cstring>

namespace reelo::test {

RECT WalkerBox(int p)
{
    // Picture 3 gives left 19, right 29, top 40 and bottom 60.
    const int left = 4 + kWalkerStep * p;
    return RECT{left, 40, left + kWalkerWidth, 40 + kWalkerHeight};
}

std::string WalkerDocument(int p, int width, int height)
{
    const RECT box = WalkerBox(p);
    // Time stamps in 100-ns units at 25 pictures a second.
    const std::string ts = std::to_string(static_cast<long long>(p) * 400000);
    return "<VA v=\"0\"><Config/><RuleSet/><State w=\"" + std::to_string(width) + "\" h=\"" +
           std::to_string(height) + "\" FPS=\"25\" ts=\"" + ts +
           "\"/><RegionSet><Region con=\"40\" T=\"1\" P=\"1\" C=\"0\" d=\"1\" clr=\"3\"><Trace P=\"1\">"
           "<start ts=\"0\"/><pos rt=\"" +
           // The box as left, right, top, bottom.
           std::to_string(box.left) + "," + std::to_string(box.right) + "," + std::to_string(box.top) + "," +
           std::to_string(box.bottom) + "\" ts=\"" + ts +
           "\"/></Trace></Region></RegionSet><Landscape><Region Max=\"60,40,60,80\" Min=\"10,6,20,10\"/>"
           "</Landscape></VA>";
}

std::vector<BYTE> WalkerBlock(int p, int width, int height)
{
    return va_frames::MakeBlock(WalkerDocument(p, width, height));
}

void PaintWalker(int p, int width, int height, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride)
{
    const RECT box = WalkerBox(p);
    for (int row = 0; row < height; ++row) {
        uint8_t* line = y + static_cast<ptrdiff_t>(row) * yStride;
        // Each luma row is reset across the width only; bytes between width and the stride are
        // left alone.
        std::memset(line, 64, static_cast<size_t>(width));
        if (row >= box.top && row < box.bottom) {
            // Clamping cuts a box that reaches past an edge; a box wholly outside gives from equal
            // to to and paints nothing.
            const int from = std::clamp<int>(box.left, 0, width);
            const int to = std::clamp<int>(box.right, 0, width);
            std::memset(line + from, 220, static_cast<size_t>(to - from));
        }
    }
    // Odd sizes round down: each chroma plane gets height / 2 rows of width / 2 bytes.
    for (int row = 0; row < height / 2; ++row) {
        std::memset(u + static_cast<ptrdiff_t>(row) * uvStride, 128, static_cast<size_t>(width / 2));
        std::memset(v + static_cast<ptrdiff_t>(row) * uvStride, 128, static_cast<size_t>(width / 2));
    }
}

std::string PaintedOverlayBoxes(CVAOverlay& overlay, HDC dc, int width, int height)
{
    const RECT picture{0, 0, width, height};
    // The paint comes first, since the overlay's context and objects are read back after it.
    overlay.Draw(dc, &picture);
    if (!overlay.HasAnalytics() || overlay.GetContext() == nullptr ||
        overlay.GetContext()->GetCurrentObjects() == nullptr) {
        return "none";
    }
    return BoxesText(CurrentBoxes(*overlay.GetContext()->GetCurrentObjects()));
}

} // namespace reelo::test
