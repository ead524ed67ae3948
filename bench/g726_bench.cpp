// G.726 decoding at 32 kbit/s against libavcodec's adpcm_g726 decoder on the same codes: 10 s of a
// two-tone signal, encoded by our encoder and packed as both decoders read it (a continuous bit
// string, most significant bit first). Each iteration decodes the whole clip from the reset state.
#include "bench_ratio.h"
#include "decode/g726_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// At 8000 samples a second, 32000 bit/s leaves 4 bits for each code, the value kCodeBits gives
// libavcodec.
constexpr DWORD kBitRate = 32000;
constexpr int kCodeBits = 4;
// 80000 samples at 8000 a second make the 10 s clip.
constexpr size_t kSampleCount = 80000;

// The encoder and both decoding runs of ours get this same format, so they agree on channel count,
// sample rate and bit rate.
WAVEFORMATEX BenchFormat()
{
    WAVEFORMATEX format{};
    format.wFormatTag = 100;
    format.nChannels = 1;
    format.nSamplesPerSec = 8000;
    format.nAvgBytesPerSec = kBitRate;
    return format;
}

const std::vector<BYTE>& PackedClip()
{
    static const std::vector<BYTE> packed = [] {
        // Two bytes per 16-bit sample.
        std::vector<BYTE> pcm(kSampleCount * 2);
        for (size_t i = 0; i < kSampleCount; ++i) {
            const double t = static_cast<double>(i) / 8000.0;
            // The peaks add up to at most 12000, well inside the int16_t range, so the cast never
            // wraps.
            const auto sample = static_cast<int16_t>(9000.0 * std::sin(2 * M_PI * 440.0 * t) +
                                                     3000.0 * std::sin(2 * M_PI * 1870.0 * t));
            // Samples are written low byte first (little-endian), whatever the host's byte order.
            pcm[2 * i] = static_cast<BYTE>(static_cast<uint16_t>(sample) & 0xFF);
            pcm[2 * i + 1] = static_cast<BYTE>(static_cast<uint16_t>(sample) >> 8);
        }
        const WAVEFORMATEX format = BenchFormat();
        CG726Codec encoder;
        // The encoder writes one code per byte, so the buffer holds one byte for each sample.
        std::vector<BYTE> codes(kSampleCount);
        encoder.Encode(pcm.data(), static_cast<DWORD>(pcm.size()), &format, codes.data(), kSampleCount);
        std::vector<BYTE> out;
        // Two 4-bit codes share a byte, the earlier one in the high nibble: codes 0x3 and 0xA
        // become 0x3A. The 80000 codes become 40000 bytes; with an odd count the last code would
        // be dropped.
        for (size_t i = 0; i + 1 < codes.size(); i += 2) {
            out.push_back(static_cast<BYTE>((codes[i] << 4) | codes[i + 1]));
        }
        return out;
    }();
    return packed;
}

void BM_G726Decode(benchmark::State& state)
{
    const std::vector<BYTE>& packed = PackedClip();
    const WAVEFORMATEX format = BenchFormat();
    std::vector<BYTE> pcm(kSampleCount * 2);
    for (auto _ : state) {
        // A new codec on each iteration starts from the reset state, so every pass decodes the
        // same samples.
        CG726Codec codec;
        const DWORD written = codec.Convert(packed.data(), static_cast<DWORD>(packed.size()), &format,
                                            pcm.data(), static_cast<DWORD>(pcm.size()), nullptr, 0);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    // Throughput is counted in PCM bytes produced: 160000 a pass.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pcm.size()));
}
BENCHMARK(BM_G726Decode);

void BM_LibavcodecG726Decode(benchmark::State& state)
{
    const std::vector<BYTE>& packed = PackedClip();
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_ADPCM_G726);
    // Without the decoder no context is allocated, and the null check below covers both cases.
    AVCodecContext* context = decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
    if (context == nullptr) {
        state.SkipWithError("no adpcm_g726 decoder");
        return;
    }
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    // Mono at 8000 samples a second with 4-bit codes selects the 32 kbit/s mode, matching our
    // encoder.
    context->bits_per_coded_sample = kCodeBits;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    if (avcodec_open2(context, decoder, nullptr) < 0 || packet == nullptr || frame == nullptr ||
        av_new_packet(packet, static_cast<int>(packed.size())) < 0) {
        state.SkipWithError("cannot open adpcm_g726");
    } else {
        // The clip is copied into the packet once, outside the timed loop, and the same packet is
        // sent on every iteration.
        std::memcpy(packet->data, packed.data(), packed.size());
        std::vector<BYTE> pcm(kSampleCount * 2);
        for (auto _ : state) {
            avcodec_flush_buffers(context); // back to the reset state, as a new codec of ours starts
            avcodec_send_packet(context, packet);
            size_t written = 0;
            while (avcodec_receive_frame(context, frame) == 0) {
                // Copied out, as our decoder writes into the caller's buffer.
                const size_t bytes = static_cast<size_t>(frame->nb_samples) * 2;
                // The guard keeps output beyond the buffer from being copied, while written still
                // counts every byte produced.
                if (written + bytes <= pcm.size()) {
                    std::memcpy(pcm.data() + written, frame->data[0], bytes);
                }
                written += bytes;
            }
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pcm.size()));
    }
    // Both the success and the failure path reach the frees.
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
}
BENCHMARK(BM_LibavcodecG726Decode);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatios(argc, argv,
                                       {{"G726Decode", "BM_G726Decode", "BM_LibavcodecG726Decode"}});
}
