// CVABlockMotionDetector: block motion on a fixed grid of a picture's luma plane. Each new picture
// is compared with the previous one block by block: 22 blocks a row over the width, 15 block rows
// for NTSC and 18 for PAL (the recorder hardware profile's video standard), so 16 x 16 blocks on
// the default 352 x 240 or 352 x 288 picture. Arrays are sized for the largest grid, 396 blocks.
//
// A block's motion level is the largest 4 x 4 sum of absolute differences among the 16 x 16
// macroblocks it covers, shifted right by 4 (0 .. 255). Motion is signalled when the levels of
// the trigger count of blocks of the trigger mask reach the sensitivity.
//
// The history keeps the strongest level (as a byte, at most 127) of each forced detection with its
// tick count, at most 20 records, newest last; it has its own lock. Levels, mask and pictures
// belong to the thread that detects.
#pragma once

#include "platform/mfc/cstring.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

class CSharedImage;

// The block layout of a picture: the row step (the width), the height, the luma plane's size, the
// blocks a row and block rows, the block count, each block's size and the offset of its top-left
// pixel in the luma plane (0 beyond the block count).
struct VABlockGrid {
    static constexpr int kMaxBlocks = 396;
    static constexpr int kBlocksPerRow = 22;

    int width = 0;
    int height = 0;
    int lumaSize = 0;
    int blocksPerRow = kBlocksPerRow;
    int blockRows = 0;
    int blockCount = 0;
    int blockWidth = 0;
    int blockHeight = 0;
    int offsets[kMaxBlocks] = {};

    // The grid of a width x height picture with the given block rows (at most 18).
    static VABlockGrid Make(int width, int height, int blockRows);
};

class CVABlockMotionDetector {
public:
    static constexpr int kMaxBlocks = VABlockGrid::kMaxBlocks;
    static constexpr DWORD kPacingMs = 501;
    static constexpr size_t kHistoryLength = 20;

    // A width of 0 means 352, a height of 0 the profile's 240 (NTSC) or 288 (PAL) lines. Every block
    // of the grid is in the trigger mask; a reset is pending.
    CVABlockMotionDetector(UINT sensitivity, UINT triggerCount, int width = 0, int height = 0);
    ~CVABlockMotionDetector();

    CVABlockMotionDetector(const CVABlockMotionDetector&) = delete;
    CVABlockMotionDetector& operator=(const CVABlockMotionDetector&) = delete;

    // Takes over the caller's reference to picture (a YV12 or grey picture of at least the luma
    // plane's size) and releases it. Nothing is measured without a picture, for a time equal to the
    // last picture's, for a picture smaller than the luma plane, or, unless forced, within 501 ms of
    // tick count of the last detection: the last result is returned. After a reset request the
    // picture is only stored (result 0). A forced detection measures every block and adds to the
    // history; motion with beep requested and the beep switch on sounds the default beep.
    BOOL Detect(CSharedImage*& picture, int time, BOOL force, BOOL beep);
    // Detection on a luma plane of the grid's size, without time, pacing or beep: only the mask's
    // blocks are measured, all of them with reportAll (which also updates the history).
    BOOL DetectLuma(const BYTE* luma, BOOL reportAll);

    // The next picture is stored, not compared.
    void RequestReset() { m_resetPending = TRUE; }
    void SetBeep(BOOL beep, const CString& name);
    // Blocks of the grid whose byte level reaches the sensitivity.
    int CountTriggered() const;
    // The 396 byte levels: each block's level, 127 for levels above 127, 255 for -1 (not measured);
    // 128 until the first history update after a reset.
    const BYTE* GetByteLevels() const { return m_byteLevels; }
    // True when a history record younger than ageMs (by the tick count) has a level above level;
    // the walk from the newest record stops at the first one that is not younger.
    BOOL HadMotionWithin(DWORD ageMs, int level);
    // The left and top of a block on a picture of the given width or height.
    int GetBlockX(int block, int width) const;
    int GetBlockY(int block, int height) const;

    // The detection core over the grid: measures the blocks of the mask (every block with
    // measureAll), counts those of the mask whose level reaches the sensitivity and signals motion
    // when the count reaches the trigger count. Blocks not measured get level 1 on a 16 x 16 grid,
    // else -1. Once motion is signalled, without measureAll or reportAll the remaining blocks keep
    // their levels. current and previous are luma planes of the grid's size.
    static BOOL DetectBlockMotion(const VABlockGrid& grid, BOOL measureAll, BOOL reportAll, UINT triggerCount,
                                  const BOOL* mask, const BYTE* current, const BYTE* previous,
                                  UINT sensitivity, int* levels);

    void SetSensitivity(UINT sensitivity) { m_sensitivity = sensitivity; }
    void SetTriggerCount(UINT count) { m_triggerCount = count; }
    void SetMask(int block, BOOL inMask);
    UINT GetSensitivity() const { return m_sensitivity; }
    UINT GetTriggerCount() const { return m_triggerCount; }
    BOOL IsInMask(int block) const;
    // The last level of each of the 396 blocks (-1 = not measured).
    const int* GetLevels() const { return m_levels; }
    const VABlockGrid& GetGrid() const { return m_grid; }
    BOOL IsResetPending() const { return m_resetPending; }
    BOOL GetBeep() const { return m_beep; }
    const CString& GetName() const { return m_name; }
    size_t GetHistoryLength();

    // The millisecond tick count that paces detection and stamps the history (GetTickCount unless a
    // test sets its own; an empty function restores it).
    void SetTickSource(std::function<DWORD()> source);

private:
    struct HistoryRecord {
        DWORD tick;
        BYTE level;
    };

    DWORD Now() const;
    void Reset(const BYTE* luma);
    void UpdateHistory();
    void StorePrevious(const BYTE* luma);

    int m_levels[kMaxBlocks];
    BOOL m_reportAll = FALSE;
    BOOL m_mask[kMaxBlocks] = {};
    UINT m_sensitivity;
    UINT m_triggerCount;
    std::mutex m_historyLock;
    int m_width;
    int m_height;
    BOOL m_resetPending = TRUE;
    std::vector<BYTE> m_previous;
    DWORD m_lastDetectionTick = 0;
    int m_lastPictureTime = 0;
    BOOL m_lastResult = FALSE;
    BOOL m_beep = FALSE;
    CString m_name;
    BYTE m_byteLevels[kMaxBlocks];
    VABlockGrid m_grid;
    std::deque<HistoryRecord> m_history;
    std::function<DWORD()> m_tickSource;
};
