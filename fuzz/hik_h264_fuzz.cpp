// The "HIK" stored frames' decoder class over the vendor H.264 decoder interface, with the built-in
// functions in place of the vendor's library (FFmpeg's H.264 decoder underneath): a run of frames,
// key frames opening with the 40-byte stream header, through one decoder.
//
// Byte 0 chooses the frame size the headers give (64 x 48, 176 x 128 or 352 x 288); the rest is a
// run of frames, each behind a 2-byte big-endian length whose top bit marks a key frame. Every
// frame is an exact-size heap copy, and every picture handed out is read to its last byte.
#include "decode/ffmpeg_install.h"
#include "decode/hik_h264_binding.h"
#include "decode/hik_video_decoder.h"
#include "stored_frames.h"
#include "tests/support/codec_frame_headers.h"

#include <cstddef>
#include <cstdint>

namespace {

// The interface of the built-in functions, over the FFmpeg libraries installed for this process.
const CHikDecoderApi* BuiltinApi()
{
    static const CHikDecoderApi* api = [] {
        static CFFmpegInstaller installer;
        InstallFFmpegLibraries(installer);
        static CHikDecoderApi builtins;
        builtins.InstallBuiltins();
        return &builtins;
    }();
    return api;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 18)) {
        return 0;
    }
    static const int kSizes[3][2] = {{64, 48}, {176, 128}, {352, 288}};
    const int* frameSize = kSizes[data[0] % 3];
    CHikVideoDecoder decoder(BuiltinApi());
    size_t position = 1;
    for (int frames = 0; position < size && frames < 32; ++frames) {
        const reelo::fuzz::StoredFrame frame =
            reelo::fuzz::CutStoredFrame(data, size, position, true, frames == 0);
        const VideoFrameHeader header = reelo::test::StoredFrameHeader(
            frameSize[0], frameSize[1],
            frame.key ? MAKEFOURCC('H', 'I', 'K', 'K') : MAKEFOURCC('H', 'I', 'K', 'P'), frame.length);
        if (decoder.DecodeFrame(&header, frame.data.get()) == 0) {
            continue;
        }
        BITMAPINFOHEADER* output = nullptr;
        const BYTE* picture = decoder.GetOutput(&output);
        if (picture != nullptr && output != nullptr && output->biSizeImage > 0) {
            volatile BYTE last = picture[output->biSizeImage - 1];
            (void)last;
        }
    }
    return 0;
}
