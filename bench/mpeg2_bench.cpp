// Decoding MPEG-2 video through the built-in decoder (CMpeg2Decoder, one coded picture per call, as
// the decoder entry points feed it after demultiplexing) against libavcodec's mpeg2video decoder,
// one thread each, on the same 704 x 480 stream of 24 pictures (I, P and B pictures), encoded once
// at start by libavcodec's mpeg2video encoder. A third run takes the stream as program-stream
// frames through the memory source, the demultiplexer and the decoder entry points, as the
// program-stream decoder class does, to show what the system layer adds.
#include "bench_ratio.h"
#include "codecs/mpeg2/mpeg2_decoder.h"
#include "codecs/mpeg2/mpeg2_decoder_context.h"
#include "codecs/mpeg2/mpeg_demux.h"
#include "codecs/mpeg2/mpeg_source.h"
#include "libavcodec_loop.h"
#include "tests/support/mpeg2_streams.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// The encoder must produce exactly this many pictures, and each decoding run must output the same
// number.
constexpr int kMpeg2Pictures = 24;

// The stream is encoded on first use, which is the StreamMade check before any timed loop, and all
// three benchmarks share it.
const std::vector<reelo::test::EncodedPicture>& Mpeg2Stream()
{
    static const std::vector<reelo::test::EncodedPicture> stream = [] {
        reelo::test::Mpeg2TestEncoding encoding;
        encoding.keyInterval = 12;
        encoding.bFrames = 2;
        encoding.quantiser = 4;
        encoding.motion = 3;
        return reelo::test::EncodeMpeg2Sequence(704, 480, kMpeg2Pictures, encoding);
    }();
    return stream;
}

void BM_Mpeg2Engine(benchmark::State& state)
{
    // If the encoder did not produce all 24 pictures, the benchmark returns before timing
    // anything.
    if (!reelo::bench::StreamMade(state, Mpeg2Stream().size() == static_cast<size_t>(kMpeg2Pictures),
                                  "mpeg2video")) {
        return;
    }
    for (auto _ : state) {
        // A new decoder is created for each iteration, matching the libavcodec side, which also
        // opens a new one each time.
        CMpeg2Decoder decoder;
        int pictures = 0;
        // Each picture handed to the callback is counted. DoNotOptimize on the luma plane keeps
        // the output from being discarded.
        const CMpeg2Decoder::Output count = [&pictures](const Mpeg2FrameStore& store,
                                                        const Mpeg2SequenceParameters&) {
            benchmark::DoNotOptimize(store.y.data());
            ++pictures;
        };
        for (const reelo::test::EncodedPicture& picture : Mpeg2Stream()) {
            decoder.Decode(picture.data.data(), static_cast<int>(picture.data.size()), count);
        }
        // The same callback is passed to Flush, so pictures that Decode had not yet output are
        // counted as well.
        decoder.Flush(count);
        // An iteration passes only with all 24 pictures and no damaged ones.
        if (pictures != kMpeg2Pictures || decoder.GetDamagedPictures() != 0) {
            state.SkipWithError("not every picture decoded");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMpeg2Pictures);
}
BENCHMARK(BM_Mpeg2Engine)->Apply(reelo::bench::ComparedRuns);

// Each coded picture is wrapped once in its own program-stream frame. This runs outside the timed
// loop, so wrapping cost is not measured.
const std::vector<std::vector<uint8_t>>& Mpeg2ProgramStreamFrames()
{
    static const std::vector<std::vector<uint8_t>> frames = [] {
        std::vector<std::vector<uint8_t>> wrapped;
        for (const reelo::test::EncodedPicture& picture : Mpeg2Stream()) {
            wrapped.push_back(reelo::test::WrapMpeg2ProgramStream(picture.data, 2024));
        }
        return wrapped;
    }();
    return frames;
}

void BM_Mpeg2EntryPoints(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, Mpeg2Stream().size() == static_cast<size_t>(kMpeg2Pictures),
                                  "mpeg2video")) {
        return;
    }
    for (auto _ : state) {
        MpegSource source;
        MpegDemuxContext* demux = nullptr;
        Mpeg2DecoderContext* context = nullptr;
        int pictures = 0;
        bool failed = false;
        for (const std::vector<uint8_t>& frame : Mpeg2ProgramStreamFrames()) {
            const int size = static_cast<int>(frame.size());
            // Only the first frame opens the source, demultiplexer and decoder. Later frames
            // repoint the source and reset the demultiplexer, which keeps the decoder's state, and
            // with it the reference pictures, across frames.
            if (context == nullptr) {
                MpegSourceOpen(frame.data(), size, &source);
                demux = MpegDemuxCreate(&source);
                MpegDemuxRefillStreams(demux);
                Mpeg2DecoderCreate(&context);
                failed = Mpeg2DecoderOpen(context, demux) == 0;
            } else {
                MpegSourceSetData(frame.data(), size, &source);
                failed = MpegDemuxReset(demux, &source) == 0;
                MpegDemuxRefillStreams(demux);
            }
            // A decode step does not always output a picture, so only steps that produce an output
            // frame are counted.
            while (!failed && Mpeg2DecodeNextFrame(context) != 0) {
                pictures += Mpeg2GetOutputFrame(context) != nullptr ? 1 : 0;
            }
            // A frame is finished only when decoding stops with EndOfData. Any other status, or a
            // failed open or reset, ends the iteration.
            failed = failed || Mpeg2GetDecodeStatus(context) != Mpeg2DecodeStatus::EndOfData;
            if (failed) {
                break;
            }
        }
        // Pictures still held after the last frame are drained one at a time until none is left.
        while (!failed && Mpeg2DecodeLastFrame(context) != nullptr) {
            ++pictures;
        }
        // The decoder was opened on the demultiplexer, so the demultiplexer is destroyed after the
        // decoder.
        Mpeg2DecoderClose(context);
        Mpeg2DecoderFree(&context);
        MpegDemuxDestroy(demux);
        if (!reelo::bench::CountAsExpected(state, pictures, kMpeg2Pictures, "not every picture decoded")) {
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kMpeg2Pictures);
}
BENCHMARK(BM_Mpeg2EntryPoints)->Apply(reelo::bench::ComparedRuns);

void BM_LibavcodecMpeg2(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, Mpeg2Stream().size() == static_cast<size_t>(kMpeg2Pictures),
                                  "mpeg2video")) {
        return;
    }
    // The libavcodec side decodes the same unwrapped pictures and expects the same count.
    reelo::bench::RunLibavcodecDecode(state, AV_CODEC_ID_MPEG2VIDEO, Mpeg2Stream(), kMpeg2Pictures);
}
BENCHMARK(BM_LibavcodecMpeg2)->Apply(reelo::bench::ComparedRuns);

} // namespace

int main(int argc, char** argv)
{
    // The ratio compares only the engine with libavcodec. The entry-point run is registered with
    // the same ComparedRuns settings but is not part of the ratio.
    return reelo::bench::RunComparedRuns(argc, argv, "Mpeg2Decode", "BM_Mpeg2Engine", "BM_LibavcodecMpeg2");
}
