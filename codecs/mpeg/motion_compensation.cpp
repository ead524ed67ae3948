/*
 * Forms the half-sample motion-compensated prediction of a width-8 or width-16 block from a
 * reference plane, either writing it or averaging it into what the destination already holds, and
 * also copies blocks and extends plane edges. PredictBlock and AveragePredictBlock use the SSE2
 * forms when they are compiled in, and the plain PredictPlain forms otherwise. In the SSE2 path,
 * PredictVectorAny turns halfX and halfY into a mode; PredictVector reads rows through Load,
 * interpolates them and hands each row to Store, which averages it with the destination when
 * kAverage is set. ExtendPlaneEdges must fill each row's side borders before it copies whole rows
 * upward and downward.
 */
#include "codecs/mpeg/motion_compensation.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The plain forms, as the reference for the vector ones.
template <int kWidth>
inline void PredictPlain(BYTE* d, int ds, const BYTE* s, int ss, int height, int halfX, int halfY,
                         int rounding)
{
    // At the integer position no interpolation is needed, so each row is a straight copy of kWidth
    // bytes.
    if (!halfX && !halfY) {
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            std::memcpy(d, s, kWidth);
        }
    } else if (halfX && !halfY) {
        // With rounding 0, samples 3 and 4 give (7 + 1) >> 1 = 4; with rounding 1 they give 3.
        // Each row reads kWidth + 1 source samples.
        const int r = 1 - rounding;
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            for (int x = 0; x < kWidth; ++x) {
                d[x] = static_cast<BYTE>((s[x] + s[x + 1] + r) >> 1);
            }
        }
    } else if (!halfX) {
        // s[x + ss] is the sample one row below, so height + 1 source rows are read.
        const int r = 1 - rounding;
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            for (int x = 0; x < kWidth; ++x) {
                d[x] = static_cast<BYTE>((s[x] + s[x + ss] + r) >> 1);
            }
        }
    } else {
        // For samples 10, 11, 12 and 13 the sum is 46: rounding 0 gives 48 >> 2 = 12, and rounding
        // 1 gives 47 >> 2 = 11.
        const int r = 2 - rounding;
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            for (int x = 0; x < kWidth; ++x) {
                d[x] = static_cast<BYTE>((s[x] + s[x + 1] + s[x + ss] + s[x + ss + 1] + r) >> 2);
            }
        }
    }
}

#if defined(__SSE2__)
// Width 16 loads 16 unaligned bytes; any other width loads only the low 8 bytes and zeroes the
// upper half.
template <int kWidth> inline __m128i Load(const BYTE* p)
{
    return kWidth == 16 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                        : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Stores a row of the prediction, averaged first with what destination holds ((a + b + 1) / 2,
// exactly what pavgb forms) for kAverage.
template <int kWidth, bool kAverage> inline void Store(BYTE* p, __m128i v)
{
    if (kAverage) {
        v = _mm_avg_epu8(v, Load<kWidth>(p));
    }
    // The 8-byte store writes only the low half, so a width-8 row never touches the bytes after
    // it.
    if (kWidth == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    }
}

// (a + b + 1 - rounding) / 2 per byte: pavgb gives (a + b + 1) / 2, one too many exactly when
// rounding is 1 and a + b is odd. kRounding false: rounding is 0 (roundingBit unused).
template <bool kRounding> inline __m128i Average2(__m128i a, __m128i b, __m128i roundingBit)
{
    if (!kRounding) {
        return _mm_avg_epu8(a, b);
    }
    // The low bit of a ^ b is 1 exactly when a + b is odd. roundingBit holds 1 in every byte when
    // rounding is 1, so the mask removes pavgb's extra unit only in those bytes. For 3 and 4,
    // pavgb gives 4 and the result is 3. The subtraction cannot borrow, because an odd sum makes
    // pavgb at least 1.
    return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), roundingBit));
}

// Mode: 1 horizontal, 2 vertical, 3 both half-sample offsets; 0 the integer position. kRounding:
// rounding may be 1 (modes 1 and 2 correct pavgb's rounding then).
template <int kWidth, int kMode, bool kAverage, bool kRounding = true>
inline void PredictVector(BYTE* d, int ds, const BYTE* s, int ss, int height, int rounding)
{
    // Mode 0 never uses rounding, and mode 3 applies rounding through its add constant, so
    // kRounding matters only in modes 1 and 2.
    if (kMode == 0) {
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            Store<kWidth, kAverage>(d, Load<kWidth>(s));
        }
    } else if (kMode == 1) {
        const __m128i roundingBit = _mm_set1_epi8(static_cast<char>(rounding & 1));
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            Store<kWidth, kAverage>(d,
                                    Average2<kRounding>(Load<kWidth>(s), Load<kWidth>(s + 1), roundingBit));
        }
    } else if (kMode == 2) {
        // Each row read once, as the lower row of one output row and the upper of the next.
        const __m128i roundingBit = _mm_set1_epi8(static_cast<char>(rounding & 1));
        // The first upper row is loaded before the loop, so each iteration loads just one new row,
        // at s + ss.
        __m128i upper = Load<kWidth>(s);
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            const __m128i lower = Load<kWidth>(s + ss);
            Store<kWidth, kAverage>(d, Average2<kRounding>(upper, lower, roundingBit));
            upper = lower;
        }
    } else {
        // Sums of horizontal neighbours in 16 bits, each row's formed once and used for two rows.
        const __m128i zero = _mm_setzero_si128();
        // A sum of four samples plus 2 - rounding is at most 4 * 255 + 2 = 1022, which fits in 16
        // bits. After >> 2 the result is at most 255, so packus never saturates.
        const __m128i add = _mm_set1_epi16(static_cast<short>(2 - rounding));
        auto sums = [&](const BYTE* p, __m128i& lo, __m128i& hi) {
            const __m128i a = Load<kWidth>(p);
            const __m128i b = Load<kWidth>(p + 1);
            lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
            if (kWidth == 16) {
                hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
            }
        };
        __m128i upperLo;
        // The hi halves start at zero because sums writes hi only for width 16. For width 8,
        // packus places zeros in the upper half, and the 8-byte store discards it.
        __m128i upperHi = zero;
        sums(s, upperLo, upperHi);
        for (int y = 0; y < height; ++y, d += ds, s += ss) {
            __m128i lowerLo;
            __m128i lowerHi = zero;
            sums(s + ss, lowerLo, lowerHi);
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upperLo, lowerLo), add), 2);
            const __m128i hi =
                kWidth == 16 ? _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(upperHi, lowerHi), add), 2) : zero;
            Store<kWidth, kAverage>(d, _mm_packus_epi16(lo, hi));
            upperLo = lowerLo;
            upperHi = lowerHi;
        }
    }
}

// The mode has halfX as bit 0 and halfY as bit 1, with any nonzero value counting as set; halfX 1
// and halfY 1 give mode 3. When rounding is 0, modes 1 and 2 take the instantiation without
// pavgb's correction.
template <int kWidth, bool kAverage>
inline void PredictVectorAny(BYTE* d, int ds, const BYTE* s, int ss, int height, int halfX, int halfY,
                             int rounding)
{
    switch ((halfX ? 1 : 0) | (halfY ? 2 : 0)) {
    case 0:
        PredictVector<kWidth, 0, kAverage>(d, ds, s, ss, height, rounding);
        break;
    case 1:
        if (rounding == 0) {
            PredictVector<kWidth, 1, kAverage, false>(d, ds, s, ss, height, rounding);
        } else {
            PredictVector<kWidth, 1, kAverage>(d, ds, s, ss, height, rounding);
        }
        break;
    case 2:
        if (rounding == 0) {
            PredictVector<kWidth, 2, kAverage, false>(d, ds, s, ss, height, rounding);
        } else {
            PredictVector<kWidth, 2, kAverage>(d, ds, s, ss, height, rounding);
        }
        break;
    default:
        PredictVector<kWidth, 3, kAverage>(d, ds, s, ss, height, rounding);
        break;
    }
}
#endif

} // namespace

// Any width other than 16 is handled as 8.
void PredictBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride, int width,
                  int height, int halfX, int halfY, int rounding) noexcept
{
#if defined(__SSE2__)
    if (width == 16) {
        PredictVectorAny<16, false>(destination, destinationStride, source, sourceStride, height, halfX,
                                    halfY, rounding);
    } else {
        PredictVectorAny<8, false>(destination, destinationStride, source, sourceStride, height, halfX, halfY,
                                   rounding);
    }
#else
    PredictBlockReference(destination, destinationStride, source, sourceStride, width, height, halfX, halfY,
                          rounding);
#endif
}

// Here the averaging with the destination happens in Store, through pavgb.
void AveragePredictBlock(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride,
                         int width, int height, int halfX, int halfY, int rounding) noexcept
{
#if defined(__SSE2__)
    if (width == 16) {
        PredictVectorAny<16, true>(destination, destinationStride, source, sourceStride, height, halfX, halfY,
                                   rounding);
    } else {
        PredictVectorAny<8, true>(destination, destinationStride, source, sourceStride, height, halfX, halfY,
                                  rounding);
    }
#else
    AveragePredictBlockReference(destination, destinationStride, source, sourceStride, width, height, halfX,
                                 halfY, rounding);
#endif
}

void PredictBlockReference(BYTE* destination, int destinationStride, const BYTE* source, int sourceStride,
                           int width, int height, int halfX, int halfY, int rounding) noexcept
{
    if (width == 16) {
        PredictPlain<16>(destination, destinationStride, source, sourceStride, height, halfX, halfY,
                         rounding);
    } else {
        PredictPlain<8>(destination, destinationStride, source, sourceStride, height, halfX, halfY, rounding);
    }
}

void AveragePredictBlockReference(BYTE* destination, int destinationStride, const BYTE* source,
                                  int sourceStride, int width, int height, int halfX, int halfY,
                                  int rounding) noexcept
{
    // The temporary has 16 rows with a stride of 16, so width and height must be at most 16.
    BYTE temporary[16 * 16];
    PredictBlockReference(temporary, 16, source, sourceStride, width, height, halfX, halfY, rounding);
    for (int y = 0; y < height; ++y, destination += destinationStride) {
        for (int x = 0; x < width; ++x) {
            // (a + b + 1) >> 1 is exactly the pavgb rounding that the vector form uses, so both
            // forms agree.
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

// Returns at once for an empty plane. Otherwise the outer border must lie inside the plane's
// buffer, border bytes before the first sample and after the last.
void ExtendPlaneEdges(BYTE* plane, int stride, int width, int height, int border) noexcept
{
    if (width <= 0 || height <= 0) {
        return;
    }
    for (int y = 0; y < height; ++y) {
        // y * stride is computed in ptrdiff_t, so offsets in large planes cannot overflow int.
        BYTE* row = plane + static_cast<ptrdiff_t>(y) * stride;
#if defined(__SSE2__)
        // Borders are short: whole vectors where they fit, the rest bytewise.
        const __m128i left = _mm_set1_epi8(static_cast<char>(row[0]));
        const __m128i right = _mm_set1_epi8(static_cast<char>(row[width - 1]));
        int x = 0;
        // With a border of 20, one 16-byte store per side covers x 0..15, and memset fills the
        // remaining 4 bytes.
        for (; x + 16 <= border; x += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row - border + x), left);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + width + x), right);
        }
        if (x < border) {
            std::memset(row - border + x, row[0], static_cast<size_t>(border - x));
            std::memset(row + width + x, row[width - 1], static_cast<size_t>(border - x));
        }
#else
        std::memset(row - border, row[0], static_cast<size_t>(border));
        std::memset(row + width, row[width - 1], static_cast<size_t>(border));
#endif
    }
    // The first and last rows have already been extended sideways. Copying width + 2 * border
    // bytes from them therefore fills the corners with the corner samples too; done in the other
    // order, the corners would stay unfilled.
    const BYTE* top = plane - border;
    const BYTE* bottom = plane + static_cast<ptrdiff_t>(height - 1) * stride - border;
    for (int y = 1; y <= border; ++y) {
        std::memcpy(plane - border - static_cast<ptrdiff_t>(y) * stride, top,
                    static_cast<size_t>(width + 2 * border));
        std::memcpy(plane + static_cast<ptrdiff_t>(height - 1 + y) * stride - border, bottom,
                    static_cast<size_t>(width + 2 * border));
    }
}
