/*
 * Computes where a decoded picture is drawn in a window and which part of the picture feeds it,
 * then draws it. ComputeVideoRects does most of the work: it letterboxes the picture by a display
 * aspect from AspectHeight, maps a zoom region through ScaleRect into both window and picture
 * coordinates, can mirror the source rows, and snaps every output with AlignRectEven. All scaling
 * goes through MulDivTrunc, so products are formed in 64 bits and a zero divisor yields 0.
 * DrawDIBLetterboxed takes such a pair of rectangles, paints the black borders, pads 24-bit rows
 * and calls StretchDIBits.
 */
#include "decode/video_placement.h"

#include "core/heap.h"
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

bool IsEmpty(const RECT& r)
{
    // Zero width or height counts as empty, as does an inverted rectangle; the zoom and visibility
    // tests below rely on this.
    return r.right <= r.left || r.bottom <= r.top;
}

// value * numerator / denominator in 64 bits, truncated and clamped to LONG; 0 for a zero
// denominator.
LONG MulDivTrunc(LONG value, LONG numerator, LONG denominator)
{
    if (denominator == 0)
        return 0;
    // The product is formed in 64 bits because two LONG coordinates near 50000 already overflow 32
    // bits (2.5e9) before the division brings the result back into range.
    const int64_t result = static_cast<int64_t>(value) * numerator / denominator;
    return static_cast<LONG>(
        std::clamp<int64_t>(result, std::numeric_limits<LONG>::min(), std::numeric_limits<LONG>::max()));
}

// The height that gives a picture its display aspect: recorder formats have fixed values.
LONG AspectHeight(LONG width, LONG height, bool foldPalHeights)
{
    // Heights 288 and 576 count as PAL. A 352-wide picture is shown at half height (352x480 gives
    // 240), and the wider formats at full height (704x240 gives 480). With foldPalHeights, 720x576
    // takes the NTSC height 480 and so is shown wider.
    const bool pal = height == 288 || height == 576;
    if (width == 352) {
        if (height == 480)
            return 240;
        if (pal)
            return foldPalHeights ? 240 : 288;
    } else if (width == 704 || width == 720 || width == 960) {
        if (height == 240)
            return 480;
        if (pal)
            return foldPalHeights ? 480 : 576;
    }
    // Any other size keeps its own height, so its aspect is simply width to height.
    return height;
}

// Subtracts the offsets, moving rect into a space whose origin is (dx, dy); negated offsets move
// it back out.
void OffsetRectBy(RECT* r, LONG dx, LONG dy)
{
    r->left -= dx;
    r->right -= dx;
    r->top -= dy;
    r->bottom -= dy;
}

} // namespace

void ScaleRect(RECT* output, const RECT* input, LONG targetWidth, LONG targetHeight, LONG referenceWidth,
               LONG referenceHeight)
{
    if (output == nullptr)
        return;
    // Each edge is scaled as target * edge / reference. For example, with an 800x600 reference and
    // a 720x576 target, input {100, 50, 300, 250} becomes {90, 48, 270, 240}.
    if (input != nullptr && !IsEmpty(*input) && referenceWidth != 0 && referenceHeight != 0) {
        const RECT in = *input; // output may alias input
        output->left = MulDivTrunc(targetWidth, in.left, referenceWidth);
        output->right = MulDivTrunc(targetWidth, in.right, referenceWidth);
        output->top = MulDivTrunc(targetHeight, in.top, referenceHeight);
        output->bottom = MulDivTrunc(targetHeight, in.bottom, referenceHeight);
        return;
    }
    *output = RECT{0, 0, targetWidth, targetHeight};
}

void ComputeVideoRects(RECT* destination, RECT* source, RECT* region, LONG sourceWidth, LONG sourceHeight,
                       LONG destinationWidth, LONG destinationHeight, BOOL keepAspect, BOOL flipSource,
                       BOOL foldPalHeights)
{
    if (destination == nullptr || source == nullptr)
        return;
    // The caller's destination left and top are saved here before destination is overwritten, and
    // the aspect branch adds them back at its end.
    const LONG offsetX = destination->left;
    const LONG offsetY = destination->top;
    RECT zoom{0, 0, 0, 0};
    if (region != nullptr && !IsEmpty(*region))
        zoom = *region;
    // The test runs on zoom, which stays all zero for a null or empty region, so such a region is
    // never emptied here.
    if (region != nullptr &&
        (zoom.left < 0 || zoom.top < 0 || zoom.right > destinationWidth || zoom.bottom > destinationHeight))
        *region = RECT{0, 0, 0, 0};

    // Without aspect, the picture fills the whole window and the saved offset is not applied. The
    // zoom region, in window units, maps straight into the picture, and an empty zoom yields the
    // whole picture.
    if (!keepAspect) {
        *destination = RECT{0, 0, destinationWidth, destinationHeight};
        ScaleRect(source, &zoom, sourceWidth, sourceHeight, destinationWidth, destinationHeight);
    } else {
        // Example: a 720x576 picture in an 800x600 window, not folded, has aspect height 576. Then
        // fitWidth = 720*600/576 = 750 and fitHeight = 640. Since 750 < 800, each side margin is
        // 25 and destination is {25, 0, 775, 600}, which AlignRectEven turns into {26, 0, 774,
        // 600}. Folded, the aspect height is 480, fitWidth 900 no longer fits, and the top margin
        // is (600 - 533) / 2 = 33.
        const LONG aspectHeight = AspectHeight(sourceWidth, sourceHeight, foldPalHeights != FALSE);
        LONG fitWidth = MulDivTrunc(sourceWidth, destinationHeight, aspectHeight);
        LONG fitHeight = MulDivTrunc(destinationWidth, aspectHeight, sourceWidth);
        // An extreme aspect must not round the picture away entirely.
        if (sourceWidth > 0 && aspectHeight > 0) {
            if (destinationWidth > 0)
                fitWidth = std::max<LONG>(fitWidth, 1);
            if (destinationHeight > 0)
                fitHeight = std::max<LONG>(fitHeight, 1);
        }
        LONG sideMargin = 0;
        LONG topMargin = 0;
        // The picture gets bars either at the sides or above and below, never both.
        if (fitWidth < destinationWidth)
            sideMargin = (destinationWidth - fitWidth) / 2;
        else
            topMargin = (destinationHeight - fitHeight) / 2;
        *destination =
            RECT{sideMargin, topMargin, destinationWidth - sideMargin, destinationHeight - topMargin};

        if (IsEmpty(zoom)) {
            *source = RECT{0, 0, sourceWidth, sourceHeight};
        } else {
            // visible is the part of the zoom region that lies over the picture, in window
            // coordinates.
            RECT visible{std::max(destination->left, zoom.left), std::max(destination->top, zoom.top),
                         std::min(destination->right, zoom.right),
                         std::min(destination->bottom, zoom.bottom)};
            if (IsEmpty(visible))
                visible = RECT{0, 0, 0, 0};

            RECT inZoom = visible;
            // inZoom is visible relative to the zoom's corner. Scaling it by window size over zoom
            // size spreads the zoomed area over the whole window.
            OffsetRectBy(&inZoom, zoom.left, zoom.top);
            ScaleRect(destination, &inZoom, destinationWidth, destinationHeight, zoom.right - zoom.left,
                      zoom.bottom - zoom.top);

            RECT inPicture = visible;
            // inPicture is visible relative to the picture's corner inside the margins. It is
            // scaled from the picture's on-screen size to the source size, so it names the source
            // pixels seen in the zoom.
            OffsetRectBy(&inPicture, sideMargin, topMargin);
            ScaleRect(source, &inPicture, sourceWidth, sourceHeight, destinationWidth - 2 * sideMargin,
                      destinationHeight - 2 * topMargin);
            // Mirrors the rows within the picture height: with height 576, rows 0..100 become
            // 476..576.
            if (flipSource) {
                const LONG top = source->top;
                source->top = sourceHeight - source->bottom;
                source->bottom = sourceHeight - top;
            }
        }
        // Negated offsets make OffsetRectBy add the saved placement offset back.
        OffsetRectBy(destination, -offsetX, -offsetY);
    }

    // A null region passes through here too; AlignRectEven ignores null.
    AlignRectEven(destination);
    AlignRectEven(source);
    AlignRectEven(region);
}

void AlignRectEven(RECT* rect)
{
    if (rect == nullptr)
        return;
    // Right and bottom are rounded down, and left and top up, to even values; left then moves 2
    // further when the width is 2 mod 4. For example, {25, 3, 775, 601} becomes left 26, top 4,
    // right 774, bottom 600, and the width 748 is already a multiple of 4.
    rect->right &= ~LONG{1};
    rect->bottom &= ~LONG{1};
    if (rect->left & 1)
        rect->left += 1;
    if (rect->top & 1)
        rect->top += 1;
    if ((rect->right - rect->left) % 4 != 0)
        rect->left += 2;
    // Too small to keep: empty at the right edge rather than inverted.
    rect->left = std::min(rect->left, rect->right);
    rect->top = std::min(rect->top, rect->bottom);
}

void FlipRectVertically(RECT* rect, LONG height)
{
    if (rect == nullptr)
        return;
    const LONG top = rect->top;
    const LONG bottom = rect->bottom;
    // Each edge becomes height minus the opposite edge. With height 576, top 10 and bottom 100
    // become 476 and 566; results outside 0..height are clamped.
    rect->top = std::max<LONG>(0, std::min<LONG>(height, height - bottom));
    rect->bottom = std::max<LONG>(0, std::min<LONG>(height, height - top));
}

void FitRectToAspect(RECT* rect, LONG sourceWidth, LONG sourceHeight)
{
    if (rect == nullptr)
        return;
    const LONG w = rect->right - rect->left;
    const LONG h = rect->bottom - rect->top;
    LONG effectiveHeight = sourceHeight;
    // For example, a 704x240 picture is fitted as if it were 704x480.
    if ((sourceWidth == 704 || sourceWidth == 960) && (sourceHeight == 240 || sourceHeight == 288))
        effectiveHeight = sourceHeight * 2;
    // Example: an 800x600 rectangle for a 704x240 picture gives fitHeight = 800*480/704 = 545 and
    // fitWidth = 600*704/480 = 880. Since 880 is not below 800, the height is cut: top moves down
    // by 27 and bottom becomes top + 545.
    LONG fitHeight = MulDivTrunc(w, effectiveHeight, sourceWidth);
    LONG fitWidth = MulDivTrunc(h, sourceWidth, effectiveHeight);
    // An extreme aspect must not round a visible rectangle away entirely.
    if (w > 0 && h > 0 && sourceWidth > 0 && effectiveHeight > 0) {
        fitHeight = std::max<LONG>(fitHeight, 1);
        fitWidth = std::max<LONG>(fitWidth, 1);
    }
    if (fitWidth < w) {
        rect->left += (w - fitWidth) / 2;
        rect->right = rect->left + fitWidth;
    } else {
        rect->top += (h - fitHeight) / 2;
        rect->bottom = rect->top + fitHeight;
    }
}

int DrawDIBLetterboxed(HDC dc, const void* bits, const BITMAPINFOHEADER* header, const RECT* destination,
                       const RECT* source, LONG fullWidth, LONG fullHeight, BOOL bordersOff,
                       BOOL flipDestination)
{
    if (header == nullptr || destination == nullptr || source == nullptr)
        return 0;
    const RECT dst = *destination;
    // The four strips overlap at the corners; together they cover everything in (0, 0, fullWidth,
    // fullHeight) outside dst.
    if (!bordersOff) {
        HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        if (dst.left > 0) {
            const RECT r{0, 0, dst.left, fullHeight};
            FillRect(dc, &r, black);
        }
        if (dst.top > 0) {
            const RECT r{0, 0, fullWidth, dst.top};
            FillRect(dc, &r, black);
        }
        if (dst.right < fullWidth) {
            const RECT r{dst.right, 0, fullWidth, fullHeight};
            FillRect(dc, &r, black);
        }
        if (dst.bottom < fullHeight) {
            const RECT r{0, dst.bottom, fullWidth, fullHeight};
            FillRect(dc, &r, black);
        }
    }
    // COLORONCOLOR drops rows and columns when shrinking rather than blending them.
    SetStretchBltMode(dc, COLORONCOLOR);

    // StretchDIBits reads rows padded to 4 bytes; pad tightly packed 24-bit rows first.
    const void* rows = bits;
    void* padded = nullptr;
    // Example: width 350 gives 1050-byte tight rows and a 1052-byte stride. The copy is skipped
    // when biSizeImage already equals 1052 times the height. The height is the magnitude of
    // biHeight, so top-down bitmaps are handled too.
    if (bits != nullptr && header->biBitCount == 24 && header->biWidth > 0) {
        const size_t width = static_cast<size_t>(header->biWidth);
        const size_t height = static_cast<size_t>(header->biHeight < 0 ? -int64_t{header->biHeight}
                                                                       : int64_t{header->biHeight});
        const size_t tight = width * 3;
        const size_t stride = (tight + 3) & ~size_t{3};
        if (tight != stride && header->biSizeImage != stride * height && height > 0) {
            padded = MemAllocate(stride * height, TRUE);
            // If the copy cannot be allocated, nothing is drawn and 0 is returned, though any
            // borders have already been painted.
            if (padded == nullptr)
                return 0;
            for (size_t y = 0; y < height; ++y)
                std::memcpy(static_cast<BYTE*>(padded) + y * stride,
                            static_cast<const BYTE*>(bits) + y * tight, tight);
            rows = padded;
        }
    }

    // A flipped draw starts at the bottom edge with a negative height, which StretchDIBits draws
    // mirrored.
    const int y = flipDestination ? dst.bottom : dst.top;
    const int height = flipDestination ? dst.top - dst.bottom : dst.bottom - dst.top;
    const int result = StretchDIBits(dc, dst.left, y, dst.right - dst.left, height, source->left, source->top,
                                     source->right - source->left, source->bottom - source->top, rows,
                                     reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS, SRCCOPY);
    MemFree(padded);
    return result;
}
