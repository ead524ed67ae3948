#include "decode/mpeg_ps_video_decoder.h"

#include "tests/support/decode_builtin_class_checks.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg2_test_writer.h"
#include "tests/support/mpeg4_streams.h"
#include "tests/support/mpeg_ps_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <utility>
#include <vector>

namespace {

using reelo::test::EncodedPicture;
using reelo::test::Mpeg2TestEncoding;
using reelo::test::Yv12Picture;

constexpr int kWidth = 176;
constexpr int kHeight = 144;

// One coded picture per stored frame, each wrapped in packs and video PES packets.
std::vector<std::vector<uint8_t>> StoredFrames(const std::vector<EncodedPicture>& coded)
{
    std::vector<std::vector<uint8_t>> frames;
    for (const EncodedPicture& picture : coded) {
        frames.push_back(reelo::test::WrapMpeg2ProgramStream(picture.data, 1500));
    }
    return frames;
}

Yv12Picture MpegPsOutputPicture(CMpegPsVideoDecoder& decoder)
{
    BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder.GetOutput(&header);
    Yv12Picture picture;
    if (pixels == nullptr || header == nullptr) {
        return picture;
    }
    picture.width = header->biWidth;
    picture.height = header->biHeight;
    picture.pixels.assign(pixels, pixels + header->biSizeImage);
    return picture;
}

int DecodeFrame(CMpegPsVideoDecoder& decoder, const std::vector<uint8_t>& frame)
{
    return decoder.Decode(frame.data(), static_cast<int>(frame.size()));
}

// count pictures coded with the encoding and libavcodec's decode of them, both complete.
void EncodeWithReference(const Mpeg2TestEncoding& encoding, size_t count, std::vector<EncodedPicture>* coded,
                         std::vector<Yv12Picture>* reference)
{
    *coded = reelo::test::EncodeMpeg2Sequence(kWidth, kHeight, static_cast<int>(count), encoding);
    ASSERT_EQ(coded->size(), count);
    *reference = reelo::test::DecodeMpeg2WithLibavcodec(*coded);
    ASSERT_EQ(reference->size(), count);
}

// Decodes the stored frames one by one (each must succeed), running check after each, and keeps
// every picture that becomes the output (a chain number not seen before).
void KeepShownPictures(
    CMpegPsVideoDecoder& decoder, const std::vector<std::vector<uint8_t>>& frames,
    std::vector<Yv12Picture>* shown, const std::function<void()>& check = [] {})
{
    LONG lastOrdinal = -1;
    for (const std::vector<uint8_t>& frame : frames) {
        ASSERT_EQ(DecodeFrame(decoder, frame), 1);
        check();
        if (decoder.GetOutputOrdinal() != lastOrdinal) {
            lastOrdinal = decoder.GetOutputOrdinal();
            shown->push_back(MpegPsOutputPicture(decoder));
        }
    }
}

// The pictures shown are libavcodec's, in order.
void ExpectShownLikeReference(const std::vector<Yv12Picture>& shown,
                              const std::vector<Yv12Picture>& reference)
{
    ASSERT_EQ(shown.size(), reference.size());
    for (size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(reelo::test::ComparePictures(shown[i], reference[i]).psnr, 45.0);
    }
}

// Stored frames of libavcodec's streams give libavcodec's pictures in display order, the last one
// on the flush at the end; 4:2:2 chroma comes out averaged to 4:2:0.
TEST(MpegPsVideoDecoder, StoredFramesDecodeLikeLibavcodecInDisplayOrder)
{
    struct Case {
        const char* encoder;
        int bFrames;
        AVPixelFormat format;
        bool interlaced;
    };
    const Case cases[] = {{"mpeg2video", 2, AV_PIX_FMT_YUV420P, false},
                          {"mpeg2video", 0, AV_PIX_FMT_YUV420P, true},
                          {"mpeg2video", 1, AV_PIX_FMT_YUV422P, false},
                          {"mpeg1video", 2, AV_PIX_FMT_YUV420P, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encoder << " b=" << c.bFrames << " format=" << c.format);
        Mpeg2TestEncoding encoding;
        encoding.encoder = c.encoder;
        encoding.keyInterval = 5;
        encoding.bFrames = c.bFrames;
        encoding.pixelFormat = c.format;
        encoding.interlaced = c.interlaced;
        std::vector<EncodedPicture> coded;
        std::vector<Yv12Picture> reference;
        ASSERT_NO_FATAL_FAILURE(EncodeWithReference(encoding, 9, &coded, &reference));

        CMpegPsVideoDecoder decoder;
        EXPECT_EQ(decoder.GetCodecType(), kCodecTypeMpegPs);
        EXPECT_EQ(decoder.Decode(nullptr, 0), 0); // nothing open: nothing to flush
        std::vector<Yv12Picture> shown;
        ASSERT_NO_FATAL_FAILURE(KeepShownPictures(decoder, StoredFrames(coded), &shown,
                                                  [&decoder] { EXPECT_EQ(decoder.GetReorderDelay(), 1); }));
        EXPECT_EQ(shown.size(), reference.size() - 1); // the last anchor is held back
        EXPECT_EQ(decoder.Decode(nullptr, 0), 1);
        shown.push_back(MpegPsOutputPicture(decoder));
        EXPECT_EQ(decoder.Decode(nullptr, 0), 0); // flushed already
        for (size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_EQ(shown[i].width, kWidth);
            ASSERT_EQ(shown[i].height, kHeight);
        }
        ASSERT_NO_FATAL_FAILURE(ExpectShownLikeReference(shown, reference));
    }
}

// Field-picture frames (both fields of a frame in one stored frame, field, 16x8 and dual-prime
// motion) and 4:4:4 frame pictures with dual prime, from our own writer: every picture in display
// order as libavcodec decodes it, chroma reduced to 4:2:0.
TEST(MpegPsVideoDecoder, WriterFieldAndDualPrimeFramesDecodeLikeLibavcodec)
{
    for (const int chromaFormat : {1, 3}) {
        SCOPED_TRACE(chromaFormat);
        reelo::test::Mpeg2WriterStream stream;
        stream.chromaFormat = chromaFormat;
        stream.seed = 21 + static_cast<uint32_t>(chromaFormat);
        const bool fields = chromaFormat == 1;
        auto frame = [fields](int type, int motion, int temporalReference) {
            reelo::test::Mpeg2WriterFrame f;
            f.fieldPictures = fields;
            f.codingType = type;
            f.motionType = motion;
            f.temporalReference = temporalReference;
            return f;
        };
        const std::vector<EncodedPicture> coded = reelo::test::WriteMpeg2TestStream(
            stream, {frame(1, 0, 0), frame(2, 3, 3), frame(3, 2, 1), frame(3, 1, 2), frame(2, 2, 4)});
        const std::vector<Yv12Picture> reference = reelo::test::DecodeMpeg2WithLibavcodec(coded);
        ASSERT_EQ(reference.size(), 5u);
        CMpegPsVideoDecoder decoder;
        std::vector<Yv12Picture> shown;
        ASSERT_NO_FATAL_FAILURE(KeepShownPictures(decoder, StoredFrames(coded), &shown));
        EXPECT_EQ(decoder.Decode(nullptr, 0), 1);
        shown.push_back(MpegPsOutputPicture(decoder));
        ASSERT_NO_FATAL_FAILURE(ExpectShownLikeReference(shown, reference));
    }
}

// A sequence one sample wide or high decodes without fault and shows no picture (the output is
// cut to whole chroma pairs, which leaves nothing).
TEST(MpegPsVideoDecoder, PicturesOneSampleWideOrHighShowNothing)
{
    for (const auto& size : {std::pair{1, 32}, std::pair{32, 1}}) {
        SCOPED_TRACE(testing::Message() << size.first << "x" << size.second);
        reelo::test::Mpeg2WriterStream stream;
        stream.width = size.first;
        stream.height = size.second;
        reelo::test::Mpeg2WriterFrame intra;
        reelo::test::Mpeg2WriterFrame predicted;
        predicted.codingType = 2;
        predicted.temporalReference = 1;
        const std::vector<EncodedPicture> coded =
            reelo::test::WriteMpeg2TestStream(stream, {intra, predicted});
        CMpegPsVideoDecoder decoder;
        for (const std::vector<uint8_t>& stored : StoredFrames(coded)) {
            EXPECT_EQ(DecodeFrame(decoder, stored), 1);
        }
        EXPECT_EQ(decoder.Decode(nullptr, 0), 1); // the held-back picture comes out, empty
        BITMAPINFOHEADER* header = nullptr;
        EXPECT_EQ(decoder.GetOutput(&header), nullptr);
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->biSizeImage, 0u);
    }
}

// A stored frame that cannot be decoded fails, closes the engines (a flush then gives nothing)
// and clears the output; the next key frame opens them again.
TEST(MpegPsVideoDecoder, DamagedFrameFailsAndClosesTheEngines)
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 3;
    const std::vector<EncodedPicture> coded = reelo::test::EncodeMpeg2Sequence(kWidth, kHeight, 6, encoding);
    ASSERT_EQ(coded.size(), 6u);
    const std::vector<std::vector<uint8_t>> frames = StoredFrames(coded);

    std::vector<uint8_t> zeroSize = coded[3].data; // a key frame whose sequence header says 0 x 0
    ASSERT_GE(zeroSize.size(), 8u);
    ASSERT_EQ(zeroSize[3], 0xB3);
    std::memset(zeroSize.data() + 4, 0, 3);
    std::vector<uint8_t> longPesHeader = frames[1]; // a PES header longer than its packet
    ASSERT_GT(longPesHeader.size(), 23u);
    ASSERT_EQ(longPesHeader[17], 0xE0); // behind the 14-byte pack header
    longPesHeader[18] = 0x00;           // a packet of 3 bytes
    longPesHeader[19] = 0x03;
    longPesHeader[22] = 0xFF;
    const std::vector<std::vector<uint8_t>> damaged = {
        std::vector<uint8_t>(64, 0x5A), // no MPEG data at all
        reelo::test::WrapMpeg2ProgramStream(zeroSize, 1500),
        longPesHeader,
    };
    for (size_t d = 0; d < damaged.size(); ++d) {
        SCOPED_TRACE(d);
        CMpegPsVideoDecoder decoder;
        ASSERT_EQ(DecodeFrame(decoder, frames[0]), 1);
        ASSERT_EQ(DecodeFrame(decoder, frames[1]), 1);
        ASSERT_NE(MpegPsOutputPicture(decoder).width, 0);
        EXPECT_TRUE(decoder.IsOpen());

        EXPECT_EQ(DecodeFrame(decoder, damaged[d]), 0);
        EXPECT_FALSE(decoder.IsOpen());
        EXPECT_EQ(MpegPsOutputPicture(decoder).width, 0);
        EXPECT_EQ(decoder.Decode(nullptr, 0), 0);
        EXPECT_EQ(decoder.GetReorderDelay(), 0);

        EXPECT_EQ(DecodeFrame(decoder, frames[2]), 0); // a P frame cannot open the engines
        EXPECT_FALSE(decoder.IsOpen());
        EXPECT_EQ(DecodeFrame(decoder, frames[3]), 1); // the next key frame can
        EXPECT_EQ(DecodeFrame(decoder, frames[4]), 1);
        EXPECT_EQ(MpegPsOutputPicture(decoder).width, kWidth);
        EXPECT_EQ(decoder.Decode(nullptr, 0), 1);
    }
}

// In a display-order chain the wanted picture is the output; later ones wait for the target.
TEST(MpegPsVideoDecoder, ChainTargetPicksThePictureInDisplayOrder)
{
    std::vector<EncodedPicture> coded;
    std::vector<Yv12Picture> reference;
    ASSERT_NO_FATAL_FAILURE(EncodeWithReference({.keyInterval = 6, .bFrames = 2}, 6, &coded, &reference));

    CMpegPsVideoDecoder decoder;
    decoder.BeginChain();
    decoder.SetChainTarget(1);
    for (const std::vector<uint8_t>& frame : StoredFrames(coded)) {
        ASSERT_EQ(DecodeFrame(decoder, frame), 1);
    }
    EXPECT_EQ(decoder.GetChainFramesFed(), 6);
    EXPECT_TRUE(decoder.HasChainTarget());
    EXPECT_EQ(decoder.GetOutputOrdinal(), 1);
    EXPECT_GE(reelo::test::ComparePictures(MpegPsOutputPicture(decoder), reference[1]).psnr, 45.0);
    decoder.SetChainTarget(3);
    EXPECT_EQ(decoder.GetOutputOrdinal(), 3);
    EXPECT_GE(reelo::test::ComparePictures(MpegPsOutputPicture(decoder), reference[3]).psnr, 45.0);
    EXPECT_TRUE(decoder.DrainPictures(TRUE));
    decoder.SetChainTarget(5);
    EXPECT_EQ(decoder.GetOutputOrdinal(), 5);
    EXPECT_GE(reelo::test::ComparePictures(MpegPsOutputPicture(decoder), reference[5]).psnr, 45.0);
}

// MPEG-1 video in the ISO/IEC 11172-1 system layer plays like MPEG-2, one coded picture per stored
// frame or a whole group of pictures in one: every picture in display order as libavcodec decodes
// it, the pictures of a many-picture frame numbered in the chain.
TEST(MpegPsVideoDecoder, Mpeg1SystemStreamsAndManyPictureFramesPlay)
{
    std::vector<EncodedPicture> coded;
    std::vector<Yv12Picture> reference;
    ASSERT_NO_FATAL_FAILURE(EncodeWithReference({.encoder = "mpeg1video", .keyInterval = 5, .bFrames = 2}, 9,
                                                &coded, &reference));
    {
        CMpegPsVideoDecoder decoder;
        std::vector<std::vector<uint8_t>> frames;
        for (const EncodedPicture& picture : coded) {
            frames.push_back(reelo::test::WrapMpeg1SystemStream(picture.data, 1500));
        }
        std::vector<Yv12Picture> shown;
        ASSERT_NO_FATAL_FAILURE(KeepShownPictures(decoder, frames, &shown));
        EXPECT_EQ(decoder.Decode(nullptr, 0), 1);
        shown.push_back(MpegPsOutputPicture(decoder));
        ASSERT_NO_FATAL_FAILURE(ExpectShownLikeReference(shown, reference));
    }
    {
        std::vector<uint8_t> video;
        for (const EncodedPicture& picture : coded) {
            video.insert(video.end(), picture.data.begin(), picture.data.end());
        }
        CMpegPsVideoDecoder decoder;
        decoder.BeginChain();
        decoder.SetChainTarget(4);
        ASSERT_EQ(DecodeFrame(decoder, reelo::test::WrapMpeg1SystemStream(video, 1500)), 1);
        EXPECT_TRUE(decoder.HasChainTarget());
        EXPECT_GE(reelo::test::ComparePictures(MpegPsOutputPicture(decoder), reference[4]).psnr, 45.0);
        decoder.SetChainTarget(8);
        EXPECT_FALSE(decoder.HasChainTarget()); // the last anchor is held back
        EXPECT_TRUE(decoder.DrainPictures(TRUE));
        EXPECT_EQ(decoder.GetOutputOrdinal(), 8);
        EXPECT_GE(reelo::test::ComparePictures(MpegPsOutputPicture(decoder), reference[8]).psnr, 45.0);
    }
}

// A frame that ends inside its pack header, or whose packets hold a sequence header of another
// picture size: the first fails and closes the engines; the second shows the held picture at its
// own size before the new sequence's pictures.
TEST(MpegPsVideoDecoder, CutPackHeadersAndNewPictureSizes)
{
    Mpeg2TestEncoding encoding;
    encoding.keyInterval = 5;
    const std::vector<EncodedPicture> small = reelo::test::EncodeMpeg2Sequence(kWidth, kHeight, 1, encoding);
    const std::vector<EncodedPicture> large =
        reelo::test::EncodeMpeg2Sequence(2 * kWidth, 2 * kHeight, 1, encoding);
    ASSERT_EQ(small.size(), 1u);
    ASSERT_EQ(large.size(), 1u);
    const std::vector<uint8_t> first = reelo::test::WrapMpeg2ProgramStream(small[0].data, 1500);
    {
        CMpegPsVideoDecoder decoder;
        ASSERT_EQ(DecodeFrame(decoder, first), 1);
        const std::vector<uint8_t> cut(first.begin(),
                                       first.begin() + 12); // the pack's stuffing byte is missing
        EXPECT_EQ(DecodeFrame(decoder, cut), 0);
        EXPECT_FALSE(decoder.IsOpen());
        EXPECT_EQ(decoder.Decode(nullptr, 0), 0);
    }
    {
        CMpegPsVideoDecoder decoder;
        ASSERT_EQ(DecodeFrame(decoder, first), 1);
        EXPECT_EQ(MpegPsOutputPicture(decoder).width, 0);
        ASSERT_EQ(DecodeFrame(decoder, reelo::test::WrapMpeg2ProgramStream(large[0].data, 1500)), 1);
        EXPECT_EQ(MpegPsOutputPicture(decoder).width, kWidth);
        EXPECT_EQ(MpegPsOutputPicture(decoder).height, kHeight);
        EXPECT_EQ(decoder.Decode(nullptr, 0), 1);
        EXPECT_EQ(MpegPsOutputPicture(decoder).width, 2 * kWidth);
        EXPECT_EQ(MpegPsOutputPicture(decoder).height, 2 * kHeight);
    }
}

// The factory's built-in classes make this class for program-stream frames.
TEST(MpegPsVideoDecoder, IsTheBuiltInProgramStreamClass)
{
    reelo::test::ExpectOneBuiltInClassMaking<CMpegPsVideoDecoder>(VideoDecoderClass::MpegPs,
                                                                  kCodecTypeMpegPs);
}

} // namespace
