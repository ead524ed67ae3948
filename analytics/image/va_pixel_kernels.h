// The vector kernels of the analytics pixel primitives, written once over a vector type V and
// compiled by each form's file with that form's instruction set. Everything here has internal
// linkage, so that code compiled for one instruction set never stands in for another's.
//
// V offers: N (bytes a vector), Load/Store (unaligned), Zero, Set1, Min, Max, AbsDiff, Greater
// (255 where a > value), And, Or, the 16-bit lane operations Widen (low and high halves; the two
// together with Narrow give the bytes back in order), Add16, MulHigh16, Narrow (saturating), and
// SumBytes (the byte sum of a vector added to a 64-bit accumulator vector) and Total.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>

namespace {

template <class V> void AbsDiffVector(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    size_t i = 0;
    for (; i + V::N <= count; i += V::N) {
        V::Store(out + i, V::AbsDiff(V::Load(a + i), V::Load(b + i)));
    }
    for (; i < count; ++i) {
        out[i] = static_cast<BYTE>(a[i] > b[i] ? a[i] - b[i] : b[i] - a[i]);
    }
}

template <class V> void CompareGreaterVector(const BYTE* src, BYTE value, BYTE* out, size_t count)
{
    const typename V::T limit = V::Set1(value);
    size_t i = 0;
    for (; i + V::N <= count; i += V::N) {
        V::Store(out + i, V::Greater(V::Load(src + i), limit));
    }
    for (; i < count; ++i) {
        out[i] = src[i] > value ? 255 : 0;
    }
}

template <class V> void AndVector(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    size_t i = 0;
    for (; i + V::N <= count; i += V::N) {
        V::Store(out + i, V::And(V::Load(a + i), V::Load(b + i)));
    }
    for (; i < count; ++i) {
        out[i] = static_cast<BYTE>(a[i] & b[i]);
    }
}

template <class V> void OrVector(const BYTE* a, const BYTE* b, BYTE* out, size_t count)
{
    size_t i = 0;
    for (; i + V::N <= count; i += V::N) {
        V::Store(out + i, V::Or(V::Load(a + i), V::Load(b + i)));
    }
    for (; i < count; ++i) {
        out[i] = static_cast<BYTE>(a[i] | b[i]);
    }
}

// The 3 x 3 operations: Op::Vector(above, row, below) gives N results for the pixels at the
// pointers (each pointer addresses the centre column), Op::Scalar one result. A row's interior is
// covered by whole vectors, the last one overlapping its predecessor where the interior is not a
// multiple of N (the source is never the destination, so writing a pixel twice is harmless);
// interiors narrower than a vector take the scalar form.
template <class V, class Op> void Interior3x3(const BYTE* src, BYTE* dst, int width, int height)
{
    const int interior = width - 2;
    for (int y = 1; y + 1 < height; ++y) {
        const BYTE* above = src + static_cast<ptrdiff_t>(y - 1) * width;
        const BYTE* row = above + width;
        const BYTE* below = row + width;
        BYTE* out = dst + static_cast<ptrdiff_t>(y) * width;
        if (interior < V::N) {
            for (int x = 1; x + 1 < width; ++x) {
                out[x] = Op::Scalar(above + x, row + x, below + x);
            }
            continue;
        }
        int x = 1;
        for (; x + V::N <= width - 1; x += V::N) {
            V::Store(out + x, Op::Vector(above + x, row + x, below + x));
        }
        if (x < width - 1) {
            x = width - 1 - V::N;
            V::Store(out + x, Op::Vector(above + x, row + x, below + x));
        }
    }
}

template <class V, bool Minimum> struct Extreme3x3Op {
    using T = typename V::T;
    static T Pick(T a, T b) { return Minimum ? V::Min(a, b) : V::Max(a, b); }
    static T Column(const BYTE* above, const BYTE* row, const BYTE* below, int dx)
    {
        return Pick(Pick(V::Load(above + dx), V::Load(row + dx)), V::Load(below + dx));
    }
    static T Vector(const BYTE* above, const BYTE* row, const BYTE* below)
    {
        return Pick(Pick(Column(above, row, below, -1), Column(above, row, below, 0)),
                    Column(above, row, below, 1));
    }
    static BYTE Scalar(const BYTE* above, const BYTE* row, const BYTE* below)
    {
        BYTE v = row[0];
        for (int dx = -1; dx <= 1; ++dx) {
            const BYTE column[3] = {above[dx], row[dx], below[dx]};
            for (BYTE w : column) {
                v = Minimum ? (w < v ? w : v) : (w > v ? w : v);
            }
        }
        return v;
    }
};

template <class V> struct Mean3x3Op {
    using T = typename V::T;
    // (sum + 4) / 9 for sums up to 9 x 255 + 4 as (x x 7282) >> 16: 7282 / 65536 exceeds 1 / 9 by
    // less than 1 / 9 x 0.00003, which never carries x / 9 (whose fraction is at most 8 / 9) over
    // the next integer.
    static T Divide(T sum) { return V::MulHigh16(V::Add16(sum, V::Set16(4)), V::Set16(7282)); }
    static T Vector(const BYTE* above, const BYTE* row, const BYTE* below)
    {
        T low = V::Zero();
        T high = V::Zero();
        const BYTE* const lines[3] = {above, row, below};
        for (const BYTE* line : lines) {
            for (int dx = -1; dx <= 1; ++dx) {
                const T v = V::Load(line + dx);
                low = V::Add16(low, V::WidenLow(v));
                high = V::Add16(high, V::WidenHigh(v));
            }
        }
        return V::Narrow(Divide(low), Divide(high));
    }
    static BYTE Scalar(const BYTE* above, const BYTE* row, const BYTE* below)
    {
        int sum = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            sum += above[dx] + row[dx] + below[dx];
        }
        return static_cast<BYTE>((sum + 4) / 9);
    }
};

template <class V> void Erode3x3Vector(const BYTE* src, BYTE* dst, int width, int height)
{
    Interior3x3<V, Extreme3x3Op<V, true>>(src, dst, width, height);
}

template <class V> void Dilate3x3Vector(const BYTE* src, BYTE* dst, int width, int height)
{
    Interior3x3<V, Extreme3x3Op<V, false>>(src, dst, width, height);
}

template <class V> void BoxMean3x3Vector(const BYTE* src, BYTE* dst, int width, int height)
{
    Interior3x3<V, Mean3x3Op<V>>(src, dst, width, height);
}

template <class V> uint64_t SumVector(const BYTE* pixels, size_t count)
{
    typename V::T total = V::Zero();
    size_t i = 0;
    for (; i + V::N <= count; i += V::N) {
        total = V::SumBytes(total, V::Load(pixels + i));
    }
    uint64_t sum = V::Total(total);
    for (; i < count; ++i) {
        sum += pixels[i];
    }
    return sum;
}

} // namespace
