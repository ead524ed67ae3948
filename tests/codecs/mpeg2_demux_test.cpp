/*
 * Checks the program-stream probe and the whole-buffer demultiplexer. MpegProbeStream classifies a
 * buffer by its first eight bytes. MpegDemultiplex gathers the payloads of 0xE0 packets into one
 * video vector, while packs, other streams and zero-length packets add nothing. Streams are built
 * with MpegPsWriter in both the MPEG-2 and the MPEG-1 system layer. The last test bounds the
 * gathered video with a capacity argument and checks both the result code and how many bytes were
 * kept when the demultiplexer stops.
 */
#include "codecs/mpeg2/mpeg_ps_demux.h"
#include "tests/support/mpeg_ps_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace {

using reelo::test::MpegPsWriter;

// Each byte is 0x10 + (i * 7 + seed) % 200, so it lies in 0x10..0xD7 and is never 0x00 or 0x01; no
// start-code prefix can form inside a payload. With seed 1 the first bytes are 0x11, 0x18 and
// 0x1F.
std::vector<BYTE> MpegPsPayload(int size, int seed)
{
    std::vector<BYTE> payload(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        payload[static_cast<size_t>(i)] = static_cast<BYTE>(0x10 + (i * 7 + seed) % 200);
    }
    return payload;
}

TEST(MpegDemux, ProbeAcceptsAndRefusesByTheFirstWords)
{
    struct Case {
        std::vector<BYTE> head;
        MpegStreamKind kind;
    };
    // The last row is one byte short of eight, and a pack code alone does not get it accepted.
    const Case cases[] = {
        {{0x00, 0x00, 0x01, 0xBA, 0x44, 0, 0, 0}, MpegStreamKind::ProgramStream},
        {{0x00, 0x00, 0x01, 0xB3, 0x0B, 0, 0, 0}, MpegStreamKind::ProgramStream},
        {{0x00, 0x00, 0x01, 0xB0, 0x01, 0, 0, 0}, MpegStreamKind::Elementary},
        {{0x00, 0x00, 0x01, 0x00, 0x01, 0, 0, 0}, MpegStreamKind::Elementary},
        {{0x00, 0x00, 0x01, 0x1F, 0x01, 0, 0, 0}, MpegStreamKind::Elementary},
        {{0xFF, 0xFB, 0x90, 0x00, 0, 0, 0, 0}, MpegStreamKind::ProgramStream},
        {{0x47, 0x40, 0x00, 0x10, 0, 0, 0, 0}, MpegStreamKind::Refused},
        {{0x00, 0x00, 0x01, 0x20, 'm', 'o', 'o', 'v'}, MpegStreamKind::Refused},
        {{0x00, 0x00, 0x01, 0xBA, 'm', 'd', 'a', 't'}, MpegStreamKind::Refused},
        {{0x00, 0x00, 0x01, 0xBA, 0x44, 0, 0}, MpegStreamKind::Refused}, // too short
    };
    for (const Case& c : cases) {
        // The message prints bytes 0 and 3 so that a failing row can be told apart.
        EXPECT_EQ(MpegProbeStream(c.head.data(), static_cast<int>(c.head.size())), c.kind)
            << static_cast<int>(c.head[0]) << " " << static_cast<int>(c.head[3]);
    }
}

TEST(MpegDemux, VideoPacketsAreGatheredAndOtherStreamsLeftOut)
{
    const std::vector<BYTE> a = MpegPsPayload(300, 1);
    const std::vector<BYTE> b = MpegPsPayload(77, 2);
    MpegPsWriter mpeg2;
    mpeg2.Mpeg2Pack(3).Mpeg2Packet(0xE0, a).Mpeg2Packet(0xC0, MpegPsPayload(50, 3));
    // Code(0) appends four zero bytes and the resize below drops two of them. What remains is a
    // 0xE0 packet whose length field is 0, which must add no bytes and not count as a packet; this
    // is why packets is 2.
    mpeg2.Code(0x000001E0).Code(0); // a packet of length 0 (and its two length bytes consumed)
    mpeg2.bytes.resize(mpeg2.bytes.size() - 2);
    mpeg2.Mpeg2Pack().Mpeg2Packet(0xE0, b).Code(0x000001B9);
    MpegPsWriter mpeg1;
    mpeg1.Mpeg1Pack()
        .Mpeg1Packet(0xE0, a)
        .Mpeg1Packet(0xBD, MpegPsPayload(20, 4))
        .Mpeg1Pack()
        .Mpeg1Packet(0xE0, b);
    std::vector<BYTE> expected = a;
    expected.insert(expected.end(), b.begin(), b.end());
    // Both layers carry the same payloads a then b, so only systemVersion tells the two runs
    // apart.
    for (const auto& [name, bytes, version] :
         {std::tuple{"MPEG-2", mpeg2.bytes, 2}, std::tuple{"MPEG-1", mpeg1.bytes, 1}}) {
        SCOPED_TRACE(name);
        MpegDemuxOutput out;
        ASSERT_EQ(MpegDemultiplex(bytes.data(), static_cast<int>(bytes.size()), &out), MpegDemuxResult::Ok);
        EXPECT_EQ(out.systemVersion, version);
        EXPECT_EQ(out.packets, 2);
        EXPECT_EQ(out.video, expected);
    }
}

TEST(MpegDemux, HeaderLengthsAreCheckedAgainstThePacketAndTheBufferIsNeverOverrun)
{
    const std::vector<BYTE> a = MpegPsPayload(100, 5);
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
        int capacity;
        MpegDemuxResult result;
        size_t videoBytes;
    };
    MpegPsWriter longHeader;
    longHeader.Mpeg2Pack().Mpeg2Packet(0xE0, a).Mpeg2Packet(0xE0, MpegPsPayload(4, 6), 200);
    MpegPsWriter cut;
    cut.Mpeg2Pack().Mpeg2Packet(0xE0, a).Mpeg2Packet(0xE0, a);
    cut.bytes.resize(cut.bytes.size() - 40); // the second packet is cut by the frame's end
    MpegPsWriter large;
    large.Mpeg2Pack().Mpeg2Packet(0xE0, a).Mpeg2Packet(0xE0, a);
    MpegPsWriter raw;
    raw.Code(0x000001B3).bytes.insert(raw.bytes.end(), a.begin(), a.end());
    // Case "cut": 40 bytes come off the second 100-byte payload, leaving 60, which are kept with
    // Ok, so 160. Case "large" at capacity 150: the second packet would make 200, so the result is
    // TooLarge with only the first 100 bytes, not part of a packet. Case "raw": the 4 code bytes
    // plus 100 payload bytes make 104, taken whole or not at all.
    const Case cases[] = {
        {"header longer than its packet", longHeader.bytes, kMpegVideoBufferCapacity,
         MpegDemuxResult::BadPesHeader, 100},
        {"packet cut by the frame end", cut.bytes, kMpegVideoBufferCapacity, MpegDemuxResult::Ok, 160},
        {"video larger than the buffer", large.bytes, 150, MpegDemuxResult::TooLarge, 100},
        {"video that just fits", large.bytes, 200, MpegDemuxResult::Ok, 200},
        {"raw sequence larger than the buffer", raw.bytes, 50, MpegDemuxResult::TooLarge, 0},
        {"raw sequence", raw.bytes, 104, MpegDemuxResult::Ok, 104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An exact-size heap copy, so that the sanitizer build catches any read beyond it.
        std::unique_ptr<BYTE[]> copy(new BYTE[c.bytes.size()]);
        std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
        MpegDemuxOutput out;
        EXPECT_EQ(MpegDemultiplex(copy.get(), static_cast<int>(c.bytes.size()), &out, c.capacity), c.result);
        EXPECT_EQ(out.video.size(), c.videoBytes);
        // Whatever the result, the output never exceeds the capacity passed in.
        EXPECT_LE(out.video.size(), static_cast<size_t>(c.capacity));
    }
}

} // namespace
