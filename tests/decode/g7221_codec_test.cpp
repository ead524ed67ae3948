#include "decode/g7221_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "decode/audio_decoder.h"
#include "decode/audio_encoder.h"
#include "decode/g7221_tables.h"
#include "tests/support/decode_audio_bytes.h"

namespace {

using reelo::test::PcmBytes;
using reelo::test::PcmSamples;

constexpr WORD kG7221Tag16k = 8000;
constexpr WORD kG7221Tag32k = 8001;

WAVEFORMATEX G7221Format(WORD tag)
{
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = 1;
    format.nSamplesPerSec = 16000;
    format.nAvgBytesPerSec = tag == kG7221Tag16k ? 2000 : 4000;
    format.nBlockAlign = tag == kG7221Tag16k ? 40 : 80;
    format.wBitsPerSample = tag == kG7221Tag16k ? 1 : 2;
    return format;
}

std::vector<int16_t> G7221Sine(size_t count, double hz, double amplitude)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(
            std::lround(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / 16000.0)));
    }
    return samples;
}

// Noise shaped like voiced speech: white noise through two resonances (near 500 Hz and 1500 Hz),
// with a syllable-rate (4 Hz) loudness contour and short pauses.
std::vector<int16_t> G7221SpeechLikeNoise(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    auto resonator = [](double hz, double radius, double& a1, double& a2) {
        a1 = 2 * radius * std::cos(2 * M_PI * hz / 16000.0);
        a2 = -radius * radius;
    };
    double a1, a2, b1, b2;
    resonator(500, 0.97, a1, a2);
    resonator(1500, 0.95, b1, b2);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    std::vector<double> shaped(count);
    double peak = 0;
    for (size_t i = 0; i < count; ++i) {
        const double x = white(random);
        const double y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        const double z = y + b1 * z1 + b2 * z2;
        z2 = z1;
        z1 = z;
        const double contour = std::max(0.0, std::sin(2 * M_PI * 4.0 * static_cast<double>(i) / 16000.0));
        shaped[i] = z * (0.1 + contour);
        peak = std::max(peak, std::fabs(shaped[i]));
    }
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<int16_t>(std::lround(shaped[i] / peak * 16000.0));
    }
    return samples;
}

std::vector<BYTE> G7221EncodeAll(const std::vector<int16_t>& samples, WORD tag)
{
    CG7221Codec codec(CG7221Codec::kEncodeMode);
    const std::vector<BYTE> pcm = PcmBytes(samples);
    std::vector<BYTE> coded(pcm.size() / 640 * 80 + 80);
    const DWORD written = codec.Encode(pcm.data(), static_cast<DWORD>(pcm.size()), coded.data(),
                                       static_cast<DWORD>(coded.size()), tag);
    coded.resize(written);
    return coded;
}

std::vector<int16_t> G7221DecodeAll(const std::vector<BYTE>& coded, WORD tag)
{
    CG7221Codec codec;
    const WAVEFORMATEX format = G7221Format(tag);
    std::vector<BYTE> pcm(coded.size() / format.nBlockAlign * 640 + 640);
    WAVEFORMATEX output{};
    const DWORD written = codec.Convert(coded.data(), static_cast<DWORD>(coded.size()), &format, pcm.data(),
                                        static_cast<DWORD>(pcm.size()), &output, 0);
    return PcmSamples(pcm.data(), written);
}

struct G7221Snr {
    double overall;
    double segmental;
};

// SNR of the decoded signal against the input, delayed by the transform's one frame (320
// samples); the first two frames (start-up) are left out. Segments of 320 samples, each SNR kept
// within -10..+80 dB as segmental SNR is usually taken, silent segments skipped.
G7221Snr G7221MeasureSnr(const std::vector<int16_t>& input, const std::vector<int16_t>& decoded)
{
    constexpr size_t kDelay = 320;
    double signal = 0;
    double noise = 0;
    double segmentSum = 0;
    int segments = 0;
    for (size_t start = 640; start + 320 + kDelay <= decoded.size() && start + 320 <= input.size();
         start += 320) {
        double s = 0;
        double n = 0;
        for (size_t i = start; i < start + 320; ++i) {
            const double reference = input[i];
            const double error = static_cast<double>(decoded[i + kDelay]) - reference;
            s += reference * reference;
            n += error * error;
        }
        signal += s;
        noise += n;
        if (s > 320.0 * 100.0) {
            segmentSum += std::clamp(10 * std::log10(s / std::max(n, 1e-9)), -10.0, 80.0);
            ++segments;
        }
    }
    return {10 * std::log10(signal / std::max(noise, 1e-9)), segments > 0 ? segmentSum / segments : 0.0};
}

// Every Huffman table is a complete prefix code: its distinct codes sum to exactly 1 in the Kraft
// inequality and none is the start of another. (Some vector indices share a code with another
// index; those are the same code, never a clash.)
void G7221CheckCode(const uint8_t* bits, const uint16_t* codes, int count, const std::string& name)
{
    SCOPED_TRACE(name);
    std::set<std::pair<int, int>> distinct;
    for (int i = 0; i < count; ++i) {
        ASSERT_GE(bits[i], 1) << i;
        ASSERT_LE(bits[i], 16) << i;
        ASSERT_LT(codes[i], 1u << bits[i]) << i;
        distinct.insert({bits[i], codes[i]});
    }
    uint64_t kraft = 0; // in units of 2^-16
    std::vector<std::string> strings;
    for (const auto& [length, code] : distinct) {
        kraft += uint64_t{1} << (16 - length);
        std::string text;
        for (int b = length - 1; b >= 0; --b) {
            text += ((code >> b) & 1) ? '1' : '0';
        }
        strings.push_back(text);
    }
    EXPECT_EQ(kraft, uint64_t{1} << 16);
    std::sort(strings.begin(), strings.end());
    for (size_t i = 1; i < strings.size(); ++i) {
        EXPECT_NE(strings[i].rfind(strings[i - 1], 0), 0u) << strings[i - 1] << " starts " << strings[i];
    }
}

} // namespace

TEST(G7221Tables, HuffmanCodesAreCompletePrefixCodes)
{
    using namespace g7221;
    for (int r = 0; r < kRegionCount - 1; ++r) {
        G7221CheckCode(kDiffPowerBits[r], kDiffPowerCodes[r], kDiffPowerLevels,
                       "region " + std::to_string(r + 1));
    }
    static const int kDistinct[kCategoryCount - 1] = {181, 94, 48, 520, 209, 192, 32};
    for (int c = 0; c < kCategoryCount - 1; ++c) {
        const VectorCodeTable& table = kVectorCodes[c];
        int expectedCount = 1;
        for (int j = 0; j < kVectorDimension[c]; ++j) {
            expectedCount *= kMaxBin[c] + 1;
        }
        EXPECT_EQ(table.count, expectedCount) << c;
        EXPECT_EQ(kVectorDimension[c] * kVectorCount[c], kRegionSize) << c;
        G7221CheckCode(table.bits, table.codes, table.count, "category " + std::to_string(c));
        std::set<std::pair<int, int>> distinct;
        for (int i = 0; i < table.count; ++i) {
            distinct.insert({table.bits[i], table.codes[i]});
        }
        EXPECT_EQ(static_cast<int>(distinct.size()), kDistinct[c]) << c;
    }
}

TEST(G7221Codec, DecodesOnlyWholeFramesThatFit)
{
    struct Case {
        WORD tag;
        DWORD sourceLength;
        DWORD capacity;
        DWORD expected;
    };
    const Case cases[] = {
        {kG7221Tag16k, 100, 5000, 1280}, // two frames of 40 bytes; the last 20 bytes are ignored
        {kG7221Tag32k, 100, 5000, 640},  // one frame of 80 bytes
        {kG7221Tag16k, 39, 5000, 0},     // less than a frame
        {kG7221Tag32k, 160, 5000, 1280}, {kG7221Tag16k, 200, 1300, 1280}, // five frames, room for two
        {kG7221Tag16k, 200, 639, 0},                                      // no room for one frame
        {kG7221Tag16k, 0, 5000, 0},      {85, 160, 5000, 1280}, // any tag but 8000 is read at 32 kbit/s
    };
    std::vector<BYTE> source(200, 0xFF);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " " << c.sourceLength << " " << c.capacity);
        CG7221Codec codec;
        WAVEFORMATEX format = G7221Format(c.tag);
        format.nSamplesPerSec = 16000;
        std::vector<BYTE> destination(c.capacity + 64, 0xA5);
        WAVEFORMATEX output{};
        EXPECT_EQ(
            codec.Convert(source.data(), c.sourceLength, &format, destination.data(), c.capacity, &output, 0),
            c.expected);
        EXPECT_TRUE(std::all_of(destination.begin() + c.expected, destination.end(),
                                [](BYTE b) { return b == 0xA5; }));
        EXPECT_EQ(output.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(output.nChannels, 1);
        EXPECT_EQ(output.nSamplesPerSec, 16000u);
        EXPECT_EQ(output.wBitsPerSample, 16);
    }
}

TEST(G7221Codec, EncodesWholeFramesAndOnePartialFrame)
{
    struct Case {
        WORD tag;
        DWORD pcmLength;
        DWORD capacity;
        DWORD expected;
    };
    const Case cases[] = {
        {kG7221Tag32k, 700, 1000, 160}, // one whole frame and a partial one
        {kG7221Tag16k, 700, 1000, 80},
        {kG7221Tag32k, 640, 1000, 80},
        {kG7221Tag32k, 1, 1000, 80},
        {kG7221Tag32k, 0, 1000, 0},
        {kG7221Tag32k, 700, 159, 80}, // room for one frame only: the partial
                                      // frame waits
        {kG7221Tag16k, 1300, 100, 80},
        {kG7221Tag16k, 700, 39, 0},
    };
    const std::vector<BYTE> pcm = PcmBytes(G7221Sine(700, 440, 5000));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " " << c.pcmLength << " " << c.capacity);
        CG7221Codec codec(CG7221Codec::kEncodeMode);
        std::vector<BYTE> source(pcm.begin(), pcm.end());
        source.resize(std::max<size_t>(source.size(), c.pcmLength));
        std::vector<BYTE> destination(c.capacity + 64, 0xA5);
        EXPECT_EQ(codec.Encode(source.data(), c.pcmLength, destination.data(), c.capacity, c.tag),
                  c.expected);
        EXPECT_TRUE(std::all_of(destination.begin() + c.expected, destination.end(),
                                [](BYTE b) { return b == 0xA5; }));
    }
}

// The partial frame is the remaining bytes at the start of the encoder's own frame buffer: silence
// behind them the first time, and later whatever an earlier partial frame left beyond them.
TEST(G7221Codec, PartialFrameFillsTheEncodersOwnFrameBuffer)
{
    const std::vector<BYTE> pcm = PcmBytes(G7221SpeechLikeNoise(370, 3));
    const BYTE* whole = pcm.data();       // 640 bytes
    const BYTE* firstTail = whole + 640;  // 100 bytes
    const BYTE* secondTail = whole + 500; // 60 bytes, fed on its own

    CG7221Codec codec(CG7221Codec::kEncodeMode);
    std::vector<BYTE> coded(240);
    ASSERT_EQ(codec.Encode(whole, 740, coded.data(), 160, kG7221Tag32k), 160u);
    ASSERT_EQ(codec.Encode(secondTail, 60, coded.data() + 160, 80, kG7221Tag32k), 80u);

    // The same frames written out in full.
    std::vector<BYTE> frames(3 * 640, 0);
    std::memcpy(frames.data(), whole, 640);
    std::memcpy(frames.data() + 640, firstTail, 100);
    std::memcpy(frames.data() + 1280, secondTail, 60);
    std::memcpy(frames.data() + 1280 + 60, firstTail + 60, 40);
    CG7221Codec reference(CG7221Codec::kEncodeMode);
    std::vector<BYTE> expected(240);
    ASSERT_EQ(reference.Encode(frames.data(), static_cast<DWORD>(frames.size()), expected.data(), 240,
                               kG7221Tag32k),
              240u);
    EXPECT_EQ(coded, expected);
}

// The state lasts while the rate stays; a change of rate (or of operation) starts a new one.
TEST(G7221Codec, StateLastsWhileTheRateStays)
{
    const std::vector<BYTE> coded16 = G7221EncodeAll(G7221SpeechLikeNoise(320 * 3, 5), kG7221Tag16k);
    const std::vector<BYTE> coded32 = G7221EncodeAll(G7221SpeechLikeNoise(320, 6), kG7221Tag32k);
    ASSERT_EQ(coded16.size(), 120u);
    const WAVEFORMATEX format16 = G7221Format(kG7221Tag16k);
    const WAVEFORMATEX format32 = G7221Format(kG7221Tag32k);
    const BYTE* lastFrame = coded16.data() + 80;

    auto decode = [](CG7221Codec& codec, const BYTE* source, DWORD length, const WAVEFORMATEX& format) {
        std::vector<BYTE> pcm(length / format.nBlockAlign * 640);
        const DWORD written =
            codec.Convert(source, length, &format, pcm.data(), static_cast<DWORD>(pcm.size()), nullptr, 0);
        pcm.resize(written);
        return pcm;
    };

    CG7221Codec fresh;
    const std::vector<BYTE> alone = decode(fresh, lastFrame, 40, format16);

    // Kept: two calls give what one call gives, and differ from a fresh start.
    CG7221Codec once;
    const std::vector<BYTE> all = decode(once, coded16.data(), 120, format16);
    CG7221Codec split;
    std::vector<BYTE> joined = decode(split, coded16.data(), 80, format16);
    const std::vector<BYTE> rest = decode(split, lastFrame, 40, format16);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(joined, all);
    EXPECT_NE(rest, alone);
    EXPECT_EQ(split.BitRate(), 16000u);
    EXPECT_EQ(split.BytesPerFrame(), 40u);

    // Re-created: a 32 kbit/s frame in between, and the next 16 kbit/s frame starts afresh.
    CG7221Codec switched;
    decode(switched, coded16.data(), 80, format16);
    decode(switched, coded32.data(), 80, format32);
    EXPECT_EQ(switched.BitRate(), 32000u);
    EXPECT_EQ(switched.BytesPerFrame(), 80u);
    EXPECT_EQ(decode(switched, lastFrame, 40, format16), alone);

    // Encoding in between also starts the decoder afresh.
    CG7221Codec both;
    decode(both, coded16.data(), 80, format16);
    const std::vector<BYTE> pcm = PcmBytes(G7221Sine(320, 300, 1000));
    BYTE frame[40];
    EXPECT_EQ(both.Encode(pcm.data(), 640, frame, 40, kG7221Tag16k), 40u);
    EXPECT_EQ(both.Mode(), CG7221Codec::kEncodeMode);
    EXPECT_EQ(decode(both, lastFrame, 40, format16), alone);
}

// Encode then decode: G.722.1 is a perceptual transform coder, so the waveform SNR is modest. A
// steady tone concentrates its energy in a few coefficients of the finest categories and comes
// back well; noise-like speech spreads over every region, and the coarse categories and noise
// fill of the upper regions keep its SNR lower.
TEST(G7221Codec, EncodeThenDecodeSignalToNoise)
{
    struct Case {
        const char* name;
        std::vector<int16_t> input;
        WORD tag;
        double minimumSnr;
        double minimumSegmental;
    };
    const std::vector<int16_t> sine = G7221Sine(16000 * 2, 1000, 8000);
    const std::vector<int16_t> speech = G7221SpeechLikeNoise(16000 * 2, 7);
    const Case cases[] = {
        {"sine 16k", sine, kG7221Tag16k, 18.0, 18.0},
        {"sine 32k", sine, kG7221Tag32k, 18.0, 18.0},
        {"speech-like 16k", speech, kG7221Tag16k, 14.0, 13.0},
        {"speech-like 32k", speech, kG7221Tag32k, 16.0, 15.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BYTE> coded = G7221EncodeAll(c.input, c.tag);
        ASSERT_EQ(coded.size(), c.input.size() / 320 * (c.tag == kG7221Tag16k ? 40u : 80u));
        const std::vector<int16_t> decoded = G7221DecodeAll(coded, c.tag);
        ASSERT_EQ(decoded.size(), c.input.size());
        const G7221Snr snr = G7221MeasureSnr(c.input, decoded);
        RecordProperty(std::string(c.name) + " snr", std::to_string(snr.overall));
        RecordProperty(std::string(c.name) + " segmental", std::to_string(snr.segmental));
        std::printf("G.722.1 %s: SNR %.1f dB, segmental %.1f dB\n", c.name, snr.overall, snr.segmental);
        EXPECT_GT(snr.overall, c.minimumSnr);
        EXPECT_GT(snr.segmental, c.minimumSegmental);
    }
}

TEST(G7221Codec, ARejectedFrameRepeatsTheLastGoodSpectrumOnce)
{
    // All-zero frames fail the check that unused bits are 1s.
    const std::vector<BYTE> good = G7221EncodeAll(G7221Sine(320 * 2, 700, 6000), kG7221Tag16k);
    std::vector<BYTE> stream = good;
    stream.resize(good.size() + 3 * 40, 0);
    const std::vector<int16_t> decoded = G7221DecodeAll(stream, kG7221Tag16k);
    ASSERT_EQ(decoded.size(), 5u * 320);
    auto energy = [&](int frame) {
        double sum = 0;
        for (int i = 0; i < 320; ++i) {
            sum += std::abs(decoded[static_cast<size_t>(frame * 320 + i)]);
        }
        return sum;
    };
    EXPECT_GT(energy(2), 0.0); // the repeat
    EXPECT_GT(energy(3), 0.0); // the repeat's second half overlapping into silence
    EXPECT_EQ(energy(4), 0.0); // then silence
}

TEST(G7221Codec, RandomBytesDecodeWithoutHarm)
{
    std::mt19937 random(11);
    for (WORD tag : {kG7221Tag16k, kG7221Tag32k}) {
        SCOPED_TRACE(tag);
        std::vector<BYTE> source(80 * 300 + 17);
        for (BYTE& b : source) {
            b = static_cast<BYTE>(random());
        }
        // Random frames, then frames of mostly 1s (the fill value), which pass the checks more often.
        const std::vector<int16_t> decoded = G7221DecodeAll(source, tag);
        const size_t frames = source.size() / (tag == kG7221Tag16k ? 40 : 80);
        EXPECT_EQ(decoded.size(), frames * 320);
        std::vector<BYTE> ones(source.size(), 0xFF);
        for (size_t i = 0; i < ones.size(); i += 7) {
            ones[i] = source[i];
        }
        EXPECT_EQ(G7221DecodeAll(ones, tag).size(), frames * 320);
    }
}

namespace {

// Packs codes into a frame as the format stores them: 16-bit little-endian words, most significant
// bit first; the rest of the frame is 1s.
std::vector<BYTE> G7221PackFrame(const std::vector<std::pair<uint32_t, int>>& codes, size_t frameBytes)
{
    std::vector<int> bits;
    for (const auto& [code, length] : codes) {
        for (int b = length - 1; b >= 0; --b) {
            bits.push_back(static_cast<int>((code >> b) & 1u));
        }
    }
    bits.resize(frameBytes * 8, 1);
    std::vector<BYTE> frame(frameBytes, 0);
    for (size_t word = 0; word < frameBytes / 2; ++word) {
        unsigned value = 0;
        for (size_t b = 0; b < 16; ++b) {
            value = (value << 1) | static_cast<unsigned>(bits[word * 16 + b]);
        }
        frame[2 * word] = static_cast<BYTE>(value & 0xFF);
        frame[2 * word + 1] = static_cast<BYTE>(value >> 8);
    }
    return frame;
}

} // namespace

// The bits of a frame run through 16-bit little-endian words from the most significant bit: the
// envelope of digital silence (first region at the lowest 5-bit code, 1; the second region 9
// steps lower, code 01010 of its table; the third the same as the second, 0011) starts in the
// high byte of the first word.
TEST(G7221Codec, FrameBitsRunThroughLittleEndianWordsMostSignificantFirst)
{
    for (WORD tag : {kG7221Tag16k, kG7221Tag32k}) {
        SCOPED_TRACE(tag);
        const std::vector<BYTE> frame = G7221EncodeAll(std::vector<int16_t>(320, 0), tag);
        ASSERT_GE(frame.size(), 2u);
        EXPECT_EQ(frame[1], 0x0A);      // 00001 01010
        EXPECT_EQ(frame[0] >> 2, 0x23); // 10, then 0011: the third region's code for no change
        const std::vector<BYTE> packed = G7221PackFrame(
            {{1, 5}, {g7221::kDiffPowerCodes[0][3], g7221::kDiffPowerBits[0][3]}}, frame.size());
        EXPECT_EQ(packed[1], frame[1]);
    }
}

// An envelope that climbs (or falls) by the largest step in every region leaves the power tables
// far behind; the frame is rejected and, with no good frame before it, decodes to silence.
TEST(G7221Codec, AnEnvelopeBeyondThePowerTablesDecodesToSilence)
{
    for (int level : {g7221::kDiffPowerLevels - 1, 0}) {
        SCOPED_TRACE(level);
        std::vector<std::pair<uint32_t, int>> codes = {{level == 0 ? 0u : 31u, 5}};
        for (int r = 0; r < g7221::kRegionCount - 1; ++r) {
            codes.push_back({g7221::kDiffPowerCodes[r][level], g7221::kDiffPowerBits[r][level]});
        }
        const std::vector<BYTE> frame = G7221PackFrame(codes, 40);
        const std::vector<int16_t> decoded = G7221DecodeAll(frame, kG7221Tag16k);
        ASSERT_EQ(decoded.size(), 320u);
        EXPECT_TRUE(std::all_of(decoded.begin(), decoded.end(), [](int16_t v) { return v == 0; }));
    }
}

TEST(AudioDecoder, DecodesG7221ForBothTags)
{
    const std::vector<int16_t> input = G7221Sine(640, 1000, 8000);
    for (WORD tag : {kG7221Tag16k, kG7221Tag32k}) {
        SCOPED_TRACE(tag);
        const std::vector<BYTE> coded = G7221EncodeAll(input, tag);
        CAudioDecoder decoder;
        const WAVEFORMATEX format = G7221Format(tag);
        std::vector<BYTE> pcm(4000);
        WAVEFORMATEX output{};
        const DWORD first = decoder.Decode(coded.data(), static_cast<DWORD>(coded.size()) + 0, &format,
                                           pcm.data(), static_cast<DWORD>(pcm.size()), &output, 0);
        EXPECT_EQ(first, 1280u);
        EXPECT_EQ(output.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(output.nSamplesPerSec, 16000u);
        EXPECT_EQ(output.nChannels, 1);
        EXPECT_EQ(PcmSamples(pcm.data(), first), G7221DecodeAll(coded, tag));
    }
}

TEST(AudioEncoder, EncodesG7221ForBothTags)
{
    const std::vector<BYTE> pcm = PcmBytes(G7221SpeechLikeNoise(350, 9));
    struct Case {
        WORD tag;
        DWORD bytesPerSecond;
        WORD blockAlign;
        DWORD expected;
    };
    for (const Case& c : {Case{kG7221Tag16k, 2000, 40, 80}, Case{kG7221Tag32k, 4000, 80, 160}}) {
        SCOPED_TRACE(c.tag);
        CAudioEncoder encoder;
        ASSERT_TRUE(encoder.Open(16000, 16, c.tag, 1, FALSE, 0));
        ASSERT_NE(encoder.GetOutputFormat(), nullptr);
        EXPECT_EQ(encoder.GetOutputFormat()->wFormatTag, c.tag);
        EXPECT_EQ(encoder.GetOutputFormat()->nAvgBytesPerSec, c.bytesPerSecond);
        EXPECT_EQ(encoder.GetOutputFormat()->nBlockAlign, c.blockAlign);
        std::vector<BYTE> out(400, 0xA5);
        EXPECT_EQ(encoder.Encode(c.tag, pcm.data(), 700, out.data(), 400), c.expected);
        CG7221Codec codec(CG7221Codec::kEncodeMode);
        std::vector<BYTE> expected(400, 0xA5);
        codec.Encode(pcm.data(), 700, expected.data(), 400, c.tag);
        EXPECT_EQ(out, expected);
        // The mode argument set still encodes.
        ASSERT_TRUE(encoder.Open(16000, 16, c.tag, 1, TRUE, 0));
        EXPECT_EQ(encoder.Encode(c.tag, pcm.data(), 700, out.data(), 400), c.expected);
        encoder.Close();
        EXPECT_EQ(encoder.Encode(c.tag, pcm.data(), 700, out.data(), 400), 0u);
    }
}
