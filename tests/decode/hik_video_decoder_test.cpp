/*
 * Tests CHikVideoDecoder, which takes HIK stored frames and drives a CHikDecoderApi through its
 * handle calls: create a handle from a key frame's stream header, feed data, fetch one picture,
 * destroy the handle. Key frames ("HIKK") carry the stream header ahead of their H.264 data, and
 * predicted frames ("HIKP") carry data only. With the built-in functions, each picture is compared
 * byte for byte with what libavcodec decodes from the same encoded sequence. With FakeHik
 * installed in place of the interface, call counters check handle reuse, the retry on a full
 * buffer, output clearing on failure, and length checks.
 */
#include "decode/ffmpeg_binding.h"
#include "decode/hik_h264_binding.h"
#include "decode/hik_video_decoder.h"
#include "decode/video_decoder.h"
#include "tests/support/encoded_streams.h"
#include "tests/support/ffmpeg_install_environment.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using reelo::test::DecodeWithLibavcodec;
using reelo::test::EncodedPicture;
using reelo::test::EncodeTestSequence;
using reelo::test::MakeStoredFrame;
using reelo::test::TestCodec;

namespace {

REELO_TEST_USES_FFMPEG_INSTALLATION();

// Builds a zeroed header of kHikStreamHeaderSize bytes with the "IMKH" tag, a 1 at byte 4 and the
// variant at byte 8. A key frame with a different variant makes the decoder replace its handle, as
// HandleFollowsTheStreamHeader shows with variants 1 and 2.
std::vector<uint8_t> StreamHeader(uint8_t variant)
{
    std::vector<uint8_t> header(kHikStreamHeaderSize, 0);
    std::memcpy(header.data(), "IMKH", 4);
    header[4] = 1;
    header[8] = variant;
    return header;
}

// HIK stored frames of an H.264 sequence: the stream header in front of each key picture.
std::vector<std::vector<uint8_t>> HikFrames(const std::vector<EncodedPicture>& pictures, int width,
                                            int height, uint8_t headerVariant = 1)
{
    std::vector<std::vector<uint8_t>> frames;
    for (const EncodedPicture& picture : pictures) {
        std::vector<uint8_t> payload;
        // Only key pictures get the header; predicted pictures hold nothing but their encoded
        // data.
        if (picture.key) {
            payload = StreamHeader(headerVariant);
        }
        payload.insert(payload.end(), picture.data.begin(), picture.data.end());
        frames.push_back(MakeStoredFrame(picture.key ? "HIKK" : "HIKP", width, height, payload));
    }
    return frames;
}

// An H.264 sequence of `count` pictures as HIK stored frames, and the pictures libavcodec decodes
// from it; both empty without an H.264 encoder.
struct HikSequence {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<std::optional<reelo::test::Yv12Picture>> reference;
};

HikSequence EncodeHikSequence(int width, int height, int count)
{
    HikSequence sequence;
    const std::vector<EncodedPicture> pictures =
        EncodeTestSequence(TestCodec::H264, width, height, count, 10);
    // An empty result means no H.264 encoder, so frames and reference stay empty and the tests
    // skip.
    if (!pictures.empty()) {
        sequence.reference = DecodeWithLibavcodec(TestCodec::H264, pictures);
        sequence.frames = HikFrames(pictures, width, height);
    }
    return sequence;
}

// Returns Decode's result, which the tests expect to be 1 when a picture came out and 0 on any
// failure.
int FeedHik(CHikVideoDecoder& decoder, const std::vector<uint8_t>& frame)
{
    return decoder.Decode(frame.data(), static_cast<int>(frame.size()));
}

TEST(HikDecoderTest, BuiltInDecoderMatchesLibavcodec)
{
    ASSERT_NE(GetFFmpegApi(), nullptr);
    ASSERT_EQ(GetHikDecoderApi().m_available, 1);
    // A null module with the interface available means the built-in functions stand in for the
    // vendor library.
    ASSERT_EQ(GetHikDecoderApi().m_module, nullptr) << "no vendor library here: the built-in functions serve";
    const auto [frames, reference] = EncodeHikSequence(176, 144, 20);
    if (frames.empty()) {
        GTEST_SKIP() << "no H.264 encoder";
    }

    CHikVideoDecoder decoder;
    EXPECT_EQ(decoder.GetCodecType(), kCodecTypeHik);
    HK_STD_HANDLE firstHandle = nullptr;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(reference[i].has_value());
        ASSERT_EQ(FeedHik(decoder, frames[i]), 1) << "frame " << i;
        if (i == 0) {
            firstHandle = decoder.GetHandle();
        }
        BITMAPINFOHEADER* header = nullptr;
        const BYTE* output = decoder.GetOutput(&header);
        ASSERT_NE(output, nullptr);
        ASSERT_EQ(header->biWidth, 176);
        ASSERT_EQ(header->biHeight, 144);
        // 176 * 144 * 3 / 2 = 38016 bytes: a full luma plane plus two quarter-size chroma planes.
        ASSERT_EQ(header->biSizeImage, 176u * 144u * 3u / 2u);
        ASSERT_EQ(std::memcmp(output, reference[i]->pixels.data(), reference[i]->pixels.size()), 0)
            << "picture " << i;
    }
    // Every key frame repeats the variant 1 header, so no frame after the first should open a new
    // handle.
    EXPECT_EQ(decoder.GetHandle(), firstHandle) << "the same stream header keeps the handle";
}

TEST(HikDecoderTest, SmallPicturesHaveTheirBottomRowsBlanked)
{
    ASSERT_NE(GetFFmpegApi(), nullptr);
    const auto [frames, reference] = EncodeHikSequence(176, 128, 3);
    if (frames.empty()) {
        GTEST_SKIP() << "no H.264 encoder";
    }
    CHikVideoDecoder decoder;
    for (size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(FeedHik(decoder, frames[i]), 1);
        const BYTE* output = decoder.GetOutput(nullptr);
        const std::vector<uint8_t>& expected = reference[i]->pixels;
        // At 176x128 the decoder keeps rows 0 to 119 as decoded and blanks rows 120 to 127: luma
        // goes to 0 and chroma to 128.
        EXPECT_EQ(std::memcmp(output, expected.data(), 176 * 120), 0) << "rows above 120 untouched";
        for (int offset = 176 * 120; offset < 176 * 128; ++offset) {
            ASSERT_EQ(output[offset], 0) << "luma byte " << offset;
        }
        for (int plane = 0; plane < 2; ++plane) {
            // Each chroma plane is 88x64 bytes, following the 22528-byte luma plane; its first 60
            // rows must match and rows 60 to 63 are blanked.
            const int start = 176 * 128 + plane * 88 * 64;
            EXPECT_EQ(std::memcmp(output + start, expected.data() + start, 88 * 60), 0);
            for (int offset = start + 88 * 60; offset < start + 88 * 64; ++offset) {
                ASSERT_EQ(output[offset], 128) << "chroma byte " << offset;
            }
        }
    }
}

// A recording stand-in for the vendor interface.
struct FakeHik {
    static inline int creates = 0;
    static inline int destroys = 0;
    static inline int inputs = 0;
    static inline int frameCalls = 0;
    static inline bool createFails = false;
    static inline std::vector<BOOL> inputResults; // consumed one per call; TRUE when empty
    static inline DWORD inputError = 0;
    static inline bool frameFails = false;
    static inline DWORD frameWidth = 16;
    static inline DWORD frameHeight = 16;
    static inline std::vector<BYTE> picture;
    static inline std::vector<uint8_t> lastInput;
    // Only its address matters: it is the handle the fake hands out.
    static inline int handleValue = 0;

    static void Reset()
    {
        creates = destroys = inputs = frameCalls = 0;
        createFails = frameFails = false;
        inputResults.clear();
        inputError = 0;
        frameWidth = frameHeight = 16;
        lastInput.clear();
    }

    static void Install(CHikDecoderApi& api)
    {
        api.HK_STD_CreateHandle = [](const BYTE*, DWORD length, DWORD bufferSize,
                                     HK_STD_HANDLE* handle) -> BOOL {
            // The decoder must pass the 40-byte stream header and a 0x100000-byte buffer size; any
            // other value fails the current test.
            EXPECT_EQ(length, 40u);
            EXPECT_EQ(bufferSize, 0x100000u);
            if (createFails) {
                return FALSE;
            }
            ++creates;
            *handle = &handleValue;
            return TRUE;
        };
        api.HK_STD_InputData = [](HK_STD_HANDLE, const BYTE* data, DWORD length) -> BOOL {
            ++inputs;
            lastInput.assign(data, data + length);
            if (inputResults.empty()) {
                return TRUE;
            }
            BOOL result = inputResults.front();
            inputResults.erase(inputResults.begin());
            return result;
        };
        api.HK_STD_GetOneFrame = [](HK_STD_HANDLE, HK_STD_FRAME_OUT* out) -> BOOL {
            ++frameCalls;
            std::memset(out, 0, sizeof(*out));
            if (frameFails) {
                return FALSE;
            }
            // With the default 16x16 size this makes a 384-byte picture of 0x77, the size the
            // success cases check.
            picture.assign(frameWidth * frameHeight * 3 / 2, 0x77);
            out->pBuffer = picture.data();
            out->nWidth = frameWidth;
            out->nHeight = frameHeight;
            out->nSize = static_cast<DWORD>(picture.size());
            return TRUE;
        };
        api.HK_STD_DestroyHandle = [](HK_STD_HANDLE) { ++destroys; };
        // The error is given both through the out parameter and as the return value, so either
        // form of the decoder's check sees it.
        api.HK_STD_GetLastError = [](HK_STD_HANDLE, DWORD* code) -> DWORD {
            *code = inputError;
            return inputError;
        };
        api.m_available = 1;
    }
};

class HikDecoderFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeHik::Reset();
        FakeHik::Install(m_api);
    }
    // Clears availability so a later test's api does not stay marked usable.
    void TearDown() override { m_api.m_available = 0; }

    // A 352x288 key frame: stream header of the given variant followed by dataLength bytes of
    // 0xAB.
    std::vector<uint8_t> Key(uint8_t variant, size_t dataLength = 100)
    {
        std::vector<uint8_t> payload = StreamHeader(variant);
        payload.resize(payload.size() + dataLength, 0xAB);
        return MakeStoredFrame("HIKK", 352, 288, payload);
    }
    static std::vector<uint8_t> Predicted(size_t dataLength = 100)
    {
        return MakeStoredFrame("HIKP", 352, 288, std::vector<uint8_t>(dataLength, 0xCD));
    }

    CHikDecoderApi m_api;
};

TEST_F(HikDecoderFakeTest, HandleFollowsTheStreamHeader)
{
    CHikVideoDecoder decoder(&m_api);
    EXPECT_EQ(FeedHik(decoder, Key(1)), 1);
    // Only the bytes after the stream header reach InputData.
    EXPECT_EQ(FakeHik::lastInput, std::vector<uint8_t>(100, 0xAB)) << "the stream header is not fed";
    EXPECT_EQ(FeedHik(decoder, Predicted()), 1);
    EXPECT_EQ(FakeHik::lastInput, std::vector<uint8_t>(100, 0xCD)) << "predicted frames are fed whole";
    EXPECT_EQ(FeedHik(decoder, Key(1)), 1);
    EXPECT_EQ(FakeHik::creates, 1);
    // A new variant destroys the old handle before creating the second one, giving two creates and
    // one destroy.
    EXPECT_EQ(FeedHik(decoder, Key(2)), 1);
    EXPECT_EQ(FakeHik::creates, 2);
    EXPECT_EQ(FakeHik::destroys, 1);
}

TEST_F(HikDecoderFakeTest, FullBufferTakesOnePictureOutAndRetriesOnce)
{
    struct Case {
        std::vector<BOOL> inputResults;
        DWORD error;
        int expectedResult;
        int expectedInputs;
        int expectedFrameCalls;
    };
    // On a full buffer the decoder fetches one picture to make room and feeds again once. Case
    // one: the retry is accepted, so two inputs and two frame calls. Case two: the retry is
    // refused too, so it fails after one frame call. Case three: any other error fails at once.
    const Case cases[] = {
        {{FALSE}, kHikErrorBufferFull, 1, 2, 2},        // retried, then the picture of this frame
        {{FALSE, FALSE}, kHikErrorBufferFull, 0, 2, 1}, // refused again: failure
        {{FALSE}, kHikErrorDecode, 0, 1, 0},            // any other error: no retry
    };
    for (const Case& c : cases) {
        FakeHik::Reset();
        CHikVideoDecoder decoder(&m_api);
        FakeHik::inputResults = c.inputResults;
        FakeHik::inputError = c.error;
        EXPECT_EQ(FeedHik(decoder, Key(1)), c.expectedResult);
        EXPECT_EQ(FakeHik::inputs, c.expectedInputs);
        EXPECT_EQ(FakeHik::frameCalls, c.expectedFrameCalls);
        BITMAPINFOHEADER* header = nullptr;
        BYTE* output = decoder.GetOutput(&header);
        // GetOutput still fills the header on failure, with zero width and size beside a null
        // buffer.
        if (c.expectedResult == 0) {
            EXPECT_EQ(output, nullptr);
            EXPECT_EQ(header->biWidth, 0);
            EXPECT_EQ(header->biSizeImage, 0u);
        } else {
            EXPECT_NE(output, nullptr);
            EXPECT_EQ(header->biWidth, 16);
            EXPECT_EQ(header->biSizeImage, 384u);
        }
    }
}

TEST_F(HikDecoderFakeTest, FailuresClearTheOutput)
{
    CHikVideoDecoder decoder(&m_api);
    ASSERT_EQ(FeedHik(decoder, Key(1)), 1);
    // The predicted frame is fed, but no picture comes out, so the previous picture must not
    // remain as output.
    FakeHik::frameFails = true;
    EXPECT_EQ(FeedHik(decoder, Predicted()), 0);
    BITMAPINFOHEADER* header = nullptr;
    EXPECT_EQ(decoder.GetOutput(&header), nullptr);
    EXPECT_EQ(header->biWidth, 0);
    EXPECT_EQ(header->biHeight, 0);

    // A handle that cannot be made: nothing is fed.
    FakeHik::Reset();
    FakeHik::createFails = true;
    CHikVideoDecoder other(&m_api);
    EXPECT_EQ(FeedHik(other, Key(3)), 0);
    EXPECT_EQ(other.GetHandle(), nullptr);
    EXPECT_EQ(FakeHik::inputs, 0);
}

TEST_F(HikDecoderFakeTest, NothingIsDecodedBeforeTheFirstKeyFrameOrWithoutTheInterface)
{
    CHikVideoDecoder decoder(&m_api);
    // Predicted data before any key frame has no handle to go to, so it is refused before
    // InputData.
    EXPECT_EQ(FeedHik(decoder, Predicted()), 0);
    EXPECT_EQ(FakeHik::inputs, 0);

    m_api.m_available = 0;
    CHikVideoDecoder unavailable(&m_api);
    EXPECT_EQ(FeedHik(unavailable, Key(1)), 0);
    EXPECT_EQ(FakeHik::creates, 0);
}

TEST_F(HikDecoderFakeTest, ShortOrTruncatedFramesFailBeforeAnyCopy)
{
    CHikVideoDecoder decoder(&m_api);
    // A key frame too short to hold its stream header.
    std::vector<uint8_t> shortKey = MakeStoredFrame("HIKK", 352, 288, std::vector<uint8_t>(39, 1));
    EXPECT_EQ(FeedHik(decoder, shortKey), 0);
    EXPECT_EQ(FakeHik::creates, 0);
    EXPECT_EQ(FakeHik::inputs, 0);

    // Headers that claim more bytes than the buffer holds.
    std::vector<uint8_t> key = Key(1);
    // Lengths shorter than the stored frame claims are refused before any handle is created.
    EXPECT_EQ(decoder.Decode(key.data(), static_cast<int>(key.size()) - 1), 0);
    EXPECT_EQ(decoder.Decode(key.data(), 20), 0);
    EXPECT_EQ(FakeHik::creates, 0);

    // A key frame that is only its stream header opens the handle but has no data to feed.
    std::vector<uint8_t> headerOnly = MakeStoredFrame("HIKK", 352, 288, StreamHeader(1));
    // The fake accepts an empty feed, so this returns 1 with the handle open and an empty last
    // input.
    EXPECT_EQ(FeedHik(decoder, headerOnly), 1) << "the fake accepts empty input";
    EXPECT_TRUE(FakeHik::lastInput.empty());
}

TEST(HikDecoderBuiltinTest, BuiltInFunctionsRefuseBadArguments)
{
    ASSERT_NE(GetFFmpegApi(), nullptr);
    CHikDecoderApi api;
    api.InstallBuiltins();
    // Preset to a non-null value so the check below proves a failed create writes null.
    HK_STD_HANDLE handle = reinterpret_cast<HK_STD_HANDLE>(1);
    BYTE header[40] = {};
    DWORD error = 0;
    EXPECT_FALSE(api.HK_STD_CreateHandle(header, 39, kHikStreamBufferSize, &handle));
    EXPECT_EQ(handle, nullptr);
    // Parameter errors are reported even through a null handle.
    api.HK_STD_GetLastError(nullptr, &error);
    EXPECT_EQ(error, kHikErrorParameter);

    ASSERT_TRUE(api.HK_STD_CreateHandle(header, 40, kHikStreamBufferSize, &handle));
    // Zero-length input is refused as a parameter error.
    EXPECT_FALSE(api.HK_STD_InputData(handle, header, 0));
    EXPECT_EQ(api.HK_STD_GetLastError(handle, &error), kHikErrorParameter);
    HK_STD_FRAME_OUT out;
    EXPECT_FALSE(api.HK_STD_GetOneFrame(handle, &out));
    // Nothing has been fed yet, so there is no frame, and pBuffer is left null.
    EXPECT_EQ(api.HK_STD_GetLastError(handle, &error), kHikErrorNoFrame);
    EXPECT_EQ(out.pBuffer, nullptr);
    // Noise is refused or yields no picture, without harm.
    std::vector<BYTE> noise(2000);
    uint32_t seed = 3;
    for (auto& b : noise) {
        // A fixed-seed linear congruential generator, so the noise is the same on every run; the
        // results below are not checked, and the calls only have to return.
        seed = seed * 1103515245u + 12345u;
        b = static_cast<BYTE>(seed >> 24);
    }
    api.HK_STD_InputData(handle, noise.data(), static_cast<DWORD>(noise.size()));
    api.HK_STD_GetOneFrame(handle, &out);
    api.HK_STD_DestroyHandle(handle);
}

TEST(HikDecoderFactoryTest, FactoryMakesTheHikClass)
{
    // The factory must return the HIK class for kCodecTypeHik, and it must report that same type.
    std::unique_ptr<CVideoDecoder> decoder = CreateVideoDecoder(kCodecTypeHik, FALSE, 0);
    ASSERT_NE(decoder, nullptr);
    EXPECT_NE(dynamic_cast<CHikVideoDecoder*>(decoder.get()), nullptr);
    EXPECT_EQ(decoder->GetCodecType(), kCodecTypeHik);
}

} // namespace
