// Decoding MPEG-4 Part 2 through the built-in engine (the decoder entry points, one frame per call,
// as the MPEG-4 decoder class feeds it) against libavcodec's mpeg4 decoder, one thread each, on the
// same 704 x 480 stream of 24 pictures (I- and P-VOPs, four vectors allowed), encoded once at start
// by libavcodec's mpeg4 encoder.
#include "bench_ratio.h"
#include "codecs/mpeg4/mpeg4_decoder.h"
#include "libavcodec_loop.h"
#include "tests/support/mpeg4_streams.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kPictures = 24;

const std::vector<reelo::test::EncodedPicture>& Stream()
{
    static const std::vector<reelo::test::EncodedPicture> stream = [] {
        reelo::test::Mpeg4TestEncoding encoding;
        encoding.keyInterval = 12;
        encoding.quantiser = 4;
        encoding.fourMotionVectors = true;
        encoding.motion = 3;
        return reelo::test::EncodeMpeg4Sequence(704, 480, kPictures, encoding);
    }();
    return stream;
}

void BM_Mpeg4Engine(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, !Stream().empty(), "mpeg4")) {
        return;
    }
    for (auto _ : state) {
        auto context = std::make_unique<Mpeg4DecoderContext>();
        int pictures = 0;
        bool open = false;
        for (const reelo::test::EncodedPicture& picture : Stream()) {
            int status = open ? Mpeg4OpenStream(context.get(), picture.data.data(), picture.data.size())
                              : Mpeg4DecoderInit(context.get(), picture.data.data(), picture.data.size(), 1);
            open = true;
            if (status == 0 && Mpeg4DecodeFrame(context.get()) == 0 && Mpeg4GetOutputStore(context.get())) {
                ++pictures;
            }
        }
        Mpeg4DecoderClose(context.get());
        if (!reelo::bench::CountAsExpected(state, pictures, kPictures, "not every picture decoded")) {
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPictures);
}
BENCHMARK(BM_Mpeg4Engine)->Apply(reelo::bench::ComparedRuns);

void BM_LibavcodecMpeg4(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, !Stream().empty(), "mpeg4")) {
        return;
    }
    reelo::bench::RunLibavcodecDecode(state, AV_CODEC_ID_MPEG4, Stream(), kPictures);
}
BENCHMARK(BM_LibavcodecMpeg4)->Apply(reelo::bench::ComparedRuns);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunComparedRuns(argc, argv, "Mpeg4Decode", "BM_Mpeg4Engine", "BM_LibavcodecMpeg4");
}
