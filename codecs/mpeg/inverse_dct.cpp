#include "codecs/mpeg/inverse_dct.h"

#include <cstdint>

namespace {

// cos(k * pi / 16) * sqrt(2) * 2^14, rounded; the cos(pi / 4) term one below 2^14, which keeps the
// results of the common integer decoders (and their rounding of flat blocks) within reach.
constexpr int kW1 = 22725;
constexpr int kW2 = 21407;
constexpr int kW3 = 19266;
constexpr int kW4 = 16383;
constexpr int kW5 = 12873;
constexpr int kW6 = 8867;
constexpr int kW7 = 4520;

// One 8-point transform of x[0], x[step] ... x[7 * step] into out[0..7], scaled by
// 2^15 * sqrt(2) * 2 relative to the textbook transform (one half of the 2^31 of both passes).
template <typename T> inline void Transform8(const T* x, int step, int64_t out[8])
{
    const int64_t x0 = x[0], x1 = x[step], x2 = x[2 * step], x3 = x[3 * step];
    const int64_t x4 = x[4 * step], x5 = x[5 * step], x6 = x[6 * step], x7 = x[7 * step];
    const int64_t a0 = kW4 * (x0 + x4);
    const int64_t a1 = kW4 * (x0 - x4);
    const int64_t t0 = kW2 * x2 + kW6 * x6;
    const int64_t t1 = kW6 * x2 - kW2 * x6;
    const int64_t e0 = a0 + t0, e3 = a0 - t0, e1 = a1 + t1, e2 = a1 - t1;
    const int64_t o0 = kW1 * x1 + kW3 * x3 + kW5 * x5 + kW7 * x7;
    const int64_t o1 = kW3 * x1 - kW7 * x3 - kW1 * x5 - kW5 * x7;
    const int64_t o2 = kW5 * x1 - kW1 * x3 + kW7 * x5 + kW3 * x7;
    const int64_t o3 = kW7 * x1 - kW5 * x3 + kW3 * x5 - kW1 * x7;
    out[0] = e0 + o0;
    out[7] = e0 - o0;
    out[1] = e1 + o1;
    out[6] = e1 - o1;
    out[2] = e2 + o2;
    out[5] = e2 - o2;
    out[3] = e3 + o3;
    out[4] = e3 - o3;
}

inline BYTE Saturate(int value)
{
    return static_cast<BYTE>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

} // namespace

void InverseDct8x8(short block[64]) noexcept
{
    // Rows: kept with 11 fraction bits less; columns: the remaining 20 bits rounded off.
    int rows[64];
    for (int r = 0; r < 8; ++r) {
        const short* in = block + 8 * r;
        if ((in[1] | in[2] | in[3] | in[4] | in[5] | in[6] | in[7]) == 0) {
            const int dc = in[0] * 8;
            for (int c = 0; c < 8; ++c) {
                rows[8 * r + c] = dc;
            }
            continue;
        }
        int64_t out[8];
        Transform8(in, 1, out);
        for (int c = 0; c < 8; ++c) {
            rows[8 * r + c] = static_cast<int>((out[c] + (1 << 10)) >> 11);
        }
    }
    for (int c = 0; c < 8; ++c) {
        int64_t out[8];
        Transform8(rows + c, 8, out);
        for (int r = 0; r < 8; ++r) {
            int64_t value = (out[r] + (int64_t{1} << 19)) >> 20;
            value = value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
            block[8 * r + c] = static_cast<short>(value);
        }
    }
}

void PutBlock8x8(const short block[64], BYTE* destination, int stride) noexcept
{
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            destination[c] = Saturate(block[8 * r + c]);
        }
        destination += stride;
    }
}

void AddBlock8x8(const short block[64], BYTE* destination, int stride) noexcept
{
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            destination[c] = Saturate(destination[c] + block[8 * r + c]);
        }
        destination += stride;
    }
}
