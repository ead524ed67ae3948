// Pictures for the drawing and presentation tests: planar YV12 pictures in the layout the decoders
// hand out (Y, then V, then U; chroma planes width/2 x height/2, rows without gaps), the headers
// they come with, and the RGB that their colours stand for (ITU-R BT.601, video range), written
// out independently of the code under test.
#pragma once

#include "platform/win32/bitmap_types.h"

#include <QRgb>

#include <vector>

namespace reelo::test {

struct Yuv {
    BYTE y, u, v;
};

// BT.601 video-range colours.
inline constexpr Yuv kRed = {81, 90, 240};
inline constexpr Yuv kGreen = {145, 54, 34};
inline constexpr Yuv kBlue = {41, 240, 110};
inline constexpr Yuv kWhite = {235, 128, 128};

// The RGB a BT.601 video-range sample stands for, each channel rounded and clamped to 0..255.
QRgb Bt601ToRgb(int y, int u, int v);
inline QRgb Bt601ToRgb(Yuv c)
{
    return Bt601ToRgb(c.y, c.u, c.v);
}

// A width x height YV12 picture of four blocks: top left, top right, bottom left, bottom right.
std::vector<BYTE> MakeQuadPicture(int width, int height, Yuv tl = kRed, Yuv tr = kGreen, Yuv bl = kBlue,
                                  Yuv br = kWhite);

// The header of a width x height YV12 picture as the decoders hand it out (40 bytes, 12 bits a
// pixel, the picture's size in biSizeImage).
BITMAPINFOHEADER Yv12BitmapHeader(int width, int height);

} // namespace reelo::test
