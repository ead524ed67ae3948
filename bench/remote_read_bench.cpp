// RemoteRead: reading a 100 MB file from a recorder's file server over loopback, in 1 MiB reads (one
// request, data block and reply each), against receiving the same bytes as one plain loopback TCP
// stream that a sender thread reads from the same file. Both sides read the file from a warm page
// cache; wall time, so that the server's and the sender's work count.
//
// RemoteOpen: opening a two-second clip of type 7 footage (50 stored frames, its index loaded from
// the frame records) through the same file server, against opening the same file locally: type
// detection, header, index and the file kept open for playback; the clip is closed after each open.
#include "bench_ratio.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_reader_factory.h"
#include "footage/source/video_source.h"
#include "link/net_socket.h"
#include "link/vfs.h"
#include "tests/support/footage_fixtures.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/recorder_file_server.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kFileSize = 100u * 1000u * 1000u;
constexpr DWORD kChunk = 1u << 20;

const std::string& BenchFolder()
{
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string name =
            std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/remote_read_bench." +
            std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) & 0xffffff);
        std::filesystem::create_directories(name);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<char>(i * 131u + (i >> 9));
        }
        std::ofstream out(name + "/data.bin", std::ios::binary);
        for (size_t written = 0; written < kFileSize; written += block.size()) {
            out.write(block.data(),
                      static_cast<std::streamsize>(std::min(block.size(), kFileSize - written)));
        }
        std::atexit([] { std::filesystem::remove_all(BenchFolder()); });
        return name;
    }();
    return folder;
}

void BM_RemoteRead(benchmark::State& state)
{
    reelo::test::RecorderFileServer server(BenchFolder());
    if (!server.Start()) {
        state.SkipWithError("cannot start the file server");
        return;
    }
    CVFSConnection connection;
    CVFSHandle* file = CreateFile((server.PathPrefix() + "data.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr, 0, &connection);
    if (file == reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE)) {
        state.SkipWithError("cannot open the remote file");
        return;
    }
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        LARGE_INTEGER at;
        at.QuadPart = 0;
        size_t total = 0;
        while (total < kFileSize) {
            DWORD read = 0;
            if (!ReadFileEx(file, at, nullptr, FILE_BEGIN, buffer.data(), kChunk, &read, nullptr, 0,
                            &connection) ||
                read == 0) {
                break;
            }
            total += read;
            at.QuadPart += read;
        }
        if (total != kFileSize) {
            state.SkipWithError("short remote read");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    CloseHandle(file, &connection);
    delete connection.m_pSocket;
    server.Stop();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_RemoteRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainTcpRead(benchmark::State& state)
{
    reelo::test::LoopbackListener listener;
    if (!listener.IsListening()) {
        state.SkipWithError("cannot listen");
        return;
    }
    std::vector<char> buffer(kChunk);
    for (auto _ : state) {
        std::thread sender([&listener] {
            SOCKET peer = listener.Accept();
            std::ifstream in(BenchFolder() + "/data.bin", std::ios::binary);
            std::vector<char> chunk(kChunk);
            while (in) {
                in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
                const std::streamsize got = in.gcount();
                if (got <= 0 || !reelo::test::SendAllBytes(peer, chunk.data(), static_cast<size_t>(got))) {
                    break;
                }
            }
            closesocket(peer);
        });
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(listener.Port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        size_t total = 0;
        if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            int got;
            while ((got = recv(s, buffer.data(), static_cast<int>(buffer.size()), 0)) > 0) {
                total += static_cast<size_t>(got);
            }
        }
        closesocket(s);
        sender.join();
        if (total != kFileSize) {
            state.SkipWithError("short stream");
            break;
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}
BENCHMARK(BM_PlainTcpRead)->Unit(benchmark::kMillisecond)->UseRealTime();

// The clip of the open benchmarks, written once into the bench folder.
const reelo::test::FootageFixture& Clip()
{
    static const reelo::test::FootageFixture clip = [] {
        reelo::test::FootageFixtureOptions options;
        options.frameCount = 50;
        options.frameRate = 25.0;
        options.keyInterval = 25;
        options.opaquePayloadSize = 8000;
        return reelo::test::MakeMlhfFootage(BenchFolder() + "/CLIP.MJP", options);
    }();
    return clip;
}

// Opens the clip at path as the player does and waits for its index; false unless every frame
// was indexed.
bool OpenClip(const std::string& path)
{
    CKeptFootageFile detected;
    const int type = DetectFootageFileType(path.c_str(), nullptr, &detected);
    std::unique_ptr<CVideoSource> source(CreateFootageReader(type));
    if (!source) {
        return false;
    }
    source->SetNoWindowMode(TRUE);
    source->TakeOverOpenFile(std::move(detected));
    if (!source->Open(path.c_str())) {
        return false;
    }
    while (source->IsIndexLoading()) {
        std::this_thread::yield();
    }
    const CVideoIndex* index = source->GetVideoIndex(0);
    return index != nullptr && index->GetCount() == static_cast<LONG>(Clip().frames.size());
}

void OpenClips(benchmark::State& state, const std::string& path)
{
    for (auto _ : state) {
        if (!OpenClip(path)) {
            state.SkipWithError("the clip did not open whole");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_RemoteOpen(benchmark::State& state)
{
    reelo::test::RecorderFileServer server(BenchFolder());
    if (!Clip().ok || !server.Start()) {
        state.SkipWithError("cannot write the clip or start the file server");
        return;
    }
    OpenClips(state, server.PathPrefix() + "CLIP.MJP");
    server.Stop();
}
BENCHMARK(BM_RemoteOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LocalOpen(benchmark::State& state)
{
    if (!Clip().ok) {
        state.SkipWithError("cannot write the clip");
        return;
    }
    OpenClips(state, Clip().path);
}
BENCHMARK(BM_LocalOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    BenchFolder(); // written once, before either side is timed
    Clip();
    return reelo::bench::RunWithRatios(
        argc, argv,
        {{"RemoteRead", "BM_RemoteRead/real_time", "BM_PlainTcpRead/real_time"},
         {"RemoteOpen", "BM_RemoteOpen/real_time", "BM_LocalOpen/real_time"}});
}
