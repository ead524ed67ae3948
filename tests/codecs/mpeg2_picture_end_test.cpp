// How the slices of a picture end, as the picture report tells it: after the last macroblock, at a
// slice whose first macroblock_address_increment is no code word, at a slice that begins past the
// picture, or when the slices run out; and which macroblock rows the decode wrote.
#include "codecs/mpeg2/mpeg2_headers.h"
#include "codecs/mpeg2/mpeg2_picture.h"
#include "tests/support/mpeg2_test_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using reelo::test::Mpeg2WriterFrame;
using reelo::test::Mpeg2WriterStream;

constexpr BYTE kPictureEndFill = 0x55;

// One intra frame picture of our writer (176 x 128, one slice per macroblock row).
std::vector<uint8_t> PictureEndIntraFrame()
{
    Mpeg2WriterStream stream;
    stream.seed = 21;
    Mpeg2WriterFrame frame;
    frame.codingType = 1;
    return reelo::test::WriteMpeg2TestStream(stream, {frame}).at(0).data;
}

// The offsets of the slice start codes of the bytes.
std::vector<size_t> PictureEndSlices(const std::vector<uint8_t>& bytes)
{
    std::vector<size_t> out;
    int code = 0;
    int at = Mpeg2FindStartCode(bytes.data(), static_cast<int>(bytes.size()), 0, &code);
    while (code >= 0) {
        if (code >= kMpeg2FirstSliceCode && code <= kMpeg2LastSliceCode) {
            out.push_back(static_cast<size_t>(at));
        }
        at = Mpeg2FindStartCode(bytes.data(), static_cast<int>(bytes.size()), at + 4, &code);
    }
    return out;
}

struct PictureEndDecode {
    Mpeg2PictureResult result = Mpeg2PictureResult::Unsupported;
    Mpeg2PictureReport report;
    Mpeg2FrameStore store;
};

// Decodes the picture of bytes into a store filled with kPictureEndFill.
PictureEndDecode PictureEndRun(const std::vector<uint8_t>& bytes, bool endAtPictureEnd,
                               bool withReport = true)
{
    PictureEndDecode out;
    const int size = static_cast<int>(bytes.size());
    Mpeg2SequenceParameters sequence;
    Mpeg2QuantiserMatrices matrices{};
    Mpeg2PictureParameters picture;
    int code = 0;
    int at = Mpeg2FindStartCode(bytes.data(), size, 0, &code);
    while (code >= 0) {
        int position = at + 4;
        if (code == kMpeg2SequenceHeaderCode) {
            EXPECT_EQ(Mpeg2ReadSequenceHeader(bytes.data(), size, &position, &sequence, &matrices),
                      Mpeg2HeaderResult::Ok);
            out.store.Allocate(sequence);
            std::memset(out.store.y.data(), kPictureEndFill, out.store.y.size());
        } else if (code == kMpeg2PictureCode) {
            EXPECT_EQ(Mpeg2ReadPictureHeader(bytes.data(), size, &position, sequence, &picture, &matrices),
                      Mpeg2HeaderResult::Ok);
            out.report.endAtPictureEnd = endAtPictureEnd;
            out.result =
                Mpeg2DecodeFramePicture(bytes.data(), size, position, sequence, picture, matrices, &out.store,
                                        nullptr, nullptr, withReport ? &out.report : nullptr);
            return out;
        }
        at = Mpeg2FindStartCode(bytes.data(), size, position, &code);
    }
    ADD_FAILURE() << "no picture";
    return out;
}

// Per macroblock row: 'c' as the clean decode wrote it, 'u' untouched (still the fill).
std::string PictureEndRows(const Mpeg2FrameStore& store, const Mpeg2FrameStore& clean)
{
    std::string rows;
    const size_t rowBytes = static_cast<size_t>(store.lumaWidth) * 16;
    for (int row = 0; row < store.lumaHeight / 16; ++row) {
        const BYTE* ours = store.y.data() + row * rowBytes;
        const BYTE* theirs = clean.y.data() + row * rowBytes;
        bool untouched = true;
        for (size_t i = 0; i < rowBytes; ++i) {
            untouched = untouched && ours[i] == kPictureEndFill;
        }
        if (untouched) {
            rows += 'u';
        } else {
            rows += std::memcmp(ours, theirs, rowBytes) == 0 ? 'c' : '?';
        }
    }
    return rows;
}

TEST(Mpeg2PictureEnd, ReportTellsHowTheSlicesEnded)
{
    const std::vector<uint8_t> clean = PictureEndIntraFrame();
    const std::vector<size_t> slices = PictureEndSlices(clean);
    ASSERT_EQ(slices.size(), 8u);

    // Slice 3's first macroblock_address_increment made no code word: quantiser_scale_code and
    // extra_bit_slice kept, then ten zero bits.
    std::vector<uint8_t> badIncrement = clean;
    badIncrement[slices[3] + 4] &= 0xF8;
    badIncrement[slices[3] + 5] = 0x00;
    badIncrement[slices[3] + 6] = 0xFF;
    // The last slice moved below the picture (slice_vertical_position 10 of 8 rows).
    std::vector<uint8_t> outside = clean;
    outside[slices[7] + 3] = 0x0A;
    // A copy of the first slice behind the last macroblock.
    std::vector<uint8_t> repeated = clean;
    repeated.insert(repeated.end(), clean.begin() + static_cast<std::ptrdiff_t>(slices[0]),
                    clean.begin() + static_cast<std::ptrdiff_t>(slices[1]));

    const PictureEndDecode reference = PictureEndRun(clean, false);
    ASSERT_EQ(reference.result, Mpeg2PictureResult::Ok);
    ASSERT_EQ(PictureEndRows(reference.store, reference.store), "cccccccc");

    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
        bool endAtPictureEnd;
        Mpeg2PictureResult result;
        Mpeg2PictureEnd end;
        int slices;
        int damaged;
        bool lastDamaged;
        const char* rows;
    } cases[] = {
        {"clean, ending at the picture end", clean, true, Mpeg2PictureResult::Ok,
         Mpeg2PictureEnd::LastMacroblock, 8, 0, false, "cccccccc"},
        {"clean", clean, false, Mpeg2PictureResult::Ok, Mpeg2PictureEnd::SlicesRanOut, 8, 0, false,
         "cccccccc"},
        {"bad first increment, ending at the picture end", badIncrement, true, Mpeg2PictureResult::Damaged,
         Mpeg2PictureEnd::FirstIncrementInvalid, 4, 1, true, "cccuuuuu"},
        {"bad first increment", badIncrement, false, Mpeg2PictureResult::Damaged,
         Mpeg2PictureEnd::SlicesRanOut, 8, 1, false, "cccucccc"},
        {"slice past the picture, ending at the picture end", outside, true, Mpeg2PictureResult::Damaged,
         Mpeg2PictureEnd::FirstAddressOutside, 8, 1, true, "cccccccu"},
        {"slice past the picture", outside, false, Mpeg2PictureResult::Damaged, Mpeg2PictureEnd::SlicesRanOut,
         8, 1, true, "cccccccu"},
        {"slice behind the last macroblock, ending at the picture end", repeated, true,
         Mpeg2PictureResult::Ok, Mpeg2PictureEnd::LastMacroblock, 8, 0, false, "cccccccc"},
        {"slice behind the last macroblock", repeated, false, Mpeg2PictureResult::Ok,
         Mpeg2PictureEnd::SlicesRanOut, 9, 0, false, "cccccccc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureEndDecode run = PictureEndRun(c.bytes, c.endAtPictureEnd);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.report.end, c.end);
        EXPECT_EQ(run.report.slices, c.slices);
        EXPECT_EQ(run.report.damagedSlices, c.damaged);
        EXPECT_EQ(run.report.lastSliceDamaged, c.lastDamaged);
        EXPECT_EQ(PictureEndRows(run.store, reference.store), c.rows);
        if (!c.endAtPictureEnd) {
            // Without a report the decode is the same.
            const PictureEndDecode plain = PictureEndRun(c.bytes, false, false);
            EXPECT_EQ(plain.result, c.result);
            EXPECT_EQ(plain.store.y, run.store.y);
        }
    }
}

} // namespace
