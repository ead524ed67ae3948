// CVAImage: the picture of the recorder-side analytics. One buffer from the program's heap blocks
// in one of two layouts with packed rows:
//   format 0: planar YV12 (a W x H luma plane, then two W/2 x H/2 chroma planes), W x H x 3 / 2 bytes;
//   format 1: 8-bit grey, W x H bytes.
// Masks are grey pictures whose pixels are 0 (background) or 255 (foreground).
//
// Every operation checks only for a missing buffer and mismatched sizes, and then does nothing; an
// image whose allocation failed (or whose size is outside the analysis limits) holds no buffer.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <memory>

class CSharedImage;
class CVAImage;

// The morphological clean-up of Smooth: an opening followed by a closing with a 3 x 3 element,
// borders replicated.
class CVAMorphology {
public:
    CVAMorphology(int width, int height);
    ~CVAMorphology();
    CVAMorphology(const CVAMorphology&) = delete;
    CVAMorphology& operator=(const CVAMorphology&) = delete;

    void Apply(CVAImage* image);

private:
    std::unique_ptr<CVAImage> m_element; // grey W x H, filled with 0
    int m_width = 0;
    int m_height = 0;
};

class CVAImage {
public:
    enum { FormatYV12 = 0, FormatGrey = 1 };
    // The largest picture the analytics take (the largest stored frame); bigger requests are
    // refused and leave the image without a buffer.
    static constexpr int MaxWidth = 25600;
    static constexpr int MaxHeight = 9600;

    CVAImage(int format, int width, int height, BYTE fill);
    CVAImage(int format, int width, int height);
    CVAImage(const CVAImage& other);
    // A YV12 picture of the shared picture's header size holding its bits; none without a header.
    explicit CVAImage(CSharedImage* shared);
    ~CVAImage();
    CVAImage& operator=(const CVAImage&) = delete;

    // W x H x 3 / 2 for format 0, W x H for format 1, 0 for any other format or a size outside
    // 1..MaxWidth x 1..MaxHeight.
    static int GetSizeFor(int format, int width, int height);
    void Allocate(int format, int width, int height);

    BYTE* GetBuffer() const { return m_buffer; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetSize() const { return m_size; }
    int GetFormat() const { return m_format; }

    BYTE* GetAt(int offset) const { return m_buffer + offset; }
    BYTE* GetAt(int x, int y) const { return m_buffer + static_cast<ptrdiff_t>(y) * m_width + x; }
    // The chroma planes of a YV12 picture; null for a grey picture or without a buffer.
    BYTE* GetUAt(int x, int y) const;
    BYTE* GetVAt(int x, int y) const;
    void GetXY(int offset, int* x, int* y) const;
    BOOL IsSameSize(const CVAImage& other) const;
    // Exchanges the buffers of two pictures of the same size.
    void SwapBuffers(CVAImage& other);

    // Sets length bytes from offset; 0, or a length reaching past the end, means to the end.
    void Fill(BYTE value, int offset = 0, int length = 0);
    // Direction 0 copies into the image, 1 out of it; a length of 0 means the image size. The
    // uncovered rest of the target is filled with 128.
    void ExchangeBytes(BYTE* pointer, int length, int direction);
    void CopyFrom(const CVAImage& other);
    void ExchangeWithSharedImage(CSharedImage* shared, int direction);

    // this = |a - b| (chroma too when all three are YV12).
    void AbsDiff(const CVAImage* a, const CVAImage* b);
    // this = 255 where src > t, else 0 (chroma too when both are YV12).
    void ThresholdFrom(const CVAImage* src, BYTE t);
    // In place over the W x H luma bytes.
    void Threshold(BYTE t);
    void AndWith(const CVAImage* other);
    // dst's interior becomes the 3 x 3 minimum of this picture; dst's outer border is untouched.
    // (dst may be this picture, as may the source of the operations below that take one.)
    void Erode3x3Into(CVAImage* dst) const;
    void Erode3x3();
    void Dilate3x3();
    // This picture's interior becomes the rounded 3 x 3 mean of src.
    void BoxMean3x3From(const CVAImage* src);
    double Sum() const;
    void Smooth();

    // Filters, masks and conversions that no detector calls. "In place" filters of the whole
    // picture first copy the W x H pixels into a zero-filled (W + 2) x (H + 2) picture at (1, 1), so
    // that the border pixels see zeros outside the picture.
    // (16 x centre - the eight neighbours) / 8, rounded, saturated to 0 .. 255.
    void SharpenInPlace();
    // 8 x centre - the eight neighbours, saturated to 0 .. 255.
    void HighPassInPlace();
    // The 3 x 3 median of every pixel.
    void MedianInPlace();
    // dst's interior becomes the 3 x 3 median of this picture; its border is untouched.
    void MedianInto(CVAImage* dst) const;
    // The interior becomes the rounded 3 x 3 mean of the picture as it was.
    void BoxMeanInPlace();
    // Erosion (the minimum) with a maskSize x maskSize square (maskSize 1 .. 7) anchored at its
    // centre: over the (W - a + 1) x (H - a + 1) pixels from (a / 2, a / 2), dst becomes the minimum
    // of this picture's window; the rest of dst is untouched.
    void MorphologyInto(CVAImage* dst, int maskSize) const;
    // This picture becomes the saturated Sobel filter of src's W x H pixels, the border replicated:
    // horizontal edges (the weighted row below minus the row above) or vertical edges (the weighted
    // column to the left minus the column to the right).
    void SobelHorizontalFrom(const CVAImage* src);
    void SobelVerticalFrom(const CVAImage* src);
    // this = this OR other, and this = a AND b, over W x H.
    void OrWith(const CVAImage* other);
    void AndOf(const CVAImage* a, const CVAImage* b);
    // Both chroma planes of a YV12 picture become 128; a grey picture is left alone.
    void ResetChroma();
    // A new picture of this format and the rectangle's size holding the luma pixels of the
    // rectangle (a YV12 crop has neutral chroma); null without a buffer or when the rectangle is
    // empty or does not lie inside the picture.
    std::unique_ptr<CVAImage> CropRect(const RECT& rect) const;
    // Debugging view of a YV12 picture: the first chroma plane goes to the left half and the second
    // to the right half of the top H / 2 luma rows.
    void ShowChromaInLuma();
    // Averages the two chroma planes into the first, replaces the luma by the second chroma plane
    // scaled to full size (nearest neighbour) blended half-and-half with the luma as it was, and
    // makes both chroma planes neutral (128).
    void FoldChromaIntoLuma();

private:
    int RowsWith(const CVAImage* a, const CVAImage* b = nullptr) const;
    // W x H, 0 without a buffer.
    size_t LumaSize() const;
    // Both pictures have buffers and other has this picture's size.
    bool Matches(const CVAImage* other) const;
    // The pixels an operation reads from source while writing into destination: source's own, or
    // a copy of them when the two are one picture (null when the copy cannot be made).
    struct SourceCopy {
        SourceCopy(const CVAImage* source, const CVAImage* destination);
        std::unique_ptr<CVAImage> copy;
        const BYTE* pixels = nullptr;
    };
    // Runs a 3 x 3 interior filter from a copy of the W x H pixels back into them.
    void InPlace3x3(void (*filter)(const BYTE*, BYTE*, int, int));

    BYTE* m_buffer = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_size = 0;
    int m_format = FormatYV12;
    std::unique_ptr<CVAMorphology> m_morphology;
};
