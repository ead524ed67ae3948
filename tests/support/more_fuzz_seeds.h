// Seeds of the fuzz targets over settings, texts, rules and audio clips: rule elements and rule
// sets as the analytics classes write them, hive texts as the registry writes them, enciphered and
// scrambled setting texts, record-set files, date and quoted-printable texts, and audio clip
// indexes and sections, compressed audio clips and MPEG-4 video files, each with a few cut and
// damaged forms.
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <vector>

namespace reelo::test {

std::vector<FuzzSeed> MakeRuleXmlSeeds();
std::vector<FuzzSeed> MakeRegHiveSeeds();
std::vector<FuzzSeed> MakeSettingCipherSeeds();
std::vector<FuzzSeed> MakeTextFileSeeds();
std::vector<FuzzSeed> MakeAudioClipSeeds();
std::vector<FuzzSeed> MakeRemoteAudioSeeds();
std::vector<FuzzSeed> MakeAcmAudioSeeds();
std::vector<FuzzSeed> MakeMpeg4ContainerSeeds();

} // namespace reelo::test
