/*
 * Checks how codec types map to decoder classes, how CVideoDecoderFactory keeps or replaces its
 * decoder as frames arrive, what happens when a decoder constructor throws, and the CVideoDecoder
 * base defaults and stored-frame checks. The fixture swaps every registered class for a fake
 * creator through RegisterVideoDecoderClass and restores the saved creators afterwards. The fakes
 * log each construction and destruction into g_events, keep the last creation parameters in
 * g_lastParams, and throw when a flag asks them to. The expected event lists therefore show the
 * order in which the factory destroys and creates decoders.
 */
#include "decode/video_decoder.h"

#include "platform/mfc/exceptions.h"
#include "tests/support/codec_frame_headers.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

using reelo::test::TaggedStoredFrame;

// What the fake classes were asked to do, in order: "+Class" for a construction, "-Class" for a
// destruction.
std::vector<std::string> g_events;
// The parameters handed to the most recent fake creation, thrown or not.
VideoDecoderCreateParams g_lastParams{};
// When set, the next fake creation throws an MFC memory exception or std::bad_alloc instead of
// returning a decoder.
bool g_throwMfc = false;
bool g_throwStd = false;

const char* FactoryClassName(VideoDecoderClass c)
{
    // Indexed by the enum value, so this order must match VideoDecoderClass and kFactoryFakes.
    static const char* names[] = {"Decore",   "Mjp", "Mpeg4",  "Jpeg",  "TiledJpeg",
                                  "Jpeg2000", "Hik", "FFmpeg", "MpegPs"};
    return names[static_cast<int>(c)];
}

class FactoryFakeDecoder : public CVideoDecoder {
public:
    FactoryFakeDecoder(VideoDecoderClass c, int codecType) : CVideoDecoder(codecType), m_class(c)
    {
        g_events.push_back(std::string("+") + FactoryClassName(c));
    }
    ~FactoryFakeDecoder() override { g_events.push_back(std::string("-") + FactoryClassName(m_class)); }

    VideoDecoderClass m_class;
};

template <VideoDecoderClass C>
std::unique_ptr<CVideoDecoder> CreateFactoryFake(const VideoDecoderCreateParams& params)
{
    // The parameters are recorded before any throw, so a failed creation still shows it was called
    // with them.
    g_lastParams = params;
    if (g_throwMfc) {
        // MFC exceptions are thrown by pointer, the form MFC handlers catch.
        throw new CMemoryException();
    }
    if (g_throwStd) {
        throw std::bad_alloc();
    }
    // As the FFmpeg class does, report type 8 whatever the FFmpeg codec.
    return std::make_unique<FactoryFakeDecoder>(C, C == VideoDecoderClass::FFmpeg ? 8 : params.codecType);
}

// Slot i must hold the creator for class i, since SetUp registers kFactoryFakes[i] for class i.
constexpr std::array<VideoDecoderCreator, kVideoDecoderClassCount> kFactoryFakes = {
    CreateFactoryFake<VideoDecoderClass::Decore>,    CreateFactoryFake<VideoDecoderClass::Mjp>,
    CreateFactoryFake<VideoDecoderClass::Mpeg4>,     CreateFactoryFake<VideoDecoderClass::Jpeg>,
    CreateFactoryFake<VideoDecoderClass::TiledJpeg>, CreateFactoryFake<VideoDecoderClass::Jpeg2000>,
    CreateFactoryFake<VideoDecoderClass::Hik>,       CreateFactoryFake<VideoDecoderClass::FFmpeg>,
    CreateFactoryFake<VideoDecoderClass::MpegPs>,
};

// Installs the fake classes (or none) for one test and puts the real registrations back afterwards.
class VideoDecoderFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < kVideoDecoderClassCount; ++i) {
            // RegisterVideoDecoderClass returns the creator it replaces; these are saved and put
            // back in TearDown.
            m_saved[i] = RegisterVideoDecoderClass(static_cast<VideoDecoderClass>(i), kFactoryFakes[i]);
        }
        g_events.clear();
        g_throwMfc = g_throwStd = false;
    }
    void TearDown() override
    {
        for (int i = 0; i < kVideoDecoderClassCount; ++i) {
            RegisterVideoDecoderClass(static_cast<VideoDecoderClass>(i), m_saved[i]);
        }
    }
    static void UnregisterAll()
    {
        for (int i = 0; i < kVideoDecoderClassCount; ++i) {
            // A null creator leaves a class with no way to build a decoder.
            RegisterVideoDecoderClass(static_cast<VideoDecoderClass>(i), nullptr);
        }
    }

    std::array<VideoDecoderCreator, kVideoDecoderClassCount> m_saved{};
};

std::vector<BYTE> RawFrame(BYTE streamId)
{
    // An MPEG start code prefix with the given stream id, followed by four zero bytes.
    return {0, 0, 1, streamId, 0, 0, 0, 0};
}

TEST_F(VideoDecoderFactoryTest, EveryCodecTypeMapsToItsClass)
{
    struct Case {
        int type;
        bool tiled;
        const char* created; // null: no decoder
        int ffmpegCodec;
    };
    // Types 2 to 12 each reach a class; 0, 1, 13 and -1 reach none and run no creator. Types 8, 9,
    // 11 and 12 all go to FFmpeg, each with its own ffmpegCodec.
    const Case cases[] = {
        {0, false, nullptr, 0},    {1, false, nullptr, 0},
        {2, false, "Decore", 0},   {3, false, "Mjp", 0},
        {4, false, "Mpeg4", 0},    {5, false, "Jpeg", 0},
        {5, true, "TiledJpeg", 0}, {6, false, "Jpeg2000", 0},
        {7, false, "Hik", 0},      {8, false, "FFmpeg", 28},
        {9, false, "FFmpeg", 28},  {10, false, "MpegPs", 0},
        {11, false, "FFmpeg", 5},  {12, false, "FFmpeg", 0x48323635},
        {13, false, nullptr, 0},   {-1, false, nullptr, 0},
        {8, true, "FFmpeg", 28}, // the tiled flag only matters for JPEG
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        g_events.clear();
        g_lastParams = {};
        // The 7 is the JPEG fast-decompress value, expected in the parameters only for type 5.
        auto decoder = CreateVideoDecoder(c.type, c.tiled, 7);
        if (c.created == nullptr) {
            EXPECT_EQ(decoder, nullptr);
            EXPECT_TRUE(g_events.empty());
            continue;
        }
        ASSERT_NE(decoder, nullptr);
        // Exactly one construction happens and no destruction.
        EXPECT_EQ(g_events, std::vector<std::string>{std::string("+") + c.created});
        EXPECT_EQ(g_lastParams.codecType, c.type);
        EXPECT_EQ(g_lastParams.ffmpegCodec, c.ffmpegCodec);
        EXPECT_EQ(g_lastParams.jpegFastDecompress, c.type == 5 ? 7 : 0); // handed to the JPEG classes only
    }
}

TEST_F(VideoDecoderFactoryTest, UnregisteredClassesYieldNoDecoder)
{
    UnregisterAll();
    for (int type = 0; type <= 13; ++type) {
        EXPECT_EQ(CreateVideoDecoder(type, FALSE, 0), nullptr) << type;
    }
    // The type is still recorded, so a run of such frames does not retry each time.
    CVideoDecoderFactory factory;
    const auto frame = TaggedStoredFrame("264K");
    // The H.264 stored frame still reports type 8 even though no decoder could be made.
    EXPECT_EQ(factory.CreateDecoderForFrame(frame.data(), frame.size(), FALSE, 0), 8);
    EXPECT_EQ(factory.GetDecoder(), nullptr);
    EXPECT_EQ(factory.GetCodecType(), 8);
}

TEST_F(VideoDecoderFactoryTest, DecoderIsKeptWhileTheCodecStays)
{
    struct Step {
        std::vector<BYTE> frame;
        bool tiled;
        int type;                        // returned
        std::vector<std::string> events; // construction and destruction during the step
    };
    // A decoder is kept while the codec type and, for JPEG, the tiled flag stay the same. On any
    // change the old decoder is destroyed before the new one is made, so each step logs "-" before
    // "+". Types 8 and 9 both use FFmpeg, yet the type change alone recreates it, and an unknown
    // codec destroys the old decoder and makes none.
    const std::vector<Step> steps = {
        {TaggedStoredFrame("264K"), false, 8, {"+FFmpeg"}},
        {TaggedStoredFrame("264P"), false, 8, {}},
        {TaggedStoredFrame("IPPK"), false, 9, {"-FFmpeg", "+FFmpeg"}}, // both H.264, types differ
        {TaggedStoredFrame("264P"), false, 8, {"-FFmpeg", "+FFmpeg"}},
        {TaggedStoredFrame("JPEG"), false, 5, {"-FFmpeg", "+Jpeg"}},
        {TaggedStoredFrame("JPEG"), true, 5, {"-Jpeg", "+TiledJpeg"}},
        {TaggedStoredFrame("JPEG"), true, 5, {}}, // a run of tiled frames keeps one decoder
        {TaggedStoredFrame("JPEG"), true, 5, {}},
        {TaggedStoredFrame("JPEG"), false, 5, {"-TiledJpeg", "+Jpeg"}},
        {TaggedStoredFrame("JPEG"), true, 5, {"-Jpeg", "+TiledJpeg"}},
        {RawFrame(0xE0), false, 2, {"-TiledJpeg", "+Decore"}},
        {RawFrame(0xBA), true, 10, {"-Decore", "+MpegPs"}},
        {TaggedStoredFrame("ABCK"), false, 0, {"-MpegPs"}}, // unknown codec: nothing decodes it
        {TaggedStoredFrame("ABCK"), false, 0, {}},
        {TaggedStoredFrame("MP4I"), false, 4, {"+Mpeg4"}},
    };
    CVideoDecoderFactory factory;
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        g_events.clear();
        const Step& step = steps[i];
        EXPECT_EQ(factory.CreateDecoderForFrame(step.frame.data(), step.frame.size(), step.tiled, 0),
                  step.type);
        EXPECT_EQ(g_events, step.events);
        EXPECT_EQ(factory.GetCodecType(), step.type);
        // The factory holds a decoder exactly when the returned type is nonzero.
        EXPECT_EQ(factory.GetDecoder() != nullptr, step.type != 0);
    }

    // A null frame changes nothing.
    g_events.clear();
    // The return value is the current type, 4.
    EXPECT_EQ(factory.CreateDecoderForFrame(nullptr, 0, FALSE, 0), 4);
    EXPECT_TRUE(g_events.empty());

    // Reset destroys the decoder and sets the type back to 0.
    factory.Reset();
    EXPECT_EQ(g_events, std::vector<std::string>{"-Mpeg4"});
    EXPECT_EQ(factory.GetCodecType(), 0);
    EXPECT_EQ(factory.GetDecoder(), nullptr);
}

TEST_F(VideoDecoderFactoryTest, ThrowingConstructorLeavesNoDecoderAndTheOldType)
{
    for (bool mfc : {true, false}) {
        SCOPED_TRACE(mfc);
        CVideoDecoderFactory factory;
        const auto h264 = TaggedStoredFrame("264K");
        ASSERT_EQ(factory.CreateDecoderForFrame(h264.data(), h264.size(), FALSE, 0), 8);
        g_throwMfc = mfc;
        g_throwStd = !mfc;
        g_events.clear();
        const auto jpeg = TaggedStoredFrame("JPEG");
        // The old decoder is already gone when the creation throws, and the type stays at the old
        // 8. The next JPEG frame therefore still differs from the recorded type and tries again.
        EXPECT_EQ(factory.CreateDecoderForFrame(jpeg.data(), jpeg.size(), FALSE, 0), 8);
        EXPECT_EQ(g_events, std::vector<std::string>{"-FFmpeg"});
        EXPECT_EQ(factory.GetDecoder(), nullptr);
        EXPECT_EQ(factory.GetCodecType(), 8);

        // The next frame of the new codec tries again.
        g_throwMfc = g_throwStd = false;
        EXPECT_EQ(factory.CreateDecoderForFrame(jpeg.data(), jpeg.size(), FALSE, 0), 5);
        EXPECT_NE(factory.GetDecoder(), nullptr);
    }
    g_throwStd = true;
    // CreateVideoDecoder catches the exception itself and returns null.
    EXPECT_EQ(CreateVideoDecoder(8, FALSE, 0), nullptr);
}

// A decoder that decodes stored frames the usual way and records what it was handed.
class StoredFrameDecoder : public CVideoDecoder {
public:
    StoredFrameDecoder() : CVideoDecoder(5) {}
    // DecodeStoredFrame checks the buffer before it calls DecodeFrame, so m_calls counts only the
    // frames that passed the checks.
    int Decode(const BYTE* data, int length) override { return DecodeStoredFrame(data, length); }
    int DecodeFrame(const VideoFrameHeader* header, const BYTE* payload) override
    {
        ++m_calls;
        // Copies biSizeImage bytes of payload, the length the header gives.
        m_payload.assign(payload, payload + header->biSizeImage);
        // SetOutputSize fills in the output header's width, height and image size.
        SetOutputSize(header->biWidth, header->biHeight);
        return 1;
    }
    BYTE* GetOutput(BITMAPINFOHEADER** outputHeader) override
    {
        if (outputHeader != nullptr) {
            *outputHeader = &m_outputHeader;
        }
        return m_payload.data();
    }

    int m_calls = 0;
    std::vector<BYTE> m_payload;
};

// Overrides nothing, so the base class's defaults are what it shows.
class BaseOnlyDecoder : public CVideoDecoder {
public:
    BaseOnlyDecoder() : CVideoDecoder(3) {}
};

TEST(VideoDecoderTest, BaseClassDefaultsAndOutputHeader)
{
    BaseOnlyDecoder base;
    BYTE data[48] = {};
    EXPECT_EQ(base.Decode(data, 48), 0);
    EXPECT_EQ(base.DecodeFrame(reinterpret_cast<VideoFrameHeader*>(data), data + 40), 0);
    BITMAPINFOHEADER* header = reinterpret_cast<BITMAPINFOHEADER*>(1);
    // Only the return value is checked; the pointer starts at a non-null dummy.
    EXPECT_EQ(base.GetOutput(&header), nullptr);
    EXPECT_EQ(base.GetCodecType(), 3);

    StoredFrameDecoder decoder;
    header = nullptr;
    decoder.GetOutput(&header);
    ASSERT_NE(header, nullptr);
    // The output header starts as a 40-byte YV12 header with three planes, 12 bits per pixel and
    // no size until SetOutputSize.
    EXPECT_EQ(header->biSize, 40u);
    EXPECT_EQ(header->biPlanes, 3);
    EXPECT_EQ(header->biBitCount, 12);
    EXPECT_EQ(header->biCompression, MAKEFOURCC('Y', 'V', '1', '2'));
    EXPECT_EQ(header->biWidth, 0);
    EXPECT_EQ(header->biSizeImage, 0u);
}

TEST(VideoDecoderTest, StoredFramesAreCheckedBeforeDecoding)
{
    // Frames at an odd offset, as they lie in a read buffer.
    std::vector<BYTE> buffer(1 + 40 + 6, 0);
    VideoFrameHeader header = reelo::test::StoredFrameHeader(64, 48, MAKEFOURCC('J', 'P', 'E', 'G'), 6);
    std::memcpy(buffer.data() + 1, &header, sizeof(header));
    const BYTE payload[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(buffer.data() + 41, payload, sizeof(payload));

    StoredFrameDecoder decoder;
    EXPECT_EQ(decoder.Decode(buffer.data() + 1, 46), 1);
    EXPECT_EQ(decoder.m_payload, std::vector<BYTE>(payload, payload + 6));
    BITMAPINFOHEADER* output = nullptr;
    decoder.GetOutput(&output);
    EXPECT_EQ(output->biWidth, 64);
    EXPECT_EQ(output->biHeight, 48);
    // The YV12 size is 64 * 48 * 3 / 2 = 4608 bytes.
    EXPECT_EQ(output->biSizeImage, 64u * 48 * 3 / 2);

    // Payload length beyond the buffer, header cut short, null data: DecodeFrame is never reached.
    EXPECT_EQ(decoder.Decode(buffer.data() + 1, 45), 0);
    EXPECT_EQ(decoder.Decode(buffer.data() + 1, 39), 0);
    EXPECT_EQ(decoder.Decode(nullptr, 46), 0);
    EXPECT_EQ(decoder.Decode(buffer.data() + 1, -5), 0);
    // Only the first, whole frame reached DecodeFrame.
    EXPECT_EQ(decoder.m_calls, 1);
}

} // namespace
