/*
 * Checks the MPEG audio frame header type against tables of four-byte headers as they appear in a
 * stream. Each case is built with FromBytes (or with the word constructor via HeaderWord) and its
 * decoded layer, bit rate, sampling rate, frame length and flags are compared with expected
 * values. Further tests cover the raw field bits of the little-endian word, the main data length
 * that remains after the side information, the stream-identity comparison in both directions, and
 * the codec's frame length with its fallback for headers that give no length.
 */
#include "decode/mpeg_audio_codec.h"
#include "decode/mpeg_audio_header.h"

#include <gtest/gtest.h>

namespace {

// The four header bytes as they lie in the stream.
DWORD HeaderWord(BYTE b0, BYTE b1, BYTE b2, BYTE b3)
{
    // Passing the header word through FromBytes keeps these tests in the same byte order as stream
    // parsing, so the word constructor can be fed stream bytes directly.
    const BYTE bytes[4] = {b0, b1, b2, b3};
    return CMpegAudioHeader::FromBytes(bytes).GetWord();
}

// MPEG-1 Layer II, CRC, 192 kbit/s, 48 kHz, stereo: the recorders' frames.
constexpr BYTE kRecorderFrameHeader[4] = {0xFF, 0xFC, 0xA4, 0x00};

// What a header says besides its numbers.
enum HeaderFlag : unsigned {
    // Flags are distinct bits so that one unsigned per case can hold any combination. Each is
    // checked against the matching BOOL accessor in AccessorsFollowTheStandardTables.
    kCrc = 1,
    kStereo = 2,
    kLsf = 4, // a low sampling frequency (MPEG-2 and 2.5)
    kMpeg25 = 8,
    kValid = 16,
    // Within the table, only the plain 576-byte header and its joint-stereo variant carry this
    // flag. Padding, single channel, no CRC, a nonzero mode extension, emphasis or another rate
    // each clear it.
    kRecorder = 32,
};

// A reserved index is expected to give zero for the value it selects, and zero frame length. The
// reserved layer bits are expected to read as layer 4.
struct HeaderCase {
    const char* name;
    BYTE bytes[4];
    int layer;
    int bitrate;
    int sampleRate;
    int frameLength;
    unsigned flags; // HeaderFlag
};

const HeaderCase kHeaderCases[] = {
    {"recorder 192k 48k", {0xFF, 0xFC, 0xA4, 0x00}, 2, 192, 48000, 576, kCrc | kStereo | kValid | kRecorder},
    {"recorder with padding", {0xFF, 0xFC, 0xA6, 0x00}, 2, 192, 48000, 577, kCrc | kStereo | kValid},
    {"no CRC", {0xFF, 0xFD, 0xA4, 0x00}, 2, 192, 48000, 576, kStereo | kValid},
    {"single channel", {0xFF, 0xFC, 0xA4, 0xC0}, 2, 192, 48000, 576, kCrc | kValid},
    {"joint stereo", {0xFF, 0xFC, 0xA4, 0x40}, 2, 192, 48000, 576, kCrc | kStereo | kValid | kRecorder},
    {"mode extension", {0xFF, 0xFC, 0xA4, 0x50}, 2, 192, 48000, 576, kCrc | kStereo | kValid},
    {"emphasis", {0xFF, 0xFC, 0xA4, 0x01}, 2, 192, 48000, 576, kCrc | kStereo | kValid},
    {"44.1 kHz", {0xFF, 0xFC, 0xA0, 0x00}, 2, 192, 44100, 626, kCrc | kStereo | kValid},
    {"Layer III 128k 44.1k", {0xFF, 0xFB, 0x90, 0x00}, 3, 128, 44100, 417, kStereo | kValid},
    {"Layer III padded", {0xFF, 0xFB, 0x92, 0x00}, 3, 128, 44100, 418, kStereo | kValid},
    {"Layer I 384k 48k", {0xFF, 0xFE, 0xC4, 0x00}, 1, 384, 48000, 384, kCrc | kStereo | kValid},
    {"Layer I padded", {0xFF, 0xFF, 0xC6, 0x00}, 1, 384, 48000, 388, kStereo | kValid},
    {"MPEG-2 Layer III 64k 24k", {0xFF, 0xF3, 0x84, 0x00}, 3, 64, 24000, 192, kStereo | kLsf | kValid},
    {"MPEG-2.5 Layer III 8k 8k", {0xFF, 0xE3, 0x18, 0xC0}, 3, 8, 8000, 72, kLsf | kMpeg25 | kValid},
    {"MPEG-2 Layer II 160k 16k", {0xFF, 0xF5, 0xE8, 0x00}, 2, 160, 16000, 720, kStereo | kLsf | kValid},
    {"bit-rate index 15", {0xFF, 0xFC, 0xF4, 0x00}, 2, 0, 48000, 0, kCrc | kStereo},
    {"sampling index 3", {0xFF, 0xFC, 0xAC, 0x00}, 2, 192, 0, 0, kCrc | kStereo},
    {"reserved layer", {0xFF, 0xF8, 0xA4, 0x00}, 4, 0, 48000, 0, kCrc | kStereo},
    {"no sync", {0xFE, 0xFC, 0xA4, 0x00}, 2, 192, 48000, 576, kCrc | kStereo},
};

TEST(MpegAudioHeader, AccessorsFollowTheStandardTables)
{
    // SCOPED_TRACE puts the case name on any failure inside the loop, because all cases share one
    // test.
    for (const HeaderCase& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        const CMpegAudioHeader header = CMpegAudioHeader::FromBytes(c.bytes);
        EXPECT_EQ(header.GetLayer(), c.layer);
        EXPECT_EQ(header.GetBitrate(), c.bitrate);
        EXPECT_EQ(header.GetSampleRate(), c.sampleRate);
        EXPECT_EQ(header.GetFrameLength(), c.frameLength);
        // The accessors return BOOL, so comparing with FALSE accepts any nonzero value as true
        // rather than requiring exactly 1.
        EXPECT_EQ(header.HasCrc() != FALSE, (c.flags & kCrc) != 0);
        EXPECT_EQ(header.IsStereo() != FALSE, (c.flags & kStereo) != 0);
        EXPECT_EQ(header.IsLowSamplingFrequency() != FALSE, (c.flags & kLsf) != 0);
        EXPECT_EQ(header.IsMpeg25() != FALSE, (c.flags & kMpeg25) != 0);
        EXPECT_EQ(header.IsValid() != FALSE, (c.flags & kValid) != 0);
        EXPECT_EQ(header.IsRecorderFormat() != FALSE, (c.flags & kRecorder) != 0);
    }
}

TEST(MpegAudioHeader, RecorderFrameIs576BytesAnd577WithPadding)
{
    // A padded recorder frame is one byte longer, and both the general and the 48 kHz Layer II
    // length must agree on that.
    const CMpegAudioHeader plain = CMpegAudioHeader::FromBytes(kRecorderFrameHeader);
    EXPECT_EQ(plain.GetFrameLength(), 576);
    EXPECT_EQ(plain.GetLayer2FrameLength48k(), 576);
    const BYTE padded[4] = {0xFF, 0xFC, 0xA6, 0x00};
    EXPECT_EQ(CMpegAudioHeader::FromBytes(padded).GetFrameLength(), 577);
    EXPECT_EQ(CMpegAudioHeader::FromBytes(padded).GetLayer2FrameLength48k(), 577);
    EXPECT_EQ(CMpegAudioCodec::GetFrameLength(plain), 576);
}

TEST(MpegAudioHeader, FieldBitsOfTheLittleEndianWord)
{
    // Every field set to a distinct value: bitrate 0xA, sampling 1, padding, private, mode 2,
    // mode extension 3, copyright, original, emphasis 2.
    const CMpegAudioHeader header(HeaderWord(0xFF, 0xFC, 0xA7, 0xBE));
    // The first stream byte becomes the lowest byte of the word. So FF FC A7 BE reads as
    // 0xBEA7FCFF, and the field accessors below take their bits from that word.
    EXPECT_EQ(header.GetWord(), 0xBEA7FCFFu);
    EXPECT_TRUE(header.IsSync());
    EXPECT_EQ(header.GetBitrateIndex(), 0xA);
    EXPECT_EQ(header.GetSampleRateIndex(), 1);
    EXPECT_EQ(header.GetPadding(), 1);
    EXPECT_EQ(header.GetPrivateBit(), 1);
    EXPECT_EQ(header.GetChannelMode(), 2);
    EXPECT_EQ(header.GetModeExtension(), 3);
    EXPECT_EQ(header.GetCopyright(), 1);
    EXPECT_EQ(header.GetOriginal(), 1);
    EXPECT_EQ(header.GetEmphasis(), 2);
    EXPECT_TRUE(header.IsStereo()); // dual channel is not single channel
}

TEST(MpegAudioHeader, MainDataLengthBySideInformation)
{
    // 417-byte Layer III frame without CRC, MPEG-1 stereo: 417 + 2 - 32 - 2.
    EXPECT_EQ(CMpegAudioHeader(HeaderWord(0xFF, 0xFB, 0x90, 0x00)).GetMainDataLength(), 385);
    // With CRC and single channel: 417 - 17 - 2.
    EXPECT_EQ(CMpegAudioHeader(HeaderWord(0xFF, 0xFA, 0x90, 0xC0)).GetMainDataLength(), 398);
    // MPEG-2 stereo 192-byte frame without CRC: 192 + 2 - 17 - 2.
    EXPECT_EQ(CMpegAudioHeader(HeaderWord(0xFF, 0xF3, 0x84, 0x00)).GetMainDataLength(), 175);
}

// Layer III frames may change bit rate from frame to frame, so bit rate only separates streams of
// the other layers.
TEST(MpegAudioHeader, SameStreamComparesVersionLayerRateAndBitrateButForLayerIII)
{
    const struct {
        const char* name;
        BYTE a[4];
        BYTE b[4];
        bool same;
    } cases[] = {
        {"identical", {0xFF, 0xFC, 0xA4, 0x00}, {0xFF, 0xFC, 0xA4, 0x00}, true},
        {"other padding and mode", {0xFF, 0xFC, 0xA4, 0x00}, {0xFF, 0xFD, 0xA6, 0xC0}, true},
        {"other bit rate, Layer II", {0xFF, 0xFC, 0xA4, 0x00}, {0xFF, 0xFC, 0x94, 0x00}, false},
        {"other bit rate, Layer III", {0xFF, 0xFB, 0x90, 0x00}, {0xFF, 0xFB, 0xA0, 0x00}, true},
        {"other sampling", {0xFF, 0xFC, 0xA4, 0x00}, {0xFF, 0xFC, 0xA0, 0x00}, false},
        {"other layer", {0xFF, 0xFC, 0xA4, 0x00}, {0xFF, 0xFA, 0xA4, 0x00}, false},
        {"MPEG-2 against MPEG-1", {0xFF, 0xF4, 0xA4, 0x00}, {0xFF, 0xFC, 0xA4, 0x00}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CMpegAudioHeader a = CMpegAudioHeader::FromBytes(c.a);
        const CMpegAudioHeader b = CMpegAudioHeader::FromBytes(c.b);
        // Both directions are checked so that the comparison stays symmetric.
        EXPECT_EQ(a.IsSameStream(b) != FALSE, c.same);
        EXPECT_EQ(b.IsSameStream(a) != FALSE, c.same);
    }
}

TEST(MpegAudioHeader, CodecFrameLengthFallsBackTo576)
{
    const BYTE freeFormat[4] = {0xFF, 0xFC, 0x04, 0x00}; // bit-rate index 0: no length in the header
    // Free format and a reserved sampling index both give no usable length, and the codec falls
    // back to the recorder's 576. A valid Layer III header keeps its own 417.
    EXPECT_EQ(CMpegAudioCodec::GetFrameLength(CMpegAudioHeader::FromBytes(freeFormat)), 576);
    const BYTE invalid[4] = {0xFF, 0xFC, 0xAC, 0x00};
    EXPECT_EQ(CMpegAudioCodec::GetFrameLength(CMpegAudioHeader::FromBytes(invalid)), 576);
    const BYTE layer3[4] = {0xFF, 0xFB, 0x90, 0x00};
    EXPECT_EQ(CMpegAudioCodec::GetFrameLength(CMpegAudioHeader::FromBytes(layer3)), 417);
}

} // namespace
