// Feeds arbitrary bytes to the built-in MPEG-4 decoder through its entry points, as the MPEG-4
// decoder class hands stored frames to it. Byte 0 chooses map mode (bit 0) and the E flag of the
// later frames (bit 1); the rest is a run of frames, each a 2-byte big-endian length and that many
// bytes (a last frame may be shorter). The first frame sets the decoder up (Mpeg4DecoderInit; when
// it does not, the next of the first four tries), the others continue the stream (Mpeg4OpenStream,
// Mpeg4DecodeFrame). Every frame is an exact-size heap copy, so that any read beyond it is caught;
// pictures larger than 1024 x 1024 are left out to keep each run short. One context serves every
// input: each set-up starts it afresh (keeping only its stream blocks, as a decoder set up again
// does), so that an input costs no new half-megabyte blocks.
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg4/mpeg4_decoder.h"
#include "stored_frames.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

// Frames that may set the decoder up, from the first.
constexpr int kSetUpFrames = 4;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    SetDecoderMessageSink([](const char*) {});
    const int mapMode = data[0] & 1;
    const int eFlag = (data[0] >> 1) & 1;
    size_t position = 1;
    static Mpeg4DecoderContext* const context = new Mpeg4DecoderContext();
    bool open = false;
    int frames = 0;
    while (position < size && frames < 64) {
        const reelo::fuzz::StoredFrame frame =
            reelo::fuzz::CutStoredFrame(data, size, position, false, frames == 0);
        ++frames;
        int status;
        if (!open) {
            // Only the first few frames may try a set-up, the others are left out.
            if (frames > kSetUpFrames) {
                continue;
            }
            // The size first, without stores.
            status = Mpeg4DecoderInit(context, frame.data.get(), frame.length, 0);
            if (status != 0 || context->width > 1024 || context->height > 1024) {
                continue;
            }
            status = Mpeg4DecoderInit(context, frame.data.get(), frame.length, 1);
            context->mapMode = mapMode;
            open = status == 0;
        } else {
            status = Mpeg4OpenStream(context, frame.data.get(), frame.length);
            context->eFlag = eFlag;
        }
        if (status == 0) {
            Mpeg4DecodeFrame(context);
            const Mpeg4FrameStore* store = Mpeg4GetOutputStore(context);
            if (store != nullptr) {
                // Touch the picture's last row, as the decoder class copies it.
                volatile BYTE last = store->y[(context->height - 1) * store->yStep + context->width - 1];
                (void)last;
            }
        }
    }
    if (open) {
        Mpeg4FlushFrame(context);
    }
    SetDecoderMessageSink(nullptr);
    return 0;
}
