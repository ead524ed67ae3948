#include "decode/g726_codec.h"

#include "tests/support/av_pointers.h"
#include "tests/support/decode_audio_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using reelo::test::G726Pack;
using reelo::test::PcmBytes;
using reelo::test::PcmSamples;

WAVEFORMATEX G726Format(DWORD bitRate)
{
    WAVEFORMATEX format{};
    format.wFormatTag = 100;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = bitRate; // the bit rate, not a byte rate
    format.nBlockAlign = 1;
    format.wBitsPerSample = 4;
    return format;
}

// A tone with a second, weaker partial, the kind of signal the quantizer adapts to.
std::vector<int16_t> G726TestSignal(size_t count)
{
    std::vector<int16_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 8000.0;
        samples[i] = static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                          2000.0 * std::sin(2 * M_PI * 1250.0 * t));
    }
    return samples;
}

double G726Snr(const std::vector<int16_t>& reference, const std::vector<int16_t>& test, size_t skip)
{
    double signal = 0;
    double noise = 0;
    for (size_t i = skip; i < reference.size() && i < test.size(); ++i) {
        const double difference = static_cast<double>(reference[i]) - test[i];
        signal += static_cast<double>(reference[i]) * reference[i];
        noise += difference * difference;
    }
    return noise == 0 ? 200.0 : 10.0 * std::log10(signal / noise);
}

TEST(G726CodecTest, GroupSizeFollowsTheBitRate)
{
    const struct {
        DWORD bitRate;
        DWORD bytes;
    } cases[] = {{16000, 2}, {24000, 3}, {32000, 4}, {40000, 5},     {0, 0},
                 {8000, 0},  {32001, 0}, {48000, 0}, {0xFFFFFFFF, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(G726BytesPerGroup(c.bitRate), c.bytes) << c.bitRate;
    }
}

TEST(G726CodecTest, UnpacksMostSignificantBitsFirstAtEveryRate)
{
    const struct {
        DWORD bytesPerGroup;
        std::vector<BYTE> packed;
        std::vector<BYTE> codes;
    } cases[] = {
        {2, {0x1B, 0xE4}, {0, 1, 2, 3, 3, 2, 1, 0}},
        {3, {0x05, 0x39, 0x77}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {3, {0xE2, 0xAC, 0x63}, {7, 0, 5, 2, 6, 1, 4, 3}},
        {4, {0x3A, 0x01, 0x23, 0xF0}, {3, 10, 0, 1, 2, 3, 15, 0}},
        {5, {0x00, 0x44, 0x3E, 0xFB, 0xF0}, {0, 1, 2, 3, 29, 30, 31, 16}},
    };
    for (const auto& c : cases) {
        // Exact-size buffers: the sanitizer catches a read or write beyond the group.
        auto packed = std::make_unique<BYTE[]>(c.packed.size());
        std::memcpy(packed.get(), c.packed.data(), c.packed.size());
        auto codes = std::make_unique<BYTE[]>(8);
        UnpackG726Codes(packed.get(), 1, c.bytesPerGroup, codes.get());
        EXPECT_EQ(std::vector<BYTE>(codes.get(), codes.get() + 8), c.codes) << c.bytesPerGroup;
    }
}

TEST(G726CodecTest, DecodesWholeGroupsOnly)
{
    // 17 bytes at 24 kbit/s: 5 whole groups of 3 bytes give 40 samples; 2 bytes are left over.
    std::vector<BYTE> source(17);
    for (size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<BYTE>(0x5A + 37 * i);
    }
    const WAVEFORMATEX format = G726Format(24000);
    std::vector<BYTE> all(400, 0xEE);
    CG726Codec codec;
    WAVEFORMATEX output{};
    EXPECT_EQ(codec.Convert(source.data(), 17, &format, all.data(), 400, &output, 0), 80u);
    EXPECT_EQ(all[80], 0xEE);
    EXPECT_EQ(output.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(output.nChannels, 1);
    EXPECT_EQ(output.nSamplesPerSec, 8000u);
    EXPECT_EQ(output.wBitsPerSample, 16);

    CG726Codec fresh;
    std::vector<BYTE> whole(400, 0xEE);
    EXPECT_EQ(fresh.Convert(source.data(), 15, &format, whole.data(), 400, nullptr, 0), 80u);
    EXPECT_EQ(whole, all);
}

TEST(G726CodecTest, BlocksAndSingleGroupsKeepOneHistory)
{
    // 25 groups in one call run as two blocks of ten and five single groups; one group per call
    // must give the same samples, the history running on between calls.
    for (DWORD bitRate : {16000u, 24000u, 32000u, 40000u}) {
        const WAVEFORMATEX format = G726Format(bitRate);
        const DWORD groupBytes = G726BytesPerGroup(bitRate);
        std::vector<BYTE> source(25 * groupBytes);
        for (size_t i = 0; i < source.size(); ++i) {
            source[i] = static_cast<BYTE>((i * 73 + 11) ^ (i >> 3));
        }
        CG726Codec once;
        std::vector<BYTE> expected(25 * 16);
        ASSERT_EQ(once.Convert(source.data(), static_cast<DWORD>(source.size()), &format, expected.data(),
                               static_cast<DWORD>(expected.size()), nullptr, 0),
                  25u * 16u);

        CG726Codec split;
        std::vector<BYTE> pieces;
        for (DWORD group = 0; group < 25; ++group) {
            BYTE out[16];
            ASSERT_EQ(
                split.Convert(source.data() + group * groupBytes, groupBytes, &format, out, 16, nullptr, 0),
                16u);
            pieces.insert(pieces.end(), out, out + 16);
        }
        EXPECT_EQ(pieces, expected) << bitRate;
    }
}

TEST(G726CodecTest, StopsAtTheLastWholeGroupThatFits)
{
    const WAVEFORMATEX format = G726Format(32000);
    const std::vector<BYTE> source(100, 0x77); // 25 groups
    const struct {
        DWORD capacity;
        DWORD written;
    } cases[] = {{0, 0},     {15, 0},    {16, 16},   {47, 32},     {159, 144},
                 {160, 160}, {175, 160}, {400, 400}, {100000, 400}};
    for (const auto& c : cases) {
        CG726Codec codec;
        auto destination = std::make_unique<BYTE[]>(c.capacity + 1);
        destination[c.capacity] = 0xA5;
        EXPECT_EQ(codec.Convert(source.data(), 100, &format, destination.get(), c.capacity, nullptr, 0),
                  c.written)
            << c.capacity;
        EXPECT_EQ(destination[c.capacity], 0xA5) << c.capacity;
    }
}

TEST(G726CodecTest, UnknownBitRateGivesNoSamples)
{
    const std::vector<BYTE> source(64, 0x3C);
    for (DWORD bitRate : {0u, 1u, 8000u, 32001u, 64000u, 0xFFFFFFFFu}) {
        const WAVEFORMATEX format = G726Format(bitRate);
        std::vector<BYTE> destination(1024, 0xEE);
        CG726Codec codec;
        EXPECT_EQ(codec.Convert(source.data(), 64, &format, destination.data(), 1024, nullptr, 0), 0u)
            << bitRate;
        EXPECT_EQ(destination, std::vector<BYTE>(1024, 0xEE));
        EXPECT_FALSE(codec.SetDecodeRate(bitRate));
        EXPECT_EQ(codec.Encode(source.data(), 64, &format, destination.data(), 1024), 0u);
    }
}

TEST(G726CodecTest, EncodeThenDecodeKeepsASineAtEveryRate)
{
    // Each bit of code buys roughly 6 dB of quantizer SNR, and the adaptive predictor adds its gain
    // on a steady tone: the coder reaches about 19.6, 28.9, 36.6 and 44.2 dB here once the
    // quantizer has adapted (the first 100 ms are left out). The floors sit a few dB under that.
    const struct {
        DWORD bitRate;
        double minimumSnr;
    } cases[] = {{16000, 16.0}, {24000, 25.0}, {32000, 33.0}, {40000, 40.0}};
    const std::vector<int16_t> signal = G726TestSignal(8000);
    const std::vector<BYTE> pcm = PcmBytes(signal);
    for (const auto& c : cases) {
        const WAVEFORMATEX format = G726Format(c.bitRate);
        CG726Codec codec;
        std::vector<BYTE> codes(signal.size());
        ASSERT_EQ(codec.Encode(pcm.data(), static_cast<DWORD>(pcm.size()), &format, codes.data(),
                               static_cast<DWORD>(codes.size())),
                  signal.size());
        const int bits = static_cast<int>(G726BytesPerGroup(c.bitRate));
        for (BYTE code : codes) {
            ASSERT_LT(code, 1 << bits);
        }
        const std::vector<BYTE> packed = G726Pack(codes, bits);
        std::vector<BYTE> decoded(signal.size() * 2);
        ASSERT_EQ(codec.Convert(packed.data(), static_cast<DWORD>(packed.size()), &format, decoded.data(),
                                static_cast<DWORD>(decoded.size()), nullptr, 0),
                  decoded.size());
        const double snr = G726Snr(signal, PcmSamples(decoded.data(), decoded.size()), 800);
        RecordProperty("snr_" + std::to_string(c.bitRate), std::to_string(snr));
        EXPECT_GE(snr, c.minimumSnr) << c.bitRate;
    }
}

TEST(G726CodecTest, EncodeStopsAtCapacity)
{
    const std::vector<BYTE> pcm = PcmBytes(G726TestSignal(100));
    const WAVEFORMATEX format = G726Format(32000);
    CG726Codec codec;
    auto destination = std::make_unique<BYTE[]>(11);
    destination[10] = 0xA5;
    EXPECT_EQ(codec.Encode(pcm.data(), static_cast<DWORD>(pcm.size()), &format, destination.get(), 10), 10u);
    EXPECT_EQ(destination[10], 0xA5);
    EXPECT_EQ(codec.Encode(pcm.data(), 7, &format, destination.get(), 10), 3u); // odd length: whole samples
}

// libavcodec's adpcm_g726 decoder on the same codes, packed as it reads them (a continuous bit string,
// most significant bit first, which is the stored form here too).
std::vector<int16_t> G726ReferenceDecode(const std::vector<BYTE>& packed, int bits)
{
    using namespace reelo::test;
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726);
    if (decoder == nullptr) {
        return {};
    }
    ContextPtr context(avcodec_alloc_context3(decoder));
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    context->bits_per_coded_sample = bits;
    if (avcodec_open2(context.get(), decoder, nullptr) < 0) {
        return {};
    }
    PacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), static_cast<int>(packed.size())) < 0) {
        return {};
    }
    std::memcpy(packet->data, packed.data(), packed.size());
    std::vector<int16_t> samples;
    if (avcodec_send_packet(context.get(), packet.get()) < 0) {
        return {};
    }
    FramePtr frame(av_frame_alloc());
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
        const auto* data = reinterpret_cast<const int16_t*>(frame->data[0]);
        samples.insert(samples.end(), data, data + frame->nb_samples);
    }
    return samples;
}

TEST(G726CodecTest, AgreesWithLibavcodecUpToItsScaleFactorRounding)
{
    // libavcodec mixes the fast and slow scale factors with the slow one's fraction bits included
    // and floor rounding, where the recommendation truncates the product towards zero; with that one
    // difference its decoder gives the same samples as this one on these codes. The rounding
    // difference moves a step size by one unit now and then, which the adaptation carries on for a
    // while, so the outputs stay close but not equal. (At 40 kbit/s libavcodec also leaks the zero
    // coefficients at 2^-8 instead of the recommendation's 2^-9, which moves its output too far for
    // a comparison.)
    const std::vector<int16_t> signal = G726TestSignal(16000);
    const std::vector<BYTE> pcm = PcmBytes(signal);
    for (DWORD bitRate : {16000u, 24000u, 32000u}) {
        const WAVEFORMATEX format = G726Format(bitRate);
        const int bits = static_cast<int>(G726BytesPerGroup(bitRate));
        CG726Codec encoder;
        std::vector<BYTE> codes(signal.size());
        encoder.Encode(pcm.data(), static_cast<DWORD>(pcm.size()), &format, codes.data(),
                       static_cast<DWORD>(codes.size()));
        const std::vector<BYTE> packed = G726Pack(codes, bits);

        const std::vector<int16_t> reference = G726ReferenceDecode(packed, bits);
        if (reference.empty()) {
            GTEST_SKIP() << "libavcodec has no adpcm_g726 decoder";
        }
        CG726Codec decoder;
        std::vector<BYTE> decoded(signal.size() * 2);
        decoder.Convert(packed.data(), static_cast<DWORD>(packed.size()), &format, decoded.data(),
                        static_cast<DWORD>(decoded.size()), nullptr, 0);
        const std::vector<int16_t> ours = PcmSamples(decoded.data(), decoded.size());
        ASSERT_EQ(reference.size(), ours.size());
        const double agreement = G726Snr(reference, ours, 0);
        RecordProperty("agreement_" + std::to_string(bitRate), std::to_string(agreement));
        EXPECT_GE(agreement, 20.0) << bitRate;
    }
}

} // namespace
