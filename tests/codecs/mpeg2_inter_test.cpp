#include "codecs/mpeg2/mpeg2_headers.h"
#include "codecs/mpeg2/mpeg2_picture.h"
#include "tests/support/codec_mpeg2_headers.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg2TestEncoding;
using reelo::test::Yv12Picture;

// Decodes an elementary stream picture by picture in coding order with three stores (two anchors
// and the B picture) and gives the pictures out in display order.
class Mpeg2InterStreamReader {
public:
    // Decodes one coded picture (with any headers in front); appends what it brings out.
    bool Decode(const std::vector<uint8_t>& data, std::vector<Yv12Picture>* out)
    {
        Mpeg2PictureParameters picture;
        int position = 0;
        // Called by the header reader; when first is set, all three stores are allocated for the
        // sequence just read.
        auto allocate = [this](bool first) {
            if (first) {
                for (Mpeg2FrameStore& store : m_stores) {
                    store.Allocate(m_headers.sequence);
                }
            }
        };
        if (!reelo::test::ReadMpeg2HeadersToPicture(data, &m_headers, allocate, &picture, &position)) {
            return false;
        }
        return DecodePicture(data, position, picture, out);
    }
    void Flush(std::vector<Yv12Picture>* out)
    {
        // The newest anchor is still held back waiting for a later anchor, so it comes out here.
        if (m_newer >= 0) {
            out->push_back(View(m_newer));
            m_newer = -1;
        }
    }
    // One result per picture that reached the decoder; pictures refused for missing anchors add
    // nothing.
    std::vector<Mpeg2PictureResult> results;

private:
    bool DecodePicture(const std::vector<uint8_t>& data, int position, const Mpeg2PictureParameters& picture,
                       std::vector<Yv12Picture>* out)
    {
        const int size = static_cast<int>(data.size());
        if (picture.pictureCodingType == 3) {
            if (m_older < 0 || m_newer < 0) {
                return false;
            }
            // Indices 0, 1 and 2 sum to 3, so this is the store holding neither anchor: older 0
            // and newer 2 give 1.
            const int free = 3 - m_older - m_newer;
            results.push_back(Mpeg2DecodeFramePicture(data.data(), size, position, m_headers.sequence,
                                                      picture, m_headers.matrices, &m_stores[free],
                                                      &m_stores[m_older], &m_stores[m_newer]));
            // A B picture is shown before the newer anchor, so it comes out as soon as it is
            // decoded.
            out->push_back(View(free));
            return true;
        }
        if (picture.pictureCodingType == 2 && m_newer < 0) {
            return false;
        }
        // The first index holding neither anchor; with both at -1 that is 0.
        int free = 0;
        while (free == m_newer || free == m_older) {
            ++free;
        }
        results.push_back(Mpeg2DecodeFramePicture(data.data(), size, position, m_headers.sequence, picture,
                                                  m_headers.matrices, &m_stores[free],
                                                  m_newer >= 0 ? &m_stores[m_newer] : nullptr, nullptr));
        // A new anchor means the previous newer anchor is next in display order.
        if (m_newer >= 0) {
            out->push_back(View(m_newer));
        }
        // The old older anchor's store becomes free for the next picture.
        m_older = m_newer;
        m_newer = free;
        return true;
    }
    Yv12Picture View(int index) const
    {
        return reelo::test::Mpeg2StoreToYv12(m_stores[index], m_headers.sequence.horizontalSize,
                                             m_headers.sequence.verticalSize,
                                             m_headers.sequence.chromaFormat);
    }

    reelo::test::Mpeg2StreamHeaders m_headers;
    Mpeg2FrameStore m_stores[3];
    int m_older = -1;
    int m_newer = -1;
};

struct Mpeg2InterCase {
    const char* name;
    Mpeg2TestEncoding encoding;
};

Mpeg2TestEncoding Mpeg2InterEncoding(void (*change)(Mpeg2TestEncoding&))
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 6;
    encoding.motion = 3;
    change(encoding);
    return encoding;
}

TEST(Mpeg2Inter, PredictedPicturesMatchLibavcodec)
{
    const Mpeg2InterCase cases[] = {
        {"MPEG-2 P", Mpeg2InterEncoding([](Mpeg2TestEncoding&) {})},
        {"MPEG-2 B", Mpeg2InterEncoding([](Mpeg2TestEncoding& e) { e.bFrames = 2; })},
        {"MPEG-2 q2 B", Mpeg2InterEncoding([](Mpeg2TestEncoding& e) {
             e.bFrames = 2;
             e.quantiser = 2;
         })},
        {"interlaced", Mpeg2InterEncoding([](Mpeg2TestEncoding& e) {
             e.bFrames = 2;
             e.interlaced = true;
         })},
        {"4:2:2", Mpeg2InterEncoding([](Mpeg2TestEncoding& e) {
             e.bFrames = 1;
             e.pixelFormat = AV_PIX_FMT_YUV422P;
         })},
        {"4:2:2 interlaced", Mpeg2InterEncoding([](Mpeg2TestEncoding& e) {
             e.bFrames = 1;
             e.interlaced = true;
             e.pixelFormat = AV_PIX_FMT_YUV422P;
         })},
        {"MPEG-1 B", Mpeg2InterEncoding([](Mpeg2TestEncoding& e) {
             e.encoder = "mpeg1video";
             e.bFrames = 2;
         })},
    };
    for (const Mpeg2InterCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(176, 144, 13, c.encoding);
        ASSERT_EQ(coded.size(), 13u);
        const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(reference.size(), 13u);
        Mpeg2InterStreamReader reader;
        std::vector<Yv12Picture> ours;
        for (const EncodedPicture& picture : coded) {
            EXPECT_TRUE(reader.Decode(picture.data, &ours));
        }
        reader.Flush(&ours);
        ASSERT_EQ(ours.size(), reference.size());
        for (const Mpeg2PictureResult result : reader.results) {
            EXPECT_EQ(result, Mpeg2PictureResult::Ok);
        }
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            const reelo::test::PictureDifference difference =
                reelo::test::ComparePictures(ours[i], reference[i]);
            EXPECT_GE(difference.psnr, 45.0);
        }
    }
}

// Damaged streams: bytes of every coded picture overwritten (a fixed pseudo-random choice) are
// decoded without reading or writing outside the stores (the sanitizer build checks), and a
// picture whose references are missing or of another size is refused.
TEST(Mpeg2Inter, DamagedPicturesAndMissingReferences)
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 6;
    encoding.bFrames = 2;
    encoding.interlaced = true;
    encoding.motion = 5;
    const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(176, 144, 9, encoding);
    ASSERT_EQ(coded.size(), 9u);
    // A fixed LCG seed, so every run damages the same bytes.
    uint32_t state = 12345;
    int damaged = 0;
    for (int round = 0; round < 12; ++round) {
        Mpeg2InterStreamReader reader;
        std::vector<Yv12Picture> out;
        for (const EncodedPicture& picture : coded) {
            std::vector<uint8_t> broken = picture.data;
            // Rounds 0 to 3, 4 to 7 and 8 to 11 overwrite 1, 2, 3 and 4 bytes per picture.
            for (int k = 0; k < 1 + round % 4; ++k) {
                state = state * 1664525u + 1013904223u;
                // Offsets start at byte 60, so the leading bytes of each picture are left intact;
                // the expression needs every picture longer than 60 bytes.
                const size_t at = 60 + (state >> 8) % (broken.size() - 60);
                broken[at] = static_cast<uint8_t>(state >> 24);
            }
            // The return is not checked: damaged headers or missing anchors may refuse a picture.
            reader.Decode(broken, &out);
        }
        for (const Mpeg2PictureResult result : reader.results) {
            damaged += result == Mpeg2PictureResult::Damaged ? 1 : 0;
        }
    }
    // Summed over all 12 rounds, at least one picture must have been reported damaged.
    EXPECT_GT(damaged, 0);

    // The first P picture of the stream, decoded without its reference and with one of the wrong
    // size, is refused and leaves the store as it was.
    const std::vector<uint8_t>& first = coded[0].data;
    Mpeg2SequenceParameters sequence;
    Mpeg2QuantiserMatrices matrices{};
    // The first picture starts with a sequence header, its start code filling bytes 0 to 3.
    int position = 4;
    ASSERT_EQ(Mpeg2ReadSequenceHeader(first.data(), static_cast<int>(first.size()), &position, &sequence,
                                      &matrices),
              Mpeg2HeaderResult::Ok);
    const std::vector<uint8_t>& predicted = coded[1].data;
    int code = 0;
    // Skips the 4 bytes of the first start code found in the second picture, which must be its
    // picture start code.
    position = Mpeg2FindStartCode(predicted.data(), static_cast<int>(predicted.size()), 0, &code) + 4;
    ASSERT_EQ(code, kMpeg2PictureCode);
    Mpeg2PictureParameters picture;
    ASSERT_EQ(Mpeg2ReadPictureHeader(predicted.data(), static_cast<int>(predicted.size()), &position,
                                     sequence, &picture, &matrices),
              Mpeg2HeaderResult::Ok);
    ASSERT_EQ(picture.pictureCodingType, 2);
    Mpeg2FrameStore store;
    store.Allocate(sequence);
    Mpeg2SequenceParameters smaller = sequence;
    // One macroblock row short, so the reference and target sizes differ from the sequence.
    smaller.mbHeight -= 1;
    Mpeg2FrameStore small;
    small.Allocate(smaller);
    // A P picture without a forward reference.
    EXPECT_EQ(Mpeg2DecodeFramePicture(predicted.data(), static_cast<int>(predicted.size()), position,
                                      sequence, picture, matrices, &store, nullptr, nullptr),
              Mpeg2PictureResult::Unsupported);
    // The reference is the smaller store.
    EXPECT_EQ(Mpeg2DecodeFramePicture(predicted.data(), static_cast<int>(predicted.size()), position,
                                      sequence, picture, matrices, &store, &small, nullptr),
              Mpeg2PictureResult::Unsupported);
    // The target is the smaller store, and the full-size one is the reference.
    EXPECT_EQ(Mpeg2DecodeFramePicture(predicted.data(), static_cast<int>(predicted.size()), position,
                                      sequence, picture, matrices, &small, &store, nullptr),
              Mpeg2PictureResult::Unsupported);
    // None of the three refused calls may write to the target's luma, which the check expects to
    // be all zero after Allocate.
    EXPECT_EQ(std::vector<BYTE>(store.y.size(), 0), store.y);
}

} // namespace
