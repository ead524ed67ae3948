// A listening TCP socket on 127.0.0.1 for socket tests, built on the program's own socket layer:
// accepted sockets are blocking, and the helpers write or read whole buffers on them.
#pragma once

#include "platform/net/winsock.h"

#include <string>

namespace reelo::test {

class LoopbackListener {
public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool IsListening() const { return m_listener != INVALID_SOCKET; }
    unsigned short Port() const { return m_port; }
    // Waits for the next connection; INVALID_SOCKET after Close.
    SOCKET Accept();
    void Close();

private:
    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
};

// Writes all bytes to a blocking socket; false when the connection failed.
bool SendAllBytes(SOCKET socket, const void* bytes, size_t length);
inline bool SendAllBytes(SOCKET socket, const std::string& bytes)
{
    return SendAllBytes(socket, bytes.data(), bytes.size());
}
// Reads exactly length bytes; false at the end of the stream or on failure.
bool ReceiveAllBytes(SOCKET socket, void* buffer, size_t length);

} // namespace reelo::test
