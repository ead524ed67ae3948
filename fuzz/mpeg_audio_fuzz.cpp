// Feeds arbitrary bytes to the MPEG audio codec as a clip with following data, into a destination
// smaller than the clip could fill, and to the searches under it. The codec must stay inside the
// source and the destination, and every search must end.
#include "codecs/mpeg/start_codes.h"
#include "decode/mpeg_audio_codec.h"
#include "decode/program_stream_writers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 0x100000) {
        return 0;
    }
    // Exact-size copies, so that any read behind the input or write behind the output is caught.
    auto bytes = std::make_unique<BYTE[]>(size > 0 ? size : 1);
    if (size > 0) {
        std::memcpy(bytes.get(), data, size);
    }
    const DWORD length = static_cast<DWORD>(size);
    constexpr DWORD kCapacity = 2 * 4608 + 7; // two frames of PCM and a bit
    auto pcm = std::make_unique<BYTE[]>(kCapacity);

    CMpegAudioCodec codec;
    WAVEFORMATEX format{};
    // The first byte picks where the clip ends; the rest of the input is the following data.
    const DWORD clip = size > 0 ? static_cast<DWORD>(static_cast<uint64_t>(length) * data[0] / 255u) : 0;
    (void)codec.Convert(bytes.get(), clip, nullptr, pcm.get(), kCapacity, &format, length);
    // The same codec again (its frame length now fixed) over the whole input as one clip.
    (void)codec.Convert(bytes.get(), length, nullptr, pcm.get(), kCapacity, &format, 0);

    const BYTE* end = bytes.get() + size;
    (void)FindMpegAudioFrame(bytes.get(), end);
    const BYTE* position = bytes.get();
    while (FindStartCode(&position, end) >= 0) {
        ULONGLONG pts = 0;
        ULONGLONG dts = 0;
        const BYTE* packet = position - 4;
        (void)ReadPesTimeStamps(packet, static_cast<DWORD>(end - packet), &pts, &dts);
    }
    return 0;
}
