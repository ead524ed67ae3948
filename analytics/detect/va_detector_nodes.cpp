/*
 * Implements the two detector nodes. The rule node turns a foreground mask into objects through
 * its blob list. The density node turns a block picture into object boxes by picking peaks. The
 * density node derives all its sizes once, in its constructor, from the context's first
 * detect-size cell and a block size based on the component's width and height. It then allocates
 * its occupancy, padded and score buffers at those sizes and lends the occupancy picture to the
 * context as the third image until it is destroyed. Each DetectObjects call copies the block
 * picture into the padded buffer, fills the occupancy and scores, then takes peaks until every
 * score is 0.
 */
#include "analytics/detect/va_detector_nodes.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object_set.h"
#include "analytics/track/va_track_boxes.h"

#include <algorithm>
#include <cstring>

CVARuleDetectorNode::CVARuleDetectorNode(CVAContext* context)
    : CVAComponent(context), m_blobs(std::make_unique<CVABlobList>(context, 1))
{
}

CVARuleDetectorNode::~CVARuleDetectorNode() = default;

// Blobs become objects first, the size filter then runs on the raw blobs, and merging comes last
// on what survives the filter. A null set yields 0 without touching the picture.
int CVARuleDetectorNode::DetectObjects(CVAImage* picture, CVAObjectSet* objects, int copyFlag)
{
    if (objects == nullptr) {
        return 0;
    }
    m_blobs->ExtractBlobs(picture, objects, copyFlag);
    objects->RemoveTooSmall();
    objects->MergeSimilar();
    return objects->GetCount();
}

CVABlockDensityDetector::CVABlockDensityDetector(CVAContext* context) : CVARuleDetectorNode(context)
{
    // Without a context, or without a cell at (0, 0), the expected size stays 1 pixel, which gives
    // a one-block object and a one-block window.
    int expectedWidth = 1, expectedHeight = 1;
    if (context != nullptr) {
        if (const CVADetectSize* cell = context->GetDetectSizeAt(0, 0)) {
            expectedWidth = cell->GetExpectedWidth();
            expectedHeight = cell->GetExpectedHeight();
        }
    }
    m_blockSize = GetMaskBlockSize(m_width, m_height);
    // The grid drops a partial block at the right and bottom edges: 100 pixels in 8-pixel blocks
    // give 12 columns.
    m_gridWidth = m_width / m_blockSize;
    m_gridHeight = m_height / m_blockSize;
    // The object size in blocks is rounded up, since (b + e - 1) / b equals ceil(e / b). With
    // 8-pixel blocks and an expected width of 40 this is 47 / 8 = 5 blocks, and the window below
    // is then max(1, 10 / 3) = 3 blocks.
    m_objectWidth = (m_blockSize + expectedWidth - 1) / m_blockSize;
    m_objectHeight = (m_blockSize + expectedHeight - 1) / m_blockSize;
    // An object of at most one block would give an empty window (and a window mean divided by
    // 0): the window is at least one block.
    m_windowWidth = std::max(1, (2 * m_objectWidth) / 3);
    m_windowHeight = std::max(1, (2 * m_objectHeight) / 3);
    m_objectCells = m_objectWidth * m_objectHeight;
    // A grid with no cell leaves the score list empty, and DetectObjects then returns 0 at once.
    if (m_gridWidth > 0 && m_gridHeight > 0) {
        m_scores.assign(static_cast<size_t>(m_gridWidth) * m_gridHeight, 0);
    }
    m_occupancy = std::make_unique<CVAImage>(CVAImage::FormatGrey, m_gridWidth, m_gridHeight, 0);
    // The padded picture is one window larger than the grid in each direction, so a window whose
    // corner sits at any grid cell stays inside it.
    m_padded = std::make_unique<CVAImage>(CVAImage::FormatGrey, m_gridWidth + m_windowWidth,
                                          m_gridHeight + m_windowHeight, 0);
    m_blobs2 = std::make_unique<CVABlobList>(context, 0);
    m_blobs2->SetCopyThreshold(kOccupancyFloor);
    // This must follow the object size computation, because the suppression reach is derived from
    // it. With a 5-block object, 50 percent reaches 5 x 150 / 100 = 7 blocks each way.
    SetSuppression(50);
    // The occupancy picture is the channel's block mask for the appearance search while this
    // detector lives.
    if (m_context != nullptr) {
        m_context->SetThirdImage(m_occupancy.get());
    }
}

CVABlockDensityDetector::~CVABlockDensityDetector()
{
    // The third image is cleared only while it is still this detector's occupancy picture, so a
    // picture another owner has set since then is left alone.
    if (m_context != nullptr && m_context->GetThirdImage() == m_occupancy.get()) {
        m_context->SetThirdImage(nullptr);
    }
}

void CVABlockDensityDetector::SetSuppression(int percentage)
{
    m_suppression = percentage;
    // Integer arithmetic truncates. For an object 5 blocks wide, 50 percent gives 5 x 150 / 100 =
    // 7, and 0 percent gives 5.
    m_suppressionX = m_objectWidth * (percentage + 100) / 100;
    m_suppressionY = m_objectHeight * (percentage + 100) / 100;
}

int CVABlockDensityDetector::DetectObjects(CVAImage* blockPicture, CVAObjectSet* objects, int /*copyFlag*/)
{
    if (objects == nullptr) {
        return 0;
    }
    // The set is emptied before anything else, so a detector without buffers or grid still returns
    // an empty set.
    objects->RemoveAll();
    BYTE* padded = m_padded->GetBuffer();
    BYTE* occupancy = m_occupancy->GetBuffer();
    if (padded == nullptr || occupancy == nullptr || m_scores.empty()) {
        return 0;
    }
    const int gw = m_gridWidth, gh = m_gridHeight;
    const int pw = m_padded->GetWidth(), ph = m_padded->GetHeight();
    // The block picture goes into the padded picture at half a window from its corner, so that the
    // window whose corner is at a cell is centred on that cell. What would fall outside is cut off.
    if (blockPicture != nullptr && blockPicture->GetBuffer() != nullptr) {
        // For a 3-block window the offset is 1, so padded rows y to y + 2 hold block rows y - 1 to
        // y + 1. Padded cells outside the copied area are not written here.
        const int ox = m_windowWidth / 2, oy = m_windowHeight / 2;
        const int columns = std::min(blockPicture->GetWidth(), pw - ox);
        const int rows = std::min(blockPicture->GetHeight(), ph - oy);
        for (int y = 0; y < rows; ++y) {
            std::memcpy(m_padded->GetAt(ox, oy + y), blockPicture->GetAt(0, y), static_cast<size_t>(columns));
        }
    }
    // The block mask is used only when it has exactly the grid's width and at least its height;
    // any other mask is ignored and every block is examined.
    const BYTE* mask = nullptr;
    if (m_blockMask != nullptr && m_blockMask->GetBuffer() != nullptr && m_blockMask->GetWidth() == gw &&
        m_blockMask->GetHeight() >= gh) {
        mask = m_blockMask->GetBuffer();
    }
    const int ww = m_windowWidth, wh = m_windowHeight;
    for (int y = 0; y < gh; ++y) {
        for (int x = 0; x < gw; ++x) {
            const size_t cell = static_cast<size_t>(y) * gw + x;
            BYTE level = 0;
            uint16_t score = 0;
            // A masked-out block, or one whose window mean does not exceed the floor, gets level
            // and score 0, so it can never become a peak.
            if (mask == nullptr || mask[cell] != 0) {
                unsigned sum = 0;
                for (int j = 0; j < wh; ++j) {
                    const BYTE* row = padded + static_cast<size_t>(y + j) * pw + x;
                    for (int i = 0; i < ww; ++i) {
                        sum += row[i];
                    }
                }
                // The score keeps 255 times the mean's precision. A 3 x 3 window summing 1000
                // gives mean 111 and score 255000 / 9 = 28333, so windows with equal means still
                // rank by their exact sums.
                const unsigned mean = std::min(255u, sum / ww / wh);
                if (mean > static_cast<unsigned>(kOccupancyFloor)) {
                    level = static_cast<BYTE>(mean);
                    score = static_cast<uint16_t>(
                        std::min<uint64_t>(65025u, static_cast<uint64_t>(sum) * 255u / ww / wh));
                }
            }
            occupancy[cell] = level;
            m_scores[cell] = score;
        }
    }
    // Peaks, strongest first (the first in row order among equals); each clears its neighbourhood.
    for (;;) {
        // max_element returns the first of equal maxima, which gives the row-order tie rule. Each
        // pass zeroes at least the peak, so the loop ends after at most one pass per grid cell.
        const auto best = std::max_element(m_scores.begin(), m_scores.end());
        if (*best == 0) {
            break;
        }
        const int at = static_cast<int>(best - m_scores.begin());
        const int x = at % gw, y = at / gw;
        // The box is centred on the peak cell in blocks, then scaled to pixels. A peak at x = 10
        // with a 5-block object and 8-pixel blocks gives left = 8 and pixels 64 to 104.
        const int left = x - m_objectWidth / 2, top = y - m_objectHeight / 2;
        const int b = m_blockSize;
        // A peak near the edge gets the part of its object box inside the picture.
        const RECT box = va_track::ClampedToFrame(
            {left * b, top * b, (left + m_objectWidth) * b, (top + m_objectHeight) * b}, m_width, m_height);
        objects->Append(std::make_unique<CVAObject>(m_context, box));
        *best = 0;
        // Suppression clears rows y - s to y + s - 1 and the same span of columns, clipped to the
        // grid, because the upper bounds are exclusive. The peak is zeroed separately because a
        // reach of 0 clears no cell.
        for (int j = std::max(0, y - m_suppressionY); j < std::min(gh, y + m_suppressionY); ++j) {
            for (int i = std::max(0, x - m_suppressionX); i < std::min(gw, x + m_suppressionX); ++i) {
                m_scores[static_cast<size_t>(j) * gw + i] = 0;
            }
        }
    }
    return objects->GetCount();
}
