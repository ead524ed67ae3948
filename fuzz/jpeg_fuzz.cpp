// Feeds arbitrary bytes to the JPEG decoders: as a JPEG frame to the frame decoder (a fresh one, and
// one reused for a second frame, as the motion-JPEG class keeps it), as a tiled JPEG payload and as
// a motion-JPEG key and predicted frame (compressed predicted payloads included). Nothing may read or
// write outside the input, the output planes or the tables.
#include "codecs/jpeg/jpeg_decoder.h"
#include "core/heap.h"
#include "decode/jpeg_video_decoder.h"
#include "decode/mjp_video_decoder.h"
#include "tests/support/codec_frame_headers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 24)) {
        return 0;
    }
    // An exact-size copy, so that any read behind the input is caught.
    auto bytes = std::make_unique<BYTE[]>(size);
    std::memcpy(bytes.get(), data, size);
    const int length = static_cast<int>(size);

    {
        CJpegDecoder decoder;
        BYTE* buffer = nullptr;
        BITMAPINFOHEADER header{};
        decoder.DecodeFrame(bytes.get(), length, &buffer, &header, 2);
        decoder.PaintMapBlocks();
        decoder.DecodeFrame(bytes.get(), length, &buffer, &header, 2);
        MemFreeAndClear(&buffer);
    }
    {
        CTiledJpegVideoDecoder tiled(0);
        const VideoFrameHeader header =
            reelo::test::StoredFrameHeader(96, 48, MAKEFOURCC('J', 'P', 'E', 'I'), size, 2);
        tiled.DecodeFrame(&header, bytes.get());
        tiled.GetOutput(nullptr);
    }
    {
        CMjpVideoDecoder mjp;
        const VideoFrameHeader key =
            reelo::test::StoredFrameHeader(64, 48, MAKEFOURCC('M', 'J', 'P', 'G'), size, 0);
        mjp.DecodeFrame(&key, bytes.get());
        const VideoFrameHeader predicted =
            reelo::test::StoredFrameHeader(64, 48, MAKEFOURCC('M', 'J', 'P', 'P'), size, 0);
        mjp.DecodeFrame(&predicted, bytes.get());
        mjp.GetOutput(nullptr);
    }
    return 0;
}
