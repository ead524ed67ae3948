// One 8-point pass of the JPEG decoder's integer inverse DCT (the accurate Loeffler-Ligtenberg-
// Moschytz factorisation with 13-bit constants) over vectors of 32-bit lanes, written once for every
// vector width. Ops supplies the vector type V and Add, Sub, Mul (by a constant 0..65535),
// ShiftLeft (by kJpegIdctConstBits) and Zero, all modulo 2^32 in each lane.
//
// For the implementation files of the transform only: everything here has internal linkage, so that
// each file's copies keep the instruction set that file is compiled for.
#pragma once

#include <cstdint>

namespace {

constexpr int kJpegIdctConstBits = 13;
constexpr int kJpegIdctPass1Bits = 2;

// The rotation constants of the factorisation, scaled by 2^13 and rounded.
constexpr uint32_t kC0_298631336 = 2446;
constexpr uint32_t kC0_390180644 = 3196;
constexpr uint32_t kC0_541196100 = 4433;
constexpr uint32_t kC0_765366865 = 6270;
constexpr uint32_t kC0_899976223 = 7373;
constexpr uint32_t kC1_175875602 = 9633;
constexpr uint32_t kC1_501321110 = 12299;
constexpr uint32_t kC1_847759065 = 15137;
constexpr uint32_t kC1_961570560 = 16069;
constexpr uint32_t kC2_053119869 = 16819;
constexpr uint32_t kC2_562915447 = 20995;
constexpr uint32_t kC3_072711026 = 25172;

// Lane l of in[k] is input k of transform l; t[k] receives output k scaled by 2^13. kUpperZero:
// inputs 4 to 7 are zero and left out, which changes no result in modular arithmetic.
template <class Ops, bool kUpperZero>
__attribute__((always_inline)) inline void JpegIdctPass(const typename Ops::V in[8],
                                                        typename Ops::V t[8]) noexcept
{
    using V = typename Ops::V;
    const V in0 = in[0], in1 = in[1], in2 = in[2], in3 = in[3];
    V e0, e1, e2, e3, o0, o1, o2, o3;
    if constexpr (kUpperZero) {
        // Even part.
        const V z1 = Ops::Mul(in2, kC0_541196100);
        e2 = z1;
        e3 = Ops::Add(z1, Ops::Mul(in2, kC0_765366865));
        e0 = Ops::ShiftLeft(in0);
        e1 = e0;
        // Odd part.
        const V z5 = Ops::Mul(Ops::Add(in3, in1), kC1_175875602);
        const V m1 = Ops::Sub(Ops::Zero(), Ops::Mul(in1, kC0_899976223));
        const V m2 = Ops::Sub(Ops::Zero(), Ops::Mul(in3, kC2_562915447));
        const V m3 = Ops::Sub(z5, Ops::Mul(in3, kC1_961570560));
        const V m4 = Ops::Sub(z5, Ops::Mul(in1, kC0_390180644));
        o0 = Ops::Add(m1, m3);
        o1 = Ops::Add(m2, m4);
        o2 = Ops::Add(Ops::Mul(in3, kC3_072711026), Ops::Add(m2, m3));
        o3 = Ops::Add(Ops::Mul(in1, kC1_501321110), Ops::Add(m1, m4));
    } else {
        const V in4 = in[4], in5 = in[5], in6 = in[6], in7 = in[7];
        const V z1 = Ops::Mul(Ops::Add(in2, in6), kC0_541196100);
        e2 = Ops::Sub(z1, Ops::Mul(in6, kC1_847759065));
        e3 = Ops::Add(z1, Ops::Mul(in2, kC0_765366865));
        e0 = Ops::ShiftLeft(Ops::Add(in0, in4));
        e1 = Ops::ShiftLeft(Ops::Sub(in0, in4));
        const V a1 = Ops::Add(in7, in1);
        const V a2 = Ops::Add(in5, in3);
        const V a3 = Ops::Add(in7, in3);
        const V a4 = Ops::Add(in5, in1);
        const V z5 = Ops::Mul(Ops::Add(a3, a4), kC1_175875602);
        const V m1 = Ops::Sub(Ops::Zero(), Ops::Mul(a1, kC0_899976223));
        const V m2 = Ops::Sub(Ops::Zero(), Ops::Mul(a2, kC2_562915447));
        const V m3 = Ops::Sub(z5, Ops::Mul(a3, kC1_961570560));
        const V m4 = Ops::Sub(z5, Ops::Mul(a4, kC0_390180644));
        o0 = Ops::Add(Ops::Mul(in7, kC0_298631336), Ops::Add(m1, m3));
        o1 = Ops::Add(Ops::Mul(in5, kC2_053119869), Ops::Add(m2, m4));
        o2 = Ops::Add(Ops::Mul(in3, kC3_072711026), Ops::Add(m2, m3));
        o3 = Ops::Add(Ops::Mul(in1, kC1_501321110), Ops::Add(m1, m4));
    }
    const V s10 = Ops::Add(e0, e3);
    const V s13 = Ops::Sub(e0, e3);
    const V s11 = Ops::Add(e1, e2);
    const V s12 = Ops::Sub(e1, e2);
    t[0] = Ops::Add(s10, o3);
    t[7] = Ops::Sub(s10, o3);
    t[1] = Ops::Add(s11, o2);
    t[6] = Ops::Sub(s11, o2);
    t[2] = Ops::Add(s12, o1);
    t[5] = Ops::Sub(s12, o1);
    t[3] = Ops::Add(s13, o0);
    t[4] = Ops::Sub(s13, o0);
}

// Calls transform.operator()<kRowsZero, kColumnsZero>() for the block's zero quadrants.
template <class Transform>
__attribute__((always_inline)) inline void JpegIdctByZeroQuadrants(bool rowsZero, bool columnsZero,
                                                                   Transform transform) noexcept
{
    if (rowsZero) {
        if (columnsZero) {
            transform.template operator()<true, true>();
        } else {
            transform.template operator()<true, false>();
        }
    } else if (columnsZero) {
        transform.template operator()<false, true>();
    } else {
        transform.template operator()<false, false>();
    }
}

} // namespace
