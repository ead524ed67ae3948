// Loads the input as a heat-map ".hm" file: as a collector does (the grid of the frame size it
// needs, else an empty one), and with any stored size. A loaded grid is rendered in every mode and
// written back, and the written file must load to the same grid.
#include "analytics/engine/va_heatmap.h"
#include "core/heap.h"
#include "core/settings_key.h"
#include "fuzz/process_folder.h"
#include "link/vfs.h"
#include "platform/win32/time.h"
#include "tests/support/heatmap_fuzz_seeds.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

using reelo::test::kHeatmapFuzzHeight;
using reelo::test::kHeatmapFuzzWidth;

constexpr int kChannel = 3;
LONGLONG g_time = 0;
std::string g_path;

void Require(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

// The registry and the drive prefix live in a folder of this process, never in the user's own;
// the installation folder (where the heat maps go) too.
void SetUpFolders()
{
    const std::string base = reelo::fuzz::ProcessFolder("heatmap_fuzz").string();
    CSettingsKey root(0);
    root.WriteString("DevelopmentAppPath", (base + "/install/").c_str());

    SYSTEMTIME fields{};
    fields.wYear = 2026;
    fields.wMonth = 12;
    fields.wDay = 13;
    fields.wHour = 14;
    fields.wMinute = 5;
    FILETIME fileTime{};
    SystemTimeToFileTime(&fields, &fileTime);
    g_time = static_cast<LONGLONG>(FileTimeToUInt64(fileTime));
    g_path = CVAHeatmap().MakePath(kChannel, g_time).GetString();
}

bool WriteInput(const uint8_t* data, size_t size)
{
    CVFSHandle* file =
        CreateFile(g_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == nullptr || file == reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE)) {
        return false;
    }
    DWORD written = 0;
    const bool ok =
        size == 0 || (WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) && written == size);
    CloseHandle(file);
    return ok;
}

void RenderEveryMode(const CVAHeatmap& grid, const uint8_t* data, size_t size)
{
    const int percent = size > 0 ? data[0] : 0;
    const int factor = size > 1 ? data[1] - 64 : 0;
    for (int mode = 0; mode <= 3; ++mode) {
        BITMAPINFOHEADER header{};
        int scale = 0;
        BYTE* pixels = grid.Render(&header, &scale, mode, percent, mode == 2 ? factor : 0);
        Require(pixels != nullptr && scale >= 1);
        Require(header.biSizeImage == static_cast<DWORD>(grid.GetWidth() * grid.GetHeight() * 3));
        MemFree(pixels);
    }
}

bool SameGrid(const CVAHeatmap& a, const CVAHeatmap& b)
{
    const size_t cells = static_cast<size_t>(a.GetWidth()) * static_cast<size_t>(a.GetHeight());
    return a.GetWidth() == b.GetWidth() && a.GetHeight() == b.GetHeight() &&
           a.GetFrameCount() == b.GetFrameCount() && a.GetCells() != nullptr && b.GetCells() != nullptr &&
           std::memcmp(a.GetCells(), b.GetCells(), cells * 4) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetUpFolders();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!WriteInput(data, size)) {
        return 0;
    }
    // As a collector: always a grid of the size asked for.
    CVAHeatmap collector(kHeatmapFuzzWidth, kHeatmapFuzzHeight, kChannel, g_time);
    Require(collector.GetWidth() == kHeatmapFuzzWidth && collector.GetHeight() == kHeatmapFuzzHeight &&
            collector.GetCells() != nullptr);

    // Any stored size within the limits.
    CVAHeatmap any;
    if (any.Load(kChannel, g_time)) {
        const int64_t cells = static_cast<int64_t>(any.GetWidth()) * any.GetHeight();
        Require(cells >= 1 && cells <= kMaxHeatmapCells && any.GetCells() != nullptr);
        // Rendering sorts and filters every cell: only small grids, to keep the runs quick.
        if (cells <= 65536) {
            RenderEveryMode(any, data, size);
            any.CountFrame();
            Require(any.Save());
            CVAHeatmap again;
            Require(again.Load(kChannel, g_time) && SameGrid(any, again));
        }
    }
    return 0;
}
