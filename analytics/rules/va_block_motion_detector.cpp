/*
 * Measures motion between successive luma planes on a fixed block grid. Make lays the grid out
 * once. Detect and DetectLuma pass each plane to DetectBlockMotion, which fills the per-block
 * levels through MeasureBlock; the plane is then kept as the previous one for the next comparison.
 * Forced or reportAll detections turn the levels into byte levels and a history record, which
 * HadMotionWithin and CountTriggered read back. A pending reset makes the next plane a baseline
 * only.
 */
#include "analytics/rules/va_block_motion_detector.h"

#include "analytics/image/va_macroblock_sad.h"
#include "analytics/model/va_image.h"
#include "core/shared_image.h"
#include "link/recorder_settings.h"
#include "platform/ui/window_api.h"
#include "platform/win32/tick.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace {

constexpr int kDefaultWidth = 352;
constexpr int kMacroblock = 16;
// 18 rows of 22 fill the 396 entries, so Make's clamp keeps offsets inside its array.
constexpr int kMaxBlockRows = VABlockGrid::kMaxBlocks / VABlockGrid::kBlocksPerRow;

// The level of one block: the largest 4 x 4 sum over the whole macroblocks it covers, shifted
// right by 4.
int MeasureBlock(const VABlockGrid& grid, int block, const BYTE* current, const BYTE* previous)
{
    // A block covers blockWidth / 16 by blockHeight / 16 whole macroblocks: one on the default
    // grid, 2 x 2 on a 704 x 576 grid of 32 x 32 blocks. A block narrower or shorter than 16
    // pixels covers none and measures 0.
    const int columns = grid.blockWidth / kMacroblock;
    const int rows = grid.blockHeight / kMacroblock;
    int largest = 0;
    uint16_t sads[16];
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const ptrdiff_t at = grid.offsets[block] +
                                 static_cast<ptrdiff_t>(row) * kMacroblock * grid.width +
                                 column * kMacroblock;
            va_pixel::MacroblockSads4x4(current + at, grid.width, previous + at, grid.width, sads);
            largest = std::max<int>(largest, *std::max_element(sads, sads + 16));
        }
    }
    // A 4 x 4 sum is at most 16 x 255 = 4080, and 4080 >> 4 = 255, so levels stay within 0 .. 255.
    return largest >> 4;
}

} // namespace

VABlockGrid VABlockGrid::Make(int width, int height, int blockRows)
{
    VABlockGrid grid;
    grid.width = width;
    grid.height = height;
    grid.lumaSize = width * height;
    grid.blockRows = std::clamp(blockRows, 0, kMaxBlockRows);
    grid.blockCount = grid.blocksPerRow * grid.blockRows;
    // Pixels beyond 22 whole block widths are never measured: a width of 360 gives 16-pixel blocks
    // and leaves 8 columns over.
    grid.blockWidth = width / grid.blocksPerRow;
    grid.blockHeight = grid.blockRows > 0 ? height / grid.blockRows : 0;
    for (int i = 0; i < grid.blockCount; ++i) {
        // Block i lies in row i / 22 and column i % 22: block 23 on 352 x 288 starts at 1 * 16 *
        // 352 + 1 * 16 = 5648.
        grid.offsets[i] =
            (i / grid.blocksPerRow) * grid.blockHeight * width + (i % grid.blocksPerRow) * grid.blockWidth;
    }
    return grid;
}

CVABlockMotionDetector::CVABlockMotionDetector(UINT sensitivity, UINT triggerCount, int width, int height)
    : m_sensitivity(sensitivity), m_triggerCount(triggerCount)
{
    const BOOL ntsc = CRecorderHardwareProfile::IsNTSC();
    // Sizes beyond any analysis picture fall back to the defaults, as 0 does.
    m_width = width > 0 && width <= CVAImage::MaxWidth ? width : kDefaultWidth;
    m_height = height > 0 && height <= CVAImage::MaxHeight ? height : (ntsc ? 240 : 288);
    // 15 rows of 240 lines or 18 rows of 288 lines give 16-line blocks, each one macroblock at
    // width 352.
    m_grid = VABlockGrid::Make(m_width, m_height, ntsc ? 15 : 18);
    m_previous.assign(static_cast<size_t>(m_grid.lumaSize), 0);
    std::fill(m_levels, m_levels + kMaxBlocks, -1);
    std::fill(m_byteLevels, m_byteLevels + kMaxBlocks, BYTE(128));
    // Blocks past blockCount stay out of the mask, FALSE from the member initializer.
    std::fill(m_mask, m_mask + m_grid.blockCount, TRUE);
}

CVABlockMotionDetector::~CVABlockMotionDetector()
{
    std::lock_guard<std::mutex> guard(m_historyLock);
    m_history.clear();
}

void CVABlockMotionDetector::SetTickSource(std::function<DWORD()> source)
{
    m_tickSource = std::move(source);
}

DWORD CVABlockMotionDetector::Now() const
{
    return m_tickSource ? m_tickSource() : GetTickCount();
}

void CVABlockMotionDetector::SetBeep(BOOL beep, const CString& name)
{
    m_beep = beep;
    m_name = name;
}

void CVABlockMotionDetector::SetMask(int block, BOOL inMask)
{
    // The index is checked against the 396-entry array, not the grid's block count; detection
    // never reads entries past the grid.
    if (block >= 0 && block < kMaxBlocks) {
        m_mask[block] = inMask ? TRUE : FALSE;
    }
}

BOOL CVABlockMotionDetector::IsInMask(int block) const
{
    return block >= 0 && block < kMaxBlocks ? m_mask[block] : FALSE;
}

void CVABlockMotionDetector::StorePrevious(const BYTE* luma)
{
    std::memcpy(m_previous.data(), luma, m_previous.size());
}

void CVABlockMotionDetector::Reset(const BYTE* luma)
{
    StorePrevious(luma);
    std::fill(m_levels, m_levels + kMaxBlocks, -1);
    std::fill(m_byteLevels, m_byteLevels + kMaxBlocks, BYTE(128));
    m_resetPending = FALSE;
}

BOOL CVABlockMotionDetector::Detect(CSharedImage*& picture, int time, BOOL force, BOOL beep)
{
    try {
        BYTE* luma = picture != nullptr ? picture->GetBits() : nullptr;
        const bool usable = luma != nullptr && picture->GetSize() >= static_cast<size_t>(m_grid.lumaSize);
        // A repeated time counts as the same picture: it is released unmeasured and the previous
        // answer stands.
        if (!usable || time == m_lastPictureTime) {
            ReleaseSharedImage(picture);
            return m_lastResult;
        }
        BOOL result = m_lastResult;
        if (m_resetPending) {
            Reset(luma);
            result = FALSE;
        } else {
            const DWORD now = Now();
            // The unsigned difference survives the tick count's wrap: last 4294967000 and now 205
            // give 501, so detection runs.
            if (force || now - m_lastDetectionTick >= kPacingMs) {
                m_lastDetectionTick = now;
                result = DetectBlockMotion(m_grid, force, m_reportAll, m_triggerCount, m_mask, luma,
                                           m_previous.data(), m_sensitivity, m_levels);
                if (force) {
                    UpdateHistory();
                }
                // Only a measured plane becomes the previous one, so unforced comparisons are at
                // least 501 ms of tick count apart.
                StorePrevious(luma);
                if (result && beep && m_beep) {
                    MessageBeep(0xFFFFFFFF);
                }
            }
        }
        m_lastResult = result;
        m_lastPictureTime = time;
        ReleaseSharedImage(picture);
        return result;
    } catch (const std::exception&) {
        ReleaseSharedImage(picture);
        return m_lastResult;
    }
}

BOOL CVABlockMotionDetector::DetectLuma(const BYTE* luma, BOOL reportAll)
{
    if (luma == nullptr) {
        return m_lastResult;
    }
    try {
        BOOL result = FALSE;
        if (m_resetPending) {
            Reset(luma);
        } else {
            result = DetectBlockMotion(m_grid, FALSE, reportAll, m_triggerCount, m_mask, luma,
                                       m_previous.data(), m_sensitivity, m_levels);
            if (reportAll) {
                UpdateHistory();
            }
            StorePrevious(luma);
        }
        m_lastResult = result;
        return result;
    } catch (const std::exception&) {
        return m_lastResult;
    }
}

BOOL CVABlockMotionDetector::DetectBlockMotion(const VABlockGrid& grid, BOOL measureAll, BOOL reportAll,
                                               UINT triggerCount, const BOOL* mask, const BYTE* current,
                                               const BYTE* previous, UINT sensitivity, int* levels)
{
    const bool sixteen = grid.blockWidth == kMacroblock && grid.blockHeight == kMacroblock;
    UINT counted = 0;
    BOOL motion = FALSE;
    for (int i = 0; i < grid.blockCount; ++i) {
        if (measureAll || mask[i]) {
            levels[i] = MeasureBlock(grid, i, current, previous);
            if (static_cast<UINT>(levels[i]) >= sensitivity && mask[i]) {
                ++counted;
                // The check follows the increment, so a trigger count of 0 acts like 1. With a
                // trigger count of 3, motion starts at the third mask block that reaches the
                // sensitivity.
                if (counted >= triggerCount) {
                    motion = TRUE;
                }
            }
        } else {
            levels[i] = sixteen ? 1 : -1;
        }
        // Stopping here leaves the later blocks with levels from earlier pictures.
        if (motion && !measureAll && !reportAll) {
            break;
        }
    }
    return motion;
}

void CVABlockMotionDetector::UpdateHistory()
{
    std::lock_guard<std::mutex> guard(m_historyLock);
    BYTE strongest = 0;
    for (int i = 0; i < m_grid.blockCount; ++i) {
        const int level = m_levels[i];
        // Levels above 127 become 127. The low byte of -1 gives 255 and of 1 gives 1, and every
        // byte, 255 included, enters strongest.
        m_byteLevels[i] = level > 127 ? BYTE(127) : static_cast<BYTE>(level & 0xFF);
        strongest = std::max(strongest, m_byteLevels[i]);
    }
    m_history.push_back({Now(), strongest});
    while (m_history.size() > kHistoryLength) {
        m_history.pop_front();
    }
}

BOOL CVABlockMotionDetector::HadMotionWithin(DWORD ageMs, int level)
{
    std::lock_guard<std::mutex> guard(m_historyLock);
    const DWORD now = Now();
    for (auto record = m_history.rbegin(); record != m_history.rend(); ++record) {
        // At or before now - age (the difference taken modulo 2^32, as tick counts wrap).
        if (now - record->tick >= ageMs) {
            return FALSE;
        }
        // The test is strictly above. Example: now 10000, ageMs 3000, newest record at 9500 with
        // 40, level 30 gives TRUE.
        if (record->level > level) {
            return TRUE;
        }
    }
    return FALSE;
}

size_t CVABlockMotionDetector::GetHistoryLength()
{
    std::lock_guard<std::mutex> guard(m_historyLock);
    return m_history.size();
}

int CVABlockMotionDetector::CountTriggered() const
{
    int count = 0;
    for (int i = 0; i < m_grid.blockCount; ++i) {
        // Measured byte levels stop at 127, so a sensitivity above 127 is met only by the 128 set
        // on reset or by the 255 of an unmeasured block.
        count += m_byteLevels[i] >= m_sensitivity ? 1 : 0;
    }
    return count;
}

int CVABlockMotionDetector::GetBlockX(int block, int width) const
{
    // Multiplied in 64 bits before dividing: block 23, column 1, on width 704 gives 704 * 1 / 22 =
    // 32.
    return static_cast<int>(static_cast<LONGLONG>(width) * (block % m_grid.blocksPerRow) /
                            m_grid.blocksPerRow);
}

int CVABlockMotionDetector::GetBlockY(int block, int height) const
{
    if (m_grid.blockRows <= 0) {
        return 0;
    }
    // Block 23 lies in row 1: a height of 576 over 18 rows gives 32.
    return static_cast<int>(static_cast<LONGLONG>(height) * (block / m_grid.blocksPerRow) / m_grid.blockRows);
}
