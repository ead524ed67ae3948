/*
 * Checks that CAcmAudioCodec turns one-channel 8 kHz MS ADPCM and GSM 6.10 data into 16-bit PCM
 * exactly as libavcodec's own decoders do. MakeAcmCodecClip encodes a 440 Hz tone with a
 * libavcodec encoder and decodes each packet at once to get the reference samples. The tests feed
 * the coded bytes to Convert with a WAVEFORMATEX from InitFormatForTag. They check the output
 * bytes and format, the reuse of an opened driver and stream through the test counters, that only
 * whole blocks that fit the caller's buffer are written, and that missing or unusable input gives
 * 0. Tests are skipped, or cases passed over, when this libavcodec lacks a coder.
 */
#include "decode/acm_audio_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "decode/audio_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

// A one-channel clip of whole blocks made by a libavcodec encoder, and the same clip decoded by
// the matching libavcodec decoder.
struct AcmCodecClip {
    // Concatenated encoder packets. Each packet is one block, so the size is a multiple of the
    // block size.
    std::vector<BYTE> coded;
    // Samples produced by libavcodec's decoder from the same packets, in order.
    std::vector<int16_t> reference;
};

// Returns an empty clip when either coder is missing, which callers treat as "skip". A blockSize
// of 0 leaves the encoder's default block size.
AcmCodecClip MakeAcmCodecClip(const char* encoderName, const char* decoderName, int blockSize, int frames)
{
    AcmCodecClip clip;
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName);
    const AVCodec* decoder = avcodec_find_decoder_by_name(decoderName);
    if (encoder == nullptr || decoder == nullptr) {
        return clip;
    }
    AVCodecContext* encoding = avcodec_alloc_context3(encoder);
    encoding->sample_rate = 8000;
    av_channel_layout_default(&encoding->ch_layout, 1);
    encoding->sample_fmt = AV_SAMPLE_FMT_S16;
    AVDictionary* options = nullptr;
    if (blockSize != 0) {
        av_dict_set_int(&options, "block_size", blockSize, 0);
    }
    EXPECT_EQ(avcodec_open2(encoding, encoder, &options), 0);
    av_dict_free(&options);
    AVCodecContext* decoding = avcodec_alloc_context3(decoder);
    decoding->sample_rate = 8000;
    av_channel_layout_default(&decoding->ch_layout, 1);
    // The decoder gets the encoder's block size so it splits packets into the same blocks.
    decoding->block_align = encoding->block_align;
    EXPECT_EQ(avcodec_open2(decoding, decoder, nullptr), 0);

    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int64_t t = 0;
    for (int f = 0; f < frames; ++f) {
        // Each frame holds exactly one encoder frame of samples.
        frame->nb_samples = encoding->frame_size;
        frame->format = AV_SAMPLE_FMT_S16;
        av_channel_layout_copy(&frame->ch_layout, &encoding->ch_layout);
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        auto* samples = reinterpret_cast<int16_t*>(frame->data[0]);
        for (int i = 0; i < encoding->frame_size; ++i, ++t) {
            // t runs on across frames, so the tone has no phase jumps at block edges.
            samples[i] =
                static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(t) / 8000));
        }
        EXPECT_EQ(avcodec_send_frame(encoding, frame), 0);
        av_frame_unref(frame);
        // Every packet is decoded at once, so the reference keeps the same order as the coded
        // bytes.
        while (avcodec_receive_packet(encoding, packet) == 0) {
            clip.coded.insert(clip.coded.end(), packet->data, packet->data + packet->size);
            EXPECT_EQ(avcodec_send_packet(decoding, packet), 0);
            av_packet_unref(packet);
            while (avcodec_receive_frame(decoding, frame) == 0) {
                const auto* decoded = reinterpret_cast<const int16_t*>(frame->data[0]);
                clip.reference.insert(clip.reference.end(), decoded, decoded + frame->nb_samples);
                av_frame_unref(frame);
            }
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&decoding);
    avcodec_free_context(&encoding);
    return clip;
}

struct AcmCodecCase {
    WORD tag;
    const char* encoder;
    const char* decoder;
    int blockSize;
    DWORD samplesPerBlock;
};

// 1012 samples per 512-byte mono ADPCM block follows from (512 - 7) * 2 + 2. A GSM block holds 320
// samples.
const AcmCodecCase kAcmCodecCases[] = {{WAVE_FORMAT_ADPCM, "adpcm_ms", "adpcm_ms", 512, 1012},
                                       {WAVE_FORMAT_GSM610, "libgsm_ms", "gsm_ms", 0, 320}};

TEST(AcmAudioCodec, DecodesClipsLikeLibavcodec)
{
    for (const AcmCodecCase& c : kAcmCodecCases) {
        SCOPED_TRACE(c.tag);
        const AcmCodecClip clip = MakeAcmCodecClip(c.encoder, c.decoder, c.blockSize, 7);
        if (clip.coded.empty()) {
            continue; // this libavcodec lacks the coder
        }
        // The source format as the footage describes it.
        std::vector<BYTE> block(64, 0);
        auto* format = reinterpret_cast<WAVEFORMATEX*>(block.data());
        // The 64-byte buffer leaves room after WAVEFORMATEX for the format's extra bytes, and its
        // size is passed along.
        InitFormatForTag(format, c.tag, 8000, 1, 0, static_cast<DWORD>(block.size()));
        ASSERT_EQ(clip.coded.size() % format->nBlockAlign, 0u);
        const DWORD blocks = static_cast<DWORD>(clip.coded.size() / format->nBlockAlign);

        CAcmAudioCodec codec;
        // Extra bytes beyond the expected output make sure the buffer's capacity does not limit
        // what is written.
        std::vector<BYTE> out(blocks * c.samplesPerBlock * 2 + 1000, 0xA5);
        WAVEFORMATEX outputFormat{};
        const DWORD written = codec.Convert(clip.coded.data(), static_cast<DWORD>(clip.coded.size()), format,
                                            out.data(), static_cast<DWORD>(out.size()), &outputFormat, 0);
        // The expected output is two bytes per sample for every sample of every block.
        ASSERT_EQ(written, blocks * c.samplesPerBlock * 2);
        ASSERT_EQ(clip.reference.size() * 2, written);
        EXPECT_EQ(std::memcmp(out.data(), clip.reference.data(), written), 0);
        EXPECT_EQ(outputFormat.wFormatTag, WAVE_FORMAT_PCM);
        EXPECT_EQ(outputFormat.nSamplesPerSec, 8000u);
        EXPECT_EQ(outputFormat.nChannels, 1);
        EXPECT_EQ(outputFormat.wBitsPerSample, 16);
    }
}

TEST(AcmAudioCodec, TwoConversionsOfOneFormatReuseDriverAndStream)
{
    const AcmCodecClip adpcm = MakeAcmCodecClip("adpcm_ms", "adpcm_ms", 512, 4);
    const AcmCodecClip gsm = MakeAcmCodecClip("libgsm_ms", "gsm_ms", 0, 4);
    if (adpcm.coded.empty() || gsm.coded.empty()) {
        GTEST_SKIP() << "libavcodec lacks an MS ADPCM or GSM 6.10 coder";
    }
    WAVEFORMATEX adpcmFormat{};
    InitFormatForTag(&adpcmFormat, WAVE_FORMAT_ADPCM, 8000, 1, 0);
    WAVEFORMATEX gsmFormat{};
    InitFormatForTag(&gsmFormat, WAVE_FORMAT_GSM610, 8000, 1, 0);
    std::vector<BYTE> out(20000);

    CAcmAudioCodec codec;
    // The first call opens a driver and stream. The counters are read only after it.
    ASSERT_GT(codec.Convert(adpcm.coded.data(), 1024, &adpcmFormat, out.data(), 20000, nullptr, 0), 0u);
    const DWORD streams = platform::acm::StreamsOpenedForTests();
    const DWORD drivers = platform::acm::DriversOpenedForTests();
    // 1024 bytes are two 512-byte blocks, so 2 * 1012 samples give 4048 bytes, with no new stream
    // or driver opened.
    EXPECT_EQ(codec.Convert(adpcm.coded.data() + 1024, 1024, &adpcmFormat, out.data(), 20000, nullptr, 0),
              2024u * 2);
    EXPECT_EQ(platform::acm::StreamsOpenedForTests(), streams);
    EXPECT_EQ(platform::acm::DriversOpenedForTests(), drivers);

    // Another format sets up anew.
    EXPECT_EQ(codec.Convert(gsm.coded.data(), 130, &gsmFormat, out.data(), 20000, nullptr, 0), 1280u);
    EXPECT_EQ(platform::acm::StreamsOpenedForTests(), streams + 1);
}

TEST(AcmAudioCodec, HonoursTheCallersCapacity)
{
    const AcmCodecClip clip = MakeAcmCodecClip("adpcm_ms", "adpcm_ms", 512, 4);
    if (clip.coded.empty()) {
        GTEST_SKIP() << "libavcodec lacks the MS ADPCM coder";
    }
    WAVEFORMATEX format{};
    InitFormatForTag(&format, WAVE_FORMAT_ADPCM, 8000, 1, 0);
    CAcmAudioCodec codec;
    // Room for one and a half blocks of PCM, in an exact-size buffer.
    std::vector<BYTE> out(2024 + 1012);
    EXPECT_EQ(codec.Convert(clip.coded.data(), static_cast<DWORD>(clip.coded.size()), &format, out.data(),
                            static_cast<DWORD>(out.size()), nullptr, 0),
              2024u);
}

TEST(AcmAudioCodec, NothingToConvertGivesNothing)
{
    WAVEFORMATEX format{};
    InitFormatForTag(&format, WAVE_FORMAT_ADPCM, 8000, 1, 0);
    BYTE source[512] = {};
    BYTE out[4096];
    CAcmAudioCodec codec;
    // A null source, a zero length, a null output or a null format each give 0 bytes.
    EXPECT_EQ(codec.Convert(nullptr, 512, &format, out, sizeof(out), nullptr, 0), 0u);
    EXPECT_EQ(codec.Convert(source, 0, &format, out, sizeof(out), nullptr, 0), 0u);
    EXPECT_EQ(codec.Convert(source, 512, &format, nullptr, sizeof(out), nullptr, 0), 0u);
    EXPECT_EQ(codec.Convert(source, 512, nullptr, out, sizeof(out), nullptr, 0), 0u);
    // No driver lists tag 85, nor MS ADPCM at a rate it has no format for.
    WAVEFORMATEX unknown = format;
    // A tag that no driver lists gives 0.
    unknown.wFormatTag = 85;
    EXPECT_EQ(codec.Convert(source, 512, &unknown, out, sizeof(out), nullptr, 0), 0u);
    WAVEFORMATEX oddRate = format;
    // A rate that no driver has a format for also gives 0.
    oddRate.nSamplesPerSec = 12345;
    EXPECT_EQ(codec.Convert(source, 512, &oddRate, out, sizeof(out), nullptr, 0), 0u);
}

} // namespace
