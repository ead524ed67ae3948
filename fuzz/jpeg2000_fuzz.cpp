// The JPEG-2000 stored frames' decoder class: arbitrary bytes as the JP2 payload of a frame, twice
// through one decoder (as a stream of frames reuses it), and the picture it hands out read to its
// last byte. Nothing may read outside the payload, the image's components or the output.
#include "decode/jpeg2000_video_decoder.h"
#include "tests/support/codec_frame_headers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20)) {
        return 0;
    }
    // An exact-size copy, so that any read behind the input is caught.
    auto bytes = std::make_unique<BYTE[]>(size);
    std::memcpy(bytes.get(), data, size);
    const VideoFrameHeader header =
        reelo::test::StoredFrameHeader(32, 24, MAKEFOURCC('J', '2', 'K', 'I'), size);
    CJpeg2000VideoDecoder decoder;
    for (int pass = 0; pass < 2; ++pass) {
        if (decoder.DecodeFrame(&header, bytes.get()) != 1) {
            break;
        }
        BITMAPINFOHEADER* output = nullptr;
        const BYTE* picture = decoder.GetOutput(&output);
        if (picture == nullptr || output == nullptr) {
            __builtin_trap(); // a decoded frame without its picture
        }
        const size_t pictureSize = static_cast<size_t>(output->biWidth) * output->biHeight * 3 / 2;
        if (pictureSize > 0) {
            volatile BYTE last = picture[pictureSize - 1];
            (void)last;
        }
    }
    return 0;
}
