/*
 * Turns a depth-segment mask into detections: every byte equal to 255 becomes one object whose box
 * has the expected width and height, centred on that pixel and clamped to the frame. The expected
 * size is read once at construction from the context's detection-size window at (0, 0). It stays 0
 * when there is no context or no window, so every box is zero-sized before clamping.
 */
#include "analytics/track/va_overhead_blob_detector.h"

#include "analytics/model/va_context.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_landscape.h"
#include "analytics/model/va_object.h"
#include "analytics/model/va_object_set.h"
#include "analytics/track/va_track_boxes.h"

#include <memory>

CVAOverheadBlobDetector::CVAOverheadBlobDetector(CVAContext* context) : CVARuleDetectorNode(context)
{
    if (context != nullptr) {
        if (CVADetectSize* size = context->GetDetectSizeAt(0, 0)) {
            m_expectedWidth = size->GetExpectedWidth();
            m_expectedHeight = size->GetExpectedHeight();
        }
    }
}

int CVAOverheadBlobDetector::DetectObjects(CVAImage* mask, CVAObjectSet* objects, int /*copyFlag*/)
{
    if (objects == nullptr) {
        return 0;
    }
    // The set is emptied first, so a missing or short mask leaves it empty rather than holding the
    // previous frame's objects.
    objects->RemoveAll();
    if (mask == nullptr || mask->GetBuffer() == nullptr) {
        return 0;
    }
    const BYTE* pixels = mask->GetBuffer();
    const int width = mask->GetWidth();
    const int height = mask->GetHeight();
    // The buffer must hold width × height bytes, one per pixel with rows packed back to back,
    // because rows are addressed as y × width below.
    if (width <= 0 || height <= 0 ||
        static_cast<long long>(mask->GetSize()) < static_cast<long long>(width) * height) {
        return 0;
    }
    for (int y = 0; y < height; ++y) {
        const BYTE* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int x = 0; x < width; ++x) {
            if (row[x] != 255) {
                continue;
            }
            RECT box;
            // Example: an expected size of 40 × 80 at pixel (100, 50) gives left 80, top 10, right
            // 120, bottom 90.
            box.left = x - m_expectedWidth / 2;
            box.top = y - m_expectedHeight / 2;
            box.right = box.left + m_expectedWidth;
            box.bottom = box.top + m_expectedHeight;
            // A head near the edge gets the part of its box inside the picture.
            box = va_track::ClampedToFrame(box, width, height);
            objects->Append(std::make_unique<CVAObject>(m_context, box));
        }
    }
    return objects->GetCount();
}
