#include "decode/plane_scaling.h"

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define REELO_PLANE_SCALING_SSSE3 1
#endif

namespace {

// One source position: the left (or upper) sample and the weight of the next one.
struct Tap {
    int index;
    int weight;
};

// Positions of the n destination samples along a source side of `size`, centres aligned, with
// weights of `bits` bits. At the last source sample the weight is 0 (nothing beyond is read).
std::vector<Tap> Taps(int size, int n, int bits)
{
    std::vector<Tap> taps(static_cast<size_t>(n));
    const int64_t step = (static_cast<int64_t>(size) << 16) / n;
    int64_t position = step / 2 - 32768;
    for (int i = 0; i < n; ++i, position += step) {
        const int64_t at = std::max<int64_t>(position, 0);
        Tap tap{static_cast<int>(at >> 16), static_cast<int>((at & 0xFFFF) >> (16 - bits))};
        if (tap.index >= size - 1) {
            tap = Tap{size - 1, 0};
        }
        taps[static_cast<size_t>(i)] = tap;
    }
    return taps;
}

// (a * (128 - w) + b * w + 64) / 128 along a row, with 7-bit weights.
void FilterRow(const BYTE* row, const Tap* taps, BYTE* out, int n)
{
    for (int i = 0; i < n; ++i) {
        const int a = row[taps[i].index];
        const int w = taps[i].weight;
        const int b = w != 0 ? row[taps[i].index + 1] : a;
        out[i] = static_cast<BYTE>((a * (128 - w) + b * w + 64) >> 7);
    }
}

std::atomic<bool> g_vectorsEnabled{true};

#ifdef REELO_PLANE_SCALING_SSSE3

// Eight destination samples taken from 16 source bytes starting at `start`: a byte shuffle puts
// each sample's two source bytes side by side, and a multiply-add weighs them.
struct alignas(16) Block {
    uint8_t pairs[16];
    int8_t weights[16];
    int start;
};

// The blocks for the row filter, or none when the eight samples of some block reach further than
// 16 bytes (a reduction to less than about half).
std::vector<Block> Blocks(const std::vector<Tap>& taps)
{
    const size_t count = (taps.size() + 7) / 8;
    std::vector<Block> blocks(count);
    for (size_t b = 0; b < count; ++b) {
        Block& block = blocks[b];
        block.start = taps[b * 8].index;
        for (size_t k = 0; k < 8; ++k) {
            // Samples past the end repeat the last one; their results are not kept.
            const Tap& tap = taps[std::min(b * 8 + k, taps.size() - 1)];
            const int first = tap.index - block.start;
            const int second = tap.weight != 0 ? first + 1 : first;
            if (second > 15) {
                return {};
            }
            block.pairs[2 * k] = static_cast<uint8_t>(first);
            block.pairs[2 * k + 1] = static_cast<uint8_t>(second);
            // A weight of 128 does not fit a signed byte: an unweighted sample is its own pair at
            // half weight each.
            const int w = tap.weight != 0 ? tap.weight : 64;
            block.weights[2 * k] = static_cast<int8_t>(tap.weight != 0 ? 128 - w : w);
            block.weights[2 * k + 1] = static_cast<int8_t>(w);
        }
    }
    return blocks;
}

bool HasSsse3()
{
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

// `row` has 16 readable bytes from every block's start; `out` room for 8 samples per block.
__attribute__((target("ssse3"))) void FilterRowBlocks(const BYTE* row, const Block* blocks, size_t count,
                                                      BYTE* out)
{
    const __m128i round = _mm_set1_epi16(64);
    for (size_t b = 0; b < count; ++b) {
        const Block& block = blocks[b];
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + block.start));
        const __m128i pairs =
            _mm_shuffle_epi8(source, _mm_load_si128(reinterpret_cast<const __m128i*>(block.pairs)));
        __m128i sums =
            _mm_maddubs_epi16(pairs, _mm_load_si128(reinterpret_cast<const __m128i*>(block.weights)));
        sums = _mm_srli_epi16(_mm_add_epi16(sums, round), 7);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 8 * b), _mm_packus_epi16(sums, sums));
    }
}

#endif

} // namespace

void SetPlaneScalingVectorsForTests(bool enabled)
{
    g_vectorsEnabled = enabled;
}

BOOL ScalePlaneBilinear(const BYTE* source, int sourceStep, int width, int height, BYTE* destination,
                        int destinationStep, int newWidth, int newHeight)
{
    if (source == nullptr || destination == nullptr || width < 1 || height < 1 || newWidth < 1 ||
        newHeight < 1) {
        return FALSE;
    }
    if (width == newWidth && height == newHeight) {
        libyuv::CopyPlane(source, sourceStep, destination, destinationStep, width, height);
        return TRUE;
    }
    if (width == 2 * newWidth && height == 2 * newHeight) {
        // Halved both ways every sample lies midway between four: their mean, which the 2 x 2 box
        // reduction gives in one pass.
        libyuv::ScalePlane(source, sourceStep, width, height, destination, destinationStep, newWidth,
                           newHeight, libyuv::kFilterBox);
        return TRUE;
    }
    const std::vector<Tap> columns = Taps(width, newWidth, 7);
    const std::vector<Tap> rows = Taps(height, newHeight, 8);
    const bool sameWidth = width == newWidth;
    // The row between two source rows, with room for the 16-byte reads of the row filter.
    std::vector<BYTE> between(static_cast<size_t>(width) + 16, 0);
#ifdef REELO_PLANE_SCALING_SSSE3
    std::vector<Block> blocks;
    std::vector<BYTE> filtered;
    if (!sameWidth && g_vectorsEnabled.load() && HasSsse3()) {
        blocks = Blocks(columns);
        filtered.resize(blocks.size() * 8);
    }
#endif
    for (int y = 0; y < newHeight; ++y) {
        const Tap& tap = rows[static_cast<size_t>(y)];
        const BYTE* upper = source + static_cast<ptrdiff_t>(tap.index) * sourceStep;
        BYTE* out = destination + static_cast<ptrdiff_t>(y) * destinationStep;
        BYTE* target = sameWidth ? out : between.data();
        if (tap.weight != 0) {
            libyuv::InterpolatePlane(upper, sourceStep, upper + sourceStep, sourceStep, target, width, width,
                                     1, tap.weight);
        } else {
            std::memcpy(target, upper, static_cast<size_t>(width));
        }
        if (sameWidth) {
            continue;
        }
#ifdef REELO_PLANE_SCALING_SSSE3
        if (!blocks.empty()) {
            FilterRowBlocks(between.data(), blocks.data(), blocks.size(), filtered.data());
            std::memcpy(out, filtered.data(), static_cast<size_t>(newWidth));
            continue;
        }
#endif
        FilterRow(between.data(), columns.data(), out, newWidth);
    }
    return TRUE;
}
