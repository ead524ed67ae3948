/*
 * Runs a decoded planar 4:2:0 picture through a fixed order of optional steps (quadrant crop,
 * scaling, field doubling, brightness and contrast, motion zones, wide-image split, digital PTZ,
 * face mosaic, BGR conversion) and leaves the result in an owned output block. Every step reads
 * the picture through Current, which gives the decoder's bytes until some step has put the picture
 * into m_output (m_inOutput). Steps that change the size write into the spare block and hand it to
 * ReplaceOutput, which swaps the two blocks. Steps that work in place call EnsureOutput first.
 * m_outputHeader starts each frame as the decoder's header and carries the current size from step
 * to step.
 */
#include "decode/post_processing_chain.h"

#include "core/heap.h"
#include "decode/digital_ptz_view.h"
#include "decode/motion_zone_painter.h"
#include "decode/picture_utilities.h"
#include "decode/video_frame_header.h"
#include "platform/win32/module.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates the SSE2 and AVX2 straight-line paths of CByteMap; without it only the table path is
// built.
#define REELO_X86_VECTORS 1
#endif

namespace {

// Bytes of a width x height planar 4:2:0 picture: the luma plane and two (width/2 x height/2) chroma
// planes.
size_t PictureBytes(LONG width, LONG height)
{
    // Non-positive sizes give 0, so callers allocate and copy nothing. Odd sizes round the chroma
    // planes down: 7 x 5 gives 35 + 2 * 3 * 2 = 47 bytes.
    if (width <= 0 || height <= 0) {
        return 0;
    }
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(width / 2) * (height / 2);
}

// Copies a width x height area at (sourceX, sourceY) of a plane into a new plane at (destinationX,
// destinationY) after filling the new plane with border. The area is clipped to both planes.
void CopyWithBorder(const BYTE* source, int sourceWidth, int sourceHeight, int sourceX, int sourceY,
                    BYTE* destination, int destinationWidth, int destinationHeight, int destinationX,
                    int destinationY, int width, int height, BYTE border)
{
    // The whole destination plane gets the border before any clipping, so it is fully written even
    // when nothing is copied.
    std::memset(destination, border, static_cast<size_t>(destinationWidth) * destinationHeight);
    // Clipping to what is left of both planes: a 300-wide area taken at x 400 of a 640-wide plane
    // shrinks to 240.
    width = std::min({width, sourceWidth - sourceX, destinationWidth - destinationX});
    height = std::min({height, sourceHeight - sourceY, destinationHeight - destinationY});
    // A negative origin copies nothing and leaves only the border.
    if (width <= 0 || height <= 0 || sourceX < 0 || sourceY < 0 || destinationX < 0 || destinationY < 0) {
        return;
    }
    // Planes are tightly packed (the row step is the width), so each row is copied on its own.
    for (int row = 0; row < height; ++row) {
        std::memcpy(destination + static_cast<size_t>(destinationY + row) * destinationWidth + destinationX,
                    source + static_cast<size_t>(sourceY + row) * sourceWidth + sourceX,
                    static_cast<size_t>(width));
    }
}

// The face detector's export: work buffer, luma plane, width, height, row step, scale factor, minimum
// neighbours, minimum and maximum face size, landmarks switch. The result is a 32-bit face count
// followed by one record per face.
typedef int* (*FaceDetectProc)(unsigned char* work, unsigned char* luma, int width, int height, int step,
                               float scale, int minNeighbours, int minSize, int maxSize, int landmarks);

constexpr char kFaceDetectLibrary[] = "libfacedetect.dll";
constexpr char kFaceDetectExport[] = "?facedetect_multiview_reinforce@@YAPAHPAE0HHHMHHHH@Z";
// Size of the work buffer passed to the detector; it also bounds where MaskFaces reads the result.
constexpr size_t kFaceDetectWorkBytes = 0x20000;
// Distance between face records in the result; MaskFaces reads only the first four 16-bit fields
// of each.
constexpr size_t kFaceRecordBytes = 284;

// A byte map given by a 256-entry table, applied either through the table or, when the table is a
// clamped straight line, as that line in fixed point: table[v] == clamp((v * m + k) >> shift, 0, 255)
// for every v, checked entry by entry when the map is made, so that both ways give the same bytes.
class CByteMap {
public:
    // slopeHint: the slope the table was made with (any value; a poor hint only costs the vector path).
    CByteMap(const BYTE (&table)[256], double slopeHint) : m_table(table)
    {
        // The fit of the last few tables of this thread is kept: settings rarely change between frames.
        struct CachedFit {
            // A copy of the whole table is the cache key, so a hit means every entry is equal.
            BYTE table[256];
            bool valid;
            bool linear;
            int slope;
            int offset;
            int shift;
        };
        constexpr int kCached = 4;
        // thread_local: each thread has its own four slots, so no locking is needed.
        thread_local CachedFit cache[kCached] = {};
        thread_local int next = 0;
        // On a hit the stored fit is used and FindLine is skipped.
        for (const CachedFit& fit : cache) {
            if (fit.valid && std::memcmp(fit.table, table, sizeof fit.table) == 0) {
                m_linear = fit.linear;
                m_slope = fit.slope;
                m_offset = fit.offset;
                m_shift = fit.shift;
                return;
            }
        }
        // On a miss the fit is searched and stored in the next slot in turn (0, 1, 2, 3, 0, ...),
        // overwriting the oldest.
        m_linear = FindLine(slopeHint);
        CachedFit& fit = cache[next];
        // Round-robin slot index.
        next = (next + 1) % kCached;
        std::memcpy(fit.table, table, sizeof fit.table);
        fit.valid = true;
        fit.linear = m_linear;
        fit.slope = m_slope;
        fit.offset = m_offset;
        fit.shift = m_shift;
    }

    // destination may be source (in place).
    void Apply(const BYTE* source, BYTE* destination, size_t length) const
    {
        // done counts the bytes the vector path handled; the table does the rest. With AVX2 and
        // 100 bytes, 96 go through the vector path and 4 through the table; a table that is not a
        // line goes wholly through the table.
        size_t done = 0;
#ifdef REELO_X86_VECTORS
        if (m_linear) {
            done = HasAvx2() ? ApplyLineAvx2(source, destination, length)
                             : ApplyLineSse2(source, destination, length);
        }
#endif
        // Also the tail shorter than one vector step.
        ApplyTable(source + done, destination + done, length - done);
    }

private:
    // Checks all 256 entries with the same signed shift and clamp as the vector code, so a fit
    // that passes gives the table's bytes exactly.
    bool Matches(int m, int k, int shift) const
    {
        for (int v = 0; v < 256; ++v) {
            const int y = std::clamp((v * m + k) >> shift, 0, 255);
            if (y != m_table[v]) {
                return false;
            }
        }
        return true;
    }

    // Searches slopes near the table's own for an offset that fits every entry. Slope and offset must
    // be 16-bit values (the vector code multiplies and adds in 16-bit pairs).
    bool FindLine(double slopeHint)
    {
        // Without a usable hint, the table's slope from its unclamped part.
        int first = -1;
        // first and last are the lowest and highest inputs whose entries are not clamped (neither
        // 0 nor 255); both stay -1 for a table of only 0 and 255.
        int last = -1;
        for (int v = 0; v < 256; ++v) {
            if (m_table[v] > 0 && m_table[v] < 255) {
                if (first < 0) {
                    first = v;
                }
                last = v;
            }
        }
        double slope = 0.0;
        // The hint is used when finite with magnitude under 256; otherwise the slope between the
        // unclamped ends; otherwise 0, as for a constant table.
        if (std::isfinite(slopeHint) && std::fabs(slopeHint) < 256.0) {
            slope = slopeHint;
        } else if (first >= 0 && last > first) {
            slope = static_cast<double>(m_table[last] - m_table[first]) / (last - first);
        }
        // The finest shift is tried first. Contrast 1.5 gives centre 24576 at shift 14, which fits
        // 16 bits; contrast 3 gives 49152, out of range, so those candidates are skipped and shift
        // 13 gives 24576.
        for (int shift = 14; shift >= 0; --shift) {
            const double scale = static_cast<double>(1 << shift);
            const double centre = std::nearbyint(slope * scale);
            const int spread = 8;
            for (int d = 0; d <= 2 * spread; ++d) {
                // Candidates run centre, +1, -1, +2, -2, ... out to ±8: 17 slopes per shift.
                const double candidate = centre + ((d & 1) != 0 ? (d + 1) / 2 : -(d / 2));
                if (candidate < -32768.0 || candidate > 32767.0) {
                    continue;
                }
                const int m = static_cast<int>(candidate);
                // Offsets that put every entry into its interval.
                long low = -(1L << 30);
                long high = 1L << 30;
                for (int v = 0; v < 256 && low <= high; ++v) {
                    const long t = m_table[v];
                    const long vm = static_cast<long>(v) * m;
                    // An entry above 0 needs v * m + k >= t << shift; an entry of 0 sets no lower
                    // bound, since the clamp can produce it from any lower value.
                    if (t > 0) {
                        low = std::max(low, (t << shift) - vm);
                    }
                    // An entry below 255 needs v * m + k < (t + 1) << shift; 255 sets no upper
                    // bound, for the same reason.
                    if (t < 255) {
                        high = std::min(high, ((t + 1) << shift) - 1 - vm);
                    }
                }
                // k goes into a 16-bit lane of the vector factors.
                low = std::max(low, -32768L);
                high = std::min(high, 32767L);
                if (low <= high) {
                    // The middle of the range; Matches then checks it with the clamp included.
                    const int k = static_cast<int>(low + (high - low) / 2);
                    if (Matches(m, k, shift)) {
                        m_slope = m;
                        m_offset = k;
                        m_shift = shift;
                        return true;
                    }
                }
            }
        }
        // No fit: m_linear stays false and Apply uses only the table.
        return false;
    }

    void ApplyTable(const BYTE* source, BYTE* destination, size_t length) const
    {
        size_t i = 0;
        // Eight bytes per step through one 64-bit load and store; memcpy makes no alignment
        // assumption. In-place use works because all eight bytes are read before the store.
        for (; i + 8 <= length; i += 8) {
            uint64_t in;
            std::memcpy(&in, source + i, sizeof in);
            uint64_t out = 0;
            for (int b = 0; b < 8; ++b) {
                out |= static_cast<uint64_t>(m_table[(in >> (8 * b)) & 0xFF]) << (8 * b);
            }
            std::memcpy(destination + i, &out, sizeof out);
        }
        for (; i < length; ++i) {
            destination[i] = m_table[source[i]];
        }
    }

#ifdef REELO_X86_VECTORS
    static bool HasAvx2()
    {
        // Probed once per process and kept.
        static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
        return avx2;
    }

    // Each byte v becomes the 32-bit v * m + 1 * k (pairs of 16-bit lanes), shifted, and packed back
    // with signed then unsigned saturation, which is the clamp to 0..255.
    size_t ApplyLineSse2(const BYTE* source, BYTE* destination, size_t length) const
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i ones = _mm_set1_epi16(1);
        // Each 32-bit lane holds the slope in its low half and the offset in its high half. With
        // every pixel word paired with a 1, madd gives v * m + 1 * k.
        const __m128i factors = _mm_set1_epi32(static_cast<int>((static_cast<uint32_t>(m_offset) << 16) |
                                                                (static_cast<uint32_t>(m_slope) & 0xFFFFu)));
        const __m128i shift = _mm_cvtsi32_si128(m_shift);
        size_t i = 0;
        for (; i + 16 <= length; i += 16) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
            // Bytes are widened to 16 bits, 16 pixels in two registers of 8.
            const __m128i words[2] = {_mm_unpacklo_epi8(in, zero), _mm_unpackhi_epi8(in, zero)};
            __m128i packed[2];
            for (int h = 0; h < 2; ++h) {
                // Arithmetic right shift, as in Matches, so negative sums stay negative until the
                // clamp.
                const __m128i a =
                    _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(words[h], ones), factors), shift);
                const __m128i b =
                    _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(words[h], ones), factors), shift);
                // Signed saturation to 16 bits, then the unsigned pack to bytes, clamps to 0..255.
                // Every 16 bytes are loaded before they are stored, so in-place use works.
                packed[h] = _mm_packs_epi32(a, b);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                             _mm_packus_epi16(packed[0], packed[1]));
        }
        // Always a multiple of 16: for 37 bytes it is 32, and Apply finishes the last 5 through
        // the table.
        return i;
    }

    __attribute__((target("avx2"))) size_t ApplyLineAvx2(const BYTE* source, BYTE* destination,
                                                         size_t length) const
    {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i ones = _mm256_set1_epi16(1);
        const __m256i factors = _mm256_set1_epi32(static_cast<int>(
            (static_cast<uint32_t>(m_offset) << 16) | (static_cast<uint32_t>(m_slope) & 0xFFFFu)));
        const __m128i shift = _mm_cvtsi32_si128(m_shift);
        size_t i = 0;
        // All steps stay inside each 128-bit half, and unpacking then packing in the reverse order keeps
        // the bytes in place.
        for (; i + 32 <= length; i += 32) {
            const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
            const __m256i words[2] = {_mm256_unpacklo_epi8(in, zero), _mm256_unpackhi_epi8(in, zero)};
            __m256i packed[2];
            for (int h = 0; h < 2; ++h) {
                const __m256i a = _mm256_sra_epi32(
                    _mm256_madd_epi16(_mm256_unpacklo_epi16(words[h], ones), factors), shift);
                const __m256i b = _mm256_sra_epi32(
                    _mm256_madd_epi16(_mm256_unpackhi_epi16(words[h], ones), factors), shift);
                packed[h] = _mm256_packs_epi32(a, b);
            }
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i),
                                _mm256_packus_epi16(packed[0], packed[1]));
        }
        // Always a multiple of 32.
        return i;
    }
#endif

    // A reference to the caller's table: the map must not outlive it. AdjustImage builds and uses
    // each map within one expression.
    const BYTE (&m_table)[256];
    // False means the fixed-point fields are not used.
    bool m_linear = false;
    int m_slope = 0;
    int m_offset = 0;
    int m_shift = 0;
};

} // namespace

// If the motion grid allocation fails, m_motionGrid stays null, and SetMotionGrid and
// DrawMotionZones then do nothing.
CPostProcessingChain::CPostProcessingChain() : m_ptzView(std::make_unique<CDigitalPTZView>())
{
    m_motionGrid = static_cast<BYTE*>(MemAllocate(kMotionGridBytes, TRUE));
}

CPostProcessingChain::~CPostProcessingChain()
{
    // Releases both the output and the spare block.
    FreeOutput();
    MemFreeAndClear(&m_motionGrid);
}

void CPostProcessingChain::FreeOutput()
{
    // Both blocks go, and Current falls back to the decoder's pixels.
    MemFreeAndClear(&m_output);
    MemFreeAndClear(&m_spare);
    m_inOutput = false;
}

namespace {
// Makes *block a heap block of at least size bytes without keeping its contents; a new block is made
// at least minimum bytes large, so that blocks that trade places between steps stop being regrown.
void GrowBlock(BYTE** block, size_t size, size_t minimum)
{
    // A block that is already large enough is kept as it is; its old bytes are not cleared.
    if (*block != nullptr && MemBlockSize(*block) >= size) {
        return;
    }
    // On a failed allocation *block is left null, which the callers check.
    MemFreeAndClear(block);
    *block = static_cast<BYTE*>(MemAllocate(std::max(size, minimum), FALSE));
}
} // namespace

BYTE* CPostProcessingChain::AcquireSpare(size_t size)
{
    // The spare is made at least as large as the output. For example, a 345,600-byte request next
    // to a 1,382,400-byte output makes a 1,382,400-byte spare, so later swaps need no new
    // allocation.
    GrowBlock(&m_spare, size, m_output != nullptr ? MemBlockSize(m_output) : 0);
    return m_spare;
}

void CPostProcessingChain::Reset()
{
    // Returns the chain to its state before any frame: no painter, an empty header and no blocks.
    m_painter.reset();
    m_outputHeader = BITMAPINFOHEADER{};
    FreeOutput();
}

// ---- settings ----------------------------------------------------------------------------------

namespace {
// TRUE only when the value differs, so callers can tell whether a setting changed. A double is
// compared exactly.
template <class T> BOOL Change(T& member, T value)
{
    if (member == value) {
        return FALSE;
    }
    member = value;
    return TRUE;
}
} // namespace

BOOL CPostProcessingChain::SetQuadrant(int quadrant)
{
    return Change(m_quadrant, quadrant);
}

DWORD CPostProcessingChain::SetMaxOutputPixels(DWORD pixels)
{
    // A non-zero budget below kMinimumPixelBudget is raised to it. 0 stays 0 and turns off budget
    // scaling in ScaleFrame. The value actually stored is returned.
    m_maxOutputPixels = (pixels != 0 && pixels < kMinimumPixelBudget) ? kMinimumPixelBudget : pixels;
    return m_maxOutputPixels;
}

BOOL CPostProcessingChain::SetOutputSize(int width, int height)
{
    const BOOL changed = Change(m_outputWidth, width);
    // The height Change comes before ||, so it always runs even when the width changed.
    return Change(m_outputHeight, height) || changed;
}

void CPostProcessingChain::GetOutputSize(int* width, int* height) const
{
    if (width != nullptr) {
        *width = m_outputWidth;
    }
    if (height != nullptr) {
        *height = m_outputHeight;
    }
}

BOOL CPostProcessingChain::SetDeinterlaceMode(int mode)
{
    return Change(m_fieldMode, mode);
}
BOOL CPostProcessingChain::SetImageAdjustEnabled(int enabled)
{
    return Change(m_imageAdjust, enabled);
}
BOOL CPostProcessingChain::SetBrightness(int brightness)
{
    return Change(m_brightness, brightness);
}
BOOL CPostProcessingChain::SetContrast(double contrast)
{
    return Change(m_contrast, contrast);
}
BOOL CPostProcessingChain::SetGrayscale(int greyscale)
{
    return Change(m_greyscale, greyscale);
}

BOOL CPostProcessingChain::SetMotionZoneDisplay(int enabled, int threshold)
{
    const BOOL changed = Change(m_motionZones, enabled);
    // Same order as in SetOutputSize: the threshold is always stored.
    return Change(m_motionThreshold, threshold) || changed;
}

BOOL CPostProcessingChain::SetWideImageSplit(int enabled)
{
    return Change(m_wideSplit, enabled);
}
BOOL CPostProcessingChain::SetDigitalPTZEnabled(int enabled)
{
    return Change(m_digitalPtz, enabled);
}
BOOL CPostProcessingChain::SetFaceMasking(int enabled)
{
    return Change(m_faceMasking, enabled);
}

BOOL CPostProcessingChain::SetOutputFormat(int format)
{
    // Any other value is refused and the current format is kept.
    if (format != kOutputFormatBgrBottomUp && format != kOutputFormatYV12 &&
        format != kOutputFormatBgrTopDown) {
        return FALSE;
    }
    return Change(m_outputFormat, format);
}

void CPostProcessingChain::SetMotionGrid(const BYTE* grid)
{
    // Without a grid block the call is ignored.
    if (m_motionGrid == nullptr) {
        return;
    }
    // A null grid clears every cell to 0.
    if (grid != nullptr) {
        std::memcpy(m_motionGrid, grid, kMotionGridBytes);
    } else {
        std::memset(m_motionGrid, 0, kMotionGridBytes);
    }
}

void CPostProcessingChain::GetSplitSize(int* width, int* height) const
{
    if (width != nullptr) {
        *width = m_splitWidth;
    }
    if (height != nullptr) {
        *height = m_splitHeight;
    }
}

bool CPostProcessingChain::IsWideImage(LONG width, LONG height)
{
    // Wide means width above three times height; 64-bit arithmetic keeps 3 * height from
    // overflowing. 1920 x 600 is wide (1920 > 1800); 1800 x 600 is not.
    return height > 0 && static_cast<int64_t>(width) > 3 * static_cast<int64_t>(height);
}

void CPostProcessingChain::SetPtzRenderer(PtzRenderer renderer)
{
    m_ptzRenderer = std::move(renderer);
}

// ---- the chain ---------------------------------------------------------------------------------

const BYTE* CPostProcessingChain::Current(const BYTE* decoderPixels) const
{
    // The picture as the steps so far have left it.
    return m_inOutput ? m_output : decoderPixels;
}

void CPostProcessingChain::EnsureOutput(const BYTE* decoderPixels)
{
    // Already in the output: nothing to copy.
    if (m_inOutput) {
        return;
    }
    // Until a step has acted the output header is the decoder's, so this is the decoder's picture.
    const size_t size = PictureBytes(m_outputHeader.biWidth, m_outputHeader.biHeight);
    // The spare's size as the minimum keeps the two blocks interchangeable for ReplaceOutput.
    GrowBlock(&m_output, size, m_spare != nullptr ? MemBlockSize(m_spare) : 0);
    // On failure m_inOutput stays false; each caller checks it before writing.
    if (m_output == nullptr) {
        return;
    }
    std::memcpy(m_output, decoderPixels, size);
    m_inOutput = true;
}

void CPostProcessingChain::ReplaceOutput(BYTE* picture, LONG width, LONG height, DWORD size)
{
    // The step wrote the spare block; the old output becomes the next step's spare, so that a steady
    // stream of frames reuses the same two blocks.
    if (picture == m_spare) {
        // Swap: the spare becomes the output and the old output becomes the spare.
        m_spare = m_output;
    } else {
        // Any other picture replaces the output outright, and the old block is freed.
        MemFree(m_output);
    }
    m_output = picture;
    m_inOutput = true;
    // Only the size fields change; format fields change only in ConvertOutputFormat.
    m_outputHeader.biWidth = width;
    m_outputHeader.biHeight = height;
    m_outputHeader.biSizeImage = size;
}

BOOL CPostProcessingChain::ProcessFrame(const BITMAPINFOHEADER* decoderHeader, const BYTE* decoderPixels,
                                        int codecType, BOOL fromSourceFrame)
{
    // The previous frame's output is never read as input; the first step that acts replaces or
    // refills it.
    m_inOutput = false;
    // Records whether this run left out the PTZ step.
    m_lastRunSkippedPtz = fromSourceFrame != FALSE;
    // Sizes below 2 x 2 leave no room for the half-size chroma planes.
    if (decoderHeader == nullptr || decoderPixels == nullptr || decoderHeader->biWidth < 2 ||
        decoderHeader->biHeight < 2) {
        FreeOutput();
        return FALSE;
    }
    // The size is recomputed as 4:2:0 bytes, whatever biSizeImage the decoder set.
    m_outputHeader = *decoderHeader;
    m_outputHeader.biSizeImage =
        static_cast<DWORD>(PictureBytes(decoderHeader->biWidth, decoderHeader->biHeight));

    // The order matters, since each step sees the size and bytes the earlier ones left. The call
    // comes before || acted, so every step runs.
    bool acted = false;
    acted = CropQuadrant(decoderPixels, codecType) || acted;
    acted = ScaleFrame(decoderPixels) || acted;
    acted = DoubleFields(decoderPixels) || acted;
    acted = AdjustImage(decoderPixels) || acted;
    acted = DrawMotionZones(decoderPixels) || acted;
    acted = SplitWideImage(decoderPixels, *decoderHeader) || acted;
    // PTZ is left out for source frames.
    if (!fromSourceFrame) {
        acted = ApplyDigitalPTZ(decoderPixels) || acted;
    }
    acted = MaskFaces(decoderPixels) || acted;
    acted = ConvertOutputFormat(decoderPixels) || acted;

    // When nothing acted, or the picture never reached the output block, the blocks are released
    // and the caller keeps the decoder's picture.
    if (!acted || !m_inOutput) {
        // The decoder's own picture and header stand.
        FreeOutput();
        m_outputHeader = *decoderHeader;
        return FALSE;
    }
    return TRUE;
}

BOOL CPostProcessingChain::CropQuadrant(const BYTE* decoderPixels, int codecType)
{
    // Only codec types 2 and 10. Quadrant 0..3 is taken row-major: c is the column and r the row,
    // so quadrant 3 is bottom right.
    if ((codecType != 2 && codecType != 10) || m_quadrant < 0 || m_quadrant > 3) {
        return FALSE;
    }
    const int w = m_outputHeader.biWidth;
    const int h = m_outputHeader.biHeight;
    // b is the border width on each side in luma columns; 2 rows of border go top and bottom.
    const int b = codecType == 2 ? 2 : 10;
    const int c = m_quadrant % 2;
    const int r = m_quadrant / 2;
    const int newWidth = w / 2;
    const int newHeight = h / 2;
    // The copied areas must not vanish: pictures too small for the borders are left whole.
    if (newWidth - 2 * b < 2 || newHeight - 4 < 2 || w / 4 - b < 1 || h / 4 - 2 < 1) {
        return FALSE;
    }
    int lumaX, lumaY, chromaX, chromaY;
    if (codecType == 2) {
        // Codec 2, quadrant 1 of 640 x 480: luma starts at x 318, y 0, and chroma at x 159, y 0.
        lumaX = c * (w / 2 - 2);
        lumaY = r * (h / 2 - 2);
        chromaX = c * (w / 4 - 1);
        chromaY = r * (h / 4 - 1);
    } else {
        // Codec 10 uses different fixed origins for the left and top quadrants.
        lumaX = c * (w / 2 + 2) + (c == 0 ? 20 : 0);
        lumaY = r * (h / 2) + (r == 0 ? 4 : 0);
        chromaX = c * (w / 4 + 1) + (c == 0 ? 8 : 0);
        chromaY = r * (h / 4) + (r == 0 ? 2 : 0);
    }
    const size_t size = PictureBytes(newWidth, newHeight);
    BYTE* picture = AcquireSpare(size);
    if (picture == nullptr) {
        return FALSE;
    }
    const BYTE* source = Current(decoderPixels);
    const int sourceChromaWidth = w / 2;
    const int sourceChromaHeight = h / 2;
    const size_t sourceChroma = static_cast<size_t>(sourceChromaWidth) * sourceChromaHeight;
    const int newChromaWidth = newWidth / 2;
    const int newChromaHeight = newHeight / 2;
    const size_t newChroma = static_cast<size_t>(newChromaWidth) * newChromaHeight;
    const size_t sourceLuma = static_cast<size_t>(w) * h;
    const size_t newLuma = static_cast<size_t>(newWidth) * newHeight;

    // Luma is taken with border 0; the chroma planes below use 128, the neutral chroma value.
    // Chroma offsets and sizes are half those of luma.
    CopyWithBorder(source, w, h, lumaX, lumaY, picture, newWidth, newHeight, b, 2, newWidth - 2 * b,
                   newHeight - 4, 0);
    // The two chroma planes in turn: sourceChroma and newChroma step from one plane to the next.
    for (int plane = 0; plane < 2; ++plane) {
        CopyWithBorder(source + sourceLuma + plane * sourceChroma, sourceChromaWidth, sourceChromaHeight,
                       chromaX, chromaY, picture + newLuma + plane * newChroma, newChromaWidth,
                       newChromaHeight, b / 2, 1, w / 4 - b, h / 4 - 2, 128);
    }
    ReplaceOutput(picture, newWidth, newHeight, static_cast<DWORD>(size));
    return TRUE;
}

BOOL CPostProcessingChain::ScaleFrame(const BYTE* decoderPixels)
{
    const int w = m_outputHeader.biWidth;
    const int h = m_outputHeader.biHeight;
    int newWidth = 0;
    int newHeight = 0;
    BOOL fit = FALSE;
    bool sized = false;
    // Budget scaling: ratio is the picture's pixels over the budget. 1920 x 1080 with a budget of
    // 518,400 gives ratio 4, s = 2 and 960 x 540, which rounding makes 960 x 528. Pictures up to
    // 1.5 times the budget are left alone.
    if (m_maxOutputPixels > 0) {
        const double ratio = static_cast<double>(w) * h / m_maxOutputPixels;
        if (ratio >= 1.5 && std::sqrt(ratio) > 1.0) {
            const double s = std::sqrt(ratio);
            // Two fields: the width is halved first and both sides are divided by sqrt(s * s / 2).
            // The same 1920 x 1080 gives 960 / 1.414 = 678 and 1080 / 1.414 = 763, so 672 x 752.
            if (GetFieldsPerFrame(&m_outputHeader) == 2) {
                const double fieldScale = std::sqrt(s * s * 0.5);
                newWidth = static_cast<int>((w / 2) / fieldScale);
                newHeight = static_cast<int>(h / fieldScale);
            } else {
                newWidth = static_cast<int>(w / s);
                newHeight = static_cast<int>(h / s);
            }
            // Multiples of 16, but never rounded away to nothing for very thin pictures.
            newWidth = std::max(16, newWidth & ~15);
            newHeight = std::max(16, newHeight & ~15);
            sized = true;
        }
    }
    // The set output size applies only when the budget did not; 641 x 361 becomes 640 x 360.
    if (!sized && m_outputWidth != 0 && m_outputHeight != 0) {
        // Planar 4:2:0 needs even sizes.
        newWidth = std::max(2, m_outputWidth & ~1);
        newHeight = std::max(2, m_outputHeight & ~1);
        fit = TRUE;
        sized = true;
    }
    // No target, or the target is the current size: nothing to do.
    if (!sized || (newWidth == w && newHeight == h)) {
        return FALSE;
    }
    const size_t size = PictureBytes(newWidth, newHeight);
    BYTE* picture = AcquireSpare(size);
    if (picture == nullptr) {
        return FALSE;
    }
    // If the resize fails, the spare is left unused and the output is unchanged.
    if (!ResizeYV12(Current(decoderPixels), w, h, picture, newWidth, newHeight, fit, TRUE, FALSE)) {
        return FALSE;
    }
    ReplaceOutput(picture, newWidth, newHeight, static_cast<DWORD>(size));
    return TRUE;
}

BOOL CPostProcessingChain::DoubleFields(const BYTE* decoderPixels)
{
    // Mode 0 is off. Mode 1 copies each even row over the odd row below it; any other mode copies
    // each odd row over the even row above it.
    if (m_fieldMode == 0) {
        return FALSE;
    }
    EnsureOutput(decoderPixels);
    if (!m_inOutput) {
        return FALSE;
    }
    const int w = m_outputHeader.biWidth;
    const int h = m_outputHeader.biHeight;
    const bool evenOverOdd = m_fieldMode == 1;
    auto doubleRows = [evenOverOdd](BYTE* plane, size_t rowBytes, int pairs) {
        for (int pair = 0; pair < pairs; ++pair) {
            BYTE* even = plane + static_cast<size_t>(2 * pair) * rowBytes;
            BYTE* odd = even + rowBytes;
            if (evenOverOdd) {
                std::memcpy(odd, even, rowBytes);
            } else {
                std::memcpy(even, odd, rowBytes);
            }
        }
    };
    // h / 2 pairs; with an odd h the last luma row is left as it is.
    doubleRows(m_output, static_cast<size_t>(w), h / 2);
    // The two chroma planes lie back to back: together they are h rows of w/2 bytes.
    doubleRows(m_output + static_cast<size_t>(w) * h, static_cast<size_t>(w / 2), h / 2);
    return TRUE;
}

BOOL CPostProcessingChain::AdjustImage(const BYTE* decoderPixels)
{
    if (m_imageAdjust == 0) {
        return FALSE;
    }
    // The adjusted bytes go straight into the output buffer: when the picture is not there yet the
    // decoder's bytes are read once instead of being copied first.
    const BYTE* source = m_output;
    // If the picture is not in the output yet, the output is grown and marked as holding the
    // picture before the bytes are written. On a failed allocation nothing is marked.
    if (!m_inOutput) {
        const size_t pictureSize = PictureBytes(m_outputHeader.biWidth, m_outputHeader.biHeight);
        GrowBlock(&m_output, pictureSize, m_spare != nullptr ? MemBlockSize(m_spare) : 0);
        if (m_output == nullptr) {
            return FALSE;
        }
        m_inOutput = true;
        source = decoderPixels;
    }
    const size_t size = m_outputHeader.biSizeImage;
    // For 4:2:0, luma is w * h and both chroma planes w * h / 2, so two thirds and one third of
    // the size: 460,800 bytes at 640 x 480 split into 307,200 and 153,600.
    const size_t lumaBytes = 2 * size / 3;
    const size_t chromaBytes = size / 3;
    // Tables of the per-byte arithmetic: double precision, truncated toward zero, clamped.
    auto clampTruncate = [](double v) -> BYTE {
        const double t = std::trunc(v);
        return static_cast<BYTE>(t < 0.0 ? 0.0 : (t > 255.0 ? 255.0 : t));
    };
    BYTE lumaTable[256];
    BYTE chromaTable[256];
    for (int v = 0; v < 256; ++v) {
        // Brightness 10, contrast 1.2, v = 100 gives (100 + 10 - 128) * 1.2 + 128 = 106.4, stored
        // as 106.
        lumaTable[v] = clampTruncate((v + m_brightness - 128) * m_contrast + 128.0);
        chromaTable[v] = clampTruncate((v - 128) * m_contrast + 128.0);
    }
    // Both tables are lines of slope m_contrast before clamping, so the contrast is the hint for
    // FindLine.
    CByteMap(lumaTable, m_contrast).Apply(source, m_output, lumaBytes);
    BYTE* chroma = m_output + lumaBytes;
    if (m_greyscale != 0) {
        // Greyscale: all chroma takes the value the table gives 128, which is 128 for any finite
        // contrast.
        std::memset(chroma, chromaTable[128], chromaBytes);
    } else {
        CByteMap(chromaTable, m_contrast).Apply(source + lumaBytes, chroma, chromaBytes);
    }
    return TRUE;
}

BOOL CPostProcessingChain::DrawMotionZones(const BYTE* decoderPixels)
{
    if (m_motionZones == 0) {
        // The painter is dropped when zones are off and made anew when they are turned on again.
        m_painter.reset();
        return FALSE;
    }
    if (!m_painter) {
        m_painter = std::make_unique<CMotionZonePainter>();
    }
    EnsureOutput(decoderPixels);
    // Without a grid block no zones are drawn.
    if (!m_inOutput || m_motionGrid == nullptr) {
        return FALSE;
    }
    m_painter->Paint(m_output, m_motionGrid, m_motionThreshold, m_outputHeader.biWidth,
                     m_outputHeader.biHeight);
    return TRUE;
}

BOOL CPostProcessingChain::SplitWideImage(const BYTE* decoderPixels, const BITMAPINFOHEADER& decoderHeader)
{
    const int w = m_outputHeader.biWidth;
    const int h = m_outputHeader.biHeight;
    // Each half must itself be a multiple of 8 pixels wide.
    if (m_wideSplit == 0 || !IsWideImage(decoderHeader.biWidth, decoderHeader.biHeight) || (w / 2) % 8 != 0 ||
        w < 16 || h < 2) {
        return FALSE;
    }
    const int half = w / 2;
    // The left half goes on top and the right half below it: 3840 x 1080 becomes 1920 x 2160, with
    // the same byte count.
    const size_t size = PictureBytes(half, 2 * h);
    BYTE* picture = AcquireSpare(size);
    if (picture == nullptr) {
        return FALSE;
    }
    const BYTE* source = Current(decoderPixels);
    auto splitPlane = [](const BYTE* from, int width, int height, BYTE* to) {
        const int halfWidth = width / 2;
        for (int row = 0; row < height; ++row) {
            const BYTE* line = from + static_cast<size_t>(row) * width;
            std::memcpy(to + static_cast<size_t>(row) * halfWidth, line, static_cast<size_t>(halfWidth));
            std::memcpy(to + static_cast<size_t>(height + row) * halfWidth, line + halfWidth,
                        static_cast<size_t>(halfWidth));
        }
    };
    // Luma first; the chroma planes are split the same way at half size.
    splitPlane(source, w, h, picture);
    const size_t sourceLuma = static_cast<size_t>(w) * h;
    const size_t chromaBytes = static_cast<size_t>(w / 2) * (h / 2);
    for (int plane = 0; plane < 2; ++plane) {
        // The new luma is half * 2h = w * h bytes, so each chroma plane sits at the same offset in
        // both pictures.
        splitPlane(source + sourceLuma + plane * chromaBytes, w / 2, h / 2,
                   picture + sourceLuma + plane * chromaBytes);
    }
    ReplaceOutput(picture, half, 2 * h, static_cast<DWORD>(size));
    // Kept for GetSplitSize after the frame.
    m_splitWidth = half;
    m_splitHeight = 2 * h;
    return TRUE;
}

BOOL CPostProcessingChain::ApplyDigitalPTZ(const BYTE* decoderPixels)
{
    if (m_digitalPtz == 0) {
        return FALSE;
    }
    const BYTE* current = Current(decoderPixels);
    BITMAPINFOHEADER viewHeader = m_outputHeader;
    const BYTE* view = nullptr;
    // A renderer set with SetPtzRenderer takes the place of the built-in view.
    if (m_ptzRenderer) {
        view = m_ptzRenderer(m_outputHeader, current, &viewHeader);
    } else {
        view = m_ptzView->Render(&m_outputHeader, current, &viewHeader, nullptr);
    }
    // If there is no view or it is too small, the picture and header stay as they were.
    if (view == nullptr || viewHeader.biWidth < 2 || viewHeader.biHeight < 2) {
        return FALSE;
    }
    const size_t size = PictureBytes(viewHeader.biWidth, viewHeader.biHeight);
    // A view already in m_output needs no copy.
    if (view != m_output) {
        // An unchanged decoder picture is copied with EnsureOutput, at the size the header still
        // holds.
        if (view == current && !m_inOutput) {
            EnsureOutput(decoderPixels);
        } else {
            // Any other view is copied into the output, grown to the view's size.
            GrowBlock(&m_output, size, 0);
            if (m_output == nullptr) {
                m_inOutput = false;
                return FALSE;
            }
            std::memcpy(m_output, view, size);
            m_inOutput = true;
        }
    }
    m_outputHeader.biWidth = viewHeader.biWidth;
    m_outputHeader.biHeight = viewHeader.biHeight;
    m_outputHeader.biSizeImage = static_cast<DWORD>(size);
    // The header now describes the view; TRUE only if the picture reached the output.
    return m_inOutput ? TRUE : FALSE;
}

BOOL CPostProcessingChain::MaskFaces(const BYTE* decoderPixels)
{
    if (m_faceMasking == 0) {
        return FALSE;
    }
    EnsureOutput(decoderPixels);
    if (!m_inOutput) {
        return FALSE;
    }
    // The detector is loaded for this run only and released again whatever happens.
    HMODULE library = LoadLibraryA(kFaceDetectLibrary);
    if (library == nullptr) {
        // Without the library, TRUE is still returned: EnsureOutput has already put the picture
        // into the output.
        return TRUE;
    }
    auto detect =
        reinterpret_cast<FaceDetectProc>(reinterpret_cast<void*>(GetProcAddress(library, kFaceDetectExport)));
    if (detect != nullptr) {
        BYTE* work = static_cast<BYTE*>(MemAllocate(kFaceDetectWorkBytes, TRUE));
        if (work != nullptr) {
            const int w = m_outputHeader.biWidth;
            const int h = m_outputHeader.biHeight;
            // Luma rows are packed, so the row step is w. Per the export's parameter order: scale
            // 1.2, minimum neighbours 3, minimum size 24, maximum size 0, landmarks 0.
            const int* result = detect(work, m_output, w, h, w, 1.2f, 3, 24, 0, 0);
            // Only a result inside the work buffer is read, and only as many records as fit there.
            const BYTE* resultBytes = reinterpret_cast<const BYTE*>(result);
            if (resultBytes >= work && resultBytes + sizeof(int32_t) <= work + kFaceDetectWorkBytes) {
                int32_t count = 0;
                std::memcpy(&count, resultBytes, sizeof(count));
                // room is the space after the count; limit caps the records to what lies inside
                // the buffer. A count of 0 or less means no faces.
                const size_t room =
                    static_cast<size_t>(work + kFaceDetectWorkBytes - resultBytes) - sizeof(int32_t);
                const size_t limit = room / kFaceRecordBytes;
                const size_t faces = count > 0 ? std::min(static_cast<size_t>(count), limit) : 0;
                for (size_t i = 0; i < faces; ++i) {
                    int16_t field[4];
                    std::memcpy(field, resultBytes + sizeof(int32_t) + i * kFaceRecordBytes, sizeof(field));
                    // Each record's first four 16-bit fields are taken as x, y, width and height.
                    RECT face{field[0], field[1], field[0] + field[2], field[1] + field[3]};
                    ApplyMosaic(m_output, w, h, face);
                }
            }
            MemFree(work);
        }
    }
    // Released on every path that loaded it.
    FreeLibrary(library);
    return TRUE;
}

BOOL CPostProcessingChain::ConvertOutputFormat(const BYTE* decoderPixels)
{
    if (m_outputFormat != kOutputFormatBgrBottomUp && m_outputFormat != kOutputFormatBgrTopDown) {
        return FALSE;
    }
    const int w = m_outputHeader.biWidth;
    const int h = m_outputHeader.biHeight;
    // Rows padded to 4 bytes: the consumers draw and save the picture as a device-independent bitmap.
    const int stride = (w * 3 + 3) & ~3;
    const size_t size = static_cast<size_t>(stride) * h;
    BYTE* picture = AcquireSpare(size);
    if (picture == nullptr) {
        return FALSE;
    }
    // The bottom-up format writes rows last to first.
    ConvertYUV420ToBGR24(w, h, Current(decoderPixels), picture,
                         m_outputFormat == kOutputFormatBgrBottomUp ? TRUE : FALSE, stride);
    ReplaceOutput(picture, w, h, static_cast<DWORD>(size));
    // The header switches to 24-bit uncompressed BGR; biSizeImage is the padded size that
    // ReplaceOutput set.
    m_outputHeader.biPlanes = 1;
    m_outputHeader.biBitCount = 24;
    m_outputHeader.biCompression = BI_RGB;
    return TRUE;
}
