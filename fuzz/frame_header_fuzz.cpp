// Feeds arbitrary bytes to the stored-frame readers and the raw stream probes as a run of frames,
// as a footage reader hands them to the decoding layer. Every reader must stay inside the buffer
// and every walk must end.
#include "codecs/bits/bit_cursor.h"
#include "codecs/mpeg4/vol_header_writer.h"
#include "decode/video_frame_header.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read behind the input is caught.
    auto bytes = std::make_unique<BYTE[]>(size > 0 ? size : 1);
    if (size > 0) {
        std::memcpy(bytes.get(), data, size);
    }
    const int length = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size);

    size_t offset = 0;
    while (offset < size) {
        const BYTE* frame = bytes.get() + offset;
        const size_t rest = size - offset;
        int codecType = 0;
        const int kind = ReadFrameCodecTag(frame, &codecType, rest);
        (void)IsKeyFrameKind(kind);
        (void)GetCodecName(codecType);
        VideoFrameHeader header;
        if (ReadVideoFrameHeader(frame, rest, &header)) {
            (void)IsValidImageSize(&header);
            (void)GetFieldsPerFrame(&header);
            (void)GetDisplayHeight(header.biWidth, header.biHeight);
        }
        const size_t frameLength = GetStoredFrameLength(frame, rest);
        if (frameLength == 0) {
            break;
        }
        offset += frameLength;
    }

    const BYTE* all = bytes.get();
    (void)GetMpeg4FrameKind(all, length);
    (void)GetH264FrameKind(all, length);
    (void)GetHevcFrameKind(all, length);
    (void)GetH263FrameKind(all, length);
    int headerLength = 0;
    (void)FindMpeg4VolHeader(all, length, &headerLength);
    int width = 0;
    int height = 0;
    (void)ReadJpegFrameSize(all, length, &width, &height);

    SetMpeg4StreamIds(bytes.get(), length, 3);
    (void)JoinPesContinuations(bytes.get(), length);

    CBitCursor cursor(static_cast<const BYTE*>(bytes.get()), size);
    for (int i = 0; i < 64 && !cursor.IsOverrun(); ++i) {
        const int n = 1 + (i * 7) % 32;
        (void)cursor.PeekAlignedBits(n);
        (void)cursor.ReadBits(n);
    }
    return 0;
}
