// A YV12 picture blitted from the caller's memory gives exactly the pixels of the same picture
// blitted from a YV12 video surface.
#include "platform/ddraw/ddraw.h"
#include "tests/support/platform_ddraw_device_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// FOURCC of the planar format used to create the video surface.
constexpr DWORD kPictureBltYV12 = MAKEFOURCC('Y', 'V', '1', '2');

class DDrawPictureBltTest : public reelo::test::DDrawDeviceTest {
protected:
    // The RGB surface's pixels, row after row.
    static std::vector<uint32_t> Pixels(IDirectDrawSurface7* surface)
    {
        // On a failed lock the vector stays empty, so the size check of the caller fails.
        DDSURFACEDESC2 desc{};
        desc.dwSize = sizeof desc;
        std::vector<uint32_t> pixels;
        if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)))
            return pixels;
        for (DWORD y = 0; y < desc.dwHeight; ++y) {
            // Rows start lPitch bytes apart, which may exceed width * 4; only dwWidth pixels of
            // each row are taken, so any padding is skipped.
            const auto* row =
                reinterpret_cast<const uint32_t*>(static_cast<const BYTE*>(desc.lpSurface) + y * desc.lPitch);
            pixels.insert(pixels.end(), row, row + desc.dwWidth);
        }
        surface->Unlock(nullptr);
        return pixels;
    }
};

// A YV12 picture (Y, V, U, rows without gaps) whose samples all differ from their neighbours.
std::vector<BYTE> MakePictureBltYv12(int width, int height)
{
    // Layout: width*height luma bytes, then V and then U, each a quarter of that; 64x48 gives 3072
    // + 768 + 768 = 4608 bytes.
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = luma / 4;
    std::vector<BYTE> picture(luma + 2 * chroma);
    for (size_t i = 0; i < luma; ++i)
        picture[i] = static_cast<BYTE>(16 + (i * 13 + i / static_cast<size_t>(width) * 7) % 220);
    for (size_t i = 0; i < chroma; ++i) {
        // V falls in 30..219 and U in 41..220.
        picture[luma + i] = static_cast<BYTE>(30 + (i * 5) % 190);
        picture[luma + chroma + i] = static_cast<BYTE>(220 - (i * 9) % 180);
    }
    return picture;
}

// Writes the picture into a locked YV12 surface of the same size.
bool PutIntoSurface(IDirectDrawSurface7* surface, const std::vector<BYTE>& picture, int width, int height)
{
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    if (FAILED(surface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr)))
        return false;
    auto* memory = static_cast<BYTE*>(desc.lpSurface);
    const size_t pitch = static_cast<size_t>(desc.lPitch);
    const size_t chromaPitch = pitch / 2;
    const size_t rows = desc.dwHeight;
    // In the surface the V plane follows pitch*rows bytes of luma, with half the pitch and (rows +
    // 1) / 2 rows, and U follows V; for 48 rows, U starts at V + pitch/2 * 24.
    BYTE* v = memory + pitch * rows;
    BYTE* u = v + chromaPitch * ((rows + 1) / 2);
    // The source planes are packed without gaps: V follows width*height bytes, and U follows V's
    // (width/2)*(height/2).
    const BYTE* sv = picture.data() + static_cast<size_t>(width) * height;
    const BYTE* su = sv + static_cast<size_t>(width / 2) * (height / 2);
    // Copying row by row lets the surface pitch differ from the picture width.
    for (int y = 0; y < height; ++y)
        std::memcpy(memory + y * pitch, picture.data() + static_cast<size_t>(y) * width,
                    static_cast<size_t>(width));
    for (int y = 0; y < height / 2; ++y) {
        std::memcpy(v + y * chromaPitch, sv + static_cast<size_t>(y) * (width / 2),
                    static_cast<size_t>(width / 2));
        std::memcpy(u + y * chromaPitch, su + static_cast<size_t>(y) * (width / 2),
                    static_cast<size_t>(width / 2));
    }
    surface->Unlock(nullptr);
    return true;
}

TEST_F(DDrawPictureBltTest, ThePictureInMemoryBlitsAsTheSurfaceHoldingItDoes)
{
    struct Case {
        const char* what;
        int width, height;    // picture
        int targetW, targetH; // RGB surface
        RECT source;          // empty: the whole picture
        RECT destination;     // empty: the whole target
    };
    const Case cases[] = {
        {"same size", 64, 48, 64, 48, {}, {}},
        {"shrunk into a letterbox", 704, 480, 480, 360, {}, {0, 16, 480, 343}},
        {"stretched", 176, 144, 352, 300, {}, {}},
        {"part of the picture", 128, 96, 100, 100, {33, 17, 97, 80}, {5, 6, 90, 95}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> picture = MakePictureBltYv12(c.width, c.height);
        IDirectDrawSurface7* video = Make(c.width, c.height, kPictureBltYV12);
        IDirectDrawSurface7* fromSurface = Make(c.targetW, c.targetH, 0);
        IDirectDrawSurface7* fromMemory = Make(c.targetW, c.targetH, 0);
        ASSERT_NE(video, nullptr);
        ASSERT_NE(fromSurface, nullptr);
        ASSERT_NE(fromMemory, nullptr);
        ASSERT_TRUE(PutIntoSurface(video, picture, c.width, c.height));
        RECT source = c.source;
        RECT destination = c.destination;
        // A zero right edge marks a case's empty rectangle, which is then passed as nullptr to
        // mean the whole area.
        const bool wholeSource = source.right == 0;
        const bool wholeDestination = destination.right == 0;
        // Each blit gets its own copy of the rectangles, so both calls start from the same values.
        RECT source2 = source;
        RECT destination2 = destination;
        // Reference: the device's own blit from the YV12 surface into an RGB surface.
        ASSERT_EQ(fromSurface->Blt(wholeDestination ? nullptr : &destination, video,
                                   wholeSource ? nullptr : &source, DDBLT_WAIT, nullptr),
                  DD_OK);
        // The call under test reads the same picture straight from memory, given its width and
        // height.
        ASSERT_EQ(platform::ddraw::BltFromYV12Picture(fromMemory, wholeDestination ? nullptr : &destination2,
                                                      picture.data(), c.width, c.height,
                                                      wholeSource ? nullptr : &source2),
                  DD_OK);
        const std::vector<uint32_t> expected = Pixels(fromSurface);
        const std::vector<uint32_t> actual = Pixels(fromMemory);
        // Checking the size first catches a failed lock, which returns no pixels.
        ASSERT_EQ(actual.size(), static_cast<size_t>(c.targetW) * c.targetH);
        EXPECT_TRUE(actual == expected);
    }
}

TEST_F(DDrawPictureBltTest, PicturesThatCannotBeReadInPlaceAreRefused)
{
    IDirectDrawSurface7* target = Make(32, 32, 0);
    ASSERT_NE(target, nullptr);
    const std::vector<BYTE> picture = MakePictureBltYv12(16, 16);
    // outside reaches column 17 of a 16-wide picture; inside lies wholly within it.
    RECT outside{0, 0, 17, 16};
    RECT inside{2, 2, 14, 14};
    struct Case {
        const char* what;
        IDirectDrawSurface7* target;
        const BYTE* picture;
        int width, height;
        RECT* source;
        HRESULT expected;
    };
    // Whole and part succeed. Odd width or height, zero width, no picture, no target and a source
    // past the picture's edge each return E_INVALIDARG.
    const Case cases[] = {
        {"whole", target, picture.data(), 16, 16, nullptr, DD_OK},
        {"a part", target, picture.data(), 16, 16, &inside, DD_OK},
        {"odd width", target, picture.data(), 15, 16, nullptr, E_INVALIDARG},
        {"odd height", target, picture.data(), 16, 15, nullptr, E_INVALIDARG},
        {"empty", target, picture.data(), 0, 16, nullptr, E_INVALIDARG},
        {"no picture", target, nullptr, 16, 16, nullptr, E_INVALIDARG},
        {"no target", nullptr, picture.data(), 16, 16, nullptr, E_INVALIDARG},
        {"source outside the picture", target, picture.data(), 16, 16, &outside, E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            platform::ddraw::BltFromYV12Picture(c.target, nullptr, c.picture, c.width, c.height, c.source),
            c.expected)
            << c.what;
}

} // namespace
