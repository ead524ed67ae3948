// Loading one million frame records from index files against reading the same files' bytes with
// plain read(2), both from a warm page cache. An index file holds at most 3600 frames (versions
// -2..-6) or 5000 (the oldest format), so a million frames are 278 loads of 3600-frame files or 200
// loads of 5000-frame oldest-format files, spread over ten files of each kind.
//
// IndexLoad: version -3 files with the payload stored as it is (C = 0): the loader reads the same
// bytes as the plain read, checks their byte sum and copies the records into 88-byte records.
// IndexLoadDigest: version -6 files stored as they are, which adds the MD5 digest of every byte.
// IndexLoadZlib: version -6 files as the writer makes them (zlib), inflated on every load.
// IndexLoadOldest: oldest-format files (24 bytes a frame, no checks).
//
// The digest and zlib files cannot be loaded with less work than reading them, taking the MD5
// digest of the stored bytes and (zlib files) inflating them: their reference is that work with
// OpenSSL's MD5 and zlib's uncompress on the same bytes, not the bare read.
#include "bench_ratio.h"
#include "core/byte_order.h"
#include "core/checksum.h"
#include "footage/index/video_index.h"
#include "tests/support/index_file_writers.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#if defined(REELO_HAVE_OPENSSL)
#include <openssl/evp.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 10;
constexpr LONG kFramesV6 = 3600;
constexpr int kLoadsV6 = 278; // 1,000,800 frames
constexpr LONG kFramesOldest = 5000;
constexpr int kLoadsOldest = 200; // 1,000,000 frames

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

std::vector<std::string> g_filesV6;
std::vector<std::string> g_filesStored;
std::vector<std::string> g_filesStoredDigest;
std::vector<std::string> g_filesOldest;

void RemoveFiles()
{
    for (const auto* files : {&g_filesV6, &g_filesStored, &g_filesStoredDigest, &g_filesOldest}) {
        for (const std::string& path : *files) {
            std::remove(path.c_str());
        }
    }
}

// A version -6 file with the payload stored as it is (C = 0) and the MD5 digest of the payload: the
// record heads as they lie in memory (little-endian), four grids of one level each.
std::vector<BYTE> BuildStoredV6(const CVideoIndex& index, LONG frames)
{
    constexpr size_t kFrameBytes = 80 + 4 * CVideoIndex::kGridCells;
    const size_t payload = 33 + static_cast<size_t>(frames) * kFrameBytes + 4;
    std::vector<BYTE> file(12 + payload + 16, 0);
    StoreUInt32LE(file.data(), static_cast<uint32_t>(-6));
    StoreUInt32LE(file.data() + 4, static_cast<uint32_t>(payload));
    StoreUInt32LE(file.data() + 8, 0);
    BYTE* p = file.data() + 12;
    StoreUInt32LE(file.data() + 12, 1);                             // ticks
    StoreUInt32LE(file.data() + 16, static_cast<uint32_t>(frames)); // count
    const double frameRate = 30.0;
    std::memcpy(p + 24, &frameRate, sizeof frameRate);
    p[32] = 3;
    for (LONG i = 0; i < frames; ++i) {
        BYTE* frame = p + 33 + static_cast<size_t>(i) * kFrameBytes;
        std::memcpy(frame, index.GetRecord(i), 80);
        std::memset(frame + 80, static_cast<int>(i % 100), 4 * CVideoIndex::kGridCells);
    }
    StoreUInt32LE(file.data() + 12 + payload - 4, static_cast<uint32_t>(ByteSum(p, payload - 4)));
    ComputeMD5(p, payload, file.data() + 12 + payload);
    return file;
}

bool MakeFiles()
{
    const std::string prefix = TempFolder() + "/index_load_bench." + std::to_string(getpid());
    for (int f = 0; f < kFiles; ++f) {
        CVideoIndex index;
        if (!index.Allocate(kFramesV6)) {
            return false;
        }
        index.SetFrameRate(30.0);
        for (LONG i = 0; i < kFramesV6; ++i) {
            CVideoFrameRecord* record = index.GetRecord(i);
            record->m_nFrameKind = i % 30 == 0 ? 1 : 2;
            record->m_dwLength = 20000u + static_cast<DWORD>((i * 7919) % 5000);
            record->m_dwCheckSum = static_cast<DWORD>(i) * 2654435761u;
            record->m_llSequence = i;
            record->m_llOffset = 25000LL * i;
            record->SetTime(CDateTimeMs(2023, 5, 6, 7, 0, 0, 0).AddMs(33 * i));
        }
        index.SetCount(kFramesV6);
        const std::string path = prefix + ".v6." + std::to_string(f) + ".idx";
        if (!index.WriteIndexFile(path.c_str())) {
            return false;
        }
        g_filesV6.push_back(path);

        const std::string digestPath = prefix + ".v6stored." + std::to_string(f) + ".idx";
        if (!reelo::test::WriteIndexFileBytes(digestPath, BuildStoredV6(index, kFramesV6))) {
            return false;
        }
        g_filesStoredDigest.push_back(digestPath);

        reelo::test::IndexFileContent content;
        content.frameRate = 30.0;
        for (LONG i = 0; i < kFramesV6; ++i) {
            content.frames.push_back(reelo::test::MakeIndexFileFrame(i, 25000LL * i));
        }
        const std::string storedPath = prefix + ".v3stored." + std::to_string(f) + ".idx";
        if (!reelo::test::WriteIndexFileBytes(storedPath,
                                              reelo::test::BuildVersionedIndexFile(-3, content))) {
            return false;
        }
        g_filesStored.push_back(storedPath);

        reelo::test::OldestIndexContent oldest;
        oldest.name = "CAMERA.MJP";
        for (LONG i = 0; i < kFramesOldest; ++i) {
            reelo::test::OldestIndexFrame frame;
            frame.offset = static_cast<DWORD>(i) * 25000u;
            frame.length = 20000u + static_cast<DWORD>(i % 5000);
            frame.date = 45000.0 + i / (30.0 * 86400.0);
            frame.checksum = static_cast<DWORD>(i) * 2654435761u;
            oldest.frames.push_back(frame);
        }
        const std::string oldestPath = prefix + ".oldest." + std::to_string(f) + ".idx";
        if (!reelo::test::WriteIndexFileBytes(oldestPath, reelo::test::BuildOldestIndexFile(oldest))) {
            return false;
        }
        g_filesOldest.push_back(oldestPath);
    }
    std::atexit(RemoveFiles);
    return true;
}

void LoadIndexes(benchmark::State& state, const std::vector<std::string>& files, int loads, LONG frames)
{
    CVideoIndex index;
    for (auto _ : state) {
        for (int k = 0; k < loads; ++k) {
            if (!index.LoadIndexFile(files[static_cast<size_t>(k % kFiles)].c_str()) ||
                index.GetCount() != frames) {
                state.SkipWithError("an index file did not load");
                return;
            }
        }
        benchmark::DoNotOptimize(index.GetRecord(frames - 1)->m_llOffset);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * loads * frames);
}

// Reads the file with plain read(2) into the buffer from its start, up to the buffer's size; the
// bytes read, or -1 when the file does not open.
ssize_t ReadWholeFile(const std::string& path, std::vector<BYTE>& buffer)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    size_t length = 0;
    ssize_t got;
    while ((got = read(fd, buffer.data() + length, buffer.size() - length)) > 0) {
        length += static_cast<size_t>(got);
    }
    close(fd);
    return static_cast<ssize_t>(length);
}

void ReadFiles(benchmark::State& state, const std::vector<std::string>& files, int loads, LONG frames)
{
    std::vector<BYTE> buffer(16u << 20);
    for (auto _ : state) {
        size_t total = 0;
        for (int k = 0; k < loads; ++k) {
            const ssize_t length = ReadWholeFile(files[static_cast<size_t>(k % kFiles)], buffer);
            if (length < 0) {
                state.SkipWithError("cannot open an index file");
                return;
            }
            total += static_cast<size_t>(length);
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * loads * frames);
}

// Reads each file whole, as ReadFiles does, then does the work no loader can leave out: the MD5
// digest of the stored bytes (OpenSSL) and, when the payload is stored compressed, zlib's uncompress
// of them into a buffer of the payload's length.
void ReadDigestAndInflateFiles(benchmark::State& state, const std::vector<std::string>& files, int loads,
                               LONG frames)
{
#if defined(REELO_HAVE_OPENSSL)
    std::vector<BYTE> buffer(16u << 20);
    std::vector<BYTE> payload;
    for (auto _ : state) {
        size_t total = 0;
        for (int k = 0; k < loads; ++k) {
            const ssize_t bytes = ReadWholeFile(files[static_cast<size_t>(k % kFiles)], buffer);
            if (bytes < 0) {
                state.SkipWithError("cannot open an index file");
                return;
            }
            const size_t length = static_cast<size_t>(bytes);
            // version, payload length U, stored length C (0: stored as it is), stored bytes, digest.
            const size_t payloadLength = LoadUInt32LE(buffer.data() + 4);
            const size_t storedLength = LoadUInt32LE(buffer.data() + 8);
            const size_t stored = storedLength != 0 ? storedLength : payloadLength;
            if (length < 12 + stored + 16) {
                state.SkipWithError("an index file is shorter than its header says");
                return;
            }
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int digestLength = 0;
            if (EVP_Digest(buffer.data() + 12, stored, digest, &digestLength, EVP_md5(), nullptr) != 1) {
                state.SkipWithError("EVP_Digest failed");
                return;
            }
            if (storedLength != 0) {
                payload.resize(payloadLength);
                uLongf inflated = static_cast<uLongf>(payloadLength);
                if (uncompress(payload.data(), &inflated, buffer.data() + 12, static_cast<uLong>(stored)) !=
                        Z_OK ||
                    inflated != payloadLength) {
                    state.SkipWithError("uncompress failed");
                    return;
                }
            }
            total += length + digest[0];
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * loads * frames);
#else
    (void)files;
    (void)loads;
    (void)frames;
    state.SkipWithError("built without OpenSSL");
#endif
}

// Each kind of file, loaded as an index and read plainly, in the order they run.
struct FileKind {
    const char* loadName;
    const char* readName;
    const std::vector<std::string>* files;
    int loads;
    LONG frames;
    bool digestReference; // the reference reads, digests and inflates instead of only reading
};
const FileKind kFileKinds[] = {
    {"BM_IndexLoadV6", "BM_ReadDigestInflateV6", &g_filesV6, kLoadsV6, kFramesV6, true},
    {"BM_IndexLoadStored", "BM_ReadStored", &g_filesStored, kLoadsV6, kFramesV6, false},
    {"BM_IndexLoadStoredDigest", "BM_ReadDigestStoredDigest", &g_filesStoredDigest, kLoadsV6, kFramesV6,
     true},
    {"BM_IndexLoadOldest", "BM_ReadOldest", &g_filesOldest, kLoadsOldest, kFramesOldest, false},
};

void RegisterBenchmarks()
{
    for (const FileKind& kind : kFileKinds) {
        benchmark::RegisterBenchmark(kind.loadName, [&kind](benchmark::State& state) {
            LoadIndexes(state, *kind.files, kind.loads, kind.frames);
        })->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(kind.readName, [&kind](benchmark::State& state) {
            if (kind.digestReference) {
                ReadDigestAndInflateFiles(state, *kind.files, kind.loads, kind.frames);
            } else {
                ReadFiles(state, *kind.files, kind.loads, kind.frames);
            }
        })->Unit(benchmark::kMillisecond);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (!MakeFiles()) {
        std::fprintf(stderr, "cannot write the index files\n");
        RemoveFiles();
        return 1;
    }
    RegisterBenchmarks();
    return reelo::bench::RunWithRatios(
        argc, argv,
        {{"IndexLoad", "BM_IndexLoadStored", "BM_ReadStored"},
         {"IndexLoadDigest", "BM_IndexLoadStoredDigest", "BM_ReadDigestStoredDigest"},
         {"IndexLoadZlib", "BM_IndexLoadV6", "BM_ReadDigestInflateV6"},
         {"IndexLoadOldest", "BM_IndexLoadOldest", "BM_ReadOldest"}});
}
