// Indexing stream footage by scanning it, against reading the same bytes with plain read(2): a
// type 4 PES stream and a type 12 program stream of about 100 MB each, made at start in the
// temporary folder, read once so that they sit in the page cache, and removed at the end. The
// program-stream reader indexes its first packs at once and the rest on its loader thread; the
// timed run lasts until the loader is done. "IndexScan" takes both files together: the bytes of
// both over the time of indexing both, against reading both.
#include "bench_ratio.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/mpeg_stream_reader.h"
#include "footage/readers/qjx1_file_reader.h"
#include "tests/support/footage_fixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// About 100 MB of pictures of about 8 KiB each.
constexpr int kFrames = 12800;
constexpr size_t kPictureSize = 8 * 1024;
constexpr size_t kReadChunk = 65536;

reelo::test::FootageFixture g_stream;
reelo::test::FootageFixture g_programStream;

std::string BenchPath(const char* name)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    return folder + "/index_scan_bench_" + std::to_string(getpid()) + "_" + name;
}

// Reads the whole file once; the byte count.
size_t ReadWhole(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::vector<char> buffer(kReadChunk);
    size_t total = 0;
    ssize_t got;
    while ((got = read(fd, buffer.data(), kReadChunk)) > 0) {
        total += static_cast<size_t>(got);
    }
    close(fd);
    return total;
}

bool Prepare()
{
    reelo::test::FootageFixtureOptions options;
    options.frameCount = kFrames;
    options.keyInterval = 15;
    options.opaquePayloadSize = kPictureSize;
    g_stream = reelo::test::MakeMpegStreamFootage(BenchPath("stream.mp2"), options);
    options.qjxHeader = true;
    g_programStream = reelo::test::MakeQjx1Footage(BenchPath("program.mjp"), options);
    if (!g_stream.ok || !g_programStream.ok) {
        return false;
    }
    return ReadWhole(g_stream.path) == static_cast<size_t>(g_stream.fileSize) &&
           ReadWhole(g_programStream.path) == static_cast<size_t>(g_programStream.fileSize);
}

void Cleanup()
{
    std::remove(g_stream.path.c_str());
    std::remove(g_programStream.path.c_str());
}

// Indexes the type 4 stream whole; false when it did not index every frame.
bool IndexMpegStream()
{
    CMpegStreamReader reader;
    reader.SetNoWindowMode(TRUE);
    reader.ReadHeader(g_stream.path.c_str(), kFootageTypeMpegStream);
    CVideoIndex index;
    if (!reader.LoadIndex(g_stream.path.c_str(), kFootageTypeMpegStream, &index, reader.GetChannelInfo(0),
                          0.0, nullptr, 0) ||
        index.GetCount() != kFrames) {
        return false;
    }
    benchmark::DoNotOptimize(index.GetRecord(kFrames - 1)->m_llOffset);
    return true;
}

// Opens the type 12 file and waits for its loader thread, which indexes the packs after the first
// ones; false when it did not index every frame.
bool IndexProgramStream()
{
    CQjx1FileReader reader;
    reader.SetNoWindowMode(TRUE);
    if (!reader.Open(g_programStream.path.c_str())) {
        return false;
    }
    // Looked at every 50 us: often enough not to add to the time measured, seldom enough not to
    // contend for the source lock that the loader takes for every pack.
    while (reader.IsIndexLoading()) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return reader.GetVideoIndex(0)->GetCount() == kFrames;
}

void BM_IndexScanMpegStream(benchmark::State& state)
{
    for (auto _ : state) {
        if (!IndexMpegStream()) {
            state.SkipWithError("the stream did not index whole");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_stream.fileSize);
}
BENCHMARK(BM_IndexScanMpegStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PosixReadMpegStream(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadWhole(g_stream.path));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_stream.fileSize);
}
BENCHMARK(BM_PosixReadMpegStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IndexScanProgramStream(benchmark::State& state)
{
    for (auto _ : state) {
        if (!IndexProgramStream()) {
            state.SkipWithError("the program stream did not index whole");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_programStream.fileSize);
}
BENCHMARK(BM_IndexScanProgramStream)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PosixReadProgramStream(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadWhole(g_programStream.path));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_programStream.fileSize);
}
BENCHMARK(BM_PosixReadProgramStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// Both files in one go: the bytes of both over the time of indexing both, against reading both.
void BM_IndexScanBoth(benchmark::State& state)
{
    for (auto _ : state) {
        if (!IndexMpegStream() || !IndexProgramStream()) {
            state.SkipWithError("a stream did not index whole");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            (g_stream.fileSize + g_programStream.fileSize));
}
BENCHMARK(BM_IndexScanBoth)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PosixReadBoth(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadWhole(g_stream.path) + ReadWhole(g_programStream.path));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            (g_stream.fileSize + g_programStream.fileSize));
}
BENCHMARK(BM_PosixReadBoth)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatiosOnFiles(
        argc, argv, Prepare, Cleanup, "index_scan_bench: cannot make the stream files",
        {{"IndexScanType4", "BM_IndexScanMpegStream/real_time", "BM_PosixReadMpegStream/real_time"},
         {"IndexScanType12", "BM_IndexScanProgramStream/real_time", "BM_PosixReadProgramStream/real_time"},
         {"IndexScan", "BM_IndexScanBoth/real_time", "BM_PosixReadBoth/real_time"}});
}
