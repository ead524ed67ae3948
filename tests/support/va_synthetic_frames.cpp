/*
 * Builds and edits synthetic YV12 pictures held in plain byte vectors, and wraps them into shared
 * images. MakeFlatYV12 gives the base picture, and PaintLumaBox, AddLumaNoise and AddLumaOffset
 * change only its luma plane in place. MovingBoxScene combines the first two for each frame, and
 * MakeSharedYV12 copies a finished picture into a shared image that SharedPicture releases.
 */
#include "tests/support/va_synthetic_frames.h"

#include "core/shared_image.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace reelo::test {

std::vector<BYTE> MakeFlatYV12(int width, int height, BYTE luma)
{
    const size_t lumaSize = static_cast<size_t>(width) * height;
    // The chroma planes add half the luma size: 352 x 288 gives 101376 luma bytes and 152064 in
    // all, every byte 128 until the luma is filled.
    std::vector<BYTE> picture(lumaSize * 3 / 2, 128);
    std::fill_n(picture.begin(), lumaSize, luma);
    return picture;
}

void PaintLumaBox(std::vector<BYTE>& picture, int width, int height, const RECT& box, BYTE luma)
{
    // A box wholly outside the picture leaves left >= right or top >= bottom, so nothing is
    // painted.
    const int left = std::max<int>(0, box.left);
    const int right = std::min<int>(width, box.right);
    const int top = std::max<int>(0, box.top);
    const int bottom = std::min<int>(height, box.bottom);
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            picture[static_cast<size_t>(y) * width + x] = luma;
        }
    }
}

void AddLumaNoise(std::vector<BYTE>& picture, int width, int height, uint32_t seed, int amplitude)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-amplitude, amplitude);
    const size_t lumaSize = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < lumaSize; ++i) {
        // Clamping before the cast saturates: 250 + 10 gives 255, not a wrapped 4.
        picture[i] = static_cast<BYTE>(std::clamp(picture[i] + noise(random), 0, 255));
    }
}

void AddLumaOffset(std::vector<BYTE>& picture, int width, int height, int delta)
{
    const size_t lumaSize = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < lumaSize; ++i) {
        picture[i] = static_cast<BYTE>(std::clamp(picture[i] + delta, 0, 255));
    }
}

RECT MovingBoxScene::BoxAt(int frame) const
{
    RECT box = start;
    // Only the horizontal edges move: with the defaults, frame 10 gives left 60 and right 100.
    box.left += frame * step;
    box.right += frame * step;
    return box;
}

std::vector<BYTE> MovingBoxScene::FrameAt(int frame) const
{
    std::vector<BYTE> picture = MakeFlatYV12(width, height, background);
    PaintLumaBox(picture, width, height, BoxAt(frame), foreground);
    return picture;
}

CSharedImage* MakeSharedYV12(const std::vector<BYTE>& picture, int width, int height)
{
    CSharedImage* holder = nullptr;
    CSharedImage* image = AcquireSharedImage(holder, picture.size(), nullptr);
    // Without a picture or its bits the reference is released and nullptr returned, so the caller
    // has nothing to release.
    if (image == nullptr || image->GetBits() == nullptr) {
        ReleaseSharedImage(holder);
        return nullptr;
    }
    std::memcpy(image->GetBits(), picture.data(), picture.size());
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    // YV12 averages 12 bits a pixel: 8 of luma plus 2 for each quarter-size chroma plane.
    header.biBitCount = 12;
    header.biSizeImage = static_cast<DWORD>(picture.size());
    image->SetHeader(&header);
    return holder;
}

SharedPicture::~SharedPicture()
{
    ReleaseSharedImage(image);
}

} // namespace reelo::test
