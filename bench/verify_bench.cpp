// Verifying a whole single-camera export file frame by frame (CVideoSource::VerifyFrame: read each
// frame from the file and check its byte sum) against the byte sum of the same frames already in
// memory. The file is made at start in the temporary folder, read once so that it sits in the page
// cache, read again untimed before the timed passes, and removed at the end. A pass that has to wait
// on the disk lasts longer than a run's minimum time and would decide the run's figure alone: each
// side runs three times, and the ratio takes the best run of each.
#include "bench_ratio.h"
#include "core/checksum.h"
#include "footage/readers/footage_file_type.h"
#include "footage/source/frame_chain_reader.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/footage_reader_checks.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// About 256 MiB of frames of about 256 KiB each.
constexpr int kFrames = 1024;
constexpr size_t kPayloadSize = 256 * 1024;

reelo::test::FootageFixture g_fixture;
std::vector<BYTE> g_fileBytes; // the whole file, for the in-memory reference
std::unique_ptr<CVideoSource> g_source;
std::vector<BYTE> g_buffer(CFrameChainReader::kMaxFrameLength);
int64_t g_frameBytes = 0;

// A source whose index is what the file maker wrote.
class CBenchSource : public CVideoSource {
public:
    BOOL LoadIndex(LPCSTR, int, CVideoIndex* index, SourceChannelInfo*, double, const CDateTimeMs*,
                   LPARAM) override
    {
        return reelo::test::FillIndexFromFixture(index, g_fixture.frames);
    }
};

bool Prepare()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const std::string path = folder + "/verify_bench_" + std::to_string(getpid()) + ".mlhf";
    reelo::test::FootageFixtureOptions options;
    options.frameCount = kFrames;
    options.keyInterval = 25;
    options.opaquePayloadSize = kPayloadSize;
    g_fixture = reelo::test::MakeMlhfFootage(path, options);
    if (!g_fixture.ok || g_fixture.frames.size() != static_cast<size_t>(kFrames))
        return false;

    // Read once: the file is in the page cache for the timed runs, and in memory for the reference.
    std::ifstream in(g_fixture.path, std::ios::binary);
    g_fileBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (static_cast<LONGLONG>(g_fileBytes.size()) != g_fixture.fileSize)
        return false;
    for (const reelo::test::FixtureFrame& frame : g_fixture.frames)
        g_frameBytes += frame.length;

    auto source = std::make_unique<CBenchSource>();
    source->SetNoWindowMode(TRUE);
    source->SetFileType(kFootageTypeMlhf);
    if (!source->Open(g_fixture.path.c_str()))
        return false;
    g_source = std::move(source);
    return true;
}

void Cleanup()
{
    g_source.reset();
    if (!g_fixture.path.empty())
        std::remove(g_fixture.path.c_str());
}

// Verifies every frame of the file; the number of frames that passed.
LONG VerifyAllFrames(CVideoIndex* index)
{
    LONG passed = 0;
    for (LONG i = 0; i < index->GetCount(); ++i)
        passed +=
            g_source->VerifyFrame(i, index, g_buffer.data(), static_cast<DWORD>(g_buffer.size())) ? 1 : 0;
    return passed;
}

void BM_VerifyFile(benchmark::State& state)
{
    CVideoIndex* index = g_source->GetVideoIndex(0);
    const LONG count = index->GetCount();
    // One untimed pass over the whole file first: what the page cache gave up since the file was
    // made (other work on the machine, the writing of the file itself) is read back before the
    // timing starts, so that no timed pass waits on the disk.
    if (VerifyAllFrames(index) != count) {
        state.SkipWithError("a frame failed its verification");
        return;
    }
    for (auto _ : state) {
        const LONG passed = VerifyAllFrames(index);
        if (passed != count)
            state.SkipWithError("a frame failed its verification");
        benchmark::DoNotOptimize(passed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_frameBytes);
}
BENCHMARK(BM_VerifyFile)->Apply(reelo::bench::ComparedRuns);

void BM_ByteSumInMemory(benchmark::State& state)
{
    for (auto _ : state) {
        LONG passed = 0;
        for (const reelo::test::FixtureFrame& frame : g_fixture.frames) {
            const DWORD sum = static_cast<DWORD>(
                ByteSum(g_fileBytes.data() + static_cast<size_t>(frame.dataOffset), frame.length));
            passed += sum == frame.checksum ? 1 : 0;
        }
        if (passed != static_cast<LONG>(g_fixture.frames.size()))
            state.SkipWithError("a frame's byte sum differs");
        benchmark::DoNotOptimize(passed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_frameBytes);
}
BENCHMARK(BM_ByteSumInMemory)->Apply(reelo::bench::ComparedRuns);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatiosOnFiles(argc, argv, Prepare, Cleanup,
                                              "cannot make or open the footage file",
                                              {{"Verify", "BM_VerifyFile/min_time:0.500/repeats:3",
                                                "BM_ByteSumInMemory/min_time:0.500/repeats:3"}});
}
