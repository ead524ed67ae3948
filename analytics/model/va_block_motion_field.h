// CVABlockMotionField: per 8 x 8 block of the analysis picture, the offset into the previous picture
// whose block best matches the current one (the smallest sum of absolute differences), with the
// drawing of the field as vectors.
#pragma once

#include "analytics/model/va_component.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <vector>

// One block's best match.
struct VABlockMotion {
    int sad = 0; // the smallest sum of absolute differences
    int dx = 0;  // its offset into the previous picture
    int dy = 0;
};

class CVABlockMotionField : public CVAComponent {
public:
    static constexpr int kBlockSize = 8;
    static constexpr int kSearchRange = 8;

    explicit CVABlockMotionField(CVAContext* context);

    // Clears every block record, then searches the blocks the block selection accepts. The
    // selection accepts none, so the field stays cleared.
    void Process() override;

    // Compares the current picture's 8 x 8 block (blockX, blockY) with the previous picture's
    // blocks at offsets -8 .. 8 each way, limited to the picture: first the block in place, then
    // rings of growing radius (WalkSearchRings), keeping the first smallest sum with its offset.
    // Without both pictures of the frame size, or for a block outside the field, the record is
    // left alone.
    void SearchBlock(VABlockMotion* record, int blockX, int blockY) const;
    // The same over the rectangular window of offsets, row by row.
    void FullSearch(VABlockMotion* record, int blockX, int blockY) const;

    // For each block, a line from its centre to the centre moved by its offset, both mapped into
    // the window rectangle; the caller selects the pen.
    void DrawVectors(HDC dc, const RECT& window) const;

    int GetBlocksAcross() const { return m_blocksAcross; }
    int GetBlocksDown() const { return m_blocksDown; }
    int GetBlockCount() const { return m_blockCount; }
    const VABlockMotion& GetBlock(int index) const { return m_blocks[static_cast<size_t>(index)]; }

private:
    // Which blocks Process searches: none.
    bool IsBlockSelected(int) const { return false; }
    // The pictures' block pointers and the offsets that keep the compared block inside the picture;
    // false when the search cannot run.
    struct Window {
        const BYTE* current;
        const BYTE* previous;
        int dxMin, dyMin, dxMax, dyMax;
    };
    bool GetWindow(int blockX, int blockY, Window* window) const;
    void Test(const Window& window, int dx, int dy, VABlockMotion* record) const;

    int m_blocksAcross;
    int m_blocksDown;
    int m_blockCount;
    std::vector<VABlockMotion> m_blocks;
};
