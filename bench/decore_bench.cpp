// Decoding MPEG-2 through the built-in decoder behind the external decoder interface (stored
// frames of PES-wrapped pictures in memory streams, in the decoder class's calling order) against
// libavcodec's mpeg2video decoder, one thread each, on the same 704 x 480 stream of 24 pictures
// (I, P and B pictures), encoded once at start by libavcodec's mpeg2video encoder.
#include "bench_ratio.h"
#include "codecs/decore/builtin_decore.h"
#include "libavcodec_loop.h"
#include "tests/support/decore_streams.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

constexpr int kPictures = 24;

struct BenchStream {
    std::vector<reelo::test::EncodedPicture> pictures; // the coded pictures
    reelo::test::DecoreTestStream stored;              // the same as stored frames
};

const BenchStream& Stream()
{
    static const BenchStream stream = [] {
        reelo::test::Mpeg2TestEncoding encoding;
        encoding.keyInterval = 12;
        encoding.bFrames = 2;
        encoding.quantiser = 4;
        encoding.motion = 3;
        BenchStream s;
        s.pictures = reelo::test::EncodeMpeg2Sequence(704, 480, kPictures, encoding);
        s.stored.frames.clear();
        for (size_t i = 0; i < s.pictures.size(); ++i) {
            reelo::test::EncodedPicture frame;
            frame.data = reelo::test::WrapDecoreFrame(s.pictures[i].data, static_cast<int64_t>(i) * 3600);
            frame.key = reelo::test::Mpeg2PictureCodingType(s.pictures[i].data) == 1;
            s.stored.frames.push_back(std::move(frame));
        }
        return s;
    }();
    return stream;
}

void BM_BuiltinDecore(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, Stream().pictures.size() == kPictures, "mpeg2video")) {
        return;
    }
    // The decoder class's own copies of the frames (its buffers keep the padding behind each).
    std::vector<std::vector<unsigned char>> buffers;
    for (const reelo::test::EncodedPicture& frame : Stream().stored.frames) {
        buffers.push_back(frame.data);
        buffers.back().resize(frame.data.size() + 10240, 0);
    }
    for (auto _ : state) {
        auto decoder = std::make_unique<CBuiltinDecore>();
        decoder->AddRef();
        decoder->SetUseChannelCount(16);
        decoder->Initialize(1);
        int pictures = 0;
        for (size_t i = 0; i < buffers.size(); ++i) {
            const reelo::test::EncodedPicture& frame = Stream().stored.frames[i];
            if (decoder->StartMemoryStream(buffers[i].data(), static_cast<int>(frame.data.size()), 0) <= 0) {
                continue;
            }
            decoder->SetRandomAccessbyOffset(0, 0);
            if (frame.key) {
                if (decoder->PreDecoding1(1, 0) != 0) {
                    decoder->MemAlloc();
                }
                decoder->PreDecoding2();
            } else {
                decoder->GetHeader();
            }
            if (decoder->DecodePicture() != 0 && decoder->GetYUVBuffer() != nullptr) {
                ++pictures;
            }
        }
        decoder->EndStream();
        decoder->MemFree();
        decoder->Deinitialize();
        decoder->RemoveRef();
        if (!reelo::bench::CountAsExpected(state, pictures, kPictures, "not every picture decoded")) {
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPictures);
}
BENCHMARK(BM_BuiltinDecore)->Apply(reelo::bench::ComparedRuns);

void BM_LibavcodecMpeg2(benchmark::State& state)
{
    if (!reelo::bench::StreamMade(state, Stream().pictures.size() == kPictures, "mpeg2video")) {
        return;
    }
    reelo::bench::RunLibavcodecDecode(state, AV_CODEC_ID_MPEG2VIDEO, Stream().pictures, kPictures);
}
BENCHMARK(BM_LibavcodecMpeg2)->Apply(reelo::bench::ComparedRuns);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunComparedRuns(argc, argv, "DecoreDecode", "BM_BuiltinDecore",
                                         "BM_LibavcodecMpeg2");
}
