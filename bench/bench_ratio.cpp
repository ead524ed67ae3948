/*
 * Runs the registered benchmarks through a console reporter that also keeps, for each benchmark
 * name, the best throughput of its iteration runs and every value of each counter. After Shutdown,
 * RunWithRatios prints a RATIO line for each pair whose two sides both ran with a positive
 * reference throughput, and the median for each counter that was recorded. Entries whose
 * benchmarks were filtered out print nothing. RunWithRatiosOnFiles wraps RunWithRatios between
 * prepare and cleanup. RunComparedRuns adds the name suffix that ComparedRuns settings produce.
 */
#include "bench_ratio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <utility>

namespace reelo::bench {
namespace {

// Throughput of one run: bytes per second when the benchmark counts bytes, else items per second,
// else iterations per second of real time.
double Throughput(const benchmark::BenchmarkReporter::Run& run)
{
    // Bytes win over items, so a run that sets both is compared by bytes per second.
    auto bytes = run.counters.find("bytes_per_second");
    if (bytes != run.counters.end() && bytes->second.value > 0) {
        return bytes->second.value;
    }
    auto items = run.counters.find("items_per_second");
    if (items != run.counters.end() && items->second.value > 0) {
        return items->second.value;
    }
    // Falls back to the inverse of the per-iteration real time in the run's time unit, or 0 when
    // that time is not positive.
    double seconds = run.GetAdjustedRealTime();
    return seconds > 0 ? 1.0 / seconds : 0.0;
}

class CollectingReporter : public benchmark::ConsoleReporter {
public:
    // No colour codes: the RATIO lines must start their lines for the scripts that collect them.
    CollectingReporter() : ConsoleReporter(OO_Tabular) {}

    // Prints first, then collects only plain iteration runs without error; aggregate rows such as
    // mean or median are left out.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.error_occurred == false) {
                // Keep the best throughput seen for a name (repetitions).
                double t = Throughput(run);
                // The map value starts at 0.0, so the first positive throughput fills the slot. A
                // name whose runs all give 0 stays at 0, which skips it as a reference.
                double& slot = m_throughput[run.benchmark_name()];
                if (t > slot) {
                    slot = t;
                }
                // Every counter is kept, the per-second ones included, so a RatioCounter can name
                // any of them.
                for (const auto& [name, counter] : run.counters) {
                    m_counters[{run.benchmark_name(), name}].push_back(counter.value);
                }
            }
        }
    }
    std::map<std::string, double> m_throughput;
    // Every run's value of each counter, by benchmark and counter name.
    std::map<std::pair<std::string, std::string>, std::vector<double>> m_counters;
};

void PrintRatio(const std::string& name, double value)
{
    // snprintf cuts a line over 255 characters but always ends it with a terminator.
    char line[256];
    std::snprintf(line, sizeof(line), "RATIO %s %.3f\n", name.c_str(), value);
    std::cout << line;
}

} // namespace

int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs,
                  const std::vector<RatioCounter>& counters)
{
    benchmark::Initialize(&argc, argv);
    // Exit code 1 when arguments are left that the library did not take.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Shutdown comes before any RATIO output, so the RATIO lines follow all the benchmark tables.
    benchmark::Shutdown();
    for (const RatioPair& pair : pairs) {
        auto ours = reporter.m_throughput.find(pair.ours);
        auto reference = reporter.m_throughput.find(pair.reference);
        if (ours == reporter.m_throughput.end() || reference == reporter.m_throughput.end() ||
            reference->second <= 0) {
            continue; // filtered out in this run
        }
        // For ours at 2e9 bytes/s and the reference at 4e9, this prints "RATIO <name> 0.500".
        PrintRatio(pair.name, ours->second / reference->second);
    }
    for (const RatioCounter& counter : counters) {
        auto values = reporter.m_counters.find({counter.benchmark, counter.counter});
        if (values == reporter.m_counters.end()) {
            continue; // filtered out in this run
        }
        std::vector<double> sorted = values->second;
        std::sort(sorted.begin(), sorted.end());
        // Entries exist only for counters that a run recorded, so the vector is never empty here.
        // For {3, 1, 2}, sorted to {1, 2, 3}, the median is 2; for {1, 2, 3, 4} it is (2 + 3) / 2
        // = 2.5.
        const size_t middle = sorted.size() / 2;
        PrintRatio(counter.name,
                   sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2);
    }
    std::cout.flush();
    return 0;
}

int RunWithRatiosOnFiles(int argc, char** argv, bool (*prepare)(), void (*cleanup)(), const char* failure,
                         const std::vector<RatioPair>& pairs)
{
    if (!prepare()) {
        std::fprintf(stderr, "%s\n", failure);
        // Cleanup also runs after a failed prepare, so files made before the failure are removed.
        cleanup();
        return 1;
    }
    const int result = RunWithRatios(argc, argv, pairs);
    cleanup();
    return result;
}

int RunComparedRuns(int argc, char** argv, const std::string& name, const std::string& ours,
                    const std::string& reference)
{
    // Must match the full names that ComparedRuns settings give, or no pair is found and no line
    // is printed.
    const std::string suffix = "/min_time:0.500/repeats:3";
    return RunWithRatios(argc, argv, {{name, ours + suffix, reference + suffix}});
}

} // namespace reelo::bench
