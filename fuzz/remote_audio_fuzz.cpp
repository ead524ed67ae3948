// Replies of a recorder to the audio requests: the clip index of a wave container ("[AUDIOINDEX]")
// and the bytes of its clips ("[AUDIOCLIPS]"). Byte 0 chooses the request (bit 0) and byte 1 the
// count of clip bytes asked for; the rest is what the recorder sends back, handed to the client
// socket over a loopback connection whose far end then ends its sending, so that every read ends.
#include "footage/audio/audio_data_reader.h"
#include "footage/audio/audio_index.h"
#include "loopback_peer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > reelo::fuzz::kMaxPeerBytes + 2) {
        return 0;
    }
    // The recorder's side: the whole reply, then the end of its sending.
    reelo::fuzz::FedSocket socket(data + 2, size - 2);
    if (!socket.Connect("127.0.0.1", 1)) {
        return 0;
    }
    if ((data[0] & 1) == 0) {
        CAudioIndex index;
        if (RequestAudioIndex(&socket, &index, "rec\\a.wav") && index.GetCount() > 0) {
            (void)FindAudioClipAt(index.GetFirstTime(), &index);
        }
    } else {
        const DWORD count = 1u + data[1] * 64u;
        std::vector<BYTE> buffer(count);
        (void)RequestAudioClips(&socket, "rec\\a.wav", 44, count, buffer.data());
    }
    return 0;
}
