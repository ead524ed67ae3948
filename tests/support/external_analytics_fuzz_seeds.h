// Requests of the external-analytics link as a client sends them, for the seeds of the request
// reader's fuzz target (external_analytics_fuzz): framed command messages one after another, raw
// or compressed, with a few cut and damaged forms.
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <string>
#include <utility>
#include <vector>

namespace reelo::test {

// The rule ID the fuzz target's rule has.
inline constexpr int kExternalFuzzRuleId = 7;

// One request: its rows of (column, value), the first row carrying "Command", "Operation" and
// "RuleID". framed with BuildMessageFrame at the level (0: raw).
std::vector<BYTE>
FrameExternalRequest(const std::vector<std::vector<std::pair<std::string, std::string>>>& rows, int level);

std::vector<FuzzSeed> MakeExternalAnalyticsSeeds();

} // namespace reelo::test
