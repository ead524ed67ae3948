#include "codecs/mpeg2/mpeg2_blocks.h"
#include "codecs/mpeg2/mpeg2_tables.h"

#include "tests/support/bit_strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using reelo::test::BitString;
using reelo::test::PackBitString;

// A stream of blocks made of real code words with extreme and odd values mixed in: escapes with
// the largest, smallest, forbidden and MPEG-1 two-byte levels, runs past the block, codes that are
// none, stray bits.
std::string RandomBlocks(std::mt19937& random, bool intra, bool tableOne, int blocks)
{
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const DctCoefficientCode* codes = tableOne ? kDctCoefficientTableOne : kDctCoefficientTableZero;
    std::string bits;
    for (int b = 0; b < blocks; ++b) {
        if (intra) {
            const VlcCode& size = (pick(2) == 0 ? kDcSizeLuminanceCodes : kDcSizeChrominanceCodes)[pick(12)];
            bits += size.bits;
            bits += BitString(static_cast<unsigned>(random()), pick(12));
        }
        const int count = pick(4) == 0 ? pick(64) : pick(12);
        for (int i = 0; i < count; ++i) {
            const int kind = pick(40);
            if (kind == 0) {
                static const unsigned kLevels[] = {0,    1,    2047, 2048, 2049, 4095,
                                                   0x80, 0x81, 0x7F, 0xFF, 0x00};
                bits += kDctEscapeBits;
                bits += BitString(static_cast<unsigned>(pick(64)), 6);
                bits += pick(2) == 0 ? BitString(kLevels[pick(11)], 12)
                                     : BitString(kLevels[pick(11)], 8) +
                                           BitString(static_cast<unsigned>(pick(256)), 8);
            } else if (kind == 1) {
                bits += BitString(static_cast<unsigned>(random()), pick(20)); // stray bits
            } else if (kind == 2 && !intra && i == 0) {
                bits += pick(2) == 0 ? "10" : "11"; // the first coefficient's own code
            } else {
                bits += codes[pick(kDctCoefficientCodeCount)].bits;
                bits += pick(2) == 0 ? '0' : '1';
            }
        }
        bits += tableOne && intra ? kDctEndOfBlockOneBits : kDctEndOfBlockZeroBits;
    }
    return bits;
}

// The windowed and plain block decoders give the same results, coefficients and reader positions
// on every block of random streams, cut at every kind of place.
TEST(Mpeg2Blocks, WindowedFormMatchesPlainForm)
{
    std::mt19937 random(20261216);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    int compared = 0;
    for (int round = 0; round < 20000; ++round) {
        const bool intra = pick(2) == 0;
        Mpeg2QuantiserMatrices matrices;
        matrices.SetDefaults();
        if (pick(2) == 0) {
            for (BYTE* matrix :
                 {matrices.intraLuma, matrices.intraChroma, matrices.nonIntraLuma, matrices.nonIntraChroma}) {
                for (int i = 0; i < 64; ++i) {
                    matrix[i] = static_cast<BYTE>(pick(4) == 0 ? 255 : 1 + pick(255));
                }
            }
        }
        Mpeg2BlockSettings settings;
        settings.mpeg2 = pick(3) != 0;
        settings.scan = pick(2) == 0 ? kMpeg2AlternateScan : kMpeg2ZigzagScan;
        settings.intraVlcFormat = pick(2) == 0;
        settings.dcShift = pick(4);
        settings.matrices = &matrices;
        settings.quantiserScale = 0;
        SetMpeg2QuantiserScale(&settings, pick(3) == 0 ? 112 : 1 + pick(112));
        std::string bits = RandomBlocks(random, intra, intra && settings.intraVlcFormat, 1 + pick(6));
        if (pick(3) == 0) {
            bits.resize(static_cast<size_t>(pick(static_cast<int>(bits.size()) + 1)));
        }
        const std::vector<BYTE> bytes = PackBitString(bits);
        CMpeg2BitReader windowed(bytes.empty() ? nullptr : bytes.data(), bytes.size());
        CBitReader plain(bytes.empty() ? nullptr : bytes.data(), bytes.size());
        int dcWindowed = pick(2048) - 1024;
        int dcPlain = dcWindowed;
        for (int block = 0; block < 8; ++block) {
            const int component = pick(3);
            alignas(16) short fromWindow[64];
            alignas(16) short fromPlain[64];
            const bool whole =
                intra ? Mpeg2DecodeIntraBlock(windowed, settings, component, &dcWindowed, fromWindow)
                      : Mpeg2DecodeNonIntraBlock(windowed, settings, component, fromWindow);
            const bool wholePlain =
                intra ? Mpeg2DecodeIntraBlockPlain(plain, settings, component, &dcPlain, fromPlain)
                      : Mpeg2DecodeNonIntraBlockPlain(plain, settings, component, fromPlain);
            ASSERT_EQ(whole, wholePlain) << "round " << round << " block " << block;
            if (!whole) {
                break;
            }
            ++compared;
            ASSERT_EQ(0, std::memcmp(fromWindow, fromPlain, sizeof(fromPlain))) << "round " << round;
            ASSERT_EQ(dcWindowed, dcPlain);
            ASSERT_EQ(windowed.GetBytePosition(), plain.GetBytePosition());
            ASSERT_EQ(windowed.GetBitPosition(), plain.GetBitPosition());
            ASSERT_EQ(windowed.IsOverrun(), plain.IsOverrun());
        }
    }
    EXPECT_GT(compared, 10000); // the streams are mostly whole blocks, not only damage
}

// The small macroblock-level lookups decode every 16-bit pattern (each code with whatever follows
// it) as the engine's VLC tables do, moving the reader as far.
TEST(Mpeg2Blocks, MacroblockCodesMatchTheVlcTables)
{
    const Mpeg2VlcTables& engine = GetMpeg2VlcTables();
    const Mpeg2MacroblockTables& small = GetMpeg2MacroblockTables();
    const std::pair<const CVlcTable*, const CMpeg2CodeTable<6>*> pairs[] = {
        {&engine.mbAddressIncrement, &small.addressIncrement},
        {&engine.mbTypeI, &small.typeI},
        {&engine.mbTypeP, &small.typeP},
        {&engine.mbTypeB, &small.typeB},
        {&engine.codedBlockPattern, &small.codedBlockPattern},
        {&engine.motionCode, &small.motionCode},
        {&engine.dmvector, &small.dmvector},
    };
    for (size_t t = 0; t < std::size(pairs); ++t) {
        for (unsigned pattern = 0; pattern < 0x10000; ++pattern) {
            const BYTE bytes[2] = {static_cast<BYTE>(pattern >> 8), static_cast<BYTE>(pattern)};
            CBitReader expected(bytes, 2);
            CBitReader actual(bytes, 2);
            ASSERT_EQ(pairs[t].first->Decode(expected), Mpeg2DecodeCode(actual, *pairs[t].second))
                << "table " << t << " bits " << pattern;
            ASSERT_EQ(expected.GetBitPosition(), actual.GetBitPosition());
            ASSERT_EQ(expected.GetBytePosition(), actual.GetBytePosition());
        }
    }
}

// A block whose end of block lies in the last bits of the buffer, and one whose code runs past it.
TEST(Mpeg2Blocks, BlockAtTheEndOfTheBuffer)
{
    Mpeg2QuantiserMatrices matrices;
    matrices.SetDefaults();
    Mpeg2BlockSettings settings;
    settings.scan = kMpeg2ZigzagScan;
    settings.matrices = &matrices;
    SetMpeg2QuantiserScale(&settings, 8);
    struct Case {
        const char* bits;
        bool whole;
    };
    // '1s' first coefficient 0/1; '011s' 1/1; '0100s' 0/2; '10' end of block; bits past the
    // buffer's end read as 0.
    const Case cases[] = {
        {"10"
         "0110"
         "10",
         true}, // ends with the buffer
        {"10"
         "10"
         "0000",
         true}, // first coefficient and end of block
        {"10"
         "0110"
         "01",
         false},                             // 0/2 (its sign past the end)
        {"00000100", false},                 // escape, its run and level past the end
        {"000000000000000000000000", false}, // no code word
        {"000001"
         "000000"
         "000000000000",
         false}, // escaped level 0
    };
    for (const Case& c : cases) {
        const std::vector<BYTE> bytes = PackBitString(c.bits);
        CMpeg2BitReader reader(bytes.data(), bytes.size());
        alignas(16) short block[64];
        EXPECT_EQ(c.whole, Mpeg2DecodeNonIntraBlock(reader, settings, 0, block)) << c.bits;
    }
}

} // namespace
