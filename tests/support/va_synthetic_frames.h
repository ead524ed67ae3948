// Synthetic YV12 pictures for the recorder-side analytics tests: flat grey, a bright rectangle
// that moves a fixed step a frame, fixed-seed noise and a global brightness step. Pictures are
// planar YV12 with packed rows: the W x H luma plane, then the two W/2 x H/2 chroma planes.
#pragma once

#include "platform/gdi/gdi_types.h"
#include "platform/win32/win_types.h"

#include <cstdint>
#include <vector>

class CSharedImage;

namespace reelo::test {

// A W x H YV12 picture of one luma value with neutral chroma (128).
std::vector<BYTE> MakeFlatYV12(int width, int height, BYTE luma);

// Paints the luma of box (left, top inside; right, bottom outside; clipped to the picture).
void PaintLumaBox(std::vector<BYTE>& picture, int width, int height, const RECT& box, BYTE luma);

// Adds uniform noise in [-amplitude, amplitude] to every luma sample (saturated), from a fixed
// seed, so that the same seed always gives the same picture.
void AddLumaNoise(std::vector<BYTE>& picture, int width, int height, uint32_t seed, int amplitude);

// Adds delta to every luma sample (saturated): a global brightness step.
void AddLumaOffset(std::vector<BYTE>& picture, int width, int height, int delta);

// A bright rectangle moving right by step pixels a frame over a flat background.
struct MovingBoxScene {
    int width = 352;
    int height = 288;
    BYTE background = 64;
    BYTE foreground = 200;
    RECT start = {20, 100, 60, 180}; // the box at frame 0
    int step = 4;                    // pixels a frame, to the right

    RECT BoxAt(int frame) const;
    std::vector<BYTE> FrameAt(int frame) const;
};

// A shared picture holding a copy of the YV12 bytes, with a header of width x height (12 bits per
// pixel, biSizeImage the picture size). The caller owns one reference (ReleaseSharedImage).
CSharedImage* MakeSharedYV12(const std::vector<BYTE>& picture, int width, int height);

// One reference to a shared picture (or none), released when the holder goes.
struct SharedPicture {
    explicit SharedPicture(CSharedImage* picture = nullptr) : image(picture) {}
    ~SharedPicture();
    SharedPicture(const SharedPicture&) = delete;
    SharedPicture& operator=(const SharedPicture&) = delete;
    CSharedImage* image;
};

} // namespace reelo::test
