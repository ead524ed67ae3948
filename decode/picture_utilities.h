// Picture primitives shared by the post-processing chain, the decoder classes, the view engine and
// the renderer: colour conversion between planar 4:2:0 and packed formats (ITU-R BT.601, studio
// range), resizing of planar pictures, a mosaic filter, a CPU-feature probe, and the block-change
// helpers of the recorder's motion detection.
//
// A planar 4:2:0 picture of width w and height h is one buffer: the first plane (w x h) at offset 0,
// the second (w/2 x h/2) at w*h, the third at w*h*5/4. Pictures in this system are YV12: Y, then V,
// then U. All the conversions below read and write that order. Widths and heights are expected to be
// even; a zero or negative size does nothing and, for the functions with a result, returns FALSE.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>

// CPU features read once per process (CPUID leaves 1 and 0x80000001) by a static initialiser.
class CCpuFeatures {
public:
    // The process-wide probe.
    static const CCpuFeatures& Get();

    // SSE, or the AMD extensions to MMX: the "MMX-class" vector paths.
    bool HasMmxClass() const noexcept { return m_mmxClass; }
    // Leaf 1, EDX bit 26.
    bool HasSse2() const noexcept { return m_sse2; }

    CCpuFeatures();

private:
    bool m_mmxClass = false;
    bool m_sse2 = false;
};

// ---- colour conversion -------------------------------------------------------------------------

// Packed 24-bit BGR (rows of width * 3 bytes, top row first) to planar YV12. With flip each of the
// three planes is mirrored top to bottom afterwards (a bottom-up source gives a top-down picture).
void ConvertBGR24ToYUV420(int width, int height, const BYTE* bgr, BYTE* destination, BOOL flip);

// Planar YV12 to packed 24-bit BGR. Rows are destinationStride bytes apart (0: width * 3, tightly
// packed); padding bytes past width * 3 are set to 0. With flip the bottom picture row comes first.
void ConvertYUV420ToBGR24(int width, int height, const BYTE* yuv, BYTE* destination, BOOL flip,
                          int destinationStride = 0);

// Planar YV12 to packed 4:2:2 YUY2 (Y0 U Y1 V) with rows destinationStep bytes apart (at least
// width * 2). Each chroma row serves two picture rows.
void ConvertYUV420ToYUY2(int width, int height, BYTE* destination, const BYTE* source, int destinationStep);

// Planar YV12 to packed 4:2:2 UYVY (U Y0 V Y1) with rows step bytes apart (at least width * 2).
void ConvertYUV420ToPacked(int width, int height, BYTE* destination, const BYTE* source, int step);

// Packed 4:2:2 UYVY (rows of width * 2 bytes) to planar YV12; the chroma of each row pair is averaged.
void ConvertPackedToYUV420(int width, int height, const BYTE* packed, BYTE* destination);

// Packed 4:2:2 YUY2 (rows of width * 2 bytes) to planar YV12; the chroma of odd rows is dropped.
void ConvertYUY2ToYUV420(int width, int height, const BYTE* packed, BYTE* destination);

// Byte orders of packed 4:2:2 for ConvertPackedToYUV420Fixed.
enum PackedByteOrder {
    kPackedUYVY = 0, // U Y0 V Y1
    kPackedYUY2 = 1, // Y0 U Y1 V
    kPackedYVYU = 2, // Y0 V Y1 U
};

// As ConvertPackedToYUV420 / ConvertYUY2ToYUV420 (odd-row chroma dropped) for the given byte order,
// and as ConvertBGR24ToYUV420. For heights of exactly 128, 368 or 608 rows the last 8 luma rows are
// then set to 0 and the matching 4 chroma rows of each chroma plane to 128.
void ConvertPackedToYUV420Fixed(int width, int height, const BYTE* packed, BYTE* destination,
                                PackedByteOrder order);
void ConvertBGR24ToYUV420Fixed(int width, int height, const BYTE* bgr, BYTE* destination, BOOL flip);

// ---- resizing ----------------------------------------------------------------------------------

// Resizes a YV12 picture into a newWidth x newHeight YV12 destination (sizes even):
// - swap: the source's second and third planes are exchanged on the way (V <-> U);
// - same size: the planes are copied;
// - otherwise the target rectangle is ComputeVideoRects of the source size in the new size (keeping
//   the aspect, foldPalHeights as given), each coordinate rounded down to even;
// - without fit each plane is resized to the whole new size;
// - with fit and a left margin the columns left and right of the rectangle are filled (Y 0,
//   chroma 128) and the picture is resized into the rectangle's columns; with fit and no left margin
//   the bands above and below are filled likewise and the picture goes into the rectangle's rows.
// Planes are resized by ResizePlane. FALSE for null buffers or sizes below 2 x 2.
BOOL ResizeYV12(const BYTE* source, int width, int height, BYTE* destination, int newWidth, int newHeight,
                BOOL fit, BOOL fold, BOOL swap);

// Resizes one plane. width, height, step, newWidth, newHeight and newStep are luma sizes; for a
// chroma plane (planeIndex above 0) every one of them is halved. Nearest neighbour, or super-sampling
// (area averaging) when the source has at least 2500 rows and the "ResizeSuperInter" setting of the
// recorder root key (DWORD, default 1, read on every call) is not 0. FALSE when a size is below 1.
BOOL ResizePlane(int planeIndex, const BYTE* source, int width, int height, int step, BYTE* destination,
                 int newWidth, int newHeight, int newStep);

// True when ResizePlane would use super-sampling for a source of that many rows (reads the setting).
bool ResizePlaneUsesSuperSampling(int sourceHeight);

// Copies (when the rectangle has the new size) or resizes (ScalePlaneBilinear) the source
// rectangle of all three planes of a YV12 picture into a newWidth x newHeight YV12 destination. The
// rectangle is clamped to the picture and snapped to even coordinates; FALSE when nothing of it is
// left.
BOOL CropResizeYV12(const BYTE* source, int width, int height, const RECT* sourceRect, BYTE* destination,
                    int newWidth, int newHeight);
// The same for a source given plane by plane (Y, V, U, each with its own row stride).
BOOL CropResizeYV12Planes(const BYTE* const planes[3], const int strides[3], int width, int height,
                          const RECT* sourceRect, BYTE* destination, int newWidth, int newHeight);

// Resizes a width x height YV12 picture with linear interpolation into the area (areaX, areaY,
// areaWidth x areaHeight) of a larger destinationWidth x destinationHeight YV12 picture; with
// withChroma also its two chroma planes into the matching half-size areas. FALSE (nothing drawn)
// when the area is empty or does not lie within the destination.
BOOL ResizeYV12Planes(const BYTE* source, int width, int height, BYTE* destination, int areaWidth,
                      int areaHeight, int areaX, int areaY, int destinationWidth, int destinationHeight,
                      BOOL withChroma);

// Pixelates rect of a YV12 picture: the rectangle is clamped to the picture; in the luma plane, in
// bands of 24 rows from its top edge, each block of 24 columns from its left edge takes the value of
// its top-left pixel; blocks narrower than 2 columns or bands shorter than 2 rows stay unchanged.
// The chroma planes likewise with the rectangle halved and 12 x 12 blocks.
void ApplyMosaic(BYTE* picture, int width, int height, const RECT& rect);

// ---- block-change helpers (recorder-side motion detection) --------------------------------------

// Bordered frames used by DetectMaskedChange: rows of width + 64 bytes (32 border columns each side)
// after a 48-byte lead-in, so that pixel (x, y) lies at 48 + y * (width + 64) + 32 + x.
inline constexpr int kBorderedFrameColumns = 32;
inline constexpr int kBorderedFrameLeadIn = 48;
inline size_t BorderedFrameOffset(int width, int x, int y)
{
    return static_cast<size_t>(kBorderedFrameLeadIn) +
           static_cast<size_t>(y) * static_cast<size_t>(width + 2 * kBorderedFrameColumns) +
           static_cast<size_t>(kBorderedFrameColumns + x);
}

// For each blockSize x blockSize block of a bordered change frame (non-zero = changed pixel) sets
// flags[block] to 1 when a changed pixel lies where the plain width x height mask exceeds 80, else 0.
// Blocks are numbered row by row; returns the number flagged.
int DetectMaskedChange(const BYTE* borderedChange, const BYTE* mask, int width, int height, int blockSize,
                       BYTE* flags);

// For each block of blockLength bytes of two pictures of length bytes, flags[block] = 1 when any byte
// differs by more than the low byte of threshold. A short last block counts. Returns the number flagged.
int DetectByteChange(const BYTE* current, const BYTE* previous, size_t length, size_t blockLength,
                     DWORD threshold, BYTE* flags);

// mask[i] = 0xFF where |current[i] - previous[i]| exceeds threshold + 12, else 0; the mask is then
// copied into maskPlane when that is not null.
void BuildChangeMask(const BYTE* current, const BYTE* previous, size_t length, int threshold, BYTE* mask,
                     BYTE* maskPlane);

// Per 16 x 16 macroblock of two width x height planes: the largest sum of absolute differences of
// its sixteen 4 x 4 blocks, divided by 16; flags[macroblock] = 1 when that reaches threshold.
// Returns the number flagged.
int DetectBlockSad(const BYTE* current, const BYTE* reference, int width, int height, int step, int threshold,
                   BYTE* flags);

// Per macroblock of six 8 x 8 blocks of 16-bit transform coefficients (384 values, 768 bytes):
// flagged when, in any of its four luma blocks, one of the 16 low-frequency coefficients (top-left
// 4 x 4) differs from the reference by at least limits[row * 4 + column]. Returns the number flagged.
int DetectCoefficientChange(const int16_t* current, const int16_t* reference, int macroblockCount,
                            const int16_t limits[16], BYTE* flags);

// Per record of two (four) 16-bit values: flagged when any value differs by at least threshold.
int DetectPairChange(const int16_t* current, const int16_t* reference, int recordCount, int threshold,
                     BYTE* flags);
int DetectQuadChange(const int16_t* current, const int16_t* reference, int recordCount, int threshold,
                     BYTE* flags);

// For each macroblock index of the list (numbered row by row in a width-wide plane of 16 x 16
// macroblocks), the means of its sixteen 4 x 4 blocks (sum / 16, 255 when the sum reaches 4096)
// into averages[16 * i ...]. Indices outside the plane give 0s.
void AverageBlocks4x4(const BYTE* plane, int width, int height, int step, const int* macroblocks, int count,
                      BYTE* averages);

// One frame of change detection: BuildChangeMask over the luma, DetectByteChange over the luma and
// (withChroma) over each chroma plane with a quarter of the length, then DetectMaskedChange of the
// bordered change frame. Each flag array must hold one byte per block; returns the luma blocks flagged.
struct FrameChangeInput {
    const BYTE* current = nullptr;  // YV12, width x height
    const BYTE* previous = nullptr; // YV12, width x height
    int width = 0;
    int height = 0;
    int threshold = 0;
    size_t blockLength = 256;
    BOOL withChroma = FALSE;
    BYTE* changeMask = nullptr;     // width * height bytes
    BYTE* borderedChange = nullptr; // bordered frame the mask is copied into (may be null)
    const BYTE* regionMask = nullptr;
    int maskBlockSize = 16;
};
struct FrameChangeOutput {
    BYTE* lumaFlags = nullptr;
    BYTE* chromaFlags[2] = {nullptr, nullptr};
    BYTE* maskedFlags = nullptr;
};
int DetectFrameChanges(const FrameChangeInput& input, const FrameChangeOutput& output);

// Two-threshold temporal smoothing of packed 4:2:2 rows (width pixels, width * 2 bytes each, step
// bytes apart) between two frames: where a byte differs by at most lowThreshold both take the
// rounded mean; up to highThreshold both take (3 * current + previous + 2) / 4; above it both take
// the current value.
void BlendTemporal(BYTE* current, BYTE* previous, int width, int height, int step, int lowThreshold,
                   int highThreshold);

// BlendTemporal with thresholds strength and 2 * strength when the vector path exists and strength
// is above 0; otherwise previous becomes a copy of current.
void FilterTemporal(BYTE* current, BYTE* previous, int width, int height, int step, int strength);

// q[i] = max(q[i], p[i]) for i below length.
void MaxBytes(BYTE* q, const BYTE* p, size_t length);
