#include "decode/mpeg_audio_codec.h"
#include "tests/support/mpeg_audio_clips.h"
#include "tests/support/mpeg_stream_writers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using reelo::test::DecodeMp2WithLibavcodec;
using reelo::test::EncodeRecorderMp2;
using reelo::test::kNoTimeStamp;
using reelo::test::kRecorderMp2FrameLength;
using reelo::test::kRecorderMp2FramePcmBytes;
using reelo::test::kVideoPesHeaderSize;
using reelo::test::MakePesPacket;
using reelo::test::PackAudioPes;

constexpr size_t kFrame = kRecorderMp2FrameLength;
constexpr size_t kPcm = kRecorderMp2FramePcmBytes;

// The recorders' elementary stream of frameCount frames, once per run.
const std::vector<BYTE>& RecorderStream()
{
    static const std::vector<BYTE> stream = EncodeRecorderMp2(24);
    return stream;
}

// Bytes in a heap block of exactly their size, so that the sanitizer catches any read behind them.
struct ExactBuffer {
    explicit ExactBuffer(const std::vector<BYTE>& bytes)
        : size(bytes.size()), data(std::make_unique<BYTE[]>(std::max<size_t>(bytes.size(), 1)))
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    size_t size;
    std::unique_ptr<BYTE[]> data;
};

std::vector<BYTE> Slice(const std::vector<BYTE>& bytes, size_t from, size_t count)
{
    return std::vector<BYTE>(bytes.begin() + static_cast<long>(from),
                             bytes.begin() + static_cast<long>(from + count));
}

// Decodes clipLength bytes of data (all of data readable, the rest being the following data) into a
// destination of capacity bytes; returns the PCM.
std::vector<BYTE> ConvertClip(CMpegAudioCodec& codec, const std::vector<BYTE>& data, size_t clipLength,
                              size_t capacity = 5292000, WAVEFORMATEX* format = nullptr)
{
    ExactBuffer source(data);
    std::vector<BYTE> pcm(capacity);
    const DWORD written =
        codec.Convert(source.data.get(), static_cast<DWORD>(clipLength), nullptr, pcm.data(),
                      static_cast<DWORD>(capacity), format, static_cast<DWORD>(data.size()));
    EXPECT_LE(written, capacity);
    pcm.resize(written);
    return pcm;
}

// The largest difference between our PCM and libavcodec's samples from sample offset on. The two
// decoders round their synthesis differently: samples agree within 1 LSB, not exactly.
int MaxDifference(const std::vector<BYTE>& pcm, const std::vector<int16_t>& reference, size_t offset = 0)
{
    const size_t samples = pcm.size() / 2;
    EXPECT_LE(offset + samples, reference.size());
    int worst = 0;
    for (size_t i = 0; i < samples && offset + i < reference.size(); ++i) {
        int16_t ours = 0;
        std::memcpy(&ours, pcm.data() + 2 * i, 2);
        worst = std::max(worst, std::abs(ours - reference[offset + i]));
    }
    return worst;
}

class MpegAudioCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (RecorderStream().empty()) {
            GTEST_SKIP() << "libavcodec has no mp2 encoder";
        }
        ASSERT_EQ(RecorderStream().size() % kFrame, 0u);
    }
    const std::vector<BYTE>& Stream() const { return RecorderStream(); }
    size_t FrameCount() const { return Stream().size() / kFrame; }
};

TEST_F(MpegAudioCodecTest, EncodedFramesHaveTheRecorderForm)
{
    for (size_t at = 0; at < Stream().size(); at += kFrame) {
        const CMpegAudioHeader header = CMpegAudioHeader::FromBytes(Stream().data() + at);
        ASSERT_TRUE(header.IsRecorderFormat())
            << "frame at " << at << " word " << std::hex << header.GetWord();
        ASSERT_EQ(header.GetFrameLength(), 576);
    }
}

TEST_F(MpegAudioCodecTest, DecodesAClipOfPacketsLikeLibavcodec)
{
    const std::vector<BYTE> clip = PackAudioPes(Stream(), 1000, 90000);
    CMpegAudioCodec codec;
    WAVEFORMATEX format{};
    const std::vector<BYTE> pcm = ConvertClip(codec, clip, clip.size(), 5292000, &format);
    EXPECT_EQ(pcm.size(), FrameCount() * kPcm);
    EXPECT_EQ(codec.GetCurrentFrameLength(), 576u);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 192000u);

    const std::vector<int16_t> reference = DecodeMp2WithLibavcodec(Stream());
    ASSERT_EQ(reference.size() * 2, pcm.size());
    EXPECT_LE(MaxDifference(pcm, reference), 1);
}

TEST_F(MpegAudioCodecTest, StraddlingLastFrameIsDecodedWholeAndNothingOfTheNextClip)
{
    // Packets of 1000 payload bytes: the first clip of 5 packets ends 5000 bytes in, inside the
    // ninth frame (8 x 576 = 4608); the next clip follows in the same buffer.
    const size_t payload = 1000;
    const std::vector<BYTE> all = PackAudioPes(Stream(), payload);
    const size_t packet = payload + kVideoPesHeaderSize;
    const size_t firstClip = 5 * packet;
    const size_t framesInFirst = (5 * payload + kFrame - 1) / kFrame; // 9
    const std::vector<int16_t> reference = DecodeMp2WithLibavcodec(Stream());

    CMpegAudioCodec codec;
    const std::vector<BYTE> first = ConvertClip(codec, all, firstClip);
    EXPECT_EQ(first.size(), framesInFirst * kPcm);
    EXPECT_LE(MaxDifference(first, reference), 1);

    // The next clip starts inside a frame: it decodes from its first whole frame to the end, and the
    // two clips together give every frame once.
    const std::vector<BYTE> rest = Slice(all, firstClip, all.size() - firstClip);
    const std::vector<BYTE> second = ConvertClip(codec, rest, rest.size());
    EXPECT_EQ(second.size(), (FrameCount() - framesInFirst) * kPcm);
    EXPECT_LE(MaxDifference(second, reference, first.size() / 2), 1);
}

TEST_F(MpegAudioCodecTest, StraddlingPacketAddsNoMoreThanItsPayload)
{
    // The first clip ends inside frame 1 (1000 bytes of frames); the following packet carries just
    // the 152 bytes that complete it, and another packet follows. Nothing of that next packet may be
    // taken for frame data: the completed frame is the last one gathered, and is decoded.
    const std::vector<BYTE> firstClip = PackAudioPes(Slice(Stream(), 0, 1000), 1000);
    std::vector<BYTE> data = firstClip;
    const std::vector<BYTE> completing = PackAudioPes(Slice(Stream(), 1000, 2 * kFrame - 1000), 2000);
    const std::vector<BYTE> next = PackAudioPes(Slice(Stream(), 3 * kFrame, kFrame), 2000);
    data.insert(data.end(), completing.begin(), completing.end());
    data.insert(data.end(), next.begin(), next.end());

    CMpegAudioCodec codec;
    const std::vector<BYTE> pcm = ConvertClip(codec, data, firstClip.size());
    EXPECT_EQ(pcm.size(), 2 * kPcm);
    EXPECT_LE(MaxDifference(pcm, DecodeMp2WithLibavcodec(Stream())), 1);
}

TEST_F(MpegAudioCodecTest, FollowingPacketCutByTheBufferEndIsNotReadPastIt)
{
    // The buffer ends 50 bytes into the payload of the packet behind the clip, whose length field
    // claims far more: the straddling frame stays incomplete and is not decoded.
    const std::vector<BYTE> firstClip = PackAudioPes(Slice(Stream(), 0, 1000), 1000);
    std::vector<BYTE> data = firstClip;
    const std::vector<BYTE> following = PackAudioPes(Slice(Stream(), 1000, 1000), 1000);
    data.insert(data.end(), following.begin(), following.begin() + kVideoPesHeaderSize + 50);

    CMpegAudioCodec codec;
    EXPECT_EQ(ConvertClip(codec, data, firstClip.size()).size(), kPcm);
}

TEST_F(MpegAudioCodecTest, FrameWithoutTheNextHeaderOneFrameLaterIsSkipped)
{
    // Seven stray bytes behind frame 1: frame 0 is confirmed by frame 1's header, but the next frame
    // start found from there lies 7 bytes late, so the search moves on by 4 and neither frame 0 nor
    // frame 1 (whose next header is not one frame length away) is decoded.
    std::vector<BYTE> elementary = Slice(Stream(), 0, 2 * kFrame);
    const BYTE stray[7] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
    elementary.insert(elementary.end(), stray, stray + 7);
    const std::vector<BYTE> tail = Slice(Stream(), 2 * kFrame, Stream().size() - 2 * kFrame);
    elementary.insert(elementary.end(), tail.begin(), tail.end());
    const std::vector<BYTE> clip = PackAudioPes(elementary, 1500);

    CMpegAudioCodec codec;
    const std::vector<BYTE> pcm = ConvertClip(codec, clip, clip.size());
    EXPECT_EQ(pcm.size(), (FrameCount() - 2) * kPcm);
    // The decoder met frame 2 first, as libavcodec does when given the stream from there.
    EXPECT_LE(MaxDifference(pcm, DecodeMp2WithLibavcodec(tail)), 1);
}

TEST_F(MpegAudioCodecTest, PacketsOfLength10Or2048ContributeNothing)
{
    const std::vector<BYTE> plain = PackAudioPes(Slice(Stream(), 0, 8 * kFrame), 1152);
    CMpegAudioCodec plainCodec;
    const std::vector<BYTE> expected = ConvertClip(plainCodec, plain, plain.size());
    ASSERT_EQ(expected.size(), 8 * kPcm);

    // An empty packet (length 10) and one of length 2048 holding frames 8.. of the stream, between
    // the packets of frames 0-3 and 4-7.
    const std::vector<BYTE> front = PackAudioPes(Slice(Stream(), 0, 4 * kFrame), 1152);
    const std::vector<BYTE> back = PackAudioPes(Slice(Stream(), 4 * kFrame, 4 * kFrame), 1152);
    const std::vector<BYTE> empty = MakePesPacket(0xC0, {}, kNoTimeStamp, false);
    const std::vector<BYTE> large =
        MakePesPacket(0xC0, Slice(Stream(), 8 * kFrame, 2038), kNoTimeStamp, false);
    ASSERT_EQ((empty[4] << 8) | empty[5], 10);
    ASSERT_EQ((large[4] << 8) | large[5], 2048);
    std::vector<BYTE> clip = front;
    clip.insert(clip.end(), empty.begin(), empty.end());
    clip.insert(clip.end(), large.begin(), large.end());
    clip.insert(clip.end(), back.begin(), back.end());

    CMpegAudioCodec codec;
    EXPECT_EQ(ConvertClip(codec, clip, clip.size()), expected);
}

TEST_F(MpegAudioCodecTest, CapacityIsHonouredFrameByFrame)
{
    const std::vector<BYTE> clip = PackAudioPes(Stream(), 1000);
    const struct {
        size_t capacity;
        size_t frames;
    } cases[] = {{0, 0}, {kPcm - 1, 0}, {kPcm, 1}, {3 * kPcm + 100, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capacity);
        CMpegAudioCodec codec;
        ExactBuffer source(clip);
        // An exact-size destination: a write behind it is caught by the sanitizer; guard bytes
        // behind the capacity in an ordinary build.
        std::vector<BYTE> destination(c.capacity + 16, 0xEE);
        const DWORD written = codec.Convert(source.data.get(), static_cast<DWORD>(clip.size()), nullptr,
                                            destination.data(), static_cast<DWORD>(c.capacity), nullptr, 0);
        EXPECT_EQ(written, c.frames * kPcm);
        EXPECT_TRUE(std::all_of(destination.begin() + static_cast<long>(c.capacity), destination.end(),
                                [](BYTE b) { return b == 0xEE; }));
    }
}

TEST_F(MpegAudioCodecTest, FrameLengthIsKeptFromTheFirstHeaderFound)
{
    CMpegAudioCodec codec;
    EXPECT_EQ(codec.GetCurrentFrameLength(), 0u);
    // No audio packet: nothing, and the frame length stays unknown.
    const std::vector<BYTE> video = MakePesPacket(0xE0, Slice(Stream(), 0, 3 * kFrame), kNoTimeStamp, false);
    EXPECT_TRUE(ConvertClip(codec, video, video.size()).empty());
    EXPECT_EQ(codec.GetCurrentFrameLength(), 0u);
    const std::vector<BYTE> clip = PackAudioPes(Slice(Stream(), 0, 4 * kFrame), 1000);
    EXPECT_EQ(ConvertClip(codec, clip, clip.size()).size(), 4 * kPcm);
    EXPECT_EQ(codec.GetCurrentFrameLength(), 576u);
}

TEST(MpegAudioCodec, NullOrEmptyInputGivesNothing)
{
    CMpegAudioCodec codec;
    BYTE destination[16] = {};
    const BYTE source[4] = {0, 0, 1, 0xC0};
    EXPECT_EQ(codec.Convert(nullptr, 100, nullptr, destination, sizeof(destination), nullptr, 0), 0u);
    EXPECT_EQ(codec.Convert(source, 4, nullptr, nullptr, 100, nullptr, 0), 0u);
    EXPECT_EQ(codec.Convert(source, 4, nullptr, destination, sizeof(destination), nullptr, 0), 0u);
    WAVEFORMATEX format{};
    EXPECT_EQ(codec.Convert(source, 0, nullptr, destination, sizeof(destination), &format, 0), 0u);
    EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_PCM);
}

} // namespace
