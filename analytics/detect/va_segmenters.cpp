/*
 * The concrete segmenters behind the method numbers. Each Process updates its model from the
 * context's pictures, writes the output mask and ends with the base's FinishFrame. Where a
 * detector object holds the model, Relearn replaces it with a fresh one carrying the current dwell
 * and settings. The constructors call Relearn themselves because the base constructor cannot reach
 * the derived override. The block methods 7 and 8 decide per block and then spread that decision
 * over the pixel mask.
 */
#include "analytics/detect/va_segmenters.h"

#include "analytics/detect/va_change_detectors.h"
#include "analytics/image/va_pixel_ops.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"

#include <algorithm>

int GetSubtractionThreshold(const CVAContext* context)
{
    const CVAConfig* config = context != nullptr ? context->GetConfig() : nullptr;
    // Only the low byte counts, so the value fits a BYTE: 0x134 gives 0x34, and no configuration
    // gives 0.
    return config != nullptr ? (config->m_subtractionThreshold & 0xFF) : 0;
}

namespace {

std::unique_ptr<CVAImage> MakeGrey(int width, int height)
{
    return std::make_unique<CVAImage>(CVAImage::FormatGrey, width, height, BYTE(0));
}

// The pixel mask of a block picture: every pixel of a block whose byte exceeds floor becomes 255,
// every other pixel 0 (so are the pixels right of or below the last whole block).
void ExpandBlockForeground(const CVAImage& blocks, int blockSize, int floor, CVAImage& mask)
{
    BYTE* out = mask.GetBuffer();
    const BYTE* in = blocks.GetBuffer();
    if (out == nullptr) {
        return;
    }
    const int width = mask.GetWidth();
    const int height = mask.GetHeight();
    const int across = blocks.GetWidth();
    const int down = blocks.GetHeight();
    for (int y = 0; y < height; ++y) {
        BYTE* row = out + static_cast<ptrdiff_t>(y) * width;
        // A block size of 0 or less leaves every pixel 0. With blocks of 8 and W = 100, the
        // constructors make the picture 12 blocks across, so columns 96 to 99 fall outside and
        // stay 0.
        const int by = blockSize > 0 ? y / blockSize : down;
        for (int x = 0; x < width; ++x) {
            const int bx = blockSize > 0 ? x / blockSize : across;
            const bool set = in != nullptr && by < down && bx < across &&
                             in[static_cast<ptrdiff_t>(by) * across + bx] > floor;
            row[x] = set ? 255 : 0;
        }
    }
}

} // namespace

// --- method 0 ---------------------------------------------------------------------------------------

CVASadSegmenter::CVASadSegmenter(CVAContext* context)
    : CVASegmenter(context), m_difference(MakeGrey(m_width, m_height)),
      m_threshold(MakeGrey(m_width, m_height))
{
    Relearn();
}

CVASadSegmenter::~CVASadSegmenter() = default;

void CVASadSegmenter::Relearn()
{
    // The old detector is freed before the new one is made, so the two never exist together.
    m_detector.reset();
    m_detector = std::make_unique<CVABlockSadDetector>(m_context, 8, nullptr);
}

void CVASadSegmenter::Process()
{
    m_detector->Process();
    const CVAImage* current = CurrentImage();
    // The detector's work picture serves as the learned background, and the difference is
    // thresholded and eroded into the output mask. Without both pictures, the mask keeps its last
    // content.
    const CVAImage* background = m_detector->GetWorkPicture();
    if (current != nullptr && background != nullptr) {
        m_difference->AbsDiff(background, current);
        m_threshold->ThresholdFrom(m_difference.get(), static_cast<BYTE>(GetSubtractionThreshold(m_context)));
        m_threshold->Erode3x3Into(m_outputMask.get());
    }
    FinishFrame();
}

// --- method 1 ---------------------------------------------------------------------------------------

CVAFrameDiffSegmenter::CVAFrameDiffSegmenter(CVAContext* context)
    : CVASegmenter(context), m_difference(MakeGrey(m_width, m_height))
{
}

CVAFrameDiffSegmenter::~CVAFrameDiffSegmenter() = default;

void CVAFrameDiffSegmenter::Process()
{
    const CVAImage* current = CurrentImage();
    const CVAImage* previous = PreviousImage();
    if (current != nullptr && previous != nullptr) {
        m_difference->AbsDiff(previous, current);
        // Pixels are marked from the difference to the previous picture against the subtraction
        // threshold. Without both pictures, the mask stays as it was.
        m_outputMask->ThresholdFrom(m_difference.get(),
                                    static_cast<BYTE>(GetSubtractionThreshold(m_context)));
    }
    FinishFrame();
}

// --- method 5 ---------------------------------------------------------------------------------------

CVAHistoryDiffSegmenter::CVAHistoryDiffSegmenter(CVAContext* context)
    : CVASegmenter(context), m_difference(MakeGrey(m_width, m_height)),
      m_threshold(MakeGrey(m_width, m_height))
{
}

CVAHistoryDiffSegmenter::~CVAHistoryDiffSegmenter() = default;

void CVAHistoryDiffSegmenter::Process()
{
    const CVAImage* current = CurrentImage();
    if (current != nullptr) {
        auto copy = std::make_unique<CVAImage>(*current);
        const BYTE t = static_cast<BYTE>(GetSubtractionThreshold(m_context));
        bool first = true;
        // The mask becomes the AND of the thresholded differences to every kept picture, so a
        // pixel is foreground only when it differs from all of them. With an empty history, as on
        // the first frame, the mask is left unchanged.
        for (const auto& past : m_history) {
            m_difference->AbsDiff(copy.get(), past.get());
            m_threshold->ThresholdFrom(m_difference.get(), t);
            if (first) {
                m_outputMask->CopyFrom(*m_threshold);
                first = false;
            } else {
                m_outputMask->AndWith(m_threshold.get());
            }
        }
        m_history.push_back(std::move(copy));
        // The newest picture joins the history only after the comparison, and the oldest ones are
        // dropped beyond kHistory.
        while (static_cast<int>(m_history.size()) > kHistory) {
            m_history.pop_front();
        }
    }
    FinishFrame();
}

// --- methods 2 and 6 --------------------------------------------------------------------------------

CVAPixelModeSegmenter::CVAPixelModeSegmenter(CVAContext* context) : CVASegmenter(context)
{
    Relearn();
}

CVAPixelModeSegmenter::~CVAPixelModeSegmenter() = default;

void CVAPixelModeSegmenter::Relearn()
{
    m_detector.reset();
    // The new detector needs the dwell and the output mask set again. It writes the mask itself,
    // and Process then smooths and erodes it.
    m_detector = std::make_unique<CVAPixelModeDetector>(m_context);
    m_detector->SetDwell(m_dwell);
    m_detector->SetOutput(m_outputMask.get());
}

void CVAPixelModeSegmenter::Process()
{
    m_detector->Process();
    m_outputMask->Smooth();
    m_outputMask->Erode3x3();
    FinishFrame();
}

// --- the library model wrappers ---------------------------------------------------------------------

CVAGaussianSegmenter::CVAGaussianSegmenter(CVAContext* context) : CVASegmenter(context)
{
    Relearn();
}

CVAGaussianSegmenter::~CVAGaussianSegmenter() = default;

void CVAGaussianSegmenter::Relearn()
{
    m_detector.reset();
    // The same rebuild as methods 2 and 6, with the Gaussian foreground detector.
    m_detector = std::make_unique<CVAGaussianForegroundDetector>(m_context);
    m_detector->SetDwell(m_dwell);
    m_detector->SetOutput(m_outputMask.get());
}

void CVAGaussianSegmenter::Process()
{
    m_detector->Process();
    m_outputMask->Smooth();
    m_outputMask->Erode3x3();
    FinishFrame();
}

CVAHistogramSegmenter::CVAHistogramSegmenter(CVAContext* context)
    : CVASegmenter(context), m_detector(std::make_unique<CVAHistogramForegroundDetector>(context))
{
    // The detector writes the output mask directly. With no Relearn override, a light change
    // leaves its model as it is.
    m_detector->SetOutput(m_outputMask.get());
}

CVAHistogramSegmenter::~CVAHistogramSegmenter() = default;

void CVAHistogramSegmenter::Process()
{
    m_detector->Process();
    FinishFrame();
}

// --- method 7 ---------------------------------------------------------------------------------------

CVABlockSegmenter::CVABlockSegmenter(CVAContext* context, int threshold, const CVAImage* blockMask)
    : CVASegmenter(context), m_blockSize(GetMaskBlockSize(m_width, m_height)),
      m_threshold(threshold == -1 ? GetSubtractionThreshold(context) : threshold), m_blockMask(blockMask),
      m_blockPicture(MakeGrey(m_width / m_blockSize, m_height / m_blockSize))
{
    Relearn();
}

CVABlockSegmenter::~CVABlockSegmenter() = default;

void CVABlockSegmenter::Relearn()
{
    m_detector.reset();
    // The block size and threshold fixed at construction go to every new detector.
    m_detector = std::make_unique<CVABlockSadDetector>(m_context, m_blockSize, m_blockMask);
    m_detector->SetDwell(m_dwell);
    m_detector->SetSensitivity(m_threshold);
}

void CVABlockSegmenter::Process()
{
    m_detector->Process();
    const BYTE* current = CurrentLuma();
    const CVAImage* background = m_detector->GetWorkPicture();
    BYTE* blocks = m_blockPicture->GetBuffer();
    const CVABlockGrid& grid = m_detector->GetGrid();
    if (current != nullptr && background != nullptr && blocks != nullptr &&
        m_blockPicture->GetSize() >= grid.GetBlockCount()) {
        const BYTE* learned = background->GetBuffer();
        // A block is foreground when its sum of absolute differences to the learned background
        // exceeds 4 x threshold. With threshold 20, an 8 x 8 block needs its 64 differences to sum
        // above 80. The 64-bit limit keeps 4 x threshold from overflowing.
        const long long limit = 4LL * m_threshold;
        for (int i = 0; i < grid.GetBlockCount(); ++i) {
            if (!grid.IsExamined(i)) {
                blocks[i] = 0;
                continue;
            }
            const int offset = grid.GetOffset(i);
            const int sad =
                va_pixel::BlockSad(current + offset, m_width, learned + offset, m_width, m_blockSize);
            blocks[i] = sad > limit ? 255 : 0;
        }
    }
    // The same foreground in pixels, for the detector stage (a blob detector reads it when a
    // perspective model takes the channel out of block mode) and for the light-change test.
    ExpandBlockForeground(*m_blockPicture, m_blockSize, 0, *m_outputMask);
    FinishFrame();
}

// --- method 8 ---------------------------------------------------------------------------------------

CVABlockModelSegmenter::CVABlockModelSegmenter(CVAContext* context, int threshold, const CVAImage* blockMask)
    : CVASegmenter(context), m_blockSize(GetMaskBlockSize(m_width, m_height)),
      m_threshold(threshold == -1 ? GetSubtractionThreshold(context) : threshold), m_blockMask(blockMask),
      m_rawDistance(MakeGrey(m_width / m_blockSize, m_height / m_blockSize)),
      m_smoothedDistance(MakeGrey(m_width / m_blockSize, m_height / m_blockSize))
{
    Relearn();
}

CVABlockModelSegmenter::~CVABlockModelSegmenter() = default;

void CVABlockModelSegmenter::Relearn()
{
    m_detector.reset();
    m_detector = std::make_unique<CVABlockModelDetector>(m_context, m_blockSize, m_blockMask);
    m_detector->SetDwell(m_dwell);
    m_detector->SetSensitivity(m_threshold);
}

void CVABlockModelSegmenter::Process()
{
    m_detector->Process();
    BYTE* raw = m_rawDistance->GetBuffer();
    const CVABlockGrid& grid = m_detector->GetGrid();
    if (raw != nullptr && m_rawDistance->GetSize() >= grid.GetBlockCount()) {
        // Without a current picture of this size nothing is read, and nothing is foreground.
        const bool readable = CurrentLuma() != nullptr;
        for (int i = 0; i < grid.GetBlockCount(); ++i) {
            // Each examined block gets its smallest distance to the model, capped at 255 to fit a
            // byte.
            raw[i] = readable && grid.IsExamined(i)
                         ? static_cast<BYTE>(std::min(255, m_detector->GetMinDistance(i)))
                         : 0;
        }
        // A 3 x 3 box mean over neighbouring blocks, so a lone block with a high distance is
        // lowered by the blocks around it.
        m_smoothedDistance->BoxMean3x3From(m_rawDistance.get());
    }
    // The foreground in pixels, whatever is displayed: the blocks whose smoothed distance exceeds
    // what a block of method 7 must differ by (4 x threshold).
    ExpandBlockForeground(*m_smoothedDistance, m_blockSize, std::min(255, 4 * m_threshold), *m_outputMask);
    FinishFrame();
}
