// JPEG frame decoding: our decoder (codecs/jpeg) against libjpeg-turbo decoding the same 704 x 480
// 4:2:0 frames to raw planes (integer inverse DCT, no upsampling or colour conversion). The frames
// are made at start by libjpeg-turbo's encoder from a textured test picture.
#include "bench_ratio.h"
#include "codecs/jpeg/jpeg_decoder.h"
#include "core/heap.h"
#include "tests/codecs/jpeg_fixtures.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Builds the four test frames on first call and keeps them for the process, so both benchmarks
// decode identical data. Each frame is encoded at quality 80 with its own seed (0 to 3), and the
// build happens before either timed loop starts.
const std::vector<std::vector<unsigned char>>& Frames()
{
    static const std::vector<std::vector<unsigned char>> frames = [] {
        std::vector<std::vector<unsigned char>> out;
        for (int seed = 0; seed < 4; ++seed) {
            jpeg_fixtures::EncodeOptions options;
            options.width = 704;
            options.height = 480;
            options.quality = 80;
            options.seed = seed;
            out.push_back(jpeg_fixtures::EncodeJpeg(options));
        }
        return out;
    }();
    return frames;
}

// Items processed are counted in luma pixels, so the reported item rate is pixels per second: 704
// x 480 = 337920 per frame.
int64_t FramePixels()
{
    return 704 * 480;
}

void BM_JpegDecodeOurs(benchmark::State& state)
{
    const auto& frames = Frames();
    CJpegDecoder decoder;
    BYTE* buffer = nullptr;
    BITMAPINFOHEADER header{};
    // The index cycles through the four frames; for example, the sixth iteration (i = 5) takes
    // frames[1].
    size_t i = 0;
    for (auto _ : state) {
        const auto& frame = frames[i++ % frames.size()];
        // A result of 1 is the only one this loop accepts as decoded; any other result ends the
        // run with an error.
        const int result =
            decoder.DecodeFrame(frame.data(), static_cast<int>(frame.size()), &buffer, &header, 2);
        if (result != 1) {
            state.SkipWithError("frame not decoded");
            break;
        }
        // These two calls keep the decoded picture in memory from being treated as unused and
        // optimised away.
        benchmark::DoNotOptimize(buffer);
        benchmark::ClobberMemory();
    }
    // The same output pointer is passed to every call and freed only once, after timing ends.
    MemFreeAndClear(&buffer);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * FramePixels());
}
BENCHMARK(BM_JpegDecodeOurs);

void BM_JpegDecodeLibjpegTurbo(benchmark::State& state)
{
    const auto& frames = Frames();
    // The planes are sized for 4:2:0, with luma at 704 x 480 and each chroma plane at 352 x 240.
    // They are allocated once, outside the timed loop.
    std::vector<unsigned char> planes[3];
    planes[0].resize(704 * 480);
    planes[1].resize(352 * 240);
    planes[2].resize(352 * 240);
    size_t i = 0;
    for (auto _ : state) {
        const auto& frame = frames[i++ % frames.size()];
        // The decompressor is created and destroyed inside the loop, so its setup cost is part of
        // each timed frame.
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr jerr;
        cinfo.err = jpeg_std_error(&jerr);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, frame.data(), static_cast<unsigned long>(frame.size()));
        jpeg_read_header(&cinfo, TRUE);
        // These settings have to be made between jpeg_read_header and jpeg_start_decompress for
        // libjpeg to apply them.
        cinfo.raw_data_out = TRUE;
        cinfo.do_fancy_upsampling = FALSE;
        cinfo.dct_method = JDCT_ISLOW;
        jpeg_start_decompress(&cinfo);
        // For 4:2:0, each raw read returns one row of MCUs: 16 luma rows and 8 rows of each chroma
        // plane.
        JSAMPROW rows[3][16];
        JSAMPARRAY arrays[3] = {rows[0], rows[1], rows[2]};
        for (int y = 0; y < 480; y += 16) {
            for (int r = 0; r < 16; ++r) {
                rows[0][r] = &planes[0][static_cast<size_t>(y + r) * 704];
            }
            for (int r = 0; r < 8; ++r) {
                // Chroma rows start at half the luma row. At y = 32, for example, chroma rows 16
                // to 23 are filled.
                rows[1][r] = &planes[1][static_cast<size_t>(y / 2 + r) * 352];
                rows[2][r] = &planes[2][static_cast<size_t>(y / 2 + r) * 352];
            }
            jpeg_read_raw_data(&cinfo, arrays, 16);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(planes[0].data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * FramePixels());
}
BENCHMARK(BM_JpegDecodeLibjpegTurbo);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatios(argc, argv,
                                       {{"JpegDecode", "BM_JpegDecodeOurs", "BM_JpegDecodeLibjpegTurbo"}});
}
