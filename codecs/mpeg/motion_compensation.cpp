#include "codecs/mpeg/motion_compensation.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

template <int kWidth>
inline void Predict(BYTE* d, int ds, const BYTE* s, int ss, int height, int halfX, int halfY, int rounding)
{
#if defined(__SSE2__)
    if (halfX || halfY) {
        // Sums in 16 bits, exactly the scalar formulae.
        const __m128i zero = _mm_setzero_si128();
        const __m128i add = _mm_set1_epi16(static_cast<short>(halfX && halfY ? 2 - rounding : 1 - rounding));
        const int shift = halfX && halfY ? 2 : 1;
        const ptrdiff_t down = ss;
        auto load = [](const BYTE* p) {
            return kWidth == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                                : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        };
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            const __m128i a = load(s);
            const __m128i b = halfX ? load(s + 1) : load(s + down);
            __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            if (halfX && halfY) {
                const __m128i c = load(s + down);
                const __m128i e = load(s + down + 1);
                lo = _mm_add_epi16(lo, _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(e, zero)));
                hi = _mm_add_epi16(hi, _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(e, zero)));
            }
            lo = _mm_srli_epi16(_mm_add_epi16(lo, add), shift);
            hi = _mm_srli_epi16(_mm_add_epi16(hi, add), shift);
            const __m128i packed = _mm_packus_epi16(lo, hi);
            if (kWidth == 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), packed);
            } else {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
            }
        }
        return;
    }
#endif
    if (!halfX && !halfY) {
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            std::memcpy(d, s, kWidth);
        }
    } else if (halfX && !halfY) {
        const int r = 1 - rounding;
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            for (int x = 0; x < kWidth; ++x) {
                d[x] = static_cast<BYTE>((s[x] + s[x + 1] + r) >> 1);
            }
        }
    } else if (!halfX) {
        const int r = 1 - rounding;
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            for (int x = 0; x < kWidth; ++x) {
                d[x] = static_cast<BYTE>((s[x] + s[x + ss] + r) >> 1);
            }
        }
    } else {
        const int r = 2 - rounding;
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            for (int x = 0; x < kWidth; ++x) {
                d[x] = static_cast<BYTE>((s[x] + s[x + 1] + s[x + ss] + s[x + ss + 1] + r) >> 2);
            }
        }
    }
}

} // namespace

void PredictBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride, int width,
                  int height, int halfX, int halfY, int rounding) noexcept
{
    if (width == 16) {
        Predict<16>(destination, destinationStride, source, sourceStride, height, halfX, halfY, rounding);
    } else {
        Predict<8>(destination, destinationStride, source, sourceStride, height, halfX, halfY, rounding);
    }
}

void AveragePredictBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride,
                         int width, int height, int halfX, int halfY, int rounding) noexcept
{
    BYTE temporary[16 * 16];
    PredictBlock(temporary, 16, source, sourceStride, width, height, halfX, halfY, rounding);
    for (int y = 0; y < height; ++y, destination += destinationStride) {
        for (int x = 0; x < width; ++x) {
            destination[x] = static_cast<BYTE>((destination[x] + temporary[16 * y + x] + 1) >> 1);
        }
    }
}

void CopyBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride, int width,
               int height) noexcept
{
    for (int y = 0; y < height; ++y, destination += destinationStride, source += sourceStride) {
        std::memcpy(destination, source, static_cast<size_t>(width));
    }
}

void ExtendPlaneEdges(BYTE* plane, int stride, int width, int height, int border) noexcept
{
    if (width <= 0 || height <= 0) {
        return;
    }
    for (int y = 0; y < height; ++y) {
        BYTE* row = plane + static_cast<ptrdiff_t>(y) * stride;
        std::memset(row - border, row[0], static_cast<size_t>(border));
        std::memset(row + width, row[width - 1], static_cast<size_t>(border));
    }
    const BYTE* top = plane - border;
    const BYTE* bottom = plane + static_cast<ptrdiff_t>(height - 1) * stride - border;
    for (int y = 1; y <= border; ++y) {
        std::memcpy(plane - border - static_cast<ptrdiff_t>(y) * stride, top,
                    static_cast<size_t>(width + 2 * border));
        std::memcpy(plane + static_cast<ptrdiff_t>(height - 1 + y) * stride - border, bottom,
                    static_cast<size_t>(width + 2 * border));
    }
}
