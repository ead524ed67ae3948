// Sequential reads of one 64 MiB file in 64 KiB pieces: ReadFile through the file-system calls
// against plain read(2) on the same file, both from a warm page cache. The file-system call adds
// the handle check and the platform handle lookup to every read; this keeps that cost in view.
#include "bench_ratio.h"
#include "link/vfs.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The file is written in 1 MiB blocks, so 64 MiB is exactly 64 of them.
constexpr size_t kFileSize = 64u << 20;
// One pass over the file takes 1024 reads of 64 KiB.
constexpr DWORD kChunk = 64u << 10;

const std::string& BenchFile()
{
    // A function-local static, so the file is made on the first call only. Later calls, including
    // the one at exit, get the same path. The process id keeps parallel runs apart.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/vfs_read_bench." +
                           std::to_string(getpid()) + ".bin";
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 131u);
        }
        FILE* out = std::fopen(name.c_str(), "wb");
        // When fopen fails, the loop stops at once and nothing is written.
        for (size_t written = 0; out != nullptr && written < kFileSize; written += block.size()) {
            std::fwrite(block.data(), 1, block.size(), out);
        }
        if (out != nullptr) {
            std::fclose(out);
        }
        // Registered inside the initializer, so the file is removed once, at exit.
        std::atexit([] { std::remove(BenchFile().c_str()); });
        return name;
    }();
    return path;
}

void BM_VfsReadFile(benchmark::State& state)
{
    CVFSHandle* file = CreateFile(BenchFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        state.SkipWithError("cannot open the bench file");
        return;
    }
    std::vector<char> buffer(kChunk);
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    for (auto _ : state) {
        // Each iteration rewinds, so every timed pass reads the whole file from its start.
        SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
        DWORD read = 0;
        size_t total = 0;
        // The loop ends at end of file, where ReadFile reports 0 bytes, or when ReadFile fails.
        while (ReadFile(file, buffer.data(), kChunk, &read, nullptr) && read > 0) {
            total += read;
        }
        benchmark::DoNotOptimize(total);
    }
    CloseHandle(file);
    // Counts kFileSize per iteration, not the bytes actually read.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_VfsReadFile)->Unit(benchmark::kMillisecond);

void BM_PosixRead(benchmark::State& state)
{
    int fd = open(BenchFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the bench file");
        return;
    }
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        // As on the other side, every pass starts at offset 0.
        lseek(fd, 0, SEEK_SET);
        size_t total = 0;
        ssize_t got;
        // read returns 0 at end of file and -1 on failure; either one ends the pass.
        while ((got = read(fd, buffer.data(), kChunk)) > 0) {
            total += static_cast<size_t>(got);
        }
        benchmark::DoNotOptimize(total);
    }
    close(fd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_PosixRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchFile(); // written once, before either side is timed
    return reelo::bench::RunWithRatios(argc, argv, {{"ReadFile", "BM_VfsReadFile", "BM_PosixRead"}});
}
