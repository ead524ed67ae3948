// The JPEG frame decoder against libjpeg's raw planes, its geometry, the reference map, restart
// handling, refusals and truncation.
#include "codecs/jpeg/jpeg_decoder.h"
#include "core/heap.h"
#include "tests/codecs/jpeg_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace jpeg_fixtures;

// Decodes from an exact-size heap copy, so that the sanitizer sees any read past the data.
struct JpegDecodeResult {
    int result = 0;
    BITMAPINFOHEADER header{};
    std::vector<unsigned char> picture;
};

class JpegOutput {
public:
    ~JpegOutput() { MemFreeAndClear(&m_buffer); }
    BYTE** Buffer() { return &m_buffer; }
    BYTE* Data() const { return m_buffer; }

private:
    BYTE* m_buffer = nullptr;
};

int DecodeInto(CJpegDecoder& decoder, const std::vector<unsigned char>& frame, JpegOutput& output,
               BITMAPINFOHEADER* header)
{
    std::unique_ptr<BYTE[]> copy(new BYTE[frame.size() + 1]);
    if (!frame.empty()) {
        std::memcpy(copy.get(), frame.data(), frame.size());
    }
    return decoder.DecodeFrame(copy.get(), static_cast<int>(frame.size()), output.Buffer(), header, 2);
}

JpegDecodeResult DecodeWith(CJpegDecoder& decoder, const std::vector<unsigned char>& frame)
{
    JpegDecodeResult r;
    JpegOutput output;
    r.result = DecodeInto(decoder, frame, output, &r.header);
    if (r.result == 1) {
        r.picture.assign(output.Data(), output.Data() + r.header.biSizeImage);
    }
    return r;
}

// Compares the decoded YV12 picture with libjpeg's planes over the picture area (the padding is
// filled and not compared). For 4:2:2 frames libjpeg's chroma rows are averaged in pairs, rounding
// half up. Returns the number of differing samples.
int CountDifferences(const std::vector<unsigned char>& picture, int paddedWidth, int paddedHeight,
                     const RawPlanes& raw, bool chroma422, int paddingColumns, int paddingRows)
{
    int differences = 0;
    for (int y = 0; y < raw.height; ++y) {
        for (int x = 0; x < raw.width; ++x) {
            differences += picture[static_cast<size_t>(y) * paddedWidth + x] != raw.At(0, x, y);
        }
    }
    const int cw = paddedWidth / 2;
    const int ch = paddedHeight / 2;
    const int chromaColumns = (paddedWidth - paddingColumns) / 2;
    const int chromaRows = (paddedHeight - paddingRows) / 2;
    const size_t crOffset = static_cast<size_t>(paddedWidth) * paddedHeight;
    const size_t cbOffset = crOffset + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < chromaRows; ++y) {
        for (int x = 0; x < chromaColumns; ++x) {
            for (int c = 1; c <= 2; ++c) {
                int expected;
                if (chroma422) {
                    expected = (raw.At(c, x, 2 * y) + raw.At(c, x, 2 * y + 1) + 1) / 2;
                } else {
                    expected = raw.At(c, x, y);
                }
                const size_t offset = (c == 1 ? cbOffset : crOffset) + static_cast<size_t>(y) * cw + x;
                differences += picture[offset] != expected;
            }
        }
    }
    return differences;
}

struct ExactCase {
    const char* name;
    int width;
    int height;
    int lumaV; // 2: 4:2:0, 1: 4:2:2
    int quality;
    bool optimize;
    int restartInterval;
};

class JpegExactnessTest : public ::testing::TestWithParam<ExactCase> {};

TEST_P(JpegExactnessTest, MatchesLibjpegIslowPlanes)
{
    const ExactCase& c = GetParam();
    EncodeOptions options{.width = c.width,
                          .height = c.height,
                          .lumaV = c.lumaV,
                          .quality = c.quality,
                          .optimize = c.optimize,
                          .restartInterval = c.restartInterval};
    const std::vector<unsigned char> frame = EncodeJpeg(options);
    const RawPlanes raw = DecodeRawPlanes(frame);
    ASSERT_TRUE(raw.ok);
    CJpegDecoder decoder;
    const JpegDecodeResult r = DecodeWith(decoder, frame);
    ASSERT_EQ(r.result, 1) << JpegErrorText(decoder.GetLastDataStatus());
    EXPECT_EQ(r.header.biWidth, (c.width + 15) / 16 * 16);
    EXPECT_EQ(r.header.biHeight, (c.height + 15) / 16 * 16);
    EXPECT_EQ(CountDifferences(r.picture, r.header.biWidth, r.header.biHeight, raw, c.lumaV == 1,
                               decoder.GetPaddingColumns(), decoder.GetPaddingRows()),
              0);
}

INSTANTIATE_TEST_SUITE_P(Frames, JpegExactnessTest,
                         ::testing::Values(ExactCase{"small420", 64, 48, 2, 75, false, 0},
                                           ExactCase{"odd420optimal", 101, 61, 2, 90, true, 0},
                                           ExactCase{"cif422", 176, 144, 1, 80, false, 0},
                                           ExactCase{"odd422optimal", 99, 100, 1, 60, true, 0},
                                           ExactCase{"d1_420_restart", 704, 480, 2, 75, false, 3},
                                           ExactCase{"restart422optimal", 160, 120, 1, 95, true, 2},
                                           ExactCase{"restartEveryMcu", 48, 32, 2, 30, false, 1},
                                           ExactCase{"highQuality", 64, 64, 2, 100, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- geometry ----------------------------------------------------------------------------------

TEST(JpegDecoderGeometry, PaddedSizesPaddingAndFill)
{
    struct GeometryCase {
        int width, height, lumaV;
        int paddedWidth, paddedHeight, paddingColumns, paddingRows, mcuRows;
    };
    const GeometryCase cases[] = {
        {100, 60, 2, 112, 64, 12, 4, 4},  // 4:2:0: 10,752 bytes
        {101, 60, 2, 112, 64, 10, 4, 4},  // 11 padding columns rounded down to 10
        {64, 48, 1, 64, 48, 0, 0, 6},     // 4:2:2: MCUs of 16 x 8
        {64, 100, 1, 64, 112, 0, 12, 13}, // 4:2:2 height 100: 13 MCU rows
    };
    for (const GeometryCase& g : cases) {
        SCOPED_TRACE(testing::Message() << g.width << "x" << g.height << " v" << g.lumaV);
        EncodeOptions options{.width = g.width, .height = g.height, .lumaV = g.lumaV};
        const std::vector<unsigned char> frame = EncodeJpeg(options);
        const RawPlanes raw = DecodeRawPlanes(frame);
        CJpegDecoder decoder;
        JpegOutput output;
        BITMAPINFOHEADER header{};
        // The buffer starts with a pattern that the fill must overwrite.
        MemEnsureSize(output.Buffer(), static_cast<size_t>(g.paddedWidth) * g.paddedHeight * 3 / 2, FALSE);
        std::memset(output.Data(), 0x5A, static_cast<size_t>(g.paddedWidth) * g.paddedHeight * 3 / 2);
        ASSERT_EQ(DecodeInto(decoder, frame, output, &header), 1);
        EXPECT_EQ(header.biWidth, g.paddedWidth);
        EXPECT_EQ(header.biHeight, g.paddedHeight);
        EXPECT_EQ(header.biSizeImage, static_cast<DWORD>(g.paddedWidth * g.paddedHeight * 3 / 2));
        EXPECT_EQ(decoder.GetPaddingColumns(), g.paddingColumns);
        EXPECT_EQ(decoder.GetPaddingRows(), g.paddingRows);
        EXPECT_EQ(decoder.GetMcuRows(), g.mcuRows);
        const BYTE* y = output.Data();
        const BYTE* cr = y + g.paddedWidth * g.paddedHeight;
        const int cw = g.paddedWidth / 2;
        // Padding: luma 0, chroma 128.
        for (int row = 0; row < g.paddedHeight; ++row) {
            for (int x = g.paddedWidth - g.paddingColumns; x < g.paddedWidth; ++x) {
                ASSERT_EQ(y[row * g.paddedWidth + x], 0);
            }
        }
        for (int row = g.paddedHeight - g.paddingRows; row < g.paddedHeight; ++row) {
            for (int x = 0; x < g.paddedWidth; ++x) {
                ASSERT_EQ(y[row * g.paddedWidth + x], 0);
            }
        }
        for (int row = (g.paddedHeight - g.paddingRows) / 2; row < g.paddedHeight / 2; ++row) {
            for (int x = 0; x < cw; ++x) {
                ASSERT_EQ(cr[row * cw + x], 128);
            }
        }
        // The column right of the picture that the rounding leaves keeps its decoded value.
        if (g.width == 101) {
            for (int row = 0; row < g.height; ++row) {
                ASSERT_EQ(y[row * g.paddedWidth + 101], raw.At(0, 101, row));
            }
        }
        // A 4:2:2 frame of height 100 decodes luma rows up to 103 and chroma rows up to 51; the fill
        // then covers luma rows from 100 and chroma rows from 50.
        if (g.height == 100) {
            EXPECT_EQ(y[99 * g.paddedWidth + 5], raw.At(0, 5, 99));
            EXPECT_EQ(cr[52 * cw + 3], 128);
        }
    }
}

// ---- tables --------------------------------------------------------------------------------------

// Table persistence: a reused decoder decodes a frame without DHT and DQT with the previous
// frame's tables; a fresh decoder falls back to the typical tables for Huffman coding.
TEST(JpegDecoderTables, ReusedDecoderKeepsTablesAndFreshDecoderUsesTypicalTables)
{
    EncodeOptions options{.width = 80, .height = 48, .optimize = true};
    const std::vector<unsigned char> first = EncodeJpeg(options);
    const FrameParts parts = SplitFrame(first);
    const std::vector<unsigned char> bare = JoinFrame(WithoutSegments(WithoutSegments(parts, 0xC4), 0xDB));
    CJpegDecoder reused;
    const JpegDecodeResult a = DecodeWith(reused, first);
    const JpegDecodeResult b = DecodeWith(reused, bare);
    ASSERT_EQ(a.result, 1);
    ASSERT_EQ(b.result, 1);
    EXPECT_EQ(a.picture, b.picture);

    // Default (typical) Huffman tables written by the encoder, then removed: a fresh decoder must
    // reproduce the picture from its own Annex K tables.
    options.optimize = false;
    const std::vector<unsigned char> typical = EncodeJpeg(options);
    const std::vector<unsigned char> noDht = JoinFrame(WithoutSegments(SplitFrame(typical), 0xC4));
    CJpegDecoder fresh;
    const JpegDecodeResult c = DecodeWith(fresh, noDht);
    ASSERT_EQ(c.result, 1);
    const RawPlanes raw = DecodeRawPlanes(typical);
    EXPECT_EQ(CountDifferences(c.picture, c.header.biWidth, c.header.biHeight, raw, false,
                               fresh.GetPaddingColumns(), fresh.GetPaddingRows()),
              0);
    // Without DQT a fresh decoder has no quantisation table: not decoded.
    CJpegDecoder noQuant;
    EXPECT_EQ(DecodeWith(noQuant, bare).result, 0);
}

TEST(JpegDecoderTables, SixteenBitQuantEntriesKeepTheirLowByte)
{
    EncodeOptions options{.width = 48, .height = 32};
    const std::vector<unsigned char> frame = EncodeJpeg(options);
    FrameParts parts = SplitFrame(frame);
    std::vector<unsigned char>* dqt = FindSegment(parts, 0xDB);
    ASSERT_NE(dqt, nullptr);
    // Rewrite every 8-bit table as a 16-bit one whose entries carry a high byte of 1.
    std::vector<unsigned char> wide = {0, 0};
    size_t p = 2;
    while (p + 65 <= dqt->size()) {
        wide.push_back(static_cast<unsigned char>(0x10 | ((*dqt)[p] & 15)));
        for (int k = 0; k < 64; ++k) {
            wide.push_back(1);
            wide.push_back((*dqt)[p + 1 + k]);
        }
        p += 65;
    }
    wide[0] = static_cast<unsigned char>(wide.size() >> 8);
    wide[1] = static_cast<unsigned char>(wide.size() & 0xFF);
    *dqt = wide;
    CJpegDecoder a;
    CJpegDecoder b;
    const JpegDecodeResult original = DecodeWith(a, frame);
    const JpegDecodeResult rewritten = DecodeWith(b, JoinFrame(parts));
    ASSERT_EQ(rewritten.result, 1);
    EXPECT_EQ(original.picture, rewritten.picture);
}

// ---- refusals ------------------------------------------------------------------------------------

enum class Patch {
    Sof2,
    Sof3,
    Sof5,
    Precision12,
    FiveComponents,
    ZeroH,
    QuantSelector4,
    ZeroWidth,
    HugeWidth,
    Sampling444,
    Sampling411,
    ScanSelector4,
    ScanUnknownId,
    DqtId4,
    DhtId4,
    DqtPrecision2
};

struct RefusalCase {
    const char* name;
    Patch patch;
    int headerStatus; // status of the header pass
    int dataStatus;   // status of the decoding pass when the header passed
};

void ApplyPatch(FrameParts& parts, Patch patch)
{
    auto sofIt = parts.segments.begin();
    while (sofIt->first != 0xC0) {
        ++sofIt;
    }
    std::vector<unsigned char>& sof = sofIt->second;
    std::vector<unsigned char>& sos = *FindSegment(parts, 0xDA);
    std::vector<unsigned char>& dqt = *FindSegment(parts, 0xDB);
    std::vector<unsigned char>& dht = *FindSegment(parts, 0xC4);
    switch (patch) {
    case Patch::Sof2:
        sofIt->first = 0xC2;
        break;
    case Patch::Sof3:
        sofIt->first = 0xC3;
        break;
    case Patch::Sof5:
        sofIt->first = 0xC5;
        break;
    case Patch::Precision12:
        sof[2] = 12;
        break;
    case Patch::FiveComponents:
        sof[7] = 5;
        break;
    case Patch::ZeroH:
        sof[9] = 0x02;
        break;
    case Patch::QuantSelector4:
        sof[10] = 4;
        break;
    case Patch::ZeroWidth:
        sof[5] = 0;
        sof[6] = 0;
        break;
    case Patch::HugeWidth:
        sof[5] = 0x75;
        sof[6] = 0x31;
        break; // 30001
    case Patch::Sampling444:
        sof[9] = 0x11;
        break;
    case Patch::Sampling411:
        sof[9] = 0x41;
        break;
    case Patch::ScanSelector4:
        sos[4] = 0x44;
        break;
    case Patch::ScanUnknownId:
        sos[3] = 0x77;
        break;
    case Patch::DqtId4:
        dqt[2] = 0x04;
        break;
    case Patch::DhtId4:
        dht[2] = static_cast<unsigned char>((dht[2] & 0xF0) | 4);
        break;
    case Patch::DqtPrecision2:
        dqt[2] = static_cast<unsigned char>(0x20 | (dqt[2] & 15));
        break;
    }
}

class JpegRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(JpegRefusalTest, PatchedFrameIsNotDecoded)
{
    EncodeOptions options{.width = 32, .height = 32};
    FrameParts parts = SplitFrame(EncodeJpeg(options));
    ApplyPatch(parts, GetParam().patch);
    CJpegDecoder decoder;
    const JpegDecodeResult r = DecodeWith(decoder, JoinFrame(parts));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(decoder.GetLastHeaderStatus(), GetParam().headerStatus);
    EXPECT_EQ(decoder.GetLastDataStatus(), GetParam().dataStatus);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, JpegRefusalTest,
    ::testing::Values(RefusalCase{"progressive", Patch::Sof2, 0, kJpegNotSupported},
                      RefusalCase{"lossless", Patch::Sof3, kJpegNotSupported, 0},
                      RefusalCase{"sof5", Patch::Sof5, kJpegNotSupported, 0},
                      RefusalCase{"precision12", Patch::Precision12, kJpegNotSupported, 0},
                      RefusalCase{"fiveComponents", Patch::FiveComponents, kJpegBadFrameSegment, 0},
                      RefusalCase{"zeroH", Patch::ZeroH, kJpegBadFrameSegment, 0},
                      RefusalCase{"quantSelector4", Patch::QuantSelector4, kJpegBadFrameSegment, 0},
                      RefusalCase{"zeroWidth", Patch::ZeroWidth, kJpegBadFrameSegment, 0},
                      RefusalCase{"hugeWidth", Patch::HugeWidth, kJpegNotSupported, 0},
                      RefusalCase{"sampling444", Patch::Sampling444, 0, kJpegNotSupported},
                      RefusalCase{"sampling411", Patch::Sampling411, 0, kJpegNotSupported},
                      RefusalCase{"scanSelector4", Patch::ScanSelector4, kJpegBadScanSegment, 0},
                      RefusalCase{"scanUnknownId", Patch::ScanUnknownId, kJpegBadComponentId, 0},
                      RefusalCase{"dqtId4", Patch::DqtId4, kJpegBadQuantSegment, 0},
                      RefusalCase{"dhtId4", Patch::DhtId4, kJpegBadHuffmanTable, 0},
                      RefusalCase{"dqtPrecision2", Patch::DqtPrecision2, kJpegBadQuantSegment, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A two-component frame after a 4:2:0 frame in the same decoder must not run on the old layout.
TEST(JpegDecoderRefusal, TwoComponentFrameDoesNotReuseTheLayoutOfTheFrameBefore)
{
    EncodeOptions options{.width = 32, .height = 32};
    const std::vector<unsigned char> frame = EncodeJpeg(options);
    FrameParts parts = SplitFrame(frame);
    std::vector<unsigned char>& sof = *FindSegment(parts, 0xC0);
    sof[1] = 8 + 3 * 2; // length
    sof[7] = 2;
    sof.resize(8 + 3 * 2);
    sof[12] = 0x44; // the second component now claims 4 x 4 sampling
    std::vector<unsigned char>& sos = *FindSegment(parts, 0xDA);
    // Ns 2: length, Ns, two component entries, Ss, Se, AhAl.
    std::vector<unsigned char> scan = {0, 10, 2, sos[3], sos[4], sos[5], sos[6], sos[9], sos[10], sos[11]};
    sos = scan;
    CJpegDecoder decoder;
    ASSERT_EQ(DecodeWith(decoder, frame).result, 1);
    EXPECT_EQ(DecodeWith(decoder, JoinFrame(parts)).result, 0);
    EXPECT_EQ(decoder.GetLastDataStatus(), kJpegNotSupported);
}

// A frame without a scan followed by a second, larger frame of another sampling: the second frame
// header must not change the geometry the output was sized for, and a frame whose EOI comes before
// any scan has no picture.
TEST(JpegDecoderRefusal, FrameHeaderAfterTheFirstFrameIsRefused)
{
    const std::vector<unsigned char> first = EncodeJpeg({.width = 48, .height = 32, .lumaH = 1, .lumaV = 1});
    const std::vector<unsigned char> second = EncodeJpeg({.width = 96, .height = 64, .lumaH = 2, .lumaV = 2});
    // The first frame up to its SOS marker, then EOI.
    size_t sos = 2;
    while (!(first[sos] == 0xFF && first[sos + 1] == 0xDA)) {
        sos += 2 + first[sos + 2] * 256 + first[sos + 3];
    }
    std::vector<unsigned char> joined(first.begin(), first.begin() + static_cast<long>(sos));
    joined.push_back(0xFF);
    joined.push_back(0xD9);
    CJpegDecoder decoder;
    EXPECT_EQ(DecodeWith(decoder, joined).result, 0);
    EXPECT_EQ(decoder.GetLastHeaderStatus(), kJpegBadScanSegment);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(DecodeWith(decoder, joined).result, 0);
    EXPECT_EQ(DecodeWith(decoder, joined).result, 0);
    // Two frame headers before the scan.
    FrameParts parts = SplitFrame(second);
    const std::vector<unsigned char> sof = *FindSegment(parts, 0xC0);
    parts.segments.insert(parts.segments.begin(), {0xC0, sof});
    EXPECT_EQ(DecodeWith(decoder, JoinFrame(parts)).result, 0);
    EXPECT_EQ(decoder.GetLastHeaderStatus(), kJpegBadFrameSegment);
}

// Truncation at every offset: never a read past the data; only frames that keep all entropy-coded
// data decode.
TEST(JpegDecoderTruncation, EveryPrefixFailsUntilTheScanIsComplete)
{
    EncodeOptions options{.width = 48, .height = 32, .restartInterval = 2};
    const std::vector<unsigned char> frame = EncodeJpeg(options);
    CJpegDecoder reused;
    for (size_t n = 0; n <= frame.size(); ++n) {
        const std::vector<unsigned char> prefix(frame.begin(), frame.begin() + static_cast<long>(n));
        CJpegDecoder fresh;
        const int expected = n + 2 >= frame.size() ? 1 : 0;
        ASSERT_EQ(DecodeWith(fresh, prefix).result, expected) << "prefix " << n << " of " << frame.size();
        ASSERT_EQ(DecodeWith(reused, prefix).result, expected) << "prefix " << n << " (reused decoder)";
    }
}

// ---- reference map ------------------------------------------------------------------------------

// Pictures whose skipped MCUs carry no data: made from frames with a restart marker after every MCU
// (or every interval), leaving out the intervals of skipped MCUs and keeping their markers.
struct MapCase {
    const char* name;
    int width, height, lumaV, restartInterval;
    std::vector<int> entries;   // map entries, one per macroblock
    std::vector<bool> coded;    // per restart interval: kept in the frame
    std::vector<bool> mcuCoded; // per MCU in decoding order: decoded (else untouched)
};

class JpegMapTest : public ::testing::TestWithParam<MapCase> {};

TEST_P(JpegMapTest, SkippedMacroblocksAreLeftUntouched)
{
    const MapCase& c = GetParam();
    EncodeOptions options{
        .width = c.width, .height = c.height, .lumaV = c.lumaV, .restartInterval = c.restartInterval};
    const std::vector<unsigned char> full = EncodeJpeg(options);
    const FrameParts parts = SplitFrame(full);
    ASSERT_EQ(parts.intervals.size(), c.coded.size());
    const std::vector<unsigned char> spliced = JoinFrame(parts, c.coded, MakeMapSegment(c.entries));

    CJpegDecoder reference;
    const JpegDecodeResult whole = DecodeWith(reference, full);
    ASSERT_EQ(whole.result, 1);

    const size_t size = whole.picture.size();
    CJpegDecoder decoder;
    JpegOutput output;
    MemEnsureSize(output.Buffer(), size, FALSE);
    std::memset(output.Data(), 0x33, size);
    BITMAPINFOHEADER header{};
    ASSERT_EQ(DecodeInto(decoder, spliced, output, &header), 1);
    EXPECT_EQ(decoder.GetMacroblockMap().GetCount(), static_cast<int>(c.entries.size()));

    const int w = header.biWidth;
    const int h = header.biHeight;
    const int mcuW = 16;
    const int mcuH = c.lumaV * 8;
    const int columns = w / mcuW;
    for (size_t mcu = 0; mcu < c.mcuCoded.size(); ++mcu) {
        const int mx = static_cast<int>(mcu) % columns;
        const int my = static_cast<int>(mcu) / columns;
        for (int y = my * mcuH; y < (my + 1) * mcuH; ++y) {
            for (int x = mx * mcuW; x < (mx + 1) * mcuW; ++x) {
                const size_t i = static_cast<size_t>(y) * w + x;
                const BYTE expected = c.mcuCoded[mcu] ? whole.picture[i] : 0x33;
                ASSERT_EQ(output.Data()[i], expected) << "MCU " << mcu << " at " << x << "," << y;
            }
        }
        const size_t chromaBase = static_cast<size_t>(w) * h;
        const int cw = w / 2;
        for (int y = my * mcuH / 2; y < (my + 1) * mcuH / 2; ++y) {
            for (int x = mx * 8; x < (mx + 1) * 8; ++x) {
                for (size_t plane = 0; plane < 2; ++plane) {
                    const size_t i = chromaBase + plane * (size / 6) + static_cast<size_t>(y) * cw + x;
                    const BYTE expected = c.mcuCoded[mcu] ? whole.picture[i] : 0x33;
                    ASSERT_EQ(output.Data()[i], expected) << "chroma MCU " << mcu;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Splices, JpegMapTest,
    ::testing::Values(
        // Every macroblock marked: no entropy data is read, the picture is left as it was.
        MapCase{"allSkipped",
                32,
                32,
                2,
                1,
                {1, 2, 3, 1},
                {false, false, false, false},
                {false, false, false, false}},
        MapCase{"mixed",
                48,
                32,
                2,
                1,
                {0, 1, 0, 2, 0, 0},
                {true, false, true, false, true, true},
                {true, false, true, false, true, true}},
        // Restart interval 2 on a row of 4 MCUs with entries 1, 1, 0, 0: the restart point falls
        // before the third MCU although the first two carried no data.
        MapCase{
            "restartAcrossSkipped", 64, 16, 2, 2, {1, 1, 0, 0}, {false, true}, {false, false, true, true}},
        // 4:2:2 64 x 48: the two 16 x 8 MCUs above each other share their macroblock's entry.
        MapCase{"422SharedEntries",
                64,
                48,
                1,
                1,
                {0, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0},
                {true, false, true,  true, true, false, true, true, true, true, false, true,
                 true, true,  false, true, true, true,  true, true, true, true, true,  true},
                {true, false, true,  true, true, false, true, true, true, true, false, true,
                 true, true,  false, true, true, true,  true, true, true, true, true,  true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JpegDecoderMap, MapIsEmptiedForEveryFrameAndBadSegmentsFail)
{
    EncodeOptions options{.width = 32, .height = 32};
    const std::vector<unsigned char> frame = EncodeJpeg(options);
    const FrameParts parts = SplitFrame(frame);
    CJpegDecoder decoder;
    ASSERT_EQ(DecodeWith(decoder, JoinFrame(parts, {}, MakeMapSegment({0, 0, 0, 0}))).result, 1);
    EXPECT_EQ(decoder.GetMacroblockMap().GetCount(), 4);
    ASSERT_EQ(DecodeWith(decoder, frame).result, 1);
    EXPECT_TRUE(decoder.GetMacroblockMap().IsEmpty());

    // Form 1 with the same entries.
    ASSERT_EQ(DecodeWith(decoder, JoinFrame(parts, {}, MakeMapSegment({0, 0, 0, 0}, 1))).result, 1);
    EXPECT_EQ(decoder.GetMacroblockMap().GetCount(), 4);

    // Form 2: ignored, the search resumes after the form byte.
    std::vector<unsigned char> form2 = MakeMapSegment({0, 0, 0, 0});
    form2[4] = 2;
    ASSERT_EQ(DecodeWith(decoder, JoinFrame(parts, {}, form2)).result, 1);
    EXPECT_TRUE(decoder.GetMacroblockMap().IsEmpty());

    // A count the payload cannot hold, and a form-1 count beyond any picture: the frame fails.
    std::vector<unsigned char> lying = MakeMapSegment({0, 0, 0, 0});
    lying[6] = 200;
    EXPECT_EQ(DecodeWith(decoder, JoinFrame(parts, {}, lying)).result, 0);
    EXPECT_EQ(decoder.GetLastHeaderStatus(), kJpegBufferTooSmall);
    std::vector<unsigned char> huge = MakeMapSegment({0, 0, 0, 0}, 1);
    huge[5] = 0x7F;
    EXPECT_EQ(DecodeWith(decoder, JoinFrame(parts, {}, huge)).result, 0);

    // A map segment whose last byte is the last byte of the data fails with -3.
    std::vector<unsigned char> tail = {0xFF, 0xD8};
    const std::vector<unsigned char> segment = MakeMapSegment({1, 2, 3, 0});
    tail.insert(tail.end(), segment.begin(), segment.end());
    EXPECT_EQ(DecodeWith(decoder, tail).result, 0);
    EXPECT_EQ(decoder.GetLastHeaderStatus(), kJpegBufferTooSmall);
}

TEST(JpegDecoderMap, PaintMapBlocksUsesTheMarkColours)
{
    EncodeOptions options{.width = 48, .height = 16};
    const FrameParts parts = SplitFrame(EncodeJpeg(options));
    CJpegDecoder decoder;
    JpegOutput output;
    BITMAPINFOHEADER header{};
    ASSERT_EQ(DecodeInto(decoder, JoinFrame(parts, {}, MakeMapSegment({0, 1, 2})), output, &header), 1);
    decoder.PaintMapBlocks();
    const BYTE* y = output.Data();
    const BYTE* cr = y + 48 * 16;
    const BYTE* cb = cr + 24 * 8;
    EXPECT_EQ(y[16 + 5 * 48], 128);
    EXPECT_EQ(cr[8 + 24], 128);
    EXPECT_EQ(cb[8 + 24], 128);
    EXPECT_EQ(cr[16 + 3 * 24], 96);
    EXPECT_EQ(cb[16 + 3 * 24], 128);
}

TEST(JpegDecoderErrors, StatusTexts)
{
    const std::pair<int, const char*> texts[] = {{0, "no error"},
                                                 {-1, "not supported"},
                                                 {-2, "internal error"},
                                                 {-3, "buffer too small"},
                                                 {-4, "out of memory"},
                                                 {-5, "bad segment length"},
                                                 {-6, "bad huffman table"},
                                                 {-7, "bad quant segment"},
                                                 {-8, "bad scan segment"},
                                                 {-9, "bad frame segment"},
                                                 {-10, "bad component id"},
                                                 {-11, "bad sampling factors"},
                                                 {-12, "wrong restart marker"},
                                                 {-13, "unknown code"},
                                                 {5, "unknown code"}};
    for (const auto& [status, text] : texts) {
        EXPECT_STREQ(JpegErrorText(status), text);
    }
}

} // namespace
