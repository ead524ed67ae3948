#include "analytics/detect/va_blob_list.h"

#include "analytics/image/va_flood_fill.h"
#include "analytics/model/va_image.h"
#include "analytics/model/va_object_set.h"

#include <cstring>
#include <new>

CVABlobList::CVABlobList(CVAContext* context, int minimumSize)
    : m_context(context), m_minimumSize(minimumSize)
{
}

CVABlobList::~CVABlobList() = default;

CVAImage* CVABlobList::Prepare(CVAImage* mask, int copyFlag)
{
    if (mask == nullptr || mask->GetBuffer() == nullptr) {
        return nullptr;
    }
    if (m_workBuffer == nullptr || mask->GetWidth() != m_width || mask->GetHeight() != m_height) {
        m_workBuffer.reset();
        m_width = mask->GetWidth();
        m_height = mask->GetHeight();
        const int size = GetFloodFill8BufferSize(m_width, m_height);
        if (size > 0) {
            m_workBuffer.reset(new (std::nothrow) BYTE[static_cast<size_t>(size)]);
        }
        m_copy.reset();
    }
    if (m_workBuffer == nullptr) {
        return nullptr;
    }
    if (copyFlag == 0) {
        return mask;
    }
    // The caller keeps its mask whenever it asks for a copy, also when an earlier call of the same
    // size did not ask.
    if (m_copy == nullptr) {
        m_copy = std::make_unique<CVAImage>(CVAImage::FormatGrey, m_width, m_height);
        if (m_copy->GetBuffer() == nullptr) {
            m_copy.reset();
            return nullptr;
        }
    }
    // The luma bytes of the mask (all of a grey one).
    std::memcpy(m_copy->GetBuffer(), mask->GetBuffer(), static_cast<size_t>(m_width) * m_height);
    if (m_copyThreshold != 0) {
        m_copy->Threshold(m_copyThreshold);
    }
    return m_copy.get();
}

void CVABlobList::ExtractBlobs(CVAImage* mask, CVAObjectSet* objects, int copyFlag)
{
    if (objects == nullptr) {
        return;
    }
    objects->RemoveAll();
    CVAImage* picture = Prepare(mask, copyFlag);
    if (picture == nullptr) {
        return;
    }
    BYTE* bytes = picture->GetBuffer();
    // Only the W x H luma bytes hold mask pixels; the chroma of a YV12 picture is not searched.
    const size_t count = static_cast<size_t>(m_width) * m_height;
    size_t pos = 0;
    while (pos < count) {
        const void* found = std::memchr(bytes + pos, 255, count - pos);
        if (found == nullptr) {
            break;
        }
        pos = static_cast<size_t>(static_cast<const BYTE*>(found) - bytes);
        const int x = static_cast<int>(pos % static_cast<size_t>(m_width));
        const int y = static_cast<int>(pos / static_cast<size_t>(m_width));
        VAFillRect r;
        if (!FloodFill8(bytes, m_width, m_width, m_height, x, y, 0, &r, m_workBuffer.get())) {
            ++pos;
            continue;
        }
        if (r.width >= m_minimumSize && r.height >= m_minimumSize) {
            const RECT box = {r.x, r.y, r.x + r.width, r.y + r.height};
            objects->Append(std::make_unique<CVAObject>(m_context, box));
        }
    }
}
