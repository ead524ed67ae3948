/*
 * Detects change in the luma of the context's current image, either per square block or per pixel.
 * The block detectors compare each examined block of a grid with a reference copy by sum of
 * absolute differences; a block that stays still long enough is either copied into a background
 * work picture or learned as one of a few weighted candidate looks. The mask detectors keep a
 * model for each pixel: weighted modes normalised to 60000, Gaussian mixtures or intensity
 * histograms. They write 0 for background or 255 for foreground into an output picture, which is
 * either owned or supplied. Every detector reads only pictures of its own size, and any work
 * picture it makes stays published as the context's debug image until it is released.
 */
#include "analytics/detect/va_change_detectors.h"

#include "analytics/image/va_pixel_ops.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Copies blockSize rows of blockSize bytes; source and destination share the row step, so the
// block lands at the same place in another picture of the same width.
void CopyBlock(BYTE* destination, const BYTE* source, int step, int blockSize)
{
    for (int y = 0; y < blockSize; ++y) {
        std::memcpy(destination + static_cast<ptrdiff_t>(y) * step, source + static_cast<ptrdiff_t>(y) * step,
                    static_cast<size_t>(blockSize));
    }
}

} // namespace

// --- CVABlockChangeDetector ---------------------------------------------------------------------

CVABlockChangeDetector::CVABlockChangeDetector(CVAContext* context) : CVAComponent(context) {}

// Withdraws the work picture from the context before it is freed.
CVABlockChangeDetector::~CVABlockChangeDetector()
{
    ReleaseWorkPicture();
}

// Null unless there is a current image of exactly the detector's width and height, so offsets
// computed for that size never read past its buffer.
const BYTE* CVABlockChangeDetector::CurrentLuma() const
{
    const CVAImage* image = m_context != nullptr ? m_context->GetCurrentImage() : nullptr;
    if (image == nullptr || image->GetBuffer() == nullptr || image->GetWidth() != m_width ||
        image->GetHeight() != m_height) {
        return nullptr;
    }
    return image->GetBuffer();
}

// Replaces any earlier work picture with a grey one of the detector's size, copied from the luma
// when one is given (all 0 otherwise), and makes it the context's debug image.
void CVABlockChangeDetector::MakeWorkPicture(const BYTE* luma)
{
    // Releasing first clears the context's pointer to the old picture before that picture is
    // freed.
    ReleaseWorkPicture();
    m_workPicture = std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, BYTE(0));
    if (luma != nullptr && m_workPicture->GetBuffer() != nullptr) {
        std::memcpy(m_workPicture->GetBuffer(), luma, static_cast<size_t>(m_workPicture->GetSize()));
    }
    if (m_context != nullptr) {
        m_context->SetDebugImage(m_workPicture.get());
    }
}

void CVABlockChangeDetector::ReleaseWorkPicture()
{
    // The context keeps a pointer to a published picture: it must not outlive the picture.
    if (m_workPicture != nullptr && m_context != nullptr &&
        m_context->GetDebugImage() == m_workPicture.get()) {
        m_context->SetDebugImage(nullptr);
    }
    m_workPicture.reset();
}

// --- CVABlockGrid ---------------------------------------------------------------------------------

CVABlockGrid::CVABlockGrid(int width, int height, int blockSize, const CVAImage* blockMask)
    : m_blockSize(blockSize), m_blockMask(blockMask)
{
    // Only whole blocks count: a 322 x 241 picture with block size 8 gives 40 x 30 blocks, and its
    // rightmost 2 columns and bottom row are never examined. With a size or block size below 1 the
    // counts are not set here.
    if (blockSize >= 1 && width >= 1 && height >= 1) {
        m_blocksAcross = width / blockSize;
        m_blocksDown = height / blockSize;
    }
    m_blockCount = m_blocksAcross * m_blocksDown;
    m_offsets.resize(static_cast<size_t>(m_blockCount));
    for (int i = 0; i < m_blockCount; ++i) {
        // Offset of the block's top-left pixel, x*b + y*b*width: with width 320 and block size 8,
        // block 41 (x 1, y 1) starts at 8 + 2560 = 2568.
        m_offsets[static_cast<size_t>(i)] = ((i % m_blocksAcross) + (i / m_blocksAcross) * width) * blockSize;
    }
}

// The block mask has one byte per block at the block's grid coordinates, and a non-zero byte means
// examined. Without a mask every block is examined; a block beyond the mask's size, or any block
// of a mask without a buffer, is not.
bool CVABlockGrid::IsExamined(int block) const
{
    if (m_blockMask == nullptr) {
        return true;
    }
    const int x = block % m_blocksAcross;
    const int y = block / m_blocksAcross;
    if (m_blockMask->GetBuffer() == nullptr || x >= m_blockMask->GetWidth() ||
        y >= m_blockMask->GetHeight()) {
        return false;
    }
    return *m_blockMask->GetAt(x, y) != 0;
}

// --- CVABlockSadDetector --------------------------------------------------------------------------

CVABlockSadDetector::CVABlockSadDetector(CVAContext* context, int blockSize, const CVAImage* blockMask)
    : CVABlockChangeDetector(context), m_grid(m_width, m_height, blockSize, blockMask),
      m_reference(std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, BYTE(0))),
      m_countdowns(static_cast<size_t>(m_grid.GetBlockCount()), 0)
{
}

CVABlockSadDetector::~CVABlockSadDetector() = default;

// The first call with a usable picture takes that picture as the starting background; later calls
// only update it.
void CVABlockSadDetector::Process()
{
    if (m_workPicture == nullptr) {
        const BYTE* luma = CurrentLuma();
        if (luma == nullptr) {
            return;
        }
        MakeWorkPicture(luma);
    }
    PostProcess();
}

void CVABlockSadDetector::PostProcess()
{
    const BYTE* current = CurrentLuma();
    BYTE* reference = m_reference->GetBuffer();
    BYTE* background = m_workPicture != nullptr ? m_workPicture->GetBuffer() : nullptr;
    if (current == nullptr || reference == nullptr || background == nullptr) {
        return;
    }
    // The countdown can grow to fps x m_dwell frames, clamped to int, so a block must stay still
    // that long before it enters the background.
    const long long fps = m_context != nullptr ? std::max(1, m_context->GetFps()) : 1;
    const int most = static_cast<int>(
        std::clamp(fps * m_dwell, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
    // Until it reaches that limit, the reset value follows half the processed frame count, so
    // early on still blocks join the background sooner: at frame 100 with fps 25 and dwell 10 it
    // is 50, capped at 250.
    if (m_resetValue < most) {
        m_resetValue = m_context != nullptr ? m_context->GetProcessedFrames() / 2 : 0;
    }
    m_resetValue = std::min(most, m_resetValue);
    const int b = m_grid.GetBlockSize();
    for (int i = 0; i < m_grid.GetBlockCount(); ++i) {
        if (!m_grid.IsExamined(i)) {
            continue;
        }
        const int offset = m_grid.GetOffset(i);
        int& countdown = m_countdowns[static_cast<size_t>(i)];
        // A block that differs from the reference by more than the sensitivity has changed: its
        // countdown restarts and the reference takes the new content, so the next frame is
        // compared with this one.
        if (va_pixel::BlockSad(reference + offset, m_width, current + offset, m_width, b) > m_sensitivity) {
            countdown = m_resetValue;
            CopyBlock(reference + offset, current + offset, m_width, b);
        } else {
            --countdown;
        }
        // A block that stayed within the sensitivity for reset-value frames in a row is copied
        // into the background. Countdowns start at 0, so on the first pass a still block goes in
        // at once.
        if (countdown < 1) {
            CopyBlock(background + offset, current + offset, m_width, b);
            countdown = m_resetValue;
        }
    }
}

// --- CVABlockModelDetector ------------------------------------------------------------------------

CVABlockModelDetector::CVABlockModelDetector(CVAContext* context, int blockSize, const CVAImage* blockMask)
    : CVABlockChangeDetector(context), m_grid(m_width, m_height, blockSize, blockMask),
      m_reference(std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, BYTE(0))),
      m_ages(static_cast<size_t>(m_grid.GetBlockCount()), 0)
{
    // Each block owns kCandidates slots of b x b bytes in one storage vector. The candidates point
    // into it, so it must not be resized after InitCandidates.
    const size_t blockBytes = static_cast<size_t>(std::max(blockSize, 0)) * std::max(blockSize, 0);
    m_storage.assign(static_cast<size_t>(m_grid.GetBlockCount()) * kCandidates * blockBytes, 0);
    m_candidates.resize(static_cast<size_t>(m_grid.GetBlockCount()) * kCandidates);
    InitCandidates(CurrentLuma());
}

CVABlockModelDetector::~CVABlockModelDetector() = default;

// Resets every block's candidate table. The first candidate gets all the weight (60000) and, when
// a picture is given, a packed copy of the block with row step b; the others get weight 0. A null
// picture leaves the first candidate's bytes as they were.
void CVABlockModelDetector::InitCandidates(const BYTE* luma)
{
    const int b = m_grid.GetBlockSize();
    const size_t blockBytes = static_cast<size_t>(std::max(b, 0)) * std::max(b, 0);
    for (int i = 0; i < m_grid.GetBlockCount(); ++i) {
        for (int k = 0; k < kCandidates; ++k) {
            Candidate& candidate = m_candidates[static_cast<size_t>(i) * kCandidates + k];
            candidate.weight = k == 0 ? 60000 : 0;
            candidate.block = m_storage.data() + (static_cast<size_t>(i) * kCandidates + k) * blockBytes;
        }
        if (luma != nullptr) {
            const BYTE* source = luma + m_grid.GetOffset(i);
            BYTE* first = m_candidates[static_cast<size_t>(i) * kCandidates].block;
            for (int y = 0; y < b; ++y) {
                std::memcpy(first + static_cast<ptrdiff_t>(y) * b,
                            source + static_cast<ptrdiff_t>(y) * m_width, static_cast<size_t>(b));
            }
        }
    }
}

// The work picture is painted only with debug picture setting 4 and a usable picture; PostProcess
// runs on every call regardless.
void CVABlockModelDetector::Process()
{
    const BYTE* luma = CurrentLuma();
    if (m_context != nullptr && m_context->m_displayFlags.debugPicture == 4 && luma != nullptr) {
        // The first such call also restarts the model from the current picture.
        if (m_workPicture == nullptr) {
            MakeWorkPicture(luma);
            InitCandidates(luma);
        }
        BYTE* work = m_workPicture->GetBuffer();
        const int b = m_grid.GetBlockSize();
        for (int i = 0; work != nullptr && i < m_grid.GetBlockCount(); ++i) {
            const Candidate& first = m_candidates[static_cast<size_t>(i) * kCandidates];
            BYTE* target = work + m_grid.GetOffset(i);
            for (int y = 0; y < b; ++y) {
                BYTE* row = target + static_cast<ptrdiff_t>(y) * m_width;
                // Each block shows its strongest candidate once that candidate's weight is above
                // the learning level, and black before that.
                if (first.weight > m_learningLevel) {
                    std::memcpy(row, first.block + static_cast<ptrdiff_t>(y) * b, static_cast<size_t>(b));
                } else {
                    std::memset(row, 0, static_cast<size_t>(b));
                }
            }
        }
    }
    PostProcess();
}

void CVABlockModelDetector::PostProcess()
{
    // The learning level climbs by step per frame up to min(dwell, 120) x 128. Step is 128 / fps /
    // 8 when 128 / fps is at least 8, so fps 4 gives 4 and fps 25 gives 1.
    const int fps = m_context != nullptr ? std::max(1, m_context->GetFps()) : 1;
    const int step = 128 / fps >= 8 ? (128 / fps) / 8 : 1;
    if (m_learningLevel < std::min(m_dwell, 120) * 128) {
        m_learningLevel += step;
    }
    const BYTE* current = CurrentLuma();
    BYTE* reference = m_reference->GetBuffer();
    if (current == nullptr || reference == nullptr) {
        return;
    }
    const int b = m_grid.GetBlockSize();
    for (int i = 0; i < m_grid.GetBlockCount(); ++i) {
        if (!m_grid.IsExamined(i)) {
            continue;
        }
        const int offset = m_grid.GetOffset(i);
        BYTE& age = m_ages[static_cast<size_t>(i)];
        // A change against the reference restarts the block's age and refreshes the reference;
        // otherwise the block ages by one.
        if (va_pixel::BlockSad(current + offset, m_width, reference + offset, m_width, b) > m_sensitivity) {
            age = 0;
            CopyBlock(reference + offset, current + offset, m_width, b);
        } else {
            ++age;
        }
        // A block that has been still for fps frames in a row is learned and its age restarts, so
        // a still block is learned once every fps frames.
        if (age == static_cast<BYTE>(fps)) {
            Learn(i);
            age = 0;
        }
    }
}

// Moves candidate k forward to the first earlier position that holds a smaller weight and shifts
// the ones between back by one. With weights 500, 300, 100 and k = 2 raised to 400, the table
// becomes 500, 400, 300. Equal weights stay ahead of it.
void CVABlockModelDetector::MoveUp(int block, int k)
{
    Candidate* table = &m_candidates[static_cast<size_t>(block) * kCandidates];
    const Candidate entry = table[k];
    int target = k;
    for (int q = 0; q < k; ++q) {
        if (table[q].weight < entry.weight) {
            target = q;
            break;
        }
    }
    for (int q = k; q > target; --q) {
        table[q] = table[q - 1];
    }
    table[target] = entry;
}

// Compares the block with its non-zero candidates in table order. The first one within the
// sensitivity gains 128, all weights are rescaled to sum 60000, and it moves up: weights 59000 and
// 1000 with the second matched become 58874 and 1125.
void CVABlockModelDetector::Learn(int block)
{
    const BYTE* current = CurrentLuma();
    if (current == nullptr || block < 0 || block >= m_grid.GetBlockCount()) {
        return;
    }
    const int b = m_grid.GetBlockSize();
    const BYTE* source = current + m_grid.GetOffset(block);
    Candidate* table = &m_candidates[static_cast<size_t>(block) * kCandidates];
    int lastNonZero = -1;
    for (int k = 0; k < kCandidates; ++k) {
        if (table[k].weight == 0) {
            continue;
        }
        lastNonZero = k;
        // The current block has row step m_width; the packed candidate has row step b.
        if (va_pixel::BlockSad(source, m_width, table[k].block, b, b) <= m_sensitivity) {
            table[k].weight += 128;
            long long sum = 0;
            for (int j = 0; j < kCandidates; ++j) {
                sum += table[j].weight;
            }
            for (int j = 0; j < kCandidates && sum > 0; ++j) {
                table[j].weight = static_cast<int>(static_cast<long long>(table[j].weight) * 60000 / sum);
            }
            MoveUp(block, k);
            return;
        }
    }
    // No candidate matched, so the block goes into the slot after the last non-zero one, or over
    // the last slot when all are in use, with weight 128, and moves up into order. The table is
    // not rescaled on this path.
    const int k = std::min(lastNonZero + 1, kCandidates - 1);
    for (int y = 0; y < b; ++y) {
        std::memcpy(table[k].block + static_cast<ptrdiff_t>(y) * b,
                    source + static_cast<ptrdiff_t>(y) * m_width, static_cast<size_t>(b));
    }
    table[k].weight = 128;
    MoveUp(block, k);
}

// Smallest SAD between the current block and the leading candidates whose weight is above the
// learning level. The loop stops at the first candidate that is not, and kNoDistance comes back
// when none qualifies or the block or picture is not usable.
int CVABlockModelDetector::GetMinDistance(int block) const
{
    const BYTE* current = CurrentLuma();
    if (current == nullptr || block < 0 || block >= m_grid.GetBlockCount()) {
        return kNoDistance;
    }
    const int b = m_grid.GetBlockSize();
    const BYTE* source = current + m_grid.GetOffset(block);
    const Candidate* table = &m_candidates[static_cast<size_t>(block) * kCandidates];
    int best = kNoDistance;
    for (int k = 0; k < kCandidates && table[k].weight > m_learningLevel; ++k) {
        best = std::min(best, va_pixel::BlockSad(table[k].block, b, source, m_width, b));
    }
    return best;
}

// --- CVAMaskDetector ------------------------------------------------------------------------------

CVAMaskDetector::CVAMaskDetector(CVAContext* context) : CVABlockChangeDetector(context) {}

CVAMaskDetector::~CVAMaskDetector() = default;

// A supplied mask is only borrowed, and an owned output other than it is freed. Passing null makes
// OutputBuffer create an owned one on its next call.
void CVAMaskDetector::SetOutput(CVAImage* mask)
{
    if (mask != m_ownedOutput.get()) {
        m_ownedOutput.reset();
    }
    m_output = mask;
}

// Returns null when the output has no buffer or its size differs from the detector's, so a
// mismatched mask is never written.
BYTE* CVAMaskDetector::OutputBuffer()
{
    if (m_output == nullptr) {
        m_ownedOutput = std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, BYTE(0));
        m_output = m_ownedOutput.get();
    }
    if (m_output->GetBuffer() == nullptr || m_output->GetWidth() != m_width ||
        m_output->GetHeight() != m_height) {
        return nullptr;
    }
    return m_output->GetBuffer();
}

// --- CVAPixelModeDetector -------------------------------------------------------------------------

namespace {

using PixelMode = CVAPixelModeDetector::Mode;

// Moves mode k up past every earlier mode whose weight is not larger; returns its new index.
inline int MoveModeUp(PixelMode* modes, int k)
{
    const PixelMode mode = modes[k];
    int target = k;
    // Unlike MoveUp of the block model, a mode moves past others of equal weight.
    while (target > 0 && modes[target - 1].weight <= mode.weight) {
        modes[target] = modes[target - 1];
        --target;
    }
    modes[target] = mode;
    return target;
}

// The classification alone (0 background, 255 foreground) of a pixel outside the update window:
// the nearest mode so far decides while the modes passed hold less than 54000.
inline BYTE ClassifyPixel(const PixelMode* modes, int n, int v)
{
    int nearestDistance = 256;
    uint32_t passed = 0;
    for (int k = 0; k < n; ++k) {
        const int distance = std::abs(static_cast<int>(modes[k].mean) - v);
        if (distance < nearestDistance) {
            nearestDistance = distance;
            if (passed < 54000 && distance < modes[k].tolerance) {
                return 0;
            }
        }
        passed += modes[k].weight;
    }
    return 255;
}

// The weight's share of a rate, weight x rate / 60000 computed in 64 bits: weight 30000 and rate
// 15 give 7 (7.5 rounded down).
inline uint32_t ScaledShare(uint32_t weight, int rate)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(weight) * static_cast<uint32_t>(rate) / 60000u);
}

} // namespace

CVAPixelModeDetector::CVAPixelModeDetector(CVAContext* context) : CVAMaskDetector(context)
{
    // Tolerance bounds come from the low byte T of the subtraction threshold: the minimum is 3T/4
    // when T is below 44, else 32; the maximum is 9T/4 while 9T is below 260, else 64. T = 20
    // gives 15 and 45; T = 40 gives 30 and 64.
    const int t = m_config != nullptr ? (m_config->m_subtractionThreshold & 0xFF) : 0;
    m_toleranceMin = t < 44 ? 3 * t / 4 : 32;
    m_toleranceMax = 9 * t < 260 ? 9 * t / 4 : 64;
    m_toleranceBase = t;
    // Starting at the full weight makes UpdateRates begin with the fast early rate.
    m_rate = kWeightOne;
    m_rateComplement = 0;
    m_modes.assign(static_cast<size_t>(m_lumaSize) * kModes, Mode{0, 0, 0, 0});
    m_counts.assign(static_cast<size_t>(m_lumaSize), 0);
    // The first update window covers every pixel, so the first frame seeds all of them.
    m_windowStart = 0;
    m_windowEnd = m_lumaSize;
}

CVAPixelModeDetector::~CVAPixelModeDetector() = default;

// The target rate is kWeightOne / fps / 8 / 20, which is 15 at fps 25. While the rate is above it,
// the rate follows kWeightOne over the processed frame count, so frame 10 learns at 6000; once it
// has fallen to the target it tracks the target.
void CVAPixelModeDetector::UpdateRates()
{
    const int fps = m_context != nullptr ? std::max(1, m_context->GetFps()) : 1;
    const int processed = m_context != nullptr ? m_context->GetProcessedFrames() : 0;
    m_targetRate = ((kWeightOne / fps) >> 3) / 20;
    if (m_rate > m_targetRate) {
        m_rate = std::max(1, kWeightOne / std::max(1, processed));
    } else {
        m_rate = m_targetRate;
    }
    m_rateComplement = kWeightOne - m_rate;
}

// Classifies v against the pixel's modes, heaviest first, and adapts them when update is set. The
// result is the classification from before the update, and count is written back with the new
// number of modes.
BYTE CVAPixelModeDetector::ProcessPixel(Mode* modes, BYTE& count, int v, bool update) const
{
    int n = count;
    // Classification: the nearest mode so far decides, while the modes passed hold less than 54000.
    int nearest = -1;
    int nearestDistance = 256;
    uint32_t passed = 0;
    BYTE result = 255;
    for (int k = 0; k < n; ++k) {
        const int distance = std::abs(static_cast<int>(modes[k].mean) - v);
        if (distance < nearestDistance) {
            nearest = k;
            nearestDistance = distance;
            // With weights 40000, 15000, 5000 the third mode is reached with 55000 already passed,
            // so it cannot make the pixel background even when v is within its tolerance.
            if (passed < 54000 && distance < modes[k].tolerance) {
                result = 0;
                break;
            }
        }
        passed += modes[k].weight;
    }
    if (!update) {
        return result;
    }

    const int rate = m_rate;
    bool matched = false;
    for (int k = 0; k < n; ++k) {
        Mode& mode = modes[k];
        const int tolerance = mode.tolerance;
        // With a free slot only two thirds of the tolerance counts as a match, so a new mode
        // starts more readily; with every slot taken the full tolerance is allowed.
        const int limit = n < kModes ? 2 * tolerance / 3 : tolerance;
        const uint32_t decay = std::max<uint32_t>(1, ScaledShare(mode.weight, rate));
        // The nearest mode, if close enough, gains the rate minus its decay; every other mode
        // loses its decay, which is at least 1.
        if (k == nearest && nearestDistance < limit) {
            matched = true;
            mode.weight = mode.weight - decay + static_cast<uint32_t>(rate);
            // Drift counts frames on which v lies below the mean (+) or above it (-), and moves
            // back toward 0 when v equals the mean. Once it passes ±5 the mean steps one toward v
            // and the drift restarts.
            if (mode.mean > v) {
                ++mode.drift;
            } else if (mode.mean < v) {
                --mode.drift;
            } else if (mode.drift > 0) {
                --mode.drift;
            } else if (mode.drift < 0) {
                ++mode.drift;
            }
            if (mode.drift > 5) {
                --mode.mean;
                mode.drift = 0;
            } else if (mode.drift < -5) {
                ++mode.mean;
                mode.drift = 0;
            }
            // The tolerance widens by 1 on a match beyond two thirds of it and narrows by 1 on a
            // match within a third, and stays inside the configured bounds.
            int newTolerance = tolerance;
            if (nearestDistance > 2 * tolerance / 3) {
                ++newTolerance;
            } else if (nearestDistance < tolerance / 3) {
                --newTolerance;
            }
            newTolerance = std::max(m_toleranceMin, std::min(m_toleranceMax, newTolerance));
            mode.tolerance = static_cast<BYTE>(std::clamp(newTolerance, 0, 255));
            // Modes before k have already been handled, so shifting them back one place does not
            // make the loop visit any of them again.
            MoveModeUp(modes, k);
        } else if (mode.weight <= decay) {
            // The mode fades out with every weaker one after it.
            for (int j = k; j < n; ++j) {
                modes[j] = Mode{0, 0, 0, 0};
            }
            n = k;
            break;
        } else {
            mode.weight -= decay;
        }
    }

    if (n > 1) {
        // Modes closer than a third of the first one's tolerance become one.
        for (int i = 0; i < n; ++i) {
            for (int j = i + 1; j < n;) {
                if (std::abs(static_cast<int>(modes[i].mean) - static_cast<int>(modes[j].mean)) <=
                    modes[i].tolerance / 3) {
                    // Means 100 and 104 with a first tolerance of 15 (a third is 5) merge into
                    // 102, which holds both weights. The merged mode moves up and i continues from
                    // its new index.
                    modes[i].mean = static_cast<BYTE>((modes[i].mean + modes[j].mean) / 2);
                    modes[i].weight += modes[j].weight;
                    for (int q = j; q + 1 < n; ++q) {
                        modes[q] = modes[q + 1];
                    }
                    modes[n - 1] = Mode{0, 0, 0, 0};
                    --n;
                    i = MoveModeUp(modes, i);
                } else {
                    ++j;
                }
            }
        }
    }
    // After decay, gain and merging, the weights are rescaled to sum kWeightOne; truncation can
    // leave the sum slightly short.
    uint64_t sum = 0;
    for (int k = 0; k < n; ++k) {
        sum += modes[k].weight;
    }
    // A sum of exactly 60000 leaves every weight as it is.
    if (sum > 0 && sum != static_cast<uint64_t>(kWeightOne)) {
        // Past the first frames every weight is below 71583, so w x 60000 fits 32 bits and the
        // faster 32-bit division gives the same quotient.
        constexpr uint32_t kNarrow = 0xFFFFFFFFu / static_cast<uint32_t>(kWeightOne);
        bool narrow = true;
        for (int k = 0; k < n; ++k) {
            narrow = narrow && modes[k].weight <= kNarrow;
        }
        for (int k = 0; k < n; ++k) {
            modes[k].weight =
                narrow ? modes[k].weight * static_cast<uint32_t>(kWeightOne) / static_cast<uint32_t>(sum)
                       : static_cast<uint32_t>(static_cast<uint64_t>(modes[k].weight) * kWeightOne / sum);
        }
    }
    // No mode matched, so a new one starts at v: it is added when a slot is free and otherwise
    // written over the last slot. The other modes are scaled by the rate complement (at least 1),
    // and the new one gets the rate, or all of kWeightOne when it is the only mode.
    if (!matched) {
        if (n < kModes) {
            ++n;
        }
        const int last = n - 1;
        for (int k = 0; k < last; ++k) {
            modes[k].weight = std::max<uint32_t>(1, ScaledShare(modes[k].weight, m_rateComplement));
        }
        modes[last].weight = n == 1 ? static_cast<uint32_t>(kWeightOne) : static_cast<uint32_t>(rate);
        modes[last].mean = static_cast<BYTE>(v);
        // 3T / 2 exceeds a byte from T = 171 on: it stays at the widest tolerance instead.
        modes[last].tolerance = static_cast<BYTE>(std::min(255, 3 * m_toleranceBase / 2));
        modes[last].drift = 0;
        MoveModeUp(modes, last);
    }
    count = static_cast<BYTE>(n);
    return result;
}

void CVAPixelModeDetector::Process()
{
    UpdateRates();
    const BYTE* luma = CurrentLuma();
    if (luma != nullptr && m_lumaSize > 0) {
        BYTE* out = OutputBuffer();
        // The mask stays 0 while the processed frame count is at most 5, and for any pixel that
        // had no modes before this frame.
        const bool classify = m_context != nullptr && m_context->GetProcessedFrames() > 5;
        Mode* modes = m_modes.data();
        BYTE* counts = m_counts.data();
        // Pixels before, inside and after the update window.
        const int ranges[4] = {0, m_windowStart, m_windowEnd, m_lumaSize};
        for (int part = 0; part < 3; ++part) {
            const bool update = part == 1;
            for (int p = ranges[part]; p < ranges[part + 1]; ++p) {
                const bool known = counts[p] > 0;
                const BYTE result =
                    ProcessPixel(modes + static_cast<size_t>(p) * kModes, counts[p], luma[p], update);
                if (out != nullptr) {
                    out[p] = classify && known ? result : 0;
                }
            }
        }
        // When the pixel count divides by 4, the window moves a quarter per frame and wraps: after
        // the first full pass it covers the second quarter, then the third, fourth and first, so
        // each pixel is updated every fourth frame (quarters of 19200 at 320 x 240). Otherwise the
        // window stays the whole picture.
        if (m_lumaSize % 4 == 0) {
            const int quarter = m_lumaSize / 4;
            m_windowStart += quarter;
            if (m_windowStart >= m_lumaSize) {
                m_windowStart = 0;
            }
            m_windowEnd = m_windowStart + quarter;
        }
    }
    PostProcess();
}

// --- CVAGaussianForegroundDetector ----------------------------------------------------------------

CVAGaussianForegroundDetector::CVAGaussianForegroundDetector(CVAContext* context) : CVAMaskDetector(context)
{
    const VAGaussianModelParams& p = m_params; // all 0: the defaults below
    // Defaults are 200 learning frames, 3 modes (at most 4, the fixed stride per pixel), a
    // background share of 0.7, a match within 2.5 sigma, an initial sigma of 15 (variance 225), a
    // minimum sigma of 4 (variance 16) and an initial weight of 0.05.
    m_learningFrames = p.learningFrames > 0 ? p.learningFrames : 200;
    m_maxModes = p.modes > 0 ? std::min(p.modes, 4) : 3;
    m_backgroundShare = (p.backgroundPercent > 0 ? std::min(p.backgroundPercent, 100) : 70) / 100.0f;
    m_matchSigmas = (p.matchSigmaTenths > 0 ? p.matchSigmaTenths : 25) / 10.0f;
    const float initialSigma = static_cast<float>(p.initialSigma > 0 ? p.initialSigma : 15);
    const float minimumSigma = static_cast<float>(p.minimumSigma > 0 ? p.minimumSigma : 4);
    m_initialVariance = initialSigma * initialSigma;
    m_minimumVariance = minimumSigma * minimumSigma;
    m_initialWeight = (p.initialWeightPercent > 0 ? std::min(p.initialWeightPercent, 100) : 5) / 100.0f;
    const BYTE* luma = CurrentLuma();
    // Without a usable picture the model stays empty with a frame count of 0, so the first Process
    // seeds it instead.
    MakeWorkPicture(luma);
    Init(luma);
}

CVAGaussianForegroundDetector::~CVAGaussianForegroundDetector() = default;

// Gives each pixel one mode of weight 1 at its luma with the initial variance. A null picture
// leaves every pixel without modes and the frame count at 0.
void CVAGaussianForegroundDetector::Init(const BYTE* luma)
{
    m_gaussians.assign(static_cast<size_t>(m_lumaSize) * 4, Gaussian{0.0f, 0.0f, 0.0f});
    m_counts.assign(static_cast<size_t>(m_lumaSize), 0);
    m_frames = 0;
    if (luma == nullptr) {
        return;
    }
    for (int p = 0; p < m_lumaSize; ++p) {
        m_gaussians[static_cast<size_t>(p) * 4] =
            Gaussian{1.0f, static_cast<float>(luma[p]), m_initialVariance};
        m_counts[static_cast<size_t>(p)] = 1;
    }
    m_frames = 1;
}

void CVAGaussianForegroundDetector::Process()
{
    BYTE* out = OutputBuffer();
    const BYTE* luma = CurrentLuma();
    if (luma == nullptr) {
        return;
    }
    // The seeding frame outputs an all-0 mask.
    if (m_frames == 0) {
        Init(luma);
        if (out != nullptr) {
            std::memset(out, 0, static_cast<size_t>(m_lumaSize));
        }
        return;
    }
    ++m_frames;
    // The learning rate is 1 over the frame count, with the count capped at learningFrames: frame
    // 2 gives 0.5, and frame 200 and later give 0.005.
    const float alpha = 1.0f / static_cast<float>(std::min(m_frames, m_learningFrames));
    const float match2 = m_matchSigmas * m_matchSigmas;
    BYTE* work = m_workPicture != nullptr ? m_workPicture->GetBuffer() : nullptr;
    for (int p = 0; p < m_lumaSize; ++p) {
        Gaussian* g = &m_gaussians[static_cast<size_t>(p) * 4];
        int n = m_counts[static_cast<size_t>(p)];
        const float v = luma[p];
        int matched = -1;
        // Modes are kept in descending weight, so the first one within matchSigmas standard
        // deviations wins: with variance 225 (sigma 15) and 2.5 sigmas, a value within 37.5 of the
        // mean matches.
        for (int k = 0; k < n; ++k) {
            const float d = v - g[k].mean;
            if (d * d < match2 * g[k].variance) {
                matched = k;
                break;
            }
        }
        // Whether the matched mode lies among the strongest modes that make up the background.
        bool background = false;
        // Weights are summed in order until the share passes backgroundShare, and the matched mode
        // is background if it is reached before that. With weights 0.6, 0.3, 0.1 and a share of
        // 0.7, mode 1 is background (0.6 before it) and mode 2 is not (0.9 before it).
        if (matched >= 0) {
            float share = 0.0f;
            for (int k = 0; k <= matched; ++k) {
                if (k == matched) {
                    background = true;
                }
                share += g[k].weight;
                if (share > m_backgroundShare) {
                    break;
                }
            }
        }
        float total = 0.0f;
        for (int k = 0; k < n; ++k) {
            // Every weight decays by 1 - alpha and the matched mode gains alpha. The common factor
            // keeps the unmatched modes in order, so only the moved mode needs re-sorting below.
            g[k].weight = (1.0f - alpha) * g[k].weight + (k == matched ? alpha : 0.0f);
            total += g[k].weight;
        }
        int moved;
        if (matched >= 0) {
            Gaussian& m = g[matched];
            // The matched mode's mean and variance move by alpha over its weight, capped at 1, and
            // the variance never drops below the minimum.
            const float rho = std::min(1.0f, alpha / std::max(m.weight, 1e-6f));
            const float d = v - m.mean;
            m.mean += rho * d;
            m.variance = std::max(m_minimumVariance, m.variance + rho * (d * d - m.variance));
            moved = matched;
        } else {
            // Without a match, a new mode at v is added while there are fewer than maxModes, and
            // otherwise replaces the last one. It gets the initial weight and variance, or weight
            // 1 when it is the only mode.
            if (n < m_maxModes) {
                ++n;
            } else {
                total -= g[n - 1].weight;
            }
            g[n - 1] = Gaussian{n == 1 ? 1.0f : m_initialWeight, v, m_initialVariance};
            total += g[n - 1].weight;
            moved = n - 1;
        }
        // The weights are renormalised to sum 1.
        if (total > 0.0f) {
            for (int k = 0; k < n; ++k) {
                g[k].weight /= total;
            }
        }
        const Gaussian mode = g[moved];
        // The moved mode bubbles forward past lighter ones so the weights stay in descending
        // order.
        while (moved > 0 && g[moved - 1].weight < mode.weight) {
            g[moved] = g[moved - 1];
            --moved;
        }
        g[moved] = mode;
        m_counts[static_cast<size_t>(p)] = static_cast<BYTE>(n);
        if (out != nullptr) {
            out[p] = background ? 0 : 255;
        }
        if (work != nullptr) {
            // The work picture shows each pixel's strongest mean, rounded, which gives a picture
            // of the modelled background.
            work[p] = static_cast<BYTE>(std::clamp(static_cast<int>(g[0].mean + 0.5f), 0, 255));
        }
    }
}

// --- CVAHistogramForegroundDetector ---------------------------------------------------------------

CVAHistogramForegroundDetector::CVAHistogramForegroundDetector(CVAContext* context) : CVAMaskDetector(context)
{
    const VAHistogramModelParams& p = m_params; // all 0: the defaults below
    // Defaults are foreground below 5 percent, 1 neighbour bin on each side, halving at 250 counts
    // (kept within 2 to 255 so a bin fits a byte) and 5 warm-up frames.
    m_foregroundPercent = p.foregroundPercent > 0 ? std::min(p.foregroundPercent, 100) : 5;
    m_neighbourBins = p.neighbourBins > 0 ? std::min(p.neighbourBins, kBins) : 1;
    m_decayCount = p.decayCount > 0 ? std::clamp(p.decayCount, 2, 255) : 250;
    m_warmUpFrames = p.warmUpFrames > 0 ? p.warmUpFrames : 5;
    m_histograms.assign(static_cast<size_t>(m_lumaSize) * kBins, 0);
    m_totals.assign(static_cast<size_t>(m_lumaSize), 0);
    const BYTE* luma = CurrentLuma();
    if (luma != nullptr) {
        // The first usable picture is counted into the histograms at once.
        UpdateModel(luma);
    }
    MakeWorkPicture(luma);
}

CVAHistogramForegroundDetector::~CVAHistogramForegroundDetector() = default;

// A pixel is foreground (255) when its bin plus m_neighbourBins bins on each side hold less than
// m_foregroundPercent of its total count: with a total of 200 and 5 percent, 8 nearby counts give
// 800 < 1000, so 255. Pixels stay 0 during warm-up and while their histogram is empty.
void CVAHistogramForegroundDetector::DetectForeground(const BYTE* picture, BYTE* mask) const
{
    for (int p = 0; p < m_lumaSize; ++p) {
        const int total = m_totals[static_cast<size_t>(p)];
        if (m_frames < m_warmUpFrames || total == 0) {
            mask[p] = 0;
            continue;
        }
        const BYTE* bins = &m_histograms[static_cast<size_t>(p) * kBins];
        const int bin = picture[p] * kBins / 256;
        int near = 0;
        for (int b = std::max(0, bin - m_neighbourBins); b <= std::min(kBins - 1, bin + m_neighbourBins);
             ++b) {
            near += bins[b];
        }
        mask[p] = near * 100 < total * m_foregroundPercent ? 255 : 0;
    }
}

// Counts each pixel's bin. When a bin reaches m_decayCount, every bin of that pixel is halved and
// the total recounted, so counts stay within a byte and old frames fade: a bin at 250 becomes 125.
void CVAHistogramForegroundDetector::UpdateModel(const BYTE* picture)
{
    for (int p = 0; p < m_lumaSize; ++p) {
        BYTE* bins = &m_histograms[static_cast<size_t>(p) * kBins];
        const int bin = picture[p] * kBins / 256;
        if (++bins[bin] >= m_decayCount) {
            int total = 0;
            for (int b = 0; b < kBins; ++b) {
                bins[b] = static_cast<BYTE>(bins[b] / 2);
                total += bins[b];
            }
            m_totals[static_cast<size_t>(p)] = static_cast<uint16_t>(total);
        } else {
            ++m_totals[static_cast<size_t>(p)];
        }
    }
    ++m_frames;
}

void CVAHistogramForegroundDetector::Process()
{
    BYTE* out = OutputBuffer();
    const BYTE* luma = CurrentLuma();
    BYTE* work = m_workPicture != nullptr ? m_workPicture->GetBuffer() : nullptr;
    if (luma == nullptr || work == nullptr) {
        return;
    }
    // The frame is copied into the work picture, tested against the model built from earlier
    // frames, and then added to it; the model is updated even without an output mask.
    std::memcpy(work, luma, static_cast<size_t>(m_lumaSize));
    if (out != nullptr) {
        DetectForeground(work, out);
    }
    UpdateModel(work);
}
