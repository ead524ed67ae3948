/*
 * Keeps a grid of 32-bit hit counts with a frame count, one per channel and hour. It saves and
 * loads the grid as a local file holding a bitmap-style header followed by the cells,
 * zlib-compressed whenever compression succeeds, and renders it as a 24-bit colour picture. A
 * CVAHeatmap is sized by Reset, fed by AddHit and CountFrame, combined with Merge, and written by
 * Save to the file MakePath names from the channel and the hour of its time. LoadChecked reads
 * that file back only after CheckHeatmapHeader accepts its header. Render scales the counts to
 * levels 0..1024, smooths them with LevelPlanes and colours each level through HeatRampColor.
 */
#include "analytics/engine/va_heatmap.h"

#include "core/byte_order.h"
#include "core/heap.h"
#include "link/recorder_settings.h"
#include "link/vfs.h"
#include "platform/win32/file_api.h"
#include "platform/win32/time.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

namespace {

// Offsets of the stored header's fields.
constexpr size_t kOffsetHeaderSize = 0;
constexpr size_t kOffsetWidth = 4;
constexpr size_t kOffsetHeight = 8;
constexpr size_t kOffsetPlanes = 12;
constexpr size_t kOffsetBits = 14;
constexpr size_t kOffsetCompression = 16;
constexpr size_t kOffsetDataSize = 20;
constexpr size_t kOffsetXPels = 24;
constexpr size_t kOffsetYPels = 28;
// The frame count has no field of its own and is kept in the header's biClrUsed slot.
constexpr size_t kOffsetFrameCount = 32;
constexpr size_t kOffsetReserved = 36;

// Deflate turns one byte of stream into at most 1032 bytes (a 258-byte match coded in two bits):
// a stream of n bytes that is to inflate to more than this cannot.
constexpr uint64_t kMaxInflateRatio = 1032;
// Added to the ratio bound in CheckHeatmapHeader, so a grid may inflate from one byte fewer than
// the ratio alone allows.
constexpr uint64_t kInflateSlack = 1032;

// The level of full heat: a cell whose count reaches the render scale is clamped here, and
// HeatRampColor gives it its last colour.
constexpr int kLevelTop = 1024;

// Writes each field little-endian at its fixed offset, whatever the host's byte order, so a file
// reads back the same on any host.
void StoreHeader(const BITMAPINFOHEADER& header, BYTE* bytes)
{
    StoreUInt32LE(bytes + kOffsetHeaderSize, header.biSize);
    StoreInt32LE(bytes + kOffsetWidth, header.biWidth);
    StoreInt32LE(bytes + kOffsetHeight, header.biHeight);
    StoreUInt16LE(bytes + kOffsetPlanes, header.biPlanes);
    StoreUInt16LE(bytes + kOffsetBits, header.biBitCount);
    StoreUInt32LE(bytes + kOffsetCompression, header.biCompression);
    StoreUInt32LE(bytes + kOffsetDataSize, header.biSizeImage);
    StoreInt32LE(bytes + kOffsetXPels, header.biXPelsPerMeter);
    StoreInt32LE(bytes + kOffsetYPels, header.biYPelsPerMeter);
    StoreUInt32LE(bytes + kOffsetFrameCount, header.biClrUsed);
    StoreUInt32LE(bytes + kOffsetReserved, header.biClrImportant);
}

// A grid of width x height when both sides are positive and the cells within the limit.
bool IsGridSize(int64_t width, int64_t height)
{
    // The product is taken in 64 bits, so even two huge sides cannot wrap past the limit.
    return width >= 1 && height >= 1 && width * height <= kMaxHeatmapCells;
}

// The calendar fields of a 64-bit time taken as it is (no change of zone); false for a time
// without a date.
bool TimeFields(LONGLONG time, SYSTEMTIME* fields)
{
    *fields = SYSTEMTIME{};
    // A negative time would become a huge unsigned FILETIME, so it is refused here and the fields
    // stay zero.
    if (time < 0) {
        return false;
    }
    // The time counts 100-ns FILETIME ticks.
    const FILETIME fileTime = UInt64ToFileTime(static_cast<ULONGLONG>(time));
    return FileTimeToSystemTime(&fileTime, fields) != FALSE;
}

// One local file opened for reading; every read takes exactly the bytes asked for or fails.
class CHeatmapFileReader {
public:
    explicit CHeatmapFileReader(const char* path)
    {
        // The file is opened for shared reading, and only when it already exists.
        m_file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        LARGE_INTEGER size{};
        // When the size cannot be read, m_size stays 0, which CheckHeatmapHeader then reports as a
        // short file.
        if (IsOpen() && GetFileSizeEx(m_file, &size) && size.QuadPart >= 0) {
            m_size = static_cast<uint64_t>(size.QuadPart);
        }
    }
    ~CHeatmapFileReader()
    {
        if (IsOpen()) {
            CloseHandle(m_file);
        }
    }
    CHeatmapFileReader(const CHeatmapFileReader&) = delete;
    CHeatmapFileReader& operator=(const CHeatmapFileReader&) = delete;

    bool IsOpen() const { return m_file != nullptr && m_file != INVALID_HANDLE_VALUE; }
    // The file's length when it was opened.
    uint64_t GetSize() const { return m_size; }

    // False when the file ends (or a read fails) before count bytes arrived.
    bool ReadExact(void* buffer, size_t count)
    {
        BYTE* at = static_cast<BYTE*>(buffer);
        while (count > 0) {
            // Each read asks for at most 1 GiB, so the count always fits the DWORD that ReadFile
            // takes.
            const DWORD part = static_cast<DWORD>(std::min<size_t>(count, 1u << 30));
            DWORD read = 0;
            // A successful read of zero bytes is the end of the file, which counts as failure
            // rather than looping forever.
            if (!ReadFile(m_file, at, part, &read, nullptr) || read == 0) {
                return false;
            }
            at += read;
            count -= read;
        }
        return true;
    }

private:
    HANDLE m_file = nullptr;
    uint64_t m_size = 0;
};

// Writes the whole buffer; false when a write fails or falls short.
bool WriteAll(CVFSHandle* file, const void* data, size_t length)
{
    const BYTE* at = static_cast<const BYTE*>(data);
    while (length > 0) {
        const DWORD part = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
        DWORD written = 0;
        // A write that takes fewer bytes than asked for fails the whole save.
        if (!WriteFile(file, at, part, &written, nullptr) || written != part) {
            return false;
        }
        at += part;
        length -= part;
    }
    return true;
}

// The grid's cells are stored little-endian; on a big-endian host they are turned around.
void CellsFromStored(DWORD* cells, size_t count)
{
    if constexpr (std::endian::native == std::endian::big) {
        for (size_t i = 0; i < count; ++i) {
            // The stored bytes are reinterpreted in place; the loop is compiled out on a
            // little-endian host.
            cells[i] = LoadUInt32LE(reinterpret_cast<const BYTE*>(&cells[i]));
        }
    }
}

// The smoothing of the rendered levels. The filters work on the region of (width - 4) x (height -
// 4) cells that starts at column 4, row 2 of a plane with rows of width cells; a neighbour past the
// end of a row is the cell that follows it in the plane (the next row's first cells), which for this
// region always lies inside the plane. Grids under 5 x 5 have no region and are left alone.
struct LevelPlanes {
    int width;
    int height;
    std::vector<uint16_t> levels;
    std::vector<uint16_t> second;

    // Both filters read one cell beyond the region on every side, so they need at least five cells
    // on each side.
    bool HasRegion() const { return width >= 5 && height >= 5; }

    // 3 x 3 maximum (grey-scale dilation) of the levels in place, from the levels as they were.
    void Dilate()
    {
        if (!HasRegion()) {
            return;
        }
        // Reads come from this copy, so a maximum just written never spreads further within the
        // same pass.
        const std::vector<uint16_t> source = levels;
        const ptrdiff_t stride = width;
        for (int row = 2; row < height - 2; ++row) {
            for (int column = 4; column < width; ++column) {
                const ptrdiff_t at = row * stride + column;
                uint16_t largest = 0;
                for (ptrdiff_t dy = -stride; dy <= stride; dy += stride) {
                    for (ptrdiff_t dx = -1; dx <= 1; ++dx) {
                        largest = std::max(largest, source[static_cast<size_t>(at + dy + dx)]);
                    }
                }
                levels[static_cast<size_t>(at)] = largest;
            }
        }
    }

    // 3 x 3 Gaussian (1 2 1; 2 4 2; 1 2 1) / 16, rounded to nearest, of the region of from into the
    // region of the same size at column 1, row 1 of to.
    void Gaussian(const std::vector<uint16_t>& from, std::vector<uint16_t>& to) const
    {
        if (!HasRegion()) {
            return;
        }
        const ptrdiff_t stride = width;
        auto at = [&](ptrdiff_t index) { return static_cast<uint32_t>(from[static_cast<size_t>(index)]); };
        for (int row = 0; row < height - 4; ++row) {
            for (int column = 0; column < width - 4; ++column) {
                // s is the region cell at column 4, row 2; its result lands at column 1, row 1 of
                // to, three columns left and one row up.
                const ptrdiff_t s = (row + 2) * stride + column + 4;
                const uint32_t sum = at(s - stride - 1) + 2 * at(s - stride) + at(s - stride + 1) +
                                     2 * at(s - 1) + 4 * at(s) + 2 * at(s + 1) + at(s + stride - 1) +
                                     2 * at(s + stride) + at(s + stride + 1);
                // Adding 8 before dividing rounds to nearest: a sum of 24 gives 2, and a sum of 23
                // gives 1.
                to[static_cast<size_t>((row + 1) * stride + column + 1)] =
                    static_cast<uint16_t>((sum + 8) / 16);
            }
        }
    }

    void Smooth(int mode)
    {
        // huge implies large, so mode 2 runs four dilations on a huge grid, three on a large one
        // and two otherwise.
        const bool large = width > 740 && height > 480;
        const bool huge = width >= 1600 && height >= 1200;
        switch (mode) {
        case 1:
            return;
        case 2:
            Dilate();
            Dilate();
            if (large) {
                Dilate();
            }
            if (huge) {
                Dilate();
            }
            // Mode 2 blurs twice, from levels into second and back into levels, with no final
            // copy.
            Gaussian(levels, second);
            Gaussian(second, levels);
            return;
        case 3:
            Dilate();
            break;
        default:
            if (large) {
                Dilate();
                if (huge) {
                    Dilate();
                    Dilate();
                }
            }
            break;
        }
        // Mode 3 and the default mode blur once and then copy the whole second plane, so levels
        // outside the written region take second's values, which Render fills with zeros.
        Gaussian(levels, second);
        levels = second;
    }
};

} // namespace

HeatmapHeaderCheck CheckHeatmapHeader(const BYTE* header, size_t headerLength, uint64_t fileSize,
                                      int expectedWidth, int expectedHeight, HeatmapFileLayout* layout)
{
    *layout = HeatmapFileLayout();
    // Every later check reads the header bytes and subtracts the header size from fileSize, so
    // both must hold a whole header first.
    if (header == nullptr || headerLength < kHeatmapHeaderSize || fileSize < kHeatmapHeaderSize) {
        return HeatmapHeaderCheck::ShortFile;
    }
    if (LoadUInt32LE(header + kOffsetHeaderSize) != kHeatmapHeaderSize) {
        return HeatmapHeaderCheck::BadHeaderSize;
    }
    if (LoadUInt16LE(header + kOffsetPlanes) != 1 || LoadUInt16LE(header + kOffsetBits) != 32) {
        return HeatmapHeaderCheck::BadFormat;
    }
    const LONG width = LoadInt32LE(header + kOffsetWidth);
    const LONG height = LoadInt32LE(header + kOffsetHeight);
    if (!IsGridSize(width, height)) {
        return HeatmapHeaderCheck::BadGridSize;
    }
    // Either expected side may be negative to skip this check, as Load does with -1, -1.
    if (expectedWidth >= 0 && expectedHeight >= 0 && (width != expectedWidth || height != expectedHeight)) {
        return HeatmapHeaderCheck::UnexpectedSize;
    }
    // Widths and heights are positive and bounded by IsGridSize, so this byte count cannot
    // overflow 64 bits.
    const uint64_t gridBytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4;
    const bool compressed = LoadUInt32LE(header + kOffsetCompression) == kHeatmapCompressed;
    const DWORD dataSize = LoadUInt32LE(header + kOffsetDataSize);
    // A compressed grid is refused when its stream is too short to inflate to the grid. For a 1000
    // x 1000 grid of 4,000,000 bytes, 3875 bytes pass (3875 x 1032 + 1032 = 4,000,032) and 3874
    // bytes fail (3,999,000). An uncompressed grid must store exactly its cells.
    if (compressed ? (dataSize == 0 || gridBytes > dataSize * kMaxInflateRatio + kInflateSlack)
                   : dataSize != gridBytes) {
        return HeatmapHeaderCheck::BadDataSize;
    }
    // fileSize is at least a header here, so the subtraction cannot wrap.
    if (dataSize > fileSize - kHeatmapHeaderSize) {
        return HeatmapHeaderCheck::DataBeyondFile;
    }
    // The layout is filled only on success; on every failure it stays default-constructed.
    layout->width = width;
    layout->height = height;
    layout->frameCount = LoadUInt32LE(header + kOffsetFrameCount);
    layout->compressed = compressed ? TRUE : FALSE;
    layout->dataSize = dataSize;
    return HeatmapHeaderCheck::Good;
}

// Maps a level to blue, green and red in that byte order (DIB order). Levels 1..255 are blue with
// green rising, 256..511 are green with red rising and blue falling, 512..767 are red with green
// falling, 768..1023 are red with blue rising, and 1024 or more is blue plus red. A level of 0 or
// below is black. Level 600, for example, gives blue 0, green 168 and red 255.
void HeatRampColor(int level, BYTE* b0, BYTE* b1, BYTE* b2)
{
    int blue = 0;
    int green = 0;
    int red = 0;
    if (level >= kLevelTop) {
        blue = 255;
        red = 255;
    } else if (level >= 768) {
        blue = level - 768;
        red = 255;
    } else if (level >= 512) {
        green = std::min(255, 768 - level);
        red = 255;
    } else if (level >= 256) {
        blue = std::min(255, 512 - level);
        green = 255;
        red = level - 256;
    } else if (level >= 1) {
        blue = 255;
        green = level;
    }
    *b0 = static_cast<BYTE>(blue);
    *b1 = static_cast<BYTE>(green);
    *b2 = static_cast<BYTE>(red);
}

void CVAHeatmap::MemBlockDeleter::operator()(DWORD* cells) const
{
    MemFree(cells);
}

CVAHeatmap::CVAHeatmap() : m_header()
{
    // Leaves an empty map with the install folder read, which MakePath needs.
    Reset(0, 0, 0, 0);
}

CVAHeatmap::CVAHeatmap(int width, int height, int channel, LONGLONG time) : m_header()
{
    // Reset runs first so MakePath in LoadChecked has the install folder; when loading fails, a
    // fresh grid of the requested size replaces whatever the attempt left.
    Reset(0, 0, 0, 0);
    // The stored size is compared with the requested one before anything is allocated.
    if (!LoadChecked(channel, time, width, height)) {
        Reset(width, height, channel, time);
    }
}

CVAHeatmap::~CVAHeatmap() = default;

void CVAHeatmap::Reset(int width, int height, int channel, LONGLONG time)
{
    // An invalid size leaves a 0 x 0 map with no grid, on which AddHit, GetCell and Render do
    // nothing.
    if (!IsGridSize(width, height)) {
        width = 0;
        height = 0;
    }
    // Rebuilding the header also sets the frame count in biClrUsed back to zero.
    m_header = BITMAPINFOHEADER();
    m_header.biSize = kHeatmapHeaderSize;
    m_header.biWidth = width;
    m_header.biHeight = height;
    m_header.biPlanes = 1;
    m_header.biBitCount = 32;
    m_header.biCompression = 0;
    m_header.biSizeImage =
        static_cast<DWORD>(static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4);
    m_installFolder = GetInstallFolder();
    m_channel = channel;
    m_time = time;
    m_width = width;
    m_height = height;
    m_grid.reset();
    if (m_header.biSizeImage != 0) {
        m_grid.reset(static_cast<DWORD*>(MemAllocate(m_header.biSizeImage, TRUE)));
    }
}

void CVAHeatmap::AddHit(int x, int y)
{
    if (m_grid != nullptr && x >= 0 && x < m_width && y >= 0 && y < m_height) {
        // Cells are stored row by row: cell (x, y) is at x + y x width.
        ++m_grid.get()[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(m_width)];
    }
}

void CVAHeatmap::CountFrame()
{
    ++m_header.biClrUsed;
}

DWORD CVAHeatmap::GetMaxCount() const
{
    if (m_grid == nullptr) {
        return 0;
    }
    // GetMaxCount returns 0 for a map with no grid, so callers can tell an empty map by a zero
    // maximum.
    return *std::max_element(m_grid.get(), m_grid.get() + CellCount());
}

DWORD CVAHeatmap::GetCell(int x, int y) const
{
    if (m_grid == nullptr || x < 0 || x >= m_width || y < 0 || y >= m_height) {
        return 0;
    }
    return m_grid.get()[static_cast<size_t>(x) + static_cast<size_t>(y) * static_cast<size_t>(m_width)];
}

BOOL CVAHeatmap::Merge(const CVAHeatmap& other)
{
    // An empty other changes nothing and gives FALSE.
    if (other.m_grid == nullptr) {
        return FALSE;
    }
    if (m_grid != nullptr) {
        // Two grids of different sizes are never merged; this map is left as it was.
        if (m_width != other.m_width || m_height != other.m_height) {
            return FALSE;
        }
        DWORD* cells = m_grid.get();
        const DWORD* added = other.m_grid.get();
        for (size_t i = 0, count = CellCount(); i < count; ++i) {
            cells[i] += added[i];
        }
        m_header.biClrUsed += other.GetFrameCount();
        return TRUE;
    }
    // An empty map takes the other's size and channel but time 0, so Save refuses the result until
    // a time is given.
    Reset(other.m_width, other.m_height, other.m_channel, 0);
    if (m_grid == nullptr) {
        return FALSE;
    }
    std::copy(other.m_grid.get(), other.m_grid.get() + CellCount(), m_grid.get());
    m_header.biClrUsed = other.GetFrameCount();
    return TRUE;
}

CString CVAHeatmap::MakePath(int channel, LONGLONG time) const
{
    SYSTEMTIME fields;
    // The fields stay zero when the time has no date, giving the folder name 00000000 and hour 00.
    TimeFields(time, &fields);
    CString day;
    day.Format("%04d%02d%02d", fields.wYear, fields.wMonth, fields.wDay);
    CString path;
    // For example, channel 3 at 14 o'clock gives "<install folder>heatmap\YYYYMMDD\0314.hm"; a
    // channel above 99 gives more digits.
    path.Format("%sheatmap\\%s\\%02ld%02ld.hm", m_installFolder.GetString(), day.GetString(),
                static_cast<long>(channel), static_cast<long>(fields.wHour));
    return path;
}

BOOL CVAHeatmap::Save()
{
    // A time without a calendar date (negative) has no file name either.
    if (m_time <= 0 || m_channel < 0) {
        return FALSE;
    }
    const CString path = MakePath(m_channel, m_time);
    // CREATE_ALWAYS replaces any file already at the path, so a saved map always overwrites the
    // hour's earlier file.
    CVFSHandle* file = CreateFile(path.GetString(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == nullptr || file == reinterpret_cast<CVFSHandle*>(INVALID_HANDLE_VALUE)) {
        return FALSE;
    }
    // The cells as stored (little-endian): the grid itself on a little-endian host.
    const size_t rawLength = m_grid != nullptr ? CellCount() * 4 : 0;
    std::vector<BYTE> converted;
    const BYTE* raw = reinterpret_cast<const BYTE*>(m_grid.get());
    if constexpr (std::endian::native != std::endian::little) {
        converted.resize(rawLength);
        for (size_t i = 0; i < rawLength / 4; ++i) {
            StoreUInt32LE(converted.data() + i * 4, m_grid.get()[i]);
        }
        raw = converted.data();
    }

    // The room zlib may need: (size x 1026 + 13335) / 1024 bytes, worked out in 64 bits so that
    // large grids get their full room.
    const uint64_t bound = (static_cast<uint64_t>(rawLength) * 1026 + 13335) / 1024;
    std::unique_ptr<BYTE, void (*)(BYTE*)> packed(static_cast<BYTE*>(MemAllocate(bound, FALSE)),
                                                  [](BYTE* block) { MemFree(block); });
    uLongf packedLength = static_cast<uLongf>(bound);
    // Level 1 is zlib's fastest setting. When the buffer cannot be allocated or compression fails,
    // the raw cells are written instead.
    const bool compressed = packed != nullptr && compress2(packed.get(), &packedLength, raw,
                                                           static_cast<uLong>(rawLength), 1) == Z_OK;

    BITMAPINFOHEADER stored = m_header;
    BYTE header[kHeatmapHeaderSize];
    BOOL result = FALSE;
    if (compressed) {
        stored.biCompression = kHeatmapCompressed;
        // On disk, biSizeImage holds the stored byte count, which CheckHeatmapHeader checks
        // against the file's length.
        stored.biSizeImage = static_cast<DWORD>(packedLength);
        StoreHeader(stored, header);
        result = WriteAll(file, header, sizeof(header)) && WriteAll(file, packed.get(), packedLength);
    } else {
        stored.biCompression = 0;
        stored.biSizeImage = static_cast<DWORD>(rawLength);
        StoreHeader(stored, header);
        result = WriteAll(file, header, sizeof(header)) && WriteAll(file, raw, rawLength);
    }
    CloseHandle(file);
    return result;
}

BOOL CVAHeatmap::Load(int channel, LONGLONG time)
{
    // Negative expected sides accept a stored grid of any valid size.
    return LoadChecked(channel, time, -1, -1);
}

BOOL CVAHeatmap::LoadChecked(int channel, LONGLONG time, int expectedWidth, int expectedHeight)
{
    CHeatmapFileReader file(MakePath(channel, time).GetString());
    if (!file.IsOpen()) {
        return FALSE;
    }
    BYTE header[kHeatmapHeaderSize];
    if (!file.ReadExact(header, sizeof(header))) {
        return FALSE;
    }
    HeatmapFileLayout layout;
    if (CheckHeatmapHeader(header, sizeof(header), file.GetSize(), expectedWidth, expectedHeight, &layout) !=
        HeatmapHeaderCheck::Good) {
        return FALSE;
    }
    // The grid is sized from the header that was just checked, and the frame count is set after
    // Reset because Reset clears it.
    Reset(layout.width, layout.height, channel, time);
    if (m_grid == nullptr) {
        return FALSE;
    }
    m_header.biClrUsed = layout.frameCount;
    const size_t gridBytes = CellCount() * 4;
    bool loaded = false;
    if (layout.compressed) {
        std::unique_ptr<BYTE, void (*)(BYTE*)> packed(static_cast<BYTE*>(MemAllocate(layout.dataSize, FALSE)),
                                                      [](BYTE* block) { MemFree(block); });
        uLongf inflated = static_cast<uLongf>(gridBytes);
        loaded = packed != nullptr && file.ReadExact(packed.get(), layout.dataSize) &&
                 uncompress(reinterpret_cast<Bytef*>(m_grid.get()), &inflated, packed.get(),
                            layout.dataSize) == Z_OK &&
                 inflated == gridBytes;
    } else {
        // An uncompressed file's data size equals the grid's byte count, which CheckHeatmapHeader
        // has ensured.
        loaded = file.ReadExact(m_grid.get(), gridBytes);
    }
    if (!loaded) {
        // Nothing of a damaged grid is kept.
        Reset(layout.width, layout.height, channel, time);
        return FALSE;
    }
    CellsFromStored(m_grid.get(), CellCount());
    return TRUE;
}

// Returns the count that the given share of cells reaches or exceeds, used as the render scale; a
// map with no grid gives 1.
int CVAHeatmap::GetPercentileScale(int percent) const
{
    if (m_grid == nullptr) {
        return 1;
    }
    const size_t count = CellCount();
    std::vector<int32_t> cells(count);
    for (size_t i = 0; i < count; ++i) {
        cells[i] = static_cast<int32_t>(m_grid.get()[i]);
    }
    // The share is clamped to 0..90 percent. With 1000 cells and percent 5, the index is 50, the
    // 51st largest count.
    const int share = std::clamp(percent, 0, 90);
    const size_t index =
        static_cast<size_t>(static_cast<uint64_t>(count) * static_cast<uint64_t>(share) / 100);
    std::nth_element(cells.begin(), cells.begin() + static_cast<ptrdiff_t>(index), cells.end(),
                     std::greater<int32_t>());
    // A zero count becomes 1, so Render never divides by zero.
    return cells[index] > 0 ? cells[index] : 1;
}

// Returns a block of width x height 24-bit pixels with no row padding, which the caller frees;
// outHeader gets its header and outScale the count that maps to full heat.
BYTE* CVAHeatmap::Render(BITMAPINFOHEADER* outHeader, int* outScale, int mode, int percent, int factor) const
{
    if (outScale != nullptr) {
        *outScale = 0;
    }
    if (m_width == 0 || m_height == 0 || m_grid == nullptr) {
        return nullptr;
    }
    const size_t count = CellCount();
    BITMAPINFOHEADER header = m_header;
    header.biBitCount = 24;
    header.biCompression = 0;
    header.biSizeImage = static_cast<DWORD>(count * 3);
    BYTE* pixels = static_cast<BYTE*>(MemAllocate(count * 3, TRUE));
    if (pixels == nullptr) {
        return nullptr;
    }
    if (outHeader != nullptr) {
        *outHeader = header;
    }

    int scale = 1;
    if (factor != 0) {
        // 352 x 240 cells count as one unit of area.
        const int64_t units = static_cast<int64_t>(count) / 352 / 240;
        const double area = std::max(1.0, std::sqrt(static_cast<double>(units)));
        const double wanted = static_cast<double>(GetFrameCount()) * factor * 0.000001 / area;
        scale = wanted >= static_cast<double>(INT_MAX) ? INT_MAX
                : wanted < 1.0                         ? 1
                                                       : static_cast<int>(wanted);
    } else {
        scale = GetPercentileScale(percent);
    }
    if (outScale != nullptr) {
        *outScale = scale;
    }

    LevelPlanes planes{m_width, m_height, std::vector<uint16_t>(count), std::vector<uint16_t>(count, 0)};
    // Dividing by scale / 1024 maps a count equal to the scale to level 1024. With scale 2, a
    // single hit gives level 512.
    const float unit = static_cast<float>(scale) * (1.0f / 1024.0f);
    const DWORD* cells = m_grid.get();
    for (size_t i = 0; i < count; ++i) {
        const float level = static_cast<float>(cells[i]) / unit;
        // Clamping before the cast keeps large counts at level 1024 instead of letting them wrap
        // in 16 bits.
        planes.levels[i] = static_cast<uint16_t>(std::clamp(level, 0.0f, static_cast<float>(kLevelTop)));
    }
    planes.Smooth(mode);
    for (size_t i = 0; i < count; ++i) {
        HeatRampColor(planes.levels[i], &pixels[i * 3], &pixels[i * 3 + 1], &pixels[i * 3 + 2]);
    }
    return pixels;
}

CString CVAHeatmap::GetInstallFolder()
{
    // Reset reads the folder again on each call, so every Save and Load uses the current setting.
    return recorder_settings_detail::GetSettingsAppFolder();
}
