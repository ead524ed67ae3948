// Reading the section directory of export files against reading the same bytes with plain read(2),
// both from a warm page cache.
//
// DirectoryRead: a directory of 400,000 entries (8 MB) read by CCompoundFileDirectory::Read, against
// reading its bytes and decoding the entries into a vector of the same size.
// ForgedHeaderRead: the header of an export file whose directory lists one 1 MiB point-of-sale
// section 50,000 times (a 2 MB file), read by the export file reader (header, directory and
// sections), against reading the whole file once. However often the directory names a section,
// the reader reads it once.
#include "bench_ratio.h"
#include "core/byte_order.h"
#include "core/text_record_set.h"
#include "footage/readers/compound_file_directory.h"
#include "footage/readers/footage_file_type.h"
#include "footage/readers/footage_records.h"
#include "footage/readers/mlhf_file_reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr LONG kDirectoryEntries = 400000;
constexpr LONG kForgedEntries = 50000;
constexpr LONGLONG kForgedSectionSize = 1 << 20;

std::string g_directoryPath;
std::string g_forgedPath;

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

bool WriteWhole(const std::string& path, const std::vector<BYTE>& bytes)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

// The entries, count, byte size, version and footer of a directory.
void AppendDirectory(std::vector<BYTE>& bytes, const std::vector<CCompoundFileSection>& sections)
{
    CRecordBuilder out(bytes);
    for (const CCompoundFileSection& section : sections) {
        out.PutInt64(section.m_llOffset);
        out.PutInt64(section.m_llSize);
        out.PutInt32(section.m_nKind);
    }
    out.PutInt32(static_cast<LONG>(sections.size()));
    out.PutInt32(static_cast<LONG>(sections.size() * CCompoundFileDirectory::kEntrySize));
    out.PutInt32(CCompoundFileDirectory::kVersion);
    out.PutMarker(kMarkerCompoundFileFooter);
}

bool MakeFiles()
{
    const std::string prefix = TempFolder() + "/compound_directory_bench." + std::to_string(getpid());

    std::vector<BYTE> directory(4096, 0x11);
    std::vector<CCompoundFileSection> sections;
    for (LONG i = 0; i < kDirectoryEntries; ++i) {
        sections.push_back({i, 1, i % 5});
    }
    AppendDirectory(directory, sections);
    g_directoryPath = prefix + ".dir";
    if (!WriteWhole(g_directoryPath, directory)) {
        return false;
    }

    // The header of an export file without frames, one point-of-sale table padded with zero bytes to
    // 1 MiB, and the directory naming it again and again.
    std::vector<BYTE> forged;
    AppendMlhfFileHeader(forged, FALSE, 0, "Site", "Camera", 4);
    const LONGLONG sectionOffset = static_cast<LONGLONG>(forged.size());
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    const std::string text = "Time" + f + "Item" + r + "2024-03-05 10:20:30" + f + "Coffee" + r;
    forged.insert(forged.end(), text.begin(), text.end());
    forged.resize(static_cast<size_t>(sectionOffset + kForgedSectionSize), 0);
    sections.assign(static_cast<size_t>(kForgedEntries), {sectionOffset, kForgedSectionSize, 2});
    AppendDirectory(forged, sections);
    g_forgedPath = prefix + ".mjp";
    return WriteWhole(g_forgedPath, forged);
}

void RemoveFiles()
{
    std::remove(g_directoryPath.c_str());
    std::remove(g_forgedPath.c_str());
}

// Reads the whole file with read(2); the bytes read.
size_t ReadAll(const std::string& path, std::vector<BYTE>& buffer)
{
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        return 0;
    }
    size_t total = 0;
    for (;;) {
        if (buffer.size() < total + 65536) {
            buffer.resize(total + 65536);
        }
        const ssize_t got = read(fd, buffer.data() + total, 65536);
        if (got <= 0) {
            break;
        }
        total += static_cast<size_t>(got);
    }
    close(fd);
    return total;
}

void BM_DirectoryRead(benchmark::State& state)
{
    for (auto _ : state) {
        CVFSHandle* file = OpenFootageFile(g_directoryPath.c_str());
        CCompoundFileDirectory directory;
        const BOOL read = directory.Read(file);
        CloseFootageFile(file);
        if (!read || directory.GetCount() != kDirectoryEntries) {
            state.SkipWithError("the directory did not read");
            return;
        }
        benchmark::DoNotOptimize(directory.GetCount());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDirectoryEntries);
}
BENCHMARK(BM_DirectoryRead)->Unit(benchmark::kMillisecond);

void BM_DirectoryPlainRead(benchmark::State& state)
{
    std::vector<BYTE> buffer;
    for (auto _ : state) {
        const size_t size = ReadAll(g_directoryPath, buffer);
        const size_t count = static_cast<size_t>(kDirectoryEntries);
        const BYTE* p = buffer.data() + size - CCompoundFileDirectory::kTrailerSize - count * 20;
        std::vector<CCompoundFileSection> sections;
        sections.reserve(count);
        for (size_t e = 0; e < count; ++e, p += 20) {
            sections.push_back({LoadInt64LE(p), LoadInt64LE(p + 8), LoadInt32LE(p + 16)});
        }
        benchmark::DoNotOptimize(sections.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kDirectoryEntries);
}
BENCHMARK(BM_DirectoryPlainRead)->Unit(benchmark::kMillisecond);

void BM_ForgedHeaderRead(benchmark::State& state)
{
    for (auto _ : state) {
        CMlhfFileReader reader(FALSE);
        reader.SetNoWindowMode(TRUE);
        if (reader.ReadHeader(g_forgedPath.c_str(), kFootageTypeMlhf) != 1 || !reader.HasPosData()) {
            state.SkipWithError("the header did not read");
            return;
        }
        benchmark::DoNotOptimize(reader.GetSectionBytesRead());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ForgedHeaderRead)->Unit(benchmark::kMillisecond);

void BM_ForgedPlainRead(benchmark::State& state)
{
    std::vector<BYTE> buffer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ReadAll(g_forgedPath, buffer));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ForgedPlainRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return reelo::bench::RunWithRatiosOnFiles(
        argc, argv, MakeFiles, RemoveFiles, "cannot write the directory files",
        {{"CompoundDirectoryRead", "BM_DirectoryRead", "BM_DirectoryPlainRead"},
         {"ForgedExportHeaderRead", "BM_ForgedHeaderRead", "BM_ForgedPlainRead"}});
}
