/*
 * Checks an MPEG-2 intra picture decoder against libavcodec and against corrupted input. A small
 * reader keeps the stream headers and frame store between calls. It reads the headers up to a
 * picture, decodes that picture into the store and converts the store to a YV12 picture. The first
 * test runs it over three-picture streams encoded with many option sets. The second overwrites
 * single bytes of a one-picture stream and counts how often damage is reported.
 */
#include "codecs/mpeg2/mpeg2_headers.h"
#include "codecs/mpeg2/mpeg2_picture.h"
#include "tests/support/codec_mpeg2_headers.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg2TestEncoding;
using reelo::test::Yv12Picture;

// Headers and intra pictures of one elementary stream, picture by picture.
class Mpeg2IntraStreamReader {
public:
    // Returns nullopt only when the headers up to the picture cannot be read, and then leaves
    // *result untouched. Otherwise *result holds the decoder's verdict, and the store is converted
    // whatever that verdict was.
    std::optional<Yv12Picture> Decode(const std::vector<uint8_t>& data, Mpeg2PictureResult* result)
    {
        Mpeg2PictureParameters picture;
        int position = 0;
        // The callback ignores its flag and sizes the store from the sequence header the read has
        // just filled in.
        auto allocate = [this](bool) { m_store.Allocate(m_headers.sequence); };
        if (!reelo::test::ReadMpeg2HeadersToPicture(data, &m_headers, allocate, &picture, &position)) {
            return std::nullopt;
        }
        // Kept so the test can check intra_dc_precision per picture; it stays -1 until a picture
        // header has been read.
        m_dcPrecision = picture.intraDcPrecision;
        *result = Mpeg2DecodeIntraPicture(data.data(), static_cast<int>(data.size()), position,
                                          m_headers.sequence, picture, m_headers.matrices, &m_store);
        return reelo::test::Mpeg2StoreToYv12(m_store, m_headers.sequence.horizontalSize,
                                             m_headers.sequence.verticalSize,
                                             m_headers.sequence.chromaFormat);
    }
    const Mpeg2SequenceParameters& Sequence() const { return m_headers.sequence; }
    // intra_dc_precision of the last picture.
    int DcPrecision() const { return m_dcPrecision; }

private:
    int m_dcPrecision = -1;
    // Members rather than locals, so headers and store persist from one Decode call to the next.
    reelo::test::Mpeg2StreamHeaders m_headers;
    Mpeg2FrameStore m_store;
};

// One encoder setting with what the decoded sequence header should show: whether it is MPEG-2, and
// its chroma_format (1 for the 4:2:0 cases, 2 for the 4:2:2 ones).
struct Mpeg2IntraCase {
    const char* name;
    Mpeg2TestEncoding encoding;
    bool mpeg2;
    int chromaFormat;
};

// Starts from a key interval of one so each picture is a key picture, then lets the case change
// any field, that one included.
Mpeg2TestEncoding Mpeg2IntraEncoding(void (*change)(Mpeg2TestEncoding&))
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 1;
    change(encoding);
    return encoding;
}

TEST(Mpeg2Intra, IntraPicturesMatchLibavcodec)
{
    const Mpeg2IntraCase cases[] = {
        {"MPEG-2 q4", Mpeg2IntraEncoding([](Mpeg2TestEncoding&) {}), true, 1},
        {"MPEG-2 q1", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.quantiser = 1; }), true, 1},
        {"MPEG-2 q31", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.quantiser = 31; }), true, 1},
        {"intra VLC format", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.intraVlc = true; }), true, 1},
        {"non-linear quantiser", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) {
             e.nonLinearQuant = true;
             e.quantiser = 9;
         }),
         true, 1},
        {"alternate scan", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.alternateScan = true; }), true, 1},
        {"DC precision 9", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.intraDcPrecision = 1; }), true, 1},
        {"DC precision 10", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.intraDcPrecision = 2; }), true,
         1},
        {"DC precision 11", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.intraDcPrecision = 3; }), true,
         1},
        {"DC precision 11, 4:2:2", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) {
             e.intraDcPrecision = 3;
             e.pixelFormat = AV_PIX_FMT_YUV422P;
         }),
         true, 2},
        {"interlaced DCT", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.interlaced = true; }), true, 1},
        {"4:2:2", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.pixelFormat = AV_PIX_FMT_YUV422P; }), true,
         2},
        {"4:2:2 interlaced", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) {
             e.pixelFormat = AV_PIX_FMT_YUV422P;
             e.interlaced = true;
         }),
         true, 2},
        {"MPEG-1 q4", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) { e.encoder = "mpeg1video"; }), false, 1},
        {"MPEG-1 q1", Mpeg2IntraEncoding([](Mpeg2TestEncoding& e) {
             e.encoder = "mpeg1video";
             e.quantiser = 1;
         }),
         false, 1},
    };
    for (const Mpeg2IntraCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Three 176x144 pictures per case; the reference decode must give as many, so the
        // per-index comparison lines up.
        const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(176, 144, 3, c.encoding);
        ASSERT_EQ(coded.size(), 3u);
        const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(reference.size(), 3u);
        // One reader per case, reused across that case's pictures.
        Mpeg2IntraStreamReader reader;
        for (size_t i = 0; i < coded.size(); ++i) {
            SCOPED_TRACE(i);
            // Starts as Unsupported, so a Decode that never writes the result fails the Ok check.
            Mpeg2PictureResult result = Mpeg2PictureResult::Unsupported;
            const std::optional<Yv12Picture> ours = reader.Decode(coded[i].data, &result);
            ASSERT_TRUE(ours.has_value());
            EXPECT_EQ(result, Mpeg2PictureResult::Ok);
            EXPECT_EQ(reader.Sequence().mpeg2, c.mpeg2);
            EXPECT_EQ(reader.Sequence().chromaFormat, c.chromaFormat);
            // Cases that do not set intraDcPrecision compare against the encoding's default; the
            // case names give the bit depth as 8 plus this field, e.g. 3 for 11 bits.
            EXPECT_EQ(reader.DcPrecision(), c.encoding.intraDcPrecision);
            const reelo::test::PictureDifference difference =
                reelo::test::ComparePictures(*ours, reference[i]);
            // Small differences are tolerated: at most 2 per sample, with at least 99% of samples
            // exactly equal.
            EXPECT_LE(difference.maxDifference, 2);
            EXPECT_GE(difference.equalFraction, 0.99);
        }
    }
}

TEST(Mpeg2Intra, DamagedSlicesAreReportedAndNeverWritePastTheStore)
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 1;
    const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(176, 144, 1, encoding);
    ASSERT_EQ(coded.size(), 1u);
    // Every byte behind the picture header turned to 0xFF in turn for a stretch of the data: the
    // decode either succeeds or reports damage (the sanitizer build checks the writes).
    int damaged = 0;
    // Overwrites one byte at a time, every 37th from offset 40 on, each in its own copy of the
    // clean data.
    for (size_t at = 40; at < coded[0].data.size(); at += 37) {
        std::vector<uint8_t> broken = coded[0].data;
        broken[at] = 0xFF;
        // A fresh reader per copy, so no headers or store contents carry over from an earlier
        // damaged decode.
        Mpeg2IntraStreamReader reader;
        // Starts as Ok, so only a decode that actually reports Damaged is counted; a header
        // failure returns nullopt and is not counted either.
        Mpeg2PictureResult result = Mpeg2PictureResult::Ok;
        if (reader.Decode(broken, &result).has_value() && result == Mpeg2PictureResult::Damaged) {
            ++damaged;
        }
    }
    // Only some corruptions need to be detected as damage, not all of them.
    EXPECT_GT(damaged, 0);
}

} // namespace
