/*
 * Tests the MPEG-4 decoder's header parsing, input recognition and low-level stream helpers with
 * hand-built bitstreams. HeaderBits writes fields bit by bit as text and packs them with
 * next_start_code stuffing. BuildVol uses it to write VO and VOL start codes, a video object layer
 * whose fields come from VolFields, and a trailing VOP start code. Parse gives an exact-size copy
 * to Mpeg4DecoderInit and returns the status, the messages HeaderMessages caught during that call,
 * and the context for further checks. Other tests drive the memory stream, start-code seeking,
 * video packet headers, container detection and store geometry directly.
 */
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg4/mpeg4_decoder.h"
#include "tests/support/mpeg4_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Captures the decoder's messages while it lives.
class HeaderMessages {
public:
    // The text is cleared before the sink goes in, so only this capture's messages land in it. The
    // captureless lambda appends messages with no separator, so expected texts carry their own
    // newlines.
    HeaderMessages()
    {
        Text().clear();
        m_previous = SetDecoderMessageSink([](const char* message) { Text() += message; });
    }
    // Restores whichever sink was installed before this capture.
    ~HeaderMessages() { SetDecoderMessageSink(m_previous); }
    static std::string& Text()
    {
        static std::string text;
        return text;
    }

private:
    DecoderMessageSink m_previous;
};

// Bits written as text, packed with next_start_code stuffing.
struct HeaderBits {
    std::string bits;
    // Appends the low n bits of value, most significant first; for example, Put(5, 4) appends
    // 0101. Higher bits are dropped. Returning *this lets calls chain.
    HeaderBits& Put(unsigned value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            bits.push_back(((value >> i) & 1) ? '1' : '0');
        }
        return *this;
    }
    // Packs the bits after the given prefix, stuffing with one 0 and then 1s up to a byte
    // boundary. Even a byte-aligned string gains a whole stuffing byte. With 10 bits: the 0 makes
    // 11, five 1s make 16, giving 2 bytes.
    std::vector<uint8_t> Bytes(std::vector<uint8_t> prefix = {}) const
    {
        std::string b = bits + "0";
        while (b.size() % 8 != 0) {
            b += "1";
        }
        for (size_t i = 0; i < b.size(); i += 8) {
            prefix.push_back(static_cast<uint8_t>(std::stoi(b.substr(i, 8), nullptr, 2)));
        }
        return prefix;
    }
};

// The defaults describe a plain 176 x 144 rectangular 4:2:0 layer of verid 1 with resolution 30,
// which the decoder accepts. Each test changes one or two fields.
struct VolFields {
    int verid = 1;
    int chromaFormat = 1;
    int shape = 0;
    int resolution = 30;
    int interlaced = 0;
    int sprite = 0;
    int not8Bit = 0;
    int quantType = 0;
    std::vector<int> intraMatrix; // written when not empty (with its terminating 0 if any)
    int quarterSample = 0;
    int dataPartitioned = 0;
    int reversibleVlc = 0;
    int newpred = 0;
    int scalability = 0;
    int width = 176;
    int height = 144;
    // Complexity estimation (method 0) with these flags of the shape, texture 1, texture 2 and
    // motion groups (empty: disabled).
    std::vector<int> complexityFlags;
};

// VO and VOL start codes and a VOL with the given fields, then a VOP start code.
std::vector<uint8_t> BuildVol(const VolFields& f)
{
    // random_accessible_vol, type indication, is_object_layer_identifier, verid, priority and
    // aspect ratio info. Then vol_control_parameters with chroma format, low delay and no VBV
    // parameters.
    HeaderBits h;
    h.Put(0, 1).Put(1, 8).Put(1, 1).Put(static_cast<unsigned>(f.verid), 4).Put(1, 3).Put(1, 4);
    h.Put(1, 1).Put(static_cast<unsigned>(f.chromaFormat), 2).Put(1, 1).Put(0, 1);
    // Shape, marker, vop_time_increment_resolution in 16 bits, marker.
    h.Put(static_cast<unsigned>(f.shape), 2).Put(1, 1).Put(static_cast<unsigned>(f.resolution), 16).Put(1, 1);
    // fixed_vop_rate off, then width and height in 13 bits each, between markers.
    h.Put(0, 1)
        .Put(1, 1)
        .Put(static_cast<unsigned>(f.width), 13)
        .Put(1, 1)
        .Put(static_cast<unsigned>(f.height), 13);
    // Marker, interlaced and obmc_disable set. The sprite field is 1 bit wide for verid 1 and 2
    // bits otherwise.
    h.Put(1, 1).Put(static_cast<unsigned>(f.interlaced), 1).Put(1, 1);
    h.Put(static_cast<unsigned>(f.sprite), f.verid == 1 ? 1 : 2);
    h.Put(static_cast<unsigned>(f.not8Bit), 1).Put(static_cast<unsigned>(f.quantType), 1);
    // The intra list is written exactly as given, so any terminating 0 must be in intraMatrix. The
    // bit after it leaves the non-intra matrix unloaded.
    if (f.quantType) {
        h.Put(f.intraMatrix.empty() ? 0 : 1, 1);
        for (int v : f.intraMatrix) {
            h.Put(static_cast<unsigned>(v), 8);
        }
        h.Put(0, 1);
    }
    if (f.verid != 1) {
        h.Put(static_cast<unsigned>(f.quarterSample), 1);
    }
    // A set bit disables complexity estimation. Otherwise 20 flags are taken from complexityFlags,
    // which must hold at least that many.
    if (f.complexityFlags.empty()) {
        h.Put(1, 1);
    } else {
        // complexity_estimation_disable 0, method 0, every group enabled, markers in place.
        h.Put(0, 1).Put(0, 2);
        size_t k = 0;
        // 6 + 4 + 4 + 6 = 20 flags in the four groups.
        const int groups[4] = {6, 4, 4, 6};
        for (int g = 0; g < 4; ++g) {
            h.Put(0, 1);
            for (int i = 0; i < groups[g]; ++i) {
                h.Put(static_cast<unsigned>(f.complexityFlags[k++]), 1);
            }
            if (g == 1 || g == 3) {
                h.Put(1, 1);
            }
        }
    }
    // resync_marker_disable is set, which the accepted cases check. reversible_vlc is present only
    // for a data-partitioned layer.
    h.Put(1, 1).Put(static_cast<unsigned>(f.dataPartitioned), 1);
    if (f.dataPartitioned) {
        h.Put(static_cast<unsigned>(f.reversibleVlc), 1);
    }
    // newpred and a zero reduced-resolution bit are present only when verid is not 1.
    if (f.verid != 1) {
        h.Put(static_cast<unsigned>(f.newpred), 1).Put(0, 1);
    }
    h.Put(static_cast<unsigned>(f.scalability), 1);
    // The prefix holds the VO start code 00 00 01 00 and the VOL start code 00 00 01 20. A VOP
    // start code and two zero bytes follow the stuffing.
    std::vector<uint8_t> bytes = h.Bytes({0, 0, 1, 0, 0, 0, 1, 0x20});
    bytes.insert(bytes.end(), {0, 0, 1, 0xB6, 0x00, 0x00});
    return bytes;
}

struct Parsed {
    int status;
    std::string messages;
    std::unique_ptr<Mpeg4DecoderContext> context;
};

// allocate becomes Mpeg4DecoderInit's last argument; 0 sets the context up for the size only,
// without stores, as the geometry test shows. Messages are copied before the capture ends, so they
// cover the init alone.
Parsed Parse(const std::vector<uint8_t>& data, int allocate = 0)
{
    HeaderMessages capture;
    Parsed p{0, "", std::make_unique<Mpeg4DecoderContext>()};
    std::unique_ptr<BYTE[]> exact(new BYTE[data.size()]);
    std::copy(data.begin(), data.end(), exact.get());
    p.status = Mpeg4DecoderInit(p.context.get(), exact.get(), data.size(), allocate);
    p.messages = HeaderMessages::Text();
    return p;
}

TEST(Mpeg4Headers, RefusedLayersGiveTheirMessage)
{
    struct Case {
        const char* name;
        VolFields fields;
        int status;
        const char* message;
    };
    // Builds a default VolFields with one change applied.
    auto with = [](auto change) {
        VolFields f;
        change(f);
        return f;
    };
    // Each refusal returns -4 with its message. The last two cases show that data partitioning
    // without reversible VLC, and verid 2, are accepted.
    const Case cases[] = {
        {"plain", VolFields{}, 0, ""},
        {"chroma 4:2:2", with([](VolFields& f) { f.chromaFormat = 2; }), -4,
         "Error: vol_control_parameters.chroma_format != 4:2:0\n"},
        {"binary shape", with([](VolFields& f) { f.shape = 1; }), -4,
         "Error: video_object_layer_shape != rectangular\nThis mode is not supported\n"},
        {"resolution 0", with([](VolFields& f) { f.resolution = 0; }), -4,
         "Error: wrong value for vop_time_increment_resolution\n"},
        {"interlaced", with([](VolFields& f) { f.interlaced = 1; }), -4,
         "Error: interlaced vol is not supported\n"},
        {"sprite, 1 bit", with([](VolFields& f) { f.sprite = 1; }), -4, "Error: sprites are not supported\n"},
        {"sprite, 2 bits", with([](VolFields& f) {
             f.verid = 2;
             f.sprite = 2;
         }),
         -4, "Error: sprites are not supported\n"},
        {"not 8 bit", with([](VolFields& f) { f.not8Bit = 1; }), -4,
         "Error: only 8-bits data is supported\n"},
        {"quarter sample", with([](VolFields& f) {
             f.verid = 2;
             f.quarterSample = 1;
         }),
         -4, "Error: Quarter sample is not supported\n"},
        {"reversible VLC", with([](VolFields& f) {
             f.dataPartitioned = 1;
             f.reversibleVlc = 1;
         }),
         -4, "Error: reversible_vlc for data_partitioned VOL is not supported\n"},
        {"newpred", with([](VolFields& f) {
             f.verid = 2;
             f.newpred = 1;
         }),
         -4, "Error: NEWPRED mode is not supported\n"},
        {"scalability", with([](VolFields& f) { f.scalability = 1; }), -4,
         "Error: VOL scalability is not supported\n"},
        {"data partitioned, verid 1", with([](VolFields& f) { f.dataPartitioned = 1; }), 0, ""},
        {"verid 2", with([](VolFields& f) { f.verid = 2; }), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(BuildVol(c.fields));
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.messages, c.message);
        // For an accepted layer, the size and flags read from the VOL must reach the context.
        if (c.status == 0) {
            EXPECT_EQ(p.context->width, 176);
            EXPECT_EQ(p.context->height, 144);
            EXPECT_EQ(p.context->data_partitioned, c.fields.dataPartitioned);
            EXPECT_EQ(p.context->resync_marker_disable, 1);
        }
    }
}

TEST(Mpeg4Headers, VisualObjectRefusals)
{
    const struct {
        const char* name;
        HeaderBits bits;
        int status;
        const char* message;
    } cases[] = {
        {"verid 5", HeaderBits{}.Put(1, 1).Put(5, 4).Put(1, 3).Put(1, 4).Put(0, 1), -4,
         "Error: wrong VisualObject.verid\n"},
        {"still texture", HeaderBits{}.Put(0, 1).Put(2, 4).Put(0, 1), -3,
         "Error: Unsupported object: visual_object_type != video ID\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Prefix: the visual object sequence start code B0 with one profile byte, then the visual
        // object start code B5. The bits and a full VOL follow.
        std::vector<uint8_t> data = c.bits.Bytes({0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB5});
        const std::vector<uint8_t> vol = BuildVol(VolFields{});
        data.insert(data.end(), vol.begin(), vol.end());
        const Parsed p = Parse(data);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.messages, c.message);
    }
}

TEST(Mpeg4Headers, ComplexityEstimationFieldsOfTheVopHeaderArePassedOver)
{
    // Flags: opaque, intra_blocks, inter_blocks, vlc_bits, interpolate_mc_q, halfpel4.
    VolFields f;
    f.complexityFlags = {1, 0, 0, 0, 0, 0, /**/ 1, 1, 0, 0, /**/ 0, 0, 0, 1, /**/ 0, 0, 1, 0, 0, 1};
    const std::vector<uint8_t> vol = BuildVol(f);
    // The VOL without its trailing VOP start code, then VOPs of each type with their dcecs bits
    // (I: 8 + 8 + 4, P: and 8 + 8, B: and 8) and vop_quant 9.
    const std::vector<uint8_t> head(vol.begin(), vol.end() - 6);
    struct Case {
        int type;
        int dcecsBits;
    };
    for (const Case c : {Case{0, 20}, Case{1, 36}, Case{2, 44}}) {
        SCOPED_TRACE(c.type);
        HeaderBits vop;
        // vop_coding_type, modulo_time_base 0, marker, a time increment of 3 in 5 bits (the width
        // for resolution 30), marker, and vop_coded set. A P-VOP adds the rounding type bit.
        vop.Put(static_cast<unsigned>(c.type), 2).Put(0, 1).Put(1, 1).Put(3, 5).Put(1, 1).Put(1, 1);
        if (c.type == 1) {
            vop.Put(0, 1);
        }
        // The complexity bits are all 1s, so a miscount in the parser would shift vop_quant and
        // break the checks below.
        for (int i = 0; i < c.dcecsBits; ++i) {
            vop.Put(1, 1);
        }
        // intra_dc_vlc_thr 0, vop_quant 9, then two 3-bit fcodes of 1 for the types that read
        // them.
        vop.Put(0, 3).Put(9, 5).Put(1, 3).Put(1, 3);
        std::vector<uint8_t> data = head;
        const std::vector<uint8_t> bytes = vop.Bytes({0, 0, 1, 0xB6});
        data.insert(data.end(), bytes.begin(), bytes.end());
        Parsed p = Parse(data, 1);
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.context->complexity_estimation_disable, 0);
        // Up to the VOP start code, then the header alone.
        ASSERT_EQ(Mpeg4SeekStartCode(p.context.get()), 1);
        while (p.context->bits.PeekBits(8) != 0xB6 && Mpeg4SeekStartCode(p.context.get())) {
        }
        p.context->bits.SkipBits(8);
        EXPECT_EQ(Mpeg4ParseVopHeader(p.context.get()), 0);
        EXPECT_EQ(p.context->vop_coding_type, c.type);
        EXPECT_EQ(p.context->vop_quant, 9);
        Mpeg4DecoderClose(p.context.get());
    }
}

TEST(Mpeg4Headers, TimeIncrementLengthsAndQuantisationMatrix)
{
    // The expected widths are the bits needed for resolution − 1, with a minimum of one: 29999
    // needs 15, 0 and 1 get 1, 29 needs 5 and 65534 needs 16.
    for (const auto& [resolution, bits] : {std::pair{30000, 15}, {1, 1}, {2, 1}, {30, 5}, {65535, 16}}) {
        VolFields f;
        f.resolution = resolution;
        const Parsed p = Parse(BuildVol(f));
        ASSERT_EQ(p.status, 0);
        EXPECT_EQ(p.context->vopTimeIncrementBits, bits) << resolution;
    }
    VolFields f;
    f.quantType = 1;
    // Two values and then the terminating 0. The last value given, 16, fills every later entry,
    // [8] and [63] included.
    f.intraMatrix = {8, 16, 0};
    const Parsed p = Parse(BuildVol(f));
    ASSERT_EQ(p.status, 0);
    EXPECT_EQ(p.context->intraQuantMatrix[0], 8);
    EXPECT_EQ(p.context->intraQuantMatrix[1], 16);
    EXPECT_EQ(p.context->intraQuantMatrix[8], 16);
    EXPECT_EQ(p.context->intraQuantMatrix[63], 16);
    // A list that is empty from its first value keeps the default matrix.
    f.intraMatrix = {0};
    const Parsed empty = Parse(BuildVol(f));
    ASSERT_EQ(empty.status, 0);
    EXPECT_EQ(empty.context->intraQuantMatrix[0], 8);
    EXPECT_EQ(empty.context->intraQuantMatrix[63], 45);
}

TEST(Mpeg4Headers, InputRecognitionAndShortHeaderFormats)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int status;
        const char* message;
        int width;
    };
    auto shortHeader = [](int format) {
        // 22-bit marker, temporal_reference, marker, zero, three flags, source_format ...
        return HeaderBits{}
            .Put(0x20, 22)
            .Put(0, 8)
            .Put(1, 1)
            .Put(0, 1)
            .Put(0, 3)
            .Put(static_cast<unsigned>(format), 3)
            .Put(0, 1)
            .Put(0, 4)
            .Put(8, 5)
            .Put(0, 1)
            .Put(0, 1)
            .Bytes();
    };
    // Input starting 00 00 00 01, and a RIFF header cut before avih, fail detection with -2. Bad
    // short-header formats and missing headers give -4.
    const Case cases[] = {
        {"00 00 00 01", {0, 0, 0, 1, 0xB6, 0, 0, 0}, -2, "Error: Unsupported file format\n", 0},
        {"AVI cut before its main header",
         {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '},
         -2,
         "Error: Can't find 'avih' four-character code in AVI file\n",
         0},
        {"short header QCIF", shortHeader(2), 0, "", 176},
        {"short header sub-QCIF", shortHeader(1), 0, "", 128},
        {"short header 16CIF", shortHeader(5), 0, "", 1408},
        {"short header format 0", shortHeader(0), -4,
         "Error: bad value for VideoPlaneWithShortHeader.source_format\n", 0},
        {"short header format 6", shortHeader(6), -4,
         "Error: bad value for VideoPlaneWithShortHeader.source_format\n", 0},
        {"short header format 7", shortHeader(7), -4,
         "Error: bad value for VideoPlaneWithShortHeader.source_format\n", 0},
        {"no headers",
         {0, 0, 1, 0xB6, 0x12, 0x34},
         -4,
         "Error: Can't find Visual Object or Video Object start codes or short_video_start_marker\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Parsed p = Parse(c.data);
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.messages, c.message);
        // source_format 1, 2 and 5 give widths 128, 176 and 1408; 0, 6 and 7 are refused.
        if (c.status == 0) {
            EXPECT_EQ(p.context->short_video_header, 1);
            EXPECT_EQ(p.context->width, c.width);
        }
    }
}

TEST(Mpeg4Headers, ShortHeaderTimeWrapsAtThirtyThousand)
{
    reelo::test::Mpeg4TestEncoding h263;
    h263.encoder = "h263";
    const std::vector<reelo::test::EncodedPicture> coded =
        reelo::test::EncodeMpeg4Sequence(176, 144, 1, h263);
    if (coded.empty()) {
        GTEST_SKIP() << "libavcodec's h263 encoder is not available";
    }
    // allocate 1, so the frame can be decoded after the init.
    Parsed p = Parse(coded[0].data, 1);
    ASSERT_EQ(p.status, 0);
    // Set just below the wrap. The expected increment of 501 is less than 29500, which shows the
    // count has wrapped past 30000.
    p.context->shortHeaderTime = 29500;
    EXPECT_EQ(Mpeg4DecodeFrame(p.context.get()), 0);
    EXPECT_EQ(p.context->vop_time_increment, 501);
    Mpeg4DecoderClose(p.context.get());
}

TEST(Mpeg4Headers, MemoryStreamStopsAtTheFrame)
{
    // 600000 bytes are offered, but the stream takes only the first 524288, so size, seeks and
    // reads all stop there.
    std::vector<BYTE> big(600000, 0x55);
    Mpeg4MemStream stream;
    ASSERT_EQ(MemStreamOpen(&stream, big.data(), big.size()), 1);
    EXPECT_EQ(stream.size, 524288u);
    // Offset 10 from origin 2 would pass the end and is clamped to it. A read at that position
    // returns 0 items.
    EXPECT_EQ(MemStreamSeek(&stream, 10, 2), 524288u);
    BYTE byte = 0;
    EXPECT_EQ(MemStreamRead(&byte, 1, 1, &stream), 0u);
    const BYTE small[3] = {1, 2, 3};
    ASSERT_EQ(MemStreamOpen(&stream, small, 3), 1);
    BYTE out[8] = {};
    // Reading 8 items from a 3-byte stream yields 3. Seeks past either end clamp, to 3 and to 0.
    EXPECT_EQ(MemStreamRead(out, 1, 8, &stream), 3u);
    EXPECT_EQ(MemStreamSeek(&stream, 100, 0), 3u);
    EXPECT_EQ(MemStreamSeek(&stream, -5, 1), 0u);
    // After close, reads return nothing and the position is 0.
    MemStreamClose(&stream);
    EXPECT_EQ(MemStreamRead(out, 1, 1, &stream), 0u);
    EXPECT_EQ(MemStreamTell(&stream), 0u);
}

TEST(Mpeg4Headers, SeekingFromInsideAByteStartsAtTheNextByte)
{
    const std::vector<BYTE> data = {0x00, 0x00, 0x01, 0xB6, 0x00, 0x00, 0x01, 0xB3, 0xFF};
    auto context = std::make_unique<Mpeg4DecoderContext>();
    ASSERT_EQ(Mpeg4OpenStream(context.get(), data.data(), data.size()), 0);
    // Mpeg4Refill loads all 9 bytes into the reader.
    ASSERT_EQ(Mpeg4Refill(context.get()), data.size());
    // With the reader 3 bits into byte 0, the search starts at byte 1. The start code at byte 0 is
    // passed over, and the one at bytes 4 to 6 is found, leaving the reader on its code byte B3 at
    // position 7.
    context->bits.SkipBits(3);
    ASSERT_EQ(Mpeg4SeekStartCode(context.get()), 1);
    EXPECT_EQ(context->bits.GetBytePosition(), 7u);
    // No start code follows, so a second search fails.
    EXPECT_EQ(Mpeg4SeekStartCode(context.get()), 0);
    // By code (on the frame opened again: a failed seek keeps only the buffer's tail): B6 is
    // passed over in a range that holds only B3; then no B6 follows.
    ASSERT_EQ(Mpeg4OpenStream(context.get(), data.data(), data.size()), 0);
    ASSERT_EQ(Mpeg4Refill(context.get()), data.size());
    int code = 0;
    ASSERT_EQ(Mpeg4SeekCodeInRange(context.get(), 0xB0, 0xB5, &code), 1);
    EXPECT_EQ(code, 0xB3);
    // After a match the reader is past the code byte, at 8, while the plain seek stops on the code
    // byte.
    EXPECT_EQ(context->bits.GetBytePosition(), 8u);
    context->bits.SetBytePosition(1);
    // From byte 1 onward the only start code is B3, so the search for B6 fails.
    EXPECT_EQ(Mpeg4SeekCode(context.get(), 0xB6), 0);
    Mpeg4DecoderClose(context.get());
}

TEST(Mpeg4Headers, VideoPacketHeaderExtensionReplacesTheForwardFcode)
{
    HeaderBits h;
    // The 17-bit marker (16 zeros and a 1) is the length used by a P-VOP with the forward fcode 1
    // set below.
    h.Put(0x7F, 8).Put(1, 17).Put(42, 7).Put(9, 5).Put(1, 1); // stuffing, marker, number, quant, HEC
    // The header extension repeats modulo_time_base, a time increment in the 5 bits set below, the
    // P type, intra_dc_vlc_thr and fcode 3, which must replace the 1 held in the context.
    h.Put(0, 1).Put(1, 1).Put(3, 5).Put(1, 1).Put(1, 2).Put(0, 3).Put(3, 3); // time, P, thr, fcode 3
    const std::vector<uint8_t> data = h.Bytes();
    auto context = std::make_unique<Mpeg4DecoderContext>();
    ASSERT_EQ(Mpeg4OpenStream(context.get(), data.data(), data.size()), 0);
    Mpeg4Refill(context.get());
    // No VOP header was parsed, so the coding type, forward fcode and time increment width are set
    // by hand.
    context->vop_coding_type = 1;
    context->vop_fcode_forward = 1;
    context->vopTimeIncrementBits = 5;
    int quantiser = 0;
    EXPECT_EQ(Mpeg4ParseVideoPacketHeader(context.get(), 7, &quantiser), 1);
    EXPECT_EQ(quantiser, 9);
    EXPECT_EQ(context->vop_fcode_forward, 3);
    // No marker at the reader: nothing read.
    EXPECT_EQ(Mpeg4ParseVideoPacketHeader(context.get(), 7, &quantiser), 0);
    Mpeg4DecoderClose(context.get());
}

} // namespace

namespace {

TEST(Mpeg4Containers, FirstSampleOfAviAndMp4FilesDecodesAsTheRawStream)
{
    reelo::test::Mpeg4TestEncoding encoding;
    // No B-VOPs, so the first frame decodes straight to a picture.
    encoding.bFrames = 0;
    const std::vector<reelo::test::EncodedPicture> coded =
        reelo::test::EncodeMpeg4Sequence(176, 144, 3, encoding);
    if (coded.empty()) {
        GTEST_SKIP() << "libavcodec's mpeg4 encoder is not available";
    }
    // Decodes the first sample of data, copies its visible luma rows and reports the container
    // kind detected. Any message fails the test.
    auto firstPicture = [](const std::vector<uint8_t>& data, int* kind) {
        HeaderMessages capture;
        auto context = std::make_unique<Mpeg4DecoderContext>();
        std::vector<uint8_t> picture;
        std::unique_ptr<BYTE[]> exact(new BYTE[data.size()]);
        std::copy(data.begin(), data.end(), exact.get());
        if (Mpeg4DecoderInit(context.get(), exact.get(), data.size(), 1) == 0 &&
            Mpeg4DecodeFrame(context.get()) == 0 && Mpeg4GetOutputStore(context.get()) != nullptr) {
            const Mpeg4FrameStore* store = Mpeg4GetOutputStore(context.get());
            for (int y = 0; y < context->height; ++y) {
                picture.insert(picture.end(), store->y + y * store->yStep,
                               store->y + y * store->yStep + context->width);
            }
        }
        *kind = context->containerKind;
        EXPECT_EQ(HeaderMessages::Text(), "");
        Mpeg4DecoderClose(context.get());
        return picture;
    };
    int kind = -1;
    const std::vector<uint8_t> raw = firstPicture(coded[0].data, &kind);
    ASSERT_EQ(raw.size(), 176u * 144u);
    EXPECT_EQ(kind, 0);
    // containerKind is expected to be 0 for a raw stream, 1 for MP4 and 2 for AVI.
    for (const auto& [format, expectedKind] : {std::pair{"avi", 2}, {"mp4", 1}}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> file = reelo::test::MuxMpeg4Stream(coded, 176, 144, format);
        if (file.empty()) {
            GTEST_SKIP() << "libavformat's " << format << " muxer is not available";
        }
        // Each container's first sample must give exactly the luma of the raw stream's first
        // frame.
        EXPECT_EQ(firstPicture(file, &kind), raw);
        EXPECT_EQ(kind, expectedKind);
    }
}

TEST(Mpeg4Containers, DamagedFilesEndWithTheirMessage)
{
    // Writes v little-endian at offset at.
    auto le32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    // A 200-byte AVI with RIFF, AVI and avih at their offsets and a handler code at offset 112.
    std::vector<uint8_t> avi(200, 0);
    std::memcpy(avi.data(), "RIFF", 4);
    std::memcpy(avi.data() + 8, "AVI ", 4);
    std::memcpy(avi.data() + 24, "avih", 4);
    std::memcpy(avi.data() + 112, "H264", 4);
    std::vector<uint8_t> aviNoMovi = avi;
    std::memcpy(aviNoMovi.data() + 112, "XVID", 4);
    le32(aviNoMovi, 16, 0);
    // Boxes of size 0 and 4 inside the movie box: the search stops instead of looping.
    std::vector<uint8_t> mp4 = {0, 0, 0, 8, 'f', 't', 'y', 'p', 0, 0, 0, 24, 'm', 'o', 'o', 'v',
                                0, 0, 0, 0, 't', 'r', 'a', 'k', 0, 0, 0, 4,  't', 'r', 'a', 'k'};
    // A 4-byte box is too small to hold its own 8-byte size-and-type header.
    std::vector<uint8_t> mp4Small = {0, 0, 0, 4, 'f', 't', 'y', 'p', 0, 0, 0, 0};
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        const char* message;
    } cases[] = {
        {"AVI with an H.264 handler", avi, "Error: Unsupported video codec in AVI file: H264\n"},
        {"AVI without movi", aviNoMovi,
         "Error: Can't find video chunk data ('movi' four-character code) in AVI file\n"},
        {"MP4 with empty boxes", mp4, "Error parsing MP4 file\n"},
        {"MP4 with a box smaller than its header", mp4Small, "Error parsing MP4 file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every damaged container fails with -2.
        const Parsed p = Parse(c.data, 1);
        EXPECT_EQ(p.status, -2);
        EXPECT_EQ(p.messages, c.message);
    }
}

} // namespace

namespace {

TEST(Mpeg4FrameStores, GeometryOfTheStoresAndNothingDecodedWithoutThem)
{
    VolFields cif;
    cif.width = 352;
    cif.height = 288;
    Parsed p = Parse(BuildVol(cif), 1);
    ASSERT_EQ(p.status, 0);
    const Mpeg4DecoderContext& c = *p.context;
    // 352 x 288 is 22 x 18 macroblocks of 16 samples, which gives 396 map entries.
    EXPECT_EQ(c.mbColumns, 22);
    EXPECT_EQ(c.mbRows, 18);
    EXPECT_EQ(c.mapEntries.size(), 396u);
    for (const Mpeg4FrameStore* store : {&c.current, &c.forward, &c.backward}) {
        // Each step adds a border on both sides: 352 + 2 x 16 = 384 for luma and 176 + 2 x 8 = 192
        // for chroma.
        EXPECT_EQ(store->yStep, 384);
        EXPECT_EQ(store->cbStep, 192);
        EXPECT_EQ(store->crStep, 192);
        // 320 and 160 rows, and one spare row behind each plane.
        EXPECT_EQ(store->yBlock.size(), 384u * 321u);
        EXPECT_EQ(store->cbBlock.size(), 192u * 161u);
        // The picture origin lies 16 rows and 16 columns into the luma block, and 8 and 8 into
        // each chroma block.
        EXPECT_EQ(store->y, store->yBlock.data() + 16 * 384 + 16);
        EXPECT_EQ(store->cb, store->cbBlock.data() + 8 * 192 + 8);
    }
    Mpeg4DecoderClose(p.context.get());
    // Set up for the size only: no stores, nothing decoded.
    Parsed sizeOnly = Parse(BuildVol(cif), 0);
    ASSERT_EQ(sizeOnly.status, 0);
    EXPECT_EQ(sizeOnly.context->width, 352);
    // Without stores the decode fails, and no output store is given.
    EXPECT_LT(Mpeg4DecodeFrame(sizeOnly.context.get()), 0);
    EXPECT_EQ(Mpeg4GetOutputStore(sizeOnly.context.get()), nullptr);
}

} // namespace
