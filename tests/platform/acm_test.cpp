/*
 * Tests the ACM layer against libavcodec: driver enumeration and the tags each driver lists, the
 * exact bytes of the formats drivers offer, whole-clip decoding compared sample for sample with
 * libavcodec's own decoder, how conversions stop at the destination capacity or hold encoder
 * output for the next call, and the checks on handles and headers. Helpers at the top build sine
 * PCM, encode and decode clips straight through libavcodec, and run one prepare-convert-unprepare
 * cycle. Enumeration helpers pass the address of a collecting object as the callback's instance
 * value. Each test skips when the installed libavcodec lacks the coder it needs.
 */
#include "platform/acm/acm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

// Builds interleaved 16-bit PCM where channel c sounds at hz*(c+1) with amplitude 9000, well
// inside the int16 range; a stereo 440 Hz call gives 440 Hz left and 880 Hz right, so swapped or
// mixed channels change the output.
std::vector<int16_t> AcmTestSine(size_t samples, WORD channels, double hz, DWORD rate)
{
    std::vector<int16_t> pcm(samples * channels);
    for (size_t i = 0; i < samples; ++i) {
        for (WORD c = 0; c < channels; ++c) {
            pcm[i * channels + c] = static_cast<int16_t>(
                9000.0 * std::sin(2.0 * M_PI * hz * (c + 1) * static_cast<double>(i) / rate));
        }
    }
    return pcm;
}

// Encodes whole frames of 16-bit PCM with a libavcodec encoder; the frames are block-sized packets.
std::vector<BYTE> AcmTestEncodeClip(const char* encoderName, const std::vector<int16_t>& pcm, DWORD rate,
                                    WORD channels, int blockSize, int* frameSize)
{
    // Returns an empty vector when the encoder is missing; callers test for that before using the
    // clip.
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName);
    if (codec == nullptr) {
        return {};
    }
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&context->ch_layout, channels);
    context->sample_fmt = AV_SAMPLE_FMT_S16;
    AVDictionary* options = nullptr;
    // Zero means the encoder's default block size; the GSM case passes 0.
    if (blockSize != 0) {
        av_dict_set_int(&options, "block_size", blockSize, 0);
    }
    // EXPECT rather than ASSERT, because gtest's fatal assertions only compile in functions
    // returning void.
    EXPECT_EQ(avcodec_open2(context, codec, &options), 0);
    av_dict_free(&options);
    *frameSize = context->frame_size;
    std::vector<BYTE> out;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    // Only whole frames are encoded and trailing samples are dropped; 8000 mono samples with a
    // frame size of 1012 give 7 frames, leaving 916 samples unused.
    const size_t frames = pcm.size() / channels / static_cast<size_t>(context->frame_size);
    for (size_t f = 0; f < frames; ++f) {
        av_frame_unref(frame);
        frame->nb_samples = context->frame_size;
        frame->format = AV_SAMPLE_FMT_S16;
        // The frame is unreferenced at the top of each pass, so its layout and buffer must be set
        // up again before filling.
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
        // Copies frame_size samples for every channel at 2 bytes each, starting at frame f of the
        // interleaved input.
        std::memcpy(frame->data[0], pcm.data() + f * context->frame_size * channels,
                    static_cast<size_t>(context->frame_size) * channels * 2);
        EXPECT_EQ(avcodec_send_frame(context, frame), 0);
        while (avcodec_receive_packet(context, packet) == 0) {
            out.insert(out.end(), packet->data, packet->data + packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return out;
}

// Decodes block after block with a libavcodec decoder into interleaved 16-bit PCM.
std::vector<int16_t> AcmTestDecodeClip(const char* decoderName, const std::vector<BYTE>& clip, DWORD rate,
                                       WORD channels, int blockAlign)
{
    const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->sample_rate = static_cast<int>(rate);
    av_channel_layout_default(&context->ch_layout, channels);
    // The block alignment tells block-based decoders such as ADPCM and GSM how long each packet
    // is.
    context->block_align = blockAlign;
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    std::vector<int16_t> pcm;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // Only whole blocks are sent, so a trailing partial block is ignored.
    for (size_t at = 0; at + blockAlign <= clip.size(); at += blockAlign) {
        av_new_packet(packet, blockAlign);
        std::memcpy(packet->data, clip.data() + at, blockAlign);
        EXPECT_EQ(avcodec_send_packet(context, packet), 0);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            for (int i = 0; i < frame->nb_samples; ++i) {
                for (WORD c = 0; c < channels; ++c) {
                    // Planar output is read one plane per channel; either way the result is
                    // interleaved to match the ACM stream's PCM.
                    if (frame->format == AV_SAMPLE_FMT_S16P) {
                        pcm.push_back(reinterpret_cast<const int16_t*>(frame->extended_data[c])[i]);
                    } else {
                        pcm.push_back(reinterpret_cast<const int16_t*>(frame->data[0])[i * channels + c]);
                    }
                }
            }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return pcm;
}

// One enumerated driver: its id, its short name and the set of format tags it reports.
struct AcmTestDriver {
    HACMDRIVERID id;
    std::string name;
    std::set<DWORD> tags;
};

// acmDriverEnum callback: instance holds the address of the caller's vector; it opens each driver
// to read every format tag by index, then returns TRUE so enumeration goes on.
BOOL CALLBACK AcmTestCollectDriver(HACMDRIVERID id, DWORD_PTR instance, DWORD support)
{
    EXPECT_NE(support & ACMDRIVERDETAILS_SUPPORTF_CODEC, 0u);
    auto* drivers = reinterpret_cast<std::vector<AcmTestDriver>*>(instance);
    ACMDRIVERDETAILS details{};
    details.cbStruct = sizeof(details);
    EXPECT_EQ(acmDriverDetails(id, &details, 0), MMSYSERR_NOERROR);
    AcmTestDriver driver{id, details.szShortName, {}};
    HACMDRIVER opened = nullptr;
    EXPECT_EQ(acmDriverOpen(&opened, id, 0), MMSYSERR_NOERROR);
    for (DWORD i = 0; i < details.cFormatTags; ++i) {
        ACMFORMATTAGDETAILS tag{};
        tag.cbStruct = sizeof(tag);
        tag.dwFormatTagIndex = i;
        EXPECT_EQ(acmFormatTagDetails(opened, &tag, ACM_FORMATTAGDETAILSF_INDEX), MMSYSERR_NOERROR);
        // Every tag's format must be at least as large as the base WAVEFORMATEX header.
        EXPECT_GE(tag.cbFormatSize, sizeof(WAVEFORMATEX));
        EXPECT_GT(tag.cStandardFormats, 0u);
        driver.tags.insert(tag.dwFormatTag);
    }
    EXPECT_EQ(acmDriverClose(opened, 0), MMSYSERR_NOERROR);
    drivers->push_back(driver);
    return TRUE;
}

std::vector<AcmTestDriver> AcmTestDrivers()
{
    std::vector<AcmTestDriver> drivers;
    EXPECT_EQ(acmDriverEnum(AcmTestCollectDriver, reinterpret_cast<DWORD_PTR>(&drivers), 0),
              MMSYSERR_NOERROR);
    return drivers;
}

// Search key (tag, channels, rate) for AcmTestTakeFormat and, once found, the full bytes of the
// matching format.
struct AcmTestFound {
    WORD tag, channels;
    DWORD rate;
    std::vector<BYTE> block;
};

// Returns TRUE to go past a format that does not match and FALSE to stop at the first one that
// does.
BOOL CALLBACK AcmTestTakeFormat(HACMDRIVERID, LPACMFORMATDETAILS details, DWORD_PTR instance, DWORD)
{
    auto* found = reinterpret_cast<AcmTestFound*>(instance);
    const WAVEFORMATEX* format = details->pwfx;
    if (format->wFormatTag != found->tag || format->nChannels != found->channels ||
        format->nSamplesPerSec != found->rate) {
        return TRUE;
    }
    EXPECT_EQ(details->dwFormatTag, found->tag);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(format);
    // Copies the header plus its cbSize extra bytes, so codec-specific data is kept.
    found->block.assign(bytes, bytes + sizeof(WAVEFORMATEX) + format->cbSize);
    return FALSE;
}

// The first format of the tag at the rate and channels, from any driver.
std::vector<BYTE> AcmTestFormat(WORD tag, DWORD rate, WORD channels)
{
    // The buffer is sized to the largest format any driver reports, so the enumeration can write
    // any of them into it.
    DWORD largest = 0;
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
    std::vector<BYTE> block(largest, 0);
    ACMFORMATDETAILS details{};
    details.cbStruct = sizeof(details);
    details.pwfx = reinterpret_cast<WAVEFORMATEX*>(block.data());
    details.cbwfx = largest;
    // With ACM_FORMATENUMF_WFORMATTAG, only formats of this tag are enumerated.
    details.pwfx->wFormatTag = tag;
    AcmTestFound found{tag, channels, rate, {}};
    EXPECT_EQ(acmFormatEnum(nullptr, &details, AcmTestTakeFormat, reinterpret_cast<DWORD_PTR>(&found),
                            ACM_FORMATENUMF_WFORMATTAG),
              MMSYSERR_NOERROR);
    // Empty when no driver offers the tag at this rate and channel count.
    return found.block;
}

// 16-bit PCM: block alignment is channels*2 and the byte rate is rate*channels*2; 22050 Hz stereo
// gives 4 and 88200.
WAVEFORMATEX AcmTestPcm(DWORD rate, WORD channels)
{
    return WAVEFORMATEX{
        WAVE_FORMAT_PCM, channels, rate, rate * channels * 2, static_cast<WORD>(channels * 2), 16, 0};
}

// Opens a stream that encodes mono PCM of the rate into the format, through the driver (null: any
// driver that can).
void OpenMonoEncoder(HACMDRIVER driver, DWORD rate, std::vector<BYTE>& format, HACMSTREAM& stream)
{
    WAVEFORMATEX pcmFormat = AcmTestPcm(rate, 1);
    // ASSERT is possible because the function returns void; callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so a failure stops the test.
    ASSERT_EQ(acmStreamOpen(&stream, driver, &pcmFormat, reinterpret_cast<WAVEFORMATEX*>(format.data()),
                            nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
}

// One prepared conversion; returns the result code and fills the used lengths.
MMRESULT AcmTestConvert(HACMSTREAM stream, BYTE* source, DWORD sourceLength, BYTE* destination,
                        DWORD capacity, DWORD* sourceUsed, DWORD* destinationUsed, DWORD flags = 0)
{
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = source;
    header.cbSrcLength = sourceLength;
    header.pbDst = destination;
    header.cbDstLength = capacity;
    // When preparing fails, it returns at once and leaves the used lengths untouched.
    MMRESULT result = acmStreamPrepareHeader(stream, &header, 0);
    if (result != MMSYSERR_NOERROR) {
        return result;
    }
    result = acmStreamConvert(stream, &header, flags);
    // The header is unprepared whatever the conversion returned.
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    *sourceUsed = header.cbSrcLengthUsed;
    *destinationUsed = header.cbDstLengthUsed;
    return result;
}

TEST(Acm, EnumerationListsWhatLibavcodecHas)
{
    struct Expected {
        WORD tag;
        const char* decoder;
        const char* encoder;
        const char* otherEncoder;
    };
    // Each tag must be listed exactly when libavcodec has its decoder, its encoder or the
    // alternative encoder; MSAUDIO2 depends on the encoder alone.
    const Expected table[] = {{WAVE_FORMAT_ADPCM, "adpcm_ms", "adpcm_ms", nullptr},
                              {WAVE_FORMAT_GSM610, "gsm_ms", "libgsm_ms", "gsm_ms"},
                              {WAVE_FORMAT_MSAUDIO2, nullptr, "wmav2", nullptr}};
    const std::vector<AcmTestDriver> drivers = AcmTestDrivers();
    std::set<DWORD> listed;
    for (const AcmTestDriver& driver : drivers) {
        // Every driver must list PCM as well as its coded tags.
        EXPECT_EQ(driver.tags.count(WAVE_FORMAT_PCM), 1u) << driver.name;
        listed.insert(driver.tags.begin(), driver.tags.end());
    }
    DWORD count = 0;
    EXPECT_EQ(acmMetrics(nullptr, ACM_METRIC_COUNT_DRIVERS, &count), MMSYSERR_NOERROR);
    // The driver-count metric must equal the number of drivers enumerated.
    EXPECT_EQ(count, drivers.size());
    for (const Expected& expected : table) {
        const bool has =
            (expected.decoder != nullptr && avcodec_find_decoder_by_name(expected.decoder) != nullptr) ||
            avcodec_find_encoder_by_name(expected.encoder) != nullptr ||
            (expected.otherEncoder != nullptr &&
             avcodec_find_encoder_by_name(expected.otherEncoder) != nullptr);
        // Checked both ways: a tag must not be listed without its coder, and it must not be
        // missing when the coder exists.
        EXPECT_EQ(listed.count(expected.tag) == 1, has) << expected.tag;
    }
    // Only the three codings and PCM.
    for (DWORD tag : listed) {
        EXPECT_TRUE(tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_ADPCM || tag == WAVE_FORMAT_GSM610 ||
                    tag == WAVE_FORMAT_MSAUDIO2)
            << tag;
    }
}

TEST(Acm, DriverFormatsCarryTheirExtraBytes)
{
    if (avcodec_find_decoder_by_name("adpcm_ms") == nullptr) {
        GTEST_SKIP() << "libavcodec has no MS ADPCM decoder";
    }
    const std::vector<BYTE> adpcm = AcmTestFormat(WAVE_FORMAT_ADPCM, 8000, 1);
    // 50 is the 18-byte WAVEFORMATEX plus the 32 extra bytes that cbSize reports.
    ASSERT_EQ(adpcm.size(), 50u);
    const WAVEFORMATEX* format = reinterpret_cast<const WAVEFORMATEX*>(adpcm.data());
    EXPECT_EQ(format->nBlockAlign, 512);
    EXPECT_EQ(format->wBitsPerSample, 4);
    EXPECT_EQ(format->cbSize, 32);
    // The 32 extra bytes, read as sixteen 16-bit values, must equal this table exactly.
    const int16_t expectedExtra[16] = {1012, 7,  256, 0, 512, -256, 0,   0,
                                       192,  64, 240, 0, 460, -208, 392, -232};
    int16_t extra[16];
    std::memcpy(extra, adpcm.data() + sizeof(WAVEFORMATEX), sizeof(extra));
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(extra[i], expectedExtra[i]) << i;
    }
    const std::vector<BYTE> pcm = AcmTestFormat(WAVE_FORMAT_PCM, 22050, 2);
    ASSERT_EQ(pcm.size(), sizeof(WAVEFORMATEX));
    // 22050 samples per second for 2 channels at 2 bytes each.
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(pcm.data())->nAvgBytesPerSec, 22050u * 4);

    if (avcodec_find_encoder_by_name("wmav2") != nullptr) {
        const std::vector<BYTE> wma = AcmTestFormat(WAVE_FORMAT_MSAUDIO2, 44100, 2);
        // The WMA format carries 10 extra bytes after the header.
        ASSERT_EQ(wma.size(), sizeof(WAVEFORMATEX) + 10);
        const WAVEFORMATEX* wmaFormat = reinterpret_cast<const WAVEFORMATEX*>(wma.data());
        EXPECT_EQ(wmaFormat->nAvgBytesPerSec, 64000u / 8);
        EXPECT_GT(wmaFormat->nBlockAlign, 0);
    }
}

struct AcmTestClipCase {
    const char* name;
    WORD tag;
    const char* encoder;
    const char* decoder;
    DWORD rate;
    WORD channels;
    int blockSize;
};

// Runs DecodesLikeLibavcodec once for each case in the Clips instantiation.
class AcmDecodeClip : public testing::TestWithParam<AcmTestClipCase> {};

TEST_P(AcmDecodeClip, DecodesLikeLibavcodec)
{
    const AcmTestClipCase& c = GetParam();
    if (avcodec_find_encoder_by_name(c.encoder) == nullptr ||
        avcodec_find_decoder_by_name(c.decoder) == nullptr) {
        GTEST_SKIP() << "libavcodec lacks " << c.encoder << " or " << c.decoder;
    }
    // rate samples per channel is one second of audio.
    const std::vector<int16_t> pcm = AcmTestSine(c.rate, c.channels, 440.0, c.rate); // one second
    int frameSize = 0;
    std::vector<BYTE> clip = AcmTestEncodeClip(c.encoder, pcm, c.rate, c.channels, c.blockSize, &frameSize);
    ASSERT_FALSE(clip.empty());
    const std::vector<BYTE> format = AcmTestFormat(c.tag, c.rate, c.channels);
    ASSERT_FALSE(format.empty());
    const WAVEFORMATEX* sourceFormat = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    // The clip must be a whole number of the driver format's blocks, so the encoder's block size
    // has to match that format's nBlockAlign.
    const size_t blocks = clip.size() / sourceFormat->nBlockAlign;
    ASSERT_EQ(clip.size(), blocks * sourceFormat->nBlockAlign);
    // A trailing partial block is left unused.
    clip.push_back(0x55);

    WAVEFORMATEX pcmFormat = AcmTestPcm(c.rate, c.channels);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, const_cast<WAVEFORMATEX*>(sourceFormat), &pcmFormat, nullptr, 0,
                            0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    // Each block decodes to frameSize samples per channel at 2 bytes each; for AdpcmMono that is 7
    // blocks * 1012 * 1 * 2 = 14168 bytes.
    const DWORD expectedBytes = static_cast<DWORD>(blocks * frameSize * c.channels * 2);
    // 4096 bytes of slack keep the destination capacity from cutting the conversion short.
    std::vector<BYTE> decoded(expectedBytes + 4096);
    DWORD used = 0;
    DWORD written = 0;
    ASSERT_EQ(AcmTestConvert(stream, clip.data(), static_cast<DWORD>(clip.size()), decoded.data(),
                             static_cast<DWORD>(decoded.size()), &used, &written),
              MMSYSERR_NOERROR);
    // Every whole block is consumed, but the extra 0x55 byte is not.
    EXPECT_EQ(used, clip.size() - 1);
    ASSERT_EQ(written, expectedBytes);
    // The extra byte is removed so the reference decoder sees the same whole blocks.
    clip.pop_back();
    const std::vector<int16_t> reference =
        AcmTestDecodeClip(c.decoder, clip, c.rate, c.channels, sourceFormat->nBlockAlign);
    ASSERT_EQ(reference.size() * 2, written);
    // The ACM output must match libavcodec's decoder byte for byte.
    EXPECT_EQ(std::memcmp(reference.data(), decoded.data(), written), 0);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

// The lambda names each instance after its case's name field.
INSTANTIATE_TEST_SUITE_P(
    Clips, AcmDecodeClip,
    testing::Values(AcmTestClipCase{"AdpcmMono", WAVE_FORMAT_ADPCM, "adpcm_ms", "adpcm_ms", 8000, 1, 512},
                    AcmTestClipCase{"AdpcmStereo", WAVE_FORMAT_ADPCM, "adpcm_ms", "adpcm_ms", 22050, 2, 512},
                    AcmTestClipCase{"Gsm", WAVE_FORMAT_GSM610, "libgsm_ms", "gsm_ms", 8000, 1, 0}),
    [](const testing::TestParamInfo<AcmTestClipCase>& info) { return info.param.name; });

TEST(Acm, DecodingStopsAtTheDestinationCapacity)
{
    if (avcodec_find_encoder_by_name("adpcm_ms") == nullptr ||
        avcodec_find_decoder_by_name("adpcm_ms") == nullptr) {
        GTEST_SKIP() << "libavcodec has no MS ADPCM coder";
    }
    // Three blocks' worth of mono samples, 1012 per 512-byte block.
    const std::vector<int16_t> pcm = AcmTestSine(1012 * 3, 1, 300.0, 8000);
    int frameSize = 0;
    std::vector<BYTE> clip = AcmTestEncodeClip("adpcm_ms", pcm, 8000, 1, 512, &frameSize);
    ASSERT_EQ(clip.size(), 3u * 512);
    std::vector<BYTE> format = AcmTestFormat(WAVE_FORMAT_ADPCM, 8000, 1);
    WAVEFORMATEX pcmFormat = AcmTestPcm(8000, 1);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, nullptr, reinterpret_cast<WAVEFORMATEX*>(format.data()), &pcmFormat,
                            nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME),
              MMSYSERR_NOERROR);
    // Room for two and a half blocks of PCM, in an exact-size buffer followed by a guard.
    const DWORD capacity = 2 * 2024 + 1012;
    // 16 guard bytes of 0xA5 follow the declared capacity, so any write past it can be detected.
    std::vector<BYTE> destination(capacity + 16, 0xA5);
    DWORD used = 0;
    DWORD written = 0;
    ASSERT_EQ(AcmTestConvert(stream, clip.data(), static_cast<DWORD>(clip.size()), destination.data(),
                             capacity, &used, &written),
              MMSYSERR_NOERROR);
    // Only two blocks fit: the third needs 2024 bytes but only 1012 remain, and a block is never
    // decoded in part.
    EXPECT_EQ(used, 2u * 512);
    EXPECT_EQ(written, 2u * 2024);
    // Nothing may be written past the reported length, neither in the unused half block nor in the
    // guard.
    for (DWORD i = written; i < destination.size(); ++i) {
        ASSERT_EQ(destination[i], 0xA5) << i;
    }
    // Too small for one block: nothing.
    ASSERT_EQ(AcmTestConvert(stream, clip.data(), 512, destination.data(), 2023, &used, &written),
              MMSYSERR_NOERROR);
    // 2023 is one byte short of a block's 2024 bytes of PCM, so no block is decoded.
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

TEST(Acm, EncodedBytesBeyondTheCapacityComeWithTheNextConversion)
{
    if (avcodec_find_encoder_by_name("libgsm_ms") == nullptr &&
        avcodec_find_encoder_by_name("gsm_ms") == nullptr) {
        GTEST_SKIP() << "libavcodec has no GSM 6.10 encoder";
    }
    std::vector<BYTE> format = AcmTestFormat(WAVE_FORMAT_GSM610, 8000, 1);
    ASSERT_FALSE(format.empty());
    HACMSTREAM stream = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenMonoEncoder(nullptr, 8000, format, stream));
    // 4 blocks and a bit: the partial block is padded, 5 blocks in all.
    std::vector<int16_t> pcm = AcmTestSine(320 * 4 + 100, 1, 500.0, 8000);
    // The byte at index 100, just past the capacity, is a guard.
    std::vector<BYTE> out(100 + 8, 0xA5);
    DWORD used = 0;
    DWORD written = 0;
    ASSERT_EQ(AcmTestConvert(stream, reinterpret_cast<BYTE*>(pcm.data()), static_cast<DWORD>(pcm.size() * 2),
                             out.data(), 100, &used, &written),
              MMSYSERR_NOERROR);
    // All source is reported as used, even though the output was cut at the capacity.
    EXPECT_EQ(used, pcm.size() * 2);
    EXPECT_EQ(written, 100u);
    // The encoder must not write past the 100-byte capacity it was given.
    EXPECT_EQ(out[100], 0xA5);
    std::vector<BYTE> rest(1000);
    ASSERT_EQ(
        AcmTestConvert(stream, nullptr, 0, rest.data(), static_cast<DWORD>(rest.size()), &used, &written),
        MMSYSERR_NOERROR);
    // Five 65-byte blocks make 325 bytes; the 225 not delivered before come out on this call with
    // no new input.
    EXPECT_EQ(written, 5u * 65 - 100);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

TEST(Acm, Wma2KeepsThePartialFrameUntilTheEnd)
{
    if (avcodec_find_encoder_by_name("wmav2") == nullptr ||
        avcodec_find_decoder_by_name("wmav2") == nullptr) {
        GTEST_SKIP() << "libavcodec has no WMA 2 coder";
    }
    std::vector<BYTE> format = AcmTestFormat(WAVE_FORMAT_MSAUDIO2, 16000, 1);
    ASSERT_FALSE(format.empty());
    const WAVEFORMATEX* wma = reinterpret_cast<const WAVEFORMATEX*>(format.data());
    HACMSTREAM stream = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenMonoEncoder(nullptr, 16000, format, stream));
    // 512-sample frames at 16 kHz: 700 samples are one frame and a partial one.
    std::vector<int16_t> pcm = AcmTestSine(700, 1, 700.0, 16000);
    std::vector<BYTE> out(8192);
    DWORD used = 0;
    DWORD written = 0;
    ASSERT_EQ(AcmTestConvert(stream, reinterpret_cast<BYTE*>(pcm.data()), 1400, out.data(),
                             static_cast<DWORD>(out.size()), &used, &written),
              MMSYSERR_NOERROR);
    // All input is taken: one full frame is encoded and the partial frame is kept.
    EXPECT_EQ(used, 1400u);
    // Only the one full frame's packet is written so far.
    EXPECT_EQ(written, wma->nBlockAlign * 1u);
    // The end encodes the held samples and drains the encoder: whole packets only.
    DWORD tail = 0;
    // ACM_STREAMCONVERTF_END with no input flushes the held samples.
    ASSERT_EQ(AcmTestConvert(stream, nullptr, 0, out.data() + written,
                             static_cast<DWORD>(out.size()) - written, &used, &tail, ACM_STREAMCONVERTF_END),
              MMSYSERR_NOERROR);
    EXPECT_GE(tail, wma->nBlockAlign * 1u);
    // Together both calls hold only whole packets.
    EXPECT_EQ((written + tail) % wma->nBlockAlign, 0u);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
}

TEST(Acm, HandlesAndHeadersAreChecked)
{
    const std::vector<AcmTestDriver> drivers = AcmTestDrivers();
    if (drivers.empty()) {
        GTEST_SKIP() << "no driver installed";
    }
    HACMDRIVER driver = nullptr;
    ASSERT_EQ(acmDriverOpen(&driver, drivers[0].id, 0), MMSYSERR_NOERROR);
    // The largest tag value in the driver's ordered set.
    const WORD tag = static_cast<WORD>(*std::prev(drivers[0].tags.end()));
    std::vector<BYTE> format = AcmTestFormat(tag, 8000, 1);
    ASSERT_FALSE(format.empty());
    HACMSTREAM stream = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenMonoEncoder(driver, 8000, format, stream));
    // Closing a driver fails with ACMERR_BUSY while a stream opened on it is still open.
    EXPECT_EQ(acmDriverClose(driver, 0), ACMERR_BUSY);

    BYTE source[64] = {};
    BYTE destination[64];
    ACMSTREAMHEADER header{};
    header.cbStruct = sizeof(header);
    header.pbSrc = source;
    header.cbSrcLength = sizeof(source);
    header.pbDst = destination;
    header.cbDstLength = sizeof(destination);
    // Converting with a header that was never prepared is refused.
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    header.cbDstLength = sizeof(destination) + 1; // more than was prepared
    // A destination length larger than the one prepared is rejected.
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALPARAM);
    // Restored so unpreparing sees the lengths it was prepared with.
    header.cbDstLength = sizeof(destination);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);

    // No conversion between two compressed formats, or across rates.
    WAVEFORMATEX otherRate = AcmTestPcm(11025, 1);
    // ACM_STREAMOPENF_QUERY with a null stream pointer only asks; 11025 Hz PCM cannot become the
    // 8000 Hz format.
    EXPECT_EQ(acmStreamOpen(nullptr, driver, &otherRate, reinterpret_cast<WAVEFORMATEX*>(format.data()),
                            nullptr, 0, 0, ACM_STREAMOPENF_QUERY),
              ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    // Once closed, the handle is unknown, so a second close fails.
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(acmDriverClose(driver, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmDriverClose(driver, 0), MMSYSERR_INVALHANDLE);
}

} // namespace
