// CFrameDecoder::DecodeChain: stored frames in decoding order, pictures in display order. A fake
// decoder class that holds pictures back by a set number of frames shows how the frame decoder
// feeds the frames after the one shown (look-ahead), when it stops and when it drains; real H.264
// and HEVC streams with B-frames show the picture libavcodec gives out in display order.
#include "decode/ffmpeg_binding.h"
#include "decode/frame_decoder.h"
#include "decode/video_decoder.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/ffmpeg_install_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using reelo::test::MakeStoredFrame;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 32;
constexpr int kHeight = 16;
// Payload marks of the fake: a frame that never gives a picture, and one whose decode fails.
constexpr uint8_t kLostMark = 0xDD;
constexpr uint8_t kFailMark = 0xEE;

// What the fake saw, in order: "begin", "frame:<value>", "drain", "damaged from:<number>".
std::vector<std::string> g_log;
// The reorder delay the next fake reports and applies.
int g_delay = 0;

// Gives out each frame's picture (luma = the payload's first byte) once `delay` further frames
// were given, or at a drain; numbers frames and pictures from the chain's key frame and keeps the
// latest picture up to the wanted one as its output.
class ReorderingFakeDecoder : public CVideoDecoder {
public:
    ReorderingFakeDecoder() : CVideoDecoder(kCodecTypeH264), m_delay(g_delay) {}

    int Decode(const BYTE* data, int length) override { return DecodeStoredFrame(data, length); }

    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override
    {
        const uint8_t value = header->biSizeImage > 0 ? payload[0] : 0;
        g_log.push_back("frame:" + std::to_string(value));
        if (value == kFailMark) {
            return 0;
        }
        m_held.push_back(value == kLostMark ? -1 : value);
        ++m_fed;
        while (static_cast<int>(m_held.size()) > m_delay) {
            Out();
        }
        return 1;
    }

    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override
    {
        if (outputHeader != nullptr) {
            *outputHeader = &m_outputHeader;
        }
        return m_picture.empty() ? nullptr : m_picture.data();
    }

    void BeginChain() override
    {
        g_log.push_back("begin");
        m_held.clear();
        m_out.clear();
        m_fed = 0;
        m_next = 0;
        m_target = 0x7FFFFFFF;
    }
    LONG GetChainFramesFed() const override { return m_fed; }
    void SetChainTarget(LONG ordinal) override
    {
        m_target = ordinal;
        Show();
    }
    LONG GetChainTarget() const override { return m_target; }
    BOOL HasChainTarget() const override { return m_target == 0x7FFFFFFF || m_shown == m_target; }
    int GetReorderDelay() const override { return m_delay; }
    void SetChainDamagedFrom(LONG ordinal) override
    {
        g_log.push_back("damaged from:" + std::to_string(ordinal));
    }
    BOOL DrainPictures(BOOL complete) override
    {
        g_log.push_back(complete ? "drain" : "drain at a gap");
        while (!m_held.empty()) {
            Out();
        }
        return TRUE;
    }

private:
    void Out()
    {
        const int value = m_held.front();
        m_held.erase(m_held.begin());
        const LONG ordinal = m_next++;
        if (value >= 0) {
            m_out.push_back({ordinal, value});
        }
        Show();
    }
    // The latest picture up to the target becomes the output.
    void Show()
    {
        for (const auto& [ordinal, value] : m_out) {
            if (ordinal <= m_target && ordinal > m_shown) {
                m_shown = ordinal;
                SetOutputSize(kWidth, kHeight);
                m_picture.assign(kWidth * kHeight * 3 / 2, 128);
                std::memset(m_picture.data(), value, kWidth * kHeight);
            }
        }
    }

    int m_delay;
    std::vector<int> m_held;
    std::vector<std::pair<LONG, int>> m_out;
    LONG m_fed = 0;
    LONG m_next = 0;
    LONG m_target = 0x7FFFFFFF;
    LONG m_shown = -1;
    std::vector<BYTE> m_picture;
};

std::unique_ptr<CVideoDecoder> CreateReorderingFake(const VideoDecoderCreateParams&)
{
    return std::make_unique<ReorderingFakeDecoder>();
}

Bytes Frame(const char* tag, uint8_t value, int width = kWidth)
{
    return MakeStoredFrame(tag, width, kHeight, Bytes{value, 1, 2, 3});
}

Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The frames after the shown one, from a list; records what was asked. An empty entry stands for
// a frame that cannot be read.
class ListLookAhead : public CFrameLookAhead {
public:
    explicit ListLookAhead(std::vector<Bytes> frames, std::vector<size_t> damaged = {})
        : m_frames(std::move(frames)), m_damaged(std::move(damaged))
    {
    }

    Peek PeekFrame(const BYTE** frame, int* length) override
    {
        ++peeks;
        if (m_next >= m_frames.size()) {
            return Peek::End;
        }
        if (m_frames[m_next].empty()) {
            return Peek::Unusable;
        }
        *frame = m_frames[m_next].data();
        *length = static_cast<int>(m_frames[m_next].size());
        return Peek::Frame;
    }
    void Advance() override
    {
        ++m_next;
        ++advanced;
    }
    void Drained() override { drained = true; }
    bool IsPeekedFrameDamaged() const override
    {
        return std::find(m_damaged.begin(), m_damaged.end(), m_next) != m_damaged.end();
    }

    int peeks = 0;
    int advanced = 0;
    bool drained = false;

private:
    std::vector<Bytes> m_frames;
    std::vector<size_t> m_damaged; // entries that failed their check
    size_t m_next = 0;
};

// The luma of the frame decoder's picture (the fake's frame value); -1 without a picture.
int ShownValue(CFrameDecoder& decoder)
{
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
    return pixels != nullptr ? pixels[0] : -1;
}

int DecodeChain(CFrameDecoder& decoder, const Bytes& frames, BOOL chainStart, CFrameLookAhead* lookAhead)
{
    return decoder.DecodeChain(frames.data(), static_cast<int>(frames.size()), nullptr, chainStart, 0,
                               lookAhead);
}

class FrameDecoderChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_saved = RegisterVideoDecoderClass(VideoDecoderClass::FFmpeg, CreateReorderingFake);
        g_log.clear();
        g_delay = 2;
    }
    void TearDown() override { RegisterVideoDecoderClass(VideoDecoderClass::FFmpeg, m_saved); }

    VideoDecoderCreator m_saved = nullptr;
};

TEST_F(FrameDecoderChainTest, WithoutReorderingNothingIsLookedAhead)
{
    g_delay = 0;
    CFrameDecoder decoder;
    ListLookAhead more({Frame("264P", 13), Frame("264P", 14)});
    ASSERT_EQ(
        DecodeChain(decoder, Join({Frame("264K", 10), Frame("264P", 11), Frame("264P", 12)}), TRUE, &more),
        1);
    EXPECT_EQ(ShownValue(decoder), 12);
    EXPECT_EQ(more.peeks, 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "frame:10", "frame:11", "frame:12"}));
}

TEST_F(FrameDecoderChainTest, FramesAfterTheShownOneAreFedUntilItsPictureComesOut)
{
    CFrameDecoder decoder;
    ListLookAhead more({Frame("264P", 14), Frame("264P", 15), Frame("264P", 16), Frame("264P", 17)});
    // A seek to the chain's frame 3: frames 0..3, then two more for the delay of 2.
    ASSERT_EQ(DecodeChain(decoder,
                          Join({Frame("264K", 10), Frame("264P", 11), Frame("264P", 12), Frame("264P", 13)}),
                          TRUE, &more),
              1);
    EXPECT_EQ(ShownValue(decoder), 13);
    EXPECT_EQ(more.advanced, 2);
    EXPECT_FALSE(more.drained);

    // Moving on by one frame already given: one more frame is fed.
    ASSERT_EQ(decoder.DecodeChain(nullptr, 0, nullptr, FALSE, 1, &more), 1);
    EXPECT_EQ(ShownValue(decoder), 14);
    EXPECT_EQ(more.advanced, 3);

    // Moving on by two: frame 17 is fed, then the list ends and what is held comes out.
    ASSERT_EQ(decoder.DecodeChain(nullptr, 0, nullptr, FALSE, 2, &more), 1);
    EXPECT_EQ(ShownValue(decoder), 16);
    EXPECT_EQ(more.advanced, 4);
    EXPECT_TRUE(more.drained);
    EXPECT_EQ(g_log.back(), "drain");
    // The last picture came out with the drain: nothing more is asked for.
    const int peeks = more.peeks;
    ASSERT_EQ(decoder.DecodeChain(nullptr, 0, nullptr, FALSE, 1, &more), 1);
    EXPECT_EQ(ShownValue(decoder), 17);
    EXPECT_EQ(more.peeks, peeks);
    // Every frame was given once.
    int fed = 0;
    for (const std::string& entry : g_log) {
        fed += entry.rfind("frame:", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(fed, 8);
}

TEST_F(FrameDecoderChainTest, ContinuedFramesMoveTheWantedPictureToTheLastOfThem)
{
    CFrameDecoder decoder;
    ListLookAhead none({});
    ListLookAhead more({Frame("264P", 15), Frame("264P", 16)});
    ASSERT_EQ(DecodeChain(decoder, Frame("264K", 10), TRUE, &none), 1);
    EXPECT_TRUE(none.drained) << "nothing follows: drained";
    EXPECT_EQ(ShownValue(decoder), 10);
    // Frames 1..4 continue the chain without a new key frame; frame 4 is shown.
    g_log.clear();
    ASSERT_EQ(DecodeChain(decoder,
                          Join({Frame("264P", 11), Frame("264P", 12), Frame("264P", 13), Frame("264P", 14)}),
                          FALSE, &more),
              1);
    EXPECT_EQ(g_log.front(), "frame:11") << "no new chain";
    EXPECT_EQ(ShownValue(decoder), 14);
}

TEST_F(FrameDecoderChainTest, UnusableLookAheadFrameIsNotFedAndEndsTheStream)
{
    const Bytes chain = Join({Frame("264K", 10), Frame("264P", 11)});
    Bytes cut = Frame("264P", 12);
    cut.pop_back(); // shorter than its header says
    struct Case {
        const char* name;
        Bytes next;
        const char* drain; // a frame missing from the stream, or the stream of this codec ends
    };
    const Case cases[] = {
        {"unreadable or failed its check", Bytes{}, "drain at a gap"},
        {"width 0", Frame("264P", 12, 0), "drain at a gap"},
        {"cut short", cut, "drain at a gap"},
        {"no header", Bytes{1, 2, 3}, "drain at a gap"},
        {"another codec", Frame("265P", 12), "drain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        CFrameDecoder decoder;
        ListLookAhead more({c.next, Frame("264P", 13)});
        ASSERT_EQ(DecodeChain(decoder, chain, TRUE, &more), 1);
        EXPECT_EQ(more.advanced, 0);
        EXPECT_TRUE(more.drained);
        EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "frame:10", "frame:11", c.drain}));
        EXPECT_EQ(ShownValue(decoder), 11);
    }
}

TEST_F(FrameDecoderChainTest, ADamagedLookAheadFrameIsGivenAndNamedToTheDecoderFirst)
{
    CFrameDecoder decoder;
    // The second frame after the shown one failed its check.
    ListLookAhead more({Frame("264P", 13), Frame("264P", 14), Frame("264P", 15)}, {1});
    ASSERT_EQ(
        DecodeChain(decoder, Join({Frame("264K", 10), Frame("264P", 11), Frame("264P", 12)}), TRUE, &more),
        1);
    EXPECT_EQ(more.advanced, 2);
    EXPECT_EQ(g_log, (std::vector<std::string>{"begin", "frame:10", "frame:11", "frame:12", "frame:13",
                                               "damaged from:4", "frame:14"}));
    EXPECT_EQ(ShownValue(decoder), 12);
    // A decoder that does not know its pictures' frames withholds nothing.
    EXPECT_FALSE(decoder.IsOutputWithheld());
    EXPECT_EQ(decoder.GetOutputSourceFrame(), -1);
}

TEST_F(FrameDecoderChainTest, LookAheadIsBoundedWhenThePictureNeverComes)
{
    struct Case {
        int delay;
        int expectedAdvanced;
    };
    // The wanted picture is lost: frames are fed up to the delay and the slack past it, and at most
    // kMaxLookAheadFrames in one call.
    for (const Case& c :
         {Case{2, 2 + CFrameDecoder::kLookAheadSlack}, Case{200, CFrameDecoder::kMaxLookAheadFrames}}) {
        SCOPED_TRACE(c.delay);
        g_delay = c.delay;
        CFrameDecoder decoder;
        std::vector<Bytes> following(100, Frame("264P", 20));
        ListLookAhead more(following);
        ASSERT_EQ(DecodeChain(decoder, Join({Frame("264K", 10), Frame("264P", kLostMark)}), TRUE, &more), 1);
        EXPECT_EQ(more.advanced, c.expectedAdvanced);
        EXPECT_FALSE(more.drained);
    }
}

TEST_F(FrameDecoderChainTest, FailuresResetTheFrameDecoder)
{
    {
        SCOPED_TRACE("a look-ahead frame that fails to decode");
        CFrameDecoder decoder;
        ListLookAhead more({Frame("264P", kFailMark)});
        EXPECT_EQ(DecodeChain(decoder, Frame("264K", 10), TRUE, &more), 0);
        EXPECT_EQ(decoder.GetDecoder(), nullptr);
    }
    {
        SCOPED_TRACE("moving on without a decoder");
        CFrameDecoder decoder;
        ListLookAhead more({});
        EXPECT_EQ(decoder.DecodeChain(nullptr, 0, nullptr, FALSE, 1, &more), 0);
        EXPECT_EQ(more.peeks, 0);
    }
    {
        SCOPED_TRACE("a malformed frame in the chain");
        CFrameDecoder decoder;
        ListLookAhead more({});
        EXPECT_EQ(DecodeChain(decoder, Join({Frame("264K", 10), Frame("264P", 11, 0)}), TRUE, &more), 0);
        EXPECT_EQ(more.peeks, 0);
        EXPECT_EQ(decoder.GetDecoder(), nullptr);
    }
}

// ---- real streams with B-frames ------------------------------------------------------------------

REELO_TEST_USES_FFMPEG_INSTALLATION();

struct RealCase {
    const char* name;
    reelo::test::TestCodec codec;
    const char* letters;
    int bFrames;
    bool pyramid;
    const char* profile;
};

class FrameDecoderChainRealTest : public ::testing::TestWithParam<RealCase> {};

// A coded sequence of 64 x 48 pictures: the coded pictures in decoding order, libavcodec's pictures
// in display order, and the stored frames.
struct RealStream {
    std::vector<reelo::test::EncodedPicture> pictures;
    std::vector<reelo::test::Yv12Picture> display;
    std::vector<Bytes> stored;
};

// Empty pictures when the encoder is missing.
RealStream MakeRealStream(const RealCase& c, int count, int keyInterval)
{
    using namespace reelo::test;
    TestEncoding encoding;
    encoding.keyInterval = keyInterval;
    encoding.bFrames = c.bFrames;
    encoding.bPyramid = c.pyramid;
    encoding.profile = c.profile;
    RealStream stream;
    stream.pictures = EncodeTestSequence(c.codec, 64, 48, count, encoding);
    if (stream.pictures.empty()) {
        return stream;
    }
    stream.display = DecodeDisplayOrderWithLibavcodec(c.codec, stream.pictures);
    for (const EncodedPicture& picture : stream.pictures) {
        stream.stored.push_back(
            MakeStoredFrame(std::string(c.letters) + (picture.key ? "K" : "P"), 64, 48, picture.data));
    }
    return stream;
}

// A seek to any frame shows the picture that comes that many pictures after its key frame in
// display order, also at the last frame, where the decoder is drained.
TEST_P(FrameDecoderChainRealTest, SeekShowsTheDisplayOrderPicture)
{
    using namespace reelo::test;
    const RealCase& c = GetParam();
    ASSERT_NE(GetFFmpegApi(), nullptr);
    constexpr int kCount = 24;
    constexpr int kKeyInterval = 8;
    const RealStream stream = MakeRealStream(c, kCount, kKeyInterval);
    if (stream.pictures.empty()) {
        GTEST_SKIP() << "no encoder for " << c.name;
    }
    const std::vector<EncodedPicture>& pictures = stream.pictures;
    const std::vector<Yv12Picture>& display = stream.display;
    const std::vector<Bytes>& stored = stream.stored;
    ASSERT_EQ(display.size(), pictures.size());

    CFrameDecoder decoder;
    for (int n : {5, 8, 0, 23, 15, 12, 16, 22}) {
        SCOPED_TRACE(n);
        const int key = n - n % kKeyInterval;
        ASSERT_TRUE(pictures[static_cast<size_t>(key)].key);
        Bytes chain;
        for (int i = key; i <= n; ++i) {
            chain.insert(chain.end(), stored[static_cast<size_t>(i)].begin(),
                         stored[static_cast<size_t>(i)].end());
        }
        ListLookAhead more(std::vector<Bytes>(stored.begin() + n + 1, stored.end()));
        ASSERT_EQ(DecodeChain(decoder, chain, TRUE, &more), 1);
        if (n == kCount - 1) {
            EXPECT_TRUE(more.drained) << "the last frame's picture comes out with the drain";
        }
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
        ASSERT_NE(pixels, nullptr);
        ASSERT_EQ(header->biSizeImage, display[static_cast<size_t>(n)].pixels.size());
        EXPECT_EQ(std::memcmp(pixels, display[static_cast<size_t>(n)].pixels.data(), header->biSizeImage), 0)
            << "not display picture " << n;
        // The frame that carried it, counted from the key frame.
        EXPECT_EQ(pictures[static_cast<size_t>(key + decoder.GetOutputSourceFrame())].displayIndex, n);
        EXPECT_FALSE(decoder.IsOutputWithheld());
    }
}

// A picture carried by a look-ahead frame that failed its check, or decoded from one, is never
// the output: the frame decoder keeps the picture it had before the call.
TEST_P(FrameDecoderChainRealTest, PictureOfADamagedLookAheadFrameIsWithheld)
{
    using namespace reelo::test;
    const RealCase& c = GetParam();
    ASSERT_NE(GetFFmpegApi(), nullptr);
    constexpr int kCount = 16;
    constexpr int kKeyInterval = 8;
    const RealStream stream = MakeRealStream(c, kCount, kKeyInterval);
    if (stream.pictures.empty()) {
        GTEST_SKIP() << "no encoder for " << c.name;
    }
    const std::vector<EncodedPicture>& pictures = stream.pictures;
    const std::vector<Yv12Picture>& display = stream.display;
    const std::vector<Bytes>& stored = stream.stored;
    auto shows = [](CFrameDecoder& decoder, const Yv12Picture& want) {
        const BITMAPINFOHEADER* header = nullptr;
        const BYTE* pixels = decoder.GetFrame(&header, kOutputFormatYV12);
        return pixels != nullptr && header->biSizeImage == want.pixels.size() &&
               std::memcmp(pixels, want.pixels.data(), want.pixels.size()) == 0;
    };
    int tried = 0;
    for (int i = 1; i < kKeyInterval; ++i) {
        const int n = pictures[static_cast<size_t>(i)].displayIndex;
        if (n >= i) {
            continue;
        }
        // Frame i carries the picture of the earlier frame n: seek to n from the other group with
        // frame i named damaged when it is given ahead.
        SCOPED_TRACE(n);
        ++tried;
        CFrameDecoder decoder;
        ListLookAhead none({});
        ASSERT_EQ(DecodeChain(decoder, stored[kKeyInterval], TRUE, &none), 1);
        ASSERT_TRUE(shows(decoder, display[kKeyInterval]));
        Bytes chain;
        for (int f = 0; f <= n; ++f) {
            chain.insert(chain.end(), stored[static_cast<size_t>(f)].begin(),
                         stored[static_cast<size_t>(f)].end());
        }
        ListLookAhead more(std::vector<Bytes>(stored.begin() + n + 1, stored.begin() + kKeyInterval),
                           {static_cast<size_t>(i - n - 1)});
        ASSERT_EQ(DecodeChain(decoder, chain, TRUE, &more), 1);
        EXPECT_TRUE(decoder.IsOutputWithheld());
        EXPECT_TRUE(shows(decoder, display[kKeyInterval])) << "the picture before the call stays";
    }
    EXPECT_GT(tried, 0) << "no picture is carried by a later frame";
}

INSTANTIATE_TEST_SUITE_P(
    Codings, FrameDecoderChainRealTest,
    ::testing::Values(RealCase{"H264Main", reelo::test::TestCodec::H264, "264", 2, false, "main"},
                      RealCase{"H264HighPyramid", reelo::test::TestCodec::H264, "264", 3, true, "high"},
                      RealCase{"HevcBFrames", reelo::test::TestCodec::Hevc, "265", 3, true, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
