/*
 * Makes YV12 test pictures and their headers, and turns BT.601 video-range samples into the RGB
 * the tests expect. MakeQuadPicture fills the luma plane pixel by pixel and fills the V and U
 * planes one 2 x 2 block at a time; Yv12BitmapHeader describes a picture of the same size.
 */
#include "tests/support/test_pictures.h"

#include <algorithm>
#include <cmath>

namespace reelo::test {

QRgb Bt601ToRgb(int y, int u, int v)
{
    // Each channel is rounded to the nearest integer and then clamped. For kWhite (235,128,128),
    // luma is 1.164 x 219 = 254.9, so all three channels round to 255.
    auto clamp = [](double value) { return std::clamp(static_cast<int>(std::lround(value)), 0, 255); };
    const double luma = 1.164 * (y - 16);
    return qRgb(clamp(luma + 1.596 * (v - 128)), clamp(luma - 0.813 * (v - 128) - 0.391 * (u - 128)),
                clamp(luma + 2.018 * (u - 128)));
}

std::vector<BYTE> MakeQuadPicture(int width, int height, Yuv tl, Yuv tr, Yuv bl, Yuv br)
{
    std::vector<BYTE> picture(static_cast<size_t>(width) * height * 3 / 2);
    BYTE* yPlane = picture.data();
    BYTE* vPlane = yPlane + width * height;
    // Each chroma plane holds (width/2) x (height/2) bytes. A 4 x 2 picture has 12 bytes: Y at
    // 0..7, V at 8..9 and U at 10..11.
    BYTE* uPlane = vPlane + (width / 2) * (height / 2);
    auto colourAt = [&](int x, int y) {
        bool right = x >= width / 2;
        bool bottom = y >= height / 2;
        return bottom ? (right ? br : bl) : (right ? tr : tl);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            yPlane[y * width + x] = colourAt(x, y).y;
        }
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            // Chroma takes the colour of the top-left pixel of each 2 x 2 block, so the blocks
            // split at the same column and row as in the luma plane.
            Yuv c = colourAt(x * 2, y * 2);
            vPlane[y * (width / 2) + x] = c.v;
            uPlane[y * (width / 2) + x] = c.u;
        }
    }
    return picture;
}

BITMAPINFOHEADER Yv12BitmapHeader(int width, int height)
{
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 12;
    header.biCompression = MAKEFOURCC('Y', 'V', '1', '2');
    header.biSizeImage = static_cast<DWORD>(width * height * 3 / 2);
    return header;
}

} // namespace reelo::test
