// Feeds arbitrary bytes to the program-stream decoder class, which runs them through the MPEG
// program-stream demultiplexer and the MPEG-1/2 video decoder. The input is a run of stored
// frames, each a 2-byte big-endian length and that many bytes (a last frame may be shorter); a
// flush follows the last one. Every frame is an exact-size heap copy, so that any read beyond it is
// caught. Frames whose sequence header asks for pictures wider or taller than 1024 are left out to
// keep each run short.
#include "decode/mpeg_ps_video_decoder.h"
#include "stored_frames.h"

#include <cstddef>
#include <cstdint>

namespace {

// True when a sequence header in the bytes gives a size past 1024 in either direction.
bool HasLargeSequence(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 7 <= size; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] == 0xB3) {
            const int width = (data[i + 4] << 4) | (data[i + 5] >> 4);
            const int height = ((data[i + 5] & 0x0F) << 8) | data[i + 6];
            if (width > 1024 || height > 1024) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CMpegPsVideoDecoder decoder;
    size_t position = 0;
    int frames = 0;
    while (position < size && frames < 64) {
        const reelo::fuzz::StoredFrame frame =
            reelo::fuzz::CutStoredFrame(data, size, position, false, frames == 0);
        ++frames;
        if (HasLargeSequence(frame.data.get(), frame.length)) {
            continue;
        }
        if (decoder.Decode(frame.data.get(), static_cast<int>(frame.length)) != 0) {
            BITMAPINFOHEADER* header = nullptr;
            const BYTE* pixels = decoder.GetOutput(&header);
            if (pixels != nullptr && header->biSizeImage > 0) {
                // Touch the picture's last byte, as the renderer reads it.
                volatile BYTE last = pixels[header->biSizeImage - 1];
                (void)last;
            }
        }
    }
    decoder.Decode(nullptr, 0);
    return 0;
}
