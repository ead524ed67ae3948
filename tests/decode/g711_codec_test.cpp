#include "decode/g711_codec.h"

#include "tests/support/av_pointers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

WAVEFORMATEX G711Format(WORD tag)
{
    WAVEFORMATEX format{};
    format.wFormatTag = tag;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = 8000;
    format.nBlockAlign = 1;
    format.wBitsPerSample = 8;
    return format;
}

TEST(G711CodecTest, KnownCodesAndSamples)
{
    // Values of the recommendation's tables (13-bit A-law and 14-bit mu-law outputs, scaled to
    // 16 bits): the smallest steps either side of zero, a segment start and the extremes.
    const struct {
        bool muLaw;
        BYTE code;
        int16_t sample;
    } cases[] = {
        {false, 0xD5, 8},     {false, 0x55, -8},     {false, 0xD4, 24},   {false, 0xC5, 264},
        {false, 0xAA, 32256}, {false, 0x2A, -32256}, {true, 0xFF, 0},     {true, 0xFE, 8},
        {true, 0x7E, -8},     {true, 0xEF, 132},     {true, 0x80, 32124}, {true, 0x00, -32124},
    };
    for (const auto& c : cases) {
        const int16_t decoded = c.muLaw ? G711MuLawToLinear(c.code) : G711ALawToLinear(c.code);
        EXPECT_EQ(decoded, c.sample) << (c.muLaw ? "mu-law " : "A-law ") << int(c.code);
        const BYTE encoded = c.muLaw ? G711LinearToMuLaw(c.sample) : G711LinearToALaw(c.sample);
        EXPECT_EQ(encoded, c.code) << (c.muLaw ? "mu-law " : "A-law ") << c.sample;
    }
    // Beyond the largest output the encoders clip; tiny negative values fall into the step below zero.
    EXPECT_EQ(G711LinearToALaw(32767), 0xAA);
    EXPECT_EQ(G711LinearToALaw(-32768), 0x2A);
    EXPECT_EQ(G711LinearToALaw(-1), 0x55);
    EXPECT_EQ(G711LinearToMuLaw(32767), 0x80);
    EXPECT_EQ(G711LinearToMuLaw(-32768), 0x00);
    EXPECT_EQ(G711LinearToMuLaw(0), 0xFF);
}

TEST(G711CodecTest, EveryCodeSurvivesDecodeAndEncode)
{
    for (int code = 0; code < 256; ++code) {
        const auto c = static_cast<BYTE>(code);
        EXPECT_EQ(G711LinearToALaw(G711ALawToLinear(c)), c) << "A-law " << code;
        // mu-law has two zeros; negative zero comes back as positive zero.
        EXPECT_EQ(G711LinearToMuLaw(G711MuLawToLinear(c)), code == 0x7F ? 0xFF : c) << "mu-law " << code;
    }
}

// Decodes (or encodes) with libavcodec's pcm_alaw / pcm_mulaw.
std::vector<BYTE> G711Reference(AVCodecID id, bool encode, const std::vector<BYTE>& input)
{
    using namespace reelo::test;
    const AVCodec* codec = encode ? avcodec_find_encoder(id) : avcodec_find_decoder(id);
    if (codec == nullptr) {
        return {};
    }
    ContextPtr context(avcodec_alloc_context3(codec));
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return {};
    }
    std::vector<BYTE> output;
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (encode) {
        frame->nb_samples = static_cast<int>(input.size() / 2);
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_default(&frame->ch_layout, 1);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            return {};
        }
        std::memcpy(frame->data[0], input.data(), input.size());
        if (avcodec_send_frame(context.get(), frame.get()) < 0) {
            return {};
        }
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            output.insert(output.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    } else {
        if (av_new_packet(packet.get(), static_cast<int>(input.size())) < 0) {
            return {};
        }
        std::memcpy(packet->data, input.data(), input.size());
        if (avcodec_send_packet(context.get(), packet.get()) < 0) {
            return {};
        }
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            output.insert(output.end(), frame->data[0], frame->data[0] + frame->nb_samples * 2);
        }
    }
    return output;
}

TEST(G711CodecTest, DecodesLikeLibavcodec)
{
    std::vector<BYTE> codes(256);
    for (int i = 0; i < 256; ++i) {
        codes[static_cast<size_t>(i)] = static_cast<BYTE>(i);
    }
    const struct {
        WORD tag;
        AVCodecID id;
    } cases[] = {{WAVE_FORMAT_ALAW, AV_CODEC_ID_PCM_ALAW}, {WAVE_FORMAT_MULAW, AV_CODEC_ID_PCM_MULAW}};
    for (const auto& c : cases) {
        const std::vector<BYTE> reference = G711Reference(c.id, false, codes);
        if (reference.empty()) {
            GTEST_SKIP() << "libavcodec lacks the G.711 decoders";
        }
        const WAVEFORMATEX format = G711Format(c.tag);
        CG711Codec codec;
        std::vector<BYTE> decoded(512);
        ASSERT_EQ(codec.Convert(codes.data(), 256, &format, decoded.data(), 512, nullptr, 0), 512u);
        EXPECT_EQ(decoded, reference) << c.tag;
    }
}

TEST(G711CodecTest, EncodersPickTheIntervalHoldingEachSample)
{
    // The recommendation's decision levels bound each code's interval, with the output in its
    // middle: over all inputs the decoded code never goes down as the input rises, and lies within
    // half a step of the input (plus the one's-complement offset of negative A-law inputs) wherever
    // the input lies inside the coder's range. (libavcodec's encoders decide by the nearest output
    // level instead, which differs at the segment starts; they are not a reference here.)
    const struct {
        bool muLaw;
        int range; // largest output magnitude
    } cases[] = {{false, 32256}, {true, 32124}};
    for (const auto& c : cases) {
        int previous = -32768;
        for (int x = -32768; x <= 32767; ++x) {
            const auto sample = static_cast<int16_t>(x);
            const int decoded = c.muLaw ? G711MuLawToLinear(G711LinearToMuLaw(sample))
                                        : G711ALawToLinear(G711LinearToALaw(sample));
            ASSERT_GE(decoded, previous) << (c.muLaw ? "mu-law " : "A-law ") << x;
            previous = decoded;
            if (std::abs(x) <= c.range) {
                // The step of the code's segment: an input just below a segment start may fall into
                // the segment above once its bits below the coder's resolution are dropped.
                const int magnitude = std::max(std::abs(x), std::abs(decoded));
                // Step size: A-law 16 in the two lowest segments, then doubling every 16 steps above
                // 512; mu-law 8 in the lowest segment, doubling wherever the magnitude plus the bias of 132
                // passes a power of two from 256 on.
                int step;
                if (c.muLaw) {
                    step = 8;
                    for (int start = 256; magnitude + 132 >= start && step < 1024; start *= 2) {
                        step *= 2;
                    }
                } else {
                    step = 16;
                    for (int start = 512; magnitude >= start && step < 1024; start *= 2) {
                        step *= 2;
                    }
                }
                ASSERT_LE(std::abs(decoded - x), step / 2 + 8) << (c.muLaw ? "mu-law " : "A-law ") << x;
            }
        }
    }
}

TEST(G711CodecTest, ConvertAndEncodeStopAtCapacity)
{
    const std::vector<BYTE> source = {0xD5, 0x55, 0xAA, 0x2A, 0x00, 0x80, 0x7F, 0xFF, 0x12, 0x34};
    const struct {
        DWORD capacity;
        DWORD written;
    } cases[] = {{0, 0}, {1, 0}, {7, 6}, {8, 8}, {19, 18}, {20, 20}, {1000, 20}};
    for (const auto& c : cases) {
        const WAVEFORMATEX format = G711Format(WAVE_FORMAT_ALAW);
        CG711Codec codec;
        auto destination = std::make_unique<BYTE[]>(c.capacity + 1);
        destination[c.capacity] = 0xA5;
        WAVEFORMATEX output{};
        EXPECT_EQ(codec.Convert(source.data(), 10, &format, destination.get(), c.capacity, &output, 0),
                  c.written);
        EXPECT_EQ(destination[c.capacity], 0xA5) << c.capacity;
        EXPECT_EQ(output.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(output.nChannels, 1);
        EXPECT_EQ(output.nSamplesPerSec, 8000u);
        EXPECT_EQ(output.nAvgBytesPerSec, 16000u);
    }
    const std::vector<BYTE> pcm(40, 0x11);
    auto encoded = std::make_unique<BYTE[]>(6);
    encoded[5] = 0xA5;
    EXPECT_EQ(CG711Codec::Encode(pcm.data(), 40, encoded.get(), 5, WAVE_FORMAT_MULAW), 5u);
    EXPECT_EQ(encoded[5], 0xA5);
    EXPECT_EQ(CG711Codec::Encode(pcm.data(), 9, encoded.get(), 5, WAVE_FORMAT_MULAW), 4u); // whole samples
}

} // namespace
