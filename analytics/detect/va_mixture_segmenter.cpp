/*
 * Converts the context's current YV12 picture to B, G, R bytes in the segmenter's own buffer. It
 * feeds those bytes to a floating-point mixture background model, which writes the output mask,
 * and then applies the base's light-change handling.
 */
#include "analytics/detect/va_mixture_segmenter.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "core/heap.h"
#include "decode/picture_utilities.h"

CVAMixtureSegmenter::CVAMixtureSegmenter(CVAContext* context)
    : CVASegmenter(context), m_model(CreateMixtureBackground(m_width, m_height))
{
    if (m_model != nullptr) {
        // The colour buffer is made only when the model exists, and Process needs both before it
        // learns a frame.
        m_colour = static_cast<BYTE*>(MemAllocate(static_cast<size_t>(m_width) * (m_height + 100) * 3, TRUE));
    }
}

CVAMixtureSegmenter::~CVAMixtureSegmenter()
{
    DeleteMixtureBackground(m_model);
    MemFreeAndClear(&m_colour);
}

void CVAMixtureSegmenter::Process()
{
    if (m_model != nullptr && m_context != nullptr) {
        // The rate is updated on every frame, whether or not a picture is learnt. Starting from
        // alpha 1, frame n gets 1/n: 0.5 on frame 2, 0.25 on frame 4.
        m_model->alpha = NextMixtureRate(m_model->alpha, m_context->GetProcessedFrames());
    }
    CVAImage* current = CurrentImage();
    // The conversion reads the chroma planes: only a YV12 picture of the segmenter's size is taken.
    if (m_model != nullptr && m_colour != nullptr && current != nullptr &&
        current->GetFormat() == CVAImage::FormatYV12 && m_outputMask->GetBuffer() != nullptr) {
        ConvertYUV420ToBGR24(m_width, m_height, current->GetBuffer(), m_colour, FALSE);
        UpdateMixtureBackground(m_model.get(), m_colour, m_outputMask->GetBuffer());
    }
    FinishFrame();
}
