/*
 * Builds heat-map files byte by byte. MakeHeatmapFile turns a list of cell counts into a
 * little-endian grid, zlib-compresses it when asked, and puts a 40-byte header in front.
 * SetHeatmapField overwrites one header field of a built file in place. MakeHeatmapSeeds uses both
 * to make well-formed, empty, cut, damaged and oversized files for the loader's fuzz target.
 */
#include "tests/support/heatmap_fuzz_seeds.h"

#include "core/byte_order.h"

#include <zlib.h>

#include <algorithm>
#include <string>

namespace reelo::test {

std::vector<BYTE> MakeHeatmapFile(int width, int height, DWORD frameCount, const std::vector<DWORD>& cells,
                                  bool compressed)
{
    // Each cell becomes four little-endian bytes, in the order given; the cell count comes from
    // cells alone and is never checked against width times height.
    std::vector<BYTE> grid(cells.size() * 4);
    for (size_t i = 0; i < cells.size(); ++i) {
        StoreUInt32LE(grid.data() + i * 4, cells[i]);
    }
    std::vector<BYTE> data = grid;
    if (compressed) {
        // compressBound gives the worst-case room; the vector is shrunk to the length compress2
        // reports, and a compression failure makes the whole result empty.
        uLongf length = compressBound(static_cast<uLong>(grid.size()));
        data.resize(length);
        if (compress2(data.data(), &length, grid.data(), static_cast<uLong>(grid.size()), 1) != Z_OK) {
            return {};
        }
        data.resize(length);
    }
    // Header bytes that no field is stored into (24 to 31 and 36 to 39) stay zero.
    std::vector<BYTE> file(40, 0);
    StoreUInt32LE(&file[kHeatmapFieldHeaderSize], 40);
    StoreInt32LE(&file[kHeatmapFieldWidth], width);
    StoreInt32LE(&file[kHeatmapFieldHeight], height);
    StoreUInt16LE(&file[kHeatmapFieldPlanes], 1);
    StoreUInt16LE(&file[kHeatmapFieldBits], 32);
    StoreUInt32LE(&file[kHeatmapFieldCompression], compressed ? 0x504D5448u : 0u);
    // The data size is the stored length, which is the compressed length when compressed, not the
    // cell count times four.
    StoreUInt32LE(&file[kHeatmapFieldDataSize], static_cast<DWORD>(data.size()));
    StoreUInt32LE(&file[kHeatmapFieldFrameCount], frameCount);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

void SetHeatmapField(std::vector<BYTE>& file, HeatmapFieldOffset field, DWORD value)
{
    // There is no bounds check, so the file must reach two bytes (planes, bits) or four bytes past
    // the offset; the 16-bit fields keep only the value's low 16 bits.
    if (field == kHeatmapFieldPlanes || field == kHeatmapFieldBits) {
        StoreUInt16LE(&file[field], static_cast<WORD>(value));
    } else {
        StoreUInt32LE(&file[field], value);
    }
}

std::vector<FuzzSeed> MakeHeatmapSeeds()
{
    const int width = kHeatmapFuzzWidth;
    const int height = kHeatmapFuzzHeight;
    std::vector<DWORD> busy(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A warm patch around (5, 4) with a few scattered hits.
            const int dx = x - 5;
            const int dy = y - 4;
            // At (5, 4) the cell is 40 + 47 % 5 = 42, and at (6, 4) it is 34 + 54 % 5 = 38; from
            // dx² + dy² = 7 on, only the 0..4 scatter term is left.
            busy[static_cast<size_t>(y) * width + x] =
                static_cast<DWORD>(std::max(0, 40 - 6 * (dx * dx + dy * dy)) + (x * 7 + y * 3) % 5);
        }
    }
    busy[0] = 0x80000000u; // a count above the signed range
    const std::vector<DWORD> empty(static_cast<size_t>(width) * height, 0);

    std::vector<FuzzSeed> seeds;
    seeds.push_back({"compressed", MakeHeatmapFile(width, height, 3600, busy, true)});
    seeds.push_back({"raw", MakeHeatmapFile(width, height, 3600, busy, false)});
    seeds.push_back({"compressed-empty", MakeHeatmapFile(width, height, 0, empty, true)});
    seeds.push_back({"small-grid", MakeHeatmapFile(6, 5, 12, std::vector<DWORD>(30, 7), true)});

    std::vector<BYTE> cut = MakeHeatmapFile(width, height, 10, busy, true);
    // Drops the last nine compressed bytes, so the header's data size announces nine bytes more
    // than the file holds.
    cut.resize(cut.size() - 9);
    seeds.push_back({"compressed-cut", cut});
    std::vector<BYTE> rawCut = MakeHeatmapFile(width, height, 10, busy, false);
    // The header plus 100 of the 768 grid bytes (16 x 12 cells x 4), while the data size still
    // says 768.
    rawCut.resize(40 + 100);
    seeds.push_back({"raw-cut", rawCut});
    std::vector<BYTE> damaged = MakeHeatmapFile(width, height, 10, busy, true);
    damaged[50] ^= 0x5A;
    seeds.push_back({"compressed-damaged", damaged});
    std::vector<BYTE> wide = MakeHeatmapFile(width, height, 10, busy, true);
    SetHeatmapField(wide, kHeatmapFieldWidth, 0x7FFFFFFF);
    seeds.push_back({"huge-width", wide});
    std::vector<BYTE> header = MakeHeatmapFile(width, height, 10, busy, false);
    header.resize(40);
    seeds.push_back({"header-only", header});
    return seeds;
}

} // namespace reelo::test
