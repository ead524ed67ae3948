// Runs the registered benchmarks and, for every pair of (ours, reference) benchmarks measured in the
// same run, prints one line "RATIO <name> <ours/reference>" (throughput over throughput, so higher
// is better).
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace reelo::bench {

struct RatioPair {
    std::string name;      // printed after RATIO
    std::string ours;      // full benchmark name of our implementation
    std::string reference; // full benchmark name of the reference
};

// A ratio a benchmark measures itself, as a counter (two costs timed in turn inside it, so that a
// change in the machine's speed during the run falls on both): its RATIO line gives the median of
// the counter over the benchmark's runs (repetitions).
struct RatioCounter {
    std::string name;      // printed after RATIO
    std::string benchmark; // full benchmark name
    std::string counter;   // the counter's name
};

// Call from main() after the benchmarks are registered. Returns the process exit code.
int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs,
                  const std::vector<RatioCounter>& counters = {});

// The same for benchmarks that measure files made first: prepare makes them; when it fails, the
// failure text goes to the error output, cleanup runs and the exit code is 1. Otherwise the
// benchmarks run and cleanup removes the files.
int RunWithRatiosOnFiles(int argc, char** argv, bool (*prepare)(), void (*cleanup)(), const char* failure,
                         const std::vector<RatioPair>& pairs);

// The settings of a benchmark that a RATIO line compares, for Apply: milliseconds, at least half a
// second a run, three runs each reported (its full name ends in "/min_time:0.500/repeats:3").
inline void ComparedRuns(benchmark::internal::Benchmark* run)
{
    run->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly(false);
}

// RunWithRatios for one pair of benchmarks set up with ComparedRuns, named without the suffix
// ComparedRuns gives their full names.
int RunComparedRuns(int argc, char** argv, const std::string& name, const std::string& ours,
                    const std::string& reference);

// For a benchmark of a stream made by a libavcodec encoder at start: ends the benchmark with
// "libavcodec has no <encoder> encoder" unless the stream was made; true when it was.
inline bool StreamMade(benchmark::State& state, bool made, const char* encoder)
{
    if (!made) {
        state.SkipWithError(("libavcodec has no " + std::string(encoder) + " encoder").c_str());
    }
    return made;
}

// Ends the benchmark with error unless an iteration's count is the expected one; true when it is.
inline bool CountAsExpected(benchmark::State& state, size_t count, size_t expected, const char* error)
{
    if (count != expected) {
        state.SkipWithError(error);
    }
    return count == expected;
}

} // namespace reelo::bench
