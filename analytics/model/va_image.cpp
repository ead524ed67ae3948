/*
 * Implements the analytics picture: Allocate sizes one heap buffer by format and dimensions,
 * ExchangeBytes moves bytes between it and outside memory or a shared picture, and the pixel
 * operations check buffers and sizes through Matches before passing the arithmetic to the va_pixel
 * primitives. An operation whose source and destination are the same picture reads from a
 * temporary copy, made by InPlace3x3 or SourceCopy, so a filter never reads pixels it has already
 * overwritten. Filters that need zeros outside the picture run over a padded copy from PaddedCopy.
 * Smooth creates a CVAMorphology the first time it runs and reuses it until Allocate discards it.
 */
#include "analytics/model/va_image.h"

#include "analytics/image/va_pixel_ops.h"
#include "core/heap.h"
#include "core/shared_image.h"

#include <algorithm>
#include <cstring>

int CVAImage::GetSizeFor(int format, int width, int height)
{
    // A refused size returns 0, and Allocate then leaves the image without a buffer. At the
    // limits, 25600 x 9600 = 245,760,000 and three times that is 737,280,000, so the products
    // below fit in an int.
    if (width < 1 || height < 1 || width > MaxWidth || height > MaxHeight) {
        return 0;
    }
    const int luma = width * height;
    if (format == FormatYV12) {
        // For example, 704 x 480 gives a 337,920-byte luma plane and 506,880 bytes in all.
        return luma * 3 / 2;
    }
    return format == FormatGrey ? luma : 0;
}

CVAImage::CVAImage(int format, int width, int height, BYTE fill)
{
    Allocate(format, width, height);
    // Offset 0 with length 0 fills the whole buffer, chroma included.
    Fill(fill, 0, 0);
}

CVAImage::CVAImage(int format, int width, int height)
{
    Allocate(format, width, height);
}

CVAImage::CVAImage(const CVAImage& other)
{
    Allocate(other.m_format, other.m_width, other.m_height);
    // The bytes are copied only when both pictures hold a buffer; otherwise this copy keeps the
    // other's dimensions but has no buffer.
    if (m_buffer != nullptr && other.m_buffer != nullptr) {
        std::memcpy(m_buffer, other.m_buffer, static_cast<size_t>(m_size));
    }
}

CVAImage::CVAImage(CSharedImage* shared)
{
    const BITMAPINFOHEADER* header = shared != nullptr ? shared->GetHeader() : nullptr;
    if (header != nullptr) {
        // The height is taken with std::abs because a bitmap header may give a negative height;
        // the picture is always read as YV12.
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
    // The morphology helper was built for the old width and height; dropping it makes Smooth build
    // a new one for the new size.
    m_morphology.reset();
    m_width = width;
    m_height = height;
    m_format = format;
    m_size = GetSizeFor(format, width, height);
    if (m_size > 0) {
        m_buffer = static_cast<BYTE*>(MemAllocate(static_cast<size_t>(m_size), FALSE));
    }
    // A refused size or a failed allocation sets the size to 0, so every loop and copy driven by
    // m_size does nothing.
    if (m_buffer == nullptr) {
        m_size = 0;
    }
}

BYTE* CVAImage::GetUAt(int x, int y) const
{
    if (m_buffer == nullptr || m_format != FormatYV12) {
        return nullptr;
    }
    // The first chroma plane starts right after the W x H luma plane and has rows of W / 2 bytes;
    // for 704 x 480 it starts at offset 337,920.
    return m_buffer + m_width * m_height + y * (m_width / 2) + x;
}

BYTE* CVAImage::GetVAt(int x, int y) const
{
    if (m_buffer == nullptr || m_format != FormatYV12) {
        return nullptr;
    }
    // The second chroma plane starts a quarter of the luma size after the first; for 704 x 480
    // that is offset 422,400.
    return m_buffer + m_width * m_height * 5 / 4 + y * (m_width / 2) + x;
}

void CVAImage::GetXY(int offset, int* x, int* y) const
{
    // The width is raised to at least 1 so that a picture without a width does not divide by zero;
    // with width 704, offset 1000 gives x 296 and y 1.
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
    // The byte sizes must match as well, so a grey picture and a YV12 picture of the same
    // dimensions are never swapped. Only the buffers change hands.
    if (IsSameSize(other) && m_size == other.m_size) {
        std::swap(m_buffer, other.m_buffer);
    }
}

void CVAImage::Fill(BYTE value, int offset, int length)
{
    // An offset outside the buffer does nothing.
    if (m_buffer == nullptr || m_size == 0 || offset < 0 || offset >= m_size) {
        return;
    }
    // For example, with size 100, offset 90 and length 50, only the 10 bytes up to the end are
    // set.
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
    // With m_size 100 and length 60, direction 0 copies 60 bytes in and sets bytes 60..99 to 128.
    // With m_size 60 and length 100, any nonzero direction copies 60 bytes out and sets the other
    // 40 to 128.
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
        // Copies other's whole byte count: a smaller source leaves the rest of this picture at
        // 128, and a larger one is cut at this picture's size.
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
    // The length is the smallest of the claimed size, the block size and INT32_MAX, so the cast to
    // int keeps its value.
    const int length =
        static_cast<int>(std::min<size_t>({claimed, available, static_cast<size_t>(INT32_MAX)}));
    // A header size of 0 must be skipped here, because ExchangeBytes would read a length of 0 as
    // the whole image size.
    if (length > 0) {
        ExchangeBytes(bits, length, direction);
    }
}

int CVAImage::RowsWith(const CVAImage* a, const CVAImage* b) const
{
    // A missing second or third picture does not prevent the chroma planes from being processed.
    const bool allYV12 = m_format == FormatYV12 && (a == nullptr || a->m_format == FormatYV12) &&
                         (b == nullptr || b->m_format == FormatYV12);
    // For YV12, 480 rows become 720: W x 720 bytes covers the luma plane and both chroma planes, W
    // x H / 2 bytes in all.
    return allYV12 ? m_height * 3 / 2 : m_height;
}

size_t CVAImage::LumaSize() const
{
    return m_buffer != nullptr ? static_cast<size_t>(m_width) * m_height : 0;
}

bool CVAImage::Matches(const CVAImage* other) const
{
    // Only the dimensions are compared, not the formats.
    return m_buffer != nullptr && other != nullptr && other->m_buffer != nullptr && IsSameSize(*other);
}

void CVAImage::AbsDiff(const CVAImage* a, const CVAImage* b)
{
    if (!Matches(a) || !Matches(b)) {
        return;
    }
    va_pixel::AbsDiff(a->m_buffer, b->m_buffer, m_buffer, static_cast<size_t>(m_width) * RowsWith(a, b));
}

void CVAImage::ThresholdFrom(const CVAImage* src, BYTE t)
{
    if (!Matches(src)) {
        return;
    }
    va_pixel::CompareGreater(src->m_buffer, t, m_buffer, static_cast<size_t>(m_width) * RowsWith(src));
}

void CVAImage::Threshold(BYTE t)
{
    // There is no size check because the count is this picture's own luma size, which is 0 without
    // a buffer.
    va_pixel::CompareGreater(m_buffer, t, m_buffer, LumaSize());
}

void CVAImage::AndWith(const CVAImage* other)
{
    if (!Matches(other)) {
        return;
    }
    va_pixel::And(m_buffer, other->m_buffer, m_buffer, static_cast<size_t>(m_width) * RowsWith(other));
}

void CVAImage::Erode3x3Into(CVAImage* dst) const
{
    if (dst == nullptr || !dst->Matches(this)) {
        return;
    }
    // The in-place path is needed because the primitive would read its own output.
    if (dst == this) {
        dst->Erode3x3();
        return;
    }
    va_pixel::Erode3x3(m_buffer, dst->m_buffer, m_width, m_height);
}

void CVAImage::InPlace3x3(void (*filter)(const BYTE*, BYTE*, int, int))
{
    // A picture narrower or shorter than 3 pixels has no interior pixel to filter.
    if (m_buffer == nullptr || m_width < 3 || m_height < 3) {
        return;
    }
    // The copy is grey W x H, so the filter reads and writes only the luma plane of a YV12
    // picture.
    CVAImage copy(FormatGrey, m_width, m_height);
    if (copy.m_buffer == nullptr) {
        return;
    }
    std::memcpy(copy.m_buffer, m_buffer, LumaSize());
    filter(copy.m_buffer, m_buffer, m_width, m_height);
}

void CVAImage::Erode3x3()
{
    InPlace3x3(&va_pixel::Erode3x3);
}

void CVAImage::Dilate3x3()
{
    InPlace3x3(&va_pixel::Dilate3x3);
}

void CVAImage::BoxMean3x3From(const CVAImage* src)
{
    if (!Matches(src)) {
        return;
    }
    // Filtering a picture into itself goes through the copying path.
    if (src == this) {
        BoxMeanInPlace();
        return;
    }
    va_pixel::BoxMean3x3(src->m_buffer, m_buffer, m_width, m_height);
}

double CVAImage::Sum() const
{
    // Sums only the W x H luma bytes.
    return m_buffer != nullptr ? static_cast<double>(va_pixel::Sum(m_buffer, LumaSize())) : 0.0;
}

void CVAImage::Smooth()
{
    if (m_buffer == nullptr) {
        return;
    }
    // The helper is built once for the current size and then kept.
    if (!m_morphology) {
        m_morphology = std::make_unique<CVAMorphology>(m_width, m_height);
    }
    m_morphology->Apply(this);
}

CVAImage::SourceCopy::SourceCopy(const CVAImage* source, const CVAImage* destination)
{
    // Separate pictures are read directly, without a copy.
    if (source != destination) {
        pixels = source->m_buffer;
        return;
    }
    // The operation writes into its own source: it reads a copy of the W x H pixels.
    copy = std::make_unique<CVAImage>(FormatGrey, source->m_width, source->m_height);
    // If the copy cannot be allocated, pixels stays null and every caller skips the operation.
    if (copy->m_buffer != nullptr) {
        std::memcpy(copy->m_buffer, source->m_buffer, source->LumaSize());
        pixels = copy->m_buffer;
    }
}

namespace {

// The W x H pixels in the middle of a zero-filled (W + 2) x (H + 2) grey picture.
std::unique_ptr<CVAImage> PaddedCopy(const BYTE* pixels, int width, int height)
{
    // A fill of 0 gives the one-pixel zero border. Width + 2 above MaxWidth, or height + 2 above
    // MaxHeight, leaves no buffer, and the result is null.
    auto padded = std::make_unique<CVAImage>(CVAImage::FormatGrey, width + 2, height + 2, 0);
    if (padded->GetBuffer() == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        // GetAt on the padded picture uses its width + 2 as the row stride, so each row is placed
        // one column in from the border.
        std::memcpy(padded->GetAt(1, y + 1), pixels + static_cast<ptrdiff_t>(y) * width,
                    static_cast<size_t>(width));
    }
    return padded;
}

BYTE SaturateByte(int value)
{
    // For example, 804 becomes 255 and -20 becomes 0.
    return static_cast<BYTE>(std::clamp(value, 0, 255));
}

// Runs filter(centre, sum of the eight neighbours) over every pixel of a padded copy of the picture
// and writes the results back.
template <typename Filter> void PaddedFilter(BYTE* pixels, int width, int height, Filter filter)
{
    const std::unique_ptr<CVAImage> padded = PaddedCopy(pixels, width, height);
    if (!padded) {
        return;
    }
    const int step = width + 2;
    for (int y = 0; y < height; ++y) {
        // Column 1 of padded row y is the row above picture row y. Index x - 1 at x = 0 reaches
        // the zero border column.
        const BYTE* above = padded->GetAt(1, y);
        const BYTE* row = above + step;
        const BYTE* below = row + step;
        BYTE* out = pixels + static_cast<ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            const int neighbours = above[x - 1] + above[x] + above[x + 1] + row[x - 1] + row[x + 1] +
                                   below[x - 1] + below[x] + below[x + 1];
            // The output can be written into pixels directly because every read comes from the
            // padded copy.
            out[x] = filter(row[x], neighbours);
        }
    }
}

} // namespace

void CVAImage::SharpenInPlace()
{
    if (m_buffer == nullptr) {
        return;
    }
    // (v + 4) >> 3 rounds halves up, also for negative sums.
    PaddedFilter(m_buffer, m_width, m_height, [](int centre, int neighbours) {
        // For example, centre 100 with neighbours summing to 800 gives (1600 - 800 + 4) >> 3 =
        // 100, so a flat area keeps its value. The same centre with neighbours of 0 gives 1604 >>
        // 3 = 200.
        return SaturateByte((16 * centre - neighbours + 4) >> 3);
    });
}

void CVAImage::HighPassInPlace()
{
    if (m_buffer == nullptr) {
        return;
    }
    PaddedFilter(m_buffer, m_width, m_height,
                 [](int centre, int neighbours) { return SaturateByte(8 * centre - neighbours); });
}

void CVAImage::MedianInPlace()
{
    if (m_buffer == nullptr) {
        return;
    }
    const std::unique_ptr<CVAImage> padded = PaddedCopy(m_buffer, m_width, m_height);
    if (!padded) {
        return;
    }
    // The median runs over the whole padded picture, so border pixels take their median from a
    // window that includes zeros.
    CVAImage filtered(FormatGrey, m_width + 2, m_height + 2);
    if (filtered.m_buffer == nullptr) {
        return;
    }
    va_pixel::Median3x3(padded->m_buffer, filtered.m_buffer, m_width + 2, m_height + 2);
    // The pixels are copied back row by row because the padded rows are 2 bytes longer than the
    // picture's rows.
    for (int y = 0; y < m_height; ++y) {
        std::memcpy(GetAt(0, y), filtered.GetAt(1, y + 1), static_cast<size_t>(m_width));
    }
}

void CVAImage::MedianInto(CVAImage* dst) const
{
    if (dst == nullptr || !dst->Matches(this)) {
        return;
    }
    if (dst == this) {
        dst->InPlace3x3(&va_pixel::Median3x3);
        return;
    }
    va_pixel::Median3x3(m_buffer, dst->m_buffer, m_width, m_height);
}

void CVAImage::BoxMeanInPlace()
{
    InPlace3x3(&va_pixel::BoxMean3x3);
}

void CVAImage::MorphologyInto(CVAImage* dst, int maskSize) const
{
    // A mask size outside 1..7, a missing dst or a size mismatch does nothing.
    if (dst == nullptr || !dst->Matches(this) || maskSize < 1 || maskSize > 7) {
        return;
    }
    // When dst is this picture, the window is read from a copy so that the minima are taken over
    // the original pixels.
    const SourceCopy source(this, dst);
    if (source.pixels != nullptr) {
        va_pixel::MorphologySquare(source.pixels, dst->m_buffer, m_width, m_height, maskSize, true);
    }
}

void CVAImage::SobelHorizontalFrom(const CVAImage* src)
{
    if (!Matches(src)) {
        return;
    }
    const SourceCopy source(src, this);
    if (source.pixels != nullptr) {
        va_pixel::SobelHorizontal(source.pixels, m_buffer, m_width, m_height);
    }
}

void CVAImage::SobelVerticalFrom(const CVAImage* src)
{
    if (!Matches(src)) {
        return;
    }
    const SourceCopy source(src, this);
    if (source.pixels != nullptr) {
        va_pixel::SobelVertical(source.pixels, m_buffer, m_width, m_height);
    }
}

void CVAImage::OrWith(const CVAImage* other)
{
    if (!Matches(other)) {
        return;
    }
    // Unlike AndWith, this covers only the luma plane, even for YV12 pictures.
    va_pixel::Or(m_buffer, other->m_buffer, m_buffer, LumaSize());
}

void CVAImage::AndOf(const CVAImage* a, const CVAImage* b)
{
    if (!Matches(a) || !Matches(b)) {
        return;
    }
    va_pixel::And(a->m_buffer, b->m_buffer, m_buffer, LumaSize());
}

void CVAImage::ResetChroma()
{
    if (m_buffer != nullptr && m_format == FormatYV12) {
        // Starting at the luma size with length 0 covers both chroma planes to the end of the
        // buffer.
        Fill(128, static_cast<int>(LumaSize()), 0);
    }
}

std::unique_ptr<CVAImage> CVAImage::CropRect(const RECT& rect) const
{
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    // Right and bottom are exclusive: left 10 and right 20 give width 10, and right may equal the
    // picture width.
    if (m_buffer == nullptr || width < 1 || height < 1 || rect.left < 0 || rect.top < 0 ||
        rect.right > m_width || rect.bottom > m_height) {
        return nullptr;
    }
    auto crop = std::make_unique<CVAImage>(m_format, width, height);
    if (crop->m_buffer == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        // Only luma rows are copied; ResetChroma then gives a YV12 crop neutral chroma.
        std::memcpy(crop->GetAt(0, y), GetAt(rect.left, rect.top + y), static_cast<size_t>(width));
    }
    crop->ResetChroma();
    return crop;
}

void CVAImage::ShowChromaInLuma()
{
    if (m_buffer == nullptr || m_format != FormatYV12) {
        return;
    }
    const int chromaWidth = m_width / 2;
    // Each chroma plane has H / 2 rows of W / 2 bytes, so the first plane fills the left half and
    // the second plane fills the right half of the top H / 2 rows.
    for (int y = 0; y < m_height / 2; ++y) {
        std::memcpy(GetAt(0, y), GetUAt(0, y), static_cast<size_t>(chromaWidth));
        std::memcpy(GetAt(chromaWidth, y), GetVAt(0, y), static_cast<size_t>(chromaWidth));
    }
}

void CVAImage::FoldChromaIntoLuma()
{
    if (m_buffer == nullptr || m_format != FormatYV12 || m_width < 2 || m_height < 2) {
        return;
    }
    // The work buffer the luma is blended with holds the luma plane as it was before the second
    // chroma plane is scaled over it.
    CVAImage work(FormatGrey, m_width, m_height);
    if (work.m_buffer == nullptr) {
        return;
    }
    std::memcpy(work.m_buffer, m_buffer, LumaSize());
    const int chromaWidth = m_width / 2;
    const int chromaHeight = m_height / 2;
    BYTE* first = GetUAt(0, 0);
    const BYTE* second = GetVAt(0, 0);
    for (int i = 0; i < chromaWidth * chromaHeight; ++i) {
        first[i] = static_cast<BYTE>((first[i] + second[i]) / 2);
    }
    for (int y = 0; y < m_height; ++y) {
        // Nearest-neighbour scaling: with H = 480, output row 3 reads chroma row 3 x 240 / 480 =
        // 1. With W = 704, column 5 reads chroma column 5 x 352 / 704 = 2.
        const BYTE* source = second + static_cast<ptrdiff_t>(y * chromaHeight / m_height) * chromaWidth;
        BYTE* out = GetAt(0, y);
        const BYTE* before = work.GetAt(0, y);
        for (int x = 0; x < m_width; ++x) {
            out[x] = static_cast<BYTE>((source[x * chromaWidth / m_width] + before[x]) / 2);
        }
    }
    // The chroma is made neutral last, after the second plane has been read for the luma.
    ResetChroma();
}

CVAMorphology::CVAMorphology(int width, int height)
    : m_element(std::make_unique<CVAImage>(CVAImage::FormatGrey, width, height, 0)), m_width(width),
      m_height(height)
{
}

CVAMorphology::~CVAMorphology() = default;

namespace {

// One 3 x 3 minimum or maximum over the whole W x H picture with the border replicated (a pixel
// outside the picture takes the value of the nearest one inside): the interior by the pixel
// primitive, the outermost rows and columns here.
template <bool Minimum> void ExtremeReplicated(const BYTE* src, BYTE* dst, int width, int height)
{
    if (Minimum) {
        va_pixel::Erode3x3(src, dst, width, height);
    } else {
        va_pixel::Dilate3x3(src, dst, width, height);
    }
    // The primitive leaves the outermost rows and columns to this lambda. It takes each 3 x 3
    // window with coordinates clamped into the picture and reads only src.
    const auto pixel = [&](int x, int y) {
        BYTE v = src[static_cast<ptrdiff_t>(y) * width + x];
        for (int dy = -1; dy <= 1; ++dy) {
            const BYTE* row = src + static_cast<ptrdiff_t>(std::clamp(y + dy, 0, height - 1)) * width;
            for (int dx = -1; dx <= 1; ++dx) {
                const BYTE w = row[std::clamp(x + dx, 0, width - 1)];
                v = Minimum ? std::min(v, w) : std::max(v, w);
            }
        }
        dst[static_cast<ptrdiff_t>(y) * width + x] = v;
    };
    for (int x = 0; x < width; ++x) {
        pixel(x, 0);
        pixel(x, height - 1);
    }
    // Rows 1..H-2 skip the corners, which the row loop above has already set.
    for (int y = 1; y + 1 < height; ++y) {
        pixel(0, y);
        pixel(width - 1, y);
    }
}

} // namespace

void CVAMorphology::Apply(CVAImage* image)
{
    // A picture of a different size than the one the helper was built for is left unchanged.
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
