/*
 * Builds the mask picture once in the constructor from the configured block grid: block marks are
 * drawn on a 704 x 480 reference picture, which is resized to the frame size and thresholded back
 * to 0 and 255. Process then ANDs each current analysis picture with it. GetBlockMask derives a
 * coarser per-block picture from the mask on first request and keeps it in m_blockMask.
 */
#include "analytics/model/va_invalid_region_mask.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context_view.h"
#include "analytics/model/va_image.h"

#include <cstring>

CVAInvalidRegionMask::CVAInvalidRegionMask(CVAContext* context) : CVAComponent(context)
{
    // Without a configuration or block marks, m_mask stays null, and Process and GetBlockMask do
    // nothing.
    if (m_config == nullptr || !m_config->m_maskPresent || m_config->m_mask == nullptr) {
        return;
    }
    constexpr int kBlock = 16;
    // Filled with 255 in every plane, so analysis is allowed everywhere until a block is marked.
    CVAImage reference(CVAImage::FormatYV12, kReferenceWidth, kReferenceHeight, 255);
    if (reference.GetBuffer() == nullptr) {
        return;
    }
    for (int row = 0; row < kBlockRows; ++row) {
        for (int column = 0; column < kBlockColumns; ++column) {
            if (m_config->m_mask[row * kBlockColumns + column] == 0) {
                continue;
            }
            // For example, row 2, column 3 covers x 48..63 and y 32..47, and its 8 x 8 chroma area
            // starts at (24, 16).
            const int x = column * kBlock;
            const int y = row * kBlock;
            for (int line = 0; line < kBlock; ++line) {
                std::memset(reference.GetAt(x, y + line), 0, kBlock);
            }
            for (int line = 0; line < kBlock / 2; ++line) {
                // The masked chroma is set to 128, which still thresholds to 0 below, because only
                // values above 128 become 255.
                std::memset(reference.GetUAt(x / 2, y / 2 + line), 128, kBlock / 2);
                std::memset(reference.GetVAt(x / 2, y / 2 + line), 128, kBlock / 2);
            }
        }
    }
    CVAImage resized(CVAImage::FormatYV12, m_width, m_height);
    if (resized.GetBuffer() == nullptr) {
        return;
    }
    // Resizing can blend block edges into values between 0 and 255, so the threshold that follows
    // makes the mask binary again.
    ResizeYV12(reference.GetBuffer(), kReferenceWidth, kReferenceHeight, resized.GetBuffer(), m_width,
               m_height, TRUE);
    m_mask = std::make_unique<CVAImage>(CVAImage::FormatYV12, m_width, m_height);
    // Both pictures are YV12, so the threshold covers the chroma planes too.
    m_mask->ThresholdFrom(&resized, 128);
}

CVAInvalidRegionMask::~CVAInvalidRegionMask() = default;

void CVAInvalidRegionMask::Process()
{
    if (m_mask == nullptr || m_context == nullptr) {
        return;
    }
    CVAImage* current = ContextView()->GetCurrentImage();
    if (current != nullptr) {
        current->AndWith(m_mask.get());
    }
}

CVAImage* CVAInvalidRegionMask::GetBlockMask()
{
    if (m_mask == nullptr) {
        return nullptr;
    }
    if (m_blockMask == nullptr) {
        m_blockMask = MakeBlockMask(*m_mask);
    }
    return m_blockMask.get();
}

std::unique_ptr<CVAImage> CVAInvalidRegionMask::MakeBlockMask(const CVAImage& mask)
{
    if (mask.GetBuffer() == nullptr) {
        return nullptr;
    }
    const int size = GetMaskBlockSize(mask.GetWidth(), mask.GetHeight());
    const int columns = mask.GetWidth() / size;
    const int rows = mask.GetHeight() / size;
    auto blocks = std::make_unique<CVAImage>(CVAImage::FormatGrey, columns, rows, 0);
    if (blocks->GetBuffer() == nullptr) {
        return nullptr;
    }
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            bool any = false;
            // The scan of a block stops at its first nonzero pixel.
            for (int line = 0; line < size && !any; ++line) {
                const BYTE* pixels = mask.GetAt(column * size, row * size + line);
                for (int x = 0; x < size; ++x) {
                    if (pixels[x] != 0) {
                        any = true;
                        break;
                    }
                }
            }
            *blocks->GetAt(column, row) = any ? 0xFF : 0;
        }
    }
    return blocks;
}
