// CVAHeatmap: the hit counts of one channel over one hour, one 32-bit count per cell of a grid of
// the analysed frame's size, with its ".hm" file and a renderer that turns the counts into a colour
// picture.
//
// The ".hm" file, little-endian, opens with a 40-byte header laid out as a BITMAPINFOHEADER:
//   0  header size     40
//   4  width           cells per row (int32)
//   8  height          rows (int32)
//   12 planes          1 (16-bit)
//   14 bits per cell   32 (16-bit)
//   16 compression     0: the raw grid follows; "HTMP" (0x504D5448): a zlib stream follows
//   20 data size       raw: width x height x 4; compressed: the length of the zlib stream
//   24, 28             0
//   32 frame count     frames accumulated into the grid (uint32)
//   36                 0
// then the data: the grid row 0 first, raw or compressed by zlib at level 1.
//
// Files live under the installation folder as "heatmap\YYYYMMDD\CCHH.hm" (channel, hour of the
// grid's time). The 64-bit time is a count of 100 ns taken as it is, without a change of zone.
//
// A file is untrusted on loading: the header is checked field by field, and the data size against
// the size the header's grid needs and against the file's length, before anything is allocated.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/bitmap_types.h"
#include "platform/win32/win_types.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The stored header and the compression tag of a zlib stream.
inline constexpr DWORD kHeatmapHeaderSize = 40;
inline constexpr DWORD kHeatmapCompressed = 0x504D5448; // "HTMP"
// The most cells a grid may have: the largest picture the analytics works on. Larger sizes give an
// empty grid, and files claiming them are refused.
inline constexpr int64_t kMaxHeatmapCells = 41943040;
// One hour in 100-ns units.
inline constexpr LONGLONG kHeatmapHour = 36000000000LL;

// What the checks of a stored header found, in the order they are made.
enum class HeatmapHeaderCheck {
    Good,
    ShortFile,      // fewer than 40 bytes
    BadHeaderSize,  // header size is not 40
    BadFormat,      // planes not 1 or bits per cell not 32
    BadGridSize,    // width or height below 1, or more cells than kMaxHeatmapCells
    UnexpectedSize, // not the size the caller asked for
    BadDataSize,    // raw: not width x height x 4; compressed: 0, or too short to inflate to that
    DataBeyondFile, // the data size reaches past the end of the file
};

// The layout of a checked file.
struct HeatmapFileLayout {
    int width = 0;
    int height = 0;
    DWORD frameCount = 0;
    BOOL compressed = FALSE;
    DWORD dataSize = 0; // bytes behind the header to read
};

// Checks the 40 header bytes (header points at headerLength bytes, fewer than 40 fail) of a file
// of fileSize bytes. expectedWidth and expectedHeight, when both are not negative, are the only
// grid size taken. Nothing is allocated.
HeatmapHeaderCheck CheckHeatmapHeader(const BYTE* header, size_t headerLength, uint64_t fileSize,
                                      int expectedWidth, int expectedHeight, HeatmapFileLayout* layout);

// The colour of a level 0 .. 1024 (higher counts as 1024): black, then blue through cyan, yellow
// and red to magenta; b0, b1, b2 are the blue, green and red bytes of a 24-bit DIB pixel.
void HeatRampColor(int level, BYTE* b0, BYTE* b1, BYTE* b2);

class CVAHeatmap {
public:
    // Empty: no grid, no channel (as Reset(0, 0, 0, 0)).
    CVAHeatmap();
    // The stored grid of the channel's hour when the file holds one of this size, else an empty
    // grid of this size: a collector restarted within an hour continues the hour's counts.
    CVAHeatmap(int width, int height, int channel, LONGLONG time);
    ~CVAHeatmap();

    CVAHeatmap(const CVAHeatmap&) = delete;
    CVAHeatmap& operator=(const CVAHeatmap&) = delete;

    // A zeroed grid of width x height (none for 0 cells, for a negative side and for more cells
    // than kMaxHeatmapCells, the header then saying 0 x 0), frame count 0; the installation folder
    // is looked up again.
    void Reset(int width, int height, int channel, LONGLONG time);

    // One hit on the cell of (x, y); points outside the grid are ignored.
    void AddHit(int x, int y);
    void CountFrame();
    DWORD GetFrameCount() const { return m_header.biClrUsed; }
    // The largest cell (unsigned); 0 without cells.
    DWORD GetMaxCount() const;
    // Adds the other grid's cells and frame count to a grid of the same size; takes a copy of it
    // (time 0) when this one has no grid. False otherwise.
    BOOL Merge(const CVAHeatmap& other);

    // "<installation folder>heatmap\YYYYMMDD\CCHH.hm".
    CString MakePath(int channel, LONGLONG time) const;
    // Writes the grid to MakePath(channel, time), compressed (raw when compression fails). False
    // without a time, with a negative channel, or when the file cannot be written whole.
    BOOL Save();
    // Reads MakePath(channel, time) (a local file): on success this grid is the stored one, its
    // frame count restored. A bad file fails (see CheckHeatmapHeader) and leaves this object as it
    // was when the header is refused, or as an empty grid of the stored size when its data is.
    BOOL Load(int channel, LONGLONG time);

    // The grid as a 24-bit picture (width x height pixels of 3 bytes in grid order, rows not
    // padded) from MemAllocate, which the caller frees; null without a grid. *outHeader gets the
    // picture's header and *outScale the count that reaches level 1024 (0 without a grid).
    // factor 0 scales to the cell at percentile percent (0 .. 90) of the cells, any other factor
    // to frame count x factor / 1,000,000 per 352 x 240 cells. mode chooses the smoothing.
    BYTE* Render(BITMAPINFOHEADER* outHeader, int* outScale, int mode, int percent, int factor) const;
    // The cell at position (width x height x percent) / 100 of the cells sorted in descending
    // order as signed values (percent within 0 .. 90); at least 1.
    int GetPercentileScale(int percent) const;

    // The installation folder with a trailing "\", or empty.
    static CString GetInstallFolder();

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetChannel() const { return m_channel; }
    LONGLONG GetTime() const { return m_time; }
    const BITMAPINFOHEADER& GetHeader() const { return m_header; }
    // The cells, row-major; null without a grid.
    const DWORD* GetCells() const { return m_grid.get(); }
    DWORD GetCell(int x, int y) const;

private:
    struct MemBlockDeleter {
        void operator()(DWORD* cells) const;
    };

    // Load with the grid size the caller needs (both -1: any size within the limits).
    BOOL LoadChecked(int channel, LONGLONG time, int expectedWidth, int expectedHeight);
    size_t CellCount() const { return static_cast<size_t>(m_width) * static_cast<size_t>(m_height); }

    BITMAPINFOHEADER m_header;
    CString m_installFolder;
    LONGLONG m_time = 0;
    std::unique_ptr<DWORD, MemBlockDeleter> m_grid;
    int m_width = 0;
    int m_height = 0;
    int m_channel = -1;
};
