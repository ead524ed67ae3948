// A verifiable copy of a whole single-camera export file with embedded audio (CFootageExporter:
// header, frame records, audio section, directory, written under a temporary name and renamed)
// against copying the same file's bytes with copy_file_range. The frame records are copied byte for
// byte from the source file in blocks, as the reader of this file type copies them. The file is
// made at start in the temporary folder, read once so that it sits in the page cache, and removed
// at the end.
#include "bench_ratio.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "link/vfs.h"
#include "player/export/footage_exporter.h"
#include "tests/support/footage_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// About 128 MiB of frames of about 256 KiB each, and a minute of 8 kHz audio in one-second clips.
constexpr int kFrames = 512;
// 512 frames of 256 KiB make 128 MiB of payload. The audio is 60 clips of 16,000 bytes, 960,000
// bytes in all. Frames are copied in blocks of 1 MiB.
constexpr size_t kPayloadSize = 256 * 1024;
constexpr int kClips = 60;
constexpr size_t kClipSize = 16000;
constexpr DWORD kCopyBlock = 1 << 20;

// Set by Prepare, released by Cleanup, and shared by both benchmarks.
reelo::test::FootageFixture g_fixture;
std::unique_ptr<CVideoSource> g_source;
CVFSHandle* g_store = nullptr;
std::string g_output;

// Replaces the exporter's frame copy with a raw copy of each frame's bytes from g_store, so the
// rest of Export (header, audio, directory, rename) is measured as it is.
class CBenchExporter : public CFootageExporter {
protected:
    // first and last are inclusive fixture frame indices. Each frame's bytes run from its
    // recordOffset to dataOffset + length, so the record header and payload are copied in pieces
    // of at most 1 MiB; a 256 KiB frame takes one piece.
    int CopyFrames(CVFSHandle* output, LONG first, LONG last, CProgressReporter*) override
    {
        std::vector<BYTE> block(kCopyBlock);
        for (LONG i = first; i <= last; ++i) {
            const reelo::test::FixtureFrame& frame = g_fixture.frames[static_cast<size_t>(i)];
            LONGLONG at = frame.recordOffset;
            const LONGLONG end = frame.dataOffset + frame.length;
            while (at < end) {
                const DWORD piece = static_cast<DWORD>(std::min<LONGLONG>(end - at, kCopyBlock));
                LARGE_INTEGER position{};
                position.QuadPart = at;
                DWORD read = 0;
                DWORD written = 0;
                // Any failed or short read or write returns kFailed at once, and the bytes already
                // written stay in the output.
                if (!ReadFileEx(g_store, position, nullptr, FILE_BEGIN, block.data(), piece, &read,
                                nullptr) ||
                    read != piece || !WriteFile(output, block.data(), piece, &written, nullptr) ||
                    written != piece) {
                    return kFailed;
                }
                at += piece;
            }
        }
        return kComplete;
    }
};

bool Prepare()
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
    const std::string stem = folder + "/copy_footage_bench_" + std::to_string(getpid());
    reelo::test::FootageFixtureOptions options;
    options.frameCount = kFrames;
    options.keyInterval = 25;
    options.opaquePayloadSize = kPayloadSize;
    // 512 frames at 8 per second span 64 seconds, covering the 60 one-second clips.
    options.frameRate = 8.0; // the frames span the clips' minute
    options.withAudio = true;
    options.audioClipCount = kClips;
    options.audioClipSize = kClipSize;
    g_fixture = reelo::test::MakeMlhfFootage(stem + ".mjp", options);
    if (!g_fixture.ok || g_fixture.frames.size() != static_cast<size_t>(kFrames))
        return false;
    g_output = stem + "_copy.mjp";
    // Reads the whole file once, so it sits in the page cache for both benchmarks, and checks its
    // size against the fixture's.
    std::ifstream in(g_fixture.path, std::ios::binary);
    std::vector<char> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (static_cast<LONGLONG>(all.size()) != g_fixture.fileSize)
        return false;
    std::unique_ptr<CVideoSource> source(CreateFootageReader(DetectFootageFileType(g_fixture.path.c_str())));
    // The source must have an audio index, because BM_CopyFootage passes it to Export.
    if (source == nullptr || !source->Open(g_fixture.path.c_str()) || source->GetAudioIndex() == nullptr)
        return false;
    g_source = std::move(source);
    // A separate read handle on the same file, used only by CopyFrames. Both null and
    // INVALID_HANDLE_VALUE count as failure.
    g_store = CreateFile(g_fixture.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    return g_store != nullptr && g_store != reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE);
}

void Cleanup()
{
    // Cleanup also runs after a failed Prepare, so each step first checks that its resource was
    // made.
    if (g_store != nullptr && g_store != reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE))
        CloseHandle(g_store);
    g_source.reset();
    if (!g_fixture.path.empty())
        std::remove(g_fixture.path.c_str());
    if (!g_output.empty())
        std::remove(g_output.c_str());
}

void BM_CopyFootage(benchmark::State& state)
{
    for (auto _ : state) {
        CBenchExporter exporter;
        // Exports frames 0 to 511 with the audio to g_output; a false return marks the benchmark
        // as failed.
        if (!exporter.Export(g_source.get(), 0, kFrames - 1, g_source->GetAudioIndex(), g_store, "Audio 1",
                             FALSE, 0.0, "mjp", TRUE, 0, g_output.c_str()))
            state.SkipWithError("the copy failed");
        // The copy is removed with timing paused, so each iteration writes a new file and the
        // removal is not timed.
        state.PauseTiming();
        std::remove(g_output.c_str());
        state.ResumeTiming();
    }
    // Both benchmarks count the source file's size per iteration, so the ratio compares throughput
    // over the same bytes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_fixture.fileSize);
}
BENCHMARK(BM_CopyFootage)->Unit(benchmark::kMillisecond);

void BM_CopyFileRange(benchmark::State& state)
{
    for (auto _ : state) {
        const int from = open(g_fixture.path.c_str(), O_RDONLY);
        const int to = open(g_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // copy_file_range may copy less than asked, so the loop runs until nothing is left. An
        // error, a zero return or a failed open stops it with left not zero, which marks the
        // benchmark as failed.
        off_t left = g_fixture.fileSize;
        while (from >= 0 && to >= 0 && left > 0) {
            // Null offsets make the copy use and advance each descriptor's own file position.
            const ssize_t copied = copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(left), 0);
            if (copied <= 0)
                break;
            left -= copied;
        }
        if (left != 0)
            state.SkipWithError("copy_file_range failed");
        if (from >= 0)
            close(from);
        if (to >= 0)
            close(to);
        state.PauseTiming();
        std::remove(g_output.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * g_fixture.fileSize);
}
BENCHMARK(BM_CopyFileRange)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Prints one ratio: verifiable export bytes per second over copy_file_range bytes per second.
    return reelo::bench::RunWithRatiosOnFiles(argc, argv, Prepare, Cleanup,
                                              "cannot make or open the footage file",
                                              {{"CopyFootage", "BM_CopyFootage", "BM_CopyFileRange"}});
}
