/*
 * Tests CDecoreVideoDecoder, which drives a CDecoreApi. DecoreFakeDecoder binds a library from one
 * set and attaches a DecoreCallRecorder before handing the CDecoreApi to the decoder, so the
 * recorder sees the decoder's own construction calls. The cases check the call order at start-up,
 * for each frame and at teardown; that an exception from the library fails one frame; the bounds
 * on frame length and picture size; the sixteen channel slots; and that built-in decoders are
 * never shared. Two real MPEG-2 feeds, interleaved on one thread or run on two threads, must give
 * the same pictures as each feed decoded alone.
 */
#include "decode/decore_video_decoder.h"

#include "decode/video_frame_header.h"
#include "tests/decode/decore_fake.h"
#include "tests/support/decode_builtin_class_checks.h"
#include "tests/support/frame_payloads.h"
#include "tests/support/mpeg_stream_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using reelo::test::DecoreCallRecorder;
using reelo::test::DecoreLibraryFolder;
using reelo::test::ScopedDecoreLibraryFolder;

// A PES packet holding one (undecodable) picture of the coding type (1 I, 2 P, 3 B).
std::vector<BYTE> DecorePacket(int codingType)
{
    // The picture bytes are never really decoded; only the coding type decides which call path the
    // decoder takes.
    return reelo::test::MakeVideoPesPacket(reelo::test::MakeOpaqueMpegPicture(codingType, 64));
}

// A decoder over the fake MpegDec_0 of a set ("pair" unless said), with a recorder attached before
// the decoder's first call.
struct DecoreFakeDecoder {
    // Declared before the decoder so it is destroyed after it; the library still reports the calls
    // the decoder makes while it is destroyed.
    DecoreCallRecorder recorder; // outlives the decoder
    std::unique_ptr<CDecoreVideoDecoder> decoder;

    explicit DecoreFakeDecoder(int startResult = 1, int preDecoding1Result = 1, int decodeResult = 1,
                               const char* set = "pair")
    {
        // The folder is set only for this constructor, because the library is bound when
        // CDecoreApi is constructed.
        ScopedDecoreLibraryFolder folder(DecoreLibraryFolder(set));
        auto api = std::make_unique<CDecoreApi>();
        // If nothing was bound, Attach fails and the decoder stays null; each test checks for that
        // before going on.
        if (recorder.Attach(*api, startResult, preDecoding1Result, decodeResult)) {
            decoder = std::make_unique<CDecoreVideoDecoder>(std::move(api));
        }
    }
    // Builds the record that StartMemoryStream leaves: the frame length, the decoder's channel
    // slot, and a zeroed tail of padding after the frame.
    std::string Start(int length) const
    {
        return "StartMemoryStream(" + std::to_string(length) + "," +
               std::to_string(decoder->GetChannelSlot()) + ",zero tail)";
    }
};

TEST(DecoreVideoDecoder, StartsTheInterfaceForPlanarOutputOnSixteenChannels)
{
    DecoreFakeDecoder fake;
    ASSERT_NE(fake.decoder, nullptr);
    EXPECT_EQ(fake.decoder->GetCodecType(), kCodecTypeMpeg2);
    // Construction adds a reference, asks for sixteen channels and initializes for planar output,
    // in that order.
    const std::vector<std::string> expected = {"AddRef", "SetUseChannelCount(16)", "Initialize(1)"};
    EXPECT_EQ(fake.recorder.Take(), expected);
}

// The calls of one frame by its kind and the interface's answers.
TEST(DecoreVideoDecoder, CallsTheInterfaceInOrderForEachFrame)
{
    // A PreDecoding1 result of 1 adds MemAlloc before PreDecoding2, while 0 skips it. P and B
    // frames call GetHeader instead. A start result of 0 or -1 stops right after
    // StartMemoryStream, and a decode result of 0 stops right after DecodePicture. Each of these
    // failures returns 0.
    const struct {
        const char* name;
        int codingType;
        int startResult;
        int preDecoding1Result;
        int decodeResult;
        int expectedResult;
        std::vector<std::string> calls; // after StartMemoryStream; "" stands for it
    } cases[] = {
        {"key frame, first sequence header",
         1,
         1,
         1,
         1,
         1,
         {"", "SetRandomAccessbyOffset(0,0)", "PreDecoding1(1,0)", "MemAlloc", "PreDecoding2",
          "DecodePicture", "GetPictureWidth", "GetPictureHeight", "GetYUVBuffer"}},
        {"key frame, stores already made",
         1,
         1,
         0,
         1,
         1,
         {"", "SetRandomAccessbyOffset(0,0)", "PreDecoding1(1,0)", "PreDecoding2", "DecodePicture",
          "GetPictureWidth", "GetPictureHeight", "GetYUVBuffer"}},
        {"P frame",
         2,
         1,
         1,
         1,
         1,
         {"", "SetRandomAccessbyOffset(0,0)", "GetHeader", "DecodePicture", "GetPictureWidth",
          "GetPictureHeight", "GetYUVBuffer"}},
        {"B frame",
         3,
         1,
         1,
         1,
         1,
         {"", "SetRandomAccessbyOffset(0,0)", "GetHeader", "DecodePicture", "GetPictureWidth",
          "GetPictureHeight", "GetYUVBuffer"}},
        {"stream refused", 1, 0, 1, 1, 0, {""}},
        {"stream refused with a negative result", 2, -1, 1, 1, 0, {""}},
        {"picture not decoded",
         2,
         1,
         1,
         0,
         0,
         {"", "SetRandomAccessbyOffset(0,0)", "GetHeader", "DecodePicture"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DecoreFakeDecoder fake(c.startResult, c.preDecoding1Result, c.decodeResult);
        ASSERT_NE(fake.decoder, nullptr);
        // Drops the construction calls so that only this frame's calls are compared.
        fake.recorder.Take();
        const std::vector<BYTE> packet = DecorePacket(c.codingType);
        const int length = static_cast<int>(packet.size());
        EXPECT_EQ(fake.decoder->Decode(packet.data(), length), c.expectedResult);
        std::vector<std::string> expected = c.calls;
        // Fills the placeholder with the start record, which depends on the packet length and the
        // decoder's slot.
        expected[0] = fake.Start(length);
        EXPECT_EQ(fake.recorder.Take(), expected);

        BITMAPINFOHEADER* header = nullptr;
        BYTE* picture = fake.decoder->GetOutput(&header);
        // GetOutput fills in a header even when the frame gave no picture.
        ASSERT_NE(header, nullptr);
        if (c.expectedResult != 0) {
            // The picture was copied as it came out.
            EXPECT_NE(picture, nullptr);
            // The picture was copied while the frame was decoded, so reading the output makes no
            // further library calls.
            EXPECT_TRUE(fake.recorder.Take().empty());
            EXPECT_EQ(header->biWidth, 32);
            EXPECT_EQ(header->biHeight, 16);
            // This is the YV12 size for 32 by 16: 32 × 16 × 3 / 2 = 768 bytes.
            EXPECT_EQ(header->biSizeImage, 32u * 16u * 3u / 2u);
            EXPECT_EQ(header->biCompression, kYV12FourCC);
        } else {
            EXPECT_EQ(picture, nullptr);
        }
    }
}

TEST(DecoreVideoDecoder, LeavesTheInterfaceInOrderAndFreesItsLibrary)
{
    DecoreFakeDecoder fake;
    ASSERT_NE(fake.decoder, nullptr);
    const std::vector<BYTE> packet = DecorePacket(1);
    fake.decoder->Decode(packet.data(), static_cast<int>(packet.size()));
    fake.recorder.Take();
    fake.decoder.reset();
    // Teardown ends the stream, frees memory, deinitializes and drops the reference, in that
    // order, and then the library is unloaded.
    const std::vector<std::string> expected = {"EndStream", "MemFree", "Deinitialize", "RemoveRef"};
    EXPECT_EQ(fake.recorder.Take(), expected);
    EXPECT_FALSE(reelo::test::IsDecoreLibraryLoaded("pair", 0));
}

// An exception out of the library's picture decoding fails the frame and goes no further; the
// next frame decodes.
TEST(DecoreVideoDecoder, TurnsAnExceptionOfTheLibraryIntoAFailedFrame)
{
    // Binds the "throwing" set with a decode result of -1, which makes its DecodePicture throw.
    DecoreFakeDecoder fake(1, 1, -1, "throwing");
    ASSERT_NE(fake.decoder, nullptr);
    ASSERT_EQ(reelo::test::DecoreBinding(*fake.decoder->GetDecoreApi()), "throwing0");
    const std::vector<BYTE> packet = DecorePacket(2);
    int result = -1;
    EXPECT_NO_THROW(result = fake.decoder->Decode(packet.data(), static_cast<int>(packet.size())));
    // The exception does not escape Decode; the frame returns 0 and gives no picture.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fake.decoder->GetOutput(nullptr), nullptr);
    // Attaching again sets the decode result back to 1 and the picture back to 32 by 16, so the
    // next frame can succeed on the same decoder.
    fake.recorder.Attach(*fake.decoder->GetDecoreApi(), 1, 1, 1);
    EXPECT_EQ(fake.decoder->Decode(packet.data(), static_cast<int>(packet.size())), 1);
    EXPECT_NE(fake.decoder->GetOutput(nullptr), nullptr);
}

// Frames without data or beyond the size limit, and pictures of no or an impossible size, fail
// without a picture; frames beyond the limit never reach the interface.
TEST(DecoreVideoDecoder, RefusesFramesAndPicturesOutsideItsBounds)
{
    {
        DecoreFakeDecoder fake;
        ASSERT_NE(fake.decoder, nullptr);
        fake.recorder.Take();
        std::vector<BYTE> huge = DecorePacket(1);
        // This is one byte over kMaxFrameLength. The later two calls pass null data and then zero
        // length.
        huge.resize(static_cast<size_t>(CDecoreVideoDecoder::kMaxFrameLength) + 1, 0);
        EXPECT_EQ(fake.decoder->Decode(huge.data(), static_cast<int>(huge.size())), 0);
        EXPECT_EQ(fake.decoder->Decode(nullptr, 100), 0);
        EXPECT_EQ(fake.decoder->Decode(huge.data(), 0), 0);
        // None of the three frames reached the library.
        EXPECT_TRUE(fake.recorder.Take().empty());
    }
    const struct {
        int width;
        int height;
    } sizes[] = {{0, 16}, {32, 0}, {-16, 16}, {CDecoreVideoDecoder::kMaxPictureSize + 16, 16}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        DecoreFakeDecoder fake;
        ASSERT_NE(fake.decoder, nullptr);
        // The size is set before decoding, so the library reports it right after DecodePicture and
        // the decoder must refuse the picture.
        fake.recorder.SetPicture(size.width, size.height);
        const std::vector<BYTE> packet = DecorePacket(2);
        EXPECT_EQ(fake.decoder->Decode(packet.data(), static_cast<int>(packet.size())), 0);
        EXPECT_EQ(fake.decoder->GetOutput(nullptr), nullptr);
    }
}

// Sixteen decoders hold the sixteen slots; a seventeenth gets none and decodes on channel 0 of an
// interface of its own, and going away it leaves slot 0 to its holder.
TEST(DecoreVideoDecoder, ASeventeenthDecoderTakesNoSlot)
{
    std::vector<std::unique_ptr<CDecoreVideoDecoder>> decoders;
    // No folder is set, so these decoders run on built-in decoders, and they take the slots 0, 1,
    // 2 and so on in the order they are made.
    for (int i = 0; i < CDecoreVideoDecoder::kChannelCount; ++i) {
        decoders.push_back(std::make_unique<CDecoreVideoDecoder>());
        EXPECT_EQ(decoders.back()->GetChannelSlot(), i);
    }
    {
        DecoreFakeDecoder seventeenth;
        ASSERT_NE(seventeenth.decoder, nullptr);
        // All slots are held, so this decoder gets kNoChannelSlot and a CDecoreApi that none of
        // the sixteen share.
        EXPECT_EQ(seventeenth.decoder->GetChannelSlot(), CDecoreVideoDecoder::kNoChannelSlot);
        for (const auto& decoder : decoders) {
            EXPECT_NE(decoder->GetDecoreApi(), seventeenth.decoder->GetDecoreApi());
        }
        seventeenth.recorder.Take();
        const std::vector<BYTE> packet = DecorePacket(2);
        seventeenth.decoder->Decode(packet.data(), static_cast<int>(packet.size()));
        const std::vector<std::string> calls = seventeenth.recorder.Take();
        ASSERT_FALSE(calls.empty());
        // With no slot, the stream is started on channel 0.
        EXPECT_EQ(calls[0], "StartMemoryStream(" + std::to_string(packet.size()) + ",0,zero tail)");
    }
    // Slot 0 is still held by the first decoder.
    EXPECT_EQ(std::make_unique<CDecoreVideoDecoder>()->GetChannelSlot(), CDecoreVideoDecoder::kNoChannelSlot);
    // Freeing slot 4 leaves it as the only free slot, so the next decoder takes it.
    decoders[4].reset();
    EXPECT_EQ(std::make_unique<CDecoreVideoDecoder>()->GetChannelSlot(), 4);
}

TEST(DecoreVideoDecoder, DecodersWithoutALibraryNeverShareABuiltInDecoder)
{
    CDecoreVideoDecoder first;
    CDecoreVideoDecoder second;
    ASSERT_NE(first.GetDecoreApi()->GetBuiltIn(), nullptr);
    ASSERT_NE(second.GetDecoreApi()->GetBuiltIn(), nullptr);
    EXPECT_NE(first.GetDecoreApi()->GetBuiltIn(), second.GetDecoreApi()->GetBuiltIn());
}

TEST(DecoreVideoDecoder, IsTheBuiltInClassForMpeg2Packets)
{
    reelo::test::ExpectOneBuiltInClassMaking<CDecoreVideoDecoder>(VideoDecoderClass::Decore, kCodecTypeMpeg2);
}

// The pictures of a run of packets: empty for a frame that failed or brought no picture.
using DecorePictures = std::vector<std::optional<std::vector<BYTE>>>;

// Returns nullopt when Decode fails or gives no output. Otherwise it copies biSizeImage bytes, so
// later frames cannot change a result already stored.
std::optional<std::vector<BYTE>> DecodeDecorePacket(CDecoreVideoDecoder& decoder,
                                                    const std::vector<BYTE>& packet)
{
    if (decoder.Decode(packet.data(), static_cast<int>(packet.size())) == 0) {
        return std::nullopt;
    }
    BITMAPINFOHEADER* header = nullptr;
    const BYTE* picture = decoder.GetOutput(&header);
    if (picture == nullptr || header == nullptr) {
        return std::nullopt;
    }
    return std::vector<BYTE>(picture, picture + header->biSizeImage);
}

// The result is empty when no packets could be encoded; the constructor below skips the tests on
// that.
std::vector<std::vector<BYTE>> DecorePesStream(int count, int width, int height, int keyInterval, int bFrames)
{
    std::vector<std::vector<BYTE>> packets;
    for (const reelo::test::MpegPicture& picture :
         reelo::test::EncodeMpeg2Pictures(count, width, height, keyInterval, bFrames)) {
        packets.push_back(reelo::test::MakeVideoPesPacket(picture.data));
    }
    return packets;
}

// Two feeds of different picture sizes and structures, and the pictures each gives decoded
// alone.
struct DecoreTwoFeeds {
    std::vector<std::vector<BYTE>> packets[2];
    DecorePictures alone[2];
    std::string skipReason;

    DecoreTwoFeeds()
    {
        // The feeds differ in size (64 × 48 against 96 × 64), key interval (5 against 4) and
        // B-frames (none against two).
        packets[0] = DecorePesStream(10, 64, 48, 5, 0);
        packets[1] = DecorePesStream(10, 96, 64, 4, 2);
        if (packets[0].empty() || packets[1].empty()) {
            skipReason = "libavcodec has no mpeg2video encoder";
            return;
        }
        for (int feed = 0; feed < 2; ++feed) {
            CDecoreVideoDecoder decoder;
            for (const auto& packet : packets[feed]) {
                alone[feed].push_back(DecodeDecorePacket(decoder, packet));
            }
            // The first frame is a key frame, so if it gives no picture, the test is skipped.
            if (!alone[feed][0].has_value()) {
                skipReason = "built-in decoder not available";
                return;
            }
        }
    }

    // Compares frame by frame, including frames that gave no picture.
    void ExpectAsAlone(const DecorePictures (&together)[2]) const
    {
        for (int feed = 0; feed < 2; ++feed) {
            ASSERT_EQ(together[feed].size(), alone[feed].size());
            for (size_t i = 0; i < alone[feed].size(); ++i) {
                EXPECT_EQ(together[feed][i], alone[feed][i]) << "feed " << feed << ", frame " << i;
            }
        }
    }
};

// Two feeds decoding by turns give the pictures each gives alone.
TEST(DecoreVideoDecoder, InterleavedFeedsDecodeAsEachAlone)
{
    const DecoreTwoFeeds feeds;
    if (!feeds.skipReason.empty()) {
        GTEST_SKIP() << feeds.skipReason;
    }
    DecorePictures together[2];
    CDecoreVideoDecoder decoders[2];
    // Runs until the longer feed ends, alternating frames between the two decoders.
    for (size_t i = 0; i < feeds.packets[0].size() || i < feeds.packets[1].size(); ++i) {
        for (int feed = 0; feed < 2; ++feed) {
            if (i < feeds.packets[feed].size()) {
                together[feed].push_back(DecodeDecorePacket(decoders[feed], feeds.packets[feed][i]));
            }
        }
    }
    feeds.ExpectAsAlone(together);
}

// Two feeds decoding at the same time on threads of their own give the pictures each gives alone.
TEST(DecoreVideoDecoder, FeedsOnTwoThreadsDecodeAsEachAlone)
{
    const DecoreTwoFeeds feeds;
    if (!feeds.skipReason.empty()) {
        GTEST_SKIP() << feeds.skipReason;
    }
    DecorePictures together[2];
    {
        std::vector<std::thread> threads;
        for (int feed = 0; feed < 2; ++feed) {
            // Each thread writes only its own feed's results.
            threads.emplace_back([&feeds, &together, feed] {
                // Three rounds each use a fresh decoder and clear the results first, so only the
                // last round is compared.
                for (int round = 0; round < 3; ++round) {
                    CDecoreVideoDecoder decoder;
                    together[feed].clear();
                    for (const auto& packet : feeds.packets[feed]) {
                        together[feed].push_back(DecodeDecorePacket(decoder, packet));
                    }
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    feeds.ExpectAsAlone(together);
}

} // namespace
