/*
 * Tests CFFmpegVideoDecoder in two ways: against FakeFFmpeg, a fake function table filled into a
 * CFFmpegApi that counts context opens and closes and records every packet and time stamp sent,
 * and against the installed FFmpeg with encoded streams whose pictures are checked against
 * libavcodec used directly. The fake tests cover the re-open rules (key frame size ratio, frame
 * count, age), the count of calls without a picture, vendor header skipping, and the display-order
 * chain driven by BeginChain, SetChainTarget and DrainPictures. The conversion tests feed
 * ConvertPictureToYV12 hand-built frames of many layouts. FakeFFmpeg keeps all its state in
 * statics shared by every test, so each fake test calls Reset and Fill before it builds a decoder.
 */
#include "core/heap.h"
#include "decode/ffmpeg_binding.h"
#include "decode/ffmpeg_video_decoder.h"
#include "decode/video_decoder.h"
#include "decode/video_frame_header.h"
#include "tests/support/av_pointers.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/ffmpeg_install_environment.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using reelo::test::DecodeWithLibavcodec;
using reelo::test::EncodedPicture;
using reelo::test::EncodeTestSequence;
using reelo::test::FramePtr;
using reelo::test::MakeStoredFrame;
using reelo::test::TestCodec;
using reelo::test::Yv12Picture;

namespace {

REELO_TEST_USES_FFMPEG_INSTALLATION();

// A stand-in for the FFmpeg table that records what the decoder does with it: opens, closes and the
// packets sent. It hands out a 16 x 16 picture for each packet while pictureOnReceive is set.
//
// With reorderDelay set (0 or more) it behaves instead like a decoder that holds pictures back:
// every packet goes into a queue with its time stamp, and a picture (carrying that time stamp,
// its luma the frame number taken from the stamp) comes out once more than reorderDelay packets
// wait, or while draining. A packet whose first byte is kLostMark never gives a picture. The
// context reports hasBFrames as its reorder depth.
struct FakeFFmpeg {
    // Checked only in reorder mode (reorderDelay >= 0): a packet whose first byte equals this
    // never enters held, so its picture never comes out.
    static constexpr uint8_t kLostMark = 0xDD;
    // Counted by avcodec_open2 and avcodec_free_context, so a test can tell re-opens and closes
    // apart from the decoder's own IsOpen.
    static inline int opens = 0;
    static inline int closes = 0;
    // Returned by avcodec_open2; a negative value makes the open fail, as
    // FailedOpenLeavesNoContextUntilALaterKeyFrame sets it.
    static inline int openResult = 0;
    // Plain mode only: each send copies pictureOnReceive into pictureWaiting, and a receive takes
    // it and clears it, so at most one picture comes out per packet.
    static inline bool pictureOnReceive = false;
    static inline bool pictureWaiting = false;
    // -1 selects plain mode; 0 or more selects reorder mode, where a picture leaves once held has
    // more than this many stamps.
    static inline int reorderDelay = -1;
    // Written into the context's has_b_frames on every accepted packet, so the decoder can read
    // the reorder depth only after a send.
    static inline int hasBFrames = 0;
    // Pixel format stamped on every picture, so a test can check which layouts the decoder
    // accepts.
    static inline int format = AV_PIX_FMT_YUV420P;
    // Set by a null packet and cleared by an open; while set, sends fail with AVERROR_EOF and
    // receives release every held stamp.
    static inline bool draining = false;
    // A first-in first-out queue: pictures leave in the order their packets came, so the fake
    // delays pictures but never reorders them.
    static inline std::deque<int64_t> held;
    static inline std::vector<std::vector<uint8_t>> sent;
    static inline std::vector<int64_t> sentStamps;
    // Empty codec returned for any codec id; the decoder only passes it back to the context calls.
    static inline AVCodec codec{};
    // 16 × 16 × 2 bytes per plane so that a 16-pixel row of 16-bit samples fits the linesize of 32
    // for all 16 rows. Every picture points into these same buffers, so the next picture
    // overwrites the last one's luma.
    static inline uint8_t planes[3][16 * 16 * 2] = {};

    // Restores every counter and mode but leaves codec and planes as they are; needed before each
    // decoder because the statics outlive each test.
    static void Reset()
    {
        opens = closes = 0;
        openResult = 0;
        pictureOnReceive = pictureWaiting = false;
        reorderDelay = -1;
        hasBFrames = 0;
        format = AV_PIX_FMT_YUV420P;
        draining = false;
        held.clear();
        sent.clear();
        sentStamps.clear();
    }

    // Fills frame with a 16 × 16 picture of the current format whose luma bytes hold (stamp >> 1)
    // & 0xFF. The decoder stamps frame n with 2n, plus 1 on key frames, so both give n back:
    // stamps 5 and 4 both give 2.
    static int GivePicture(AVFrame* frame, int64_t stamp)
    {
        frame->format = format;
        frame->width = frame->height = 16;
        frame->pts = stamp;
        std::memset(planes[0], static_cast<int>((stamp >> 1) & 0xFF), sizeof planes[0]);
        for (int plane = 0; plane < 3; ++plane) {
            frame->data[plane] = planes[plane];
            // A linesize of 32 for 16 pixels pads each 8-bit row, so the decoder must step rows by
            // linesize, not by width.
            frame->linesize[plane] = 32;
        }
        return 0;
    }

    // Each entry is a captureless lambda so it converts to the plain function pointer the table
    // holds; that is why all fake state lives in statics.
    static void Fill(CFFmpegApi& api)
    {
        api.av_frame_alloc = [] { return new AVFrame(); };
        api.av_frame_free = [](AVFrame** frame) {
            delete *frame;
            *frame = nullptr;
        };
        api.avcodec_find_decoder = [](AVCodecID) -> const AVCodec* { return &codec; };
        api.avcodec_alloc_context3 = [](const AVCodec*) { return new AVCodecContext(); };
        // An open forgets held stamps and the drained state, as a fresh context would, so pictures
        // of frames sent before a re-open are gone unless the decoder took them out first.
        api.avcodec_open2 = [](AVCodecContext*, const AVCodec*, AVDictionary**) {
            ++opens;
            held.clear();
            draining = false;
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
        // A null packet only starts draining; once drained, any further packet is refused with
        // AVERROR_EOF before it is recorded, so sent shows only packets the context took.
        api.avcodec_send_packet = [](AVCodecContext* context, const AVPacket* packet) {
            if (packet == nullptr) {
                draining = true;
                return 0;
            }
            if (draining) {
                return AVERROR_EOF;
            }
            sent.emplace_back(packet->data, packet->data + packet->size);
            sentStamps.push_back(packet->pts);
            context->has_b_frames = hasBFrames;
            if (reorderDelay >= 0) {
                // An empty packet also enters held, since it has no first byte to compare with
                // kLostMark.
                if (packet->size == 0 || packet->data[0] != kLostMark) {
                    held.push_back(packet->pts);
                }
                return 0;
            }
            // Plain mode: the packet leaves a picture ready only while pictureOnReceive is set.
            pictureWaiting = pictureOnReceive;
            return 0;
        };
        api.avcodec_receive_frame = [](AVCodecContext*, AVFrame* frame) {
            if (reorderDelay >= 0) {
                // Example with reorderDelay 1: after the first packet held has one stamp, 1 > 1
                // fails and EAGAIN comes back; after the second, 2 > 1 releases the first stamp.
                if (!held.empty() && (draining || static_cast<int>(held.size()) > reorderDelay)) {
                    const int64_t stamp = held.front();
                    held.pop_front();
                    return GivePicture(frame, stamp);
                }
                // EAGAIN asks for more packets; AVERROR_EOF once drained and empty tells the
                // decoder no more pictures will come.
                return draining ? AVERROR_EOF : AVERROR(EAGAIN);
            }
            if (!pictureWaiting) {
                return AVERROR(EAGAIN);
            }
            pictureWaiting = false;
            // Plain-mode pictures carry AV_NOPTS_VALUE, so their luma content does not tell a
            // frame number.
            return GivePicture(frame, AV_NOPTS_VALUE);
        };
        // Marks the table as loaded; the decoder receives this table rather than one loaded from
        // the installed libraries.
        api.m_loaded = 1;
    }
};

// A decoder whose clock the test moves.
class ClockedDecoder : public CFFmpegVideoDecoder {
public:
    using CFFmpegVideoDecoder::CFFmpegVideoDecoder;
    // Starting tick; tests add to it to pass the age limit without waiting.
    DWORD now = 1000;

protected:
    // Replaces the decoder's clock with the test-set value, so the age rule in
    // FrameCountAndAgeReopenAtTheNextKeyFrame is driven by now alone.
    DWORD CurrentTick() const override { return now; }
};

// Builds a stored frame of 352 × 288 whose payload is payloadLength copies of fill; in these tests
// the tag's last letter K marks a key frame, P and B other frames.
std::vector<uint8_t> FFmpegStoredFrame(const char* tag, size_t payloadLength, uint8_t fill = 0x11)
{
    return MakeStoredFrame(tag, 352, 288, std::vector<uint8_t>(payloadLength, fill));
}

// Returns Decode's result: 1 when the call succeeds, 0 when it fails.
int FeedFFmpeg(CFFmpegVideoDecoder& decoder, const std::vector<uint8_t>& frame)
{
    return decoder.Decode(frame.data(), static_cast<int>(frame.size()));
}

class FFmpegDecoderFakeTest : public ::testing::Test {
protected:
    // Runs for every test of this fixture and its subclass, so each starts with fresh fake state
    // and an m_api pointing at the fake functions.
    void SetUp() override
    {
        FakeFFmpeg::Reset();
        FakeFFmpeg::Fill(m_api);
    }
    CFFmpegApi m_api;
};

// The second key frame is compared with the length recorded at the open (10000 bytes): 30001 > 3 ×
// 10000 re-opens but 30000 does not, and 3333 × 3 = 9999 < 10000 re-opens but 3334 × 3 = 10002
// does not; 50000 and 25000 fall on either side.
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
        FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 10000));
        // The 80000-byte predicted frame fed next leaves this length alone, which is why 25000
        // still compares with 10000.
        EXPECT_EQ(decoder.GetLengthAtOpen(), 10000u);
        FeedFFmpeg(decoder,
                   FFmpegStoredFrame("264P", 80000)); // predicted frames never re-open, whatever their size
        FeedFFmpeg(decoder, FFmpegStoredFrame("264K", c.secondKeyLength));
        EXPECT_EQ(FakeFFmpeg::opens, c.expectedOpens)
            << "second key frame of " << c.secondKeyLength << " bytes";
    }
}

// Pictures come out on every call, so the 30-call failure count never ends the context during
// these long runs.
TEST_F(FFmpegDecoderFakeTest, FrameCountAndAgeReopenAtTheNextKeyFrame)
{
    // While pictures come out, the context stays open over any number of predicted frames.
    FakeFFmpeg::pictureOnReceive = true;
    ClockedDecoder decoder(kFFmpegCodecH264, &m_api);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 1000));
    for (int i = 0; i < 1500; ++i) {
        FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 300));
    }
    // 1501 counts the opening key frame plus the 1500 predicted frames.
    EXPECT_EQ(decoder.GetFramesSinceOpen(), 1501u);
    EXPECT_EQ(FakeFFmpeg::opens, 1);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 300));
    EXPECT_EQ(FakeFFmpeg::opens, 1) << "a predicted frame never re-opens";
    // This key frame arrives with 1502 frames since the open, past the 1500 limit.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 1000));
    EXPECT_EQ(FakeFFmpeg::opens, 2) << "the key frame after 1500 frames re-opens";

    // 30 seconds alone do not re-open; 30 seconds and more than 90 frames do.
    decoder.now += 30001;
    // The clock is now 31001, 30001 ticks after the open made at 1000, but only one frame has come
    // since that open, so no re-open.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 1000));
    EXPECT_EQ(FakeFFmpeg::opens, 2);
    for (int i = 0; i < 89; ++i) {
        FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 300));
    }
    // The open at tick 1000 is 30001 ticks old and 91 frames came before this one, so both limits
    // are passed.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 1000)); // 91 frames since the open at this frame's start
    EXPECT_EQ(FakeFFmpeg::opens, 3);
    // Before 30 seconds have passed, 100 frames are not enough.
    for (int i = 0; i < 100; ++i) {
        FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 300));
    }
    // The open at 31001 is now exactly 30000 ticks old; the age must exceed 30000, so 101 frames
    // do not suffice.
    decoder.now += 30000;
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 1000));
    EXPECT_EQ(FakeFFmpeg::opens, 3);
}

// Until a key frame has opened a context, predicted frames are accepted with success but neither
// open nor send anything.
TEST_F(FFmpegDecoderFakeTest, PredictedFramesBeforeTheFirstKeyFrameProduceNothing)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    FakeFFmpeg::pictureOnReceive = true;
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 1);
    EXPECT_EQ(FakeFFmpeg::opens, 0);
    EXPECT_TRUE(FakeFFmpeg::sent.empty());
    BITMAPINFOHEADER* header = nullptr;
    // GetOutput still sets the header pointer when there is no picture; its width of 0 marks it
    // empty.
    EXPECT_EQ(decoder.GetOutput(&header), nullptr);
    EXPECT_EQ(header->biWidth, 0);
}

// Calls 1 to 29 without a picture succeed and the 30th fails and closes the context.
TEST_F(FFmpegDecoderFakeTest, ThirtyCallsWithoutPictureCloseTheContextAndFail)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500)), 1);
    for (int call = 2; call <= 29; ++call) {
        EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 1) << "call " << call;
    }
    EXPECT_TRUE(decoder.IsOpen());
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 0);
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_EQ(FakeFFmpeg::closes, 1);

    // A picture starts the count again; the call that brought it is the first one counted.
    FakeFFmpeg::pictureOnReceive = true;
    // A same-size key frame opens again after this close, unlike after a failed open in
    // FailedOpenLeavesNoContextUntilALaterKeyFrame.
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500)), 1);
    // The picture just received sets the count to 1, so a further 28 calls succeed and the 29th
    // after this one fails.
    EXPECT_EQ(decoder.GetCallsSincePicture(), 1);
    FakeFFmpeg::pictureOnReceive = false;
    for (int call = 2; call <= 29; ++call) {
        EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 1) << "call " << call;
    }
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 0);
}

// With a null api nothing can be decoded, yet 29 calls succeed and the 30th fails; the second
// round shows the count starts again after each failure.
TEST(FFmpegDecoderTest, WithoutFFmpegEveryThirtiethCallFails)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, nullptr);
    const std::vector<uint8_t> key = FFmpegStoredFrame("264K", 500);
    for (int round = 0; round < 2; ++round) {
        for (int call = 1; call <= 29; ++call) {
            EXPECT_EQ(FeedFFmpeg(decoder, key), 1) << "round " << round << " call " << call;
        }
        EXPECT_EQ(FeedFFmpeg(decoder, key), 0) << "round " << round;
    }
    // GetOutput accepts a null header pointer.
    EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
}

TEST_F(FFmpegDecoderFakeTest, VendorHeadersAreSkippedOnlyInH264)
{
    // "IMKH" stream header (40 bytes), then a 68-byte block opening with the word 1, then the
    // stream from an Annex B start code.
    std::vector<uint8_t> payload(400, 0x5A);
    // Stream header marker at byte 0; bytes 4 to 39 keep the 0x5A fill.
    std::memcpy(payload.data(), "IMKH", 4);
    const uint8_t one[4] = {1, 0, 0, 0};
    // The word 1 stored little-endian at byte 40 opens the 68-byte block, so the start code sits
    // at 40 + 68 = 108.
    std::memcpy(payload.data() + 40, one, 4);
    const uint8_t startCode[4] = {0, 0, 0, 1};
    std::memcpy(payload.data() + 108, startCode, 4);

    struct Case {
        int codecId;
        const char* tag;
        size_t payloadLength;
        size_t expectedOffset;
    };
    // A 199-byte payload holds the same marks as the 400-byte one and is still fed whole.
    const Case cases[] = {
        {kFFmpegCodecH264, "264K", 400, 108}, // both headers
        {kFFmpegCodecH264, "264I", 400, 0},   // the stream header only on kind 5; word 0 is "IMKH", not 1
        {kFFmpegCodecHevc, "265K", 400, 0},   // other codecs are fed whole
        {kFFmpegCodecH264, "264K", 199, 0},   // too short to carry them
    };
    for (const Case& c : cases) {
        FakeFFmpeg::Reset();
        CFFmpegVideoDecoder decoder(c.codecId, &m_api);
        // Each case feeds the first payloadLength bytes, so the marks stay at the same offsets.
        std::vector<uint8_t> body(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(c.payloadLength));
        FeedFFmpeg(decoder, MakeStoredFrame(c.tag, 352, 288, body));
        ASSERT_EQ(FakeFFmpeg::sent.size(), 1u) << c.tag;
        EXPECT_EQ(FakeFFmpeg::sent[0],
                  std::vector<uint8_t>(body.begin() + static_cast<ptrdiff_t>(c.expectedOffset), body.end()))
            << c.tag << " of " << c.payloadLength << " bytes";
    }

    // The 68-byte block alone, in a predicted frame.
    FakeFFmpeg::Reset();
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 300));
    // Dropping the 40-byte stream header puts the word 1 at byte 0 of this payload.
    std::vector<uint8_t> predicted(payload.begin() + 40, payload.end());
    FeedFFmpeg(decoder, MakeStoredFrame("264P", 352, 288, predicted));
    ASSERT_EQ(FakeFFmpeg::sent.size(), 2u);
    // Only the 68-byte block is cut from a predicted frame, leaving the payload from its start
    // code.
    EXPECT_EQ(FakeFFmpeg::sent[1], std::vector<uint8_t>(predicted.begin() + 68, predicted.end()));
}

// Each of these lengths is below what the stored frame needs, so Decode fails before any packet
// reaches the fake.
TEST_F(FFmpegDecoderFakeTest, FramesShorterThanTheirHeaderSaysFailWithoutDecoding)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    std::vector<uint8_t> frame = FFmpegStoredFrame("264K", 1000);
    EXPECT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size()) - 1), 0);
    EXPECT_EQ(decoder.Decode(frame.data(), 39), 0);
    EXPECT_EQ(decoder.Decode(nullptr, 0), 0);
    // A negative length is refused like a short one.
    EXPECT_EQ(decoder.Decode(frame.data(), -1), 0);
    EXPECT_TRUE(FakeFFmpeg::sent.empty());
}

// A failed open leaves the decoder closed until a key frame meets a re-open rule.
TEST_F(FFmpegDecoderFakeTest, FailedOpenLeavesNoContextUntilALaterKeyFrame)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    FakeFFmpeg::openResult = -1;
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500)), 1);
    EXPECT_FALSE(decoder.IsOpen());
    EXPECT_TRUE(FakeFFmpeg::sent.empty());
    FakeFFmpeg::openResult = 0;
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));
    EXPECT_FALSE(decoder.IsOpen()) << "predicted frames do not open";
    // The length from the failed open (500) still counts: equal length meets no size rule.
    FeedFFmpeg(decoder,
               FFmpegStoredFrame("264K", 500)); // same size: no re-open rule holds, the context stays closed
    EXPECT_FALSE(decoder.IsOpen());
    // 5000 is more than 3 × 500, so the size rule opens a context.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 5000));
    EXPECT_TRUE(decoder.IsOpen());
}

// Real streams through the installed FFmpeg, against libavcodec used directly.
struct StreamCase {
    // Which encoder the test support uses for the stream.
    TestCodec codec;
    const char* letters; // tag letters
    // Codec id handed to CFFmpegVideoDecoder.
    int ffmpegCodec;
    int width;
    int height;
};

class FFmpegDecoderStreamTest : public ::testing::TestWithParam<StreamCase> {};

// Every encoded frame must give its own picture in the same call, matching libavcodec byte for
// byte.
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

    // Built without an api pointer; the assertion above requires GetFFmpegApi to have loaded the
    // installed libraries.
    CFFmpegVideoDecoder decoder(c.ffmpegCodec);
    // GetCodecType gives kCodecTypeH264 whatever codec the decoder was built for, including the
    // HEVC and H.263 cases.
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
        // Output is always YV12: 160 × 96 gives 15360 luma bytes plus half that again, 23040.
        ASSERT_EQ(header->biSizeImage, static_cast<DWORD>(c.width * c.height * 3 / 2));
        EXPECT_EQ(header->biCompression, kYV12FourCC);
        ASSERT_EQ(std::memcmp(output, reference[i]->pixels.data(), reference[i]->pixels.size()), 0)
            << "picture " << i << " differs";
        // A picture on every call keeps the calls-since-picture count at 1.
        EXPECT_EQ(decoder.GetCallsSincePicture(), 1);
    }
}

// Test names join "Tag" with the letters, such as Tag264 and TagIPP.
INSTANTIATE_TEST_SUITE_P(Codecs, FFmpegDecoderStreamTest,
                         ::testing::Values(StreamCase{TestCodec::H264, "264", kFFmpegCodecH264, 160, 96},
                                           StreamCase{TestCodec::H264, "IPP", kFFmpegCodecH264, 176, 144},
                                           StreamCase{TestCodec::Hevc, "265", kFFmpegCodecHevc, 192, 128},
                                           StreamCase{TestCodec::H263, "263", kFFmpegCodecH263, 176, 144}),
                         [](const auto& info) { return std::string("Tag") + info.param.letters; });

// Damaged input must only ever give 0 or 1, and any picture left must have a consistent size.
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
    // The bytes are copied out, since the output buffer may be rewritten by later calls.
    const BYTE* before = decoder.GetOutput(&header);
    std::vector<uint8_t> last(before, before + header->biSizeImage);
    // A length 100 bytes short of what the header states fails, and the earlier picture must stay
    // unchanged.
    EXPECT_EQ(decoder.Decode(key.data(), static_cast<int>(key.size()) - 100), 0);
    EXPECT_EQ(std::memcmp(decoder.GetOutput(nullptr), last.data(), last.size()), 0);

    // Cut and scrambled payloads with consistent headers: decoded or not, never out of bounds.
    uint32_t seed = 7;
    for (size_t i = 1; i < pictures.size(); ++i) {
        std::vector<uint8_t> body = pictures[i].data;
        // Even frames lose their second half; odd frames get every third byte from byte 8 on
        // replaced.
        if (i % 2 == 0) {
            body.resize(body.size() / 2);
        } else {
            for (size_t b = 8; b < body.size(); b += 3) {
                seed = seed * 1103515245u + 12345u;
                body[b] = static_cast<uint8_t>(seed >> 24);
            }
        }
        // MakeStoredFrame builds the header from the changed body, so its length always agrees and
        // only the coded data is damaged.
        std::vector<uint8_t> frame = MakeStoredFrame(pictures[i].key ? "264K" : "264P", 176, 144, body);
        int result = decoder.Decode(frame.data(), static_cast<int>(frame.size()));
        EXPECT_TRUE(result == 0 || result == 1);
        BYTE* output = decoder.GetOutput(&header);
        if (output != nullptr) {
            // Whatever was decoded, the size must match width × height × 3 / 2 of the reported
            // picture.
            EXPECT_EQ(header->biSizeImage, static_cast<DWORD>(header->biWidth * header->biHeight * 3 / 2));
        }
    }
    // Pure noise as a key frame.
    std::vector<uint8_t> noise(3000);
    // Same seed steps as above: multiply, add, and keep the top byte.
    for (auto& b : noise) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    std::vector<uint8_t> frame = MakeStoredFrame("264K", 176, 144, noise);
    int result = decoder.Decode(frame.data(), static_cast<int>(frame.size()));
    EXPECT_TRUE(result == 0 || result == 1);
}

// Each listed codec type yields a CFFmpegVideoDecoder, and each reports kCodecTypeH264.
TEST(FFmpegDecoderFactoryTest, FactoryMakesTheFFmpegClassForItsCodecTypes)
{
    for (int type : {kCodecTypeH264, kCodecTypeIpp, kCodecTypeH263, kCodecTypeH265}) {
        std::unique_ptr<CVideoDecoder> decoder = CreateVideoDecoder(type, FALSE, 0);
        ASSERT_NE(decoder, nullptr) << "type " << type;
        EXPECT_NE(dynamic_cast<CFFmpegVideoDecoder*>(decoder.get()), nullptr);
        EXPECT_EQ(decoder->GetCodecType(), kCodecTypeH264);
    }
}

// ---- display order, with the stand-in ---------------------------------------------------------

class FFmpegDisplayOrderFakeTest : public FFmpegDecoderFakeTest {
protected:
    // Every test here starts with one picture held back and a context reporting a reorder depth of
    // 1.
    void SetUp() override
    {
        FFmpegDecoderFakeTest::SetUp();
        FakeFFmpeg::reorderDelay = 1;
        FakeFFmpeg::hasBFrames = 1;
    }
    // The frame number a fake picture carries in its luma.
    static int OutputFrame(CFFmpegVideoDecoder& decoder)
    {
        // Byte 0 of the output is a luma byte, which the fake fills with the frame number taken
        // from the stamp; -1 means no picture.
        const BYTE* output = decoder.GetOutput(nullptr);
        return output != nullptr ? output[0] : -1;
    }
};

TEST_F(FFmpegDisplayOrderFakeTest, PacketsCarryTheirNumberInTheChainAndAKeyMark)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500));
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));
    FeedFFmpeg(decoder, FFmpegStoredFrame("264B", 500));
    // BeginChain restarts the numbering at 0; frames fed before any chain are numbered from 0 as
    // well.
    decoder.BeginChain();
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500));
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));
    // Key frames get 2n + 1, other frames 2n, including the B frame at position 2.
    EXPECT_EQ(FakeFFmpeg::sentStamps, (std::vector<int64_t>{0 * 2 + 1, 1 * 2, 2 * 2, 0 * 2 + 1, 1 * 2}));
    // Counts only the two frames fed since BeginChain.
    EXPECT_EQ(decoder.GetChainFramesFed(), 2);
}

TEST_F(FFmpegDisplayOrderFakeTest, WantedPictureWaitsForLaterFramesAndLaterPicturesWait)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    decoder.BeginChain();
    // Target 0 asks for the picture with display position 0 in this chain.
    decoder.SetChainTarget(0);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500));
    // With a delay of 1 the first picture stays held until a second packet arrives.
    EXPECT_FALSE(decoder.HasChainTarget()) << "held back by one frame";
    EXPECT_EQ(decoder.GetOutput(nullptr), nullptr);
    // Read from has_b_frames, which the fake sets on the send.
    EXPECT_EQ(decoder.GetReorderDelay(), 1);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));
    EXPECT_TRUE(decoder.HasChainTarget());
    EXPECT_EQ(OutputFrame(decoder), 0);

    // Pictures after the wanted one wait; moving the target on takes them without decoding.
    FakeFFmpeg::reorderDelay = 0;
    // Delay 0 lets both held stamps out at once, so the decoder takes every available picture in
    // one call.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)); // frames 1 and 2 come out
    // Pictures after the target are kept, not shown, while the output stays on picture 0.
    EXPECT_EQ(decoder.GetWaitingPictureCount(), 2);
    EXPECT_EQ(OutputFrame(decoder), 0);
    const size_t sent = FakeFFmpeg::sent.size();
    decoder.SetChainTarget(1);
    EXPECT_TRUE(decoder.HasChainTarget());
    // Shows 1 though the fake's luma buffer now holds 2, so the decoder keeps its own copy of each
    // waiting picture.
    EXPECT_EQ(OutputFrame(decoder), 1);
    decoder.SetChainTarget(2);
    EXPECT_EQ(OutputFrame(decoder), 2);
    EXPECT_EQ(decoder.GetWaitingPictureCount(), 0);
    // Moving the target used only waiting pictures; no packet was sent.
    EXPECT_EQ(FakeFFmpeg::sent.size(), sent);

    // A target beyond every picture keeps the latest one and says it is not there.
    decoder.SetChainTarget(5);
    // Output stays on picture 2, the latest one.
    EXPECT_FALSE(decoder.HasChainTarget());
    EXPECT_EQ(OutputFrame(decoder), 2);
}

// The ordinal counts pictures received, so a lost picture shifts it until a key frame's picture
// brings it back to its own number.
TEST_F(FFmpegDisplayOrderFakeTest, KeyFramePictureTakesItsOwnNumberAfterALostPicture)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    decoder.BeginChain();
    FakeFFmpeg::reorderDelay = 0;
    // The fill byte kLostMark becomes the first payload byte, so the fake never gives this frame's
    // picture.
    std::vector<uint8_t> lost = FFmpegStoredFrame("264P", 500, FakeFFmpeg::kLostMark);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500)); // 0
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)); // 1
    FeedFFmpeg(decoder, lost);                           // 2: no picture
    // The third picture received gets ordinal 2 while its luma says frame 3.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)); // 3: numbered 2, one short
    EXPECT_EQ(decoder.GetOutputOrdinal(), 2);
    EXPECT_EQ(OutputFrame(decoder), 3);
    // The key mark in the stamp lets the decoder set the ordinal from the frame's number, 4.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500)); // 4: a key frame's picture puts the numbering right
    EXPECT_EQ(decoder.GetOutputOrdinal(), 4);
    EXPECT_EQ(OutputFrame(decoder), 4);
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));
    EXPECT_EQ(decoder.GetOutputOrdinal(), 5);
}

// A chain beginning on a context that reports reordering re-opens even at an equal-size key frame;
// with depth 0 the old context is kept.
TEST_F(FFmpegDisplayOrderFakeTest, ChainInAReorderingStreamStartsOnAFreshContext)
{
    struct Case {
        int hasBFrames;
        int expectedOpens;
    };
    // Reset clears the fixture's delay, so each case sets delay and depth itself.
    for (const Case& c : {Case{0, 1}, Case{2, 2}}) {
        FakeFFmpeg::Reset();
        FakeFFmpeg::reorderDelay = c.hasBFrames;
        FakeFFmpeg::hasBFrames = c.hasBFrames;
        CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
        FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500));
        FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));
        decoder.BeginChain(); // a seek: the same key frame again
        FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500));
        EXPECT_EQ(FakeFFmpeg::opens, c.expectedOpens) << "reorder depth " << c.hasBFrames;
        // Nothing of the frames before the seek comes out into the new chain.
        decoder.SetChainTarget(0);
        // TRUE drains as at the end of the stream, releasing every held picture.
        decoder.DrainPictures(TRUE);
        // Only the new key frame's picture counts: with depth 2 the re-open dropped the held
        // stamps, with depth 0 none were left.
        EXPECT_EQ(decoder.GetOutputOrdinal(), 0);
        EXPECT_EQ(OutputFrame(decoder), 0);
    }
}

// Before a rule-driven re-open the decoder drains the old context, so held pictures still reach
// the chain.
TEST_F(FFmpegDisplayOrderFakeTest, ReopenByTheRulesFirstTakesOutThePicturesOfTheFramesBefore)
{
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    decoder.BeginChain();
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 10000)); // 0
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));   // 1; picture 0 out, picture 1 held
    EXPECT_EQ(decoder.GetOutputOrdinal(), 0);
    // 50000 is five times the 10000 recorded at the first open.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 50000)); // 2: five times larger, re-opened
    EXPECT_EQ(FakeFFmpeg::opens, 2);
    // Picture 1 was drained out of the old context before the open cleared it.
    EXPECT_EQ(decoder.GetOutputOrdinal(), 1) << "the held picture of frame 1 came out before the re-open";
    FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500));
    EXPECT_EQ(decoder.GetOutputOrdinal(), 2);
    EXPECT_EQ(OutputFrame(decoder), 2);
}

// With depth 2 only the key frame's picture leaves after three packets; draining releases the
// other two.
TEST_F(FFmpegDisplayOrderFakeTest, DrainGivesOutWhatIsHeldAndTheNextKeyFrameReopens)
{
    FakeFFmpeg::reorderDelay = 2;
    FakeFFmpeg::hasBFrames = 2;
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    decoder.BeginChain();
    for (const char* tag : {"264K", "264P", "264B"}) {
        FeedFFmpeg(decoder, FFmpegStoredFrame(tag, 500));
    }
    decoder.SetChainTarget(2);
    EXPECT_EQ(decoder.GetOutputOrdinal(), 0);
    // TRUE drains as at the end of the stream, so pictures 1 and 2 come out and target 2 is
    // reached.
    EXPECT_TRUE(decoder.DrainPictures(TRUE));
    EXPECT_TRUE(decoder.HasChainTarget());
    EXPECT_EQ(OutputFrame(decoder), 2);
    // A second drain still returns TRUE without changing the output.
    EXPECT_TRUE(decoder.DrainPictures(TRUE)) << "draining twice does nothing";

    // A drained context takes no predicted frame; the next key frame opens a new one.
    const size_t sent = FakeFFmpeg::sent.size();
    // The call succeeds but nothing is sent, since the drained context takes no more packets.
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 1);
    EXPECT_EQ(FakeFFmpeg::sent.size(), sent);
    // The key frame opens a new context and is sent to it.
    FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500));
    EXPECT_EQ(FakeFFmpeg::opens, 2);
    EXPECT_EQ(FakeFFmpeg::sent.size(), sent + 1);
}

// Four frames fed minus the reported depth of 2 gives position 2, so with FALSE only picture 1 is
// delivered after the drain.
TEST_F(FFmpegDisplayOrderFakeTest, DrainAtAGapLeavesOutPicturesItCannotNumberSurely)
{
    // Four frames given, reorder depth 2, the fifth frame missing: its picture may take display
    // position 2 or later, so the pictures forced out from there on are left out.
    FakeFFmpeg::reorderDelay = 3;
    // The reported depth stays at 2 while the fake holds 3 pictures, so the drain forces out
    // pictures the decoder would still be waiting for.
    FakeFFmpeg::hasBFrames = 2;
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    decoder.BeginChain();
    for (const char* tag : {"264K", "264P", "264B", "264B"}) {
        FeedFFmpeg(decoder, FFmpegStoredFrame(tag, 500));
    }
    // Target 3 falls among the pictures left out, so HasChainTarget is false below.
    decoder.SetChainTarget(3);
    EXPECT_EQ(decoder.GetOutputOrdinal(), 0);
    EXPECT_TRUE(decoder.DrainPictures(FALSE));
    EXPECT_EQ(decoder.GetOutputOrdinal(), 1);
    EXPECT_FALSE(decoder.HasChainTarget());
    EXPECT_EQ(OutputFrame(decoder), 1);

    // At the end of the stream nothing is missing: every picture comes out.
    decoder.BeginChain();
    // The drained context makes the new key frame open afresh, as
    // DrainGivesOutWhatIsHeldAndTheNextKeyFrameReopens shows.
    for (const char* tag : {"264K", "264P", "264B", "264B"}) {
        FeedFFmpeg(decoder, FFmpegStoredFrame(tag, 500));
    }
    decoder.SetChainTarget(3);
    EXPECT_TRUE(decoder.DrainPictures(TRUE));
    EXPECT_TRUE(decoder.HasChainTarget());
    EXPECT_EQ(OutputFrame(decoder), 3);
}

TEST_F(FFmpegDisplayOrderFakeTest, WaitingPicturesAreBoundedAndAPictureLostThereFailsTheCall)
{
    FakeFFmpeg::reorderDelay = 0;
    // With target 0 and no delay, each predicted frame's picture comes out at once and must wait.
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
    decoder.BeginChain();
    decoder.SetChainTarget(0);
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500)), 1);
    // kMaxWaitingPictures predicted frames fill the waiting queue exactly.
    for (int i = 1; i <= CFFmpegVideoDecoder::kMaxWaitingPictures; ++i) {
        EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 1) << i;
    }
    EXPECT_EQ(decoder.GetWaitingPictureCount(), CFFmpegVideoDecoder::kMaxWaitingPictures);
    // The picture that finds the queue full makes the call fail, and the queue keeps its count.
    EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264P", 500)), 0)
        << "no room for the picture: failure, not a silent drop";
    EXPECT_EQ(decoder.GetWaitingPictureCount(), CFFmpegVideoDecoder::kMaxWaitingPictures);
}

// Planar YUV, grey and 10-bit pictures are delivered as 16 × 16 YV12 of 384 bytes; NV12 and RGB24
// make the call fail with no output.
TEST_F(FFmpegDecoderFakeTest, PictureOfAnyPlanarLayoutIsDeliveredAndAnUnknownOneFailsTheCall)
{
    FakeFFmpeg::pictureOnReceive = true;
    struct Case {
        int format;
        int expected;
    };
    // Each case builds a new decoder without Reset, so opens add up across cases; no check here
    // reads them.
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, 1},   {AV_PIX_FMT_YUV422P, 1}, {AV_PIX_FMT_YUV444P, 1}, {AV_PIX_FMT_GRAY8, 1},
        {AV_PIX_FMT_YUV420P10, 1}, {AV_PIX_FMT_NV12, 0},    {AV_PIX_FMT_RGB24, 0},
    };
    for (const Case& c : cases) {
        FakeFFmpeg::format = c.format;
        CFFmpegVideoDecoder decoder(kFFmpegCodecH264, &m_api);
        EXPECT_EQ(FeedFFmpeg(decoder, FFmpegStoredFrame("264K", 500)), c.expected)
            << av_get_pix_fmt_name(static_cast<AVPixelFormat>(c.format));
        BITMAPINFOHEADER* header = nullptr;
        const BYTE* output = decoder.GetOutput(&header);
        EXPECT_EQ(output != nullptr, c.expected == 1);
        if (output != nullptr) {
            EXPECT_EQ(header->biWidth, 16);
            // 4:2:2, 4:4:4 and grey sources all give the 4:2:0 size of 16 × 16 × 3 / 2.
            EXPECT_EQ(header->biSizeImage, 16u * 16u * 3u / 2u);
        }
    }
}

// ---- layout conversion ---------------------------------------------------------------------------

// A picture of the layout filled with smooth ramps (so that resampling stays close to the plain
// reference) plus a fine pattern in luma.
FramePtr MakeLayoutPicture(AVPixelFormat format, int width, int height)
{
    // The frame gets its own buffers from av_frame_get_buffer, which may pad each row past the
    // width.
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return nullptr;
    }
    // comp[0].depth selects byte or 16-bit samples for every plane written.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    const int depth = descriptor->comp[0].depth;
    // Only the first three components are written; grey layouts have one.
    for (int plane = 0; plane < descriptor->nb_components && plane < 3; ++plane) {
        // Chroma planes are rounded up by the layout's shifts: 33 wide at 4:2:0 gives a 17-sample
        // row.
        const int planeWidth = plane == 0 || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0
                                   ? width
                                   : AV_CEIL_RSHIFT(width, descriptor->log2_chroma_w);
        const int planeHeight = plane == 0 || (descriptor->flags & AV_PIX_FMT_FLAG_RGB) != 0
                                    ? height
                                    : AV_CEIL_RSHIFT(height, descriptor->log2_chroma_h);
        for (int y = 0; y < planeHeight; ++y) {
            uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
            for (int x = 0; x < planeWidth; ++x) {
                // Luma is a ramp below 200 plus a 0 to 3 pattern from x ^ y; chroma values stay
                // below 256 at the sizes used here.
                const int value =
                    plane == 0 ? (x * 7 + y * 3) % 200 + ((x ^ y) & 3) : 60 + plane * 20 + x + y;
                // Deeper samples carry the 8-bit value in their top bits and (x + y) in the low
                // bits: at 10 bits, value 100 at x + y = 5 gives 401, and 401 >> 2 gives 100 back.
                const int full = (value << (depth - 8)) | ((x + y) & ((1 << (depth - 8)) - 1));
                if (depth <= 8) {
                    row[x] = static_cast<uint8_t>(value);
                } else {
                    reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(full);
                }
            }
        }
    }
    return frame;
}

// Luma must match the reference exactly; chroma may differ by each layout's tolerance.
TEST(FFmpegPictureConversionTest, EveryPlanarLayoutBecomesYv12)
{
    struct Case {
        AVPixelFormat format;
        int chromaTolerance; // resampling against the plain mean
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, 0},   {AV_PIX_FMT_YUVJ420P, 0},  {AV_PIX_FMT_YUV422P, 1},
        {AV_PIX_FMT_YUVJ422P, 1},  {AV_PIX_FMT_YUV444P, 1},   {AV_PIX_FMT_YUV440P, 1},
        {AV_PIX_FMT_YUV411P, 2},   {AV_PIX_FMT_YUV410P, 2},   {AV_PIX_FMT_GRAY8, 0},
        {AV_PIX_FMT_YUV420P9, 0},  {AV_PIX_FMT_YUV420P10, 0}, {AV_PIX_FMT_YUV420P12, 0},
        {AV_PIX_FMT_YUV420P16, 0}, {AV_PIX_FMT_YUV422P10, 1}, {AV_PIX_FMT_YUV444P10, 1},
        {AV_PIX_FMT_YUV444P12, 1}, {AV_PIX_FMT_YUV440P10, 1}, {AV_PIX_FMT_GRAY10, 0},
        {AV_PIX_FMT_GRAY12, 0},
    };
    // Even and odd sizes; the target is an exact-size heap buffer so that the sanitizer build sees
    // any write past it.
    for (const auto& [width, height] :
         {std::pair{48, 32}, std::pair{33, 17}, std::pair{1, 1}, std::pair{2, 3}}) {
        for (const Case& c : cases) {
            const char* name = av_get_pix_fmt_name(c.format);
            SCOPED_TRACE(std::string(name) + " " + std::to_string(width) + "x" + std::to_string(height));
            // Every listed layout must be reported convertible before conversion is tried.
            ASSERT_TRUE(IsYV12ConvertibleFormat(c.format));
            FramePtr frame = MakeLayoutPicture(c.format, width, height);
            ASSERT_NE(frame, nullptr);
            const Yv12Picture reference = reelo::test::ReferenceToYv12(frame.get());
            // The target holds width × height × 3 / 2 bytes, rounded down: 33 × 17 gives 841.
            const size_t size = static_cast<size_t>(width) * height * 3 / 2;
            // The reference rounds chroma down: 33 × 17 gives 561 + 2 × 16 × 8 = 817 bytes, so
            // only those bytes are compared, and 1 × 1 has no chroma.
            ASSERT_EQ(reference.pixels.size(),
                      static_cast<size_t>(width) * height + 2 * (width / 2) * (height / 2));
            std::unique_ptr<BYTE[]> target(new BYTE[size]);
            BYTE* scratch = nullptr;
            // scratch starts null; the conversion may allocate it, and MemFreeAndClear frees it
            // after every case.
            ASSERT_TRUE(ConvertPictureToYV12(frame.get(), target.get(), &scratch));
            const size_t luma = static_cast<size_t>(width) * height;
            for (size_t i = 0; i < reference.pixels.size(); ++i) {
                const int difference = std::abs(static_cast<int>(target[i]) - reference.pixels[i]);
                // The first width × height bytes are luma and allow no difference.
                ASSERT_LE(difference, i < luma ? 0 : c.chromaTolerance) << "byte " << i;
            }
            MemFreeAndClear(&scratch);
        }
    }
}

TEST(FFmpegPictureConversionTest, PlanarGbrIsTurnedIntoYuv)
{
    // Grey, white, black and pure colours at 8 and 10 bits: studio-range luma, neutral or signed chroma.
    for (AVPixelFormat format : {AV_PIX_FMT_GBRP, AV_PIX_FMT_GBRP10}) {
        // 8 or 10, used to scale the 8-bit colour values.
        const int depth = av_pix_fmt_desc_get(format)->comp[0].depth;
        struct Colour {
            int r, g, b;
            int y, u, v; // expected, within 2
        };
        const Colour colours[] = {{0, 0, 0, 16, 128, 128},        {255, 255, 255, 235, 128, 128},
                                  {128, 128, 128, 126, 128, 128}, {255, 0, 0, 82, 90, 240},
                                  {0, 255, 0, 145, 54, 34},       {0, 0, 255, 41, 240, 110}};
        for (const Colour& colour : colours) {
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " rgb " + std::to_string(colour.r) + "," +
                         std::to_string(colour.g) + "," + std::to_string(colour.b));
            FramePtr frame(av_frame_alloc());
            frame->format = format;
            frame->width = 6;
            frame->height = 4;
            ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
            // Planar GBR layouts store green, blue and red in planes 0, 1 and 2.
            const int values[3] = {colour.g, colour.b, colour.r}; // planes G, B, R
            for (int plane = 0; plane < 3; ++plane) {
                for (int y = 0; y < 4; ++y) {
                    uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
                    for (int x = 0; x < 6; ++x) {
                        if (depth == 8) {
                            row[x] = static_cast<uint8_t>(values[plane]);
                        } else {
                            // At 10 bits each 8-bit value is shifted up by 2, so 255 becomes 1020.
                            reinterpret_cast<uint16_t*>(row)[x] =
                                static_cast<uint16_t>(values[plane] << (depth - 8));
                        }
                    }
                }
            }
            // 6 × 4 gives 24 luma bytes followed by two 3 × 2 chroma planes.
            std::vector<BYTE> target(6 * 4 * 3 / 2);
            BYTE* scratch = nullptr;
            ASSERT_TRUE(ConvertPictureToYV12(frame.get(), target.data(), &scratch));
            MemFreeAndClear(&scratch);
            EXPECT_NEAR(target[0], colour.y, 2);
            // Byte 29 is the last of the V plane, which comes before U; byte 35 is the last of U.
            EXPECT_NEAR(target[24 + 6 - 1], colour.v, 2); // V plane first
            EXPECT_NEAR(target[24 + 6 + 6 - 1], colour.u, 2);
        }
    }
}

TEST(FFmpegPictureConversionTest, UnknownLayoutsAndShortPlanesAreRefused)
{
    BYTE* scratch = nullptr;
    std::vector<BYTE> target(16 * 16 * 3 / 2);
    // The buffers stay 4:2:0, so only the format label differs between a refused layout and an
    // accepted one.
    for (AVPixelFormat format : {AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_PAL8}) {
        EXPECT_FALSE(IsYV12ConvertibleFormat(format)) << av_get_pix_fmt_name(format);
        FramePtr frame = MakeLayoutPicture(AV_PIX_FMT_YUV420P, 16, 16);
        frame->format = format;
        EXPECT_FALSE(ConvertPictureToYV12(frame.get(), target.data(), &scratch));
    }
    FramePtr frame = MakeLayoutPicture(AV_PIX_FMT_YUV422P10, 16, 16);
    // The 4:2:2 chroma row of 8 ten-bit samples needs 16 bytes.
    frame->linesize[1] = 8; // 8 bytes cannot hold 8 ten-bit samples
    EXPECT_FALSE(ConvertPictureToYV12(frame.get(), target.data(), &scratch));
    frame = MakeLayoutPicture(AV_PIX_FMT_YUV444P, 16, 16);
    // A 4:4:4 picture missing its third plane is refused.
    frame->data[2] = nullptr;
    EXPECT_FALSE(ConvertPictureToYV12(frame.get(), target.data(), &scratch));
    // A null frame is refused as well.
    EXPECT_FALSE(ConvertPictureToYV12(nullptr, target.data(), &scratch));
    MemFreeAndClear(&scratch);
}

// ---- real streams: other layouts and B-frames ----------------------------------------------------

struct LayoutStreamCase {
    const char* name;
    // Profile name handed to the encoder.
    const char* profile;
    // Input pixel format handed to the encoder.
    AVPixelFormat format;
};

class FFmpegDecoderLayoutStreamTest : public ::testing::TestWithParam<LayoutStreamCase> {};

// libx264 codes 4:2:2 and 10-bit streams as they are given; each picture comes out as 8-bit YV12.
TEST_P(FFmpegDecoderLayoutStreamTest, EveryPictureIsDeliveredAsYv12)
{
    // Each 4:2:2 or 10-bit picture must come out as 8-bit YV12: luma equal to the reference,
    // chroma within 1.
    const LayoutStreamCase& c = GetParam();
    ASSERT_NE(GetFFmpegApi(), nullptr);
    reelo::test::TestEncoding encoding;
    // Key frames every 5 of the 8 pictures.
    encoding.keyInterval = 5;
    encoding.profile = c.profile;
    encoding.pixelFormat = c.format;
    // An empty result means libx264 cannot code the profile and format, and the test is skipped.
    const std::vector<EncodedPicture> pictures = EncodeTestSequence(TestCodec::H264, 96, 64, 8, encoding);
    if (pictures.empty()) {
        GTEST_SKIP() << "libx264 does not code " << c.name;
    }
    const auto reference = DecodeWithLibavcodec(TestCodec::H264, pictures);
    CFFmpegVideoDecoder decoder(kFFmpegCodecH264);
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(reference[i].has_value());
        const std::vector<uint8_t> frame =
            MakeStoredFrame(pictures[i].key ? "264K" : "264P", 96, 64, pictures[i].data);
        ASSERT_EQ(decoder.Decode(frame.data(), static_cast<int>(frame.size())), 1);
        BITMAPINFOHEADER* header = nullptr;
        const BYTE* output = decoder.GetOutput(&header);
        ASSERT_NE(output, nullptr) << "the picture was dropped";
        ASSERT_EQ(header->biWidth, 96);
        ASSERT_EQ(header->biHeight, 64);
        ASSERT_EQ(header->biSizeImage, 96u * 64u * 3u / 2u);
        EXPECT_EQ(decoder.GetCallsSincePicture(), 1);
        const std::vector<uint8_t>& expected = reference[i]->pixels;
        ASSERT_EQ(std::memcmp(output, expected.data(), 96 * 64), 0) << "luma differs";
        // Chroma bytes follow the 96 × 64 luma bytes.
        for (size_t b = 96 * 64; b < expected.size(); ++b) {
            ASSERT_LE(std::abs(static_cast<int>(output[b]) - expected[b]), 1) << "chroma byte " << b;
        }
    }
}

// Names are the case names, such as Yuv420Bits10.
INSTANTIATE_TEST_SUITE_P(Layouts, FFmpegDecoderLayoutStreamTest,
                         ::testing::Values(LayoutStreamCase{"Yuv422", "high422", AV_PIX_FMT_YUV422P},
                                           LayoutStreamCase{"Yuv420Bits10", "high10", AV_PIX_FMT_YUV420P10},
                                           LayoutStreamCase{"Yuv422Bits10", "high422", AV_PIX_FMT_YUV422P10}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BFrameCase {
    const char* name;
    TestCodec codec;
    const char* letters;
    int ffmpegCodec;
    // Number of B-frames asked of the encoder.
    int bFrames;
    // Whether B-frames may serve as references.
    bool pyramid;
    const char* profile;
};

// The B-frame codings of the cameras: H.264 main (B-frames), high (B-pyramid), HEVC with B-frames.
const BFrameCase kBFrameCases[] = {
    {"H264Main", TestCodec::H264, "264", kFFmpegCodecH264, 2, false, "main"},
    {"H264HighPyramid", TestCodec::H264, "264", kFFmpegCodecH264, 3, true, "high"},
    {"HevcBFrames", TestCodec::Hevc, "265", kFFmpegCodecHevc, 3, true, nullptr},
};

// Small pictures keep the 30-frame encodes quick.
constexpr int kBFrameWidth = 96;
constexpr int kBFrameHeight = 64;
constexpr int kBFrameCount = 30;
// Key frames at 0, 10 and 20; SetUp asserts exactly these.
constexpr int kBFrameKeyInterval = 10;

std::vector<EncodedPicture> EncodeBFrames(const BFrameCase& c)
{
    reelo::test::TestEncoding encoding;
    // The settings above plus the case's B-frame settings.
    encoding.keyInterval = kBFrameKeyInterval;
    encoding.bFrames = c.bFrames;
    encoding.bPyramid = c.pyramid;
    encoding.profile = c.profile;
    return EncodeTestSequence(c.codec, kBFrameWidth, kBFrameHeight, kBFrameCount, encoding);
}

// Each test gets the encoded frames in coding order and their pictures in display order from
// libavcodec.
class FFmpegDecoderBFrameTest : public ::testing::TestWithParam<BFrameCase> {
protected:
    void SetUp() override
    {
        ASSERT_NE(GetFFmpegApi(), nullptr);
        // An empty result means no encoder, and the test is skipped.
        m_pictures = EncodeBFrames(GetParam());
        if (m_pictures.empty()) {
            GTEST_SKIP() << "no encoder for " << GetParam().name;
        }
        ASSERT_EQ(m_pictures.size(), static_cast<size_t>(kBFrameCount));
        // m_display[n] is the picture with display position n, the index that chain ordinals and
        // targets use.
        m_display = reelo::test::DecodeDisplayOrderWithLibavcodec(GetParam().codec, m_pictures);
        ASSERT_EQ(m_display.size(), m_pictures.size());
        // Key frames only at multiples of 10 and closed groups let a chain decode from any key
        // frame alone.
        for (size_t i = 0; i < m_pictures.size(); ++i) {
            ASSERT_EQ(m_pictures[i].key, i % kBFrameKeyInterval == 0)
                << "key frames where asked, groups closed";
        }
    }

    int FeedFFmpeg(CFFmpegVideoDecoder& decoder, size_t i)
    {
        // B-frames are tagged P too; only the key flag sets the last letter.
        const std::string tag = std::string(GetParam().letters) + (m_pictures[i].key ? "K" : "P");
        const std::vector<uint8_t> frame =
            MakeStoredFrame(tag, kBFrameWidth, kBFrameHeight, m_pictures[i].data);
        return decoder.Decode(frame.data(), static_cast<int>(frame.size()));
    }

    // The output against display picture n.
    void ExpectShows(CFFmpegVideoDecoder& decoder, size_t n)
    {
        BITMAPINFOHEADER* header = nullptr;
        const BYTE* output = decoder.GetOutput(&header);
        ASSERT_NE(output, nullptr);
        // The whole YV12 picture is compared, so the sizes must agree first.
        ASSERT_EQ(header->biSizeImage, m_display[n].pixels.size());
        EXPECT_EQ(std::memcmp(output, m_display[n].pixels.data(), m_display[n].pixels.size()), 0)
            << "not display picture " << n;
    }

    std::vector<EncodedPicture> m_pictures;
    std::vector<Yv12Picture> m_display;
};

TEST_P(FFmpegDecoderBFrameTest, PicturesAreNumberedInDisplayOrderFromTheKeyFrame)
{
    CFFmpegVideoDecoder decoder(GetParam().ffmpegCodec);
    // One chain from frame 0, so ordinals are display positions over the whole stream.
    decoder.BeginChain();
    LONG last = -1;
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(FeedFFmpeg(decoder, i), 1);
        // Read after every frame; each of these codings reports reordering.
        EXPECT_GT(decoder.GetReorderDelay(), 0) << "the stream reorders";
        const LONG ordinal = decoder.GetOutputOrdinal();
        // Picture ordinals stay behind the count of frames fed.
        EXPECT_LT(ordinal, static_cast<LONG>(i)) << "the picture of a B-frame stream comes out late";
        // Mostly one picture per frame; a re-open by the size rule at a key frame first takes out
        // the pictures the old context still held, several at once.
        if (ordinal != last) {
            // Ordinals only ever rise; an unchanged one means the call brought no new picture.
            EXPECT_GT(ordinal, last);
            last = ordinal;
            ExpectShows(decoder, static_cast<size_t>(ordinal));
        }
    }
    // Draining at the end of the stream releases the pictures still held, up to the last position.
    EXPECT_TRUE(decoder.DrainPictures(TRUE));
    EXPECT_EQ(decoder.GetOutputOrdinal(), kBFrameCount - 1);
    ExpectShows(decoder, kBFrameCount - 1);
}

TEST_P(FFmpegDecoderBFrameTest, SeekShowsTheFramesPictureInDisplayOrder)
{
    // One decoder for all seeks, as a channel keeps it: each seek starts a chain at its key frame.
    CFFmpegVideoDecoder decoder(GetParam().ffmpegCodec);
    // Targets go backwards, to stream ends and around key frames on one decoder, so each chain
    // must leave nothing from the one before.
    for (size_t n : {size_t{13}, size_t{10}, size_t{0}, size_t{29}, size_t{21}, size_t{19}, size_t{20}}) {
        SCOPED_TRACE(n);
        // Start at the group's key frame: n = 13 gives key 10 and target 3; n = 19 gives key 10
        // and target 9.
        const size_t key = n - n % kBFrameKeyInterval;
        decoder.BeginChain();
        for (size_t i = key; i <= n; ++i) {
            ASSERT_EQ(FeedFFmpeg(decoder, i), 1);
        }
        // The target is the display position within the chain, counted from its key frame.
        decoder.SetChainTarget(static_cast<LONG>(n - key));
        size_t next = n + 1;
        // Feed frames after n until the wanted picture comes out or the stream ends.
        while (!decoder.HasChainTarget() && next < m_pictures.size()) {
            ASSERT_EQ(FeedFFmpeg(decoder, next++), 1);
        }
        // Only the last frame runs out of later frames, so it alone needs the drain.
        if (!decoder.HasChainTarget()) {
            EXPECT_EQ(n, m_pictures.size() - 1) << "only the last frames need the drain";
            EXPECT_TRUE(decoder.DrainPictures(TRUE));
        }
        ASSERT_TRUE(decoder.HasChainTarget());
        // The frames fed past n number at most the reported reorder depth.
        EXPECT_LE(next - n - 1, static_cast<size_t>(decoder.GetReorderDelay()))
            << "look-ahead within the delay";
        ExpectShows(decoder, n);
    }
}

// One instance per B-frame coding, named after it.
INSTANTIATE_TEST_SUITE_P(Codings, FFmpegDecoderBFrameTest, ::testing::ValuesIn(kBFrameCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
