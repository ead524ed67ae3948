// Seed corpora of the fuzz targets (fuzz/*_fuzz.cpp), made by the fixture writers: whole small
// footage files of every type, stored frames and coded pictures, index files of every version,
// language module images and record-set texts, with a few cut and damaged forms. The libFuzzer
// builds start from them, and the ordinary builds replay every target over them as a test.
#pragma once

#include "platform/win32/win_types.h"

#include <cstddef>
#include <string>
#include <vector>

namespace reelo::test {

struct FuzzSeed {
    std::string name; // a file name: letters, digits, '-' and '_'
    std::vector<BYTE> bytes;
};

// The targets that have seeds, by the names of their sources ("footage_detect_fuzz" ...).
const std::vector<std::string>& FuzzTargetNames();

// The seeds of one target; empty for an unknown target. Seeds that need an encoder this build of
// the libraries lacks are left out.
std::vector<FuzzSeed> MakeFuzzSeeds(const std::string& target);

// Writes the seeds of one target into folder (created when missing; files it holds already are
// removed first), one file per seed. Returns the number written; 0 for an unknown target or when a
// file cannot be written.
size_t WriteFuzzSeeds(const std::string& target, const std::string& folder);

} // namespace reelo::test
