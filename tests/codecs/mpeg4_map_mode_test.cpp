/*
 * Tests the MPEG-4 decoder on streams built by a DC-only VOP writer. Each test builds pictures
 * whose macroblocks hold flat luma values and feeds them frame by frame through a driver. The
 * driver opens the decoder on the first frame and opens each later frame as new stream data. The
 * centre luma sample of each macroblock in the output store is then compared with the expected
 * value. The cases cover agreement with libavcodec, map-mode entries, E pictures, not-coded VOPs
 * and the wrapping of B-VOP time distances.
 */
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg4/mpeg4_decoder.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::DcOnlyMacroblock;
using reelo::test::WriteDcOnlyVop;

// Macroblocks are 16 x 16, so 64 x 16 is one row of four; MacroblockLuma and every expectation
// below rely on this.
constexpr int kWidth = 64; // four macroblocks in one row
constexpr int kHeight = 16;

// Each value gives one macroblock with that luma and chroma derived from it, so chroma also
// differs between macroblocks; for example, 40 gives cb 120 and cr 130.
std::vector<DcOnlyMacroblock> Flat(std::initializer_list<int> values)
{
    std::vector<DcOnlyMacroblock> result;
    for (int v : values) {
        DcOnlyMacroblock m;
        m.y = v;
        m.cb = 100 + v / 2;
        m.cr = 150 - v / 2;
        result.push_back(m);
    }
    return result;
}

// The luma sample at the centre of each macroblock of a store.
std::vector<int> MacroblockLuma(const Mpeg4FrameStore& store)
{
    std::vector<int> values;
    for (int mb = 0; mb < kWidth / 16; ++mb) {
        // Row 8, column 16 * mb + 8 is the centre of macroblock mb, and yStep is the store's row
        // stride; for mb 2 this reads 8 * yStep + 40.
        values.push_back(store.y[8 * store.yStep + 16 * mb + 8]);
    }
    return values;
}

// Owns one decoder context and closes it on destruction; the first successful Decode initialises
// the decoder and later calls only open the next frame, so frames must be passed in stream order.
class EngineDriver {
public:
    explicit EngineDriver(int mapMode = 0)
        : m_context(std::make_unique<Mpeg4DecoderContext>()), m_mapMode(mapMode)
    {
    }
    ~EngineDriver() { Mpeg4DecoderClose(m_context.get()); }

    // Decodes one frame; the luma of the picture shown, or nothing.
    std::vector<int> Decode(const std::vector<uint8_t>& frame, int eFlag = 0)
    {
        int status;
        if (!m_open) {
            status = Mpeg4DecoderInit(m_context.get(), frame.data(), frame.size(), 1);
            // Set after Init and before the first DecodeFrame, so the mode applies from the first
            // picture on.
            m_context->mapMode = m_mapMode;
            // If Init fails, m_open stays false and the next call tries Init again.
            m_open = status == 0;
        } else {
            status = Mpeg4OpenStream(m_context.get(), frame.data(), frame.size());
        }
        // Set for every frame, so a frame passed with the default 0 is decoded as a normal picture
        // even right after an E picture.
        m_context->eFlag = eFlag;
        if (status == 0) {
            status = Mpeg4DecodeFrame(m_context.get());
        }
        EXPECT_EQ(status, 0);
        const Mpeg4FrameStore* store = Mpeg4GetOutputStore(m_context.get());
        // Empty when the decoder has no store to show, as after a not-coded VOP that comes before
        // any picture.
        return store != nullptr ? MacroblockLuma(*store) : std::vector<int>{};
    }

    Mpeg4DecoderContext& Context() { return *m_context; }

private:
    std::unique_ptr<Mpeg4DecoderContext> m_context;
    int m_mapMode;
    bool m_open = false;
};

TEST(Mpeg4DcOnlyWriter, LibavcodecDecodesItsPicturesExactly)
{
    std::vector<DcOnlyMacroblock> p = Flat({90, 20, 200, 40});
    p[1].coded = false;
    p[2].stuffing = 1;
    std::vector<DcOnlyMacroblock> i = Flat({10, 250, 30, 40});
    // MCBPC stuffing in front of a macroblock is passed over.
    i[1].stuffing = 2;
    const std::vector<reelo::test::EncodedPicture> coded = {
        {WriteDcOnlyVop(kWidth, kHeight, false, i, 1, true), true},
        {WriteDcOnlyVop(kWidth, kHeight, true, p, 2, false), false},
    };
    const std::vector<reelo::test::Yv12Picture> reference =
        reelo::test::DecodeMpeg4WithLibavcodec(coded, false);
    ASSERT_EQ(reference.size(), 2u);
    // Both libavcodec and the engine must give these values, which checks the writer as well as
    // the engine.
    const int expected[2][4] = {{10, 250, 30, 40}, {90, 250, 200, 40}};
    EngineDriver ours;
    for (int picture = 0; picture < 2; ++picture) {
        const std::vector<int> luma = ours.Decode(coded[static_cast<size_t>(picture)].data);
        for (int mb = 0; mb < 4; ++mb) {
            EXPECT_EQ(
                reference[static_cast<size_t>(picture)].pixels[static_cast<size_t>(8 * kWidth + 16 * mb + 8)],
                expected[picture][mb]);
            EXPECT_EQ(luma[static_cast<size_t>(mb)], expected[picture][mb]);
        }
    }
}

TEST(Mpeg4MapMode, MacroblocksWithAnEntryKeepTheStoreAndOfferNoPredictors)
{
    EngineDriver driver(1);
    std::vector<DcOnlyMacroblock> first = Flat({10, 20, 30, 40});
    std::vector<DcOnlyMacroblock> second = Flat({11, 21, 31, 41});
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, false, first, 1, true, true)),
              (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, false, second, 2, false, true)),
              (std::vector<int>{11, 21, 31, 41}));
    // Entries 0, 2, 0, 1: macroblocks 0 and 2 are coded (the second one predicted from 1024 on its
    // left), 1 and 3 keep what the store held: the picture two pictures back, since the stores of
    // I-VOPs alternate.
    std::vector<DcOnlyMacroblock> third = Flat({50, 0, 70, 0});
    third[1].mapEntry = 2;
    third[3].mapEntry = 1;
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, false, third, 3, false, true)),
              (std::vector<int>{50, 20, 70, 40}));
    // The context keeps the map entries as read, with 0 for the coded macroblocks.
    EXPECT_EQ(driver.Context().mapEntries, (std::vector<BYTE>{0, 2, 0, 1}));
}

TEST(Mpeg4EFrames, EPicturesArePredictedFromTheLastNormalPictureAndNeverReferenced)
{
    EngineDriver driver;
    // Builds four uncoded macroblocks and codes only the one at index with a flat value; a
    // negative index leaves all four uncoded.
    auto onlyCoded = [](int index, int value) {
        std::vector<DcOnlyMacroblock> mbs(4);
        for (DcOnlyMacroblock& m : mbs) {
            m.coded = false;
        }
        if (index >= 0) {
            mbs[static_cast<size_t>(index)] = Flat({value})[0];
        }
        return mbs;
    };
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, false, Flat({50, 50, 50, 50}), 1, true)),
              (std::vector<int>{50, 50, 50, 50}));
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, true, Flat({100, 100, 100, 100}), 2, false)),
              (std::vector<int>{100, 100, 100, 100}));
    // An eFlag of 1 decodes this P-VOP as an E picture.
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, true, onlyCoded(0, 150), 3, false), 1),
              (std::vector<int>{150, 100, 100, 100}));
    // The second E picture is predicted from the P picture, not from the first E picture.
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, true, onlyCoded(1, 200), 4, false), 1),
              (std::vector<int>{100, 200, 100, 100}));
    // So is the next normal P picture.
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, true, onlyCoded(-1, 0), 5, false)),
              (std::vector<int>{100, 100, 100, 100}));
    // Picture 5 repeated the P picture's 100s, and this picture is predicted from it, so only
    // macroblock 2 changes.
    EXPECT_EQ(driver.Decode(WriteDcOnlyVop(kWidth, kHeight, true, onlyCoded(2, 30), 6, false)),
              (std::vector<int>{100, 100, 30, 100}));
}

// A P-VOP with vop_coded 0 at the given time increment (5 bits).
std::vector<uint8_t> NotCodedVop(int timeIncrement)
{
    // 01 0 1 ttttt 1 0, then stuffing 0 111...
    const unsigned bits =
        (0b0101u << 11) | (static_cast<unsigned>(timeIncrement) << 6) | (0b10u << 4) | 0b0111u;
    // The 15 header bits fill two bytes: the top eight bits, then the low seven bits followed by a
    // final 1 bit.
    return {0x00,
            0x00,
            0x01,
            0xB6,
            static_cast<uint8_t>(bits >> 7),
            static_cast<uint8_t>(((bits << 1) & 0xFF) | 1)};
}

TEST(Mpeg4NotCodedVop, ShowsThePreviousPictureAgainAndNothingBeforeTheFirst)
{
    EngineDriver driver;
    std::vector<uint8_t> first = WriteDcOnlyVop(kWidth, kHeight, false, Flat({10, 20, 30, 40}), 1, true);
    // Headers followed by a not-coded VOP: no picture, nothing counted.
    std::vector<uint8_t> notCodedFirst(first.begin(), first.end());
    // The offset of the first VOP start code, 00 00 01 B6, or the size if there is none; the bytes
    // before it are the stream headers.
    const size_t vop = [&] {
        for (size_t i = 0; i + 3 < first.size(); ++i) {
            if (first[i] == 0 && first[i + 1] == 0 && first[i + 2] == 1 && first[i + 3] == 0xB6) {
                return i;
            }
        }
        return first.size();
    }();
    // Keeps only the headers, then appends a not-coded VOP with time increment 3.
    notCodedFirst.resize(vop);
    const std::vector<uint8_t> tail = NotCodedVop(3);
    notCodedFirst.insert(notCodedFirst.end(), tail.begin(), tail.end());
    EXPECT_TRUE(driver.Decode(notCodedFirst).empty());
    EXPECT_EQ(driver.Context().picturesShown, 0);
    // The second frame carries the VOP without headers, so the test relies on the headers read in
    // the first call staying in the context.
    EXPECT_EQ(
        driver.Decode(std::vector<uint8_t>(first.begin() + static_cast<std::ptrdiff_t>(vop), first.end())),
        (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(driver.Decode(NotCodedVop(7)), (std::vector<int>{10, 20, 30, 40}));
    // Two pictures are counted: the coded one and its repeat for the not-coded VOP.
    EXPECT_EQ(driver.Context().picturesShown, 2);
}

TEST(Mpeg4BTimes, DistancesWrapByTheResolution)
{
    struct Case {
        int resolution, previousAnchor, lastAnchor, b, trb, trd;
    };
    // Distances wrap by the resolution: with resolution 30, previous anchor 25, last anchor 5 and
    // B time 2, trd = 5 - 25 + 30 = 10 and trb = 2 - 25 + 30 = 7.
    for (const Case& c :
         {Case{30, 25, 5, 2, 7, 10}, Case{25, 0, 3, 1, 1, 3}, Case{30000, 29000, 1002, 1, 1001, 2002}}) {
        Mpeg4DecoderContext context;
        context.vop_time_increment_resolution = c.resolution;
        context.previousAnchorTime = c.previousAnchor;
        context.lastAnchorTime = c.lastAnchor;
        context.vop_time_increment = c.b;
        int trb = 0;
        int trd = 0;
        Mpeg4GetBTimes(&context, &trb, &trd);
        EXPECT_EQ(trb, c.trb);
        EXPECT_EQ(trd, c.trd);
    }
}

} // namespace
