// Replies of a recorder to the audio requests: the clip index of a wave container ("[AUDIOINDEX]")
// and the bytes of its clips ("[AUDIOCLIPS]"). Byte 0 chooses the request (bit 0) and byte 1 the
// count of clip bytes asked for; the rest is what the recorder sends back, handed to the client
// socket over a loopback connection whose far end then ends its sending, so that every read ends.
#include "footage/audio/audio_data_reader.h"
#include "footage/audio/audio_index.h"
#include "link/net_socket.h"
#include "platform/net/winsock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

// Replies a seed holds are small; the connection's buffers hold this much without a reader.
constexpr size_t kMaxInput = 64 * 1024;

// A listening socket on the loopback address, made once; its port in *port.
SOCKET Listener(USHORT* port)
{
    static USHORT listenPort = 0;
    static const SOCKET listener = [] {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        if (s == INVALID_SOCKET) {
            return s;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            closesocket(s);
            return static_cast<SOCKET>(INVALID_SOCKET);
        }
        listenPort = ntohs(address.sin_port);
        return s;
    }();
    *port = listenPort;
    return listener;
}

bool SendAll(SOCKET s, const uint8_t* data, size_t size)
{
    while (size > 0) {
        const int sent = send(s, reinterpret_cast<const char*>(data), static_cast<int>(size), 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > kMaxInput) {
        return 0;
    }
    USHORT port = 0;
    const SOCKET listener = Listener(&port);
    if (listener == INVALID_SOCKET) {
        return 0;
    }
    CNetSocket socket;
    socket.SetPumpMessages(FALSE);
    socket.SetTimeout(2000);
    if (!socket.Connect("127.0.0.1", port)) {
        return 0;
    }
    // The recorder's side: the whole reply, then the end of its sending.
    const SOCKET recorder = accept(listener, nullptr, nullptr);
    if (recorder == INVALID_SOCKET) {
        return 0;
    }
    const bool sent = SendAll(recorder, data + 2, size - 2);
    shutdown(recorder, SD_SEND);
    if (sent) {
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
    }
    socket.Close();
    closesocket(recorder);
    return 0;
}
