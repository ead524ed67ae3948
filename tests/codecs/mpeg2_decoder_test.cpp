#include "codecs/mpeg2/mpeg2_decoder.h"
#include "codecs/mpeg2/mpeg_ps_demux.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg2TestEncoding;
using reelo::test::Yv12Picture;

CMpeg2Decoder::Output Mpeg2CollectInto(std::vector<Yv12Picture>* pictures)
{
    return [pictures](const Mpeg2FrameStore& store, const Mpeg2SequenceParameters& sequence) {
        pictures->push_back(reelo::test::Mpeg2StoreToYv12(store, sequence.horizontalSize,
                                                          sequence.verticalSize, sequence.chromaFormat));
    };
}

// Program streams made from libavcodec's streams, demultiplexed and decoded whole and stored frame
// by stored frame (one coded picture each), against libavcodec's decode in display order.
TEST(Mpeg2Decoder, ProgramStreamsDecodeLikeLibavcodec)
{
    struct Case {
        const char* encoder;
        int bFrames;
        bool interlaced;
    };
    const Case cases[] = {{"mpeg2video", 2, false}, {"mpeg2video", 1, true}, {"mpeg1video", 2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.encoder);
        Mpeg2TestEncoding encoding;
        encoding.encoder = c.encoder;
        encoding.keyInterval = 5;
        encoding.bFrames = c.bFrames;
        encoding.interlaced = c.interlaced;
        const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(176, 144, 11, encoding);
        ASSERT_EQ(coded.size(), 11u);
        const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(reference.size(), 11u);

        std::vector<uint8_t> whole;
        for (const EncodedPicture& picture : coded) {
            whole.insert(whole.end(), picture.data.begin(), picture.data.end());
        }
        const std::vector<uint8_t> stream = reelo::test::WrapMpeg2ProgramStream(whole, 2000);
        MpegDemuxOutput demuxed;
        ASSERT_EQ(MpegDemultiplex(stream.data(), static_cast<int>(stream.size()), &demuxed),
                  MpegDemuxResult::Ok);
        EXPECT_EQ(demuxed.systemVersion, 2);
        EXPECT_EQ(demuxed.video, whole);

        std::vector<Yv12Picture> all;
        CMpeg2Decoder decoder;
        EXPECT_TRUE(decoder.Decode(demuxed.video.data(), static_cast<int>(demuxed.video.size()),
                                   Mpeg2CollectInto(&all)));
        decoder.Flush(Mpeg2CollectInto(&all));
        EXPECT_EQ(decoder.GetDamagedPictures(), 0);

        std::vector<Yv12Picture> byFrame;
        CMpeg2Decoder frameDecoder;
        for (const EncodedPicture& picture : coded) {
            const std::vector<uint8_t> frame = reelo::test::WrapMpeg2ProgramStream(picture.data, 1500);
            MpegDemuxOutput video;
            ASSERT_EQ(MpegDemultiplex(frame.data(), static_cast<int>(frame.size()), &video),
                      MpegDemuxResult::Ok);
            EXPECT_TRUE(frameDecoder.Decode(video.video.data(), static_cast<int>(video.video.size()),
                                            Mpeg2CollectInto(&byFrame)));
        }
        frameDecoder.Flush(Mpeg2CollectInto(&byFrame));

        ASSERT_EQ(all.size(), reference.size());
        ASSERT_EQ(byFrame.size(), reference.size());
        for (size_t i = 0; i < reference.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GE(reelo::test::ComparePictures(all[i], reference[i]).psnr, 45.0);
            EXPECT_EQ(byFrame[i].pixels, all[i].pixels);
        }
    }
}

// A sequence of another size in the middle starts afresh with stores of its own size, after the
// anchor of the old size held back for display order.
TEST(Mpeg2Decoder, ANewPictureSizeStartsAfresh)
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 3;
    const std::vector<EncodedPicture> small = reelo::test::EncodeMpeg2Sequence(176, 144, 3, encoding);
    const std::vector<EncodedPicture> large = reelo::test::EncodeMpeg2Sequence(352, 288, 3, encoding);
    ASSERT_EQ(small.size(), 3u);
    ASSERT_EQ(large.size(), 3u);
    std::vector<Yv12Picture> out;
    CMpeg2Decoder decoder;
    for (const EncodedPicture& picture : {small[0], small[1], large[0], small[1], large[1], large[2]}) {
        EXPECT_TRUE(decoder.Decode(picture.data.data(), static_cast<int>(picture.data.size()),
                                   Mpeg2CollectInto(&out)));
    }
    decoder.Flush(Mpeg2CollectInto(&out));
    // The small P comes out before the large sequence takes over; the small stream's P picture
    // after it is read with the large sequence in force (a large picture predicted from the large I).
    ASSERT_EQ(out.size(), 6u);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].width, i < 2 ? 176 : 352) << i;
        EXPECT_EQ(out[i].pixels.size(), static_cast<size_t>(out[i].width * out[i].height * 3 / 2)) << i;
    }
}

} // namespace
