#include "analytics/model/va_image.h"

#include "core/heap.h"
#include "core/shared_image.h"

#include <algorithm>
#include <cstring>

int CVAImage::GetSizeFor(int format, int width, int height)
{
    if (width < 1 || height < 1 || width > MaxWidth || height > MaxHeight) {
        return 0;
    }
    const int luma = width * height;
    if (format == FormatYV12) {
        return luma * 3 / 2;
    }
    return format == FormatGrey ? luma : 0;
}

CVAImage::CVAImage(int format, int width, int height, BYTE fill)
{
    Allocate(format, width, height);
    Fill(fill, 0, 0);
}

CVAImage::CVAImage(int format, int width, int height)
{
    Allocate(format, width, height);
}

CVAImage::CVAImage(const CVAImage& other)
{
    Allocate(other.m_format, other.m_width, other.m_height);
    if (m_buffer != nullptr && other.m_buffer != nullptr) {
        std::memcpy(m_buffer, other.m_buffer, static_cast<size_t>(m_size));
    }
}

CVAImage::CVAImage(CSharedImage* shared)
{
    const BITMAPINFOHEADER* header = shared != nullptr ? shared->GetHeader() : nullptr;
    if (header != nullptr) {
        Allocate(FormatYV12, header->biWidth, std::abs(header->biHeight));
        ExchangeWithSharedImage(shared, 0);
    }
}

CVAImage::~CVAImage()
{
    MemFreeAndClear(reinterpret_cast<void**>(&m_buffer));
}

void CVAImage::Allocate(int format, int width, int height)
{
    MemFreeAndClear(reinterpret_cast<void**>(&m_buffer));
    m_morphology.reset();
    m_width = width;
    m_height = height;
    m_format = format;
    m_size = GetSizeFor(format, width, height);
    if (m_size > 0) {
        m_buffer = static_cast<BYTE*>(MemAllocate(static_cast<size_t>(m_size), FALSE));
    }
    if (m_buffer == nullptr) {
        m_size = 0;
    }
}

BYTE* CVAImage::GetUAt(int x, int y) const
{
    if (m_buffer == nullptr || m_format != FormatYV12) {
        return nullptr;
    }
    return m_buffer + m_width * m_height + y * (m_width / 2) + x;
}

BYTE* CVAImage::GetVAt(int x, int y) const
{
    if (m_buffer == nullptr || m_format != FormatYV12) {
        return nullptr;
    }
    return m_buffer + m_width * m_height * 5 / 4 + y * (m_width / 2) + x;
}

void CVAImage::GetXY(int offset, int* x, int* y) const
{
    const int width = std::max(1, m_width);
    *x = offset % width;
    *y = offset / width;
}

BOOL CVAImage::IsSameSize(const CVAImage& other) const
{
    return m_width == other.m_width && m_height == other.m_height;
}

void CVAImage::SwapBuffers(CVAImage& other)
{
    if (IsSameSize(other) && m_size == other.m_size) {
        std::swap(m_buffer, other.m_buffer);
    }
}

void CVAImage::Fill(BYTE value, int offset, int length)
{
    if (m_buffer == nullptr || m_size == 0 || offset < 0 || offset >= m_size) {
        return;
    }
    if (length <= 0 || length > m_size - offset) {
        length = m_size - offset;
    }
    std::memset(m_buffer + offset, value, static_cast<size_t>(length));
}

void CVAImage::ExchangeBytes(BYTE* pointer, int length, int direction)
{
    if (m_buffer == nullptr || pointer == nullptr) {
        return;
    }
    if (length <= 0) {
        length = m_size;
    }
    const int copied = std::min(m_size, length);
    if (direction == 0) {
        std::memcpy(m_buffer, pointer, static_cast<size_t>(copied));
        if (length < m_size) {
            std::memset(m_buffer + copied, 128, static_cast<size_t>(m_size - copied));
        }
    } else {
        std::memcpy(pointer, m_buffer, static_cast<size_t>(copied));
        if (m_size < length) {
            std::memset(pointer + copied, 128, static_cast<size_t>(length - copied));
        }
    }
}

void CVAImage::CopyFrom(const CVAImage& other)
{
    if (other.m_buffer != nullptr) {
        ExchangeBytes(other.m_buffer, other.m_size, 0);
    }
}

void CVAImage::ExchangeWithSharedImage(CSharedImage* shared, int direction)
{
    if (shared == nullptr) {
        return;
    }
    const BITMAPINFOHEADER* header = shared->GetHeader();
    BYTE* bits = shared->GetBits();
    if (header == nullptr || bits == nullptr) {
        return;
    }
    // The header's image size may claim more than the block holds: never reach past the block.
    const size_t available = shared->GetSize();
    const size_t claimed = header->biSizeImage;
    const int length =
        static_cast<int>(std::min<size_t>({claimed, available, static_cast<size_t>(INT32_MAX)}));
    if (length > 0) {
        ExchangeBytes(bits, length, direction);
    }
}

int CVAImage::RowsWith(const CVAImage* a, const CVAImage* b) const
{
    const bool allYV12 = m_format == FormatYV12 && (a == nullptr || a->m_format == FormatYV12) &&
                         (b == nullptr || b->m_format == FormatYV12);
    return allYV12 ? m_height * 3 / 2 : m_height;
}

void CVAImage::AbsDiff(const CVAImage* a, const CVAImage* b)
{
    if (m_buffer == nullptr || a == nullptr || b == nullptr || a->m_buffer == nullptr ||
        b->m_buffer == nullptr || !IsSameSize(*a) || !IsSameSize(*b)) {
        return;
    }
    const size_t n = static_cast<size_t>(m_width) * RowsWith(a, b);
    for (size_t i = 0; i < n; ++i) {
        const int d = a->m_buffer[i] - b->m_buffer[i];
        m_buffer[i] = static_cast<BYTE>(d < 0 ? -d : d);
    }
}

void CVAImage::ThresholdFrom(const CVAImage* src, BYTE t)
{
    if (m_buffer == nullptr || src == nullptr || src->m_buffer == nullptr || !IsSameSize(*src)) {
        return;
    }
    const size_t n = static_cast<size_t>(m_width) * RowsWith(src);
    for (size_t i = 0; i < n; ++i) {
        m_buffer[i] = src->m_buffer[i] > t ? 255 : 0;
    }
}

void CVAImage::Threshold(BYTE t)
{
    if (m_buffer == nullptr) {
        return;
    }
    const size_t n = static_cast<size_t>(m_width) * m_height;
    for (size_t i = 0; i < n; ++i) {
        m_buffer[i] = m_buffer[i] > t ? 255 : 0;
    }
}

void CVAImage::AndWith(const CVAImage* other)
{
    if (m_buffer == nullptr || other == nullptr || other->m_buffer == nullptr || !IsSameSize(*other)) {
        return;
    }
    const size_t n = static_cast<size_t>(m_width) * RowsWith(other);
    for (size_t i = 0; i < n; ++i) {
        m_buffer[i] &= other->m_buffer[i];
    }
}

namespace {

// The 3 x 3 minimum (erode) or maximum of src over the interior rows and columns 1 .. size - 2,
// written to dst; dst's outer border is left alone. src and dst may not overlap.
template <bool Minimum> void Extreme3x3(const BYTE* src, BYTE* dst, int width, int height)
{
    for (int y = 1; y + 1 < height; ++y) {
        const BYTE* above = src + static_cast<ptrdiff_t>(y - 1) * width;
        const BYTE* row = above + width;
        const BYTE* below = row + width;
        BYTE* out = dst + static_cast<ptrdiff_t>(y) * width;
        for (int x = 1; x + 1 < width; ++x) {
            BYTE v = row[x];
            for (int dx = -1; dx <= 1; ++dx) {
                v = Minimum ? std::min({v, above[x + dx], row[x + dx], below[x + dx]})
                            : std::max({v, above[x + dx], row[x + dx], below[x + dx]});
            }
            out[x] = v;
        }
    }
}

} // namespace

void CVAImage::Erode3x3Into(CVAImage* dst) const
{
    if (m_buffer == nullptr || dst == nullptr || dst->m_buffer == nullptr || !IsSameSize(*dst) ||
        dst == this) {
        return;
    }
    Extreme3x3<true>(m_buffer, dst->m_buffer, m_width, m_height);
}

void CVAImage::Erode3x3()
{
    if (m_buffer == nullptr) {
        return;
    }
    CVAImage copy(*this);
    if (copy.m_buffer != nullptr) {
        Extreme3x3<true>(copy.m_buffer, m_buffer, m_width, m_height);
    }
}

void CVAImage::Dilate3x3()
{
    if (m_buffer == nullptr) {
        return;
    }
    CVAImage copy(*this);
    if (copy.m_buffer != nullptr) {
        Extreme3x3<false>(copy.m_buffer, m_buffer, m_width, m_height);
    }
}

void CVAImage::BoxMean3x3From(const CVAImage* src)
{
    if (m_buffer == nullptr || src == nullptr || src->m_buffer == nullptr || !IsSameSize(*src) ||
        src == this) {
        return;
    }
    const int width = m_width;
    for (int y = 1; y + 1 < m_height; ++y) {
        const BYTE* above = src->m_buffer + static_cast<ptrdiff_t>(y - 1) * width;
        const BYTE* row = above + width;
        const BYTE* below = row + width;
        BYTE* out = m_buffer + static_cast<ptrdiff_t>(y) * width;
        for (int x = 1; x + 1 < width; ++x) {
            int sum = 0;
            for (int dx = -1; dx <= 1; ++dx) {
                sum += above[x + dx] + row[x + dx] + below[x + dx];
            }
            out[x] = static_cast<BYTE>((sum + 4) / 9);
        }
    }
}

double CVAImage::Sum() const
{
    if (m_buffer == nullptr) {
        return 0.0;
    }
    const size_t n = static_cast<size_t>(m_width) * m_height;
    unsigned long long sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += m_buffer[i];
    }
    return static_cast<double>(sum);
}

void CVAImage::Smooth()
{
    if (m_buffer == nullptr) {
        return;
    }
    if (!m_morphology) {
        m_morphology = std::make_unique<CVAMorphology>(m_width, m_height);
    }
    m_morphology->Apply(this);
}

CVAMorphology::CVAMorphology(int width, int height)
    : m_element(std::make_unique<CVAImage>(CVAImage::FormatGrey, width, height, 0)), m_width(width),
      m_height(height)
{
}

CVAMorphology::~CVAMorphology() = default;

namespace {

// One 3 x 3 pass over the whole W x H picture with the border replicated (a pixel outside the
// picture takes the value of the nearest one inside).
template <bool Minimum> void ExtremeReplicated(const BYTE* src, BYTE* dst, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const BYTE* rows[3] = {src + static_cast<ptrdiff_t>(std::max(0, y - 1)) * width,
                               src + static_cast<ptrdiff_t>(y) * width,
                               src + static_cast<ptrdiff_t>(std::min(height - 1, y + 1)) * width};
        BYTE* out = dst + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int left = std::max(0, x - 1);
            const int right = std::min(width - 1, x + 1);
            BYTE v = rows[1][x];
            for (const BYTE* row : rows) {
                v = Minimum ? std::min({v, row[left], row[x], row[right]})
                            : std::max({v, row[left], row[x], row[right]});
            }
            out[x] = v;
        }
    }
}

} // namespace

void CVAMorphology::Apply(CVAImage* image)
{
    if (image == nullptr || image->GetBuffer() == nullptr || image->GetWidth() != m_width ||
        image->GetHeight() != m_height) {
        return;
    }
    CVAImage work(CVAImage::FormatGrey, m_width, m_height);
    if (work.GetBuffer() == nullptr) {
        return;
    }
    BYTE* pixels = image->GetBuffer();
    BYTE* scratch = work.GetBuffer();
    // Opening (erode, dilate), then closing (dilate, erode).
    ExtremeReplicated<true>(pixels, scratch, m_width, m_height);
    ExtremeReplicated<false>(scratch, pixels, m_width, m_height);
    ExtremeReplicated<false>(pixels, scratch, m_width, m_height);
    ExtremeReplicated<true>(scratch, pixels, m_width, m_height);
}
