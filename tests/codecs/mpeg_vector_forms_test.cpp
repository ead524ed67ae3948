// The vector forms of the inverse DCT, the half-sample prediction and the start-code scan against
// their plain forms: the decoders' output must not depend on which form runs.
#include "codecs/mpeg/inverse_dct.h"
#include "codecs/mpeg/inverse_dct_forms.h"
#include "codecs/mpeg/motion_compensation.h"
#include "codecs/mpeg2/mpeg2_headers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Block = std::vector<short>;

// Blocks of the shapes the decoders meet and the corners of the input range.
std::vector<Block> DctCases()
{
    std::mt19937 random(20261214);
    auto value = [&](int range) {
        return static_cast<short>(std::uniform_int_distribution<int>(-range, range - 1)(random));
    };
    std::vector<Block> cases;
    cases.push_back(Block(64, 0));
    // Only a DC coefficient, over the whole range and its ends.
    for (int dc : {-2048, -2047, -1025, -1, 1, 2, 3, 4, 5, 127, 128, 1023, 2046, 2047}) {
        Block b(64, 0);
        b[0] = static_cast<short>(dc);
        cases.push_back(b);
    }
    // Every single coefficient alone at the extremes and at small values.
    for (int i = 0; i < 64; ++i) {
        for (int v : {-2048, -1, 1, 2047}) {
            Block b(64, 0);
            b[static_cast<size_t>(i)] = static_cast<short>(v);
            cases.push_back(b);
        }
    }
    // Saturating blocks: every coefficient at one end, alternating signs, checkerboards.
    for (int pattern = 0; pattern < 6; ++pattern) {
        Block b(64);
        for (int i = 0; i < 64; ++i) {
            const int r = i / 8;
            const int c = i % 8;
            const bool odd = ((r + c) & 1) != 0;
            const int values[6] = {2047,
                                   -2048,
                                   odd ? 2047 : -2048,
                                   (i & 1) ? -2048 : 2047,
                                   (r & 1) ? 2047 : -2048,
                                   (c & 1) ? 2047 : -2048};
            b[static_cast<size_t>(i)] = static_cast<short>(values[pattern]);
        }
        cases.push_back(b);
    }
    // Beyond the decoders' range, up to 4096 in magnitude: row results past 2^14 take the plain
    // form's wider path, DC-only rows give 8 x DC past 16 bits' reach.
    for (int v : {2048, -2049, 3001, 4095, -4096}) {
        for (int i : {0, 1, 7, 8, 9, 27, 56, 63}) {
            Block b(64, 0);
            b[static_cast<size_t>(i)] = static_cast<short>(v);
            cases.push_back(b);
        }
        Block rows(64, 0);
        for (int r = 0; r < 8; ++r) {
            rows[static_cast<size_t>(8 * r)] = static_cast<short>(r % 3 == 2 ? value(64) : v);
        }
        cases.push_back(rows);
        rows[9] = 1;
        cases.push_back(rows);
    }
    for (int n = 0; n < 400; ++n) {
        Block b(64, 0);
        for (size_t i = 0; i < b.size(); i += 1 + n % 4) {
            b[i] = value(n % 2 == 0 ? 4096 : 2600);
        }
        cases.push_back(b);
    }
    for (int n = 0; n < 30000; ++n) {
        Block b(64, 0);
        const int kind = n % 8;
        if (kind == 0) {
            // Dense, any value.
            for (short& v : b) {
                v = value(2048);
            }
        } else if (kind == 1) {
            // Sparse: a few coefficients anywhere.
            const int count = 1 + n % 6;
            for (int k = 0; k < count; ++k) {
                b[static_cast<size_t>(random() % 64)] = value(n % 3 == 0 ? 2048 : 64);
            }
        } else if (kind == 2) {
            // The first row only (with and without AC terms reaching the ends).
            for (int c = 0; c < 8; ++c) {
                b[static_cast<size_t>(c)] = value(n % 3 == 0 ? 2048 : 200);
            }
        } else if (kind == 3) {
            // The top left 4 x 4 corner, where low-rate blocks keep their coefficients.
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    b[static_cast<size_t>(8 * r + c)] = value(n % 5 == 0 ? 2048 : 100);
                }
            }
        } else if (kind == 4) {
            // The left four columns, all rows.
            for (int r = 0; r < 8; ++r) {
                for (int c = 0; c < 4; ++c) {
                    b[static_cast<size_t>(8 * r + c)] = value(300);
                }
            }
        } else if (kind == 5) {
            // The upper four rows, all columns.
            for (int i = 0; i < 32; ++i) {
                b[static_cast<size_t>(i)] = value(300);
            }
        } else if (kind == 6) {
            // Rows holding DC terms only, mixed with one full row.
            for (int r = 0; r < 8; ++r) {
                b[static_cast<size_t>(8 * r)] = value(2048);
            }
            const int full = n % 8;
            for (int c = 1; c < 8; ++c) {
                b[static_cast<size_t>(8 * full + c)] = value(n % 3 == 0 ? 2048 : 50);
            }
        } else {
            // Values at the ends of the range scattered over the block.
            for (short& v : b) {
                const unsigned pick = random() % 8;
                v = pick == 0 ? short{2047} : (pick == 1 ? short{-2048} : short{0});
            }
        }
        if ((n / 8) % 2 == 1) {
            // The last coefficient as MPEG-2's mismatch control sets it, or any value.
            b[63] = n % 5 == 0 ? value(2048) : static_cast<short>(b[63] ^ 1);
        }
        cases.push_back(b);
    }
    // A DC coefficient with the last one, over both ranges.
    for (int dc : {-2048, -1, 0, 1, 1024, 2047}) {
        for (int last : {-2048, -1, 1, 2, 700, 2047}) {
            Block b(64, 0);
            b[0] = static_cast<short>(dc);
            b[63] = static_cast<short>(last);
            cases.push_back(b);
        }
    }
    return cases;
}

// A prediction for the block writes: random samples and the ends of the sample range.
void FillPrediction(std::vector<BYTE>& prediction, std::mt19937& random)
{
    for (BYTE& sample : prediction) {
        const unsigned pick = random() % 4;
        sample = pick == 0 ? BYTE{0} : (pick == 1 ? BYTE{255} : static_cast<BYTE>(random()));
    }
}

TEST(MpegVectorForms, InverseDctEqualsThePlainForm)
{
    using Transform = void (*)(short*) noexcept;
    const std::pair<const char*, Transform> forms[] = {{"chosen", &InverseDct8x8},
                                                       {"base", &InverseDct8x8Sse2}};
    const std::vector<Block> cases = DctCases();
    for (size_t n = 0; n < cases.size(); ++n) {
        alignas(16) short plain[64];
        std::memcpy(plain, cases[n].data(), sizeof plain);
        InverseDct8x8Reference(plain);
        for (const auto& [name, form] : forms) {
            alignas(16) short ours[64];
            std::memcpy(ours, cases[n].data(), sizeof ours);
            form(ours);
            ASSERT_EQ(std::memcmp(ours, plain, sizeof ours), 0) << name << " form, case " << n;
        }
    }
}

TEST(MpegVectorForms, EveryVectorTransformEqualsThePlainFormOrDeclines)
{
    // Each form of this processor, with its three outputs; a form that declines a block (row
    // results past 2^14) leaves block and samples as they were.
    struct Form {
        const char* name;
        bool (*toBlock)(short*) noexcept;
        bool (*put)(short*, BYTE*, int) noexcept;
        bool (*add)(short*, BYTE*, int) noexcept;
    };
    std::vector<Form> forms = {{"128-bit", &InverseDctSse2ToBlock, &InverseDctSse2Put, &InverseDctSse2Add}};
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        forms.push_back({"256-bit", &InverseDctAvx2ToBlock, &InverseDctAvx2Put, &InverseDctAvx2Add});
    }
    const int stride = 13;
    std::vector<BYTE> prediction(static_cast<size_t>(stride) * 10);
    std::mt19937 random(11);
    const std::vector<Block> cases = DctCases();
    int declined = 0;
    for (size_t n = 0; n < cases.size(); ++n) {
        FillPrediction(prediction, random);
        alignas(32) short plain[64];
        std::memcpy(plain, cases[n].data(), sizeof plain);
        InverseDct8x8Reference(plain);
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(form.name) + " form, case " + std::to_string(n));
            alignas(32) short block[64];
            std::memcpy(block, cases[n].data(), sizeof block);
            const bool done = form.toBlock(block);
            ASSERT_EQ(std::memcmp(block, done ? plain : cases[n].data(), sizeof block), 0) << "in place";
            declined += done ? 0 : 1;
            for (const bool add : {false, true}) {
                std::vector<BYTE> expected = prediction;
                std::vector<BYTE> ours = prediction;
                std::memcpy(block, cases[n].data(), sizeof block);
                BYTE* at = ours.data() + stride + 3;
                if ((add ? form.add : form.put)(block, at, stride)) {
                    (add ? AddBlock8x8 : PutBlock8x8)(plain, expected.data() + stride + 3, stride);
                }
                ASSERT_EQ(ours, expected) << (add ? "added" : "put");
                ASSERT_EQ(std::memcmp(block, cases[n].data(), sizeof block), 0) << "coefficients kept";
            }
        }
    }
    // The wide cases reach the declining path.
    EXPECT_GT(declined, 0);
}

TEST(MpegVectorForms, TransformWithBlockWriteEqualsThePlainSteps)
{
    // Samples written and added over a prediction holding the ends of the sample range, with a
    // margin around the 8 x 8 area that must stay untouched.
    const int stride = 12;
    std::vector<BYTE> prediction(static_cast<size_t>(stride) * 10);
    std::mt19937 random(3);
    const std::vector<Block> cases = DctCases();
    for (size_t n = 0; n < cases.size(); ++n) {
        FillPrediction(prediction, random);
        alignas(16) short plain[64];
        std::memcpy(plain, cases[n].data(), sizeof plain);
        InverseDct8x8Reference(plain);
        for (const bool add : {false, true}) {
            std::vector<BYTE> expected = prediction;
            std::vector<BYTE> ours = prediction;
            alignas(16) short block[64];
            std::memcpy(block, cases[n].data(), sizeof block);
            if (add) {
                AddBlock8x8(plain, expected.data() + stride + 2, stride);
                InverseDctAddBlock8x8(block, ours.data() + stride + 2, stride);
            } else {
                PutBlock8x8(plain, expected.data() + stride + 2, stride);
                InverseDctPutBlock8x8(block, ours.data() + stride + 2, stride);
            }
            ASSERT_EQ(ours, expected) << "case " << n << (add ? " added" : " put");
        }
    }
}

TEST(MpegVectorForms, DcBlockWritesEqualTheTransformAndBlockWrites)
{
    // Predictions over the whole sample range, every DC value, both writes.
    const int stride = 11;
    std::vector<BYTE> prediction(static_cast<size_t>(stride) * 8);
    for (size_t i = 0; i < prediction.size(); ++i) {
        prediction[i] = static_cast<BYTE>(i * 97 % 256);
    }
    prediction[0] = 0;
    prediction[1] = 255;
    for (int dc = -2048; dc <= 2047; ++dc) {
        alignas(16) short block[64] = {};
        block[0] = static_cast<short>(dc);
        InverseDct8x8Reference(block);
        for (const bool add : {false, true}) {
            std::vector<BYTE> expected = prediction;
            std::vector<BYTE> ours = prediction;
            if (add) {
                AddBlock8x8(block, expected.data(), stride);
                AddDcBlock8x8(dc, ours.data(), stride);
            } else {
                PutBlock8x8(block, expected.data(), stride);
                PutDcBlock8x8(dc, ours.data(), stride);
            }
            ASSERT_EQ(ours, expected) << "dc " << dc << (add ? " added" : " put");
        }
    }
}

TEST(MpegVectorForms, PredictionEqualsThePlainFormAtEveryPosition)
{
    // A reference area with random samples and runs of 0 and 255 (the ends of the sums).
    const int stride = 40;
    std::vector<BYTE> area(static_cast<size_t>(stride) * 40);
    std::mt19937 random(7);
    for (size_t i = 0; i < area.size(); ++i) {
        const unsigned pick = random() % 6;
        area[i] = pick == 0 ? BYTE{0} : (pick == 1 ? BYTE{255} : static_cast<BYTE>(random()));
    }
    int checked = 0;
    for (int width : {8, 16}) {
        for (int height : {4, 8, 16}) {
            for (int position = 0; position < 4; ++position) {
                const int halfX = position & 1;
                const int halfY = position >> 1;
                for (int rounding : {0, 1}) {
                    for (int offset : {0, 1, 3, 7, 2 * stride + 5}) {
                        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " half " +
                                     std::to_string(halfX) + "," + std::to_string(halfY) + " rounding " +
                                     std::to_string(rounding) + " offset " + std::to_string(offset));
                        const BYTE* source = area.data() + offset;
                        // Destinations with a margin that must stay untouched.
                        const int destinationStride = 24;
                        std::vector<BYTE> plain(static_cast<size_t>(destinationStride) * 17);
                        for (size_t i = 0; i < plain.size(); ++i) {
                            plain[i] = static_cast<BYTE>(random());
                        }
                        std::vector<BYTE> ours = plain;
                        PredictBlockReference(plain.data(), destinationStride, source, stride, width, height,
                                              halfX, halfY, rounding);
                        PredictBlock(ours.data(), destinationStride, source, stride, width, height, halfX,
                                     halfY, rounding);
                        ASSERT_EQ(ours, plain) << "prediction";
                        // The average with a prediction already in place.
                        AveragePredictBlockReference(plain.data(), destinationStride, source + 1, stride,
                                                     width, height, halfX, halfY, rounding);
                        AveragePredictBlock(ours.data(), destinationStride, source + 1, stride, width, height,
                                            halfX, halfY, rounding);
                        ASSERT_EQ(ours, plain) << "average";
                        ++checked;
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 2 * 3 * 4 * 2 * 5);
}

TEST(MpegVectorForms, HalfSampleAveragesAtTheEndsOfTheSampleRange)
{
    // Pairs of samples over the whole range: two-point averages in both rounding modes and
    // four-point averages of two a and two b, up to 4 x 255.
    for (int a = 0; a < 256; a += 3) {
        for (int b = 0; b < 256; ++b) {
            // Rows: a b a b ... over b a b a ...
            BYTE source[2 * 17];
            for (int x = 0; x < 17; ++x) {
                source[x] = static_cast<BYTE>((x & 1) ? b : a);
                source[17 + x] = static_cast<BYTE>((x & 1) ? a : b);
            }
            for (int position = 1; position < 4; ++position) {
                for (int rounding : {0, 1}) {
                    BYTE plain[16];
                    BYTE ours[16];
                    PredictBlockReference(plain, 16, source, 17, 16, 1, position & 1, position >> 1,
                                          rounding);
                    PredictBlock(ours, 16, source, 17, 16, 1, position & 1, position >> 1, rounding);
                    ASSERT_EQ(std::memcmp(ours, plain, sizeof ours), 0)
                        << a << "," << b << " position " << position << " rounding " << rounding;
                }
            }
        }
    }
}

TEST(MpegVectorForms, EdgeExtensionRepeatsTheNearestSampleForEveryBorder)
{
    for (int border : {0, 1, 5, 16, 17, 32, 40}) {
        for (int width : {1, 3, 16, 21}) {
            const int height = 3;
            const int stride = width + 2 * border + 3;
            std::vector<BYTE> buffer(static_cast<size_t>(stride) * (height + 2 * border), 0xEE);
            BYTE* plane = buffer.data() + static_cast<ptrdiff_t>(border) * stride + border;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    plane[y * stride + x] = static_cast<BYTE>(1 + 30 * y + x);
                }
            }
            ExtendPlaneEdges(plane, stride, width, height, border);
            for (int y = -border; y < height + border; ++y) {
                for (int x = -border; x < stride - border; ++x) {
                    const int nearestY = std::min(std::max(y, 0), height - 1);
                    const int nearestX = std::min(std::max(x, 0), width - 1);
                    // Past the right border the spare columns stay as they were.
                    const int expected = x < width + border ? 1 + 30 * nearestY + nearestX : 0xEE;
                    ASSERT_EQ(plane[y * stride + x], expected)
                        << "border " << border << " width " << width << " at " << x << "," << y;
                }
            }
        }
    }
}

// Start codes planted at every offset of buffers of every length up to a few vectors, alone, in
// runs of zeros, overlapping (00 00 00 01, 00 00 01 00 00 01) and cut off by the end: the vector
// scan finds what the byte scan finds, from every starting point.
TEST(MpegVectorForms, StartCodeScanEqualsThePlainForm)
{
    std::mt19937 random(20261215);
    const std::vector<std::vector<BYTE>> patterns = {
        {0, 0, 1, 0xB3}, {0, 0, 0, 1, 0x01}, {0, 0, 1, 0, 0, 1, 0xAF}, {0, 0, 1}, {0, 0}, {0, 1, 0, 0, 2}};
    for (int size = 0; size <= 70; ++size) {
        for (size_t p = 0; p < patterns.size(); ++p) {
            for (int at = 0; at < std::max(size, 1); ++at) {
                // Exact-size heap data, so that the sanitizer sees a read past the end.
                std::vector<BYTE> data(static_cast<size_t>(size));
                for (BYTE& b : data) {
                    b = static_cast<BYTE>(2 + random() % 250); // no 00 or 01 of its own
                }
                if (random() % 4 == 0) {
                    std::fill(data.begin(), data.end(), BYTE{0}); // a run of zeros around the code
                }
                for (size_t k = 0; k < patterns[p].size() && at + k < data.size(); ++k) {
                    data[at + k] = patterns[p][k];
                }
                for (int from : {-1, 0, 1, at, at + 1, size - 4, size}) {
                    int vectorCode = 7;
                    int plainCode = 9;
                    const int vector = Mpeg2FindStartCode(data.data(), size, from, &vectorCode);
                    const int plain = Mpeg2FindStartCodePlain(data.data(), size, from, &plainCode);
                    ASSERT_EQ(vector, plain)
                        << "size " << size << " pattern " << p << " at " << at << " from " << from;
                    ASSERT_EQ(vectorCode, plainCode) << "size " << size << " pattern " << p << " at " << at;
                }
            }
        }
    }
}

} // namespace
