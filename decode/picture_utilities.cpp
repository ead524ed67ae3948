/*
 * Helpers for planar 4:2:0 pictures held in one buffer: the luma plane comes first, then two (w/2)
 * x (h/2) chroma planes. The conversions pass the plane at layout.third to libyuv as U and the
 * plane at layout.second as V, so the second plane holds V. The file converts to and from BGR24
 * and packed 4:2:2, resizes and crops with optional black bars, and pixelates a rectangle. Its
 * block-change detectors compare a frame with an earlier one, write one flag byte per block and
 * return the number of flagged blocks. DetectFrameChanges chains BuildChangeMask, DetectByteChange
 * and DetectMaskedChange over one frame. CCpuFeatures probes the CPU once, and FilterTemporal
 * chooses between blending and copying from the result.
 */
#include "decode/picture_utilities.h"

#include "core/settings_key.h"
#include "decode/plane_scaling.h"
#include "decode/video_placement.h"

#include <libyuv.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace {

// Offsets of the planes of a w x h planar 4:2:0 picture. For even sizes the third plane starts at
// w * h * 5 / 4; odd sizes keep every plane inside w * h * 3 / 2 bytes.
struct PlaneLayout {
    int width;
    int height;
    int chromaWidth;
    int chromaHeight;
    size_t second;
    size_t third;
};

// Chroma sizes round down. For 720x480, second = 345600 and third = 432000. For 5x3 the chroma
// planes are 2x1, so third = 17 and the picture ends at 19 bytes.
PlaneLayout LayoutOf(int width, int height)
{
    PlaneLayout layout{width, height, width / 2, height / 2, 0, 0};
    layout.second = static_cast<size_t>(width) * static_cast<size_t>(height);
    layout.third =
        layout.second + static_cast<size_t>(layout.chromaWidth) * static_cast<size_t>(layout.chromaHeight);
    return layout;
}

bool SizeUsable(int width, int height)
{
    // Below 2 in either direction, a chroma plane would have no samples.
    return width >= 2 && height >= 2;
}

// Blanks the last 8 luma rows and the matching 4 rows of each chroma plane of a picture whose height
// is one of the padded coded heights.
void BlankPaddedRows(int width, int height, BYTE* destination)
{
    // Any other height leaves the picture unchanged.
    if (height != 128 && height != 368 && height != 608) {
        return;
    }
    PlaneLayout l = LayoutOf(width, height);
    // Luma rows are set to 0 and chroma rows to 128, the middle of the 8-bit chroma range.
    std::memset(destination + static_cast<size_t>(height - 8) * width, 0, static_cast<size_t>(8) * width);
    for (size_t plane : {l.second, l.third}) {
        std::memset(destination + plane + static_cast<size_t>(l.chromaHeight - 4) * l.chromaWidth, 128,
                    static_cast<size_t>(4) * l.chromaWidth);
    }
}

// Packed 4:2:2 to YV12 keeping the chroma of even rows. yOffset, uOffset and vOffset locate the
// samples inside each 4-byte group of two pixels.
void PackedToYV12DropOdd(int width, int height, const BYTE* packed, BYTE* destination, int y0, int u, int y1,
                         int v)
{
    // The destination's second plane takes V and its third takes U, matching the libyuv-based
    // converters.
    PlaneLayout l = LayoutOf(width, height);
    BYTE* dy = destination;
    BYTE* dv = destination + l.second;
    BYTE* du = destination + l.third;
    const size_t srcStep = static_cast<size_t>(width) * 2;
    for (int row = 0; row < height; ++row) {
        const BYTE* s = packed + row * srcStep;
        BYTE* yRow = dy + static_cast<size_t>(row) * width;
        // The row / 2 test guards odd heights. With height 5 there are 2 chroma rows, so row 4
        // would index a third chroma row and is skipped.
        const bool chromaRow = (row % 2) == 0 && row / 2 < l.chromaHeight;
        BYTE* uRow = du + static_cast<size_t>(row / 2) * l.chromaWidth;
        BYTE* vRow = dv + static_cast<size_t>(row / 2) * l.chromaWidth;
        // Only width / 2 pixel pairs are read, so with an odd width the last luma column is left
        // unwritten.
        for (int pair = 0; pair < width / 2; ++pair) {
            const BYTE* g = s + pair * 4;
            yRow[2 * pair] = g[y0];
            yRow[2 * pair + 1] = g[y1];
            if (chromaRow) {
                uRow[pair] = g[u];
                vRow[pair] = g[v];
            }
        }
    }
}

void ScaleOnePlane(const BYTE* source, int sourceStep, int width, int height, BYTE* destination,
                   int destinationStep, int newWidth, int newHeight, libyuv::FilterMode filter)
{
    // Same sizes take the plain copy, whatever filter was asked for.
    if (width == newWidth && height == newHeight) {
        libyuv::CopyPlane(source, sourceStep, destination, destinationStep, width, height);
        return;
    }
    libyuv::ScalePlane(source, sourceStep, width, height, destination, destinationStep, newWidth, newHeight,
                       filter);
}

void FillRect(BYTE* plane, int step, int x, int y, int width, int height, BYTE value)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    // Nothing is drawn for an empty or negative size. x and y must already lie inside the plane.
    libyuv::SetPlane(plane + static_cast<size_t>(y) * step + x, step, width, height, value);
}

void MosaicPlane(BYTE* plane, int step, int left, int top, int right, int bottom, int block)
{
    // Each block becomes the value of its top-left sample. The first row of the band is filled
    // block by block, and that row is then copied down to the band's other rows.
    for (int bandTop = top; bandTop < bottom; bandTop += block) {
        const int bandRows = std::min(block, bottom - bandTop);
        // A band of one row stays as it is, and so does a block of one column (see blockColumns
        // below).
        if (bandRows < 2) {
            continue;
        }
        BYTE* first = plane + static_cast<size_t>(bandTop) * step;
        bool any = false;
        for (int blockLeft = left; blockLeft < right; blockLeft += block) {
            const int blockColumns = std::min(block, right - blockLeft);
            if (blockColumns < 2) {
                continue;
            }
            std::memset(first + blockLeft + 1, first[blockLeft], static_cast<size_t>(blockColumns - 1));
            any = true;
        }
        // When every block in the band is a single column, the first row was not changed, so there
        // is nothing to copy down.
        if (!any) {
            continue;
        }
        for (int r = 1; r < bandRows; ++r) {
            BYTE* row = first + static_cast<size_t>(r) * step;
            for (int blockLeft = left; blockLeft < right; blockLeft += block) {
                const int blockColumns = std::min(block, right - blockLeft);
                if (blockColumns >= 2) {
                    std::memcpy(row + blockLeft, first + blockLeft, static_cast<size_t>(blockColumns));
                }
            }
        }
    }
}

} // namespace

// ---- CCpuFeatures ------------------------------------------------------------------------------

CCpuFeatures::CCpuFeatures()
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        m_sse2 = (edx & (1u << 26)) != 0;
        m_mmxClass = (edx & (1u << 25)) != 0; // SSE
    }
    if (__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) {
        m_mmxClass = m_mmxClass || (edx & (1u << 22)) != 0; // AMD extensions to MMX
    }
#endif
}

const CCpuFeatures& CCpuFeatures::Get()
{
    // The function-local static is built once, on first use, and C++11 makes that start
    // thread-safe.
    static const CCpuFeatures features;
    return features;
}

namespace {
// Probes at start-up, so that no picture path pays for the first CPUID.
[[maybe_unused]] const CCpuFeatures& g_cpuFeatures = CCpuFeatures::Get();
} // namespace

// ---- colour conversion -------------------------------------------------------------------------

void ConvertBGR24ToYUV420(int width, int height, const BYTE* bgr, BYTE* destination, BOOL flip)
{
    // Null buffers and empty sizes leave the destination untouched.
    if (width <= 0 || height <= 0 || bgr == nullptr || destination == nullptr) {
        return;
    }
    // In the call below, U goes to the plane at third and V to the plane at second. A negative
    // height makes libyuv read the rows upward.
    PlaneLayout l = LayoutOf(width, height);
    // Reading the source bottom row first is the same as mirroring the three planes afterwards.
    libyuv::RGB24ToI420(bgr, width * 3, destination, width, destination + l.third, l.chromaWidth,
                        destination + l.second, l.chromaWidth, width, flip ? -height : height);
}

void ConvertYUV420ToBGR24(int width, int height, const BYTE* yuv, BYTE* destination, BOOL flip,
                          int destinationStride)
{
    if (width <= 0 || height <= 0 || yuv == nullptr || destination == nullptr) {
        return;
    }
    const int rowBytes = width * 3;
    // A stride shorter than a packed row is raised to width * 3.
    const int stride = destinationStride > rowBytes ? destinationStride : rowBytes;
    PlaneLayout l = LayoutOf(width, height);
    libyuv::I420ToRGB24(yuv, width, yuv + l.third, l.chromaWidth, yuv + l.second, l.chromaWidth, destination,
                        stride, width, flip ? -height : height);
    // The bytes past each row's pixels are zeroed, so the padding of a wider stride holds no stale
    // data.
    if (stride > rowBytes) {
        for (int row = 0; row < height; ++row) {
            std::memset(destination + static_cast<size_t>(row) * stride + rowBytes, 0,
                        static_cast<size_t>(stride - rowBytes));
        }
    }
}

void ConvertYUV420ToYUY2(int width, int height, BYTE* destination, const BYTE* source, int destinationStep)
{
    // Each destination row needs width * 2 bytes, two bytes per pixel.
    if (width <= 0 || height <= 0 || source == nullptr || destination == nullptr ||
        destinationStep < width * 2) {
        return;
    }
    PlaneLayout l = LayoutOf(width, height);
    libyuv::I420ToYUY2(source, width, source + l.third, l.chromaWidth, source + l.second, l.chromaWidth,
                       destination, destinationStep, width, height);
}

void ConvertYUV420ToPacked(int width, int height, BYTE* destination, const BYTE* source, int step)
{
    if (width <= 0 || height <= 0 || source == nullptr || destination == nullptr || step < width * 2) {
        return;
    }
    PlaneLayout l = LayoutOf(width, height);
    // The packed output is UYVY, while ConvertYUV420ToYUY2 writes YUY2.
    libyuv::I420ToUYVY(source, width, source + l.third, l.chromaWidth, source + l.second, l.chromaWidth,
                       destination, step, width, height);
}

void ConvertPackedToYUV420(int width, int height, const BYTE* packed, BYTE* destination)
{
    if (width <= 0 || height <= 0 || packed == nullptr || destination == nullptr) {
        return;
    }
    PlaneLayout l = LayoutOf(width, height);
    // This is the reverse of ConvertYUV420ToPacked. It reads UYVY rows of width * 2 bytes.
    libyuv::UYVYToI420(packed, width * 2, destination, width, destination + l.third, l.chromaWidth,
                       destination + l.second, l.chromaWidth, width, height);
}

void ConvertYUY2ToYUV420(int width, int height, const BYTE* packed, BYTE* destination)
{
    if (width <= 0 || height <= 0 || packed == nullptr || destination == nullptr) {
        return;
    }
    // YUY2 holds the bytes Y0 U Y1 V. Unlike the libyuv paths, this one keeps the chroma of even
    // rows only.
    PackedToYV12DropOdd(width, height, packed, destination, 0, 1, 2, 3);
}

void ConvertPackedToYUV420Fixed(int width, int height, const BYTE* packed, BYTE* destination,
                                PackedByteOrder order)
{
    if (width <= 0 || height <= 0 || packed == nullptr || destination == nullptr) {
        return;
    }
    // The offsets follow each order's byte layout. UYVY holds U Y0 V Y1, and YVYU holds Y0 V Y1 U.
    // Any unknown order is read as YUY2.
    switch (order) {
    case kPackedUYVY:
        PackedToYV12DropOdd(width, height, packed, destination, 1, 0, 3, 2);
        break;
    case kPackedYVYU:
        PackedToYV12DropOdd(width, height, packed, destination, 0, 3, 2, 1);
        break;
    case kPackedYUY2:
    default:
        PackedToYV12DropOdd(width, height, packed, destination, 0, 1, 2, 3);
        break;
    }
    // BlankPaddedRows runs after the conversion, so it overwrites converted rows.
    BlankPaddedRows(width, height, destination);
}

void ConvertBGR24ToYUV420Fixed(int width, int height, const BYTE* bgr, BYTE* destination, BOOL flip)
{
    if (width <= 0 || height <= 0 || bgr == nullptr || destination == nullptr) {
        return;
    }
    ConvertBGR24ToYUV420(width, height, bgr, destination, flip);
    BlankPaddedRows(width, height, destination);
}

// ---- resizing ----------------------------------------------------------------------------------

bool ResizePlaneUsesSuperSampling(int sourceHeight)
{
    // Sources below 2500 rows never read the setting. The value under "ResizeSuperInter" is taken
    // as on when it is missing (default 1).
    if (sourceHeight < 2500) {
        return false;
    }
    CSettingsKey key(0, KEY_READ);
    return key.ReadDWord("ResizeSuperInter", 1) != 0;
}

BOOL ResizePlane(int planeIndex, const BYTE* source, int width, int height, int step, BYTE* destination,
                 int newWidth, int newHeight, int newStep)
{
    // The setting is read on every call, so that a change takes effect with the next picture.
    const bool super = ResizePlaneUsesSuperSampling(height);
    // Chroma planes halve every size and step, rounding down. A 721-wide luma plane, for example,
    // gives 360.
    if (planeIndex > 0) {
        width /= 2;
        height /= 2;
        step /= 2;
        newWidth /= 2;
        newHeight /= 2;
        newStep /= 2;
    }
    // Sizes are checked after halving, so a 1-pixel-high picture fails only for its chroma planes.
    if (source == nullptr || destination == nullptr || width < 1 || height < 1 || newWidth < 1 ||
        newHeight < 1 || step < width || newStep < newWidth) {
        return FALSE;
    }
    // A box filter is used when super-sampling is on, otherwise point sampling (kFilterNone).
    ScaleOnePlane(source, step, width, height, destination, newStep, newWidth, newHeight,
                  super ? libyuv::kFilterBox : libyuv::kFilterNone);
    return TRUE;
}

BOOL ResizeYV12(const BYTE* source, int width, int height, BYTE* destination, int newWidth, int newHeight,
                BOOL fit, BOOL fold, BOOL swap)
{
    if (source == nullptr || destination == nullptr || !SizeUsable(width, height) ||
        !SizeUsable(newWidth, newHeight)) {
        return FALSE;
    }
    const PlaneLayout s = LayoutOf(width, height);
    const PlaneLayout d = LayoutOf(newWidth, newHeight);
    // swap exchanges the two chroma planes of the source, so the output takes the other U/V order.
    const BYTE* srcSecond = source + (swap ? s.third : s.second);
    const BYTE* srcThird = source + (swap ? s.second : s.third);

    // For equal sizes the planes are copied whole. d.third - d.second is the size of one chroma
    // plane.
    if (width == newWidth && height == newHeight) {
        std::memcpy(destination, source, s.second);
        std::memcpy(destination + d.second, srcSecond, d.third - d.second);
        std::memcpy(destination + d.third, srcThird, d.third - d.second);
        return TRUE;
    }

    RECT target{0, 0, 0, 0};
    RECT sourceRect{0, 0, 0, 0};
    // The target rectangle comes from ComputeVideoRects. Its edges are rounded down to even
    // values, so the chroma offsets below land on whole samples.
    ComputeVideoRects(&target, &sourceRect, nullptr, width, height, newWidth, newHeight, TRUE, FALSE, fold);
    target.left &= ~1;
    target.top &= ~1;
    target.right &= ~1;
    target.bottom &= ~1;

    int x = 0, y = 0, w = newWidth, h = newHeight;
    // With fit, a target that starts right of 0 gets black bars left and right. Any other target
    // gets bars above and below. Luma bars are 0 and chroma bars are 128.
    if (fit && target.right > target.left && target.bottom > target.top) {
        if (target.left > 0) {
            x = target.left;
            w = std::min<int>(target.right, newWidth) - x;
            FillRect(destination, newWidth, 0, 0, x, newHeight, 0);
            FillRect(destination, newWidth, x + w, 0, newWidth - x - w, newHeight, 0);
            for (size_t plane : {d.second, d.third}) {
                FillRect(destination + plane, d.chromaWidth, 0, 0, x / 2, d.chromaHeight, 128);
                FillRect(destination + plane, d.chromaWidth, (x + w) / 2, 0, d.chromaWidth - (x + w) / 2,
                         d.chromaHeight, 128);
            }
        } else {
            y = std::max<int>(target.top, 0);
            h = std::min<int>(target.bottom, newHeight) - y;
            FillRect(destination, newWidth, 0, 0, newWidth, y, 0);
            FillRect(destination, newWidth, 0, y + h, newWidth, newHeight - y - h, 0);
            for (size_t plane : {d.second, d.third}) {
                FillRect(destination + plane, d.chromaWidth, 0, 0, d.chromaWidth, y / 2, 128);
                FillRect(destination + plane, d.chromaWidth, 0, (y + h) / 2, d.chromaWidth,
                         d.chromaHeight - (y + h) / 2, 128);
            }
        }
        // The bars are already drawn when an area too small to resize makes this return FALSE.
        if (w < 2 || h < 2) {
            return FALSE;
        }
    }

    BYTE* dy = destination + static_cast<size_t>(y) * newWidth + x;
    // The chroma offset uses the halved position of the area's top-left corner.
    const size_t chromaOffset = static_cast<size_t>(y / 2) * d.chromaWidth + x / 2;
    BOOL ok = ResizePlane(0, source, width, height, width, dy, w, h, newWidth);
    // ResizePlane is called before ok is read, so all three planes are resized even when an
    // earlier one failed.
    ok = ResizePlane(1, srcSecond, width, height, width, destination + d.second + chromaOffset, w, h,
                     newWidth) &&
         ok;
    ok = ResizePlane(2, srcThird, width, height, width, destination + d.third + chromaOffset, w, h,
                     newWidth) &&
         ok;
    return ok;
}

BOOL CropResizeYV12(const BYTE* source, int width, int height, const RECT* sourceRect, BYTE* destination,
                    int newWidth, int newHeight)
{
    // Builds the plane pointers and strides of a contiguous buffer, where the chroma strides are
    // width / 2.
    if (source == nullptr || !SizeUsable(width, height)) {
        return FALSE;
    }
    const PlaneLayout s = LayoutOf(width, height);
    const BYTE* const planes[3] = {source, source + s.second, source + s.third};
    const int strides[3] = {width, s.chromaWidth, s.chromaWidth};
    return CropResizeYV12Planes(planes, strides, width, height, sourceRect, destination, newWidth, newHeight);
}

BOOL CropResizeYV12Planes(const BYTE* const planes[3], const int strides[3], int width, int height,
                          const RECT* sourceRect, BYTE* destination, int newWidth, int newHeight)
{
    // The chroma strides must be at least width / 2.
    if (planes == nullptr || strides == nullptr || planes[0] == nullptr || planes[1] == nullptr ||
        planes[2] == nullptr || destination == nullptr || !SizeUsable(width, height) ||
        !SizeUsable(newWidth, newHeight) || strides[0] < width || strides[1] < width / 2 ||
        strides[2] < width / 2) {
        return FALSE;
    }
    RECT r = sourceRect != nullptr ? *sourceRect : RECT{0, 0, width, height};
    // The rectangle is clamped to the picture and each edge rounded down to even. For a 720x480
    // picture, {3, 5, 103, 85} becomes {2, 4, 102, 84}, a 100x80 area.
    r.left = std::clamp<LONG>(r.left, 0, width) & ~1;
    r.top = std::clamp<LONG>(r.top, 0, height) & ~1;
    r.right = std::clamp<LONG>(r.right, 0, width) & ~1;
    r.bottom = std::clamp<LONG>(r.bottom, 0, height) & ~1;
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    // A rectangle left with fewer than 2 columns or rows would give empty chroma, so it fails.
    if (w < 2 || h < 2) {
        return FALSE;
    }
    const PlaneLayout d = LayoutOf(newWidth, newHeight);
    // The whole destination is filled. The chroma planes scale the halved rectangle to the halved
    // output size.
    ScalePlaneBilinear(planes[0] + static_cast<size_t>(r.top) * strides[0] + r.left, strides[0], w, h,
                       destination, newWidth, newWidth, newHeight);
    ScalePlaneBilinear(planes[1] + static_cast<size_t>(r.top / 2) * strides[1] + r.left / 2, strides[1],
                       w / 2, h / 2, destination + d.second, d.chromaWidth, d.chromaWidth, d.chromaHeight);
    ScalePlaneBilinear(planes[2] + static_cast<size_t>(r.top / 2) * strides[2] + r.left / 2, strides[2],
                       w / 2, h / 2, destination + d.third, d.chromaWidth, d.chromaWidth, d.chromaHeight);
    return TRUE;
}

BOOL ResizeYV12Planes(const BYTE* source, int width, int height, BYTE* destination, int areaWidth,
                      int areaHeight, int areaX, int areaY, int destinationWidth, int destinationHeight,
                      BOOL withChroma)
{
    // The area must lie entirely inside the destination picture.
    if (source == nullptr || destination == nullptr || !SizeUsable(width, height) ||
        !SizeUsable(areaWidth, areaHeight) || areaX < 0 || areaY < 0 ||
        areaX + areaWidth > destinationWidth || areaY + areaHeight > destinationHeight) {
        return FALSE;
    }
    const PlaneLayout s = LayoutOf(width, height);
    const PlaneLayout d = LayoutOf(destinationWidth, destinationHeight);
    // Only the area is written. The rest of the destination keeps what it held.
    ScaleOnePlane(source, width, width, height,
                  destination + static_cast<size_t>(areaY) * destinationWidth + areaX, destinationWidth,
                  areaWidth, areaHeight, libyuv::kFilterBilinear);
    if (withChroma) {
        // The chroma area is clipped to the chroma plane. For odd area sizes it covers the halved
        // size rounded down.
        const int cw = std::min(areaWidth / 2, d.chromaWidth - areaX / 2);
        const int ch = std::min(areaHeight / 2, d.chromaHeight - areaY / 2);
        if (cw >= 1 && ch >= 1) {
            const size_t offset = static_cast<size_t>(areaY / 2) * d.chromaWidth + areaX / 2;
            ScaleOnePlane(source + s.second, s.chromaWidth, s.chromaWidth, s.chromaHeight,
                          destination + d.second + offset, d.chromaWidth, cw, ch, libyuv::kFilterBilinear);
            ScaleOnePlane(source + s.third, s.chromaWidth, s.chromaWidth, s.chromaHeight,
                          destination + d.third + offset, d.chromaWidth, cw, ch, libyuv::kFilterBilinear);
        }
    }
    return TRUE;
}

void ApplyMosaic(BYTE* picture, int width, int height, const RECT& rect)
{
    if (picture == nullptr || width <= 0 || height <= 0) {
        return;
    }
    // The rectangle is clamped to the picture. A rectangle that ends up empty changes nothing.
    const int left = std::clamp<LONG>(rect.left, 0, width);
    const int top = std::clamp<LONG>(rect.top, 0, height);
    const int right = std::clamp<LONG>(rect.right, 0, width);
    const int bottom = std::clamp<LONG>(rect.bottom, 0, height);
    if (right <= left || bottom <= top) {
        return;
    }
    const PlaneLayout l = LayoutOf(width, height);
    // Luma blocks are 24 samples and chroma blocks 12, so both cover the same picture area.
    MosaicPlane(picture, width, left, top, right, bottom, 24);
    for (size_t plane : {l.second, l.third}) {
        MosaicPlane(picture + plane, l.chromaWidth, left / 2, top / 2, std::min(right / 2, l.chromaWidth),
                    std::min(bottom / 2, l.chromaHeight), 12);
    }
}

// ---- block-change helpers ----------------------------------------------------------------------

int DetectMaskedChange(const BYTE* borderedChange, const BYTE* mask, int width, int height, int blockSize,
                       BYTE* flags)
{
    if (borderedChange == nullptr || mask == nullptr || flags == nullptr || width <= 0 || height <= 0 ||
        blockSize <= 0) {
        return 0;
    }
    // Edge blocks may be partial. flags needs columns * rows bytes, for example 3 x 2 for a 40x20
    // picture with 16-sample blocks.
    const int columns = (width + blockSize - 1) / blockSize;
    const int rows = (height + blockSize - 1) / blockSize;
    int count = 0;
    for (int by = 0; by < rows; ++by) {
        for (int bx = 0; bx < columns; ++bx) {
            BYTE flag = 0;
            // A block is flagged when any pixel shows a bordered change and a mask value above 80.
            // The !flag test ends the row loop at the first hit.
            for (int y = by * blockSize; y < std::min(height, (by + 1) * blockSize) && !flag; ++y) {
                for (int x = bx * blockSize; x < std::min(width, (bx + 1) * blockSize); ++x) {
                    if (borderedChange[BorderedFrameOffset(width, x, y)] != 0 &&
                        mask[static_cast<size_t>(y) * width + x] > 80) {
                        flag = 1;
                        break;
                    }
                }
            }
            flags[by * columns + bx] = flag;
            count += flag;
        }
    }
    return count;
}

int DetectByteChange(const BYTE* current, const BYTE* previous, size_t length, size_t blockLength,
                     DWORD threshold, BYTE* flags)
{
    if (current == nullptr || previous == nullptr || flags == nullptr || blockLength == 0) {
        return 0;
    }
    // Only the low byte of threshold counts, and a difference must exceed it. A threshold of
    // 0x10A, for example, acts as 10.
    const int limit = static_cast<int>(threshold & 0xFF);
    int count = 0;
    // The last block may be shorter than blockLength. flags needs length / blockLength entries,
    // rounded up.
    for (size_t block = 0, start = 0; start < length; ++block, start += blockLength) {
        const size_t end = std::min(length, start + blockLength);
        BYTE flag = 0;
        for (size_t i = start; i < end; ++i) {
            if (std::abs(current[i] - previous[i]) > limit) {
                flag = 1;
                break;
            }
        }
        flags[block] = flag;
        count += flag;
    }
    return count;
}

void BuildChangeMask(const BYTE* current, const BYTE* previous, size_t length, int threshold, BYTE* mask,
                     BYTE* maskPlane)
{
    if (current == nullptr || previous == nullptr || mask == nullptr) {
        return;
    }
    // The mask threshold is 12 above the one given. With threshold 8, a byte is set to 0xFF only
    // when the difference exceeds 20.
    const int limit = threshold + 12;
    for (size_t i = 0; i < length; ++i) {
        mask[i] = std::abs(current[i] - previous[i]) > limit ? 0xFF : 0;
    }
    if (maskPlane != nullptr) {
        std::memcpy(maskPlane, mask, length);
    }
}

int DetectBlockSad(const BYTE* current, const BYTE* reference, int width, int height, int step, int threshold,
                   BYTE* flags)
{
    if (current == nullptr || reference == nullptr || flags == nullptr || width < 16 || height < 16 ||
        step < width) {
        return 0;
    }
    // Only whole 16x16 macroblocks are tested, and leftover edge columns and rows are ignored.
    const int columns = width / 16;
    const int rows = height / 16;
    int count = 0;
    for (int my = 0; my < rows; ++my) {
        for (int mx = 0; mx < columns; ++mx) {
            int largest = 0;
            for (int by = 0; by < 4; ++by) {
                for (int bx = 0; bx < 4; ++bx) {
                    int sad = 0;
                    for (int y = 0; y < 4; ++y) {
                        const size_t row =
                            static_cast<size_t>(my * 16 + by * 4 + y) * step + mx * 16 + bx * 4;
                        for (int x = 0; x < 4; ++x) {
                            sad += std::abs(current[row + x] - reference[row + x]);
                        }
                    }
                    largest = std::max(largest, sad);
                }
            }
            // The largest SAD of the sixteen 4x4 sub-blocks, divided by 16, is the mean absolute
            // difference of that sub-block. A SAD of 160 gives 10, which flags the macroblock at
            // threshold 10.
            const BYTE flag = largest / 16 >= threshold ? 1 : 0;
            flags[my * columns + mx] = flag;
            count += flag;
        }
    }
    return count;
}

int DetectCoefficientChange(const int16_t* current, const int16_t* reference, int macroblockCount,
                            const int16_t limits[16], BYTE* flags)
{
    if (current == nullptr || reference == nullptr || limits == nullptr || flags == nullptr) {
        return 0;
    }
    int count = 0;
    for (int mb = 0; mb < macroblockCount; ++mb) {
        BYTE flag = 0;
        for (int block = 0; block < 4 && !flag; ++block) {
            // Each macroblock spans 384 values in blocks of 64 with rows of 8. Only the first four
            // blocks are tested, and only their top-left 4x4 values. For i = 5 the offset is 8 + 1
            // = 9, compared against limits[5].
            const size_t base = static_cast<size_t>(mb) * 384 + static_cast<size_t>(block) * 64;
            for (int i = 0; i < 16; ++i) {
                const size_t at = base + static_cast<size_t>(i / 4) * 8 + i % 4;
                if (std::abs(current[at] - reference[at]) >= limits[i]) {
                    flag = 1;
                    break;
                }
            }
        }
        flags[mb] = flag;
        count += flag;
    }
    return count;
}

namespace {
int DetectRecordChange(const int16_t* current, const int16_t* reference, int recordCount, int valuesPerRecord,
                       int threshold, BYTE* flags)
{
    if (current == nullptr || reference == nullptr || flags == nullptr) {
        return 0;
    }
    int count = 0;
    for (int r = 0; r < recordCount; ++r) {
        BYTE flag = 0;
        for (int v = 0; v < valuesPerRecord; ++v) {
            const size_t at = static_cast<size_t>(r) * valuesPerRecord + v;
            // A record is flagged when any of its values differs by at least threshold. Its
            // remaining values are skipped.
            if (std::abs(current[at] - reference[at]) >= threshold) {
                flag = 1;
                break;
            }
        }
        flags[r] = flag;
        count += flag;
    }
    return count;
}
} // namespace

int DetectPairChange(const int16_t* current, const int16_t* reference, int recordCount, int threshold,
                     BYTE* flags)
{
    return DetectRecordChange(current, reference, recordCount, 2, threshold, flags);
}

int DetectQuadChange(const int16_t* current, const int16_t* reference, int recordCount, int threshold,
                     BYTE* flags)
{
    return DetectRecordChange(current, reference, recordCount, 4, threshold, flags);
}

void AverageBlocks4x4(const BYTE* plane, int width, int height, int step, const int* macroblocks, int count,
                      BYTE* averages)
{
    if (plane == nullptr || macroblocks == nullptr || averages == nullptr || count <= 0) {
        return;
    }
    const int columns = width / 16;
    const int rows = height / 16;
    for (int i = 0; i < count; ++i) {
        BYTE* out = averages + static_cast<size_t>(i) * 16;
        const int mb = macroblocks[i];
        // A macroblock index outside the picture gives 16 zero averages rather than reading
        // outside the plane.
        if (columns <= 0 || mb < 0 || mb >= columns * rows) {
            std::memset(out, 0, 16);
            continue;
        }
        const int mx = mb % columns;
        const int my = mb / columns;
        for (int b = 0; b < 16; ++b) {
            int sum = 0;
            for (int y = 0; y < 4; ++y) {
                const BYTE* row =
                    plane + static_cast<size_t>(my * 16 + (b / 4) * 4 + y) * step + mx * 16 + (b % 4) * 4;
                sum += row[0] + row[1] + row[2] + row[3];
            }
            // Each 4x4 block gives one average, out[b], in raster order of the macroblock's
            // sixteen blocks.
            out[b] = sum >= 4096 ? 255 : static_cast<BYTE>(sum / 16);
        }
    }
}

int DetectFrameChanges(const FrameChangeInput& input, const FrameChangeOutput& output)
{
    if (input.current == nullptr || input.previous == nullptr || input.changeMask == nullptr ||
        output.lumaFlags == nullptr || input.width <= 0 || input.height <= 0 || input.blockLength == 0) {
        return 0;
    }
    // The mask and the byte flags cover only the luma plane. The return value counts luma blocks
    // only.
    const size_t lumaLength = static_cast<size_t>(input.width) * input.height;
    BuildChangeMask(input.current, input.previous, lumaLength, input.threshold, input.changeMask, nullptr);
    if (input.borderedChange != nullptr) {
        // The mask is copied row by row into the bordered layout that DetectMaskedChange reads.
        for (int y = 0; y < input.height; ++y) {
            std::memcpy(input.borderedChange + BorderedFrameOffset(input.width, 0, y),
                        input.changeMask + static_cast<size_t>(y) * input.width,
                        static_cast<size_t>(input.width));
        }
    }
    const int flagged = DetectByteChange(input.current, input.previous, lumaLength, input.blockLength,
                                         static_cast<DWORD>(input.threshold), output.lumaFlags);
    if (input.withChroma) {
        const PlaneLayout l = LayoutOf(input.width, input.height);
        const size_t chromaLength = l.third - l.second;
        // Chroma blocks are a quarter of the luma block length, but at least 1 byte.
        const size_t chromaBlock = std::max<size_t>(1, input.blockLength / 4);
        const size_t planes[2] = {l.second, l.third};
        for (int i = 0; i < 2; ++i) {
            if (output.chromaFlags[i] != nullptr) {
                DetectByteChange(input.current + planes[i], input.previous + planes[i], chromaLength,
                                 chromaBlock, static_cast<DWORD>(input.threshold), output.chromaFlags[i]);
            }
        }
    }
    // The masked flags are written only when the bordered buffer, the region mask and the output
    // are all given.
    if (input.borderedChange != nullptr && input.regionMask != nullptr && output.maskedFlags != nullptr) {
        DetectMaskedChange(input.borderedChange, input.regionMask, input.width, input.height,
                           input.maskBlockSize, output.maskedFlags);
    }
    return flagged;
}

void BlendTemporal(BYTE* current, BYTE* previous, int width, int height, int step, int lowThreshold,
                   int highThreshold)
{
    // Each row is width * 2 bytes. The rows of both buffers take the result, so the next call
    // compares against the output.
    if (current == nullptr || previous == nullptr || width <= 0 || height <= 0 || step < width * 2) {
        return;
    }
    for (int row = 0; row < height; ++row) {
        BYTE* c = current + static_cast<size_t>(row) * step;
        BYTE* p = previous + static_cast<size_t>(row) * step;
        for (int i = 0; i < width * 2; ++i) {
            const int d = std::abs(c[i] - p[i]);
            int value = c[i];
            // With c = 100, p = 104 and low 4, the value becomes 102. With a difference of 6 and
            // high 8, 3 * 100 + 104 + 2 = 406 gives 101. Larger differences keep the current byte.
            if (d <= lowThreshold) {
                value = (c[i] + p[i] + 1) / 2;
            } else if (d <= highThreshold) {
                value = (3 * c[i] + p[i] + 2) / 4;
            }
            c[i] = static_cast<BYTE>(value);
            p[i] = static_cast<BYTE>(value);
        }
    }
}

void FilterTemporal(BYTE* current, BYTE* previous, int width, int height, int step, int strength)
{
    if (current == nullptr || previous == nullptr || width <= 0 || height <= 0 || step < width * 2) {
        return;
    }
    // The blend uses strength as the low threshold and twice strength as the high one.
    if (strength > 0 && CCpuFeatures::Get().HasMmxClass()) {
        BlendTemporal(current, previous, width, height, step, strength, strength * 2);
        return;
    }
    // With no blend, the current rows are copied into previous, so the next frame is compared with
    // this one.
    for (int row = 0; row < height; ++row) {
        std::memcpy(previous + static_cast<size_t>(row) * step, current + static_cast<size_t>(row) * step,
                    static_cast<size_t>(width) * 2);
    }
}

void MaxBytes(BYTE* q, const BYTE* p, size_t length)
{
    if (q == nullptr || p == nullptr) {
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        // q keeps the larger byte of each pair.
        q[i] = std::max(q[i], p[i]);
    }
}
