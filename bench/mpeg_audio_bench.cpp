// Decoding recorded MPEG-1 Layer II audio through CMpegAudioCodec (PES packets of clips about one
// second long in, the packet and frame search, libmpg123 one frame at a time) against libmpg123 fed
// the bare elementary stream frame by frame with the same settings. The stream (48 kHz stereo,
// 192 kbit/s with CRC, as the recorders write it) is encoded once at start.
#include "bench_ratio.h"
#include "decode/mpeg_audio_codec.h"
#include "tests/support/mpeg_audio_clips.h"

#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kFrames = 420;           // 10 seconds
constexpr size_t kClipPayload = 24000; // one second of 192 kbit/s audio per clip
constexpr size_t kPacketPayload = 2000;

const std::vector<BYTE>& Stream()
{
    static const std::vector<BYTE> stream = reelo::test::EncodeRecorderMp2(kFrames);
    return stream;
}

// Clips of whole packets, each clip followed in its buffer by the rest of the stream.
struct Clip {
    size_t offset;
    size_t length;
};

// Ends the benchmark unless an iteration produced the PCM of every frame; true when it did.
bool AllFramesDecoded(benchmark::State& state, size_t produced)
{
    return reelo::bench::CountAsExpected(
        state, produced, static_cast<size_t>(kFrames) * reelo::test::kRecorderMp2FramePcmBytes,
        "not every frame decoded");
}

void BM_CMpegAudioCodec(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, !Stream().empty(), "mp2")) {
        return;
    }
    const std::vector<BYTE> packets = reelo::test::PackAudioPes(Stream(), kPacketPayload, 0);
    const size_t packet = kPacketPayload + 16;
    const size_t clipBytes = kClipPayload / kPacketPayload * packet;
    std::vector<BYTE> pcm(5292000);
    for (auto _ : state) {
        CMpegAudioCodec codec;
        size_t produced = 0;
        for (size_t at = 0; at < packets.size(); at += clipBytes) {
            const size_t length = std::min(clipBytes, packets.size() - at);
            produced += codec.Convert(packets.data() + at, static_cast<DWORD>(length), nullptr, pcm.data(),
                                      static_cast<DWORD>(pcm.size()), nullptr,
                                      static_cast<DWORD>(packets.size() - at));
        }
        if (!AllFramesDecoded(state, produced)) {
            return;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_CMpegAudioCodec)->Apply(reelo::bench::ComparedRuns);

void BM_Libmpg123(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, !Stream().empty(), "mp2")) {
        return;
    }
    std::vector<BYTE> pcm(5292000);
    const size_t frame = reelo::test::kRecorderMp2FrameLength;
    for (auto _ : state) {
        int error = MPG123_OK;
        mpg123_handle* handle = mpg123_new(nullptr, &error);
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_READAHEAD, 0.0);
        mpg123_format_none(handle);
        mpg123_format(handle, 48000, MPG123_STEREO, MPG123_ENC_SIGNED_16);
        mpg123_open_feed(handle);
        size_t produced = 0;
        for (size_t at = 0; at + frame <= Stream().size(); at += frame) {
            mpg123_feed(handle, Stream().data() + at, frame);
            for (;;) {
                off_t number = 0;
                unsigned char* audio = nullptr;
                size_t bytes = 0;
                const int result = mpg123_decode_frame(handle, &number, &audio, &bytes);
                if (result == MPG123_OK) {
                    std::memcpy(pcm.data() + produced, audio, bytes);
                    produced += bytes;
                } else if (result != MPG123_NEW_FORMAT) {
                    break;
                }
            }
        }
        mpg123_delete(handle);
        if (!AllFramesDecoded(state, produced)) {
            return;
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrames);
}
BENCHMARK(BM_Libmpg123)->Apply(reelo::bench::ComparedRuns);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunComparedRuns(argc, argv, "MpegAudioDecode", "BM_CMpegAudioCodec", "BM_Libmpg123");
}
