#include "tests/support/loopback_listener.h"

namespace reelo::test {

LoopbackListener::LoopbackListener()
{
    WSADATA data;
    // Requests Winsock 2.2. Port 0 in address lets bind choose a free port, which getsockname then
    // reads back.
    WSAStartup(0x0202, &data);
    m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listener == INVALID_SOCKET) {
        return;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listener, 8) != 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // On any failure the socket is closed, so IsListening is false and Port stays 0.
        Close();
        return;
    }
    m_port = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    Close();
}

SOCKET LoopbackListener::Accept()
{
    if (m_listener == INVALID_SOCKET) {
        return INVALID_SOCKET;
    }
    // Blocks until a client connects or Close shuts the socket.
    return accept(m_listener, nullptr, nullptr);
}

void LoopbackListener::Close()
{
    // Once the socket is closed, further calls do nothing.
    if (m_listener != INVALID_SOCKET) {
        shutdown(m_listener, SD_BOTH); // wakes an Accept in progress
        closesocket(m_listener);
        m_listener = INVALID_SOCKET;
    }
}

bool SendAllBytes(SOCKET socket, const void* bytes, size_t length)
{
    const char* at = static_cast<const char*>(bytes);
    while (length > 0) {
        // The chunk is capped so it fits the int that send takes; a partial send moves on by the
        // bytes actually sent.
        const int chunk = length > 65536 ? 65536 : static_cast<int>(length);
        const int sent = send(socket, at, chunk, 0);
        if (sent <= 0) {
            return false;
        }
        at += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

bool ReceiveAllBytes(SOCKET socket, void* buffer, size_t length)
{
    char* at = static_cast<char*>(buffer);
    while (length > 0) {
        const int chunk = length > 65536 ? 65536 : static_cast<int>(length);
        const int got = recv(socket, at, chunk, 0);
        // recv returns 0 when the peer closes, so a stream that ends early reports false.
        if (got <= 0) {
            return false;
        }
        at += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace reelo::test
