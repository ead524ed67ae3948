// The searches under the MPEG audio codec: frame headers (FindMpegAudioFrame) and start codes
// (FindStreamStartCode, FindStartCode, MatchStartCode). Every buffer is a heap block of exactly its
// size, so that the sanitizer build catches a read before or behind it.
#include "codecs/mpeg/start_codes.h"
#include "decode/mpeg_audio_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

struct HeapBytes {
    explicit HeapBytes(size_t n) : size(n), data(std::make_unique<BYTE[]>(n))
    {
        std::memset(data.get(), 0, n);
    }
    void Put(size_t at, const BYTE (&header)[4]) { std::memcpy(data.get() + at, header, 4); }
    const BYTE* Begin() const { return data.get(); }
    const BYTE* End() const { return data.get() + size; }
    size_t size;
    std::unique_ptr<BYTE[]> data;
};

constexpr BYTE kRecorderHeader[4] = {0xFF, 0xFC, 0xA4, 0x00};

TEST(MpegAudioFrameSearch, OnlyRecorderFormHeadersStartAFrame)
{
    const struct {
        const char* name;
        BYTE first[4];
        size_t secondAt;
        bool found;
    } cases[] = {
        {"recorder form", {0xFF, 0xFC, 0xA4, 0x00}, 576, true},
        {"padding", {0xFF, 0xFC, 0xA6, 0x00}, 577, false},
        {"single channel", {0xFF, 0xFC, 0xA4, 0xC0}, 576, false},
        {"Layer III", {0xFF, 0xFA, 0xA4, 0x00}, 576, false},
        {"no CRC", {0xFF, 0xFD, 0xA4, 0x00}, 576, false},
        {"44.1 kHz", {0xFF, 0xFC, 0xA0, 0x00}, 576, false},
        {"next header not one frame later", {0xFF, 0xFC, 0xA4, 0x00}, 580, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes bytes(1200);
        std::memcpy(bytes.data.get(), c.first, 4);
        bytes.Put(c.secondAt, kRecorderHeader);
        const BYTE* found = FindMpegAudioFrame(bytes.Begin(), bytes.End());
        if (c.found) {
            EXPECT_EQ(found, bytes.Begin());
        } else {
            // The second header is no frame start either: nothing confirms it.
            EXPECT_EQ(found, nullptr);
        }
    }
}

TEST(MpegAudioFrameSearch, LastHeaderIsConfirmedByThePreviousOneInsideTheBuffer)
{
    HeapBytes bytes(1000);
    bytes.Put(0, kRecorderHeader);
    bytes.Put(576, kRecorderHeader);
    EXPECT_EQ(FindMpegAudioFrame(bytes.Begin(), bytes.End()), bytes.Begin());
    // From 576 on the next header would lie behind the end: the one 576 bytes back confirms it when
    // the buffer reaches back that far...
    EXPECT_EQ(FindMpegAudioFrame(bytes.Begin() + 576, bytes.End(), bytes.Begin()), bytes.Begin() + 576);
    // ...and nothing confirms it when the buffer starts at it.
    EXPECT_EQ(FindMpegAudioFrame(bytes.Begin() + 576, bytes.End()), nullptr);
    EXPECT_EQ(FindMpegAudioFrame(bytes.Begin() + 576, bytes.End(), bytes.Begin() + 1), nullptr);
}

TEST(MpegAudioFrameSearch, StaysInsideTheBuffer)
{
    // A lone header near the end of a short buffer: neither the header one frame later nor the one
    // before may be read.
    for (size_t size : {4u, 5u, 100u, 579u, 580u}) {
        SCOPED_TRACE(size);
        HeapBytes bytes(size);
        bytes.Put(size - 4, kRecorderHeader);
        EXPECT_EQ(FindMpegAudioFrame(bytes.Begin(), bytes.End()), nullptr);
    }
    HeapBytes three(3);
    EXPECT_EQ(FindMpegAudioFrame(three.Begin(), three.End()), nullptr);
    EXPECT_EQ(FindMpegAudioFrame(nullptr, nullptr), nullptr);
    // Exactly one frame and the next header: found.
    HeapBytes exact(580);
    exact.Put(0, kRecorderHeader);
    exact.Put(576, kRecorderHeader);
    EXPECT_EQ(FindMpegAudioFrame(exact.Begin(), exact.End()), exact.Begin());
}

TEST(MpegStartCodeSearch, FindsCodesWhoseFourBytesLieBeforeTheEnd)
{
    const struct {
        const char* name;
        std::vector<BYTE> bytes;
        int streamId; // -1: any code
        int result;
        long position; // offset after the search
    } cases[] = {
        {"at the start", {0x00, 0x00, 0x01, 0xC0, 0x12}, 0xC0, 0x1C0, 4},
        {"behind other bytes", {0xFF, 0x00, 0x00, 0x00, 0x01, 0xC0}, 0xC0, 0x1C0, 6},
        {"other stream skipped", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x01, 0xC0}, 0xC0, 0x1C0, 8},
        {"other stream only", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00}, 0xC0, -1, 0},
        {"code byte behind the end", {0xAA, 0x00, 0x00, 0x01}, 0xC0, -1, 0},
        {"prefix cut at the end", {0xAA, 0xBB, 0x00, 0x00}, -1, -1, 0},
        {"any code", {0x47, 0x00, 0x00, 0x01, 0xBA, 0x44}, -1, 0x1BA, 5},
        {"any code, first of two", {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x01, 0xC0}, -1, 0x1E0, 4},
        {"empty", {}, -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeapBytes bytes(c.bytes.size() + (c.bytes.empty() ? 1 : 0));
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.data.get());
        const BYTE* end = bytes.Begin() + c.bytes.size();
        const BYTE* position = bytes.Begin();
        const int result =
            c.streamId < 0 ? FindStartCode(&position, end) : FindStreamStartCode(&position, end, c.streamId);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(position - bytes.Begin(), c.position);
    }
}

TEST(MpegStartCodeSearch, SuccessiveSearchesWalkThePackets)
{
    const std::vector<BYTE> stream = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x01, 0xC0};
    HeapBytes bytes(stream.size());
    std::copy(stream.begin(), stream.end(), bytes.data.get());
    const BYTE* position = bytes.Begin();
    int found = 0;
    while (FindStreamStartCode(&position, bytes.End(), 0xC0) == 0x1C0) {
        ++found;
    }
    EXPECT_EQ(found, 3);
    EXPECT_EQ(position, bytes.End());
    const BYTE* unchanged = bytes.Begin();
    EXPECT_EQ(FindStreamStartCode(&unchanged, bytes.End(), 0x1C0), -1); // not a code byte
    EXPECT_EQ(unchanged, bytes.Begin());
}

TEST(MpegStartCodeSearch, MatchStartCodeComparesBigEndian)
{
    const BYTE pack[4] = {0x00, 0x00, 0x01, 0xBA};
    EXPECT_TRUE(MatchStartCode(pack, kMpegPackStartCode));
    EXPECT_FALSE(MatchStartCode(pack, 0xBA010000u));
    EXPECT_FALSE(MatchStartCode(pack, kMpegVideoPesStartCode));
}

} // namespace
