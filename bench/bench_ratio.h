// Runs the registered benchmarks and, for every pair of (ours, reference) benchmarks measured in the
// same run, prints one line "RATIO <name> <ours/reference>" (throughput over throughput, so higher
// is better).
#pragma once

#include <string>
#include <vector>

namespace reelo::bench {

struct RatioPair {
    std::string name;      // printed after RATIO
    std::string ours;      // full benchmark name of our implementation
    std::string reference; // full benchmark name of the reference
};

// Call from main() after the benchmarks are registered. Returns the process exit code.
int RunWithRatios(int argc, char** argv, const std::vector<RatioPair>& pairs);

} // namespace reelo::bench
