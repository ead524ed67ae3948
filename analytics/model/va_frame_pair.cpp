#include "analytics/model/va_frame_pair.h"

#include "analytics/engine/va_kinect_sensor.h"
#include "analytics/model/va_component.h"
#include "analytics/model/va_config.h"
#include "analytics/model/va_image.h"
#include "core/shared_image.h"
#include "decode/video_frame_header.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The analysis side for a scaled source side: truncated, then down to a multiple of 4. A side
// that would vanish keeps up to 4 pixels of the source.
int ScaledSide(double scale, int side)
{
    const int scaled = static_cast<int>(scale * side) / 4 * 4;
    return scaled > 0 ? scaled : std::min(side, 4);
}

} // namespace

CVAFramePair::CVAFramePair() = default;
CVAFramePair::~CVAFramePair() = default;

BOOL CVAFramePair::IsValidSourceSize(int width, int height)
{
    return width >= 1 && width <= CVAImage::MaxWidth && height >= 1 && height <= CVAImage::MaxHeight;
}

void CVAFramePair::ChooseAnalysisSize(int kernelResolution, const BITMAPINFOHEADER* header, int* width,
                                      int* height)
{
    const int sourceWidth = header->biWidth;
    const int sourceHeight = header->biHeight;
    if (GetFieldsPerFrame(header) == 2) {
        // One field per picture: halve the width so that the pixels keep their shape.
        *width = sourceWidth / 2;
        *height = sourceHeight;
        return;
    }
    const double limit = GetAnalysisPixelLimit(kernelResolution);
    const double pixels = static_cast<double>(sourceWidth) * sourceHeight;
    if (pixels > limit) {
        const double scale = std::sqrt(limit / pixels);
        *width = ScaledSide(scale, sourceWidth);
        *height = ScaledSide(scale, sourceHeight);
        return;
    }
    *width = sourceWidth;
    *height = sourceHeight;
}

BOOL CVAFramePair::UpdateSize(int channel, const BITMAPINFOHEADER* header)
{
    if (header == nullptr || !IsValidSourceSize(header->biWidth, header->biHeight)) {
        return FALSE;
    }
    const int kernelResolution = CVAConfig::ReadKernelResolution(channel);
    if (kernelResolution == m_kernelResolution && header->biWidth == m_sourceWidth &&
        header->biHeight == m_sourceHeight) {
        return FALSE;
    }
    m_kernelResolution = kernelResolution;
    m_sourceWidth = header->biWidth;
    m_sourceHeight = header->biHeight;
    ChooseAnalysisSize(kernelResolution, header, &m_analysisWidth, &m_analysisHeight);
    return TRUE;
}

BOOL CVAFramePair::IsDepthPicture(const BITMAPINFOHEADER* header)
{
    return header != nullptr && header->biCompression == kDepthFourCC ? TRUE : FALSE;
}

BOOL CVAFramePair::SetFrame(int channel, CSharedImage*& shared)
{
    BOOL changed = FALSE;
    const BITMAPINFOHEADER* header = shared != nullptr ? shared->GetHeader() : nullptr;
    if (IsDepthPicture(header)) {
        // A depth picture is analysed as its grey picture.
        CSharedImage* grey = DepthToGrey(shared);
        ReleaseSharedImage(shared);
        shared = grey;
        header = shared != nullptr ? shared->GetHeader() : nullptr;
    }
    if (header != nullptr && !IsDepthPicture(header) &&
        IsValidSourceSize(header->biWidth, header->biHeight)) {
        changed = UpdateSize(channel, header);
        // The pictures are remade whenever they are not of the analysis size, also after a size
        // change that UpdateSize reported to a caller of its own.
        if (changed || !HasPicturesOfAnalysisSize()) {
            m_current =
                std::make_unique<CVAImage>(CVAImage::FormatYV12, m_analysisWidth, m_analysisHeight, 128);
            m_previous =
                std::make_unique<CVAImage>(CVAImage::FormatYV12, m_analysisWidth, m_analysisHeight, 128);
            changed = TRUE;
        } else {
            std::swap(m_current, m_previous);
        }
        CopyInto(shared, m_current.get());
        if (changed) {
            m_previous->CopyFrom(*m_current);
        }
    }
    ReleaseSharedImage(shared);
    return changed;
}

BOOL CVAFramePair::HasPicturesOfAnalysisSize() const
{
    for (const CVAImage* image : {m_current.get(), m_previous.get()}) {
        if (image == nullptr || image->GetWidth() != m_analysisWidth ||
            image->GetHeight() != m_analysisHeight) {
            return FALSE;
        }
    }
    return TRUE;
}

void CVAFramePair::CopyInto(CSharedImage* shared, CVAImage* target) const
{
    if (target->GetBuffer() == nullptr) {
        return;
    }
    if (m_analysisWidth == m_sourceWidth && m_analysisHeight == m_sourceHeight) {
        // Bounded by the picture's block: a block shorter than the header claims leaves the rest
        // of the target at 128.
        target->ExchangeWithSharedImage(shared, 0);
        return;
    }
    const BYTE* bits = shared->GetBits();
    if (bits == nullptr) {
        target->Fill(128);
        return;
    }
    const size_t needed =
        static_cast<size_t>(CVAImage::GetSizeFor(CVAImage::FormatYV12, m_sourceWidth, m_sourceHeight));
    const size_t available = shared->GetSize();
    std::vector<BYTE> padded;
    if (available < needed) {
        // Never read past the block: resize from a copy padded with neutral grey.
        padded.assign(needed, 128);
        std::memcpy(padded.data(), bits, available);
        bits = padded.data();
    }
    ResizeYV12(bits, m_sourceWidth, m_sourceHeight, target->GetBuffer(), m_analysisWidth, m_analysisHeight,
               TRUE);
}
