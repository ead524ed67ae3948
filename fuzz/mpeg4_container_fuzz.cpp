// An MPEG-4 video file as the decoder opens it: the input is a whole AVI or MP4 file (or a raw
// stream), from which the decoder finds the first video sample through the container's chunks or
// boxes and sample table, reads its headers and decodes it. The file is an exact-size heap copy,
// so that any read beyond it is caught; pictures larger than 1024 x 1024 are left out to keep each
// run short.
#include "codecs/mpeg/decoder_messages.h"
#include "codecs/mpeg4/mpeg4_decoder.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024 * 1024) {
        return 0;
    }
    SetDecoderMessageSink([](const char*) {});
    std::unique_ptr<BYTE[]> file(new BYTE[size > 0 ? size : 1]);
    if (size > 0) {
        std::memcpy(file.get(), data, size);
    }
    auto context = std::make_unique<Mpeg4DecoderContext>();
    // The size first, without stores.
    int status = Mpeg4DecoderInit(context.get(), file.get(), size, 0);
    const bool small = context->width <= 1024 && context->height <= 1024;
    Mpeg4DecoderClose(context.get());
    if (status != 0 || !small) {
        return 0;
    }
    status = Mpeg4DecoderInit(context.get(), file.get(), size, 1);
    if (status == 0) {
        if (Mpeg4DecodeFrame(context.get()) == 0) {
            const Mpeg4FrameStore* store = Mpeg4GetOutputStore(context.get());
            if (store != nullptr && context->width > 0 && context->height > 0) {
                // Touch the picture's last row, as the decoder class copies it.
                volatile BYTE last = store->y[(context->height - 1) * store->yStep + context->width - 1];
                (void)last;
            }
        }
        Mpeg4FlushFrame(context.get());
    }
    Mpeg4DecoderClose(context.get());
    return 0;
}
