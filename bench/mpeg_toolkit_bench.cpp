// The MPEG video toolkit's vector inverse DCT (alone and with the block writes) and half-sample
// prediction against their plain C++ forms (which give the same results), on blocks shaped like
// the decoders' (DC only, a few low coefficients, MPEG-2's lone last coefficient, dense) and every
// prediction position.
#include "bench_ratio.h"
#include "codecs/mpeg/inverse_dct.h"
#include "codecs/mpeg/motion_compensation.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

std::vector<short> MakeBlocks()
{
    constexpr int kBlocks = 1024;
    std::vector<short> blocks(static_cast<size_t>(kBlocks) * 64, 0);
    std::mt19937 random(5);
    auto value = [&](int range) {
        return static_cast<short>(std::uniform_int_distribution<int>(-range, range - 1)(random));
    };
    for (int b = 0; b < kBlocks; ++b) {
        short* block = blocks.data() + static_cast<size_t>(b) * 64;
        const int kind = b % 8;
        block[0] = value(1024);
        if (kind >= 2 && kind < 5) {
            // A few low-frequency coefficients.
            for (int i = 0; i < 2 + kind; ++i) {
                block[(random() % 3) * 8 + random() % 4] = value(60);
            }
        } else if (kind == 5) {
            // Dense.
            for (int i = 1; i < 64; ++i) {
                block[i] = value(40);
            }
        }
        if (kind == 1 || kind == 3 || kind == 6) {
            block[63] = (random() & 1) ? 1 : -1; // mismatch control
        }
    }
    return blocks;
}

template <void (*kTransform)(short*) noexcept> void RunInverseDct(benchmark::State& state)
{
    const std::vector<short> blocks = MakeBlocks();
    const size_t count = blocks.size() / 64;
    alignas(16) short work[64];
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks.data() + next * 64, sizeof work);
        kTransform(work);
        benchmark::DoNotOptimize(work);
        next = next + 1 == count ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_MpegInverseDct(benchmark::State& state)
{
    RunInverseDct<&InverseDct8x8>(state);
}
BENCHMARK(BM_MpegInverseDct);

void BM_MpegInverseDctPlain(benchmark::State& state)
{
    RunInverseDct<&InverseDct8x8Reference>(state);
}
BENCHMARK(BM_MpegInverseDctPlain);

// The transform with the block write the decoders use (intra blocks written, inter blocks added to
// their prediction), against the plain transform followed by the same write. The coefficients are
// copied into the work block first, as a decoder writes them just before the transform.
template <bool kAdd, bool kPlain> void RunInverseDctWrite(benchmark::State& state)
{
    const std::vector<short> blocks = MakeBlocks();
    const size_t count = blocks.size() / 64;
    alignas(32) short work[64];
    alignas(16) BYTE samples[8 * 16];
    std::memset(samples, 128, sizeof samples);
    size_t next = 0;
    for (auto _ : state) {
        std::memcpy(work, blocks.data() + next * 64, sizeof work);
        if (kPlain) {
            InverseDct8x8Reference(work);
            (kAdd ? AddBlock8x8 : PutBlock8x8)(work, samples, 16);
        } else {
            (kAdd ? InverseDctAddBlock8x8 : InverseDctPutBlock8x8)(work, samples, 16);
        }
        benchmark::DoNotOptimize(samples);
        next = next + 1 == count ? 0 : next + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_MpegInverseDctPut(benchmark::State& state)
{
    RunInverseDctWrite<false, false>(state);
}
BENCHMARK(BM_MpegInverseDctPut);

void BM_MpegInverseDctPutPlain(benchmark::State& state)
{
    RunInverseDctWrite<false, true>(state);
}
BENCHMARK(BM_MpegInverseDctPutPlain);

void BM_MpegInverseDctAdd(benchmark::State& state)
{
    RunInverseDctWrite<true, false>(state);
}
BENCHMARK(BM_MpegInverseDctAdd);

void BM_MpegInverseDctAddPlain(benchmark::State& state)
{
    RunInverseDctWrite<true, true>(state);
}
BENCHMARK(BM_MpegInverseDctAddPlain);

using Prediction = void (*)(BYTE*, int, const BYTE*, int, int, int, int, int, int) noexcept;

template <Prediction kPredict, Prediction kAverage> void RunPrediction(benchmark::State& state)
{
    const int stride = 64;
    std::vector<BYTE> reference(static_cast<size_t>(stride) * 64);
    std::mt19937 random(9);
    for (BYTE& sample : reference) {
        sample = static_cast<BYTE>(random());
    }
    alignas(16) BYTE destination[16 * 16];
    int position = 0;
    for (auto _ : state) {
        // Every half-sample position, both sizes and rounding types, predicted and averaged.
        const int halfX = position & 1;
        const int halfY = (position >> 1) & 1;
        const int size = (position & 4) ? 8 : 16;
        const int rounding = (position >> 3) & 1;
        const BYTE* source = reference.data() + (position % 7) * stride + position % 5;
        if (position & 16) {
            kAverage(destination, 16, source, stride, size, size, halfX, halfY, rounding);
        } else {
            kPredict(destination, 16, source, stride, size, size, halfX, halfY, rounding);
        }
        benchmark::DoNotOptimize(destination);
        position = (position + 1) & 31;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_MpegPrediction(benchmark::State& state)
{
    RunPrediction<&PredictBlock, &AveragePredictBlock>(state);
}
BENCHMARK(BM_MpegPrediction);

void BM_MpegPredictionPlain(benchmark::State& state)
{
    RunPrediction<&PredictBlockReference, &AveragePredictBlockReference>(state);
}
BENCHMARK(BM_MpegPredictionPlain);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatios(
        argc, argv,
        {
            {"MpegInverseDct", "BM_MpegInverseDct", "BM_MpegInverseDctPlain"},
            {"MpegInverseDctPut", "BM_MpegInverseDctPut", "BM_MpegInverseDctPutPlain"},
            {"MpegInverseDctAdd", "BM_MpegInverseDctAdd", "BM_MpegInverseDctAddPlain"},
            {"MpegPrediction", "BM_MpegPrediction", "BM_MpegPredictionPlain"},
        });
}
