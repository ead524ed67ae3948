/*
 * Tests of the program-stream writers and the PES time-stamp reader. They check bytes written
 * against literal arrays and against the test fixtures' pack and PES builders. PsWriterState is
 * carried across calls: the pack header writers count packs in it, and the PES writers keep the
 * first video time there, so later stamps are written relative to it. Each writer returns the
 * number of bytes it wrote, or 0 when the buffer is too small. ReadPesTimeStamps reads stamps back
 * from headers made by the same writers.
 */
#include "decode/program_stream_writers.h"
#include "tests/support/mpeg_stream_writers.h"

#include <gtest/gtest.h>

#include <vector>

using reelo::test::MakePackHeader;
using reelo::test::MakePesPacket;

namespace {

// Copies the first length bytes, so a whole call's output can be compared in one EXPECT_EQ.
std::vector<BYTE> Written(const BYTE* data, DWORD length)
{
    return std::vector<BYTE>(data, data + length);
}

// Only the mpeg2 flag and the two rates are set. Every other field keeps its default.
PsStreamSettings PsSettingsFor(BOOL mpeg2 = TRUE)
{
    PsStreamSettings settings;
    settings.mpeg2 = mpeg2;
    settings.muxRate = 25000;
    settings.rateBound = 25000;
    return settings;
}

TEST(ProgramStreamWriters, PackHeadersCountPacksIn146Ticks)
{
    PsWriterState state;
    BYTE buffer[32] = {};
    // An MPEG-2 pack header is 14 bytes, and the MPEG-1 form further down is 12.
    EXPECT_EQ(WritePsPackHeader(buffer, sizeof(buffer), state, PsSettingsFor()), 14u);
    EXPECT_EQ(Written(buffer, 14), (std::vector<BYTE>{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04,
                                                      0x01, 0x01, 0x86, 0xA3, 0xF8}));
    // SCR 146: '01' 000 1 | 0 | 00000 1 00 | SCR[12..5] = 4 | SCR[4..0] = 10010 1 00 | 0000000 1.
    EXPECT_EQ(WritePsPackHeader(buffer, sizeof(buffer), state, PsSettingsFor()), 14u);
    EXPECT_EQ(Written(buffer, 14), (std::vector<BYTE>{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x04, 0x94,
                                                      0x01, 0x01, 0x86, 0xA3, 0xF8}));
    // The fixtures' own pack writer agrees.
    EXPECT_EQ(Written(buffer, 14), MakePackHeader(146, 0, 25000));
    // Two headers were written into the same state, so the counter is 2.
    EXPECT_EQ(state.packCounter, 2u);

    PsWriterState mpeg1;
    EXPECT_EQ(WritePsPackHeader(buffer, sizeof(buffer), mpeg1, PsSettingsFor(FALSE)), 12u);
    EXPECT_EQ(Written(buffer, 12),
              (std::vector<BYTE>{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0xC3, 0x51}));
    EXPECT_EQ(WritePsPackHeader(buffer, sizeof(buffer), mpeg1, PsSettingsFor(FALSE)), 12u);
    EXPECT_EQ(Written(buffer, 12),
              (std::vector<BYTE>{0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x01, 0x25, 0x80, 0xC3, 0x51}));

    // No room: nothing written, the counter stays.
    BYTE small[13] = {};
    // The state was made with MPEG-1 settings, but these are MPEG-2 settings, which need 14 bytes.
    // A 13-byte buffer is too small, so the writer returns 0 and does not touch the counter.
    EXPECT_EQ(WritePsPackHeader(small, sizeof(small), mpeg1, PsSettingsFor()), 0u);
    EXPECT_EQ(mpeg1.packCounter, 2u);
}

TEST(ProgramStreamWriters, SystemHeaderBoundsAndStreamEntries)
{
    const struct {
        const char* name;
        BOOL constrained;
        BYTE streamId;
        BYTE audioByte;
        BYTE videoByte;
    } cases[] = {
        {"unconstrained", FALSE, 0xE0, 0x04, 0xE1},
        {"constrained video", TRUE, 0xE0, 0x01, 0xE1},
        {"constrained audio", TRUE, 0xC0, 0x05, 0xE0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PsStreamSettings settings = PsSettingsFor();
        settings.constrained = c.constrained;
        settings.streamId = c.streamId;
        BYTE buffer[64] = {};
        // The size is 24 bytes in every case. Only the two bytes from the table change with the
        // constrained flag and the stream id.
        ASSERT_EQ(WritePsSystemHeader(buffer, sizeof(buffer), settings), 24u);
        EXPECT_EQ(Written(buffer, 24),
                  (std::vector<BYTE>{0x00, 0x00,        0x01,        0xBB, 0x00, 0x12, 0x80, 0xC3,
                                     0x51, c.audioByte, c.videoByte, 0xFF, 0xB9, 0xE0, 0xE8, 0xB8,
                                     0xC0, 0x20,        0xBD,        0xE0, 0x3A, 0xBF, 0xE0, 0x02}));
    }
}

TEST(ProgramStreamWriters, PesHeadersWithTimeStampsRelativeToTheFirst)
{
    PsWriterState state;
    BYTE buffer[32] = {};
    // The first video header: PTS and DTS 0 and the P-STD buffer extension.
    ASSERT_EQ(WritePsVideoPesHeader(buffer, sizeof(buffer), state, 90000), 22u);
    EXPECT_EQ(Written(buffer, 22),
              (std::vector<BYTE>{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x81, 0xC1, 0x0D, 0x31, 0x00,
                                 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01, 0x1E, 0x60, 0xE8}));
    // 40 ms later: 3600 ticks, no extension.
    ASSERT_EQ(WritePsVideoPesHeader(buffer, sizeof(buffer), state, 93600), 19u);
    EXPECT_EQ(Written(buffer, 19),
              (std::vector<BYTE>{0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x81, 0xC0, 0x0A, 0x31, 0x00, 0x01, 0x1C,
                                 0x21, 0x11, 0x00, 0x01, 0x1C, 0x21}));
    // The first audio header carries its own extension; its time is relative to the video's first.
    ASSERT_EQ(WritePsAudioPesHeader(buffer, sizeof(buffer), state, 93600), 17u);
    EXPECT_EQ(Written(buffer, 17), (std::vector<BYTE>{0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x81, 0x81, 0x08,
                                                      0x21, 0x00, 0x01, 0x1C, 0x21, 0x1E, 0x40, 0x20}));
    // 90000 equals the video base, so this stamp is 0. The extension is written only once, so this
    // header is 3 bytes shorter, 14 in place of 17.
    ASSERT_EQ(WritePsAudioPesHeader(buffer, sizeof(buffer), state, 90000), 14u);
    EXPECT_EQ(Written(buffer, 14), (std::vector<BYTE>{0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x81, 0x80, 0x05,
                                                      0x21, 0x00, 0x01, 0x00, 0x01}));
    // Without a time stamp.
    ASSERT_EQ(WritePsAudioPesHeader(buffer, sizeof(buffer), state, -1), 9u);
    EXPECT_EQ(Written(buffer, 9), (std::vector<BYTE>{0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x81, 0x00, 0x00}));

    ASSERT_EQ(WritePsPesHeader(buffer, sizeof(buffer), 0x1234), 8u);
    EXPECT_EQ(Written(buffer, 8), (std::vector<BYTE>{0x00, 0x00, 0x01, 0xE0, 0x12, 0x34, 0x81, 0x00}));
    // The plain header needs 8 bytes, so a 7-byte buffer gets nothing.
    EXPECT_EQ(WritePsPesHeader(buffer, 7, 0x1234), 0u);
}

TEST(ProgramStreamWriters, PaddingPacketsAndZeroFill)
{
    const struct {
        const char* name;
        DWORD offset;
        BYTE before; // the value of the 4 bytes before offset
        DWORD size;
        std::vector<BYTE> expected;
    } cases[] = {
        {"small: zeros", 4, 0x55, 8, std::vector<BYTE>(8, 0x00)},
        {"ten: zeros", 4, 0x55, 10, std::vector<BYTE>(10, 0x00)},
        {"at the start: zeros first", 0, 0x00, 20, {0,    0,    0,    0,    0x00, 0x00, 0x01,
                                                    0xBE, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"behind data: zeros first",
         4,
         0x55,
         17,
         {0, 0, 0, 0, 0x00, 0x00, 0x01, 0xBE, 0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"behind zeros",
         4,
         0x00,
         17,
         {0x00, 0x00, 0x01, 0xBE, 0x00, 0x0B, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> buffer(64, 0xEE);
        for (DWORD i = 0; i < c.offset; ++i) {
            buffer[i] = c.before;
        }
        // Sizes up to 10 are only zero-filled. A larger gap gets a padding packet, with four
        // leading zeros unless it follows zeros already. The length field is what remains after
        // the zeros and the 6-byte packet start: 20-4-6 = 10, 17-4-6 = 7 and 17-6 = 11.
        EXPECT_EQ(WritePsPadding(buffer.data(), 64, c.offset, c.size), c.size);
        EXPECT_EQ(std::vector<BYTE>(buffer.begin() + c.offset, buffer.begin() + c.offset + c.size),
                  c.expected);
        // The byte just past the gap stays 0xEE, so the padding never runs over.
        EXPECT_EQ(buffer[c.offset + c.size], 0xEE);
    }
    std::vector<BYTE> buffer(32, 0xEE);
    // 20+13 = 33 is more than the 32-byte buffer, so nothing is written.
    EXPECT_EQ(WritePsPadding(buffer.data(), 32, 20, 13), 0u);
    EXPECT_EQ(buffer, std::vector<BYTE>(32, 0xEE));
}

TEST(ProgramStreamWriters, FirstPackHoldsTwoPrivateStream2Packets)
{
    std::vector<BYTE> buffer(1100, 0xEE);
    PsWriterState state;
    // The first pack needs 1031 bytes, one 1024-byte pack plus the start of the next packet. At
    // 1030 it writes nothing and counts no pack.
    EXPECT_EQ(WritePsFirstPack(buffer.data(), 1030, state, PsSettingsFor()), 0u);
    EXPECT_EQ(buffer, std::vector<BYTE>(1100, 0xEE));
    EXPECT_EQ(state.packCounter, 0u);

    ASSERT_EQ(WritePsFirstPack(buffer.data(), static_cast<DWORD>(buffer.size()), state, PsSettingsFor()),
              1031u);
    EXPECT_EQ(std::vector<BYTE>(buffer.begin(), buffer.begin() + 14), MakePackHeader(0, 0, 25000));
    // The system header follows the 14-byte pack header.
    EXPECT_EQ(buffer[14 + 3], 0xBB);
    // 1024 - 38 bytes of pack and system header: the packet's length field is 986 - 6 = 980.
    EXPECT_EQ(std::vector<BYTE>(buffer.begin() + 38, buffer.begin() + 45),
              (std::vector<BYTE>{0x00, 0x00, 0x01, 0xBF, 0x03, 0xD4, 0x81}));
    EXPECT_EQ(buffer[45], 0xEE); // the body is left to the caller
    // The second private-stream-2 packet starts at the 1024-byte boundary, and only its first 7
    // bytes are written.
    EXPECT_EQ(std::vector<BYTE>(buffer.begin() + 1024, buffer.begin() + 1031),
              (std::vector<BYTE>{0x00, 0x00, 0x01, 0xBF, 0x03, 0xFA, 0x81}));
    EXPECT_EQ(state.packCounter, 1u);
}

TEST(ProgramStreamWriters, ReadPesTimeStamps)
{
    ULONGLONG pts = 0;
    ULONGLONG dts = 0;
    // From the writers: video with PTS and DTS, audio with PTS only.
    PsWriterState state;
    BYTE buffer[32] = {};
    // The first call only sets the base at 1000. The second writes 4600-1000 = 3600, which reads
    // back as the PTS.
    WritePsVideoPesHeader(buffer, sizeof(buffer), state, 1000);
    const DWORD video = WritePsVideoPesHeader(buffer, sizeof(buffer), state, 4600);
    ASSERT_TRUE(ReadPesTimeStamps(buffer, video, &pts, &dts));
    EXPECT_EQ(pts, 3600u);
    EXPECT_EQ(dts, 3600u);
    // An audio header carries a PTS only, and the reader then gives the DTS the value of the PTS.
    const DWORD audio = WritePsAudioPesHeader(buffer, sizeof(buffer), state, 1000 + 0x12345678);
    ASSERT_TRUE(ReadPesTimeStamps(buffer, audio, &pts, &dts));
    EXPECT_EQ(pts, 0x12345678u);
    EXPECT_EQ(dts, 0x12345678u);

    // The fixtures' packets, with the whole 33-bit range.
    const std::vector<BYTE> packet = MakePesPacket(0xC0, {1, 2, 3}, 0x1FFFFFFFFLL, false);
    ASSERT_TRUE(ReadPesTimeStamps(packet.data(), static_cast<DWORD>(packet.size()), &pts, &dts));
    EXPECT_EQ(pts, 0x1FFFFFFFFull);
    EXPECT_EQ(dts, 0x1FFFFFFFFull);

    // A DTS of its own.
    const BYTE both[19] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0xC0, 0x0A, 0x31,
                           0x00, 0x01, 0x1C, 0x21, 0x11, 0x00, 0x01, 0x00, 0x01};
    // When a DTS is present it is read separately, so 3600 and 0 differ.
    ASSERT_TRUE(ReadPesTimeStamps(both, sizeof(both), &pts, &dts));
    EXPECT_EQ(pts, 3600u);
    EXPECT_EQ(dts, 0u);
    // Cut before the DTS, no PTS flag, too short.
    pts = dts = 7;
    // Failed reads leave both outputs unchanged, as the 7s still in place after the three calls
    // show.
    EXPECT_FALSE(ReadPesTimeStamps(both, 18, &pts, &dts));
    const BYTE none[9] = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x81, 0x00, 0x00};
    EXPECT_FALSE(ReadPesTimeStamps(none, sizeof(none), &pts, &dts));
    EXPECT_FALSE(ReadPesTimeStamps(packet.data(), 13, &pts, &dts));
    EXPECT_EQ(pts, 7u);
    EXPECT_EQ(dts, 7u);
}

} // namespace
