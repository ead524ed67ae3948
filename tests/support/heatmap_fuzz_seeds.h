// Heat-map ".hm" files made byte by byte, for the heat-map tests and the seeds of the heat-map
// loader's fuzz target (heatmap_fuzz): the file is the 40-byte header followed by the grid, raw or
// compressed with zlib, and any header field can be changed afterwards through its offset.
#pragma once

#include "tests/support/fuzz_seeds.h"

#include <cstddef>
#include <vector>

namespace reelo::test {

// Offsets of the header fields of a ".hm" file.
enum HeatmapFieldOffset : size_t {
    kHeatmapFieldHeaderSize = 0,
    kHeatmapFieldWidth = 4,
    kHeatmapFieldHeight = 8,
    kHeatmapFieldPlanes = 12, // 16-bit
    kHeatmapFieldBits = 14,   // 16-bit
    kHeatmapFieldCompression = 16,
    kHeatmapFieldDataSize = 20,
    kHeatmapFieldFrameCount = 32,
};

// A well-formed file of the grid (width x height cells, row-major), raw or with the grid
// compressed by zlib at level 1 ("HTMP").
std::vector<BYTE> MakeHeatmapFile(int width, int height, DWORD frameCount, const std::vector<DWORD>& cells,
                                  bool compressed);
// Puts a 32-bit (or, for planes and bits, 16-bit) little-endian value into a header field.
void SetHeatmapField(std::vector<BYTE>& file, HeatmapFieldOffset field, DWORD value);

// The grid size the heat-map fuzz target asks for when it loads a file as a collector does.
inline constexpr int kHeatmapFuzzWidth = 16;
inline constexpr int kHeatmapFuzzHeight = 12;

std::vector<FuzzSeed> MakeHeatmapSeeds();

} // namespace reelo::test
