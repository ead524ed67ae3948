/*
 * Checks the shared MPEG building blocks. The MPEG-4 VLC tables must be prefix free with their
 * expected Kraft sums, and every word must decode through CVlcTable to its value and length. Each
 * scan must be a permutation of 0..63. The inverse DCT must meet the IEEE 1180 error limits, and
 * its fast form must match the reference form bit for bit. Half-sample prediction, edge extension
 * and position limiting must give the samples this file computes directly.
 */
#include "codecs/mpeg/inverse_dct.h"
#include "codecs/mpeg/motion_compensation.h"
#include "codecs/mpeg/vlc_table.h"
#include "codecs/mpeg4/mpeg4_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct NamedTable {
    const char* name;
    std::vector<VlcCode> codes;
};

// The value of each code is its index in the array, and the escape word is appended last with
// kTcoefEscape, so the table holds kTcoefCodeCount + 1 words.
std::vector<VlcCode> TcoefTable(const TcoefCode* codes)
{
    std::vector<VlcCode> table;
    for (int i = 0; i < kTcoefCodeCount; ++i) {
        table.push_back({codes[i].bits, i});
    }
    table.push_back({kTcoefEscapeBits, kTcoefEscape});
    return table;
}

std::vector<NamedTable> Mpeg4Tables()
{
    // Each count must equal the length of its array; a larger count reads past the array and a
    // smaller one drops words from every check.
    auto of = [](const VlcCode* codes, int count) { return std::vector<VlcCode>(codes, codes + count); };
    return {
        {"intra MCBPC", of(kIntraMcbpcCodes, 9)},
        {"inter MCBPC", of(kInterMcbpcCodes, 21)},
        {"CBPY", of(kCbpyCodes, 16)},
        {"DC size luma", of(kDcSizeLumaCodes, 13)},
        {"DC size chroma", of(kDcSizeChromaCodes, 13)},
        {"motion code", of(kMotionCodes, 65)},
        {"B mb_type", of(kBMbTypeCodes, 4)},
        {"dbquant", of(kDbquantCodes, 3)},
        {"intra TCOEF", TcoefTable(kIntraTcoefCodes)},
        {"inter TCOEF", TcoefTable(kInterTcoefCodes)},
    };
}

// The Kraft sums of the standard's tables: complete codes sum to 1, the others leave exactly the
// code words the standard keeps unused (start code emulation, reserved words).
TEST(MpegVlcTables, EveryTableIsPrefixFreeWithItsKraftSum)
{
    // Paired with Mpeg4Tables by index, so the order must match; the Kraft sum adds 2^-length over
    // the words, so CBPY's 31/32 leaves 1/32 of the code space unused, and a 0 means only a lower
    // bound is checked.
    const std::vector<std::pair<const char*, double>> sums = {
        {"intra MCBPC", 505.0 / 512},
        {"inter MCBPC", 511.0 / 512},
        {"CBPY", 31.0 / 32},
        {"DC size luma", 2047.0 / 2048},
        {"DC size chroma", 4095.0 / 4096},
        {"motion code", 2047.0 / 2048},
        {"B mb_type", 15.0 / 16},
        {"dbquant", 1.0},
        {"intra TCOEF", 0},
        {"inter TCOEF", 0},
    };
    const std::vector<NamedTable> tables = Mpeg4Tables();
    ASSERT_EQ(tables.size(), sums.size());
    for (size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i].name);
        const VlcCheck check =
            CheckVlcCodes(tables[i].codes.data(), static_cast<int>(tables[i].codes.size()));
        EXPECT_TRUE(check.wellFormed);
        EXPECT_TRUE(check.prefixFree);
        EXPECT_LE(check.kraftSum, 1.0);
        if (sums[i].second > 0) {
            EXPECT_DOUBLE_EQ(check.kraftSum, sums[i].second);
        } else {
            // The coefficient tables (sign bits left out) leave only the words of twelve or more
            // zeros and a few long words unused.
            EXPECT_GT(check.kraftSum, 0.99);
        }
    }
    // The checker itself finds a prefix and a bad word.
    const VlcCode clash[] = {{"01", 0}, {"011", 1}};
    EXPECT_FALSE(CheckVlcCodes(clash, 2).prefixFree);
    // '2' is not a bit, so the word is malformed.
    const VlcCode bad[] = {{"012", 0}};
    EXPECT_FALSE(CheckVlcCodes(bad, 1).wellFormed);
}

TEST(MpegVlcTables, EveryCodeWordDecodesToItsValueAndLength)
{
    for (const NamedTable& table : Mpeg4Tables()) {
        SCOPED_TRACE(table.name);
        const CVlcTable engine(table.codes.data(), static_cast<int>(table.codes.size()));
        for (const VlcCode& code : table.codes) {
            // The word, then a tail of ones, in four bytes.
            std::string bits = std::string(code.bits) + std::string(32, '1');
            BYTE bytes[4];
            for (int b = 0; b < 4; ++b) {
                bytes[b] =
                    static_cast<BYTE>(std::stoi(bits.substr(static_cast<size_t>(8 * b), 8), nullptr, 2));
            }
            CBitReader reader(bytes, 4);
            EXPECT_EQ(engine.Decode(reader), code.value) << code.bits;
            // Bytes times eight plus bits is the number of bits read, which must equal the word
            // length, so Decode consumes exactly one word.
            EXPECT_EQ(reader.GetBytePosition() * 8 + static_cast<SIZE_T>(reader.GetBitPosition()),
                      std::strlen(code.bits));
        }
    }
    // A word that is no code leaves the reader where it was.
    const CVlcTable cbpy(kCbpyCodes, 16);
    const BYTE zeros[2] = {0, 0};
    CBitReader reader(zeros, 2);
    EXPECT_EQ(cbpy.Decode(reader), kVlcInvalid);
    EXPECT_EQ(reader.GetBytePosition(), 0u);
    EXPECT_EQ(reader.GetBitPosition(), 0);
}

TEST(MpegScans, ScansArePermutations)
{
    for (const BYTE* scan : {kZigzagScan, kAlternateHorizontalScan, kAlternateVerticalScan}) {
        std::vector<int> seen(64, 0);
        for (int i = 0; i < 64; ++i) {
            ++seen[scan[i]];
        }
        EXPECT_EQ(seen, std::vector<int>(64, 1));
        // Every scan starts at the DC coefficient.
        EXPECT_EQ(scan[0], 0);
    }
}

// IEEE Std 1180-1990: random blocks, forward transformed in double precision and rounded, then
// inverse transformed by the implementation and by the double-precision reference.
class Ieee1180Random {
public:
    explicit Ieee1180Random(long seed) : m_state(seed) {}
    long Next(long low, long high)
    {
        // A linear congruential step, kept to 32 bits.
        m_state = (m_state * 1103515245L + 12345L) & 0xFFFFFFFFL;
        const long i = m_state & 0x7FFFFFFEL;
        double x = static_cast<double>(i) / static_cast<double>(0x7FFFFFFF);
        // Scales x in [0, 1) to [0, low + high + 1), then shifts by -low; Next(256, 255) returns
        // values in -256..255.
        x *= static_cast<double>(low + high + 1);
        return static_cast<long>(x) - low;
    }

private:
    long m_state;
};

// basis[k][n]: the 8-point DCT basis.
struct DctBasis {
    // Row k = 0 uses sqrt(1/8) and the other rows 1/2, which makes the basis orthonormal, so the
    // inverse is the transpose.
    double basis[8][8];
    DctBasis()
    {
        for (int k = 0; k < 8; ++k) {
            for (int n = 0; n < 8; ++n) {
                basis[k][n] = (k == 0 ? std::sqrt(0.125) : 0.5) * std::cos((2 * n + 1) * k * M_PI / 16.0);
            }
        }
    }
    // out[k] = sum_n basis[k][n] in[n] (forward) or out[n] = sum_k basis[k][n] in[k] (inverse), over the
    // rows and then the columns of an 8 x 8 block.
    void Transform(const double in[64], double out[64], bool inverse) const
    {
        double temporary[64];
        for (int r = 0; r < 8; ++r) {
            for (int i = 0; i < 8; ++i) {
                double sum = 0;
                for (int j = 0; j < 8; ++j) {
                    // The inverse uses the transposed basis, basis[j][i].
                    sum += (inverse ? basis[j][i] : basis[i][j]) * in[8 * r + j];
                }
                temporary[8 * r + i] = sum;
            }
        }
        for (int col = 0; col < 8; ++col) {
            for (int i = 0; i < 8; ++i) {
                double sum = 0;
                for (int j = 0; j < 8; ++j) {
                    sum += (inverse ? basis[j][i] : basis[i][j]) * temporary[8 * j + col];
                }
                out[8 * i + col] = sum;
            }
        }
    }
};

TEST(MpegInverseDct, MeetsIeee1180Accuracy)
{
    const DctBasis dct;
    // Pixel ranges -256..255, -5..5 and -300..300, each run once as is and once negated, 10000
    // blocks per run; the generator is reseeded with 1 for every run.
    const long ranges[3][2] = {{256, 255}, {5, 5}, {300, 300}};
    for (const auto& range : ranges) {
        for (int sign : {1, -1}) {
            SCOPED_TRACE(std::to_string(range[0]) + (sign > 0 ? " +" : " -"));
            Ieee1180Random random(1);
            double errorSum[64] = {};
            double squareSum[64] = {};
            int peak = 0;
            const int blocks = 10000;
            for (int b = 0; b < blocks; ++b) {
                double pixels[64];
                for (double& p : pixels) {
                    p = static_cast<double>(random.Next(range[0], range[1]) * sign);
                }
                short coefficients[64];
                double exact[64];
                dct.Transform(pixels, exact, false);
                for (int i = 0; i < 64; ++i) {
                    // Coefficients are rounded and clamped to -2048..2047 before both inverses, so
                    // both transforms see the same input.
                    exact[i] = std::max(-2048.0, std::min(2047.0, std::floor(exact[i] + 0.5)));
                    coefficients[i] = static_cast<short>(exact[i]);
                }
                short test[64];
                std::memcpy(test, coefficients, sizeof test);
                InverseDct8x8(test);
                double inverse[64];
                dct.Transform(exact, inverse, true);
                for (int y = 0; y < 8; ++y) {
                    for (int x = 0; x < 8; ++x) {
                        const double sum = inverse[8 * y + x];
                        const int reference =
                            static_cast<int>(std::max(-256.0, std::min(255.0, std::floor(sum + 0.5))));
                        const int ours = std::max(-256, std::min(255, static_cast<int>(test[8 * y + x])));
                        const int error = ours - reference;
                        peak = std::max(peak, std::abs(error));
                        errorSum[8 * y + x] += error;
                        squareSum[8 * y + x] += error * error;
                    }
                }
            }
            // Limits checked: peak error 1, mean square error 0.06 and mean error 0.015 per
            // position, then 0.02 and 0.0015 over all 64 positions.
            EXPECT_LE(peak, 1);
            double totalError = 0;
            double totalSquare = 0;
            for (int i = 0; i < 64; ++i) {
                EXPECT_LE(squareSum[i] / blocks, 0.06);
                EXPECT_LE(std::abs(errorSum[i]) / blocks, 0.015);
                totalError += errorSum[i];
                totalSquare += squareSum[i];
            }
            EXPECT_LE(totalSquare / (64.0 * blocks), 0.02);
            EXPECT_LE(std::abs(totalError) / (64.0 * blocks), 0.0015);
        }
    }
    // An all-zero block must stay all zero.
    short zero[64] = {};
    InverseDct8x8(zero);
    for (short v : zero) {
        EXPECT_EQ(v, 0);
    }
}

TEST(MpegInverseDct, FastFormEqualsThePlainForm)
{
    Ieee1180Random random(7);
    for (int b = 0; b < 20000; ++b) {
        short block[64] = {};
        // Sparse, dense, DC-only rows and values near the limits.
        const int kind = b % 5;
        for (int i = 0; i < 64; ++i) {
            if (kind == 0 && i % 8 != 0) {
                continue;
            }
            if (kind == 1 && random.Next(0, 9) > 1) {
                continue;
            }
            // Next(range, range - 1) spans -range..range - 1: ±2048 for kinds 0 and 3, 40 for kind
            // 4 and 300 for the others, clamped to -2048..2047.
            const long range = kind == 0 || kind == 3 ? 2048 : (kind == 4 ? 40 : 300);
            block[i] = static_cast<short>(std::max(-2048L, std::min(2047L, random.Next(range, range - 1))));
        }
        short fast[64];
        short plain[64];
        std::memcpy(fast, block, sizeof block);
        std::memcpy(plain, block, sizeof block);
        InverseDct8x8(fast);
        InverseDct8x8Reference(plain);
        // The two forms must match bit for bit.
        ASSERT_EQ(std::memcmp(fast, plain, sizeof fast), 0) << "block " << b;
    }
}

TEST(MpegMotionCompensation, HalfSampleInterpolationWithRoundingControl)
{
    // A 17 x 17 reference of distinct samples.
    std::vector<BYTE> reference(17 * 17);
    for (size_t i = 0; i < reference.size(); ++i) {
        reference[i] = static_cast<BYTE>((i * 37) % 251);
    }
    const BYTE* s = reference.data();
    struct Case {
        int halfX, halfY, rounding;
    };
    for (const Case c : {Case{0, 0, 0}, Case{1, 0, 0}, Case{1, 0, 1}, Case{0, 1, 0}, Case{0, 1, 1},
                         Case{1, 1, 0}, Case{1, 1, 1}}) {
        for (int size : {8, 16}) {
            BYTE out[16 * 16];
            // The source stride of 17 leaves room for the extra column and row that half-sample
            // positions read.
            PredictBlock(out, 16, s, 17, size, size, c.halfX, c.halfY, c.rounding);
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const int a = s[17 * y + x];
                    const int b = s[17 * y + x + c.halfX];
                    const int d = s[17 * (y + c.halfY) + x];
                    const int e = s[17 * (y + c.halfY) + x + c.halfX];
                    int expected = a;
                    if (c.halfX && c.halfY) {
                        // The rounding term is 2 - rounding; a sum of 10 gives 3 with rounding 0
                        // and 2 with rounding 1.
                        expected = (a + b + d + e + 2 - c.rounding) / 4;
                    } else if (c.halfX) {
                        expected = (a + b + 1 - c.rounding) / 2;
                    } else if (c.halfY) {
                        expected = (a + d + 1 - c.rounding) / 2;
                    }
                    ASSERT_EQ(out[16 * y + x], expected)
                        << c.halfX << c.halfY << c.rounding << " at " << x << "," << y;
                }
            }
            BYTE averaged[16 * 16];
            std::memset(averaged, 100, sizeof averaged);
            AveragePredictBlock(averaged, 16, s, 17, size, size, c.halfX, c.halfY, c.rounding);
            // Averaging with the 100 already in place rounds up; only the first sample is checked.
            EXPECT_EQ(averaged[0], (100 + out[0] + 1) / 2);
        }
    }
}

TEST(MpegMotionCompensation, EdgesAndLimitedVectorsReadTheReplicatedBorder)
{
    // A 16 x 16 plane with a border of 16 and one spare row.
    const int stride = 48;
    // A stride of 48 is a 16-sample border on each side of 16 samples; the 49 rows are 16 border
    // rows, 16 plane rows, 16 border rows and one spare row.
    std::vector<BYTE> block(static_cast<size_t>(stride) * 49, 0);
    BYTE* plane = block.data() + 16 * stride + 16;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            plane[y * stride + x] = static_cast<BYTE>(10 * y + x);
        }
    }
    // Each border sample takes the value of the nearest plane sample, so corners repeat the corner
    // samples.
    ExtendPlaneEdges(plane, stride, 16, 16, 16);
    EXPECT_EQ(plane[-16 * stride - 16], plane[0]);
    EXPECT_EQ(plane[31 * stride + 31], plane[15 * stride + 15]);
    EXPECT_EQ(plane[5 * stride - 7], plane[5 * stride]);
    EXPECT_EQ(plane[-3 * stride + 9], plane[9]);
    // A block 40 samples left of the picture predicts what one 16 samples left does.
    auto predictAt = [&](int halfX, int halfY) {
        // Positions are in half samples and are limited to -2 * border through 2 * (size + border
        // - block), as the checks below show; -80 and -81 both become -32.
        const int px = LimitHalfSamplePosition(halfX, 16, 16, 16);
        const int py = LimitHalfSamplePosition(halfY, 16, 16, 16);
        std::vector<BYTE> out(256);
        // px >> 1 is the whole-sample offset and px & 1 the half-sample flag; -32 gives an offset
        // of -16 and no half step.
        PredictBlock(out.data(), 16, plane + (py >> 1) * stride + (px >> 1), stride, 16, 16, px & 1, py & 1,
                     0);
        return out;
    };
    EXPECT_EQ(predictAt(-80, 6), predictAt(-32, 6));
    EXPECT_EQ(predictAt(-81, 7), predictAt(-32, 7));
    EXPECT_EQ(predictAt(200, 201), predictAt(32, 32));
    EXPECT_EQ(LimitHalfSamplePosition(-80, 16, 176, 16), -32);
    // With block 8, size 176 and border 16, the limit is 2 * 184 = 368.
    EXPECT_EQ(LimitHalfSamplePosition(1000, 8, 176, 16), 2 * (176 + 16 - 8));
    EXPECT_EQ(LimitHalfSamplePosition(17, 8, 176, 16), 17);
}

} // namespace
