#include "codecs/mpeg2/mpeg2_decoder.h"
#include "codecs/mpeg2/mpeg2_headers.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg2_test_writer.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg2WriterFrame;
using reelo::test::Mpeg2WriterStream;
using reelo::test::Yv12Picture;

// Our decoder over the coded frames one call each (or, with split, each field picture in a call of
// its own), flushed at the end: every picture in display order.
std::vector<Yv12Picture> Mpeg2FieldDecodeOurs(const std::vector<EncodedPicture>& coded, bool split,
                                              int* damaged)
{
    std::vector<Yv12Picture> out;
    const CMpeg2Decoder::Output output = [&out](const Mpeg2FrameStore& store,
                                                const Mpeg2SequenceParameters& sequence) {
        out.push_back(reelo::test::Mpeg2StoreToYv12(store, sequence.horizontalSize, sequence.verticalSize,
                                                    sequence.chromaFormat));
    };
    CMpeg2Decoder decoder;
    for (const EncodedPicture& picture : coded) {
        const int size = static_cast<int>(picture.data.size());
        std::vector<int> cuts = {0};
        if (split) {
            // Cut in front of every picture start code but the first.
            int code = 0;
            int at = Mpeg2FindStartCode(picture.data.data(), size, 0, &code);
            bool first = true;
            while (code >= 0) {
                if (code == kMpeg2PictureCode) {
                    if (!first) {
                        cuts.push_back(at);
                    }
                    first = false;
                }
                at = Mpeg2FindStartCode(picture.data.data(), size, at + 4, &code);
            }
        }
        cuts.push_back(size);
        for (size_t i = 0; i + 1 < cuts.size(); ++i) {
            EXPECT_TRUE(decoder.Decode(picture.data.data() + cuts[i], cuts[i + 1] - cuts[i], output));
        }
    }
    decoder.Flush(output);
    *damaged = decoder.GetDamagedPictures();
    return out;
}

struct Mpeg2FieldCase {
    std::string name;
    Mpeg2WriterStream stream;
    std::vector<Mpeg2WriterFrame> frames; // coding order
};

using reelo::test::Mpeg2FieldGroup;
using reelo::test::Mpeg2Frame;

std::vector<Mpeg2FieldCase> Mpeg2FieldCases()
{
    auto stream = [](int chromaFormat, bool topFieldFirst, int dcPrecision, uint32_t seed,
                     bool concealment = false) {
        return Mpeg2WriterStream{.chromaFormat = chromaFormat,
                                 .intraDcPrecision = dcPrecision,
                                 .topFieldFirst = topFieldFirst,
                                 .concealmentVectors = concealment,
                                 .seed = seed};
    };
    std::vector<Mpeg2FieldCase> cases = {
        {"fields, field and 16x8 motion, top first", stream(1, true, 0, 1), Mpeg2FieldGroup(true, 1, 2)},
        {"fields, field and 16x8 motion, bottom first", stream(1, false, 0, 2), Mpeg2FieldGroup(true, 2, 1)},
        {"fields, dual prime, top first", stream(1, true, 0, 3), Mpeg2FieldGroup(true, 3, 3)},
        {"fields, dual prime, bottom first", stream(1, false, 0, 4), Mpeg2FieldGroup(true, 3, 2)},
        {"frames, dual prime, top first", stream(1, true, 0, 5), Mpeg2FieldGroup(false, 3, 1)},
        {"frames, dual prime, bottom first", stream(1, false, 0, 6), Mpeg2FieldGroup(false, 3, 2)},
        {"fields 4:2:2", stream(2, true, 0, 7), Mpeg2FieldGroup(true, 2, 3)},
        {"fields 4:4:4", stream(3, false, 0, 8), Mpeg2FieldGroup(true, 3, 1)},
        {"frames 4:4:4", stream(3, true, 0, 9), Mpeg2FieldGroup(false, 1, 3)},
        {"frames 4:2:2 dual prime", stream(2, false, 0, 10), Mpeg2FieldGroup(false, 3, 2)},
        {"DC precision 11, frames", stream(1, true, 3, 11), Mpeg2FieldGroup(false, 2, 1)},
        {"DC precision 11, fields 4:4:4", stream(3, true, 3, 12), Mpeg2FieldGroup(true, 2, 3)},
        {"DC precision 9, fields", stream(1, false, 1, 13), Mpeg2FieldGroup(true, 1, 2)},
        {"fields, concealment vectors", stream(1, true, 0, 15, true), Mpeg2FieldGroup(true, 2, 1)},
        {"frames, concealment vectors", stream(1, false, 0, 16, true), Mpeg2FieldGroup(false, 1, 3)},
        // An I first field with a P second field predicting from it, at the start of the stream
        // and after other frames.
        {"I and P fields",
         stream(1, true, 0, 14),
         {Mpeg2Frame(true, 1, 1, 0, 2), Mpeg2Frame(true, 2, 2, 1), Mpeg2Frame(true, 1, 3, 2, 2),
          Mpeg2Frame(true, 2, 3, 3)}},
    };
    return cases;
}

// Streams of our writer decoded by libavcodec and by our decoder (whole frames per call and each
// field in its own call): the same pictures in the same order, intra pictures within max |diff|
// 2 and 99% equal, every picture at 45 dB or more, no damage reported.
TEST(Mpeg2Field, WriterStreamsDecodeLikeLibavcodec)
{
    for (const Mpeg2FieldCase& c : Mpeg2FieldCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<EncodedPicture> coded = reelo::test::WriteMpeg2TestStream(c.stream, c.frames);
        const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(reference.size(), c.frames.size());
        for (const bool split : {false, true}) {
            SCOPED_TRACE(split ? "fields in calls of their own" : "frames");
            int damaged = -1;
            const std::vector<Yv12Picture> ours = Mpeg2FieldDecodeOurs(coded, split, &damaged);
            EXPECT_EQ(damaged, 0);
            ASSERT_EQ(ours.size(), reference.size());
            for (size_t i = 0; i < ours.size(); ++i) {
                SCOPED_TRACE(i);
                const reelo::test::PictureDifference difference =
                    reelo::test::ComparePictures(ours[i], reference[i]);
                EXPECT_GE(difference.psnr, 45.0);
                if (i == 0 && c.frames[0].secondFieldType == 0) {
                    EXPECT_LE(difference.maxDifference, 2);
                    EXPECT_GE(difference.equalFraction, 0.99);
                }
            }
        }
    }
}

// The pairing of fields into frames: a first field without its second field (a frame picture or
// a field of the same parity follows, or the stream ends) still comes out, counted damaged, and
// the stream goes on.
TEST(Mpeg2Field, LoneFieldsComeOutCountedDamaged)
{
    Mpeg2WriterStream stream;
    const std::vector<EncodedPicture> fields =
        reelo::test::WriteMpeg2TestStream(stream, {Mpeg2Frame(true, 1, 0, 0), Mpeg2Frame(true, 2, 1, 1)});
    ASSERT_EQ(fields.size(), 2u);
    // The first field of each frame only: the data up to the second picture start code.
    auto firstField = [](const std::vector<uint8_t>& data) {
        int code = 0;
        int pictures = 0;
        int at = Mpeg2FindStartCode(data.data(), static_cast<int>(data.size()), 0, &code);
        while (code >= 0) {
            if (code == kMpeg2PictureCode && ++pictures == 2) {
                break;
            }
            at = Mpeg2FindStartCode(data.data(), static_cast<int>(data.size()), at + 4, &code);
        }
        return std::vector<uint8_t>(data.begin(), data.begin() + at);
    };
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> calls;
        int pictures;
        int damaged;
    };
    const Case cases[] = {
        {"whole frames", {fields[0].data, fields[1].data}, 2, 0},
        {"lone first field, then a whole frame", {firstField(fields[0].data), fields[1].data}, 2, 1},
        {"whole frame, then a lone field at the end", {fields[0].data, firstField(fields[1].data)}, 2, 1},
        {"the same first field twice", {firstField(fields[0].data), firstField(fields[0].data)}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMpeg2Decoder decoder;
        int pictures = 0;
        const CMpeg2Decoder::Output count = [&pictures](const Mpeg2FrameStore&,
                                                        const Mpeg2SequenceParameters&) { ++pictures; };
        for (const std::vector<uint8_t>& call : c.calls) {
            EXPECT_TRUE(decoder.Decode(call.data(), static_cast<int>(call.size()), count));
        }
        decoder.Flush(count);
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(decoder.GetDamagedPictures(), c.damaged);
    }
}

} // namespace
