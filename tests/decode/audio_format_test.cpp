/*
 * Checks the free helpers in audio_format. They map an audio codec index to a format tag, fill a
 * WAVEFORMATEX for a tag, and give WAV header sizes. They also convert between milliseconds and
 * bytes with overflow clamping, resample 16-bit PCM, round times to 40 ms steps, and measure
 * level, peak and gain.
 */
#include "decode/audio_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Indexes 0 to 5 map to distinct tags; 6, -1 and 1000 fall back to tag 1.
TEST(AudioFormat, FormatTagFromAudioCodec)
{
    const struct {
        int codec;
        WORD tag;
    } table[] = {{0, 1}, {1, 2}, {2, 49}, {3, 80}, {4, 8001}, {5, 8000}, {6, 1}, {-1, 1}, {1000, 1}};
    for (const auto& row : table) {
        EXPECT_EQ(FormatTagFromAudioCodec(row.codec), row.tag) << row.codec;
    }
}

// One table row: the inputs (tag, rate, channels, bit rate), then the expected average, block
// alignment, bits per sample and cbSize.
struct FormatForTagCase {
    WORD tag;
    DWORD rate;
    WORD channels;
    DWORD bitRate;
    DWORD average;
    WORD blockAlign;
    WORD bits;
    WORD extraSize;
};

TEST(AudioFormat, InitFormatForTagTable)
{
    const FormatForTagCase table[] = {
        {8000, 16000, 1, 0, 2000, 40, 1, 0},   {8001, 16000, 1, 0, 4000, 80, 2, 0},
        {1, 8000, 2, 0, 32000, 4, 16, 0},      {80, 48000, 2, 0, 192000, 4, 16, 0},
        {2, 8000, 1, 0, 16000, 512, 4, 32},    {6, 8000, 1, 0, 8000, 1, 8, 0},
        {7, 8000, 1, 0, 8000, 1, 8, 0},        {49, 8000, 1, 0, 16000, 65, 0, 2},
        {100, 8000, 1, 24000, 24000, 1, 8, 0},
    };
    for (const FormatForTagCase& row : table) {
        SCOPED_TRACE(row.tag);
        // The header plus its extra bytes, filled with 0xEE so that bytes the call skips stay
        // visible. The size argument tells the call how much room follows the header.
        std::vector<BYTE> block(sizeof(WAVEFORMATEX) + row.extraSize, 0xEE);
        auto* format = reinterpret_cast<WAVEFORMATEX*>(block.data());
        InitFormatForTag(format, row.tag, row.rate, row.channels, row.bitRate,
                         static_cast<DWORD>(block.size()));
        EXPECT_EQ(format->wFormatTag, row.tag);
        EXPECT_EQ(format->nChannels, row.channels);
        EXPECT_EQ(format->nSamplesPerSec, row.rate);
        EXPECT_EQ(format->nAvgBytesPerSec, row.average);
        EXPECT_EQ(format->nBlockAlign, row.blockAlign);
        EXPECT_EQ(format->wBitsPerSample, row.bits);
        EXPECT_EQ(format->cbSize, row.extraSize);

        // Again with a bit rate of 0 (or the same one): nothing changes, not even a field the call
        // would set.
        format->wBitsPerSample = 99;
        // The snapshot includes the altered bits field, so a call that rewrote anything would fail
        // the comparison.
        const std::vector<BYTE> before = block;
        InitFormatForTag(format, row.tag, row.rate, row.channels, 0, static_cast<DWORD>(block.size()));
        EXPECT_EQ(block, before);
        // For tag 100 this repeats the first bit rate. For the other rows it passes a nonzero
        // rate, and the block still stays unchanged.
        InitFormatForTag(format, row.tag, row.rate, row.channels, row.average,
                         static_cast<DWORD>(block.size()));
        EXPECT_EQ(block, before);
    }
}

TEST(AudioFormat, InitFormatForTagExtrasAndOtherCases)
{
    std::vector<BYTE> block(50, 0);
    auto* format = reinterpret_cast<WAVEFORMATEX*>(block.data());
    // With 50 bytes available, the 32 extra bytes after the 18-byte header are compared value for
    // value with the table below.
    InitFormatForTag(format, 2, 8000, 1, 0, 50);
    const int16_t expected[16] = {1012, 7, 256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    EXPECT_EQ(std::memcmp(block.data() + sizeof(WAVEFORMATEX), expected, sizeof(expected)), 0);

    std::vector<BYTE> gsm(20, 0);
    InitFormatForTag(reinterpret_cast<WAVEFORMATEX*>(gsm.data()), 49, 8000, 1, 0, 20);
    // The first two extra bytes, read little-endian, hold 320.
    EXPECT_EQ(gsm[18] | (gsm[19] << 8), 320);

    // A plain 18-byte block gets no extra bytes (an exact-size buffer: the sanitizer sees a write
    // past it).
    std::vector<BYTE> plain(sizeof(WAVEFORMATEX), 0);
    // With no size argument, the block is taken as a bare header: cbSize stays 0, yet the block
    // alignment is still set.
    InitFormatForTag(reinterpret_cast<WAVEFORMATEX*>(plain.data()), 2, 8000, 1, 0);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(plain.data())->cbSize, 0);
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(plain.data())->nBlockAlign, 512);

    // A tag outside the table leaves the block alone.
    WAVEFORMATEX untouched{};
    untouched.wFormatTag = 1;
    // Tag 85 has no table entry, so every field keeps its value.
    InitFormatForTag(&untouched, 85, 8000, 1, 0);
    EXPECT_EQ(untouched.wFormatTag, 1);
    EXPECT_EQ(untouched.nSamplesPerSec, 0u);

    // G.726 with another bit rate is filled again.
    WAVEFORMATEX g726{};
    // Unlike the repeated call above, a different bit rate for tag 100 refills the block.
    InitFormatForTag(&g726, 100, 8000, 1, 16000);
    InitFormatForTag(&g726, 100, 8000, 1, 40000);
    EXPECT_EQ(g726.nAvgBytesPerSec, 40000u);
}

TEST(AudioFormat, WavHeaderSize)
{
    // Tags 2 and 49 get larger headers; all others, including the unknown 353, get the 44-byte
    // size.
    EXPECT_EQ(GetWavHeaderSize(2), 90u);
    EXPECT_EQ(GetWavHeaderSize(49), 60u);
    EXPECT_EQ(GetWavHeaderSize(8000), 44u);
    EXPECT_EQ(GetWavHeaderSize(1), 44u);
    EXPECT_EQ(GetWavHeaderSize(353), 44u);
}

TEST(AudioFormat, MillisecondsAndBytes)
{
    WAVEFORMATEX format{};
    InitPcmFormat(&format, 16000, 1);
    // 16000 Hz mono 16-bit is 32000 bytes per second, so 100 ms is 3200 bytes.
    EXPECT_EQ(MillisecondsToBytes(100, &format), 3200u);
    // 200 s at 32000 bytes per second: the product passes 32 bits.
    EXPECT_EQ(MillisecondsToBytes(200000, &format), 6400000u);
    format.nAvgBytesPerSec = 0xFFFFFFFFu;
    // The maximum rate times the maximum duration clamps to 0xFFFFFFFF instead of wrapping.
    EXPECT_EQ(MillisecondsToBytes(0xFFFFFFFFu, &format), 0xFFFFFFFFu);
    EXPECT_EQ(MillisecondsToBytes(100, nullptr), 0u);

    WAVEFORMATEX stereo{};
    // InitPcmFormat returns the block alignment: 4 for 16-bit stereo and 1 for 8-bit mono.
    EXPECT_EQ(InitPcmFormat(&stereo, 44100, 2), 4);
    EXPECT_EQ(GetPcmBytesPerSecond(&stereo), 176400u);
    EXPECT_EQ(InitPcmFormat(&stereo, 8000, 1, 8), 1);
    EXPECT_EQ(stereo.nAvgBytesPerSec, 8000u);
    EXPECT_EQ(stereo.wBitsPerSample, 8);

    // These take 16-bit samples. 32000 bytes / (8000 Hz × 2 channels × 2 bytes) is 1000 ms, and a
    // zero rate gives 0.
    EXPECT_EQ(BytesToMilliseconds(32000, 8000, 2), 1000u);
    EXPECT_EQ(BytesToMilliseconds(3, 8000, 1), 0u);  // 0.1875 ms rounds down
    EXPECT_EQ(BytesToMilliseconds(13, 8000, 1), 1u); // 0.8125 ms rounds up
    EXPECT_EQ(BytesToMilliseconds(100, 0, 1), 0u);
    EXPECT_EQ(MillisecondsToPcmBytes(1000, 8000, 2), 32000u);
    // Converting ms to PCM bytes clamps at 0x7FFFFFFF, not at the full 32-bit range.
    EXPECT_EQ(MillisecondsToPcmBytes(0xFFFFFFFFu, 48000, 2), 0x7FFFFFFFu);
}

TEST(AudioFormat, ResamplePcm16)
{
    const short input[4] = {10, 20, 30, 40};
    short output[16] = {};
    // The result is in bytes. Doubling the rate repeats each sample, so 8 bytes become 16.
    EXPECT_EQ(ResamplePcm16(input, sizeof(input), 8000, 16000, output, sizeof(output)), 16u);
    const short doubled[8] = {10, 10, 20, 20, 30, 30, 40, 40};
    EXPECT_EQ(std::memcmp(output, doubled, sizeof(doubled)), 0);
    // Halving takes every other sample; the output is held to the capacity.
    EXPECT_EQ(ResamplePcm16(input, sizeof(input), 16000, 8000, output, sizeof(output)), 4u);
    EXPECT_EQ(output[0], 10);
    EXPECT_EQ(output[1], 30);
    // Capacity 5 allows two whole samples, so 4 bytes; a zero source rate gives 0.
    EXPECT_EQ(ResamplePcm16(input, sizeof(input), 8000, 16000, output, 5), 4u);
    EXPECT_EQ(ResamplePcm16(input, sizeof(input), 0, 16000, output, sizeof(output)), 0u);
}

TEST(AudioFormat, RoundTimeTo40Ms)
{
    CDateTimeMs time(2024, 5, 6, 7, 8, 9, 123);
    CDateTimeMs down = time;
    // 123 ms rounds down to 120 or up to 160. Rounding 990 up carries into the next second, and 80
    // is already on a step, so it stays.
    RoundTimeTo40Ms(down);
    EXPECT_EQ(down, CDateTimeMs(2024, 5, 6, 7, 8, 9, 120));
    CDateTimeMs up = time;
    RoundTimeTo40Ms(up, true);
    EXPECT_EQ(up, CDateTimeMs(2024, 5, 6, 7, 8, 9, 160));
    CDateTimeMs pastSecond(2024, 5, 6, 7, 8, 9, 990);
    RoundTimeTo40Ms(pastSecond, true);
    EXPECT_EQ(pastSecond, CDateTimeMs(2024, 5, 6, 7, 8, 10, 0));
    CDateTimeMs onStep(2024, 5, 6, 7, 8, 9, 80);
    RoundTimeTo40Ms(onStep, true);
    EXPECT_EQ(onStep, CDateTimeMs(2024, 5, 6, 7, 8, 9, 80));
}

TEST(AudioFormat, LevelPeakScaleAndGain)
{
    std::vector<short> silence(100, 0);
    // Lengths are in bytes, 200 for 100 samples. Silence and a null buffer give 0.
    EXPECT_EQ(ComputeLevel(silence.data(), 200), 0.0);
    std::vector<short> square(100);
    for (size_t i = 0; i < square.size(); ++i) {
        square[i] = i % 2 == 0 ? -32768 : 32767;
    }
    // A full-scale square wave reads 16.0.
    EXPECT_NEAR(ComputeLevel(square.data(), 200), 16.0, 0.001);
    std::vector<short> sine(8000);
    for (size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<short>(16384 * std::sin(2 * M_PI * 100 * static_cast<double>(i) / 8000));
    }
    // On a scale where 16 × 6.25 is 100, a half-scale sine reads its RMS, 100 / 2 / √2, about
    // 35.4.
    EXPECT_NEAR(ComputeLevel(sine.data(), 16000) * 6.25, 100.0 / 2 / std::sqrt(2.0), 0.1);
    EXPECT_EQ(ComputeLevel(nullptr, 10), 0.0);

    short samples[4] = {100, -2000, 500, 0};
    EXPECT_EQ(GetPcm16Peak(samples, sizeof(samples)), 2000u);
    // The peak is unsigned, so -32768 reads as 32768.
    EXPECT_EQ(GetPcm16Peak(square.data(), 200), 32768u);
    // This scales every sample so that the given peak of 2000 maps to 32767: -2000 becomes -32767,
    // and 500 × 32767 / 2000 = 8191.75 truncates to 8191.
    ScalePcm16ToPeak(samples, sizeof(samples), 2000);
    EXPECT_EQ(samples[1], -32767);
    EXPECT_EQ(samples[2], 8191);
    // Gain is clamped to the range 1 to 16.
    EXPECT_EQ(GetGainSixteenths(0), 1);
    EXPECT_EQ(GetGainSixteenths(15), 16);
    EXPECT_EQ(GetGainSixteenths(40), 16);
    EXPECT_EQ(GetGainSixteenths(-3), 1);
}

} // namespace
