// The built-in MPEG-2 decoder behind the external decoder interface, driven as the decoder class
// drives it: stored frames (PES-wrapped pictures coded by libavcodec) in memory streams, key frames
// through PreDecoding1/MemAlloc/PreDecoding2, the others through GetHeader, pictures handed out with
// one picture of delay. Every stream buffer is an exact-size heap copy without the padding bytes,
// so that a read outside the frame is caught by the sanitizer build.
#include "codecs/decore/builtin_decore.h"
#include "codecs/decore/decore_frame_stores.h"
#include "codecs/reset_for_tests.h"

#include "tests/support/decore_streams.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::DecoreTestStream;
using reelo::test::EncodedPicture;
using reelo::test::MakeDecoreTestStream;
using reelo::test::Mpeg2TestEncoding;
using reelo::test::Yv12Picture;

std::string ScratchMissingPath()
{
    return reelo::test::ScratchPath("decore-missing/none.m2v");
}

// A decoder picture: the coded size and the planar bytes (Y, Cr, Cb).
struct DecorePicture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// One user of a decoder object, calling the entries in the decoder class's order.
class DecoreUser {
public:
    explicit DecoreUser(CBuiltinDecore& decoder, int channel = 0, int planar = 1)
        : m_decoder(decoder), m_channel(channel)
    {
        m_decoder.AddRef();
        m_decoder.SetUseChannelCount(16);
        m_initializeResult = m_decoder.Initialize(planar);
    }
    ~DecoreUser()
    {
        m_decoder.EndStream();
        m_decoder.MemFree();
        m_decoder.Deinitialize();
        m_decoder.RemoveRef();
    }
    int InitializeResult() const { return m_initializeResult; }

    // The stream part of one stored frame; the result of DecodePicture.
    int Decode(const std::vector<uint8_t>& frame, bool key)
    {
        m_buffer = std::make_unique<uint8_t[]>(frame.size() > 0 ? frame.size() : 1);
        if (!frame.empty()) {
            std::memcpy(m_buffer.get(), frame.data(), frame.size());
        }
        if (m_decoder.StartMemoryStream(m_buffer.get(), static_cast<int>(frame.size()), m_channel) <= 0) {
            return 0;
        }
        m_decoder.SetRandomAccessbyOffset(0, 0);
        if (key) {
            m_lastPreDecoding1 = m_decoder.PreDecoding1(1, 0);
            if (m_lastPreDecoding1 != 0) {
                m_decoder.MemAlloc();
            }
            m_decoder.PreDecoding2();
        } else {
            m_decoder.GetHeader();
        }
        return m_decoder.DecodePicture();
    }
    // The picture handed out now (nothing when GetYUVBuffer gives null).
    std::optional<DecorePicture> Picture()
    {
        const unsigned char* buffer = m_decoder.GetYUVBuffer();
        if (buffer == nullptr) {
            return std::nullopt;
        }
        DecorePicture picture;
        picture.width = m_decoder.GetPictureWidth();
        picture.height = m_decoder.GetPictureHeight();
        picture.pixels.assign(buffer, buffer + picture.width * picture.height * 3 / 2);
        return picture;
    }
    int LastPreDecoding1() const { return m_lastPreDecoding1; }

private:
    CBuiltinDecore& m_decoder;
    int m_channel;
    int m_initializeResult = 0;
    int m_lastPreDecoding1 = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
};

// Which coded picture frame i hands out: after a restart (every key frame) the picture itself;
// later a B picture itself and an I or P picture the reference picture decoded before it.
std::vector<int> ExpectedOutputs(const DecoreTestStream& stream)
{
    std::vector<int> out;
    int count = 0;
    int latest = -1;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        if (stream.frames[i].key) {
            count = 0;
        }
        const int index = static_cast<int>(i);
        if (stream.types[i] == 3) {
            out.push_back(count > 0 ? index : latest);
        } else {
            out.push_back(count > 0 ? latest : index);
            latest = index;
        }
        ++count;
    }
    return out;
}

struct Difference {
    int maxAbs = 0;
    double psnr = 0;
    double equalFraction = 0;
};

// Compares the width x height area of each plane of a decoder picture with a reference picture.
Difference Compare(const DecorePicture& ours, const Yv12Picture& reference)
{
    Difference d;
    double squares = 0;
    size_t samples = 0;
    size_t equal = 0;
    const int w = reference.width;
    const int h = reference.height;
    const uint8_t* ref = reference.pixels.data();
    const uint8_t* our = ours.pixels.data();
    auto plane = [&](int width, int height, int ourStride, const uint8_t* a, const uint8_t* b) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int diff =
                    a[static_cast<size_t>(y) * ourStride + x] - b[static_cast<size_t>(y) * width + x];
                d.maxAbs = std::max(d.maxAbs, std::abs(diff));
                squares += static_cast<double>(diff) * diff;
                ++samples;
                equal += diff == 0 ? 1 : 0;
            }
        }
    };
    plane(w, h, ours.width, our, ref);
    const uint8_t* ourCr = our + static_cast<size_t>(ours.width) * ours.height;
    const uint8_t* ourCb = ourCr + static_cast<size_t>(ours.width / 2) * (ours.height / 2);
    const uint8_t* refCr = ref + static_cast<size_t>(w) * h;
    const uint8_t* refCb = refCr + static_cast<size_t>(w / 2) * (h / 2);
    plane(w / 2, h / 2, ours.width / 2, ourCr, refCr);
    plane(w / 2, h / 2, ours.width / 2, ourCb, refCb);
    const double mse = squares / static_cast<double>(samples);
    d.equalFraction = static_cast<double>(equal) / static_cast<double>(samples);
    d.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    return d;
}

// Decodes every frame in order with one user; element i is the picture frame i handed out.
std::vector<std::optional<DecorePicture>> DecodeAll(const DecoreTestStream& stream)
{
    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    std::vector<std::optional<DecorePicture>> out;
    for (const EncodedPicture& frame : stream.frames) {
        out.push_back(user.Decode(frame.data, frame.key) != 0 ? user.Picture() : std::nullopt);
    }
    return out;
}

struct EncodingCase {
    const char* name;
    int width;
    int height;
    int count;
    Mpeg2TestEncoding encoding;
};

Mpeg2TestEncoding Encoding(int keyInterval, int bFrames, int quantiser)
{
    Mpeg2TestEncoding e;
    e.keyInterval = keyInterval;
    e.bFrames = bFrames;
    e.quantiser = quantiser;
    return e;
}

Mpeg2TestEncoding Interlaced422()
{
    Mpeg2TestEncoding e = Encoding(6, 0, 3);
    e.pixelFormat = AV_PIX_FMT_YUV422P;
    e.interlaced = true;
    e.intraVlc = true;
    e.nonLinearQuant = true;
    e.alternateScan = true;
    e.intraDcPrecision = 2;
    return e;
}

Mpeg2TestEncoding Interlaced420()
{
    Mpeg2TestEncoding e = Encoding(5, 1, 3);
    e.interlaced = true;
    return e;
}

class BuiltinDecoreStreams : public ::testing::TestWithParam<EncodingCase> {};

// Each picture handed out is the picture libavcodec decodes for the coded picture due then.
TEST_P(BuiltinDecoreStreams, PicturesMatchLibavcodecWithOnePictureOfDelay)
{
    const EncodingCase& c = GetParam();
    const DecoreTestStream stream = MakeDecoreTestStream(c.width, c.height, c.count, c.encoding);
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    const std::vector<int> expected = ExpectedOutputs(stream);
    const std::vector<std::optional<DecorePicture>> pictures = DecodeAll(stream);
    ASSERT_EQ(pictures.size(), stream.frames.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        ASSERT_TRUE(pictures[i].has_value());
        const DecorePicture& picture = *pictures[i];
        EXPECT_EQ(picture.width, (c.width + 15) / 16 * 16);
        EXPECT_GE(picture.height, c.height);
        const size_t index = static_cast<size_t>(expected[i]);
        ASSERT_LT(index, stream.reference.size());
        const Difference d = Compare(picture, stream.reference[index]);
        if (stream.types[index] == 1) {
            EXPECT_LE(d.maxAbs, 2);
        } else {
            EXPECT_GE(d.psnr, 45.0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, BuiltinDecoreStreams,
    ::testing::Values(EncodingCase{"IntraOnly", 176, 144, 4, Encoding(1, 0, 3)},
                      EncodingCase{"IntraAndP", 176, 144, 14, Encoding(12, 0, 4)},
                      EncodingCase{"WithB", 176, 144, 13, Encoding(6, 2, 4)},
                      // A long P chain at a fine quantiser: rounding that drifts shows here.
                      EncodingCase{"LongPChain", 176, 144, 40, Encoding(40, 0, 2)},
                      EncodingCase{"Interlaced420", 176, 144, 10, Interlaced420()},
                      EncodingCase{"Interlaced422Options", 176, 144, 8, Interlaced422()},
                      // Coded height rounded to 32 lines (interlaced 120 -> 128) and an odd width.
                      EncodingCase{"RoundedSizes", 200, 120, 6,
                                   [] {
                                       Mpeg2TestEncoding e = Encoding(3, 0, 4);
                                       e.interlaced = true;
                                       return e;
                                   }()},
                      // Frames larger than a PES packet length can hold (PES_packet_length 0).
                      EncodingCase{"LargeFrames", 704, 480, 3, Encoding(2, 0, 1)}),
    [](const ::testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

// Two streams of two sizes (176 x 144 and 352 x 288) of `count` frames, and the pictures each gives
// when decoded alone.
struct DecoreStreamPair {
    DecoreTestStream first;
    DecoreTestStream second;
    std::vector<std::optional<DecorePicture>> firstAlone;
    std::vector<std::optional<DecorePicture>> secondAlone;
    bool encoded = false; // false: the encoder is not available
};

DecoreStreamPair MakeDecoreStreamPair(int count, const Mpeg2TestEncoding& firstEncoding,
                                      const Mpeg2TestEncoding& secondEncoding)
{
    DecoreStreamPair pair;
    pair.first = MakeDecoreTestStream(176, 144, count, firstEncoding);
    pair.second = MakeDecoreTestStream(352, 288, count, secondEncoding);
    pair.encoded = !pair.first.frames.empty() && !pair.second.frames.empty();
    if (pair.encoded) {
        pair.firstAlone = DecodeAll(pair.first);
        pair.secondAlone = DecodeAll(pair.second);
    }
    return pair;
}

// Two objects decoding two streams frame by frame in turn give what each gives alone.
TEST(BuiltinDecore, InterleavedObjectsShareNothing)
{
    const auto& [first, second, firstAlone, secondAlone, encoded] =
        MakeDecoreStreamPair(9, Encoding(4, 1, 4), Encoding(5, 0, 5));
    if (!encoded) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    CBuiltinDecore a;
    CBuiltinDecore b;
    DecoreUser userA(a);
    DecoreUser userB(b);
    for (size_t i = 0; i < first.frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        // Both streams are started before either is decoded.
        const int resultA = userA.Decode(first.frames[i].data, first.frames[i].key);
        const int resultB = userB.Decode(second.frames[i].data, second.frames[i].key);
        ASSERT_NE(resultA, 0);
        ASSERT_NE(resultB, 0);
        const auto pictureA = userA.Picture();
        const auto pictureB = userB.Picture();
        ASSERT_TRUE(pictureA && pictureB && firstAlone[i] && secondAlone[i]);
        EXPECT_EQ(pictureA->pixels, firstAlone[i]->pixels);
        EXPECT_EQ(pictureB->pixels, secondAlone[i]->pixels);
    }
}

// The same stream on two channels of one object: each channel keeps its own stores.
TEST(BuiltinDecore, ChannelsKeepTheirOwnStores)
{
    const DecoreTestStream stream = MakeDecoreTestStream(176, 144, 6, Encoding(6, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    const auto alone = DecodeAll(stream);
    CBuiltinDecore decoder;
    DecoreUser channel3(decoder, 3);
    ASSERT_NE(channel3.Decode(stream.frames[0].data, true), 0);
    const auto keyPicture = channel3.Picture();
    // Another channel of the same object decodes the whole stream; channel 3 still hands out its
    // own picture.
    DecoreUser channel7(decoder, 7);
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        ASSERT_NE(channel7.Decode(stream.frames[i].data, stream.frames[i].key), 0);
        ASSERT_TRUE(alone[i].has_value());
        EXPECT_EQ(channel7.Picture()->pixels, alone[i]->pixels);
    }
    decoder.StartMemoryStream(nullptr, 0, 3);
    ASSERT_TRUE(keyPicture.has_value());
    EXPECT_EQ(channel3.Picture()->pixels, keyPicture->pixels);
}

// The entry layer's rules, each case on a fresh object with one decoded key frame behind it where
// it needs one.
TEST(BuiltinDecore, EntryLayerRules)
{
    const DecoreTestStream stream = MakeDecoreTestStream(176, 144, 2, Encoding(2, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    const std::vector<uint8_t>& key = stream.frames[0].data;

    {
        SCOPED_TRACE("a second Initialize while two users hold the object keeps the first mode");
        CBuiltinDecore decoder;
        DecoreUser first(decoder, 0, 1);
        EXPECT_EQ(first.InitializeResult(), 0);
        DecoreUser second(decoder, 0, 0);
        EXPECT_EQ(second.InitializeResult(), 1);
        ASSERT_EQ(second.Decode(key, true), 1);
        const auto picture = second.Picture();
        ASSERT_TRUE(picture.has_value());
        EXPECT_LE(Compare(*picture, stream.reference[0]).maxAbs, 2); // planar, not packed
    }
    struct ChannelCountCase {
        const char* name;
        int channel;
        int useChannelCount;
        bool decodes;
        int usedChannel; // after the decode; -1: not checked
    };
    const ChannelCountCase channelCountCases[] = {
        {"a channel count above 16 is ignored", 15, 17, true, -1},
        {"channel count 0: nothing allocated, nothing decoded", 0, 0, false, -1},
        {"a channel at or above the allocated count touches nothing", 5, 5, false, 5},
    };
    for (const ChannelCountCase& c : channelCountCases) {
        SCOPED_TRACE(c.name);
        CBuiltinDecore decoder;
        DecoreUser user(decoder, c.channel);
        decoder.SetUseChannelCount(c.useChannelCount);
        if (c.decodes) {
            ASSERT_EQ(user.Decode(key, true), 1);
        } else {
            EXPECT_EQ(user.Decode(key, true), 0);
        }
        EXPECT_EQ(user.Picture().has_value(), c.decodes);
        if (c.usedChannel >= 0) {
            EXPECT_EQ(decoder.GetUsedChannel(), c.usedChannel);
        }
    }
    {
        SCOPED_TRACE("streams refused at the start");
        CBuiltinDecore decoder;
        DecoreUser user(decoder);
        unsigned char byte = 0;
        EXPECT_EQ(decoder.StartMemoryStream(nullptr, 10, 0), 0);
        EXPECT_EQ(decoder.StartMemoryStream(&byte, -1, 0), 0);
        EXPECT_EQ(decoder.StartMemoryStream(&byte, 1, 16), 0);
        EXPECT_EQ(decoder.StartMemoryStream(&byte, 1, -1), 0);
        EXPECT_EQ(decoder.StartStream(ScratchMissingPath().c_str(), 0), -1);
        EXPECT_EQ(decoder.EndStream(), 0);
    }
    {
        SCOPED_TRACE("positions");
        CBuiltinDecore decoder;
        DecoreUser user(decoder);
        std::vector<uint8_t> data(1000, 0);
        ASSERT_EQ(decoder.StartMemoryStream(data.data(), 1000, 0), 1);
        EXPECT_EQ(decoder.GetStartLoc(), 0);
        EXPECT_EQ(decoder.GetEndLoc(), 1000);
        const struct {
            uint32_t low;
            int32_t high;
            int64_t start;
        } offsets[] = {
            {5, -1, 0}, {25000, 0, 25000}, {5, 1, (int64_t{1} << 32) + 5}, {0xFFFFFFFFu, 0, 0xFFFFFFFFll}};
        for (const auto& o : offsets) {
            decoder.SetRandomAccessbyOffset(o.low, o.high);
            EXPECT_EQ(decoder.GetStartLoc(), o.start);
        }
        decoder.SetRandomAccessbyOffset(7, 0);
        decoder.SetRandomAccess(1, 0);
        decoder.SetRandomAccess(1, -3);
        EXPECT_EQ(decoder.GetStartLoc(), 7);
        decoder.SetRandomAccess(1, 3);
        EXPECT_EQ(decoder.GetStartLoc(), 333);
        decoder.SetRandomAccess(-1, 3);
        EXPECT_EQ(decoder.GetStartLoc(), -333);
        decoder.SetRandomAccess(0x7FFFFFFF, 1);
        EXPECT_EQ(decoder.GetStartLoc(), int64_t{0x7FFFFFFF} * 1000);
    }
    {
        SCOPED_TRACE("MemFree acts for the last user only");
        CBuiltinDecore decoder;
        auto first = std::make_unique<DecoreUser>(decoder);
        ASSERT_EQ(first->Decode(key, true), 1);
        EXPECT_EQ(first->LastPreDecoding1(), 1);
        {
            DecoreUser second(decoder);
            decoder.MemFree(); // two users: nothing is freed
            EXPECT_TRUE(second.Picture().has_value());
            ASSERT_EQ(second.Decode(key, true), 1);
            EXPECT_EQ(second.LastPreDecoding1(), 0); // the sequence header is known already
        }                                            // the second user's teardown frees nothing either
        EXPECT_TRUE(first->Picture().has_value());
        decoder.MemFree(); // the last user: the stores go, the sequence scan runs again
        EXPECT_FALSE(first->Picture().has_value());
        ASSERT_EQ(first->Decode(key, true), 1);
        EXPECT_EQ(first->LastPreDecoding1(), 1);
    }
    {
        SCOPED_TRACE("entries on a stream without pictures fail");
        CBuiltinDecore decoder;
        DecoreUser user(decoder);
        std::vector<uint8_t> noise(3000);
        for (size_t i = 0; i < noise.size(); ++i) {
            noise[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        ASSERT_EQ(decoder.StartMemoryStream(noise.data(), static_cast<int>(noise.size()), 0), 1);
        EXPECT_EQ(decoder.PreDecoding1(1, 0), 0);
        EXPECT_EQ(decoder.PreDecoding2(), -1);
        EXPECT_EQ(decoder.GetHeader(), 0);
        EXPECT_EQ(decoder.DecodePicture(), 0);
        EXPECT_EQ(decoder.GetYUVBuffer(), nullptr);
    }
    {
        SCOPED_TRACE("no entry acts before Initialize");
        CBuiltinDecore decoder;
        EXPECT_EQ(decoder.GetYUVBuffer(), nullptr);
        EXPECT_EQ(decoder.DecodePicture(), 0);
        EXPECT_EQ(decoder.GetPictureWidth(), 0);
    }
}

// Right after a restart the key picture comes out at once; the P picture behind it hands out the
// key picture; the stores' geometry comes from the first sequence header and stays.
TEST(BuiltinDecore, GeometryIsFixedByMemAlloc)
{
    const DecoreTestStream small = MakeDecoreTestStream(176, 144, 2, Encoding(2, 0, 4));
    const DecoreTestStream large = MakeDecoreTestStream(352, 288, 2, Encoding(2, 0, 4));
    if (small.frames.empty() || large.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    ASSERT_EQ(user.Decode(small.frames[0].data, true), 1);
    EXPECT_EQ(decoder.GetPictureWidth(), 176);
    EXPECT_EQ(decoder.GetPictureHeight(), 144);
    EXPECT_EQ(decoder.GetFrameType(), 1);
    // A key frame of another size: decoded into the stores as they are, nothing outside them.
    user.Decode(large.frames[0].data, true);
    EXPECT_EQ(decoder.GetPictureWidth(), 176);
    EXPECT_EQ(decoder.GetPictureHeight(), 144);
    // After the last user's MemFree the next key frame sets the geometry again.
    decoder.MemFree();
    ASSERT_EQ(user.Decode(large.frames[0].data, true), 1);
    EXPECT_EQ(decoder.GetPictureWidth(), 352);
    EXPECT_EQ(decoder.GetPictureHeight(), 288);
}

TEST(BuiltinDecore, GeometryTable)
{
    const struct {
        int width, height, progressive, chroma;
        bool taken;
        int codedWidth, codedHeight, chromaWidth, chromaHeight;
    } cases[] = {
        {720, 576, 0, 1, true, 720, 576, 360, 288},
        {720, 480, 0, 1, true, 720, 480, 360, 240},
        {720, 488, 0, 1, true, 720, 512, 360, 256},
        {720, 488, 1, 1, true, 720, 496, 360, 248},
        {705, 480, 1, 2, true, 720, 480, 360, 480},
        {176, 144, 1, 3, true, 176, 144, 176, 144},
        {4096, 4096, 0, 1, true, 4096, 4096, 2048, 2048},
        {4097, 16, 1, 1, false, 0, 0, 0, 0},
        {16, 4097, 1, 1, false, 0, 0, 0, 0},
        {0, 16, 1, 1, false, 0, 0, 0, 0},
        {16, 16, 1, 0, false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        DecoreGeometry g;
        EXPECT_EQ(ComputeDecoreGeometry(c.width, c.height, c.progressive, c.chroma, &g), c.taken);
        EXPECT_EQ(g.codedWidth, c.codedWidth);
        EXPECT_EQ(g.codedHeight, c.codedHeight);
        EXPECT_EQ(g.chromaWidth, c.chromaWidth);
        EXPECT_EQ(g.chromaHeight, c.chromaHeight);
    }
}

// The 14-bit sizes of the sequence header and its extension are bounded before anything is sized
// from them: a sequence of 8192 x 144 gets no stores and gives no picture.
TEST(BuiltinDecore, OversizedSequenceIsRefused)
{
    DecoreTestStream stream = MakeDecoreTestStream(176, 144, 1, Encoding(1, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    std::vector<uint8_t>& frame = stream.frames[0].data;
    // horizontal_size_extension: bits 7..6 of the sequence extension's third byte -> 2 (8192 + 176).
    bool patched = false;
    for (size_t i = 0; i + 6 < frame.size(); ++i) {
        if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB5 &&
            (frame[i + 4] >> 4) == 1) {
            frame[i + 5] = static_cast<uint8_t>((frame[i + 5] & ~0x01) | 0x01);
            frame[i + 6] = static_cast<uint8_t>(frame[i + 6] & 0x7F);
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    EXPECT_EQ(user.Decode(frame, true), 0);
    EXPECT_EQ(decoder.GetPictureWidth(), 0);
    EXPECT_FALSE(user.Picture().has_value());
}

// A failed allocation of a channel's stores fails the decode and hands out nothing; once the heap
// gives again the next key frame decodes.
TEST(BuiltinDecore, FailedAllocationIsAFailedDecode)
{
    const DecoreTestStream stream = MakeDecoreTestStream(176, 144, 3, Encoding(3, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    SetDecoreAllocationFailureForTests(true);
    EXPECT_EQ(user.Decode(stream.frames[0].data, true), 0);
    EXPECT_FALSE(user.Picture().has_value());
    EXPECT_EQ(user.Decode(stream.frames[1].data, false), 0);
    EXPECT_FALSE(user.Picture().has_value());
    codecs::ResetForTests(); // lets allocations succeed again
    ASSERT_EQ(user.Decode(stream.frames[0].data, true), 1);
    const auto picture = user.Picture();
    ASSERT_TRUE(picture.has_value());
    EXPECT_LE(Compare(*picture, stream.reference[0]).maxAbs, 2);
}

// A stream file: the I picture header is read from the last block of the file, which is the end of
// the range; the picture is not handed out, and the condition holds until a restart.
TEST(BuiltinDecore, FileStreamAndEndOfRange)
{
    const DecoreTestStream stream = MakeDecoreTestStream(176, 144, 2, Encoding(2, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    const std::string path = reelo::test::ScratchPath("decore-frame.m2v");
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::vector<uint8_t>& key = stream.frames[0].data;
        ASSERT_EQ(std::fwrite(key.data(), 1, key.size(), file), key.size());
        std::fclose(file);
    }
    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    EXPECT_GT(decoder.StartStream(path.c_str(), 0), 0);
    EXPECT_EQ(decoder.GetEndLoc(), static_cast<int64_t>(stream.frames[0].data.size()));
    ASSERT_EQ(decoder.PreDecoding1(1, 0), 1);
    decoder.MemAlloc();
    EXPECT_EQ(decoder.PreDecoding2(), 0);
    EXPECT_EQ(decoder.GetFrameType(), 1);
    EXPECT_EQ(decoder.DecodePicture(), 0);
    EXPECT_EQ(decoder.EndStream(), 0);
    // Still pending for a memory stream without a restart; cleared by one.
    EXPECT_EQ(user.Decode(stream.frames[1].data, false), 0);
    ASSERT_EQ(user.Decode(stream.frames[0].data, true), 1);
    EXPECT_TRUE(user.Picture().has_value());
}

// Damaged and cut frames (bytes changed behind the headers, frames cut short) decode or fail
// without any access outside the frame or the stores; a later intact key frame decodes as before.
TEST(BuiltinDecore, DamagedFramesStayInBounds)
{
    struct Source {
        int width, height, count;
        Mpeg2TestEncoding encoding;
    };
    const Source sources[] = {{176, 144, 8, Encoding(8, 2, 6)}, {176, 144, 6, Interlaced422()}};
    for (const Source& source : sources) {
        const DecoreTestStream stream =
            MakeDecoreTestStream(source.width, source.height, source.count, source.encoding);
        if (stream.frames.empty()) {
            GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
        }
        std::mt19937 random(1234);
        for (int round = 0; round < 40; ++round) {
            CBuiltinDecore decoder;
            DecoreUser user(decoder);
            for (size_t i = 0; i < stream.frames.size(); ++i) {
                std::vector<uint8_t> frame = stream.frames[i].data;
                const size_t from = std::min<size_t>(60, frame.size());
                if (round % 4 == 3) {
                    frame.resize(from + random() % (frame.size() - from + 1)); // cut short
                } else {
                    for (int k = 0; k < 1 + round % 5; ++k) {
                        frame[from + random() % (frame.size() - from)] ^=
                            static_cast<uint8_t>(1 + random() % 255);
                    }
                }
                if (user.Decode(frame, stream.frames[i].key) != 0) {
                    const auto picture = user.Picture();
                    ASSERT_TRUE(picture.has_value());
                }
            }
            ASSERT_EQ(user.Decode(stream.frames[0].data, true), 1);
            EXPECT_LE(Compare(*user.Picture(), stream.reference[0]).maxAbs, 2);
        }
    }
}

// chroma_format 4:4:4 (a 4:2:2 stream marked so): twelve blocks a macroblock; decoding garbage but
// never outside the blocks or the stores.
TEST(BuiltinDecore, ChromaFormat444StaysInBounds)
{
    DecoreTestStream stream = MakeDecoreTestStream(176, 144, 4, Interlaced422());
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    for (EncodedPicture& frame : stream.frames) {
        for (size_t i = 0; i + 6 < frame.data.size(); ++i) {
            if (frame.data[i] == 0 && frame.data[i + 1] == 0 && frame.data[i + 2] == 1 &&
                frame.data[i + 3] == 0xB5 && (frame.data[i + 4] >> 4) == 1) {
                frame.data[i + 5] |= 0x06; // chroma_format 3
            }
        }
    }
    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    for (const EncodedPicture& frame : stream.frames) {
        if (user.Decode(frame.data, frame.key) != 0) {
            EXPECT_TRUE(user.Picture().has_value());
        }
    }
    EXPECT_EQ(decoder.GetPictureWidth(), 176);
}

} // namespace

namespace {

// Two objects on two threads at once: each gives what it gives alone (the sanitizer builds see any
// state they share).
TEST(BuiltinDecore, ObjectsOnTwoThreads)
{
    const DecoreStreamPair streams = MakeDecoreStreamPair(12, Encoding(6, 2, 4), Encoding(4, 0, 5));
    if (!streams.encoded) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    std::vector<std::optional<DecorePicture>> firstThreaded;
    std::vector<std::optional<DecorePicture>> secondThreaded;
    std::thread a([&] { firstThreaded = DecodeAll(streams.first); });
    std::thread b([&] { secondThreaded = DecodeAll(streams.second); });
    a.join();
    b.join();
    ASSERT_EQ(firstThreaded.size(), streams.firstAlone.size());
    ASSERT_EQ(secondThreaded.size(), streams.secondAlone.size());
    for (size_t i = 0; i < streams.firstAlone.size(); ++i) {
        ASSERT_TRUE(firstThreaded[i] && streams.firstAlone[i]);
        EXPECT_EQ(firstThreaded[i]->pixels, streams.firstAlone[i]->pixels);
    }
    for (size_t i = 0; i < streams.secondAlone.size(); ++i) {
        ASSERT_TRUE(secondThreaded[i] && streams.secondAlone[i]);
        EXPECT_EQ(secondThreaded[i]->pixels, streams.secondAlone[i]->pixels);
    }
}

// Packed output: every two samples of a row as Y0, Cb, Y1, Cr, the chroma of the row's 4:2:0 row.
TEST(BuiltinDecore, PackedOutputInterleavesThePlanarPicture)
{
    const DecoreTestStream stream = MakeDecoreTestStream(176, 144, 2, Encoding(2, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    const auto planar = DecodeAll(stream);
    CBuiltinDecore decoder;
    DecoreUser user(decoder, 0, 0);
    for (size_t f = 0; f < stream.frames.size(); ++f) {
        ASSERT_EQ(user.Decode(stream.frames[f].data, stream.frames[f].key), 1);
        const unsigned char* packed = decoder.GetYUVBuffer();
        ASSERT_NE(packed, nullptr);
        ASSERT_TRUE(planar[f].has_value());
        const int width = decoder.GetPictureWidth();
        const int height = decoder.GetPictureHeight();
        const uint8_t* y = planar[f]->pixels.data();
        const uint8_t* cr = y + width * height;
        const uint8_t* cb = cr + (width / 2) * (height / 2);
        int mismatches = 0;
        for (int row = 0; row < height; ++row) {
            for (int x = 0; x < width; x += 2) {
                const unsigned char* p = packed + (static_cast<size_t>(row) * width + x) * 2;
                const size_t c = static_cast<size_t>(row / 2) * (width / 2) + x / 2;
                mismatches += p[0] != y[row * width + x] || p[1] != cb[c] || p[2] != y[row * width + x + 1] ||
                              p[3] != cr[c];
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

// A field picture in a progressive sequence (an odd number of macroblock rows) is not decoded: a
// frame whose picture coding extension marks a top field gives no picture, and the frame picture
// after it decodes as before.
TEST(BuiltinDecore, FieldPicturesGiveNoPicture)
{
    DecoreTestStream stream = MakeDecoreTestStream(176, 144, 3, Encoding(3, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    std::vector<uint8_t> field = stream.frames[1].data;
    bool patched = false;
    for (size_t i = 0; i + 7 < field.size(); ++i) {
        if (field[i] == 0 && field[i + 1] == 0 && field[i + 2] == 1 && field[i + 3] == 0xB5 &&
            (field[i + 4] >> 4) == 8) {
            field[i + 6] = static_cast<uint8_t>((field[i + 6] & ~0x03) | 0x01); // picture_structure 1
            patched = true;
        }
    }
    ASSERT_TRUE(patched);
    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    ASSERT_EQ(user.Decode(stream.frames[0].data, true), 1);
    const auto key = user.Picture();
    EXPECT_EQ(user.Decode(field, false), 0);
    ASSERT_TRUE(user.Picture().has_value());
    EXPECT_EQ(user.Picture()->pixels, key->pixels); // still the picture handed out before
    ASSERT_EQ(user.Decode(stream.frames[0].data, true), 1);
    EXPECT_EQ(user.Picture()->pixels, key->pixels);
}

} // namespace

namespace {

size_t FindStartCode(const std::vector<uint8_t>& bytes, uint8_t code)
{
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == code) {
            return i;
        }
    }
    return bytes.size();
}

// A frame whose data ends before its picture does gives no picture: cut inside the PES header,
// inside the picture header, or right before the first slice; the whole frame decodes.
TEST(BuiltinDecore, FramesEndingBeforeTheirPictureFail)
{
    const DecoreTestStream stream = MakeDecoreTestStream(176, 144, 2, Encoding(2, 0, 4));
    if (stream.frames.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg2video encoder is not available";
    }
    for (const size_t index : {size_t{0}, size_t{1}}) {
        const std::vector<uint8_t>& frame = stream.frames[index].data;
        const size_t picture = FindStartCode(frame, 0x00);
        const size_t slice = FindStartCode(frame, 0x01);
        ASSERT_LT(slice, frame.size());
        const struct {
            size_t length;
            int result;
        } cuts[] = {{6, 0}, {picture + 6, 0}, {slice, 0}, {frame.size(), 1}};
        for (const auto& cut : cuts) {
            SCOPED_TRACE("frame " + std::to_string(index) + " cut at " + std::to_string(cut.length));
            CBuiltinDecore decoder;
            DecoreUser user(decoder);
            if (index == 1) {
                ASSERT_EQ(user.Decode(stream.frames[0].data, true), 1);
            }
            const std::vector<uint8_t> part(frame.begin(),
                                            frame.begin() + static_cast<std::ptrdiff_t>(cut.length));
            EXPECT_EQ(user.Decode(part, stream.frames[index].key), cut.result);
        }
    }
}

} // namespace

namespace {

using reelo::test::MakeDecoreWriterStream;
using reelo::test::Mpeg2Frame;
using reelo::test::Mpeg2WriterFrame;
using reelo::test::Mpeg2WriterStream;

// A group in coding order (display order I B B P B B P), the I frame's second field of
// secondIType (a P second field with the first motion type), P and B pictures with the two motion
// types given in turn.
std::vector<Mpeg2WriterFrame> DecoreFieldGroup(bool fields, int secondIType, int firstMotion,
                                               int secondMotion)
{
    return reelo::test::Mpeg2FieldGroup(fields, firstMotion, secondMotion, firstMotion, secondIType);
}

// Which coded frame each stored frame hands out (-1: none yet) when the decoder class calls the
// entries: a key frame restarts (output count 0; a pending first field stays pending only for its
// own second field); a stored frame with a first
// field only hands out what the one before did; a whole frame hands out, after a restart, itself
// (an I or P frame) or the latest reference frame (a B frame), later a B frame itself and an I or
// P frame the reference frame decoded before it.
std::vector<int> DecoreFieldExpectedOutputs(const reelo::test::DecoreTestStream& stream,
                                            const std::vector<Mpeg2WriterFrame>& frames)
{
    std::vector<int> out;
    int count = 0;
    int latest = -1;
    int pending = -1;
    int last = -1;
    for (size_t i = 0; i < stream.frames.size(); ++i) {
        const int frame = stream.codedFrame[i];
        if (stream.frames[i].key) {
            count = 0;
            pending = pending == frame ? pending : -1;
        }
        const bool lastPart = i + 1 == stream.frames.size() || stream.codedFrame[i + 1] != frame;
        const bool firstPart = i == 0 || stream.codedFrame[i - 1] != frame;
        if (!lastPart || (!firstPart && pending != frame)) {
            // A first field (or a second field whose first field a restart dropped).
            pending = lastPart ? -1 : frame;
            out.push_back(last);
            continue;
        }
        pending = -1;
        if (frames[static_cast<size_t>(frame)].codingType == 3) {
            last = count > 0 ? frame : latest;
        } else {
            last = count > 0 ? latest : frame;
            latest = frame;
        }
        ++count;
        out.push_back(last);
    }
    return out;
}

struct DecoreFieldCase {
    const char* name;
    Mpeg2WriterStream stream;
    std::vector<Mpeg2WriterFrame> frames;
    bool split; // each field picture in a stored frame of its own
};

std::vector<DecoreFieldCase> DecoreFieldCases()
{
    auto stream = [](int chromaFormat, bool topFieldFirst, uint32_t seed) {
        Mpeg2WriterStream s;
        s.chromaFormat = chromaFormat;
        s.topFieldFirst = topFieldFirst;
        s.seed = seed;
        return s;
    };
    return {
        {"fields in one stored frame, field and 16x8 motion, top first", stream(1, true, 31),
         DecoreFieldGroup(true, 0, 1, 2), false},
        {"fields in one stored frame, dual prime, bottom first", stream(1, false, 32),
         DecoreFieldGroup(true, 0, 3, 1), false},
        {"fields in one stored frame, 4:2:2", stream(2, true, 33), DecoreFieldGroup(true, 0, 2, 3), false},
        {"fields in stored frames of their own, I and P fields, top first", stream(1, true, 34),
         DecoreFieldGroup(true, 2, 1, 2), true},
        {"fields in stored frames of their own, dual prime, bottom first", stream(1, false, 35),
         DecoreFieldGroup(true, 2, 3, 2), true},
        {"fields in stored frames of their own, I and I fields", stream(1, true, 36),
         DecoreFieldGroup(true, 0, 2, 1), true},
        {"field and frame pictures mixed, fields of their own",
         stream(1, true, 37),
         {Mpeg2Frame(true, 1, 1, 0, 2), Mpeg2Frame(false, 2, 1, 3), Mpeg2Frame(true, 3, 2, 1),
          Mpeg2Frame(false, 3, 3, 2), Mpeg2Frame(true, 2, 3, 6), Mpeg2Frame(false, 3, 1, 4),
          Mpeg2Frame(true, 3, 1, 5)},
         true},
    };
}

// Streams of field pictures (and field and frame pictures mixed) from our writer, as stored frames,
// decoded in the decoder class's order: each frame is handed out once both its fields are decoded,
// with one picture of delay; intra frames within max |diff| 2 and 99% equal to libavcodec's
// decode, all others at 45 dB or more.
TEST(BuiltinDecore, FieldPicturesPairIntoFrames)
{
    for (const DecoreFieldCase& c : DecoreFieldCases()) {
        SCOPED_TRACE(c.name);
        const reelo::test::DecoreTestStream stream = MakeDecoreWriterStream(c.stream, c.frames, c.split);
        ASSERT_FALSE(stream.frames.empty()) << "libavcodec did not decode the stream";
        const std::vector<int> expected = DecoreFieldExpectedOutputs(stream, c.frames);
        CBuiltinDecore decoder;
        DecoreUser user(decoder);
        for (size_t i = 0; i < stream.frames.size(); ++i) {
            SCOPED_TRACE("stored frame " + std::to_string(i));
            ASSERT_EQ(user.Decode(stream.frames[i].data, stream.frames[i].key), 1);
            const std::optional<DecorePicture> picture = user.Picture();
            const int index = expected[i];
            ASSERT_EQ(picture.has_value(), index >= 0);
            if (index < 0) {
                continue;
            }
            EXPECT_EQ(picture->width, c.stream.width);
            EXPECT_EQ(picture->height, c.stream.height);
            const Mpeg2WriterFrame& frame = c.frames[static_cast<size_t>(index)];
            const Difference d = Compare(*picture, stream.reference[static_cast<size_t>(index)]);
            const bool intra = frame.codingType == 1 && (!frame.fieldPictures || frame.secondFieldType == 0 ||
                                                         frame.secondFieldType == 1);
            if (intra) {
                EXPECT_LE(d.maxAbs, 2);
                EXPECT_GE(d.equalFraction, 0.99);
            } else {
                EXPECT_GE(d.psnr, 45.0);
            }
        }
    }
}

// Fields that do not continue a pending first field begin a frame of their own and hand nothing out:
// a field of the same parity, one of the other parity with another temporal_reference; a frame
// picture ends the pairing. Fields are given as stored frames of their own, none as a key frame
// but the first (no restart in between).
TEST(BuiltinDecore, LoneFieldsAreNotPaired)
{
    Mpeg2WriterStream writer;
    writer.seed = 41;
    // Stored frames: 0 I top and 1 P bottom (temporal_reference 0), 2 P top and 3 P bottom
    // (temporal_reference 1), 4 a P frame picture.
    const std::vector<Mpeg2WriterFrame> frames = {Mpeg2Frame(true, 1, 1, 0, 2), Mpeg2Frame(true, 2, 1, 1),
                                                  Mpeg2Frame(false, 2, 2, 2)};
    const reelo::test::DecoreTestStream stream = MakeDecoreWriterStream(writer, frames, true);
    ASSERT_EQ(stream.frames.size(), 5u);
    const struct {
        const char* name;
        std::vector<int> calls;
        std::vector<int> handedOut; // per call: -1 nothing, -2 a picture, else the coded frame it shows
    } cases[] = {
        {"whole pairs", {0, 1, 2, 3, 4}, {-1, 0, 0, 0, 1}},
        {"other parity, other temporal_reference", {0, 3, 4}, {-1, -1, -2}},
        {"the same parity twice, then the other", {0, 0, 1}, {-1, -1, 0}},
        {"a frame picture after a first field, then a second field alone", {0, 4, 1}, {-1, -2, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CBuiltinDecore decoder;
        DecoreUser user(decoder);
        for (size_t i = 0; i < c.calls.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i));
            const size_t stored = static_cast<size_t>(c.calls[i]);
            ASSERT_EQ(user.Decode(stream.frames[stored].data, i == 0), 1);
            const std::optional<DecorePicture> picture = user.Picture();
            ASSERT_EQ(picture.has_value(), c.handedOut[i] != -1);
            if (c.handedOut[i] >= 0) {
                EXPECT_GE(Compare(*picture, stream.reference[static_cast<size_t>(c.handedOut[i])]).psnr,
                          45.0);
            }
        }
    }
}

// A slice whose first macroblock_address_increment is no code word ends the picture: the slices
// before it are decoded, the rows from it on keep what the store held (luma 16 in fresh stores),
// and the picture is handed out.
TEST(BuiltinDecore, BadFirstIncrementEndsThePicture)
{
    Mpeg2WriterStream writer;
    writer.seed = 42;
    const reelo::test::DecoreTestStream stream =
        MakeDecoreWriterStream(writer, {Mpeg2Frame(false, 1, 0, 0)}, false);
    ASSERT_EQ(stream.frames.size(), 1u);
    std::vector<uint8_t> damaged = stream.frames[0].data;
    std::vector<size_t> slices;
    for (size_t i = 0; i + 3 < damaged.size(); ++i) {
        if (damaged[i] == 0 && damaged[i + 1] == 0 && damaged[i + 2] == 1 && damaged[i + 3] >= 0x01 &&
            damaged[i + 3] <= 0xAF) {
            slices.push_back(i);
        }
    }
    ASSERT_EQ(slices.size(), 8u);
    // quantiser_scale_code and extra_bit_slice kept, then ten zero bits.
    damaged[slices[3] + 4] &= 0xF8;
    damaged[slices[3] + 5] = 0x00;
    damaged[slices[3] + 6] = 0xFF;

    CBuiltinDecore decoder;
    DecoreUser user(decoder);
    ASSERT_EQ(user.Decode(stream.frames[0].data, true), 1);
    const DecorePicture clean = *user.Picture();
    CBuiltinDecore damagedDecoder;
    DecoreUser damagedUser(damagedDecoder);
    ASSERT_EQ(damagedUser.Decode(damaged, true), 1);
    const std::optional<DecorePicture> picture = damagedUser.Picture();
    ASSERT_TRUE(picture.has_value());
    const size_t rowBytes = static_cast<size_t>(picture->width) * 16;
    for (int row = 0; row < picture->height / 16; ++row) {
        SCOPED_TRACE("macroblock row " + std::to_string(row));
        const auto begin = picture->pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes);
        const std::vector<uint8_t> ours(begin, begin + static_cast<std::ptrdiff_t>(rowBytes));
        if (row < 3) {
            const auto cleanBegin = clean.pixels.begin() + static_cast<std::ptrdiff_t>(row * rowBytes);
            EXPECT_TRUE(std::equal(ours.begin(), ours.end(), cleanBegin));
        } else {
            EXPECT_EQ(ours, std::vector<uint8_t>(rowBytes, 16));
        }
    }
}

} // namespace
