// Byte sum against memcpy of the same buffer (a plain linear pass should run at memory speed), and
// our MD5 against OpenSSL's.
#include "bench_ratio.h"
#include "core/checksum.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#if defined(REELO_HAVE_OPENSSL)
#include <openssl/evp.h>
#endif

namespace {

// 4 MiB is 4,194,304 bytes. Every benchmark here reports iterations times this as bytes processed,
// so the ratios compare bytes per second.
constexpr size_t kBufferSize = 4u << 20; // 4 MiB

std::vector<uint8_t> MakeInput()
{
    std::vector<uint8_t> data(kBufferSize);
    // A linear congruential generator with a fixed seed gives every run the same bytes. Only the
    // top byte is kept, because the low bits of such a generator repeat over short periods.
    uint32_t x = 12345;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return data;
}

void BM_ByteSum(benchmark::State& state)
{
    const std::vector<uint8_t> data = MakeInput();
    for (auto _ : state) {
        // The sum goes through DoNotOptimize so the pass cannot be removed as unused.
        benchmark::DoNotOptimize(ByteSum(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ByteSum);

void BM_MemCopy(benchmark::State& state)
{
    const std::vector<uint8_t> data = MakeInput();
    std::vector<uint8_t> target(data.size());
    for (auto _ : state) {
        std::memcpy(target.data(), data.data(), data.size());
        // ClobberMemory makes the copy count as written to memory, so it stays in the loop.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_MemCopy);

void BM_ComputeMD5(benchmark::State& state)
{
    const std::vector<uint8_t> data = MakeInput();
    BYTE digest[16];
    for (auto _ : state) {
        ComputeMD5(data.data(), data.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_ComputeMD5);

#if defined(REELO_HAVE_OPENSSL)
// Built only with OpenSSL. Without it the ComputeMD5 pair has no reference run, and only the
// ByteSum line is printed.
void BM_OpenSslMD5(benchmark::State& state)
{
    const std::vector<uint8_t> data = MakeInput();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    for (auto _ : state) {
        EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
}
BENCHMARK(BM_OpenSslMD5);
#endif

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatios(argc, argv,
                                       {
                                           {"ByteSum", "BM_ByteSum", "BM_MemCopy"},
                                           {"ComputeMD5", "BM_ComputeMD5", "BM_OpenSslMD5"},
                                       });
}
