#include "decode/video_frame_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A stored frame: 40-byte header with the given tag and payload length, then the payload.
std::vector<BYTE> MakeFrame(const char tag[4], DWORD payloadLength, LONG width = 352, LONG height = 240,
                            DWORD headerSize = 40)
{
    std::vector<BYTE> frame(40 + payloadLength, 0xAB);
    VideoFrameHeader header{};
    header.biSize = headerSize;
    header.biWidth = width;
    header.biHeight = height;
    header.biCompression = MAKEFOURCC(tag[0], tag[1], tag[2], tag[3]);
    header.biSizeImage = payloadLength;
    std::memcpy(frame.data(), &header, sizeof(header));
    return frame;
}

// Exactly length bytes on the heap, so that AddressSanitizer catches any read behind them.
std::unique_ptr<BYTE[]> ExactCopy(const std::vector<BYTE>& bytes, size_t length)
{
    auto copy = std::make_unique<BYTE[]>(length);
    std::memcpy(copy.get(), bytes.data(), length);
    return copy;
}

struct TagCase {
    BYTE tag[4];
    int type;
    int kind;
};

TEST(VideoFrameHeaderTest, CodecTagsGiveTypeAndKindIndependently)
{
    const TagCase cases[] = {
        {{'M', 'J', 'P', 'G'}, 3, 1},
        {{'M', 'J', 'P', 'P'}, 3, 2},
        {{'M', 'J', 'P', 'B'}, 3, 3},
        {{'M', 'P', '4', 'I'}, 4, 1},
        {{'M', 'P', '4', 'K'}, 4, 5},
        {{'J', 'P', 'E', 'G'}, 5, 1},
        {{'J', '2', 'K', 'K'}, 6, 5},
        {{'H', 'I', 'K', 'P'}, 7, 2},
        {{'2', '6', '4', 'K'}, 8, 5},
        {{'I', 'P', 'P', 'B'}, 9, 3},
        {{'2', '6', '3', 'P'}, 11, 2},
        {{'2', '6', '5', 'K'}, 12, 5},
        {{'2', '6', '5', 'E'}, 12, 6},
        // Unknown codec letters still give a kind, unknown kind letters still give a type.
        {{'X', 'Y', 'Z', 'K'}, 0, 5},
        {{'2', '6', '4', 'X'}, 8, 0},
        {{'2', '6', '4', 'A'}, 8, 0},
        {{'2', '6', '4', 'Q'}, 8, 0},
        {{'2', '6', '4', 0}, 8, 0},
        // The kind letter is a signed byte: 'G' + 0x80 is no 'G'.
        {{'2', '6', '4', 0xC7}, 8, 0},
        {{'2', '6', '4', 0xCB}, 8, 0},
        // Letter case matters.
        {{'m', 'j', 'p', 'g'}, 0, 0},
        {{'2', '6', '6', 'K'}, 0, 5},
    };
    for (const TagCase& c : cases) {
        SCOPED_TRACE(std::string(reinterpret_cast<const char*>(c.tag), 4));
        const auto frame = MakeFrame(reinterpret_cast<const char*>(c.tag), 8);
        int type = -1;
        EXPECT_EQ(ReadFrameCodecTag(frame.data(), &type, frame.size()), c.kind);
        EXPECT_EQ(type, c.type);
        // A bare header (default length) reads the same, and the type pointer may be null.
        EXPECT_EQ(ReadFrameCodecTag(frame.data(), nullptr), c.kind);
    }
}

// A raw MPEG frame: the four-byte start code, then a picture start code at offset pictureAt.
std::vector<BYTE> MakeMpegFrame(DWORD startCode, int pictureAt, int codingType, size_t size = 300)
{
    std::vector<BYTE> frame(size, 0x11);
    frame[0] = 0;
    frame[1] = 0;
    frame[2] = 1;
    frame[3] = static_cast<BYTE>(startCode);
    if (pictureAt >= 0) {
        const BYTE picture[] = {0, 0, 1, 0, 0x00, static_cast<BYTE>(codingType << 3)};
        std::memcpy(frame.data() + pictureAt, picture, sizeof(picture));
    }
    return frame;
}

TEST(VideoFrameHeaderTest, RawMpegFramesTakeTheirKindFromThePictureHeader)
{
    struct Case {
        DWORD startCode;
        int pictureAt;
        int codingType;
        int type;
        int kind;
    };
    const Case cases[] = {
        {0xE0, 8, 1, 2, 5},   {0xE0, 12, 2, 2, 2},  {0xBA, 16, 3, 10, 3},
        {0xBA, 16, 4, 10, 0}, {0xE0, -1, 0, 2, 0}, // no picture header at all
        {0xE0, 248, 1, 2, 5}, // the last picture header whose coding type lies in the first 256 bytes
        {0xE0, 252, 1, 2, 0}, {0xE0, 256, 1, 2, 0}, // beyond the probe window
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pictureAt);
        const auto frame = MakeMpegFrame(c.startCode, c.pictureAt, c.codingType);
        int type = -1;
        EXPECT_EQ(ReadFrameCodecTag(frame.data(), &type, frame.size()), c.kind);
        EXPECT_EQ(type, c.type);
    }

    // A short raw frame is probed only as far as its bytes go.
    const auto frame = MakeMpegFrame(0xE0, 8, 1);
    for (size_t length : {size_t{4}, size_t{10}, size_t{14}}) {
        const auto exact = ExactCopy(frame, length);
        int type = -1;
        EXPECT_EQ(ReadFrameCodecTag(exact.get(), &type, length), length >= 14 ? 5 : 0);
        EXPECT_EQ(type, 2);
    }
}

TEST(VideoFrameHeaderTest, ShortOrMissingFramesReadAsUnknown)
{
    int type = -1;
    EXPECT_EQ(ReadFrameCodecTag(nullptr, &type, 100), 0);
    EXPECT_EQ(type, 0);

    const auto frame = MakeFrame("264K", 0);
    for (size_t length : {size_t{0}, size_t{3}, size_t{19}}) {
        const auto exact = ExactCopy(frame, std::max<size_t>(length, 1));
        type = -1;
        EXPECT_EQ(ReadFrameCodecTag(exact.get(), &type, length), 0);
        EXPECT_EQ(type, 0);
    }
    // Twenty bytes hold the whole tag.
    const auto exact = ExactCopy(frame, 20);
    EXPECT_EQ(ReadFrameCodecTag(exact.get(), &type, 20), 5);
    EXPECT_EQ(type, 8);
}

TEST(VideoFrameHeaderTest, StoredFrameLengthIsCheckedAgainstTheBytesPresent)
{
    auto frame = MakeFrame("264K", 100);
    EXPECT_EQ(GetStoredFrameLength(frame.data(), frame.size()), 140u);
    EXPECT_EQ(GetStoredFrameLength(frame.data(), frame.size() + 60), 140u); // more frames may follow
    EXPECT_EQ(GetStoredFrameLength(frame.data(), 139), 0u);                 // payload cut short
    EXPECT_EQ(GetStoredFrameLength(frame.data(), 39), 0u);                  // header cut short
    EXPECT_EQ(GetStoredFrameLength(nullptr, 140), 0u);

    // A payload length near 4 GiB must not wrap around.
    auto huge = MakeFrame("264K", 0);
    reinterpret_cast<VideoFrameHeader*>(huge.data())->biSizeImage = 0xFFFFFFF0u;
    EXPECT_EQ(GetStoredFrameLength(huge.data(), huge.size()), 0u);

    // biSize below 40 would let a reader stand still on a zero-length frame.
    for (DWORD headerSize : {0u, 1u, 39u}) {
        const auto bad = MakeFrame("264K", 0, 352, 240, headerSize);
        EXPECT_EQ(GetStoredFrameLength(bad.data(), bad.size()), 0u) << headerSize;
    }
    // An empty payload is a valid 40-byte frame.
    const auto empty = MakeFrame("264P", 0);
    EXPECT_EQ(GetStoredFrameLength(empty.data(), empty.size()), 40u);

    // Walking a run of frames ends, with a zeroed tail refused rather than looped on.
    std::vector<BYTE> run;
    for (DWORD payload : {0u, 7u, 0u, 33u}) {
        const auto f = MakeFrame("264P", payload);
        run.insert(run.end(), f.begin(), f.end());
    }
    run.resize(run.size() + 50, 0);
    size_t offset = 0;
    int frames = 0;
    while (offset < run.size()) {
        const SIZE_T length = GetStoredFrameLength(run.data() + offset, run.size() - offset);
        if (length == 0) {
            break;
        }
        offset += length;
        ++frames;
    }
    EXPECT_EQ(frames, 4);
    EXPECT_EQ(offset, run.size() - 50);

    VideoFrameHeader header;
    EXPECT_FALSE(ReadVideoFrameHeader(frame.data(), 39, &header));
    EXPECT_EQ(header.biSize, 0u);
    EXPECT_TRUE(ReadVideoFrameHeader(frame.data(), 40, &header));
    EXPECT_EQ(header.biSizeImage, 100u);
}

TEST(VideoFrameHeaderTest, KeyKindsAndNames)
{
    for (int kind = 0; kind <= 7; ++kind) {
        EXPECT_EQ(IsKeyFrameKind(kind) != 0, kind == 1 || kind == 4 || kind == 5) << kind;
    }
    EXPECT_TRUE(IsKeyFrameKind(0x105)); // only the low byte counts
    EXPECT_FALSE(IsKeyFrameKind(0x100));
    EXPECT_FALSE(IsKeyFrameKind(-1));

    const char* names[] = {"Unknown", "MJPEG", "MPEG2", "AZTECH", "MPEG4", "JPEG", "JPEG2K",
                           "H264",    "H264",  "H264",  "SANYO",  "H263",  "H265"};
    for (int type = 0; type <= 12; ++type) {
        EXPECT_STREQ(GetCodecName(type), names[type]) << type;
    }
    EXPECT_STREQ(GetCodecName(13), "Unknown");
    EXPECT_STREQ(GetCodecName(-1), "Unknown");
}

TEST(VideoFrameHeaderTest, TagWriterMatchesItsTableAndReadsBack)
{
    EXPECT_EQ(MakeFrameCodecTag(3, 1), 0x47504A4Du); // "MJPG"
    EXPECT_EQ(MakeFrameCodecTag(4, 5), MAKEFOURCC('M', 'P', '4', 'K'));
    EXPECT_EQ(MakeFrameCodecTag(12, 3), MAKEFOURCC('2', '6', '5', 'B'));
    EXPECT_EQ(MakeFrameCodecTag(9, 2), MAKEFOURCC('I', 'P', 'P', 'P'));

    // Which (type, kind) pairs have a tag: types 3 and 4 tag kinds 1, 2, 3 (and 4 also 5); the
    // stream codecs 7, 8, 9, 11, 12 tag kinds 2, 3, 5; nothing else.
    int written = 0;
    for (int type = -1; type <= 14; ++type) {
        for (int kind = 0; kind <= 7; ++kind) {
            const DWORD tag = MakeFrameCodecTag(type, kind);
            const bool stream = type == 7 || type == 8 || type == 9 || type == 11 || type == 12;
            const bool expected = ((type == 3 || type == 4) && kind >= 1 && kind <= 3) ||
                                  (type == 4 && kind == 5) ||
                                  (stream && (kind == 2 || kind == 3 || kind == 5));
            ASSERT_EQ(tag != 0, expected) << type << "/" << kind;
            if (tag == 0) {
                continue;
            }
            ++written;
            VideoFrameHeader header{};
            header.biSize = 40;
            header.biCompression = tag;
            int readType = -1;
            EXPECT_EQ(ReadFrameCodecTag(&header, &readType), kind);
            EXPECT_EQ(readType, type);
        }
    }
    EXPECT_EQ(written, 3 + 4 + 5 * 3);
}

TEST(VideoFrameHeaderTest, PictureSizeHelpers)
{
    struct SizeCase {
        LONG width;
        LONG height;
        bool valid;
    };
    const SizeCase sizes[] = {{1, 1, true},         {25600, 9600, true}, {25601, 9600, false},
                              {25600, 9601, false}, {0, 240, false},     {352, 0, false},
                              {-352, 240, false},   {352, -240, false},  {352, 240, true}};
    for (const SizeCase& c : sizes) {
        VideoFrameHeader header{};
        header.biWidth = c.width;
        header.biHeight = c.height;
        EXPECT_EQ(IsValidImageSize(&header) != 0, c.valid) << c.width << "x" << c.height;
    }
    EXPECT_FALSE(IsValidImageSize(nullptr));

    struct DisplayCase {
        int width;
        int height;
        int displayHeight;
        int fields;
    };
    const DisplayCase display[] = {
        {704, 240, 480, 2}, {720, 288, 576, 2}, {960, 240, 480, 2}, {704, 480, 480, 1}, {352, 576, 288, 1},
        {360, 480, 240, 1}, {352, 240, 240, 1}, {640, 480, 480, 1}, {960, 576, 576, 1},
    };
    for (const DisplayCase& c : display) {
        EXPECT_EQ(GetDisplayHeight(c.width, c.height), c.displayHeight) << c.width << "x" << c.height;
        VideoFrameHeader header{};
        header.biWidth = c.width;
        header.biHeight = c.height;
        EXPECT_EQ(GetFieldsPerFrame(&header), c.fields) << c.width << "x" << c.height;
    }
    EXPECT_EQ(GetFieldsPerFrame(nullptr), 1);
}

TEST(VideoFrameHeaderTest, H264AndHevcProbes)
{
    struct Case {
        std::vector<BYTE> data;
        int h264;
        int hevc;
    };
    const Case cases[] = {
        {{0, 0, 1, 0x65}, 5, 0},
        {{0, 0, 0, 1, 0x67}, 5, 0},
        {{0, 0, 1, 0x09}, 5, 0},
        {{0, 0, 0, 1, 0x41}, 2, 0},
        {{0, 0, 1, 0x21}, 2, 0},
        {{0, 0, 1, 0x61}, 2, 0},
        {{0, 0, 1, 0x06}, 0, 0},
        {{0, 0, 1, 0x26}, 0, 5},
        {{0, 0, 0, 1, 0x02}, 0, 2},
        {{0xAA, 0xBB, 0, 0, 1, 0x65}, 5, 0}, // start code at offset 2
        {{0, 0xBB, 0, 0, 1, 0x65}, 5, 0},
        {{0, 0, 0xBB, 0, 0, 1, 0x65}, 0, 0}, // zeros first: only offset 0 is looked at
        {{0, 0, 1}, 0, 0},                   // cut before the NAL header
        {{0, 0, 0, 1}, 0, 0},
        {{0xAA, 0xBB, 0, 0, 0, 1}, 0, 0},
        {{0x65}, 0, 0},
    };
    for (const Case& c : cases) {
        const auto exact = ExactCopy(c.data, c.data.size());
        const int length = static_cast<int>(c.data.size());
        EXPECT_EQ(GetH264FrameKind(exact.get(), length), c.h264) << testing::PrintToString(c.data);
        EXPECT_EQ(GetHevcFrameKind(exact.get(), length), c.hevc) << testing::PrintToString(c.data);
    }
    EXPECT_EQ(GetH264FrameKind(nullptr, 10), 0);
}

TEST(VideoFrameHeaderTest, Mpeg4AndH263Probes)
{
    // vop_coding_type in the top two bits of the byte behind 00 00 01 B6.
    const int mpeg4Kinds[] = {5, 2, 3, 0};
    for (int codingType = 0; codingType < 4; ++codingType) {
        const std::vector<BYTE> data = {0x12, 0, 0, 1, 0xB6, static_cast<BYTE>(codingType << 6 | 0x15)};
        const auto exact = ExactCopy(data, data.size());
        EXPECT_EQ(GetMpeg4FrameKind(exact.get(), static_cast<int>(data.size())), mpeg4Kinds[codingType]);
    }
    const std::vector<BYTE> cut = {0, 0, 1, 0xB6};
    const auto exactCut = ExactCopy(cut, cut.size());
    EXPECT_EQ(GetMpeg4FrameKind(exactCut.get(), 4), 0);
    EXPECT_EQ(GetMpeg4FrameKind(nullptr, 0), 0);

    // H.263: byte 4 holds the source format (bits 4..2) and the coding type (bit 1); the extended
    // format 7 carries UFEP in bits 1..0 of byte 4 and bit 7 of byte 5.
    struct Case {
        std::vector<BYTE> data;
        int kind;
    };
    const Case cases[] = {
        {{0, 0, 0x80, 0x02, 2 << 2, 0, 0, 0}, 5},
        {{0, 0, 0x80, 0x02, 2 << 2 | 0x02, 0, 0, 0}, 2},
        {{0, 0, 0x80, 0x02, 7 << 2, 0x80, 0, 1 << 2}, 2},   // UFEP 1, picture type 1 in byte 7
        {{0, 0, 0x80, 0x02, 7 << 2, 0x80, 0, 0}, 5},        // UFEP 1, picture type 0
        {{0, 0, 0x80, 0x02, 7 << 2, 0x80, 0, 7 << 2}, 5},   // UFEP 1, picture type 7
        {{0, 0, 0x80, 0x02, 7 << 2, 0x80, 0, 2 << 2}, 0},   // UFEP 1, picture type 2
        {{0, 0, 0x80, 0x02, 6 << 2, 0x10, 0, 0xFF}, 2},     // UFEP 0, picture type 1 in byte 5
        {{0, 0, 0x80, 0x02, 6 << 2, 0x70, 0, 0}, 5},        // UFEP 0, picture type 7
        {{0, 0, 0x80, 0x02, 7 << 2 | 0x01, 0x00, 0, 0}, 0}, // UFEP 2
        {{0, 0, 0x80, 0x02, 2 << 2, 0, 0}, 0},              // seven bytes are too few
    };
    for (const Case& c : cases) {
        const auto exact = ExactCopy(c.data, c.data.size());
        EXPECT_EQ(GetH263FrameKind(exact.get(), static_cast<int>(c.data.size())), c.kind)
            << testing::PrintToString(c.data);
    }
}

TEST(VideoFrameHeaderTest, StartCodeSearchAndMpeg4Heads)
{
    EXPECT_TRUE(IsMpeg4VoStartCode(0x00));
    EXPECT_TRUE(IsMpeg4VoStartCode(0x1F));
    EXPECT_FALSE(IsMpeg4VoStartCode(0x20));
    EXPECT_TRUE(IsMpeg4VolStartCode(0x20));
    EXPECT_TRUE(IsMpeg4VolStartCode(0x2F));
    EXPECT_FALSE(IsMpeg4VolStartCode(0x30));
    EXPECT_TRUE(IsMpeg4VopStartCode(0xB6));
    EXPECT_FALSE(IsMpeg4VopStartCode(0xB5));

    const std::vector<BYTE> data = {0, 0, 0, 1, 0xB6, 0, 0, 1, 0xB3};
    const auto exact = ExactCopy(data, data.size());
    EXPECT_EQ(FindStartCodeAt(exact.get(), 9, 0xB6), 1);
    EXPECT_EQ(FindStartCodeAt(exact.get(), 9, 0xB3), 5);
    EXPECT_EQ(FindStartCodeAt(exact.get(), 8, 0xB3), -1); // the code byte lies outside
    EXPECT_EQ(FindStartCodePointer(exact.get(), 9, 0xB3), exact.get() + 5);
    EXPECT_EQ(FindStartCodePointer(exact.get(), 9, 0xB0), nullptr);

    // VO 01, VOL 21, 10 VOL bytes, then a VOP start code.
    std::vector<BYTE> head = {0xFF, 0xFF, 0, 0, 1, 0x01, 0, 0, 1, 0x21};
    head.insert(head.end(), 10, 0x5A);
    head.insert(head.end(), {0, 0, 1, 0xB6, 0x10});
    int headerLength = -1;
    EXPECT_EQ(FindMpeg4VolHeader(head.data(), static_cast<int>(head.size()), &headerLength), head.data() + 2);
    EXPECT_EQ(headerLength, 18);

    // VO whose VOL does not carry the same number, and nothing behind the VOL.
    std::vector<BYTE> mismatched = head;
    mismatched[9] = 0x22;
    EXPECT_EQ(FindMpeg4VolHeader(mismatched.data(), static_cast<int>(mismatched.size()), &headerLength),
              nullptr);
    EXPECT_EQ(headerLength, 0);
    const auto noTail = ExactCopy(head, 20);
    EXPECT_EQ(FindMpeg4VolHeader(noTail.get(), 20, &headerLength), nullptr);

    // A head that begins beyond the first 200 bytes is not found.
    std::vector<BYTE> late(200, 0xFF);
    late.insert(late.end(), head.begin() + 2, head.end());
    EXPECT_EQ(FindMpeg4VolHeader(late.data(), static_cast<int>(late.size()), &headerLength), nullptr);

    std::vector<BYTE> ids(head.begin() + 2, head.end());
    SetMpeg4StreamIds(ids.data(), static_cast<int>(ids.size()), 5);
    EXPECT_EQ(ids[3], 0x05);
    EXPECT_EQ(ids[7], 0x25);
    SetMpeg4StreamIds(head.data(), static_cast<int>(head.size()), 5); // does not start with VO: unchanged
    EXPECT_EQ(head[5], 0x01);
}

TEST(VideoFrameHeaderTest, JpegFrameSize)
{
    const std::vector<BYTE> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80};
    int width = 0;
    int height = 0;
    const auto exact = ExactCopy(jpeg, jpeg.size());
    EXPECT_EQ(ReadJpegFrameSize(exact.get(), static_cast<int>(jpeg.size()), &width, &height), 1);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // The size bytes cut off: defaults.
    EXPECT_EQ(ReadJpegFrameSize(exact.get(), 10, &width, &height), 0);
    EXPECT_EQ(width, 352);
    EXPECT_EQ(height, 240);
}

// A video PES packet with a 12-byte header; continuation packets carry FF FF FF in bytes 9..11.
std::vector<BYTE> PesPacketOf(bool continuation, std::vector<BYTE> payload)
{
    std::vector<BYTE> packet = {0, 0, 1, 0xE0, 0, 0, 0x81, 0x80, 0x03, 0x21, 0x22, 0x23};
    if (continuation) {
        packet[9] = packet[10] = packet[11] = 0xFF;
    }
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

TEST(VideoFrameHeaderTest, PesContinuationsAreJoined)
{
    std::vector<BYTE> buffer = {0x77, 0x77}; // junk before the first packet
    for (const auto& packet :
         {PesPacketOf(false, {1, 2, 3}), PesPacketOf(true, {4, 5}), PesPacketOf(true, {6})}) {
        buffer.insert(buffer.end(), packet.begin(), packet.end());
    }
    const int joined = JoinPesContinuations(buffer.data(), static_cast<int>(buffer.size()));
    ASSERT_EQ(joined, 12 + 6);
    std::vector<BYTE> expected = PesPacketOf(false, {1, 2, 3, 4, 5, 6});
    expected[5] = 12; // PES_packet_length: joined length less 6
    EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + joined), expected);

    // A second packet that is not a continuation, or a continuation first: refused, buffer untouched.
    for (const auto& pair : {std::pair{false, false}, std::pair{true, true}}) {
        std::vector<BYTE> bad = PesPacketOf(pair.first, {1, 2});
        const auto second = PesPacketOf(pair.second, {3});
        bad.insert(bad.end(), second.begin(), second.end());
        const auto before = bad;
        EXPECT_EQ(JoinPesContinuations(bad.data(), static_cast<int>(bad.size())), 0);
        EXPECT_EQ(bad, before);
    }
    // A packet shorter than its header, and no packet at all.
    std::vector<BYTE> shortPacket = {0, 0, 1, 0xE0, 0, 0};
    EXPECT_EQ(JoinPesContinuations(shortPacket.data(), 6), 0);
    std::vector<BYTE> none(20, 0x33);
    EXPECT_EQ(JoinPesContinuations(none.data(), 20), 0);
}

} // namespace
