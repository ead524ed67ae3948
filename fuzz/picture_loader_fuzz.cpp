// The picture loader the JPEG frames fall back on (platform/image/picture_reader.h): arbitrary bytes
// as a picture of any format the loader knows, its size read, rendered at its own size and at
// another, and as the payload of a JPEG stored frame that takes the loader's way (an odd frame
// width). Nothing may write outside the caller's BGR buffer or the decoder's output.
#include "decode/jpeg_video_decoder.h"
#include "platform/image/picture_reader.h"
#include "tests/support/codec_frame_headers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 18)) {
        return 0;
    }
    // An exact-size copy, so that any read behind the input is caught.
    auto bytes = std::make_unique<BYTE[]>(size);
    std::memcpy(bytes.get(), data, size);

    int width = 0;
    int height = 0;
    if (platform::image::ReadPictureSize(bytes.get(), size, &width, &height) && width > 0 && height > 0 &&
        static_cast<int64_t>(width) * height <= 1024 * 1024) {
        auto bgr = std::make_unique<BYTE[]>(static_cast<size_t>(width) * height * 3);
        (void)platform::image::RenderPictureBgr24(bytes.get(), size, width, height, bgr.get());
        // Scaled to a size of its own (smaller and odd).
        auto small = std::make_unique<BYTE[]>(static_cast<size_t>(7) * 5 * 3);
        (void)platform::image::RenderPictureBgr24(bytes.get(), size, 7, 5, small.get());
        CJpegVideoDecoder decoder(0);
        const VideoFrameHeader header =
            reelo::test::StoredFrameHeader(width | 1, height, MAKEFOURCC('J', 'P', 'E', 'I'), size);
        if (decoder.DecodeFrame(&header, bytes.get()) == 1) {
            BITMAPINFOHEADER* output = nullptr;
            const BYTE* picture = decoder.GetOutput(&output);
            if (picture == nullptr || decoder.GetLastPath() != CJpegVideoDecoder::Path::PictureLoader) {
                __builtin_trap(); // a decoded frame without its picture, or another way taken
            }
        }
    }
    return 0;
}
