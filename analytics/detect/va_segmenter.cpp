/*
 * Shared base of the segmenters. Derived classes use CurrentImage or CurrentLuma to get only
 * context pictures of their own W x H, write the output mask in Process and end with FinishFrame.
 * FinishFrame runs the light-change test on that mask and may empty it. SetDwell and the light
 * change both go through the virtual Relearn, and MakeMaskedPicture combines the output mask with
 * the current YV12 picture for display.
 */
#include "analytics/detect/va_segmenter.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_light_change_detector.h"

namespace {

// A picture the segmenter may read W x H luma bytes of.
CVAImage* MatchingPicture(CVAImage* image, int width, int height)
{
    if (image == nullptr || image->GetBuffer() == nullptr || image->GetWidth() != width ||
        image->GetHeight() != height) {
        return nullptr;
    }
    return image;
}

} // namespace

CVASegmenter::CVASegmenter(CVAContext* context)
    : CVAComponent(context),
      m_outputMask(std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, BYTE(0))),
      m_lightChange(std::make_unique<CVALightChangeDetector>(
          m_config != nullptr ? m_config->m_lightChangeThreshold : 0))
{
}

CVASegmenter::~CVASegmenter() = default;

void CVASegmenter::SetDwell(int dwell)
{
    m_dwell = dwell;
    // A new dwell takes effect only through a relearn of the derived model.
    Relearn();
}

CVAImage* CVASegmenter::CurrentImage() const
{
    return m_context != nullptr ? MatchingPicture(m_context->GetCurrentImage(), m_width, m_height) : nullptr;
}

CVAImage* CVASegmenter::PreviousImage() const
{
    return m_context != nullptr ? MatchingPicture(m_context->GetPreviousImage(), m_width, m_height) : nullptr;
}

const BYTE* CVASegmenter::CurrentLuma() const
{
    const CVAImage* image = CurrentImage();
    return image != nullptr ? image->GetBuffer() : nullptr;
}

const BYTE* CVASegmenter::PreviousLuma() const
{
    const CVAImage* image = PreviousImage();
    return image != nullptr ? image->GetBuffer() : nullptr;
}

void CVASegmenter::FinishFrame()
{
    const LONGLONG now = m_context != nullptr ? m_context->GetFrameTime() : 0;
    if (m_lightChange->Detect(m_outputMask.get())) {
        m_relearnTime = now + kRelearnDelay;
        // A further light change during the quiet time pushes both times forward again, so the
        // masks stay empty until 4 s after the last one.
        m_quietUntil = m_relearnTime + kQuietTime;
    }
    if (m_relearnTime > now) {
        Relearn();
        m_relearnTime = 0;
    }
    if (m_quietUntil > now) {
        m_outputMask->Fill(0);
    }
}

void CVASegmenter::SetMaskedPicture(BOOL on)
{
    m_maskedPictureOn = on ? 1 : 0;
    if (!on) {
        m_maskedPicture.reset();
    } else if (m_maskedPicture == nullptr) {
        m_maskedPicture = std::make_unique<CVAImage>(CVAImage::FormatYV12, m_width, m_height, BYTE(0));
    }
}

CVAImage* CVASegmenter::MakeMaskedPicture()
{
    if (m_maskedPicture == nullptr) {
        return nullptr;
    }
    const CVAImage* current = CurrentImage();
    const BYTE* mask = m_outputMask->GetBuffer();
    BYTE* out = m_maskedPicture->GetBuffer();
    if (current == nullptr || current->GetFormat() != CVAImage::FormatYV12 || mask == nullptr ||
        out == nullptr) {
        // Without a readable YV12 current picture, the masked picture keeps its previous content.
        return m_maskedPicture.get();
    }
    const BYTE* in = current->GetBuffer();
    for (int i = 0; i < m_lumaSize; ++i) {
        out[i] = mask[i] != 0 ? in[i] : 0;
    }
    const int chromaWidth = m_width / 2;
    const int chromaHeight = m_height / 2;
    const BYTE* inU = current->GetUAt(0, 0);
    const BYTE* inV = current->GetVAt(0, 0);
    BYTE* outU = m_maskedPicture->GetUAt(0, 0);
    BYTE* outV = m_maskedPicture->GetVAt(0, 0);
    for (int y = 0; y < chromaHeight; ++y) {
        // Chroma sample (x, y) covers mask rows 2y and 2y + 1 and columns 2x and 2x + 1, so sample
        // (3, 1) reads pixels 6 and 7 of rows 2 and 3. With an odd W or H, the last mask column or
        // row is never read here.
        const BYTE* row0 = mask + static_cast<ptrdiff_t>(2 * y) * m_width;
        const BYTE* row1 = row0 + m_width;
        for (int x = 0; x < chromaWidth; ++x) {
            const int c = y * chromaWidth + x;
            const bool any = (row0[2 * x] | row0[2 * x + 1] | row1[2 * x] | row1[2 * x + 1]) != 0;
            outU[c] = any ? inU[c] : 0;
            outV[c] = any ? inV[c] : 128;
        }
    }
    return m_maskedPicture.get();
}
