/*
 * Finds, for each 8 x 8 block of the current analysis picture, the offset into the previous
 * picture with the smallest sum of absolute differences, and draws those offsets as lines. Process
 * clears the records and calls SearchBlock for each selected block. SearchBlock and FullSearch
 * both go through GetWindow, which checks the context's two pictures and clamps the offset range
 * to the picture, and then through Test, which replaces a record only on a strictly smaller sum.
 * DrawVectors draws from m_blocks as Process left it.
 */
#include "analytics/model/va_block_motion_field.h"

#include "analytics/image/va_pixel_ops.h"
#include "analytics/image/va_search_rings.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "platform/gdi/gdi.h"

#include <algorithm>

// The counts follow the order in which the members are declared, and the vector is sized from
// m_blockCount. The integer division drops partial blocks: a 100 x 60 frame gives 12 x 7 = 84
// blocks, and its last 4 columns and 4 rows are never searched. max keeps the counts non-negative.
CVABlockMotionField::CVABlockMotionField(CVAContext* context)
    : CVAComponent(context), m_blocksAcross(std::max(0, m_width / kBlockSize)),
      m_blocksDown(std::max(0, m_height / kBlockSize)), m_blockCount(m_blocksAcross * m_blocksDown),
      m_blocks(static_cast<size_t>(m_blockCount))
{
}

void CVABlockMotionField::Process()
{
    // Blocks that are not searched keep a zero sum and a zero offset.
    std::fill(m_blocks.begin(), m_blocks.end(), VABlockMotion{});
    for (int i = 0; i < m_blockCount; ++i) {
        if (IsBlockSelected(i)) {
            // The index is row-major: with 12 blocks across, i = 13 gives block (1, 1).
            SearchBlock(&m_blocks[static_cast<size_t>(i)], i % m_blocksAcross, i / m_blocksAcross);
        }
    }
}

bool CVABlockMotionField::GetWindow(int blockX, int blockY, Window* window) const
{
    if (m_context == nullptr || blockX < 0 || blockY < 0 || blockX >= m_blocksAcross ||
        blockY >= m_blocksDown) {
        return false;
    }
    const CVAImage* current = m_context->GetCurrentImage();
    const CVAImage* previous = m_context->GetPreviousImage();
    // Test steps through both pictures with m_width as the row step, so both pictures must have
    // exactly the frame size.
    if (current == nullptr || previous == nullptr || current->GetBuffer() == nullptr ||
        previous->GetBuffer() == nullptr || current->GetWidth() != m_width ||
        current->GetHeight() != m_height || previous->GetWidth() != m_width ||
        previous->GetHeight() != m_height) {
        return false;
    }
    const int x = blockX * kBlockSize;
    const int y = blockY * kBlockSize;
    window->current = current->GetAt(x, y);
    window->previous = previous->GetAt(x, y);
    // The offsets keep the moved block inside the picture: with width 100, a block at x = 88 gets
    // dxMax = min(8, 100 - 8 - 88) = 4, and a block at x = 0 gets dxMin = 0.
    window->dxMin = -std::min(kSearchRange, x);
    window->dyMin = -std::min(kSearchRange, y);
    window->dxMax = std::min(kSearchRange, m_width - kBlockSize - x);
    window->dyMax = std::min(kSearchRange, m_height - kBlockSize - y);
    return true;
}

void CVABlockMotionField::Test(const Window& window, int dx, int dy, VABlockMotion* record) const
{
    const int sad = va_pixel::Sad8x8(window.current, m_width,
                                     window.previous + static_cast<ptrdiff_t>(dy) * m_width + dx, m_width);
    // Only a strictly smaller sum replaces the record, so among equal sums the first one tested is
    // kept.
    if (sad < record->sad) {
        *record = VABlockMotion{sad, dx, dy};
    }
}

void CVABlockMotionField::SearchBlock(VABlockMotion* record, int blockX, int blockY) const
{
    Window window{};
    if (record == nullptr || !GetWindow(blockX, blockY, &window)) {
        return;
    }
    *record = VABlockMotion{0x7FFFFFFF, 0, 0};
    Test(window, 0, 0, record);
    // Radius 8 reaches every offset of the -8 .. 8 square, and positions outside the clamped
    // window are skipped. Because the block in place and the inner rings come first, ties go to
    // the smaller displacement.
    WalkSearchRings(kSearchRange, [&](int dx, int dy) {
        if (dx >= window.dxMin && dx <= window.dxMax && dy >= window.dyMin && dy <= window.dyMax) {
            Test(window, dx, dy, record);
        }
    });
}

void CVABlockMotionField::FullSearch(VABlockMotion* record, int blockX, int blockY) const
{
    Window window{};
    if (record == nullptr || !GetWindow(blockX, blockY, &window)) {
        return;
    }
    *record = VABlockMotion{0x7FFFFFFF, 0, 0};
    // Row order means ties go to the smallest dy and then the smallest dx, so the result can
    // differ from SearchBlock when sums are equal.
    for (int dy = window.dyMin; dy <= window.dyMax; ++dy) {
        for (int dx = window.dxMin; dx <= window.dxMax; ++dx) {
            Test(window, dx, dy, record);
        }
    }
}

void CVABlockMotionField::DrawVectors(HDC dc, const RECT& window) const
{
    if (dc == nullptr || m_width <= 0 || m_height <= 0) {
        return;
    }
    const int windowWidth = window.right - window.left;
    const int windowHeight = window.bottom - window.top;
    for (int i = 0; i < m_blockCount; ++i) {
        const VABlockMotion& block = m_blocks[static_cast<size_t>(i)];
        // The block centre: with 12 blocks across, i = 13 gives (12, 12).
        const int x = (i % m_blocksAcross) * kBlockSize + kBlockSize / 2;
        const int y = (i / m_blocksAcross) * kBlockSize + kBlockSize / 2;
        // ScaleValue is given, for each axis, the window origin, the window extent and the frame
        // extent.
        MoveToEx(dc, ScaleValue(window.left, x, windowWidth, m_width),
                 ScaleValue(window.top, y, windowHeight, m_height), nullptr);
        LineTo(dc, ScaleValue(window.left, x + block.dx, windowWidth, m_width),
               ScaleValue(window.top, y + block.dy, windowHeight, m_height));
    }
}
