#include "decode/ffmpeg_binding.h"
#include "decode/ffmpeg_install.h"
#include "decode/ffmpeg_video_decoder.h"
#include "decode/video_decoder.h"
#include "decode/video_frame_header.h"
#include "tests/support/encoded_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using reelo::test::DecodeWithLibavcodec;
using reelo::test::EncodedPicture;
using reelo::test::EncodeTestSequence;
using reelo::test::MakeStoredFrame;
using reelo::test::TestCodec;
using reelo::test::Yv12Picture;

namespace {

// Installs the FFmpeg libraries into this process's temporary folder before any test runs, as the
// player does at start; the binding loads them from there.
class FFmpegInstallEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        CFFmpegInstaller installer;
        ASSERT_TRUE(InstallFFmpegLibraries(installer));
    }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new FFmpegInstallEnvironment);

// A stand-in for the FFmpeg table that records what the decoder does with it: opens, closes and the
// packets sent. It hands out a 16 x 16 picture for each packet while pictureOnReceive is set.
struct FakeFFmpeg {
    static inline int opens = 0;
    static inline int closes = 0;
    static inline int openResult = 0;
    static inline bool pictureOnReceive = false;
    static inline bool pictureWaiting = false;
    static inline std::vector<std::vector<uint8_t>> sent;
    static inline AVCodec codec{};
    static inline uint8_t planes[3][16 * 16] = {};

    static void Reset()
    {
        opens = closes = 0;
        openResult = 0;
        pictureOnReceive = pictureWaiting = false;
        sent.clear();
    }

    static void Fill(CFFmpegApi& api)
    {
        api.av_frame_alloc = [] { return new AVFrame(); };
        api.av_frame_free = [](AVFrame** frame) {
            delete *frame;
            *frame = nullptr;
        };
        api.avcodec_find_decoder = [](AVCodecID) -> const AVCodec* { return &codec; };
        api.avcodec_alloc_context3 = [](const AVCodec*) { return new AVCodecContext(); };
        api.avcodec_open2 = [](AVCodecContext*, const AVCodec*, AVDictionary**) {
            ++opens;
            return openResult;
        };
        api.avcodec_free_context = [](AVCodecContext** context) {
            ++closes;
            delete *context;
            *context = nullptr;
        };
        api.av_packet_alloc = [] { return new AVPacket(); };
        api.av_packet_free = [](AVPacket** packet) {
            delete *packet;
            *packet = nullptr;
        };
        api.avcodec_send_packet = [](AVCodecContext*, const AVPacket* packet) {
            sent.emplace_back(packet->data, packet->data + packet->size);
            pictureWaiting = pictureOnReceive;
            return 0;
        };
        api.avcodec_receive_frame = [](AVCodecContext*, AVFrame* frame) {
            if (!pictureWaiting) {
                return AVERROR(EAGAIN);
            }
            pictureWaiting = false;
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = frame->height = 16;
            for (int plane = 0; plane < 3; ++plane) {
                frame->data[plane] = planes[plane];
                frame->linesize[plane] = 16;
            }
            return 0;
        };
        api.m_loaded = 1;
    }
};

// A decoder whose clock the test moves.
class ClockedDecoder : public CFFmpegVideoDecoder {
public:
    using CFFmpegVideoDecoder::CFFmpegVideoDecoder;
    DWORD now = 1000;

protected:
    DWORD CurrentTick() const override { return now; }
};

std::vector<uint8_t> Frame(const char* tag, size_t payloadLength, uint8_t fill = 0x11)
{
    return MakeStoredFrame(tag, 352, 288, std::vector<uint8_t>(payloadLength, fill));
}

int Feed(CFFmpegVideoDecoder& decoder, const std::vector<uint8_t>& frame)
{
    return decoder.Decode(frame.data(), static_cast<int>(frame.size()));
}

class FFmpegDecoderFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeFFmpeg::Reset();
        FakeFFmpeg::Fill(m_api);
    }
    CFFmpegApi m_api;
};

TEST_F(FFmpegDecoderFakeTest, KeyFrameSizeChangeBeyondThreeTimesReopens)
{
    struct Case {
        size_t secondKeyLength;
        int expectedOpens;
    };
    for (const Case& c :
         {Case{50000, 2}, Case{25000, 1}, Case{30000, 1}, Case{30001, 2}, Case{3334, 1}, Case{3333, 2}}) {
        FakeFFmpeg::Reset();
        CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
        Feed(decoder, Frame("264K", 10000));
        EXPECT_EQ(decoder.GetLengthAtOpen(), 10000u);
        Feed(decoder, Frame("264P", 80000)); // predicted frames never re-open, whatever their size
        Feed(decoder, Frame("264K", c.secondKeyLength));
        EXPECT_EQ(FakeFFmpeg::opens, c.expectedOpens)
            << "second key frame of " << c.secondKeyLength << " bytes";
    }
}

TEST_F(FFmpegDecoderFakeTest, FrameCountAndAgeReopenAtTheNextKeyFrame)
{
    // While pictures come out, the context stays open over any number of predicted frames.
    FakeFFmpeg::pictureOnReceive = true;
    ClockedDecoder decoder(kFFmpegCodecH264, &m_api);
    Feed(decoder, Frame("264K", 1000));
    for (int i = 0; i < 1500; ++i) {
        Feed(decoder, Frame("264P", 300));
    }
    EXPECT_EQ(decoder.GetFramesSinceOpen(), 1501u);
    EXPECT_EQ(FakeFFmpeg::opens, 1);
    Feed(decoder, Frame("264P", 300));
    EXPECT_EQ(FakeFFmpeg::opens, 1) << "a predicted frame never re-opens";
    Feed(decoder, Frame("264K", 1000));
    EXPECT_EQ(FakeFFmpeg::opens, 2) << "the key frame after 1500 frames re-opens";

    // 30 seconds alone do not re-open; 30 seconds and more than 90 frames do.
    decoder.now += 30001;
    Feed(decoder, Frame("264K", 1000));
    EXPECT_EQ(FakeFFmpeg::opens, 2);
    for (int i = 0; i < 89; ++i) {
        Feed(decoder, Frame("264P", 300));
    }
    Feed(decoder, Frame("264K", 1000)); // 91 frames since the open at this frame's start
    EXPECT_EQ(FakeFFmpeg::opens, 3);
    // Before 30 seconds have passed, 100 frames are not enough.
    for (int i = 0; i < 100; ++i) {
        Feed(decoder, Frame("264P", 300));
    }
    decoder.now += 30000;
    Feed(decoder, Frame("264K", 1000));
    EXPECT_EQ(FakeFFmpeg::opens, 3);
}

TEST_F(FFmpegDecoderFakeTest, PredictedFramesBeforeTheFirstKeyFrameProduceNothing)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    FakeFFmpeg::pictureOnReceive = true;
    EXPECT_EQ(Feed(decoder, Frame("264P", 500)), 1);
    EXPECT_EQ(FakeFFmpeg::opens, 0);
    EXPECT_TRUE(FakeFFmpeg::sent.empty());
    BITMAPINFOHEADER* header = nullptr;
    EXPECT_EQ(decoder.GetOutput(&header), nullptr);
    EXPECT_EQ(header->biWidth, 0);
}

TEST_F(FFmpegDecoderFakeTest, ThirtyCallsWithoutPictureCloseTheContextAndFail)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    EXPECT_EQ(Feed(decoder, Frame("264K", 500)), 1);
    for (int call = 2; call <= 29; ++call) {
        EXPECT_EQ(Feed(decoder, Frame("264P", 500)), 1) << "call " << call;
    }
    EXPECT_TRUE(decoder.IsOpen());
    EXPECT_EQ(Feed(decoder, Frame("264P", 500)), 0);
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_EQ(FakeFFmpeg::closes, 1);

    // A picture starts the count again; the call that brought it is the first one counted.
    FakeFFmpeg::pictureOnReceive = true;
    EXPECT_EQ(Feed(decoder, Frame("264K", 500)), 1);
    EXPECT_EQ(decoder.GetCallsSincePicture(), 1);
    FakeFFmpeg::pictureOnReceive = false;
    for (int call = 2; call <= 29; ++call) {
        EXPECT_EQ(Feed(decoder, Frame("264P", 500)), 1) << "call " << call;
    }
    EXPECT_EQ(Feed(decoder, Frame("264P", 500)), 0);
}

TEST(FFmpegDecoderTest, WithoutFFmpegEveryThirtiethCallFails)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, nullptr);
    const std::vector<uint8_t> key = Frame("264K", 500);
    for (int round = 0; round < 2; ++round) {
        for (int call = 1; call <= 29; ++call) {
            EXPECT_EQ(Feed(decoder, key), 1) << "round " << round << " call " << call;
        }
        EXPECT_EQ(Feed(decoder, key), 0) << "round " << round;
    }
    EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
}

TEST_F(FFmpegDecoderFakeTest, VendorHeadersAreSkippedOnlyInH264)
{
    // "IMKH" stream header (40 bytes), then a 68-byte block opening with the word 1, then the
    // stream from an Annex B start code.
    std::vector<uint8_t> payload(400, 0x5A);
    std::memcpy(payload.data(), "IMKH", 4);
    const uint8_t one[4] = {1, 0, 0, 0};
    std::memcpy(payload.data() + 40, one, 4);
    const uint8_t startCode[4] = {0, 0, 0, 1};
    std::memcpy(payload.data() + 108, startCode, 4);

    struct Case {
        int codecId;
        const char* tag;
        size_t payloadLength;
        size_t expectedOffset;
    };
    const Case cases[] = {
        {kFFmpegCodecH264, "264K", 400, 108}, // both headers
        {kFFmpegCodecH264, "264I", 400, 0},   // the stream header only on kind 5; word 0 is "IMKH", not 1
        {kFFmpegCodecHevc, "265K", 400, 0},   // other codecs are fed whole
        {kFFmpegCodecH264, "264K", 199, 0},   // too short to carry them
    };
    for (const Case& c : cases) {
        FakeFFmpeg::Reset();
        CFFmpegVideoDecoder decoder(c.codecId, &m_api);
        std::vector<uint8_t> body(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(c.payloadLength));
        Feed(decoder, MakeStoredFrame(c.tag, 352, 288, body));
        ASSERT_EQ(FakeFFmpeg::sent.size(), 1u) << c.tag;
        EXPECT_EQ(FakeFFmpeg::sent[0],
                  std::vector<uint8_t>(body.begin() + static_cast<ptrdiff_t>(c.expectedOffset), body.end()))
            << c.tag << " of " << c.payloadLength << " bytes";
    }

    // The 68-byte block alone, in a predicted frame.
    FakeFFmpeg::Reset();
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    Feed(decoder, Frame("264K", 300));
    std::vector<uint8_t> predicted(payload.begin() + 40, payload.end());
    Feed(decoder, MakeStoredFrame("264P", 352, 288, predicted));
    ASSERT_EQ(FakeFFmpeg::sent.size(), 2u);
    EXPECT_EQ(FakeFFmpeg::sent[1], std::vector<uint8_t>(predicted.begin() + 68, predicted.end()));
}

TEST_F(FFmpegDecoderFakeTest, FramesShorterThanTheirHeaderSaysFailWithoutDecoding)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    std::vector<uint8_t> frame = Frame("264K", 1000);
    EXPECT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size()) - 1), 0);
    EXPECT_EQ(decoder.Decode(frame.data(), 39), 0);
    EXPECT_EQ(decoder.Decode(nullptr, 0), 0);
    EXPECT_EQ(decoder.Decode(frame.data(), -1), 0);
    EXPECT_TRUE(FakeFFmpeg::sent.empty());
}

TEST_F(FFmpegDecoderFakeTest, FailedOpenLeavesNoContextUntilALaterKeyFrame)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    FakeFFmpeg::openResult = -1;
    EXPECT_EQ(Feed(decoder, Frame("264K", 500)), 1);
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_TRUE(FakeFFmpeg::sent.empty());
    FakeFFmpeg::openResult = 0;
    Feed(decoder, Frame("264P", 500));
    EXPECT_FALSE(decoder.IsOpen()) << "predicted frames do not open";
    Feed(decoder, Frame("264K", 500)); // same size: no re-open rule holds, the context stays closed
    EXPECT_FALSE(decoder.IsOpen());
    Feed(decoder, Frame("264K", 5000));
    EXPECT_TRUE(decoder.IsOpen());
}

// Real streams through the installed FFmpeg, against libavcodec used directly.
struct StreamCase {
    TestCodec codec;
    const char* letters; // tag letters
    int ffmpegCodec;
    int width;
    int height;
};

class FFmpegDecoderStreamTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(FFmpegDecoderStreamTest, DecodesPictureForPictureLikeLibavcodec)
{
    const StreamCase& c = GetParam();
    ASSERT_NE(GetFFmpegApi(), nullptr) << "the installed FFmpeg libraries did not load";
    const std::vector<EncodedPicture> pictures = EncodeTestSequence(c.codec, c.width, c.height, 24, 10);
    if (pictures.empty()) {
        GTEST_SKIP() << "no encoder for " << c.letters;
    }
    ASSERT_EQ(pictures.size(), 24u);
    const auto reference = DecodeWithLibavcodec(c.codec, pictures);

    CFFmpegVideoDecoder decoder(c.ffmpegCodec);
    EXPECT_EQ(decoder.GetCodecType(), kCodecTypeH264);
    for (size_t i = 0; i < pictures.size(); ++i) {
        ASSERT_TRUE(reference[i].has_value()) << "reference gave no picture for " << i;
        const std::string tag = std::string(c.letters) + (pictures[i].key ? "K" : "P");
        const std::vector<uint8_t> frame = MakeStoredFrame(tag, c.width, c.height, pictures[i].data);
        ASSERT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size())), 1) << "frame " << i;
        BITMAPINFOHEADER* header = nullptr;
        const BYTE* output = decoder.GetOutput(&header);
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(header->biWidth, reference[i]->width);
        ASSERT_EQ(header->biHeight, reference[i]->height);
        ASSERT_EQ(header->biSizeImage, static_cast<DWORD>(c.width * c.height * 3 / 2));
        EXPECT_EQ(header->biCompression, kYV12FourCC);
        ASSERT_EQ(std::memcmp(output, reference[i]->pixels.data(), reference[i]->pixels.size()), 0)
            << "picture " << i << " differs";
        EXPECT_EQ(decoder.GetCallsSincePicture(), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FFmpegDecoderStreamTest,
                         ::testing::Values(StreamCase{TestCodec::H264, "264", kFFmpegCodecH264, 160, 96},
                                           StreamCase{TestCodec::H264, "IPP", kFFmpegCodecH264, 176, 144},
                                           StreamCase{TestCodec::Hevc, "265", kFFmpegCodecHevc, 192, 128},
                                           StreamCase{TestCodec::H263, "263", kFFmpegCodecH263, 176, 144}),
                         [](const auto& info) { return std::string("Tag") + info.param.letters; });

TEST(FFmpegDecoderStreamFaultTest, TruncatedAndCorruptFramesFailCleanly)
{
    ASSERT_NE(GetFFmpegApi(), nullptr);
    const std::vector<EncodedPicture> pictures = EncodeTestSequence(TestCodec::H264, 176, 144, 12, 6);
    if (pictures.empty()) {
        GTEST_SKIP() << "no H.264 encoder";
    }
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264);
    std::vector<uint8_t> key = MakeStoredFrame("264K", 176, 144, pictures[0].data);
    ASSERT_EQ(decoder.Decode(key.data(), static_cast<int>(key.size())), 1);

    // A header that claims more payload than is present: refused, the last picture kept.
    BITMAPINFOHEADER* header = nullptr;
    const BYTE* before = decoder.GetOutput(&header);
    std::vector<uint8_t> last(before, before + header->biSizeImage);
    EXPECT_EQ(decoder.Decode(key.data(), static_cast<int>(key.size()) - 100), 0);
    EXPECT_EQ(std::memcmp(decoder.GetOutput(nullptr), last.data(), last.size()), 0);

    // Cut and scrambled payloads with consistent headers: decoded or not, never out of bounds.
    uint32_t seed = 7;
    for (size_t i = 1; i < pictures.size(); ++i) {
        std::vector<uint8_t> body = pictures[i].data;
        if (i % 2 == 0) {
            body.resize(body.size() / 2);
        } else {
            for (size_t b = 8; b < body.size(); b += 3) {
                seed = seed * 1103515245u + 12345u;
                body[b] = static_cast<uint8_t>(seed >> 24);
            }
        }
        std::vector<uint8_t> frame = MakeStoredFrame(pictures[i].key ? "264K" : "264P", 176, 144, body);
        int result = decoder.Decode(frame.data(), static_cast<int>(frame.size()));
        EXPECT_TRUE(result == 0 || result == 1);
        BYTE* output = decoder.GetOutput(&header);
        if (output != nullptr) {
            EXPECT_EQ(header->biSizeImage, static_cast<DWORD>(header->biWidth * header->biHeight * 3 / 2));
        }
    }
    // Pure noise as a key frame.
    std::vector<uint8_t> noise(3000);
    for (auto& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<uint8_t> frame = MakeStoredFrame("264K", 176, 144, noise);
    int result = decoder.Decode(frame.data(), static_cast<int>(frame.size()));
    EXPECT_TRUE(result == 0 || result == 1);
}

TEST(FFmpegDecoderFactoryTest, FactoryMakesTheFFmpegClassForItsCodecTypes)
{
    for (int type : {kCodecTypeH264, kCodecTypeIpp, kCodecTypeH263, kCodecTypeH265}) {
        std::unique_ptr<CVideoDecoder> decoder = CreateVideoDecoder(type, FALSE, 0);
        ASSERT_NE(decoder, nullptr) << "type " << type;
        EXPECT_NE(dynamic_cast<CFFmpegVideoDecoder*>(decoder.get()), nullptr);
        EXPECT_EQ(decoder->GetCodecType(), kCodecTypeH264);
    }
}

} // namespace
