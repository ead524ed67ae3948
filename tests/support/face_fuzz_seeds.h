// Face result calls made byte by byte, for the seeds of the face rule's fuzz target
// (face_results_fuzz). An input is a run of calls, each: the record count (one byte, taken modulo
// kFaceFuzzMaxRecords + 1), the time since the last call in 100 ms steps (one byte), then the
// records: the ID text and the gender text (each a length byte, at most kFaceFuzzMaxText, and the
// bytes), ten little-endian floats (age, scores 1 to 5, left eye x and y, right eye x and y) and
// four little-endian int32 (left, top, right, bottom). The input ends the run wherever it ends.
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <cstdint>
#include <string>
#include <vector>

namespace reelo::test {

inline constexpr int kFaceFuzzMaxRecords = 8;
inline constexpr size_t kFaceFuzzMaxText = 24;
// The frame size of the fuzzed rule; its one region covers the frame.
inline constexpr int kFaceFuzzWidth = 352;
inline constexpr int kFaceFuzzHeight = 240;

struct FaceFuzzRecord {
    std::string id;
    std::string gender;
    float values[10];
    int32_t box[4];
};

struct FaceFuzzCall {
    std::vector<FaceFuzzRecord> records;
    uint8_t steps = 1;
};

std::vector<BYTE> EncodeFaceFuzzCalls(const std::vector<FaceFuzzCall>& calls);

std::vector<FuzzSeed> MakeFaceResultSeeds();

} // namespace reelo::test
