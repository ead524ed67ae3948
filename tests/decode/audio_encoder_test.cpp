#include "decode/audio_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "decode/audio_format.h"
#include "platform/win32/last_error.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace {

std::vector<int16_t> EncoderTestSine(size_t samples, WORD channels, DWORD rate, double hz)
{
    std::vector<int16_t> pcm(samples * channels);
    for (size_t i = 0; i < samples; ++i) {
        const double value = 12000.0 * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
        for (WORD c = 0; c < channels; ++c) {
            pcm[i * channels + c] = static_cast<int16_t>(value);
        }
    }
    return pcm;
}

// Decodes WMA 2 packets of format's block alignment with libavcodec; the first channel, as floats.
// With drain, the decoder is flushed at the end so that it gives out every frame it holds.
std::vector<float> DecodeWma2WithLibavcodec(const std::vector<BYTE>& coded, const WAVEFORMATEX& format,
                                            bool drain = false)
{
    std::vector<float> out;
    const AVCodec* decoder = avcodec_find_decoder_by_name("wmav2");
    if (decoder == nullptr) {
        return out;
    }
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    context->sample_rate = static_cast<int>(format.nSamplesPerSec);
    av_channel_layout_default(&context->ch_layout, format.nChannels);
    context->block_align = format.nBlockAlign;
    context->bit_rate = int64_t{format.nAvgBytesPerSec} * 8;
    context->extradata = static_cast<uint8_t*>(av_mallocz(format.cbSize + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(context->extradata, reinterpret_cast<const BYTE*>(&format) + sizeof(WAVEFORMATEX),
                format.cbSize);
    context->extradata_size = format.cbSize;
    EXPECT_EQ(avcodec_open2(context, decoder, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (size_t at = 0; at + format.nBlockAlign <= coded.size(); at += format.nBlockAlign) {
        av_new_packet(packet, format.nBlockAlign);
        std::memcpy(packet->data, coded.data() + at, format.nBlockAlign);
        EXPECT_EQ(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            const auto* samples = reinterpret_cast<const float*>(frame->extended_data[0]);
            out.insert(out.end(), samples, samples + frame->nb_samples);
            av_frame_unref(frame);
        }
    }
    if (drain) {
        avcodec_send_packet(context, nullptr);
        while (avcodec_receive_frame(context, frame) == 0) {
            const auto* samples = reinterpret_cast<const float*>(frame->extended_data[0]);
            out.insert(out.end(), samples, samples + frame->nb_samples);
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return out;
}

TEST(AudioEncoder, AdpcmOutputIsWholeBlocksAndThePcmIsLeftAlone)
{
    CAudioEncoder encoder;
    if (!encoder.Open(8000, 16, WAVE_FORMAT_ADPCM, 1, FALSE, 0)) {
        GTEST_SKIP() << "no MS ADPCM encoder";
    }
    ASSERT_NE(encoder.GetOutputFormat(), nullptr);
    EXPECT_EQ(encoder.GetOutputFormat()->nBlockAlign, 512);
    std::vector<int16_t> pcm = EncoderTestSine(350, 1, 8000, 400);
    const std::vector<int16_t> copy = pcm;
    std::vector<BYTE> out(4096);
    const DWORD written = encoder.Encode(WAVE_FORMAT_ADPCM, reinterpret_cast<const BYTE*>(pcm.data()), 700,
                                         out.data(), static_cast<DWORD>(out.size()));
    EXPECT_GT(written, 0u);
    EXPECT_EQ(written % 512, 0u);
    EXPECT_EQ(pcm, copy);
}

TEST(AudioEncoder, GsmPadsAShortBufferToOneBlockOfPcm)
{
    CAudioEncoder encoder;
    if (!encoder.Open(8000, 16, WAVE_FORMAT_GSM610, 1, FALSE, 0)) {
        GTEST_SKIP() << "no GSM 6.10 encoder";
    }
    std::vector<int16_t> pcm = EncoderTestSine(50, 1, 8000, 400);
    std::vector<BYTE> out(1000);
    // 100 bytes become 640: two GSM frames of 160 samples, one 65-byte block.
    EXPECT_EQ(
        encoder.Encode(WAVE_FORMAT_GSM610, reinterpret_cast<const BYTE*>(pcm.data()), 100, out.data(), 1000),
        65u);
}

TEST(AudioEncoder, Wma2EncodingDecodesBackWithLibavcodec)
{
    const DWORD rate = 44100;
    CAudioEncoder encoder;
    if (!encoder.Open(rate, 16, WAVE_FORMAT_MSAUDIO2, 2, FALSE, 0)) {
        GTEST_SKIP() << "no WMA 2 encoder";
    }
    const WAVEFORMATEX* format = encoder.GetOutputFormat();
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_MSAUDIO2);
    EXPECT_EQ(format->nChannels, 2);
    EXPECT_EQ(format->nSamplesPerSec, rate);
    EXPECT_EQ(format->cbSize, 10);

    // Three seconds, in chunks of a quarter second as an export hands them over.
    const std::vector<int16_t> pcm = EncoderTestSine(3 * rate, 2, rate, 1000);
    const DWORD chunk = rate / 4 * 4;
    std::vector<BYTE> coded;
    std::vector<BYTE> out(chunk);
    for (DWORD at = 0; at < pcm.size() * 2; at += chunk) {
        const DWORD length = std::min<DWORD>(chunk, static_cast<DWORD>(pcm.size() * 2) - at);
        const DWORD written =
            encoder.Encode(WAVE_FORMAT_MSAUDIO2, reinterpret_cast<const BYTE*>(pcm.data()) + at, length,
                           out.data(), static_cast<DWORD>(out.size()));
        coded.insert(coded.end(), out.begin(), out.begin() + written);
    }
    ASSERT_EQ(coded.size() % format->nBlockAlign, 0u);
    const std::vector<float> decoded = DecodeWma2WithLibavcodec(coded, *format);
    // One packet for every whole frame of 2048 samples given; the partial frame is still held by
    // the encoder. The decoded length is that of the packets, less the last frame or two whose
    // bits straddle into packets not yet written (nothing flushes the encoder here).
    const size_t frames = 3 * rate / 2048;
    EXPECT_EQ(coded.size() / format->nBlockAlign, frames);
    ASSERT_LE(decoded.size(), frames * 2048);
    ASSERT_GE(decoded.size(), (frames - 2) * 2048);

    // The decoded sine lags by the encoder's delay: find it, then compare.
    const size_t window = 8192;
    const size_t start = 20000;
    size_t bestLag = 0;
    double bestError = 1e300;
    for (size_t lag = 0; lag <= 4096; ++lag) {
        double error = 0;
        for (size_t i = start; i < start + window; i += 7) {
            const double diff = decoded[i + lag] - pcm[i * 2] / 32768.0;
            error += diff * diff;
        }
        if (error < bestError) {
            bestError = error;
            bestLag = lag;
        }
    }
    double signal = 0;
    double noise = 0;
    for (size_t i = start; i < start + 4 * window && i + bestLag < decoded.size(); ++i) {
        const double reference = pcm[i * 2] / 32768.0;
        const double diff = decoded[i + bestLag] - reference;
        signal += reference * reference;
        noise += diff * diff;
    }
    const double snr = 10 * std::log10(signal / std::max(noise, 1e-12));
    EXPECT_GT(snr, 15.0) << "lag " << bestLag;
}

TEST(AudioEncoder, G711AndG726ThroughTheirCodecs)
{
    const std::vector<int16_t> pcm = EncoderTestSine(80, 1, 8000, 300);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(pcm.data());
    std::vector<BYTE> out(200, 0xA5);
    CAudioEncoder encoder;
    for (WORD tag : {WORD{WAVE_FORMAT_ALAW}, WORD{WAVE_FORMAT_MULAW}}) {
        SCOPED_TRACE(tag);
        // Without the mode argument no format block is made; with it the output block is the tag's.
        ASSERT_TRUE(encoder.Open(8000, 16, tag, 1, FALSE, 0));
        EXPECT_EQ(encoder.GetOutputFormat(), nullptr);
        ASSERT_TRUE(encoder.Open(8000, 16, tag, 1, TRUE, 0));
        ASSERT_NE(encoder.GetOutputFormat(), nullptr);
        EXPECT_EQ(encoder.GetOutputFormat()->wFormatTag, tag);
        EXPECT_EQ(encoder.GetOutputFormat()->nAvgBytesPerSec, 8000u);
        EXPECT_EQ(encoder.Encode(tag, bytes, 160, out.data(), 200), 80u);
        std::vector<BYTE> expected(80);
        CG711Codec::Encode(bytes, 160, expected.data(), 80, tag);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
        EXPECT_EQ(encoder.Encode(tag, bytes, 160, out.data(), 50), 50u); // the capacity holds
    }
    ASSERT_TRUE(encoder.Open(8000, 16, 100, 1, FALSE, 32000));
    ASSERT_NE(encoder.GetOutputFormat(), nullptr);
    EXPECT_EQ(encoder.GetOutputFormat()->wFormatTag, 100);
    EXPECT_EQ(encoder.GetOutputFormat()->nAvgBytesPerSec, 32000u);
    EXPECT_EQ(encoder.Encode(100, bytes, 160, out.data(), 200), 80u);
    for (int i = 0; i < 80; ++i) {
        EXPECT_LT(out[i], 16) << i; // 4-bit codes, one per byte
    }
}

TEST(AudioEncoder, CodingsWithoutAnEncoderFailHonestly)
{
    CAudioEncoder encoder;
    BYTE pcm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BYTE out[8] = {};
    EXPECT_EQ(encoder.Encode(8000, pcm, sizeof(pcm), out, sizeof(out)), 0u);
    SetLastError(0);
    EXPECT_FALSE(encoder.Open(8000, 16, 85, 1, FALSE, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(encoder.Encode(85, pcm, sizeof(pcm), out, sizeof(out)), 0u);
    // PCM is copied, within the capacity.
    EXPECT_EQ(encoder.Encode(WAVE_FORMAT_PCM, pcm, sizeof(pcm), out, 6), 6u);
    EXPECT_EQ(std::memcmp(out, pcm, 6), 0);
    EXPECT_EQ(out[6], 0);
}

TEST(AudioEncoder, Wma2LastBlockDrainsEverySampleGiven)
{
    // 1.3 seconds, not a whole number of frames (WMA 2 frames are 1024 samples at 22050 Hz, one
    // frame per packet), handed over as two blocks; the second goes through EncodeLast. Every
    // sample given must be in a packet: the partial last frame is encoded, padded with silence.
    const DWORD rate = 22050;
    CAudioEncoder encoder;
    if (!encoder.Open(rate, 16, WAVE_FORMAT_MSAUDIO2, 1, FALSE, 0)) {
        GTEST_SKIP() << "no WMA 2 encoder";
    }
    const WAVEFORMATEX* format = encoder.GetOutputFormat();
    ASSERT_NE(format, nullptr);
    const size_t samples = rate * 13 / 10;
    const std::vector<int16_t> pcm = EncoderTestSine(samples, 1, rate, 500);
    const DWORD half = static_cast<DWORD>(samples / 2 * 2);
    const DWORD total = static_cast<DWORD>(samples * 2);
    std::vector<BYTE> out(1 << 20);
    std::vector<BYTE> coded;
    DWORD written = encoder.Encode(WAVE_FORMAT_MSAUDIO2, reinterpret_cast<const BYTE*>(pcm.data()), half,
                                   out.data(), static_cast<DWORD>(out.size()));
    coded.insert(coded.end(), out.begin(), out.begin() + written);
    written = encoder.EncodeLast(WAVE_FORMAT_MSAUDIO2, reinterpret_cast<const BYTE*>(pcm.data()) + half,
                                 total - half, out.data(), static_cast<DWORD>(out.size()));
    coded.insert(coded.end(), out.begin(), out.begin() + written);
    ASSERT_EQ(coded.size() % format->nBlockAlign, 0u);
    EXPECT_EQ(coded.size() / format->nBlockAlign, (samples + 1023) / 1024);
    // The decoder gives out all but the overlap half of the last frame.
    const std::vector<float> decoded = DecodeWma2WithLibavcodec(coded, *format, true);
    EXPECT_GE(decoded.size() + 1024, samples);
    // Other codings take EncodeLast as Encode.
    BYTE raw[6] = {1, 2, 3, 4, 5, 6};
    BYTE copy[6] = {};
    EXPECT_EQ(encoder.EncodeLast(WAVE_FORMAT_PCM, raw, 6, copy, 6), 6u);
    EXPECT_EQ(std::memcmp(raw, copy, 6), 0);
}

} // namespace
