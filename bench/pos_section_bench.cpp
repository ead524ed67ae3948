// Opening type 7 footage whose point-of-sale section is 200 MB of hostile text, against reading the
// same section's bytes with plain read(2), both from a warm page cache. An open reads the header,
// the section (widening every euro byte to "EURO"), parses it, takes the column widths and the
// heading, indexes the frames, and then shows the first frame, which puts the rows of its second
// into the overlay.
//
// PosOpenOneSecond: 1.9 million rows of one second, each with a euro amount: the text at the
//                   record set's cell limit, every row due in the overlay at once.
// PosOpenEverySecond: as many rows, each in a second of its own: every time text differs.
//
// Each open also reports peak_added_MB: the growth of the process's resident high-water mark over
// what it held before the open (the kernel's peak is reset first), that is the memory the open
// needed at its worst, the section's text included.
#include "bench_ratio.h"
#include "core/text_record_set.h"
#include "footage/readers/mlhf_file_reader.h"
#include "footage/source/video_source.h"
#include "tests/support/footage_fixtures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kSectionBytes = 200u * 1024u * 1024u;

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp";
}

// "YYYY-MM-DD HH:MM:SS" of a time.
std::string Stamp(const CDateTimeMs& time)
{
    const COleDateTime t = time.GetOleDateTime();
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.GetYear(), t.GetMonth(), t.GetDay(),
                  t.GetHour(), t.GetMinute(), t.GetSecond());
    return text;
}

// About kSectionBytes of rows "time, register, item, amount" (the amount in euros), at most
// CTextRecordSet::kMaxCells cells, every row in the first second or each in a second of its own.
std::string HostileText(bool oneSecond, LONGLONG* sectionSize)
{
    const std::string f(1, CTextRecordSet::kFieldSeparator);
    const std::string r(1, CTextRecordSet::kRowSeparator);
    const CDateTimeMs start = reelo::test::FixtureStartTime();
    const size_t rows = CTextRecordSet::kMaxCells / 4 - 2;
    const size_t itemLength = kSectionBytes / rows - 30;
    std::string text = "Timestamp" + f + "Reg #" + f + "Item" + f + "Amount" + r;
    text.reserve(kSectionBytes + 4096);
    const std::string item(itemLength, 'x');
    const std::string sameTime = Stamp(start);
    for (size_t i = 0; i < rows; ++i) {
        text += oneSecond ? sameTime : Stamp(start.AddMs64(static_cast<LONGLONG>(i) * 1000));
        text += f + "12" + f + item + f + "\x80" + "4.20" + r;
    }
    *sectionSize = static_cast<LONGLONG>(text.size());
    return text;
}

struct HostileFile {
    std::string path;
    LONGLONG sectionOffset = 0;
    LONGLONG sectionSize = 0;
};

HostileFile g_files[2];

const HostileFile& File(bool oneSecond)
{
    HostileFile& file = g_files[oneSecond ? 0 : 1];
    if (!file.path.empty()) {
        return file;
    }
    reelo::test::FootageFixtureOptions options;
    options.frameCount = 4;
    options.frameRate = 1.0;
    options.opaquePayloadSize = 200;
    options.withPosText = true;
    options.posText = HostileText(oneSecond, &file.sectionSize);
    const std::string path = TempFolder() + (oneSecond ? "/pos_one_second.mjp" : "/pos_every_second.mjp");
    const reelo::test::FootageFixture fixture = reelo::test::MakeMlhfFootage(path, options);
    if (!fixture.ok) {
        return file;
    }
    for (const CCompoundFileSection& section : fixture.sections) {
        if (section.m_nKind == 2) {
            file.sectionOffset = section.m_llOffset;
        }
    }
    file.path = path;
    return file;
}

long ReadStatusKib(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) {
            return std::strtol(line.c_str() + length, nullptr, 10);
        }
    }
    return -1;
}

// Resets the kernel's resident high-water mark to the current resident size.
void ResetPeak()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

void OpenHostile(benchmark::State& state, bool oneSecond)
{
    const HostileFile& file = File(oneSecond);
    if (file.path.empty()) {
        state.SkipWithError("could not write the footage");
        return;
    }
    double peakAddedMb = 0;
    bool overlayFilled = true;
    for (auto _ : state) {
        state.PauseTiming();
        ResetPeak();
        const long before = ReadStatusKib("VmRSS:");
        state.ResumeTiming();
        {
            CMlhfFileReader reader(FALSE);
            reader.SetNoWindowMode(TRUE);
            if (!reader.Open(file.path.c_str()) || !reader.HasPosData()) {
                state.SkipWithError("the footage did not open with its rows");
                return;
            }
            reader.UpdateFrameState(0, 0);
            overlayFilled = overlayFilled && reader.GetPosOverlayText().GetLength() > 0;
            state.PauseTiming();
            peakAddedMb = std::max(peakAddedMb, (ReadStatusKib("VmHWM:") - before) / 1024.0);
        }
        state.ResumeTiming();
    }
    state.counters["peak_added_MB"] = peakAddedMb;
    state.counters["section_MB"] = static_cast<double>(file.sectionSize) / (1024.0 * 1024.0);
    state.SetBytesProcessed(state.iterations() * file.sectionSize);
    if (!overlayFilled) {
        state.SkipWithError("the first frame showed no rows");
    }
}

void PosOpenOneSecond(benchmark::State& state)
{
    OpenHostile(state, true);
}

void PosOpenEverySecond(benchmark::State& state)
{
    OpenHostile(state, false);
}

// The reference: the section's bytes read with read(2) into a buffer of their size.
void PlainSectionRead(benchmark::State& state)
{
    const HostileFile& file = File(true);
    if (file.path.empty()) {
        state.SkipWithError("could not write the footage");
        return;
    }
    std::vector<char> buffer(static_cast<size_t>(file.sectionSize));
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY);
        size_t done = 0;
        while (fd >= 0 && done < buffer.size()) {
            const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done,
                                        file.sectionOffset + static_cast<off_t>(done));
            if (got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * file.sectionSize);
}

BENCHMARK(PlainSectionRead)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PosOpenOneSecond)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(PosOpenEverySecond)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    const bool made = !File(true).path.empty() && !File(false).path.empty();
    int result = 1;
    if (made) {
        result = reelo::bench::RunWithRatios(
            argc, argv,
            {{"PosOpenOneSecond", "PosOpenOneSecond/iterations:3", "PlainSectionRead/iterations:3"},
             {"PosOpenEverySecond", "PosOpenEverySecond/iterations:3", "PlainSectionRead/iterations:3"}});
    } else {
        std::fprintf(stderr, "cannot write the footage\n");
    }
    for (const HostileFile& file : g_files) {
        if (!file.path.empty()) {
            std::remove(file.path.c_str());
        }
    }
    return result;
}
