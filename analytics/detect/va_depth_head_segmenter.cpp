/*
 * Turns each depth frame into a mask of head marks. ProcessDepth writes 255 minus the distance in
 * centimetres into the depth mask. FindHeads then keeps the height band, labels 8-connected
 * regions, trims each region to its top 4 cm and marks the regions of head size. The shared-image
 * overload copies the samples into m_samples and passes them to the array overload, and every path
 * ends in FinishFrame, including a rejected frame.
 */
#include "analytics/detect/va_depth_head_segmenter.h"

#include "analytics/model/va_config.h"
#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "core/shared_image.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>

CVADepthHeadSegmenter::CVADepthHeadSegmenter(CVAContext* context)
    : CVASegmenter(context),
      m_depthMask(std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height, BYTE(0)))
{
    // The head size bounds follow the sensor height: at 250 cm the minimum is (390 - 250) / 4 = 35
    // and the maximum 2 x 35 + 10 = 80; at 390 cm or more the minimum is 0.
    m_sensorHeight = m_config != nullptr ? m_config->m_sensorHeight : 0;
    m_minimumHead = m_sensorHeight < 390 ? (390 - m_sensorHeight) / 4 : 0;
    m_maximumHead = 2 * m_minimumHead + 10;
}

CVADepthHeadSegmenter::~CVADepthHeadSegmenter() = default;

void CVADepthHeadSegmenter::ProcessDepth(const WORD* samples, int sampleCount)
{
    BYTE* mask = m_depthMask->GetBuffer();
    if (samples == nullptr || mask == nullptr || sampleCount < m_lumaSize) {
        FinishFrame();
        return;
    }
    // The sensor's depth picture is 40 samples ahead of its colour picture.
    for (int k = 0; k + 40 < m_lumaSize; ++k) {
        // Shifting by 3 gives millimetres and dividing by 10 gives centimetres; a distance of 255
        // cm or more gives 0, the same value as a missing sample.
        const int d = samples[k + 40] >> 3;
        mask[k] = d == 0 ? 0 : static_cast<BYTE>(255 - std::min(255, d / 10));
    }
    m_labels.assign(static_cast<size_t>(m_lumaSize), 0);
    FindHeads(m_labels.data(), m_depthMask.get());
    FinishFrame();
}

void CVADepthHeadSegmenter::ProcessDepth(CSharedImage* depth)
{
    BYTE* bits = depth != nullptr ? depth->GetBits() : nullptr;
    if (bits == nullptr) {
        ProcessDepth(nullptr, 0);
        return;
    }
    // A picture holding fewer than W x H samples leaves count below m_lumaSize, so the array
    // overload leaves the mask alone for this frame.
    const size_t count = std::min(depth->GetSize() / sizeof(WORD), static_cast<size_t>(m_lumaSize));
    m_samples.resize(count);
    std::memcpy(m_samples.data(), bits, count * sizeof(WORD));
    ProcessDepth(m_samples.data(), static_cast<int>(count));
}

BOOL CVADepthHeadSegmenter::FindHeads(BYTE* labels, CVAImage* maskImage) const
{
    BYTE* mask = maskImage != nullptr ? maskImage->GetBuffer() : nullptr;
    const int w = maskImage != nullptr ? maskImage->GetWidth() : 0;
    const int h = maskImage != nullptr ? maskImage->GetHeight() : 0;
    if (mask == nullptr || labels == nullptr || w < 3 || h < 3) {
        return FALSE;
    }
    const int size = w * h;
    // 1. Keep the points between 130 cm and 250 cm above the floor; the border is cleared.
    const int low = 385 - m_sensorHeight;
    // With value = 255 - distance, a point's height is value + sensor height - 255; for a sensor
    // at 300 cm the band is 85 .. 205.
    const int high = 505 - m_sensorHeight;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            BYTE& value = mask[y * w + x];
            // Clearing the border lets step 2 read the upper and left neighbours without bounds
            // checks.
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || value < low || value > high) {
                value = 0;
            } else if (value == 255) {
                // The value 255 is kept free for the head marks, which step 5 tells apart by that
                // value alone.
                value = 254;
            }
        }
    }

    // 2. 8-connected labels in raster order; joined labels stay 1 .. count.
    std::memset(labels, 0, static_cast<size_t>(size));
    int count = 0;
    // Renames drop to keep in labels[0 .. upTo] and shifts every higher label down by one, so the
    // labels stay 1 .. count with no gaps and fit a byte.
    auto join = [&](int a, int b, int upTo) {
        const int keep = std::min(a, b);
        const int drop = std::max(a, b);
        for (int i = 0; i <= upTo; ++i) {
            if (labels[i] == drop) {
                labels[i] = static_cast<BYTE>(keep);
            } else if (labels[i] > drop) {
                --labels[i];
            }
        }
        --count;
    };
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const int i = y * w + x;
            if (mask[i] == 0) {
                continue;
            }
            // Upper, upper-left and left touch one another, so any of them that are set already
            // share a label; only upper-right can belong to a separate region, which is why it is
            // the one joined with the others.
            const int upperRight = labels[i - w + 1];
            const int upper = labels[i - w];
            const int upperLeft = labels[i - w - 1];
            const int left = labels[i - 1];
            if (upperRight != 0) {
                labels[i] = static_cast<BYTE>(upperRight);
                if (left != 0 && left != labels[i]) {
                    join(left, labels[i], i);
                }
                const int here = labels[i];
                // Both values are read again because the first join may have renumbered the
                // labels.
                const int upperLeftNow = labels[i - w - 1];
                if (upperLeftNow != 0 && upperLeftNow != here) {
                    join(upperLeftNow, here, i);
                }
            } else if (upper != 0) {
                labels[i] = static_cast<BYTE>(upper);
            } else if (upperLeft != 0) {
                labels[i] = static_cast<BYTE>(upperLeft);
            } else if (left != 0) {
                labels[i] = static_cast<BYTE>(left);
            } else {
                // Labels are stored in bytes, so a 256th region ends the frame with FALSE.
                if (count + 1 > kMaxLabels) {
                    return FALSE;
                }
                labels[i] = static_cast<BYTE>(++count);
            }
        }
    }

    // 3. Each region's nearest point; points more than 4 below it are dropped.
    std::array<int, kMaxLabels + 1> highest{};
    for (int i = 0; i < size; ++i) {
        if (labels[i] != 0) {
            highest[labels[i]] = std::max(highest[labels[i]], static_cast<int>(mask[i]));
        }
    }
    struct Region {
        int pixels = 0;
        int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    };
    std::array<Region, kMaxLabels + 1> regions{};
    for (int i = 0; i < size; ++i) {
        const int label = labels[i];
        if (label == 0) {
            continue;
        }
        // Keeps only the points within 4 cm of the region's nearest point, its top; the box and
        // the pixel count are taken over those points alone.
        if (mask[i] + 4 < highest[label]) {
            mask[i] = 0;
            continue;
        }
        Region& region = regions[label];
        const int x = i % w;
        const int y = i / w;
        ++region.pixels;
        region.left = std::min(region.left, x);
        region.right = std::max(region.right, x);
        region.top = std::min(region.top, y);
        region.bottom = std::max(region.bottom, y);
    }

    // 4. A region of head size gets 255 at its box centre.
    const int m = m_minimumHead;
    const int big = m_maximumHead;
    for (int label = 1; label <= count; ++label) {
        const Region& region = regions[label];
        if (region.pixels == 0) {
            continue;
        }
        const int boxWidth = region.right - region.left;
        const int boxHeight = region.bottom - region.top;
        // For m = 35 and big = 80 a region needs 1226 .. 6400 kept points, a box under 80 on each
        // side, and sides that differ by less than 40.
        if (region.pixels > m * m && region.pixels <= big * big && boxWidth > 0 && boxHeight > 0 &&
            boxWidth < big && boxHeight < big && std::abs(boxWidth - boxHeight) < big / 2) {
            mask[(region.top + boxHeight / 2) * w + region.left + boxWidth / 2] = 255;
        }
    }

    // 5. Only the head marks stay.
    for (int i = 0; i < size; ++i) {
        if (mask[i] != 255) {
            mask[i] = 0;
        }
    }
    return TRUE;
}
