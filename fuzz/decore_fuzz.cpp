// Feeds arbitrary bytes to the built-in MPEG-2 decoder through the external decoder interface's
// memory-stream entries, in the decoder class's calling order. The input is a run of stored
// frames, each behind a 2-byte big-endian length whose top bit marks a key frame (the low 15 bits
// the length; a last frame may be shorter). Every frame is an exact-size heap copy, without the
// padding bytes callers keep behind it, so that any read beyond it is caught. Frames whose sequence
// header or sequence extension asks for pictures wider or taller than 1024 are left out to keep
// each run short.
#include "codecs/decore/builtin_decore.h"
#include "stored_frames.h"

#include <cstddef>
#include <cstdint>

namespace {

// True when a sequence header in the bytes gives a size past 1024, or a sequence extension adds
// size bits.
bool HasLargeSequence(const uint8_t* data, size_t size)
{
    for (size_t i = 0; i + 7 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
            continue;
        }
        if (data[i + 3] == 0xB3) {
            const int width = (data[i + 4] << 4) | (data[i + 5] >> 4);
            const int height = ((data[i + 5] & 0x0F) << 8) | data[i + 6];
            if (width > 1024 || height > 1024) {
                return true;
            }
        } else if (data[i + 3] == 0xB5 && (data[i + 4] >> 4) == 1 &&
                   ((data[i + 5] & 0x01) != 0 || (data[i + 6] & 0xE0) != 0)) {
            return true;
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBuiltinDecore decoder;
    decoder.AddRef();
    decoder.SetUseChannelCount(16);
    decoder.Initialize(1);
    size_t position = 0;
    int frames = 0;
    while (position < size && frames < 64) {
        const reelo::fuzz::StoredFrame frame =
            reelo::fuzz::CutStoredFrame(data, size, position, true, frames == 0);
        ++frames;
        if (HasLargeSequence(frame.data.get(), frame.length)) {
            continue;
        }
        if (decoder.StartMemoryStream(frame.data.get(), static_cast<int>(frame.length), frames % 3) <= 0) {
            continue;
        }
        decoder.SetRandomAccessbyOffset(0, 0);
        if (frame.key) {
            if (decoder.PreDecoding1(1, 0) != 0) {
                decoder.MemAlloc();
            }
            decoder.PreDecoding2();
        } else {
            decoder.GetHeader();
        }
        if (decoder.DecodePicture() != 0) {
            const unsigned char* pixels = decoder.GetYUVBuffer();
            const size_t bytes =
                static_cast<size_t>(decoder.GetPictureWidth()) * decoder.GetPictureHeight() * 3 / 2;
            if (pixels != nullptr && bytes > 0) {
                // Touch the picture's first and last bytes, as the renderer reads them.
                volatile unsigned char first = pixels[0];
                volatile unsigned char last = pixels[bytes - 1];
                (void)first;
                (void)last;
            }
        }
    }
    decoder.EndStream();
    decoder.MemFree();
    decoder.Deinitialize();
    decoder.RemoveRef();
    return 0;
}
