// MPEG-2 PES frames through the external decoder interface (its built-in decoder) in a frame
// decoder's display-order chain: the chain's frame p shows display picture p, although the
// interface gives each picture out one reference picture late, and the last frame's picture comes
// out when the stream ends.
#include "decode/decore_video_decoder.h"
#include "decode/frame_decoder.h"
#include "tests/support/frame_look_ahead.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/mpeg2_streams.h"
#include "tests/support/mpeg4_streams.h"
#include "tests/support/mpeg_stream_writers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reelo::test::Yv12Picture;
using Packet = std::vector<BYTE>;

struct DecoreStream {
    std::vector<Packet> packets;      // decoding order
    std::vector<Yv12Picture> display; // libavcodec's pictures, display order
};

DecoreStream MakeStream(int count, int keyInterval, int bFrames)
{
    DecoreStream stream;
    std::vector<reelo::test::EncodedPicture> coded;
    for (const reelo::test::MpegPicture& picture :
         reelo::test::EncodeMpeg2Pictures(count, 176, 144, keyInterval, bFrames)) {
        stream.packets.push_back(reelo::test::MakeVideoPesPacket(picture.data));
        coded.push_back(reelo::test::EncodedPicture{picture.data, picture.codingType == 1});
    }
    stream.display = reelo::test::DecodeMpeg2WithLibavcodec(coded);
    return stream;
}

// The display picture nearest to the frame decoder's picture, -1 when it has none.
int NearestShown(CFrameDecoder& decoder, const std::vector<Yv12Picture>& display, double* psnr)
{
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    if (pixels == nullptr || header == nullptr) {
        return -1;
    }
    Yv12Picture shown;
    shown.width = header->biWidth;
    shown.height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    shown.pixels.assign(pixels, pixels + header->biSizeImage);
    int best = -1;
    *psnr = 0.0;
    for (size_t i = 0; i < display.size(); ++i) {
        if (display[i].width != shown.width || display[i].height != shown.height) {
            continue;
        }
        const double ratio = reelo::test::ComparePictures(shown, display[i]).psnr;
        if (ratio > *psnr) {
            *psnr = ratio;
            best = static_cast<int>(i);
        }
    }
    return best;
}

struct Coding {
    const char* name;
    int keyInterval;
    int bFrames;
};

class DecoreDisplayOrderTest : public ::testing::TestWithParam<Coding> {};

// Stepping through one chain: every frame shows its own picture, the last one drained out.
TEST_P(DecoreDisplayOrderTest, EachFrameOfTheChainShowsItsOwnPicture)
{
    const DecoreStream stream = MakeStream(14, GetParam().keyInterval, GetParam().bFrames);
    if (stream.packets.size() != 14 || stream.display.size() != 14) {
        GTEST_SKIP() << "libavcodec has no mpeg2video encoder";
    }
    CFrameDecoder decoder;
    reelo::test::FrameListLookAhead more(std::vector<Packet>(stream.packets.begin() + 1, stream.packets.end()));
    ASSERT_EQ(decoder.DecodeChain(stream.packets[0].data(), static_cast<int>(stream.packets[0].size()), nullptr,
                                  TRUE, 0, &more),
              1);
    ASSERT_NE(dynamic_cast<CDecoreVideoDecoder*>(decoder.GetDecoder()), nullptr);
    for (int p = 0; p < 14; ++p) {
        SCOPED_TRACE(p);
        if (p > 0) {
            ASSERT_EQ(decoder.DecodeChain(nullptr, 0, nullptr, FALSE, 1, &more), 1);
        }
        double psnr = 0.0;
        EXPECT_EQ(NearestShown(decoder, stream.display, &psnr), p);
        EXPECT_GE(psnr, 40.0);
    }
    EXPECT_TRUE(more.drained);
}

// A seek into the middle of a group: the frames from its key frame up to the one wanted in one
// buffer of packets, the frames after it from the look-ahead.
TEST_P(DecoreDisplayOrderTest, ASeekShowsTheWantedFramesPicture)
{
    const DecoreStream stream = MakeStream(14, GetParam().keyInterval, GetParam().bFrames);
    if (stream.packets.size() != 14 || stream.display.size() != 14) {
        GTEST_SKIP() << "libavcodec has no mpeg2video encoder";
    }
    CFrameDecoder decoder;
    for (int n : {4, 13, 1, 7, 0, 12, 6}) {
        SCOPED_TRACE(n);
        const int key = n - n % GetParam().keyInterval;
        Packet chain;
        for (int i = key; i <= n; ++i) {
            chain.insert(chain.end(), stream.packets[static_cast<size_t>(i)].begin(),
                         stream.packets[static_cast<size_t>(i)].end());
        }
        reelo::test::FrameListLookAhead more(
            std::vector<Packet>(stream.packets.begin() + n + 1, stream.packets.end()));
        ASSERT_EQ(decoder.DecodeChain(chain.data(), static_cast<int>(chain.size()), nullptr, TRUE, 0, &more), 1);
        double psnr = 0.0;
        EXPECT_EQ(NearestShown(decoder, stream.display, &psnr), n);
        EXPECT_GE(psnr, 40.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Codings, DecoreDisplayOrderTest,
                         ::testing::Values(Coding{"PFrames", 6, 0}, Coding{"BFrames", 6, 2},
                                           Coding{"LongGroupsWithBFrames", 12, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a chain (a plain decode of each frame) every picture that comes out is the output, as
// before: the key frame's at once, then one reference picture late.
TEST(DecoreDisplayOrder, PlainDecodesGiveEachPictureAsItComesOut)
{
    const DecoreStream stream = MakeStream(6, 6, 0);
    if (stream.packets.size() != 6 || stream.display.size() != 6) {
        GTEST_SKIP() << "libavcodec has no mpeg2video encoder";
    }
    CFrameDecoder decoder;
    const int expected[] = {0, 0, 1, 2, 3, 4};
    for (size_t i = 0; i < stream.packets.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(decoder.Decode(stream.packets[i].data(), static_cast<int>(stream.packets[i].size()), nullptr, 1),
                  1);
        double psnr = 0.0;
        EXPECT_EQ(NearestShown(decoder, stream.display, &psnr), expected[i]);
    }
}

} // namespace
