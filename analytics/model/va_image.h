// CVAImage: the picture of the recorder-side analytics. One buffer from the program's heap blocks
// in one of two layouts with packed rows:
//   format 0: planar YV12 (a W x H luma plane, then two W/2 x H/2 chroma planes), W x H x 3 / 2 bytes;
//   format 1: 8-bit grey, W x H bytes.
// Masks are grey pictures whose pixels are 0 (background) or 255 (foreground).
//
// Every operation checks only for a missing buffer and mismatched sizes, and then does nothing; an
// image whose allocation failed (or whose size is outside the analysis limits) holds no buffer.
#pragma once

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
    void Erode3x3Into(CVAImage* dst) const;
    void Erode3x3();
    void Dilate3x3();
    // This picture's interior becomes the rounded 3 x 3 mean of src.
    void BoxMean3x3From(const CVAImage* src);
    double Sum() const;
    void Smooth();

private:
    int RowsWith(const CVAImage* a, const CVAImage* b = nullptr) const;

    BYTE* m_buffer = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_size = 0;
    int m_format = FormatYV12;
    std::unique_ptr<CVAMorphology> m_morphology;
};
