/*
 * Tests how CAudioDecoder::Decode picks a codec from the format tag, keeps it and its history
 * while the tag and byte rate stay the same, and recreates it when either changes. PCM is copied
 * through in whole sample frames, and tags with no codec give nothing. The output format it
 * reports is also checked. Small helpers build a minimal WAVEFORMATEX, decode a whole buffer in
 * one call, and make repeatable pseudo-random input.
 */
#include "decode/audio_decoder.h"

#include "decode/acm_audio_codec.h"
#include "decode/g711_codec.h"
#include "decode/mpeg_audio_codec.h"
#include "tests/support/mpeg_audio_clips.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Every field not set here stays zero, cbSize included; callers change the rate or bit depth
// afterwards where a case needs it. Bits per sample is 16 for PCM and 8 for any other tag.
WAVEFORMATEX DecoderTestFormat(WORD tag, DWORD averageBytes, WORD channels = 1, WORD blockAlign = 1)
{
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = averageBytes;
    format.nBlockAlign = blockAlign;
    format.wBitsPerSample = tag == WAVE_FORMAT_PCM ? 16 : 8;
    return format;
}

// The destination is 16 times the source plus 16 bytes, room for the expanding codings used here
// (G.711 doubles, tag 100 quadruples). The result is cut to the count Decode returns; no output
// format is asked for.
std::vector<BYTE> DecodeAll(CAudioDecoder& decoder, const std::vector<BYTE>& source,
                            const WAVEFORMATEX& format)
{
    std::vector<BYTE> out(source.size() * 16 + 16);
    const DWORD written = decoder.Decode(source.data(), static_cast<DWORD>(source.size()), &format,
                                         out.data(), static_cast<DWORD>(out.size()), nullptr, 0);
    out.resize(written);
    return out;
}

// A linear congruential generator gives the same bytes for the same seed, so separate calls can be
// compared, and different seeds give distinct buffers.
std::vector<BYTE> DecoderTestBytes(size_t count, unsigned seed)
{
    std::vector<BYTE> bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // The arithmetic is unsigned, so it wraps modulo 2^32 by rule.
        seed = seed * 1103515245u + 12345u;
        // The top byte is kept because the low bits of this generator repeat with short periods.
        bytes[i] = static_cast<BYTE>(seed >> 24);
    }
    return bytes;
}

// A fresh decoder reports PCM and has no codec. Decoding A-law creates one, and the next call with
// μ-law switches the tag; each one-byte code comes back as one 16-bit sample.
TEST(AudioDecoderTest, ATagChangeRecreatesTheCodec)
{
    CAudioDecoder decoder;
    EXPECT_EQ(decoder.GetCurrentTag(), WAVE_FORMAT_PCM);
    EXPECT_EQ(decoder.GetCodec(), nullptr);

    const std::vector<BYTE> source = {0xD5, 0x80};
    const WAVEFORMATEX alaw = DecoderTestFormat(WAVE_FORMAT_ALAW, 8000);
    const WAVEFORMATEX mulaw = DecoderTestFormat(WAVE_FORMAT_MULAW, 8000);
    const std::vector<BYTE> fromALaw = DecodeAll(decoder, source, alaw);
    EXPECT_EQ(decoder.GetCurrentTag(), WAVE_FORMAT_ALAW);
    ASSERT_NE(decoder.GetCodec(), nullptr);
    const std::vector<BYTE> fromMuLaw = DecodeAll(decoder, source, mulaw);
    EXPECT_EQ(decoder.GetCurrentTag(), WAVE_FORMAT_MULAW);

    // Rebuilds a little-endian int16 from a byte pair; going through uint16 keeps negative samples
    // negative.
    auto sample = [](const std::vector<BYTE>& pcm, size_t i) {
        return static_cast<int16_t>(static_cast<uint16_t>(pcm.at(2 * i) | (pcm.at(2 * i + 1) << 8)));
    };
    ASSERT_EQ(fromALaw.size(), 4u);
    ASSERT_EQ(fromMuLaw.size(), 4u);
    EXPECT_EQ(sample(fromALaw, 0), G711ALawToLinear(0xD5));
    EXPECT_EQ(sample(fromALaw, 1), G711ALawToLinear(0x80));
    EXPECT_EQ(sample(fromMuLaw, 0), G711MuLawToLinear(0xD5));
    EXPECT_EQ(sample(fromMuLaw, 1), G711MuLawToLinear(0x80));
}

TEST(AudioDecoderTest, G726HistoryLastsWhileTheTagStays)
{
    const WAVEFORMATEX g726 = DecoderTestFormat(100, 32000);
    const std::vector<BYTE> first = DecoderTestBytes(40, 1);
    const std::vector<BYTE> second = DecoderTestBytes(44, 2);
    std::vector<BYTE> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());

    CAudioDecoder once;
    const std::vector<BYTE> expected = DecodeAll(once, joined, g726);
    // Every source byte yields four output bytes, two 16-bit samples, so 84 bytes give 336.
    ASSERT_EQ(expected.size(), joined.size() * 4);

    // Two buffers of one rate: the second continues the first's history.
    CAudioDecoder split;
    std::vector<BYTE> pieces = DecodeAll(split, first, g726);
    // The pointer is kept to show that the second call reuses the same codec object rather than a
    // new one.
    const CAudioCodec* codec = split.GetCodec();
    const std::vector<BYTE> rest = DecodeAll(split, second, g726);
    EXPECT_EQ(split.GetCodec(), codec);
    pieces.insert(pieces.end(), rest.begin(), rest.end());
    EXPECT_EQ(pieces, expected);

    // Other data in between starts the second buffer afresh, as does a change of rate.
    CAudioDecoder fresh;
    const std::vector<BYTE> secondAlone = DecodeAll(fresh, second, g726);
    // Offset 160 is 40 first bytes × 4, where the second buffer's share of the reference begins. A
    // fresh decode must differ from it, or the equalities below would prove nothing about history.
    ASSERT_NE(secondAlone, std::vector<BYTE>(expected.begin() + 160, expected.end()));

    CAudioDecoder interrupted;
    DecodeAll(interrupted, first, g726);
    // One A-law byte changes the tag, so the G.726 codec and its history are dropped.
    DecodeAll(interrupted, {0xD5}, DecoderTestFormat(WAVE_FORMAT_ALAW, 8000));
    EXPECT_EQ(DecodeAll(interrupted, second, g726), secondAlone);

    CAudioDecoder rateChange;
    // Same tag at 16000 average bytes instead of 32000; the second buffer then decodes as if
    // fresh, so a rate change also resets.
    DecodeAll(rateChange, first, DecoderTestFormat(100, 16000));
    EXPECT_EQ(DecodeAll(rateChange, second, g726), secondAlone);
}

// Each tag with no codec returns 0 and keeps a null codec, though the tag is still recorded. The
// 0xEE fill and the 0x1234 tag show that neither the destination nor the output format is written.
TEST(AudioDecoderTest, TagsWithoutACodecGiveNothing)
{
    const std::vector<BYTE> source(64, 0x42);
    for (WORD tag : {WORD{85}, WORD{0}, WORD{3}, WORD{0xFFFF}}) {
        CAudioDecoder decoder;
        std::vector<BYTE> destination(256, 0xEE);
        WAVEFORMATEX output{};
        output.wFormatTag = 0x1234;
        const WAVEFORMATEX format = DecoderTestFormat(tag, 8000);
        EXPECT_EQ(decoder.Decode(source.data(), 64, &format, destination.data(), 256, &output, 0), 0u) << tag;
        EXPECT_EQ(decoder.GetCodec(), nullptr) << tag;
        EXPECT_EQ(decoder.GetCurrentTag(), tag);
        EXPECT_EQ(destination, std::vector<BYTE>(256, 0xEE));
        EXPECT_EQ(output.wFormatTag, 0x1234); // untouched without a codec
    }
    CAudioDecoder decoder;
    std::vector<BYTE> destination(16);
    // A null source format also returns 0.
    EXPECT_EQ(decoder.Decode(source.data(), 64, nullptr, destination.data(), 16, nullptr, 0), 0u);
}

// Stereo 16-bit PCM has a 4-byte frame. The result is the smaller of length and capacity, rounded
// down to whole frames: {20, 7} gives 4, {23, 22} gives 20, and {3, 64} gives 0.
TEST(AudioDecoderTest, PcmPassesThroughInWholeFrames)
{
    const WAVEFORMATEX stereo = DecoderTestFormat(WAVE_FORMAT_PCM, 32000, 2, 4);
    const std::vector<BYTE> source = DecoderTestBytes(23, 3);
    // A source that ends inside a sample frame gives the whole frames before it only.
    const struct {
        DWORD length;
        DWORD capacity;
        DWORD written;
    } cases[] = {{20, 0, 0},   {20, 3, 0},   {20, 7, 4},   {20, 8, 8}, {20, 19, 16}, {20, 20, 20},
                 {20, 64, 20}, {21, 64, 20}, {23, 64, 20}, {3, 64, 0}, {23, 22, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.length << " bytes into " << c.capacity);
        CAudioDecoder decoder;
        // One byte past the capacity holds the sentinel 0xA5, so a write beyond capacity is
        // caught, even when the capacity is 0.
        auto destination = std::make_unique<BYTE[]>(c.capacity + 1);
        destination[c.capacity] = 0xA5;
        WAVEFORMATEX output{};
        EXPECT_EQ(decoder.Decode(source.data(), c.length, &stereo, destination.get(), c.capacity, &output, 0),
                  c.written);
        EXPECT_EQ(destination[c.capacity], 0xA5);
        EXPECT_EQ(std::vector<BYTE>(destination.get(), destination.get() + c.written),
                  std::vector<BYTE>(source.begin(), source.begin() + c.written));
        EXPECT_EQ(output.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(output.nChannels, 2);
        EXPECT_EQ(output.nBlockAlign, 4);
        EXPECT_EQ(output.nAvgBytesPerSec, 32000u);
    }
    // A recorded mono 16-bit clip of an odd length.
    const WAVEFORMATEX mono = DecoderTestFormat(WAVE_FORMAT_PCM, 16000, 1, 2);
    // With a 2-byte mono frame, the odd final byte of 21333 is dropped, leaving 21332.
    const std::vector<BYTE> clip = DecoderTestBytes(21333, 5);
    CAudioDecoder decoder;
    EXPECT_EQ(DecodeAll(decoder, clip, mono).size(), 21332u);
}

// A damaged header's block alignment does not cut samples apart: the frames handed out are whole
// samples of every channel, and the output format says so.
TEST(AudioDecoderTest, PcmFramesAreWholeSamplesWhateverTheHeaderClaims)
{
    // The frame is channels × bits / 8, not the claimed nBlockAlign. For {2, 16, 6, 1002}, the
    // frame is 4 and 1002 becomes 1000. For {1, 8, 2, 1001}, the frame is 1 and all 1001 bytes
    // pass.
    const struct {
        WORD channels;
        WORD bits;
        WORD claimedAlign;
        DWORD length;
        DWORD written;
        WORD frame;
    } cases[] = {
        {1, 16, 3, 1000, 1000, 2}, {1, 16, 3, 999, 998, 2},   {1, 16, 0, 1001, 1000, 2},
        {2, 16, 3, 1000, 1000, 4}, {2, 16, 6, 1002, 1000, 4}, {1, 8, 2, 1001, 1001, 1},
        {2, 8, 1, 1001, 1000, 2},  {1, 16, 2, 1000, 1000, 2},
    };
    const std::vector<BYTE> source = DecoderTestBytes(2000, 9);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bits << " bits, block align "
                                        << c.claimedAlign << ", " << c.length << " bytes");
        WAVEFORMATEX format = DecoderTestFormat(WAVE_FORMAT_PCM, 12345, c.channels, c.claimedAlign);
        format.wBitsPerSample = c.bits;
        CAudioDecoder decoder;
        std::vector<BYTE> destination(4096);
        WAVEFORMATEX output{};
        const DWORD written = decoder.Decode(source.data(), c.length, &format, destination.data(),
                                             static_cast<DWORD>(destination.size()), &output, 0);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(written % c.frame, 0u);
        EXPECT_EQ(std::vector<BYTE>(destination.begin(), destination.begin() + written),
                  std::vector<BYTE>(source.begin(), source.begin() + written));
        EXPECT_EQ(output.nBlockAlign, c.frame);
        // The header's 12345 average is ignored; the output is rebuilt as 8000 Hz × frame.
        EXPECT_EQ(output.nAvgBytesPerSec, 8000u * c.frame);
        EXPECT_EQ(output.nChannels, c.channels);
        EXPECT_EQ(output.wBitsPerSample, c.bits);
    }
}

// Both G.711 and tag 100 give mono 16-bit PCM at the source's 11025 Hz, so the average is 22050
// and the block is 2 bytes.
TEST(AudioDecoderTest, OutputFormatIsMonoPcmAtTheSourceRate)
{
    for (const WAVEFORMATEX& format :
         {DecoderTestFormat(WAVE_FORMAT_ALAW, 8000), DecoderTestFormat(100, 40000)}) {
        WAVEFORMATEX source = format;
        source.nSamplesPerSec = 11025;
        CAudioDecoder decoder;
        const std::vector<BYTE> bytes(10, 0x33);
        std::vector<BYTE> destination(1024);
        WAVEFORMATEX output{};
        EXPECT_GT(decoder.Decode(bytes.data(), 10, &source, destination.data(), 1024, &output, 0), 0u);
        EXPECT_EQ(output.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(output.nChannels, 1);
        EXPECT_EQ(output.nSamplesPerSec, 11025u);
        EXPECT_EQ(output.nAvgBytesPerSec, 22050u);
        EXPECT_EQ(output.nBlockAlign, 2);
        EXPECT_EQ(output.wBitsPerSample, 16);
        EXPECT_EQ(output.cbSize, 0);
    }
}

// The clip is an encoded stream packed by the test support code. The reference is the same stream
// decoded by libavcodec, so the output may not exceed its length.
TEST(AudioDecoderTest, MpegAudioClipsDecodeThroughTheMpegCodec)
{
    const std::vector<BYTE> stream = reelo::test::EncodeRecorderMp2(8);
    ASSERT_FALSE(stream.empty()) << "no MPEG audio encoder";
    const std::vector<BYTE> clip = reelo::test::PackAudioPes(stream, 1024);
    const std::vector<int16_t> reference = reelo::test::DecodeMp2WithLibavcodec(stream);
    CAudioDecoder decoder;
    const WAVEFORMATEX format = DecoderTestFormat(WAVE_FORMAT_MPEG, 24000);
    std::vector<BYTE> destination(reference.size() * 2 + 4096);
    WAVEFORMATEX output{};
    const DWORD written =
        decoder.Decode(clip.data(), static_cast<DWORD>(clip.size()), &format, destination.data(),
                       static_cast<DWORD>(destination.size()), &output, 0);
    EXPECT_NE(dynamic_cast<CMpegAudioCodec*>(decoder.GetCodec()), nullptr);
    EXPECT_GT(written, 0u);
    EXPECT_EQ(written % 4, 0u); // whole stereo 16-bit samples
    EXPECT_LE(written, reference.size() * 2);
    EXPECT_EQ(output.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(output.nChannels, 2);
    // The 48000 Hz and two channels come from the stream itself, not the header's 8000 Hz mono.
    EXPECT_EQ(output.nSamplesPerSec, 48000u);
}

// Only the codec type is checked; the return value of Decode is ignored.
TEST(AudioDecoderTest, AdpcmAndGsmGoToTheCompressionManagerCodec)
{
    const std::vector<BYTE> source(130, 0);
    for (WORD tag : {WORD{WAVE_FORMAT_ADPCM}, WORD{WAVE_FORMAT_GSM610}}) {
        CAudioDecoder decoder;
        // The block alignments are 512 for ADPCM and 65 for GSM 6.10.
        const WAVEFORMATEX format = DecoderTestFormat(tag, 1625, 1, tag == WAVE_FORMAT_ADPCM ? 512 : 65);
        std::vector<BYTE> destination(4096);
        decoder.Decode(source.data(), static_cast<DWORD>(source.size()), &format, destination.data(),
                       static_cast<DWORD>(destination.size()), nullptr, 0);
        EXPECT_NE(dynamic_cast<CAcmAudioCodec*>(decoder.GetCodec()), nullptr) << tag;
    }
}

} // namespace
